#include "host/core/screen/title.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "host/core/storage/files.h"

namespace host {
namespace {

constexpr char kImageName[] = "IMAGE.VEL";

// IMAGE.VEL as the program writes it, a frozen format: the magic, the palette triples as the
// resident palette block holds them, then the nine planes as they lie in memory.
constexpr char kMagic[] = "QUIL0000";
constexpr uint32_t kMagicBytes = 8;
constexpr uint32_t kPaletteBytes = 16 * 3;
constexpr uint32_t kPlaneBytes = 32000;
constexpr uint32_t kFileBytes =
    kMagicBytes + kPaletteBytes + PicturePlace::kPlanes * kPlaneBytes; // 288,056

// Where the program's picture may lie: conventional memory, below the text and graphics memory
// at A0000h, where every store goes to plain memory and carries a page stamp.
constexpr uint32_t kConventionalEnd = 0xA0000;

constexpr uint32_t kPageBytes = pc98::PageStamps::kPageBytes;

struct Span {
    uint32_t file_at;
    uint32_t memory_at;
    uint32_t size;
};

constexpr int kSpans = 1 + PicturePlace::kPlanes;

void spans_of(const PicturePlace& place, Span (&out)[kSpans]) {
    out[0] = {kMagicBytes, place.palette, kPaletteBytes};
    for (int i = 0; i < PicturePlace::kPlanes; ++i) {
        out[1 + i] = {kMagicBytes + kPaletteBytes + kPlaneBytes * static_cast<uint32_t>(i),
                      place.planes[static_cast<size_t>(i)], kPlaneBytes};
    }
}

// Whether every span lies in conventional memory: the program has placed its picture.
bool usable(const Span (&spans)[kSpans]) {
    for (const Span& s : spans) {
        if (s.memory_at == 0 || s.memory_at >= kConventionalEnd ||
            s.size > kConventionalEnd - s.memory_at) {
            return false;
        }
    }
    return true;
}

} // namespace

bool picture_in_memory(const pc98::Machine& m, const PicturePlace& place,
                       std::vector<uint8_t>& file) {
    Span spans[kSpans];
    spans_of(place, spans);
    if (!usable(spans)) {
        return false;
    }
    file.assign(kFileBytes, 0);
    std::memcpy(file.data(), kMagic, kMagicBytes);
    for (const Span& s : spans) {
        std::memcpy(file.data() + s.file_at, m.ram() + s.memory_at, s.size);
    }
    return true;
}

std::string picture_file_name(const std::string& dir) {
    std::string shown = dir;
    while (shown.size() > 1 && shown.back() == '/') {
        shown.pop_back();
    }
    if (shown.empty()) {
        return kImageName;
    }
    return (shown == "/" ? std::string() : shown) + "/" + kImageName;
}

std::string window_title(const std::string& dir, bool changed, const std::string& picture) {
    // U+2014, the em dash, in UTF-8 as window systems take titles.
    return "maskpaint \xE2\x80\x94 " + (picture.empty() ? picture_file_name(dir) : picture) +
           (changed ? " *" : "");
}

std::string image_host_name(const std::vector<std::string>& names) {
    std::string found;
    for (const std::string& n : names) {
        if (dos_upper(n) != kImageName) {
            continue;
        }
        if (!found.empty()) {
            return {}; // two files under one DOS name: the drive opens neither
        }
        found = n;
    }
    return found;
}

std::string image_host_name(const std::string& dir) {
    return image_host_name(names_in_dir(dir));
}

void PictureChanges::read_file() {
    ++file_reads_;
    file_.clear();
    file_is_picture_ = false;
    digests_taken_ = false;
    const std::string name = host_name_.empty() ? image_host_name(dir_) : host_name_;
    if (name.empty()) {
        return;
    }
    std::vector<uint8_t> bytes;
    std::string error;
    if (!read_whole_file(dir_ + "/" + name, kFileBytes, bytes, error) ||
        bytes.size() != kFileBytes || std::memcmp(bytes.data(), kMagic, kMagicBytes) != 0) {
        return; // unreadable, or no picture: it differs from whatever is in memory
    }
    file_ = std::move(bytes);
    file_is_picture_ = true;
}

namespace {

// Each 8-byte word goes through an odd multiplication and a shift-xor, both one to one, so a
// word that differs leaves every later state different.
uint64_t digest_bytes(uint64_t h, const uint8_t* p, uint32_t n) {
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0x9E3779B97F4A7C15u;
        h ^= h >> 29;
    }
    for (; i < n; ++i) {
        h = (h ^ p[i]) * 0x100000001B3u;
        h ^= h >> 29;
    }
    return h;
}

} // namespace

uint64_t PictureChanges::page_digest(const uint8_t* ram, const uint8_t* file, uint32_t page) const {
    Span spans[kSpans];
    spans_of(place_, spans);
    const uint32_t begin = page * kPageBytes, end = begin + kPageBytes;
    uint64_t h = 0xCBF29CE484222325u;
    for (const Span& s : spans) {
        const uint32_t lo = std::max(begin, s.memory_at);
        const uint32_t hi = std::min(end, s.memory_at + s.size);
        if (lo < hi) {
            const uint8_t* from = ram != nullptr ? ram + lo : file + s.file_at + (lo - s.memory_at);
            h = digest_bytes(h, from, hi - lo);
        }
    }
    return h;
}

bool PictureChanges::changed(pc98::Machine& m, const PicturePlace& place) {
    bool all = false;
    if (!looked_ || m.drive.calls() != calls_) {
        looked_ = true;
        calls_ = m.drive.calls();
        read_file();
        all = true;
    }
    if (!(place == place_)) {
        if (digests_taken_) {
            read_file(); // the digests were of the old place, and the bytes are let go
        }
        place_ = place;
        Span spans[kSpans];
        spans_of(place_, spans);
        place_usable_ = usable(spans);
        all = true;
    }
    if (!place_usable_) {
        return false; // the program has not placed its picture yet: nothing to tell
    }
    if (!file_is_picture_) {
        return true;
    }
    const uint32_t pages = kConventionalEnd / kPageBytes;
    if (all) {
        differs_.assign(pages, 0);
        differing_ = 0;
    }
    Span spans[kSpans];
    if (!digests_taken_) {
        file_digests_.assign(pages, 0);
        spans_of(place_, spans);
        for (const Span& s : spans) {
            for (uint32_t p = s.memory_at / kPageBytes;
                 p <= (s.memory_at + s.size - 1) / kPageBytes; ++p) {
                file_digests_[p] = page_digest(nullptr, file_.data(), p);
            }
        }
        std::vector<uint8_t>().swap(file_);
        digests_taken_ = true;
    }
    spans_of(place_, spans);
    const uint8_t* ram = m.ram();
    bool looked_at = false;
    for (const Span& s : spans) {
        const uint32_t first = s.memory_at / kPageBytes;
        const uint32_t last = (s.memory_at + s.size - 1) / kPageBytes;
        for (uint32_t p = first; p <= last; ++p) {
            if (!all && !m.ram_pages.written_since(p, moment_)) {
                continue;
            }
            // A page two spans share is compared whole at each: the answer is the same.
            const uint8_t d = page_digest(ram, nullptr, p) != file_digests_[p] ? 1 : 0;
            differing_ = differing_ - differs_[p] + d;
            differs_[p] = d;
            looked_at = true;
        }
    }
    if (looked_at) {
        // Writes from here on carry this moment's stamp or a later one. Taken only when a page
        // was written, so an idle editor leaves the clock alone.
        moment_ = m.write_clock.moment();
    }
    return differing_ != 0;
}

} // namespace host
