// Files on this computer, for the hosts and the tools: a whole file read with a limit on its
// size, and a file replaced all or nothing. A replacement is written to a temporary file in the
// target's directory, flushed to the disk, renamed over the target and the directory flushed
// too, so a failure or a power cut at any point leaves either the old file or the new one whole.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace host {

// The temporary files of a replacement are named so in the target's directory, followed by the
// writer's process id, '-' and six more characters. Where the file system has unnamed files
// (Linux's O_TMPFILE) a replacement is written into one and only given a name when it is whole,
// so a writer killed while writing leaves nothing; elsewhere a named one left behind is the
// trace of a writer that stopped, and the next replacement in that directory removes it once its
// writer is gone.
constexpr char kTempFilePrefix[] = ".tmp-";

// strerror's text for the current errno with a small first letter, to read as the rest of our
// messages do.
std::string errno_text();

// A name in capitals, as DOS keeps and compares it (ASCII only: the names the program makes).
std::string dos_upper(std::string s);

// The permissions a plain fopen gives a new file: 0666 less the umask.
mode_t new_file_mode();

// The names in a directory, less "." and ".."; none when it cannot be read. Plain readdir: the
// page carries no std::filesystem for it.
std::vector<std::string> names_in_dir(const std::string& dir);

// Reads a whole regular file of at most max_bytes. error names the problem, not the path.
bool read_whole_file(const std::string& path, size_t max_bytes, std::vector<uint8_t>& bytes,
                     std::string& error);
// The same; missing is set when the file does not exist, which a caller that starts fresh
// without it need not treat as an error.
bool read_whole_file(const std::string& path, size_t max_bytes, std::vector<uint8_t>& bytes,
                     bool& missing, std::string& error);

// The replacement of one file, for writers that stream into a FILE*. open() makes the
// temporary file, commit() puts it in place; one that is not committed removes itself.
class AtomicFile {
  public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile() { discard(); }

    // mode: the permission bits of the new file.
    bool open(const std::string& target, mode_t mode, std::string& error);
    std::FILE* file() { return file_; }
    bool commit(std::string& error);

  private:
    void discard();
    // Links the unnamed file in: at the target itself when there is none yet, else at a
    // temporary name (name_) for commit to rename over the target.
    bool give_name(std::string& error);

    std::string target_;
    std::string name_; // the temporary file's name, while it has one
    bool unnamed_ = false;
    std::FILE* file_ = nullptr;
};

// Writes bytes to path as one replacement; on failure the temporary file is removed and path
// is untouched.
bool write_file_atomically(const std::string& path, const void* data, size_t size,
                           std::string& error);
// The same with the new file's permission bits given (the default is new_file_mode()).
bool write_file_atomically(const std::string& path, const void* data, size_t size, mode_t mode,
                           std::string& error);

} // namespace host
