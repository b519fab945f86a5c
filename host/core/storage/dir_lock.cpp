#include "host/core/storage/dir_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace host {

namespace {

// The process holding a flock on the file (device, inode), from /proc/locks; 0 when it cannot
// be told. Lines read "1: FLOCK  ADVISORY  WRITE 4242 fe:00:1234567 0 EOF".
long lock_holder(const struct stat& st) {
    std::FILE* f = std::fopen("/proc/locks", "re");
    if (f == nullptr) {
        return 0;
    }
    long holder = 0, same_inode = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        char kind[16] = {};
        long pid = 0;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(line, "%*[^:]: %15s %*s %*s %ld %x:%x:%llu", kind, &pid, &major, &minor,
                        &inode) != 5 ||
            std::strcmp(kind, "FLOCK") != 0 || inode != st.st_ino) {
            continue;
        }
        if (major == major(st.st_dev) && minor == minor(st.st_dev)) {
            holder = pid;
            break;
        }
        same_inode = pid; // a file system whose lock table names another device
    }
    std::fclose(f);
    return holder != 0 ? holder : same_inode;
}

} // namespace

DirectoryLock::~DirectoryLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool DirectoryLock::acquire(const std::string& dir, std::string& error) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return true; // whatever is to be written there fails with its own reason
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        fd_ = fd;
        return true;
    }
    if (errno != EWOULDBLOCK) {
        ::close(fd);
        return true;
    }
    struct stat st {};
    const long holder = ::fstat(fd, &st) == 0 ? lock_holder(st) : 0;
    ::close(fd);
    error = "the picture directory " + dir + " is in use by " +
            (holder != 0 ? "process " + std::to_string(holder) : std::string("another process"));
    return false;
}

} // namespace host
