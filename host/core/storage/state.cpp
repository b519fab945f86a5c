#include "host/core/storage/state.h"

#include "host/core/storage/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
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
// "the state file PATH ...". The bytes go into a buffer left uninitialised: in the page, which
// builds this file for size, filling a vector of megabytes is a loop of single bytes.
StateRead read_state_file(const std::string& path, size_t largest,
                          std::unique_ptr<uint8_t[]>& bytes, size_t& size, std::string& problem) {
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
    const auto total = static_cast<uint64_t>(st.st_size);
    if (total > largest) {
        problem = "is " + std::to_string(total) + " bytes, more than the " +
                  std::to_string(largest) + " of the largest state this machine can hold";
        ::close(fd);
        return StateRead::refused;
    }
    // The header: magic, version, the resident block's length; behind the block the length of
    // expanded memory. A file of any other size than they give is not read further.
    uint8_t head[16] = {};
    if (total >= 24 && read_at(fd, head, sizeof head, 0)) {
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
        if (resident > total - 24 ||
            !read_at(fd, ems_length, 4, static_cast<off_t>(16 + resident)) ||
            24 + resident + get32(ems_length) != total) {
            problem = "is damaged or not a maskpaint state file (its size, " +
                      std::to_string(total) + " bytes, is not what its header gives)";
            ::close(fd);
            return StateRead::refused;
        }
    }
    size = static_cast<size_t>(total);
    bytes.reset(new uint8_t[size]);
    const bool ok = read_at(fd, bytes.get(), size, 0);
    if (!ok) {
        problem = "cannot be read whole (" +
                  (errno != 0 ? errno_text() : std::string("it shrank while being read")) + ")";
        ::close(fd);
        bytes.reset();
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

// The file is put together part by part from the memory's own bytes (copies of whole runs: in
// the page, which builds this file for size, a vector of megabytes made and then filled would
// be written a byte at a time, twice).
// GCC 12 at -O3 takes the capacity of the first insert after the reserve for the last's and warns
// of an overflow that cannot happen (its known false positive in vector::insert).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
std::vector<uint8_t> serialise_state(const SavedState& state) {
    const size_t r = state.resident_block.size();
    const size_t e = state.ems.size();
    std::vector<uint8_t> out;
    out.reserve(24 + r + e);
    auto append = [&out](const uint8_t* from, size_t n) { out.insert(out.end(), from, from + n); };
    auto append32 = [&append](uint32_t v) {
        const uint8_t le[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                               static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
        append(le, 4);
    };
    append(kMagic, 8);
    append32(kStateVersion);
    append32(static_cast<uint32_t>(r));
    append(state.resident_block.data(), r);
    append32(static_cast<uint32_t>(e));
    append(state.ems.data(), e);
    append32(pc98::crc32(out.data(), out.size()));
    return out;
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic pop
#endif

namespace {

// parse_state on bytes wherever they are (the state file is read into a buffer of its own).
bool parse_state_at(const uint8_t* bytes, size_t n, SavedState& state, std::string& error) {
    if (n < 8 || std::memcmp(bytes, kMagic, 8) != 0) {
        error = "not a maskpaint state file";
        return false;
    }
    if (n < 24) {
        error = "truncated";
        return false;
    }
    const uint32_t version = get32(bytes + 8);
    if (version != kStateVersion) {
        error = "unknown format version " + std::to_string(version);
        return false;
    }
    size_t pos = 12;
    const uint32_t resident_len = get32(bytes + pos);
    pos += 4;
    if (resident_len > kMaxStateSection || n - pos < static_cast<size_t>(resident_len) + 8) {
        error = "truncated or bad resident palette length";
        return false;
    }
    const size_t resident_at = pos;
    pos += resident_len;
    const uint32_t ems_len = get32(bytes + pos);
    pos += 4;
    if (ems_len > kMaxStateSection || n - pos != static_cast<size_t>(ems_len) + 4) {
        error = "truncated or bad expanded memory length";
        return false;
    }
    const size_t ems_at = pos;
    pos += ems_len;
    if (get32(bytes + pos) != pc98::crc32(bytes, pos)) {
        error = "checksum mismatch";
        return false;
    }
    // From pointers, the copies are whole runs (from a vector's iterators they were loops).
    state.resident_block.assign(bytes + resident_at, bytes + resident_at + resident_len);
    state.ems.assign(bytes + ems_at, bytes + ems_at + ems_len);
    return true;
}

} // namespace

bool parse_state(const std::vector<uint8_t>& bytes, SavedState& state, std::string& error) {
    return parse_state_at(bytes.data(), bytes.size(), state, error);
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
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    std::string problem;
    SavedState state;
    switch (read_state_file(path, largest_state(machine), bytes, size, problem)) {
    case StateRead::missing:
        return true;
    case StateRead::refused:
        break;
    case StateRead::read:
        if (!parse_state_at(bytes.get(), size, state, problem)) {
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
