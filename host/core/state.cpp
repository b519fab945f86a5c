#include "host/core/state.h"

#include "host/core/files.h"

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

bool StateStore::load_into(pc98::Machine& machine, std::string& report, std::string& error) {
    report.clear();
    const std::string path = file_path();
    std::vector<uint8_t> bytes;
    bool missing = false;
    std::string problem;
    SavedState state;
    if (!read_whole_file(path, size_t{kMaxStateSection} * 2, bytes, missing, problem)) {
        if (missing) {
            return true;
        }
        problem = "cannot be read (" + problem + ")";
    } else if (parse_state(bytes, state, problem)) {
        std::string ems_error;
        if (!machine.ems.load_state(state.ems, ems_error)) {
            problem = "its expanded memory does not fit this machine (" + ems_error + ")";
        } else {
            if (!state.resident_block.empty() && !machine.resident_block().empty()) {
                machine.set_resident_block(state.resident_block);
            }
            return true;
        }
    }
    std::string moved_to;
    if (!move_aside(path, moved_to, error)) {
        error = "the state file " + path + " " + problem + ", and " + error;
        return false;
    }
    report = "the state file " + path + " " +
             (problem.rfind("cannot", 0) == 0 || problem.rfind("its", 0) == 0
                  ? problem
                  : "is damaged or not a maskpaint state file (" + problem + ")") +
             "; kept as " + moved_to + ", starting fresh";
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
