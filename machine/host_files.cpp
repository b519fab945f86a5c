// The host directory through one descriptor of it. Nothing here takes a path: every name is an
// entry of that directory, so a name can never lead the drive elsewhere except through a link
// that is followed on purpose (reading an existing file).
#include "machine/host_files.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pc98 {

namespace {

constexpr mode_t kNewFileMode = 0644;

int fail() {
    return errno != 0 ? -errno : -EIO;
}

HostEntry entry_of(const struct stat& st) {
    HostEntry e;
    if (S_ISREG(st.st_mode)) {
        e.kind = HostEntry::Kind::regular;
    } else if (S_ISDIR(st.st_mode)) {
        e.kind = HostEntry::Kind::directory;
    } else if (S_ISLNK(st.st_mode)) {
        e.kind = HostEntry::Kind::symlink;
    }
    e.size = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
    e.owner_writable = (st.st_mode & S_IWUSR) != 0;
    e.links = st.st_nlink;
    e.device = st.st_dev;
    e.inode = st.st_ino;
    return e;
}

} // namespace

DirectoryFiles::DirectoryFiles(const std::string& dir)
    : dir_(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

DirectoryFiles::~DirectoryFiles() {
    if (dir_ >= 0) {
        ::close(dir_);
    }
}

int DirectoryFiles::list(std::vector<std::string>& names) {
    names.clear();
    const int fd = dir_ < 0 ? -1 : ::openat(dir_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return dir_ < 0 ? -ENOENT : fail();
    }
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
        const int e = fail();
        ::close(fd);
        return e;
    }
    while (const dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") {
            names.push_back(n);
        }
    }
    closedir(d);
    return 0;
}

int DirectoryFiles::stat(const std::string& name, bool follow, HostEntry& out) {
    struct stat st {};
    if (::fstatat(dir_, name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        return fail();
    }
    out = entry_of(st);
    return 0;
}

int DirectoryFiles::open(const std::string& name, bool write, bool follow, int& file,
                         HostEntry& opened) {
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer, and whatever the
    // descriptor turns out to be is looked at before anything reads from it.
    const int flags =
        (write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    const int fd = ::openat(dir_, name.c_str(), flags);
    if (fd < 0) {
        return fail();
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = fail();
        ::close(fd);
        return e;
    }
    opened = entry_of(st);
    file = fd;
    return 0;
}

int DirectoryFiles::create(const std::string& name, int& file) {
    const int fd =
        ::openat(dir_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                 kNewFileMode);
    if (fd < 0) {
        return fail();
    }
    file = fd;
    return 0;
}

int DirectoryFiles::read(int file, uint8_t* buffer, uint32_t count, uint64_t at, uint32_t& done) {
    done = 0;
    while (done < count) {
        const ssize_t n = ::pread(file, buffer + done, count - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return fail();
        }
        if (n == 0) {
            break;
        }
        done += static_cast<uint32_t>(n);
    }
    return 0;
}

int DirectoryFiles::write(int file, const uint8_t* buffer, uint32_t count, uint64_t at,
                          uint32_t& done) {
    done = 0;
    while (done < count) {
        const ssize_t n =
            ::pwrite(file, buffer + done, count - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return done > 0 ? 0 : fail();
        }
        if (n == 0) {
            break;
        }
        done += static_cast<uint32_t>(n);
    }
    return 0;
}

int DirectoryFiles::size(int file, uint64_t& bytes) {
    struct stat st {};
    if (::fstat(file, &st) != 0) {
        return fail();
    }
    bytes = entry_of(st).size;
    return 0;
}

int DirectoryFiles::truncate(int file, uint64_t bytes) {
    return ::ftruncate(file, static_cast<off_t>(bytes)) == 0 ? 0 : fail();
}

int DirectoryFiles::sync(int file) {
    return ::fsync(file) == 0 ? 0 : fail();
}

int DirectoryFiles::close(int file) {
    // The descriptor is gone whatever close says; its answer is still the file's last word.
    return ::close(file) == 0 ? 0 : fail();
}

int DirectoryFiles::rename(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE // Linux; the page's file system (emscripten) has no such rename
    if (::renameat2(dir_, from.c_str(), dir_, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return fail();
    }
#endif
    // A file system without the no-replace rename: look first. Only one run holds the
    // directory, so nothing of ours can appear in between.
    struct stat st {};
    if (::fstatat(dir_, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return -EEXIST;
    }
    return ::renameat(dir_, from.c_str(), dir_, to.c_str()) == 0 ? 0 : fail();
}

int DirectoryFiles::remove(const std::string& name) {
    return ::unlinkat(dir_, name.c_str(), 0) == 0 ? 0 : fail();
}

int DirectoryFiles::sync_directory() {
    return ::fsync(dir_) == 0 ? 0 : fail();
}

} // namespace pc98
