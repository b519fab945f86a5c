// The DOS file services the image file and the bitmap export use. Every wrapper is one INT 21h
// call; the carry flag is the only failure signal looked at.
#include "editor/document/files.h"

#include "editor/frame/records.h"
#include "machine/services.h"

namespace editor {

uint16_t open_file(uint16_t& handle, const char* name, uint8_t mode) {
    pc98::DosResult r{};
    if (mode == kOpenRead) {
        r = pc98::int21_open(name, 0x00);
    } else if (mode == kOpenCreate) {
        r = pc98::int21_create(name, 0);
    } else {
        return 0;
    }
    if (r.carry) {
        return 0;
    }
    handle = r.ax;
    return 1;
}

uint16_t close_file(uint16_t handle) {
    return pc98::int21_close(handle).carry ? 0 : 1;
}

uint16_t read_file(uint16_t handle, void* buffer, uint16_t count) {
    const pc98::DosResult r = pc98::int21_read(handle, buffer, count);
    return r.carry ? 0 : r.ax;
}

uint16_t read_file_far(uint16_t handle, uint16_t seg, uint16_t off, uint16_t count) {
    const pc98::DosResult r = pc98::int21_read_far(handle, seg, off, count);
    return r.carry ? 0 : r.ax;
}

uint16_t write_file(uint16_t handle, const void* buffer, uint16_t count) {
    const pc98::DosResult r = pc98::int21_write(handle, buffer, count);
    return r.carry ? 0 : r.ax;
}

uint16_t write_file_far(uint16_t handle, uint16_t seg, uint16_t off, uint16_t count) {
    const pc98::DosResult r = pc98::int21_write_far(handle, seg, off, count);
    return r.carry ? 0 : r.ax;
}

uint16_t seek_file(uint16_t handle, uint8_t method, uint16_t low, uint16_t high) {
    const uint32_t distance = static_cast<uint32_t>(high) << 16 | low;
    return pc98::int21_seek(handle, method, distance).carry ? 0 : 1;
}

uint16_t tell_file(uint16_t handle, uint16_t position[2]) {
    const pc98::DosSeekResult r = pc98::int21_seek(handle, 1, 0);
    if (r.carry) {
        return 0;
    }
    position[0] = static_cast<uint16_t>(r.position & 0xFFFF);
    position[1] = static_cast<uint16_t>(r.position >> 16);
    return 1;
}

uint16_t commit_file(uint16_t handle) {
    return pc98::int21_commit(handle).carry ? 0 : 1;
}

uint16_t duplicate_file(uint16_t handle, uint16_t& duplicate) {
    const pc98::DosResult r = pc98::int21_duplicate(handle);
    if (r.carry) {
        return 0;
    }
    duplicate = r.ax;
    return 1;
}

uint16_t file_attributes(const char* name, uint16_t& attributes) {
    const pc98::DosResult r = pc98::int21_get_attributes(name);
    if (r.carry) {
        return 0;
    }
    attributes = r.ax;
    return 1;
}

uint16_t rename_file(const char* from, const char* to) {
    return pc98::int21_rename(from, to).carry ? 0 : 1;
}

uint16_t delete_file(const char* name) {
    return pc98::int21_delete(name).carry ? 0 : 1;
}

namespace {

constexpr uint16_t kReadOnly = 0x01;  // attribute bit of function 43h
constexpr uint16_t kFileNotFound = 2; // DOS error code
constexpr uint8_t kCommitMajor = 3;   // 68h came with DOS 3.30
constexpr uint8_t kCommitMinor = 30;
constexpr uint8_t kSeekStart = 0;
constexpr uint8_t kSeekEnd = 2;
constexpr uint16_t kMaxMagic = 8;

// Long enough for any DOS path (64 characters of directory and an 8.3 name).
constexpr int kNameBytes = 80;

struct Replacement {
    uint16_t handle;     // the new copy, open while the caller writes it
    uint16_t had_target; // 1 when there was a file to replace
    char target[kNameBytes];
    char fresh[kNameBytes]; // the new copy: IMAGE.VE$
    char old[kNameBytes];   // the old one while the new takes its name: IMAGE.VE~
    const char* refused;    // at start-up: a complete copy that could not take the name
    uint16_t refused_error; // and the DOS error that refused it
};

Replacement replacement{};

// The target's name with its last character replaced by mark (kept when mark is 0). A name
// ending in anything but a letter or digit has no copies: a copy could be the target itself.
uint16_t copy_name(const char* target, char mark, char (&out)[kNameBytes]) {
    int length = 0;
    for (; target[length] != '\0'; ++length) {
        if (length + 1 >= kNameBytes) {
            return 0;
        }
        out[length] = target[length];
    }
    if (length == 0) {
        return 0;
    }
    const char last = target[length - 1];
    const bool plain = (last >= 'A' && last <= 'Z') || (last >= 'a' && last <= 'z') ||
                       (last >= '0' && last <= '9');
    if (!plain) {
        return 0;
    }
    if (mark != 0) {
        out[length - 1] = mark;
    }
    out[length] = '\0';
    return 1;
}

uint16_t make_names(const char* target) {
    replacement = Replacement{};
    return copy_name(target, 0, replacement.target) != 0 &&
           copy_name(target, '$', replacement.fresh) != 0 &&
           copy_name(target, '~', replacement.old) != 0;
}

// Before 68h a file's buffers reach the disk when a handle of it is closed, so a duplicate
// handle is made and closed and the file stays open.
uint16_t flush_file(uint16_t handle) {
    const pc98::DosVersion v = pc98::int21_get_version();
    if (v.major > kCommitMajor || (v.major == kCommitMajor && v.minor >= kCommitMinor)) {
        return commit_file(handle);
    }
    uint16_t duplicate = 0;
    return duplicate_file(handle, duplicate) != 0 && close_file(duplicate) != 0;
}

// A copy that holds the whole file: the expected size and the magic at its start.
uint16_t complete_copy(const char* name, uint32_t size, const char* magic, uint16_t magic_bytes) {
    uint16_t handle = 0;
    if (magic_bytes > kMaxMagic || open_file(handle, name, kOpenRead) == 0) {
        return 0;
    }
    uint16_t position[2] = {};
    char start[kMaxMagic] = {};
    uint16_t ok = seek_file(handle, kSeekEnd, 0, 0) != 0 && tell_file(handle, position) != 0 &&
                  position[0] == (size & 0xFFFF) && position[1] == (size >> 16) &&
                  seek_file(handle, kSeekStart, 0, 0) != 0 &&
                  read_file(handle, start, magic_bytes) == magic_bytes;
    for (uint16_t i = 0; ok != 0 && i < magic_bytes; ++i) {
        ok = start[i] == magic[i];
    }
    close_file(handle);
    return ok;
}

} // namespace

const ProgramRecord kReplacementRecord{"replacement", &replacement, sizeof replacement};

void reset_replacement_state() {
    replacement = Replacement{};
}

uint16_t begin_replacement(const char* target, uint16_t& handle) {
    if (make_names(target) == 0) {
        return 0;
    }
    const pc98::DosResult found = pc98::int21_get_attributes(target);
    if (found.carry && found.ax != kFileNotFound) {
        return 0;
    }
    replacement.had_target = found.carry ? 0 : 1;
    if (!found.carry && (found.ax & kReadOnly) != 0) {
        return 0; // DOS would refuse to delete it; nothing is written for nothing
    }
    if (replacement.had_target != 0) {
        const pc98::DosResult gone = pc98::int21_delete(replacement.old);
        if (gone.carry && gone.ax != kFileNotFound) {
            return 0;
        }
    }
    if (open_file(replacement.handle, replacement.fresh, kOpenCreate) == 0) {
        return 0;
    }
    handle = replacement.handle;
    return 1;
}

void abandon_replacement() {
    close_file(replacement.handle);
    delete_file(replacement.fresh);
}

uint16_t finish_replacement() {
    Replacement& r = replacement;
    if (flush_file(r.handle) == 0) {
        abandon_replacement();
        return 0;
    }
    if (close_file(r.handle) == 0) {
        delete_file(r.fresh);
        return 0;
    }
    if (r.had_target != 0 && rename_file(r.target, r.old) == 0) {
        delete_file(r.fresh);
        return 0;
    }
    if (rename_file(r.fresh, r.target) == 0) {
        if (r.had_target != 0) {
            rename_file(r.old, r.target);
        }
        delete_file(r.fresh);
        return 0;
    }
    if (r.had_target != 0 && delete_file(r.old) == 0) {
        // The old copy cannot go: put it back, so that a failure leaves things as they were.
        if (rename_file(r.target, r.fresh) != 0 && rename_file(r.old, r.target) != 0) {
            delete_file(r.fresh);
        }
        return 0;
    }
    return 1;
}

uint16_t recover_replacement(const char* target, uint32_t size, const char* magic,
                             uint16_t magic_bytes) {
    if (make_names(target) == 0) {
        return 0;
    }
    const pc98::DosResult found = pc98::int21_get_attributes(target);
    if (!found.carry || found.ax != kFileNotFound) {
        return 0;
    }
    const char* copies[2] = {replacement.fresh, replacement.old};
    for (const char* copy : copies) {
        if (complete_copy(copy, size, magic, magic_bytes) == 0) {
            continue;
        }
        const pc98::DosResult renamed = pc98::int21_rename(copy, target);
        if (!renamed.carry) {
            return 1;
        }
        if (replacement.refused == nullptr) {
            replacement.refused = copy;
            replacement.refused_error = renamed.ax;
        }
    }
    return 0;
}

uint16_t unrecovered_copy(const char*& name) {
    name = replacement.refused;
    return replacement.refused == nullptr ? 0 : replacement.refused_error;
}

} // namespace editor
