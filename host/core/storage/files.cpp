#include "host/core/storage/files.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <set>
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

// A temporary file of ours whose writer has gone is left over for good once it has not been
// written for this long; the wait spares a writer on another machine sharing the directory.
constexpr time_t kStaleSeconds = 60;

std::string own_temp_prefix() {
    return std::string(kTempFilePrefix) + std::to_string(::getpid()) + "-";
}

// ".tmp-PID-XXXXXX" whose process PID no longer runs and which has not been written lately.
bool is_stale_temp(const std::string& dir, const char* name) {
    const size_t prefix = std::strlen(kTempFilePrefix);
    if (std::strncmp(name, kTempFilePrefix, prefix) != 0) {
        return false;
    }
    const char* p = name + prefix;
    long pid = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9' && digits < 10; ++p, ++digits) {
        pid = pid * 10 + (*p - '0');
    }
    if (digits == 0 || *p != '-' || std::strlen(p + 1) != 6 || pid <= 0 || pid > INT32_MAX) {
        return false;
    }
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
        return false; // still running (or not ours to ask about)
    }
    struct stat st {};
    const std::string path = dir + "/" + name;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           std::time(nullptr) - st.st_mtime >= kStaleSeconds;
}

// Once per directory and process: what earlier writers left behind.
void remove_stale_temps(const std::string& dir) {
    static std::set<std::string> done;
    if (!done.insert(dir).second) {
        return;
    }
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        return;
    }
    while (const dirent* e = ::readdir(d)) {
        if (is_stale_temp(dir, e->d_name)) {
            ::unlink((dir + "/" + e->d_name).c_str());
        }
    }
    ::closedir(d);
}

// Six characters for a temporary name of our own making.
std::string random_suffix() {
    static std::mt19937 rng{std::random_device{}()};
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string s(6, 'x');
    for (char& c : s) {
        c = letters[rng() % (sizeof letters - 1)];
    }
    return s;
}

} // namespace

std::string dos_upper(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

std::vector<std::string> names_in_dir(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        return names;
    }
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            names.emplace_back(e->d_name);
        }
    }
    ::closedir(d);
    return names;
}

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
    const std::string dir = parent_directory(target);
    remove_stale_temps(dir);
    // An unnamed file needs /proc to be given its name at the end.
    int fd = -1;
    if (::access("/proc/self/fd", X_OK) == 0) {
        fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    }
    unnamed_ = fd >= 0;
    if (!unnamed_) {
        // No unnamed files on this file system (or kernel): a named one.
        std::string pattern = dir + "/" + own_temp_prefix() + "XXXXXX";
        fd = mkstemp(pattern.data());
        if (fd < 0) {
            error = system_error("cannot create a temporary file");
            return false;
        }
        name_ = pattern;
    }
    // Both are made 0600.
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

bool AtomicFile::give_name(std::string& error) {
    const std::string fd_path = "/proc/self/fd/" + std::to_string(fileno(file_));
    // A new target takes the name at once; an existing one is replaced by a rename from a
    // temporary name, which exists only between these two calls.
    if (::linkat(AT_FDCWD, fd_path.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    if (errno != EEXIST) {
        error = system_error("cannot put the file in place");
        return false;
    }
    const std::string stem = parent_directory(target_) + "/" + own_temp_prefix();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = stem + random_suffix();
        if (::linkat(AT_FDCWD, fd_path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            name_ = name;
            return true;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    error = system_error("cannot put the file in place");
    return false;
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
    bool linked_to_target = false;
    if (unnamed_) {
        if (!give_name(error)) {
            return false;
        }
        linked_to_target = name_.empty();
    }
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0 && !linked_to_target) {
        error = system_error("cannot write");
        return false;
    }
    if (!linked_to_target && std::rename(name_.c_str(), target_.c_str()) != 0) {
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
