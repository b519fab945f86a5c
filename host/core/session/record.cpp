#include "host/core/session/record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/core/storage/files.h"

namespace host {

Recorder::~Recorder() {
    if (file_ != nullptr) {
        std::fclose(file_);
        if (!started_) {
            ::unlink(partial_.c_str()); // the window never ran the program: nothing recorded
        }
    }
}

bool Recorder::open(const std::string& path, bool force, std::string& error) {
    // The target as it is, a link as a link: a FIFO would hang the first write (and the window
    // before it shows), a device or a directory cannot take a recording's place.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            error = "--record: " + path + " is " +
                    (S_ISDIR(st.st_mode)    ? "a directory"
                     : S_ISFIFO(st.st_mode) ? "a FIFO"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                                            : "a device") +
                    ", not a file a recording can replace";
            return false;
        }
        if (!force) {
            error = "--record: " + path + " exists (--force replaces it)";
            return false;
        }
    }
    path_ = path;
    partial_ = path + ".partial";
    if (force && ::lstat(partial_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        ::unlink(partial_.c_str()); // a recording a window left behind, replaced as asked
    }
    // O_EXCL creates a file of our own, never following a link put in its place.
    const int fd =
        ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errno == EEXIST ? "--record: " + partial_ +
                                      " exists, the recording of a window that stopped "
                                      "(--force replaces it)"
                                : "--record: cannot create " + partial_ + ": " + errno_text();
        return false;
    }
    file_ = ::fdopen(fd, "w");
    if (file_ == nullptr) {
        error = "--record: cannot write " + partial_ + ": " + errno_text();
        ::close(fd);
        ::unlink(partial_.c_str());
        return false;
    }
    line("# maskpaint session, replayed by maskpaint-headless --script");
    line("rewind-on"); // the window keeps its steps from the start; Alt+Z may come
    return true;
}

void Recorder::idle(bool at_pass) {
    at_pass_ = at_pass;
    if (!started_) {
        // The runner reads its first commands at the first idle point, as the program gets
        // there: input fed there needs no run before it.
        started_ = true;
        fed_here_ = true;
        return;
    }
    fed_here_ = false;
    if (at_pass) {
        ++passes_;
    }
}

void Recorder::line(const std::string& text) {
    if (file_ == nullptr || !error_.empty()) {
        return;
    }
    if (!fed_here_) {
        fed_here_ = true;
        // A run counts main-loop passes and ends at a prompt with an empty keyboard; input fed
        // at a prompt is given one pass more than were made, so the run cannot end at a pass
        // before the prompt.
        const uint32_t n = at_pass_ ? passes_ : passes_ + 1;
        passes_ = 0;
        line("run " + std::to_string(n));
    }
    if (std::fputs((text + "\n").c_str(), file_) == EOF || std::fflush(file_) != 0) {
        error_ = "the session record could not be written: " + errno_text();
    }
}

void Recorder::move(int x, int y) {
    line("move " + std::to_string(x) + " " + std::to_string(y));
}

void Recorder::button(int button, bool down) {
    line(std::string(down ? "down " : "up ") + (button == 0 ? "left" : "right"));
}

void Recorder::key(uint16_t word) {
    char text[16];
    std::snprintf(text, sizeof text, "key %02x %02x", word >> 8, word & 0xFF);
    line(text);
}

void Recorder::rewind() {
    line("rewind");
}

void Recorder::redo() {
    line("redo");
}

void Recorder::program_ended() {
    if (file_ == nullptr || !started_) {
        return; // ended before its first idle point: the replay ends there too
    }
    // As for input: the passes made since the last input, one more when that input went in at
    // a prompt (the quit's y), so the replay's run lasts until the program has ended.
    fed_here_ = true;
    line("run " + std::to_string(at_pass_ ? passes_ : passes_ + 1));
}

bool Recorder::failed(std::string& error) const {
    error = error_;
    return !error_.empty();
}

bool Recorder::newly_failed(std::string& error) {
    if (error_.empty() || failure_told_) {
        return false;
    }
    failure_told_ = true;
    error = error_;
    return true;
}

bool Recorder::finish(std::string& error) {
    if (file_ == nullptr) {
        return error_.empty();
    }
    if (error_.empty() && (std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0)) {
        error_ = "the session record could not be written: " + errno_text();
    }
    if (std::fclose(file_) != 0 && error_.empty()) {
        error_ = "the session record could not be written: " + errno_text();
    }
    file_ = nullptr;
    if (error_.empty() && std::rename(partial_.c_str(), path_.c_str()) != 0) {
        error_ = "the session record could not be put in place of " + path_ + ": " + errno_text();
    }
    if (!error_.empty()) {
        error = error_ + " (what was recorded is in " + partial_ + ")";
        return false;
    }
    const size_t slash = path_.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path_.substr(0, slash);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd); // the new name survives a power cut
        ::close(fd);
    }
    return true;
}

} // namespace host
