#include "host/core/storage/state.h"

#include "host/core/storage/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "machine/crc32.h"
#include "machine/dos.h"
#include "machine/machine.h"

namespace host {
namespace {

constexpr uint8_t kMagic[8] = {'M', 'P', 'S', 'T', 'A', 'T', 'E', 0x1A};

uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool mkdir_p(const std::string& dir, std::string& error) {
    std::string path;
    size_t pos = 0;
    while (pos <= dir.size()) {
        size_t next = dir.find('/', pos);
        if (next == std::string::npos) {
            next = dir.size();
        }
        path = dir.substr(0, next);
        pos = next + 1;
        if (path.empty()) {
            continue;
        }
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create the state directory " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "the state directory " + dir + " is not a directory";
        return false;
    }
    return true;
}

// What a file that is not a regular one is, for the report.
const char* file_kind(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

bool read_at(int fd, uint8_t* to, size_t size, off_t at) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, to + done, size - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            errno = 0; // the file ends early
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

enum class StateRead { missing, read, refused };

// Reads the state file, or says why it cannot be this machine's state, without ever allocating
// more than the largest state this machine can hold: only a regular file is read (a FIFO would
// block, a device never end), its size is checked against that largest state and then against
// the lengths its header gives, and only then is it read. `problem` completes the sentence
// "the state file PATH ...".
StateRead read_state_file(const std::string& path, size_t largest, std::vector<uint8_t>& bytes,
                          std::string& problem) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) {
            return StateRead::missing;
        }
        problem = "cannot be read (" + errno_text() + ")";
        return StateRead::refused;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        problem = "cannot be read (" + errno_text() + ")";
        ::close(fd);
        return StateRead::refused;
    }
    if (!S_ISREG(st.st_mode)) {
        problem = std::string("is ") + file_kind(st.st_mode) + ", not a state file";
        ::close(fd);
        return StateRead::refused;
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size > largest) {
        problem = "is " + std::to_string(size) + " bytes, more than the " +
                  std::to_string(largest) + " of the largest state this machine can hold";
        ::close(fd);
        return StateRead::refused;
    }
    // The header: magic, version, the resident block's length; behind the block the length of
    // expanded memory. A file of any other size than they give is not read further.
    uint8_t head[16] = {};
    if (size >= 24 && read_at(fd, head, sizeof head, 0)) {
        const uint64_t resident = get32(head + 12);
        uint8_t ems_length[4] = {};
        if (std::memcmp(head, kMagic, 8) != 0) {
            problem = "is not a maskpaint state file";
            ::close(fd);
            return StateRead::refused;
        }
        if (get32(head + 8) != kStateVersion) {
            problem = "is damaged or not a maskpaint state file (unknown format version " +
                      std::to_string(get32(head + 8)) + ")";
            ::close(fd);
            return StateRead::refused;
        }
        if (resident > size - 24 ||
            !read_at(fd, ems_length, 4, static_cast<off_t>(16 + resident)) ||
            24 + resident + get32(ems_length) != size) {
            problem = "is damaged or not a maskpaint state file (its size, " +
                      std::to_string(size) + " bytes, is not what its header gives)";
            ::close(fd);
            return StateRead::refused;
        }
    }
    bytes.assign(static_cast<size_t>(size), 0);
    const bool ok = read_at(fd, bytes.data(), bytes.size(), 0);
    if (!ok) {
        problem = "cannot be read whole (" +
                  (errno != 0 ? errno_text() : std::string("it shrank while being read")) + ")";
        ::close(fd);
        bytes.clear();
        return StateRead::refused;
    }
    ::close(fd);
    return StateRead::read;
}

// A name beside `path` that no file has yet: path.damaged-YYYYMMDD-HHMMSS[-n].
bool move_aside(const std::string& path, std::string& moved_to, std::string& error) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    for (int n = 0; n < 1000; ++n) {
        std::string target = path + ".damaged-" + stamp;
        if (n > 0) {
            target += "-" + std::to_string(n);
        }
        // link() refuses an existing target, so an earlier file is never replaced.
        if (::link(path.c_str(), target.c_str()) == 0) {
            if (::unlink(path.c_str()) != 0) {
                error = "cannot remove " + path + " after keeping it as " + target + ": " +
                        std::strerror(errno);
                return false;
            }
            moved_to = target;
            return true;
        }
        if (errno == EEXIST) {
            continue;
        }
        // File systems without hard links: check, then rename.
        struct stat st {};
        if (::stat(target.c_str(), &st) == 0) {
            continue;
        }
        if (::rename(path.c_str(), target.c_str()) == 0) {
            moved_to = target;
            return true;
        }
        error = "cannot move " + path + " aside: " + std::strerror(errno);
        return false;
    }
    error = "cannot find a free name to keep " + path + " aside";
    return false;
}

} // namespace

