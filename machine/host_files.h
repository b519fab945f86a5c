// The host directory under the DOS drive: the few operations the drive's file services need,
// on entries directly in that one directory. Names are host names without any path; results
// are 0 or a negative errno. The drive decides what DOS makes of each answer.
//
// DirectoryFiles is the real one: every call is relative to a descriptor of the directory
// (openat and friends), nothing it is asked to create or replace is followed as a link, and
// anything opened is checked with fstat before it can block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pc98 {

struct HostEntry {
    enum class Kind : uint8_t { regular, directory, symlink, other };
    Kind kind = Kind::other;
    uint64_t size = 0;
    bool owner_writable = false; // the owner-write bit: without it the file is read-only to DOS
    uint64_t links = 1;
    uint64_t device = 0, inode = 0;
};

class HostFiles {
  public:
    virtual ~HostFiles() = default;

    virtual int list(std::vector<std::string>& names) = 0;
    // The entry itself (a link is not followed) or, with follow, what it leads to.
    virtual int stat(const std::string& name, bool follow, HostEntry& out) = 0;
    // Opens an existing entry without blocking (a FIFO or a device gives its descriptor at
    // once) and gives what was opened. A link is followed only when asked.
    virtual int open(const std::string& name, bool write, bool follow, int& file,
                     HostEntry& opened) = 0;
    // Makes a new regular file; an existing entry of that name, even a dangling link, is
    // refused with -EEXIST.
    virtual int create(const std::string& name, int& file) = 0;
    virtual int read(int file, uint8_t* buffer, uint32_t count, uint64_t at, uint32_t& done) = 0;
    virtual int write(int file, const uint8_t* buffer, uint32_t count, uint64_t at,
                      uint32_t& done) = 0;
    virtual int size(int file, uint64_t& bytes) = 0;
    virtual int truncate(int file, uint64_t bytes) = 0;
    virtual int sync(int file) = 0;
    virtual int close(int file) = 0;
    // Never replaces an existing `to`: -EEXIST.
    virtual int rename(const std::string& from, const std::string& to) = 0;
    virtual int remove(const std::string& name) = 0;
    // Makes the directory's entries (creations, renames, deletions) durable.
    virtual int sync_directory() = 0;
};

class DirectoryFiles final : public HostFiles {
  public:
    // A directory that cannot be opened gives a drive on which every lookup finds nothing.
    explicit DirectoryFiles(const std::string& dir);
    ~DirectoryFiles() override;
    DirectoryFiles(const DirectoryFiles&) = delete;
    DirectoryFiles& operator=(const DirectoryFiles&) = delete;

    int list(std::vector<std::string>& names) override;
    int stat(const std::string& name, bool follow, HostEntry& out) override;
    int open(const std::string& name, bool write, bool follow, int& file,
             HostEntry& opened) override;
    int create(const std::string& name, int& file) override;
    int read(int file, uint8_t* buffer, uint32_t count, uint64_t at, uint32_t& done) override;
    int write(int file, const uint8_t* buffer, uint32_t count, uint64_t at,
              uint32_t& done) override;
    int size(int file, uint64_t& bytes) override;
    int truncate(int file, uint64_t bytes) override;
    int sync(int file) override;
    int close(int file) override;
    int rename(const std::string& from, const std::string& to) override;
    int remove(const std::string& name) override;
    int sync_directory() override;

  private:
    int dir_ = -1;
};

} // namespace pc98
