// The DOS drive's file services. The host directory is reached only through HostFiles; this
// file decides what DOS answers.
#include "machine/dos_drive.h"
#include "machine/renamed_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "machine/loader.h"

namespace pc98 {

namespace {

constexpr uint64_t kMaxDosFileBytes = 0xFFFFFFFFu; // sizes and positions are 32-bit

// A plain 8.3 name, upper-cased; false for anything that is not one (paths, drives, "..",
// wildcards, characters DOS does not allow in names).
bool dos_name(const char* name, std::string& out) {
    out.clear();
    if (name == nullptr) {
        return false;
    }
    int base = 0, ext = -1;
    for (const char* p = name; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (out.size() >= 12) {
            return false;
        }
        if (c == '.') {
            if (ext >= 0 || base == 0) {
                return false;
            }
            ext = 0;
            out += '.';
            continue;
        }
        if (c <= 0x20 || std::strchr("\"*+,/:;<=>?[\\]|", c) != nullptr || c == 0x7F) {
            return false;
        }
        if (ext >= 0) {
            if (++ext > 3) {
                return false;
            }
        } else if (++base > 8) {
            return false;
        }
        out += static_cast<char>(std::toupper(c));
    }
    if (base == 0) {
        return false;
    }
    if (ext == 0) {
        out.pop_back(); // "NAME." is "NAME"
    }
    return true;
}

std::string upper(const std::string& s) {
    std::string u = s;
    for (char& c : u) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return u;
}

// What an open that the host refused means to DOS.
uint16_t open_error(int host_error) {
    switch (-host_error) {
    case ENOENT:
        return dos_error::file_not_found;
    case EMFILE:
    case ENFILE:
        return dos_error::too_many_open_files;
    default:
        return dos_error::access_denied;
    }
}

bool is_file(const HostEntry& e) {
    return e.kind == HostEntry::Kind::regular;
}

} // namespace

std::vector<std::vector<std::string>>
names_sharing_a_dos_name(const std::vector<std::string>& names) {
    std::map<std::string, std::vector<std::string>> by_dos_name;
    for (const std::string& n : names) {
        // Only a host name that is an 8.3 name as it stands is found under one.
        std::string dos;
        if (dos_name(n.c_str(), dos) && dos == upper(n)) {
            by_dos_name[dos].push_back(n);
        }
    }
    std::vector<std::vector<std::string>> out;
    for (auto& [dos, group] : by_dos_name) {
        if (group.size() > 1) {
            std::sort(group.begin(), group.end());
            out.push_back(std::move(group));
        }
    }
    return out;
}

void DosDrive::reset(const MachineConfig& config) {
    close_all();
    files_ = std::make_unique<DirectoryFiles>(config.dir);
    if (!config.dos_names.empty()) {
        files_ = std::make_unique<RenamedFiles>(std::move(files_), config.dos_names);
    }
    disk_free_ = config.disk_free;
    spellings_.clear();
    faults_.reset(config.dos_faults);
    power_cut_at_ = config.power_cut_at;
    powered_ = true;
    has_commit_ = config.dos_major > 3 || (config.dos_major == 3 && config.dos_minor >= 30);
}

DosDrive::~DosDrive() {
    close_all();
}

bool DosDrive::injected(uint8_t function, uint16_t& error) {
    const auto status = faults_.count(function);
    if (power_cut_at_ != 0 && faults_.calls() == power_cut_at_) {
        powered_ = false;
        throw Unwind{Unwind::Reason::power_cut, 0};
    }
    if (status) {
        error = *status;
        return true;
    }
    return false;
}

void DosDrive::close_all() {
    for (std::shared_ptr<OpenFile>& f : handles_) {
        if (f && f.use_count() == 1 && files_) {
            if (f->writable && powered_) {
                files_->sync(f->file);
            }
            files_->close(f->file);
        }
        f.reset();
    }
}

int DosDrive::open_files() const {
    return static_cast<int>(std::count_if(handles_.begin(), handles_.end(),
                                          [](const auto& f) { return f != nullptr; }));
}

void DosDrive::release_space(uint64_t bytes) {
    disk_free_ = (UINT64_MAX - disk_free_ < bytes) ? UINT64_MAX : disk_free_ + bytes;
}

DosDrive::Lookup DosDrive::find(const char* name, std::string& host, std::string* dos) const {
    std::string folded;
    if (!dos_name(name, folded)) {
        return Lookup::bad_name;
    }
    if (dos != nullptr) {
        *dos = folded;
    }
    std::vector<std::string> names;
    if (files_->list(names) != 0) {
        return Lookup::missing;
    }
    // DOS has one entry per name. Host names differing only in case would be two files under
    // one DOS name, and whichever the drive chose, the other would be replaced or hidden behind
    // it; such a name is refused whole.
    host.clear();
    for (const std::string& n : names) {
        if (upper(n) != folded) {
            continue;
        }
        if (!host.empty()) {
            return Lookup::ambiguous;
        }
        host = n;
    }
    return host.empty() ? Lookup::missing : Lookup::found;
}

std::string DosDrive::new_host_name(const char* name, const std::string& dos) const {
    const auto kept = spellings_.find(dos);
    return kept != spellings_.end() ? kept->second : std::string(name);
}

void DosDrive::vacated(const std::string& dos, const std::string& host) {
    spellings_[dos] = host;
}

uint16_t DosDrive::existing(const char* name, bool follow, std::string& host, HostEntry& entry,
                            std::string* dos) {
    const Lookup found = find(name, host, dos);
    if (found == Lookup::bad_name) {
        return dos_error::path_not_found;
    }
    if (found == Lookup::ambiguous) {
        return dos_error::access_denied;
    }
    if (found == Lookup::missing || files_->stat(host, follow, entry) != 0) {
        return dos_error::file_not_found;
    }
    return 0;
}

int DosDrive::free_handle() const {
    for (int h = kFirstFileHandle; h < kMaxHandles; ++h) {
        if (!handles_[h]) {
            return h;
        }
    }
    return -1;
}

DosDrive::OpenFile* DosDrive::handle_file(uint16_t handle) {
    if (handle < kFirstFileHandle || handle >= kMaxHandles) {
        return nullptr;
    }
    return handles_[handle].get();
}

DosResult DosDrive::make_file(const std::string& host, bool replace, int h) {
    if (replace && files_->remove(host) != 0) {
        return {true, dos_error::access_denied};
    }
    int file = -1;
    const int e = files_->create(host, file);
    if (e != 0) {
        return {true, open_error(e) == dos_error::too_many_open_files
                          ? dos_error::too_many_open_files
                          : dos_error::access_denied};
    }
    handles_[h] = std::make_shared<OpenFile>(OpenFile{file, true, true, 0});
    return {false, static_cast<uint16_t>(h)};
}

DosResult DosDrive::create(const char* name, uint16_t attributes) {
    (void)attributes; // a read-only attribute would take effect only at close; never asked for
    if (uint16_t e = 0; injected(0x3C, e)) {
        return {true, e};
    }
    std::string host, dos;
    const Lookup found = find(name, host, &dos);
    if (found == Lookup::bad_name) {
        return {true, dos_error::path_not_found};
    }
    if (found == Lookup::ambiguous) {
        return {true, dos_error::access_denied};
    }
    const int h = free_handle();
    if (h < 0) {
        return {true, dos_error::too_many_open_files};
    }
    if (found == Lookup::missing) {
        return make_file(new_host_name(name, dos), false, h);
    }

    HostEntry entry;
    if (files_->stat(host, false, entry) != 0) {
        return {true, dos_error::access_denied};
    }
    // A link, or a file that also has another name: the name gets a file of its own, and
    // whatever the link or the other name leads to stays as it was.
    if (entry.kind == HostEntry::Kind::symlink || (is_file(entry) && entry.links > 1)) {
        return make_file(host, true, h);
    }
    if (!is_file(entry) || !entry.owner_writable) {
        return {true, dos_error::access_denied};
    }
    int file = -1;
    HostEntry opened;
    if (files_->open(host, true, false, file, opened) != 0) {
        return {true, dos_error::access_denied};
    }
    if (!is_file(opened) || opened.inode != entry.inode || opened.device != entry.device ||
        opened.links > 1) {
        files_->close(file);
        return {true, dos_error::access_denied};
    }
    if (files_->truncate(file, 0) != 0) {
        files_->close(file);
        return {true, dos_error::access_denied};
    }
    release_space(opened.size);
    handles_[h] = std::make_shared<OpenFile>(OpenFile{file, true, true, 0});
    return {false, static_cast<uint16_t>(h)};
}

DosResult DosDrive::open(const char* name, uint8_t access) {
    if (uint16_t e = 0; injected(0x3D, e)) {
        return {true, e};
    }
    const uint8_t mode = access & 0x07; // bits 4..6 are the sharing mode, not modelled
    if (mode > 2) {
        return {true, dos_error::invalid_access};
    }
    const bool write = mode != 0;
    std::string host;
    HostEntry entry;
    if (const uint16_t e = existing(name, false, host, entry); e != 0) {
        return {true, e};
    }
    const int h = free_handle();
    if (h < 0) {
        return {true, dos_error::too_many_open_files};
    }
    const bool link = entry.kind == HostEntry::Kind::symlink;
    // Nothing that is not a file is opened at all; a link is looked at once it is open.
    if ((!link && !is_file(entry)) || (link && write)) {
        return {true, dos_error::access_denied};
    }
    int file = -1;
    HostEntry opened;
    if (const int e = files_->open(host, write, link, file, opened); e != 0) {
        return {true, open_error(e)};
    }
    if (!is_file(opened) || opened.size > kMaxDosFileBytes || (write && !opened.owner_writable)) {
        files_->close(file);
        return {true, dos_error::access_denied};
    }
    handles_[h] = std::make_shared<OpenFile>(OpenFile{file, mode != 1, write, 0});
    return {false, static_cast<uint16_t>(h)};
}

DosResult DosDrive::close(uint16_t handle) {
    if (uint16_t e = 0; injected(0x3E, e)) {
        return {true, e};
    }
    if (handle < kFirstFileHandle && handle < kMaxHandles) {
        return {false, 0}; // the standard devices stay open
    }
    if (handle_file(handle) == nullptr) {
        return {true, dos_error::invalid_handle};
    }
    std::shared_ptr<OpenFile> f = std::move(handles_[handle]);
    // DOS writes the file's buffers and its directory entry at every close, of a duplicate
    // too: that is how a file is flushed before 68h exists.
    bool ok = true;
    if (f->writable) {
        ok = files_->sync(f->file) == 0;
    }
    if (f.use_count() == 1) {
        ok = files_->close(f->file) == 0 && ok;
        if (f->writable) {
            files_->sync_directory();
        }
    }
    return ok ? DosResult{false, 0} : DosResult{true, dos_error::write_fault};
}

DosResult DosDrive::read(uint16_t handle, uint8_t* buffer, uint16_t count) {
    if (uint16_t e = 0; injected(0x3F, e)) {
        return {true, e};
    }
    if (handle < kFirstFileHandle) {
        return {false, 0}; // the standard devices have nothing to read
    }
    OpenFile* f = handle_file(handle);
    if (f == nullptr) {
        return {true, dos_error::invalid_handle};
    }
    if (!f->readable) {
        return {true, dos_error::access_denied};
    }
    uint32_t done = 0;
    if (files_->read(f->file, buffer, count, f->position, done) != 0) {
        return {true, dos_error::read_fault};
    }
    f->position += done;
    return {false, static_cast<uint16_t>(done)};
}

DosResult DosDrive::write(uint16_t handle, const uint8_t* buffer, uint16_t count) {
    if (uint16_t e = 0; injected(0x40, e)) {
        return {true, e};
    }
    if (handle < kFirstFileHandle) {
        return {false, count}; // CON shows them; AUX and PRN swallow them
    }
    OpenFile* f = handle_file(handle);
    if (f == nullptr) {
        return {true, dos_error::invalid_handle};
    }
    if (!f->writable) {
        return {true, dos_error::access_denied};
    }
    const uint64_t pos = f->position;
    uint64_t size = 0;
    if (files_->size(f->file, size) != 0) {
        return {true, dos_error::write_fault};
    }
    if (count == 0) {
        // A zero-byte write sets the file's length to the file pointer.
        if (pos > size && pos - size > disk_free_) {
            return {false, 0};
        }
        if (files_->truncate(f->file, pos) != 0) {
            return {false, 0};
        }
        if (pos > size) {
            disk_free_ -= pos - size;
        } else {
            release_space(size - pos);
        }
        return {false, 0};
    }
    // Only as much as the drive still holds: growth of the file uses space. Nor can a DOS
    // file grow past 32 bits.
    uint64_t room = pos >= kMaxDosFileBytes ? 0 : std::min<uint64_t>(count, kMaxDosFileBytes - pos);
    if (pos + room > size) {
        const uint64_t limit = (size >= pos)
                                   ? (size - pos) + disk_free_
                                   : (disk_free_ > pos - size ? disk_free_ - (pos - size) : 0);
        room = std::min<uint64_t>(room, limit);
    }
    uint32_t done = 0;
    if (room > 0 && files_->write(f->file, buffer, static_cast<uint32_t>(room), pos, done) != 0) {
        return {true, dos_error::write_fault};
    }
    const uint64_t end = pos + done;
    if (end > size) {
        disk_free_ -= std::min(disk_free_, end - size);
    }
    f->position = end;
    return {false, static_cast<uint16_t>(done)};
}

DosSeekResult DosDrive::seek(uint16_t handle, uint8_t method, uint32_t distance) {
    if (uint16_t e = 0; injected(0x42, e)) {
        return {true, e, 0};
    }
    if (handle < kFirstFileHandle && handle < kMaxHandles) {
        return {false, 0, 0};
    }
    OpenFile* f = handle_file(handle);
    if (f == nullptr) {
        return {true, dos_error::invalid_handle, 0};
    }
    if (method > 2) {
        return {true, dos_error::invalid_function, 0};
    }
    int64_t base = 0;
    if (method == 1) {
        base = static_cast<int64_t>(f->position);
    } else if (method == 2) {
        uint64_t size = 0;
        if (files_->size(f->file, size) != 0) {
            return {true, dos_error::invalid_function, 0};
        }
        base = static_cast<int64_t>(size);
    }
    // From the start CX:DX is the position itself; from the current position or the end it is
    // signed. The new position must be one a 32-bit file pointer can hold.
    const int64_t target = method == 0 ? int64_t{distance} : base + static_cast<int32_t>(distance);
    if (target < 0 || target > static_cast<int64_t>(kMaxDosFileBytes)) {
        return {true, dos_error::invalid_function, 0};
    }
    f->position = static_cast<uint64_t>(target);
    return {false, 0, static_cast<uint32_t>(target)};
}

DosResult DosDrive::get_attributes(const char* name) {
    if (uint16_t e = 0; injected(0x43, e)) {
        return {true, e};
    }
    std::string host;
    HostEntry entry;
    if (const uint16_t e = existing(name, true, host, entry); e != 0) {
        return {true, e}; // a dangling link too is not found
    }
    if (entry.kind == HostEntry::Kind::directory) {
        return {false, dos_attribute::directory};
    }
    if (!is_file(entry)) {
        return {true, dos_error::access_denied};
    }
    return {false, static_cast<uint16_t>(dos_attribute::archive |
                                         (entry.owner_writable ? 0 : dos_attribute::read_only))};
}

DosResult DosDrive::duplicate(uint16_t handle) {
    if (uint16_t e = 0; injected(0x45, e)) {
        return {true, e};
    }
    if (handle_file(handle) == nullptr) {
        return {true, dos_error::invalid_handle};
    }
    const int h = free_handle();
    if (h < 0) {
        return {true, dos_error::too_many_open_files};
    }
    handles_[h] = handles_[handle];
    return {false, static_cast<uint16_t>(h)};
}

DosResult DosDrive::commit(uint16_t handle) {
    if (uint16_t e = 0; injected(0x68, e)) {
        return {true, e};
    }
    if (!has_commit_) {
        return {true, dos_error::invalid_function};
    }
    if (handle < kFirstFileHandle && handle < kMaxHandles) {
        return {false, 0};
    }
    OpenFile* f = handle_file(handle);
    if (f == nullptr) {
        return {true, dos_error::invalid_handle};
    }
    if (f->writable && files_->sync(f->file) != 0) {
        return {true, dos_error::write_fault};
    }
    return {false, 0};
}

DosResult DosDrive::rename(const char* from, const char* to) {
    if (uint16_t e = 0; injected(0x56, e)) {
        return {true, e};
    }
    std::string from_host, to_host, from_dos, to_dos;
    const Lookup dst = find(to, to_host, &to_dos);
    if (dst == Lookup::bad_name) {
        return {true, dos_error::path_not_found};
    }
    HostEntry entry;
    if (const uint16_t e = existing(from, false, from_host, entry, &from_dos); e != 0) {
        return {true, e};
    }
    // The new name must not exist, whatever it is; the same name in another case is the same
    // DOS name.
    if (dst != Lookup::missing) {
        return {true, dos_error::access_denied};
    }
    if (!is_file(entry) && entry.kind != HostEntry::Kind::symlink) {
        return {true, dos_error::access_denied};
    }
    if (files_->rename(from_host, new_host_name(to, to_dos)) != 0) {
        return {true, dos_error::access_denied};
    }
    files_->sync_directory();
    vacated(from_dos, from_host);
    return {false, 0};
}

DosResult DosDrive::remove(const char* name) {
    if (uint16_t e = 0; injected(0x41, e)) {
        return {true, e};
    }
    std::string host, dos;
    HostEntry entry;
    if (const uint16_t e = existing(name, false, host, entry, &dos); e != 0) {
        return {true, e};
    }
    const bool link = entry.kind == HostEntry::Kind::symlink;
    if (!link && (!is_file(entry) || !entry.owner_writable)) {
        return {true, dos_error::access_denied};
    }
    if (files_->remove(host) != 0) {
        return {true, dos_error::access_denied};
    }
    files_->sync_directory();
    vacated(dos, host);
    if (!link && entry.links == 1) {
        release_space(entry.size);
    }
    return {false, 0};
}

} // namespace pc98