std::vector<uint8_t> serialise_state(const SavedState& state) {
    const size_t r = state.resident_block.size();
    const size_t e = state.ems.size();
    std::vector<uint8_t> out(24 + r + e);
    uint8_t* p = out.data();
    auto put32_at = [](uint8_t* at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            at[i] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    std::memcpy(p, kMagic, 8);
    put32_at(p + 8, kStateVersion);
    put32_at(p + 12, static_cast<uint32_t>(r));
    if (r != 0) {
        std::memcpy(p + 16, state.resident_block.data(), r);
    }
    put32_at(p + 16 + r, static_cast<uint32_t>(e));
    if (e != 0) {
        std::memcpy(p + 20 + r, state.ems.data(), e);
    }
    put32_at(p + 20 + r + e, pc98::crc32(p, 20 + r + e));
    return out;
}

bool parse_state(const std::vector<uint8_t>& bytes, SavedState& state, std::string& error) {
    const size_t n = bytes.size();
    if (n < 8 || std::memcmp(bytes.data(), kMagic, 8) != 0) {
        error = "not a maskpaint state file";
        return false;
    }
    if (n < 24) {
        error = "truncated";
        return false;
    }
    const uint32_t version = get32(bytes.data() + 8);
    if (version != kStateVersion) {
        error = "unknown format version " + std::to_string(version);
        return false;
    }
    size_t pos = 12;
    const uint32_t resident_len = get32(bytes.data() + pos);
    pos += 4;
    if (resident_len > kMaxStateSection || n - pos < static_cast<size_t>(resident_len) + 8) {
        error = "truncated or bad resident palette length";
        return false;
    }
    const size_t resident_at = pos;
    pos += resident_len;
    const uint32_t ems_len = get32(bytes.data() + pos);
    pos += 4;
    if (ems_len > kMaxStateSection || n - pos != static_cast<size_t>(ems_len) + 4) {
        error = "truncated or bad expanded memory length";
        return false;
    }
    const size_t ems_at = pos;
    pos += ems_len;
    if (get32(bytes.data() + pos) != pc98::crc32(bytes.data(), pos)) {
        error = "checksum mismatch";
        return false;
    }
    state.resident_block.assign(bytes.begin() + static_cast<long>(resident_at),
                                bytes.begin() + static_cast<long>(resident_at + resident_len));
    state.ems.assign(bytes.begin() + static_cast<long>(ems_at),
                     bytes.begin() + static_cast<long>(ems_at + ems_len));
    return true;
}

StateStore::~StateStore() {
    if (lock_fd_ >= 0) {
        ::close(lock_fd_);
    }
}

bool StateStore::open(std::string& error) {
    if (!mkdir_p(dir_, error)) {
        return false;
    }
    const std::string lock_path = dir_ + "/state.lock";
    lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd_ < 0 && (errno == EROFS || errno == EACCES)) {
        // A lock file left in a directory that has since become read-only still locks; the
        // check below then says what is wrong with the directory.
        const int create_errno = errno;
        lock_fd_ = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (lock_fd_ < 0) {
            errno = create_errno;
        }
    }
    if (lock_fd_ < 0) {
        error = "cannot use the state directory " + dir_ + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK
                    ? "the state directory " + dir_ + " is in use by another maskpaint"
                    : "cannot lock the state directory " + dir_ + ": " + std::strerror(errno);
        ::close(lock_fd_);
        lock_fd_ = -1;
        return false;
    }
    // The state is written at the end of the run, through a temporary file beside it: a
    // directory where that cannot be made is refused now, before the run, not after it.
    std::string probe = dir_ + "/" + kTempFilePrefix + "XXXXXX";
    const int probe_fd = ::mkstemp(probe.data());
    if (probe_fd < 0) {
        error = "the state directory " + dir_ + " cannot be written: " + errno_text();
        ::close(lock_fd_);
        lock_fd_ = -1;
        return false;
    }
    ::close(probe_fd);
    ::unlink(probe.c_str());
    // Temporary files of a run that crashed while writing; with the lock held nobody else
    // is writing one.
    if (DIR* d = ::opendir(dir_.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (std::strncmp(e->d_name, kTempFilePrefix, std::strlen(kTempFilePrefix)) == 0) {
                ::unlink((dir_ + "/" + e->d_name).c_str());
            }
        }
        ::closedir(d);
    }
    return true;
}

size_t StateStore::largest_state(const pc98::Machine& machine) {
    return 24 + pc98::Dos::kResidentPaletteBytes + machine.ems.max_state_bytes();
}

bool StateStore::load_into(pc98::Machine& machine, std::string& report, std::string& error) {
    report.clear();
    const std::string path = file_path();
    std::vector<uint8_t> bytes;
    std::string problem;
    SavedState state;
    switch (read_state_file(path, largest_state(machine), bytes, problem)) {
    case StateRead::missing:
        return true;
    case StateRead::refused:
        break;
    case StateRead::read:
        if (!parse_state(bytes, state, problem)) {
            problem = problem == "not a maskpaint state file"
                          ? "is " + problem
                          : "is damaged or not a maskpaint state file (" + problem + ")";
            break;
        }
        if (std::string ems_error; !machine.ems.load_state(state.ems, ems_error)) {
            problem = "holds expanded memory this machine cannot take (" + ems_error + ")";
            break;
        }
        if (!state.resident_block.empty() && !machine.resident_block().empty()) {
            machine.set_resident_block(state.resident_block);
        }
        return true;
    }
    std::string moved_to;
    if (!move_aside(path, moved_to, error)) {
        error = "the state file " + path + " " + problem + ", and " + error;
        return false;
    }
    report =
        "the state file " + path + " " + problem + "; kept as " + moved_to + ", starting fresh";
    return true;
}

bool StateStore::save_from(const pc98::Machine& machine, std::string& error) {
    SavedState state;
    state.resident_block = machine.resident_block();
    state.ems = machine.ems.save_state();
    const std::vector<uint8_t> bytes = serialise_state(state);
    // The state is the user's own: readable by nobody else.
    std::string problem;
    if (!write_file_atomically(file_path(), bytes.data(), bytes.size(), 0600, problem)) {
        error = file_path() + ": " + problem;
        return false;
    }
    return true;
}

} // namespace host
