#include "host/core/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

std::string system_error(const char* what) {
    return std::string(what) + ": " + errno_text();
}

std::string parent_directory(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

} // namespace

std::string errno_text() {
    std::string text = std::strerror(errno);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

mode_t new_file_mode() {
    static const mode_t mode = [] {
        const mode_t mask = umask(0);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

bool read_whole_file(const std::string& path, size_t max_bytes, std::vector<uint8_t>& bytes,
                     std::string& error) {
    bool missing = false;
    return read_whole_file(path, max_bytes, bytes, missing, error);
}

bool read_whole_file(const std::string& path, size_t max_bytes, std::vector<uint8_t>& bytes,
                     bool& missing, std::string& error) {
    bytes.clear();
    missing = false;
    // Non-blocking, so that a FIFO opens at once and is refused below like any other file that
    // is not a regular one, instead of waiting for a writer for good.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        missing = errno == ENOENT;
        error = errno == ENXIO ? "not a regular file" : errno_text(); // a socket
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        error = errno_text();
        ::close(fd);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        error = "is a directory";
        ::close(fd);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
        ::close(fd);
        return false;
    }
    if (static_cast<uint64_t>(info.st_size) > max_bytes) {
        error = std::to_string(info.st_size) + " bytes, more than the " +
                std::to_string(max_bytes) + " accepted";
        ::close(fd);
        return false;
    }
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = errno_text();
            ::close(fd);
            bytes.clear();
            return false;
        }
        if (n == 0) {
            break; // the file shrank while being read; what arrived is what there is
        }
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    ::close(fd);
    return true;
}

bool AtomicFile::open(const std::string& target, mode_t mode, std::string& error) {
    discard();
    if (target.empty()) {
        error = "empty file name";
        return false;
    }
    if (target.back() == '/') {
        error = "is a directory";
        return false;
    }
    target_ = target;
    std::string pattern = parent_directory(target) + "/" + kTempFilePrefix + "XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        error = system_error("cannot create a temporary file");
        return false;
    }
    name_ = pattern;
    // mkstemp makes its files 0600.
    if (fchmod(fd, mode) != 0) {
        error = system_error("cannot set the permissions of a temporary file");
        ::close(fd);
        discard();
        return false;
    }
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        error = system_error("cannot open a temporary file");
        ::close(fd);
        discard();
        return false;
    }
    return true;
}

bool AtomicFile::commit(std::string& error) {
    if (std::fflush(file_) != 0 || std::ferror(file_) != 0) {
        error = system_error("cannot write");
        return false;
    }
    if (fsync(fileno(file_)) != 0) {
        error = system_error("cannot flush to the disk");
        return false;
    }
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) {
        error = system_error("cannot write");
        return false;
    }
    if (std::rename(name_.c_str(), target_.c_str()) != 0) {
        error = system_error("cannot put the file in place");
        return false;
    }
    name_.clear();
    // The rename itself lives in the directory: flush it too, so the new name survives a power
    // cut.
    const int dir = ::open(parent_directory(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void AtomicFile::discard() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!name_.empty()) {
        ::unlink(name_.c_str());
        name_.clear();
    }
}

bool write_file_atomically(const std::string& path, const void* data, size_t size,
                           std::string& error) {
    return write_file_atomically(path, data, size, new_file_mode(), error);
}

bool write_file_atomically(const std::string& path, const void* data, size_t size, mode_t mode,
                           std::string& error) {
    AtomicFile file;
    if (!file.open(path, mode, error)) {
        return false;
    }
    if (size > 0 && std::fwrite(data, 1, size, file.file()) != size) {
        error = system_error("cannot write");
        return false;
    }
    return file.commit(error);
}

} // namespace host
