#include "machine/renamed_files.h"

#include <cerrno>

namespace pc98 {

namespace {

bool same_dos_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') {
            x = static_cast<char>(x - 'a' + 'A');
        }
        if (y >= 'a' && y <= 'z') {
            y = static_cast<char>(y - 'a' + 'A');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

} // namespace

RenamedFiles::RenamedFiles(std::unique_ptr<HostFiles> below, NameTable names)
    : below_(std::move(below)), names_(std::move(names)) {}

const std::string* RenamedFiles::host_name(const std::string& dos) const {
    for (const auto& [d, h] : names_) {
        if (same_dos_name(d, dos)) {
            return &h;
        }
    }
    return nullptr;
}

int RenamedFiles::list(std::vector<std::string>& names) {
    std::vector<std::string> host;
    const int e = below_->list(host);
    if (e != 0) {
        return e;
    }
    for (const auto& [d, h] : names_) {
        for (const std::string& n : host) {
            if (n == h) {
                names.push_back(d);
                break;
            }
        }
    }
    return 0;
}

int RenamedFiles::stat(const std::string& name, bool follow, HostEntry& out) {
    const std::string* h = host_name(name);
    return h ? below_->stat(*h, follow, out) : -ENOENT;
}

int RenamedFiles::open(const std::string& name, bool write, bool follow, int& file,
                       HostEntry& opened) {
    const std::string* h = host_name(name);
    return h ? below_->open(*h, write, follow, file, opened) : -ENOENT;
}

int RenamedFiles::create(const std::string& name, int& file) {
    const std::string* h = host_name(name);
    return h ? below_->create(*h, file) : -EACCES;
}

int RenamedFiles::read(int file, uint8_t* buffer, uint32_t count, uint64_t at, uint32_t& done) {
    return below_->read(file, buffer, count, at, done);
}

int RenamedFiles::write(int file, const uint8_t* buffer, uint32_t count, uint64_t at,
                        uint32_t& done) {
    return below_->write(file, buffer, count, at, done);
}

int RenamedFiles::size(int file, uint64_t& bytes) {
    return below_->size(file, bytes);
}

int RenamedFiles::truncate(int file, uint64_t bytes) {
    return below_->truncate(file, bytes);
}

int RenamedFiles::sync(int file) {
    return below_->sync(file);
}

int RenamedFiles::close(int file) {
    return below_->close(file);
}

int RenamedFiles::rename(const std::string& from, const std::string& to) {
    const std::string* f = host_name(from);
    if (!f) {
        return -ENOENT;
    }
    const std::string* t = host_name(to);
    return t ? below_->rename(*f, *t) : -EACCES;
}

int RenamedFiles::remove(const std::string& name) {
    const std::string* h = host_name(name);
    return h ? below_->remove(*h) : -ENOENT;
}

int RenamedFiles::sync_directory() {
    return below_->sync_directory();
}

} // namespace pc98
