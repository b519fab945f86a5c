#include "host/core/session/record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/core/storage/files.h"

namespace host {

Recorder::~Recorder() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool Recorder::open(const std::string& path, bool force, std::string& error) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (force ? O_TRUNC : O_EXCL);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        error = errno == EEXIST ? "--record: " + path + " exists (--force replaces it)"
                                : "--record: cannot create " + path + ": " + errno_text();
        return false;
    }
    file_ = ::fdopen(fd, "w");
    if (file_ == nullptr) {
        error = "--record: cannot write " + path + ": " + errno_text();
        ::close(fd);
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

bool Recorder::failed(std::string& error) const {
    error = error_;
    return !error_.empty();
}

} // namespace host
