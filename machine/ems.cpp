#include "machine/ems.h"

#include <algorithm>
#include <cstring>

#include "machine/crc32.h"

namespace pc98 {

namespace {

using namespace ems_status;

constexpr uint8_t kMagic[8] = {'E', 'M', 'S', 'S', 'T', 'A', 'T', 'E'};
constexpr size_t kHeaderBytes = 16;       // magic, version, kind, zero, total pages, handle count
constexpr size_t kRecordHeaderBytes = 12; // handle, name, page count
constexpr size_t kCrcBytes = 4;
constexpr uint8_t kKindLim32 = 1;
constexpr uint8_t kKindLim40 = 2;

EmsRegs status(uint8_t ah) {
    return EmsRegs{ah, 0, 0, 0};
}

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

bool is_unnamed(const uint8_t* name8) {
    return std::all_of(name8, name8 + 8, [](uint8_t b) { return b == 0; });
}

const char* kind_name(uint8_t kind) {
    return kind == kKindLim32 ? "LIM 3.2" : "LIM 4.0";
}

constexpr std::array<uint8_t, Ems::kPageBytes> kFreshPage = [] {
    std::array<uint8_t, Ems::kPageBytes> page{};
    page.fill(Ems::kFreshPageByte);
    return page;
}();

bool is_fresh(const uint8_t* page) {
    return std::memcmp(page, kFreshPage.data(), Ems::kPageBytes) == 0;
}

} // namespace

const uint8_t* Ems::fresh_page() {
    return kFreshPage.data();
}

void Ems::reset(const MachineConfig& config) {
    kind_ = config.ems;
    total_pages_ = installed() ? config.ems_pages : 0;
    faults_.reset(config.ems_faults);
    unallocated_limit_ = config.ems_unallocated_limit;
    handles_.assign(kHandleSlots, Handle{});
    handles_[0].allocated = true; // the operating system's handle, with no pages
    clear_mappings();
    map_calls_ = 0;
}

bool Ems::injected(uint8_t function, EmsRegs& r) {
    if (const auto s = faults_.count(function)) {
        r = status(static_cast<uint8_t>(*s));
        return true;
    }
    return false;
}

bool Ems::valid_handle(uint16_t handle) const {
    return handle < handles_.size() && handles_[handle].allocated;
}

uint16_t Ems::free_pages() const {
    uint32_t used = 0;
    for (const Handle& h : handles_) {
        used += static_cast<uint32_t>(h.pages_.size());
    }
    return used >= total_pages_ ? 0 : static_cast<uint16_t>(total_pages_ - used);
}

EmsRegs Ems::get_status() {
    if (!installed()) {
        return status(kUndefinedFunction);
    }
    if (EmsRegs r{}; injected(0x40, r)) {
        return r;
    }
    return status(kOk);
}

EmsRegs Ems::page_frame() {
    if (!installed()) {
        return status(kUndefinedFunction);
    }
    if (EmsRegs r{}; injected(0x41, r)) {
        return r;
    }
    EmsRegs r = status(kOk);
    r.bx = kFrameSegment;
    return r;
}

EmsRegs Ems::page_counts() {
    if (!installed()) {
        return status(kUndefinedFunction);
    }
    if (EmsRegs r{}; injected(0x42, r)) {
        return r;
    }
    EmsRegs r = status(kOk);
    r.bx = free_pages();
    if (unallocated_limit_ >= 0 && r.bx > unallocated_limit_) {
        r.bx = static_cast<uint16_t>(unallocated_limit_);
    }
    r.dx = total_pages_;
    return r;
}

EmsRegs Ems::allocate(uint16_t pages) {
    if (!installed()) {
        return status(kUndefinedFunction);
    }
    if (EmsRegs r{}; injected(0x43, r)) {
        return r;
    }
    if (pages == 0) {
        return status(kZeroPages);
    }
    if (pages > total_pages_) {
        return status(kMoreThanTotal);
    }
    if (pages > free_pages()) {
        return status(kMoreThanFree);
    }
    for (uint16_t n = 1; n < handles_.size(); ++n) {
        Handle& h = handles_[n];
        if (h.allocated) {
            continue;
        }
        h.allocated = true;
        h.name.fill(0);
        h.pages_.assign(pages, std::vector<uint8_t>());
        h.stamps.assign(pages, stamp_now());
        EmsRegs r = status(kOk);
        r.dx = n;
        return r;
    }
    return status(kNoFreeHandles);
}

EmsRegs Ems::map(uint8_t physical, uint16_t logical, uint16_t handle) {
    if (!installed()) {
        return status(kUndefinedFunction);
    }
    ++map_calls_;
    if (EmsRegs r{}; injected(0x44, r)) {
        return r;
    }
    if (!valid_handle(handle)) {
        return status(kInvalidHandle);
    }
    if (physical >= kPhysicalPages) {
        return status(kInvalidPhysicalPage);
    }
    if (logical == kUnmapPage && kind_ == EmsKind::lim40) {
        set_mapping(physical, Mapping{});
        return status(kOk);
    }
    if (logical >= handles_[handle].pages_.size()) {
        return status(kInvalidLogicalPage);
    }
    set_mapping(physical, Mapping{handle, logical});
    return status(kOk);
}

EmsRegs Ems::deallocate(uint16_t handle) {
    if (!installed()) {
        return status(kUndefinedFunction);
    }
    if (EmsRegs r{}; injected(0x45, r)) {
        return r;
    }
    if (!valid_handle(handle)) {
        return status(kInvalidHandle);
    }
    if (handle == 0) {
        return status(kOk); // the system's handle stays; it owns no pages
    }
    for (int physical = 0; physical < kPhysicalPages; ++physical) {
        if (frame_[physical].handle == handle) {
            set_mapping(physical, Mapping{});
        }
    }
    handles_[handle] = Handle{};
    return status(kOk);
}

EmsRegs Ems::version() {
    if (!installed()) {
        return status(kUndefinedFunction);
    }
    if (EmsRegs r{}; injected(0x46, r)) {
        return r;
    }
    EmsRegs r = status(kOk);
    r.al = kind_ == EmsKind::lim40 ? 0x40 : 0x32;
    return r;
}

EmsRegs Ems::handle_pages(uint16_t handle) {
    if (!installed()) {
        return status(kUndefinedFunction);
    }
    if (EmsRegs r{}; injected(0x4C, r)) {
        return r;
    }
    if (!valid_handle(handle)) {
        return status(kInvalidHandle);
    }
    EmsRegs r = status(kOk);
    r.bx = static_cast<uint16_t>(handles_[handle].pages_.size());
    return r;
}

EmsRegs Ems::set_handle_name(uint16_t handle, const uint8_t* name8) {
    if (!installed()) {
        return status(kUndefinedFunction);
    }
    if (EmsRegs r{}; injected(0x53, r)) {
        return r;
    }
    if (kind_ != EmsKind::lim40) {
        return status(kUndefinedFunction); // names came with version 4.0
    }
    if (!valid_handle(handle)) {
        return status(kInvalidHandle);
    }
    if (!is_unnamed(name8)) {
        for (size_t n = 0; n < handles_.size(); ++n) {
            const Handle& other = handles_[n];
            if (n != handle && other.allocated && std::memcmp(other.name.data(), name8, 8) == 0) {
                return status(kNameExists);
            }
        }
    }
    std::memcpy(handles_[handle].name.data(), name8, 8);
    return status(kOk);
}

EmsRegs Ems::find_handle(const uint8_t* name8) {
    if (!installed()) {
        return status(kUndefinedFunction);
    }
    if (EmsRegs r{}; injected(0x54, r)) {
        return r;
    }
    if (kind_ != EmsKind::lim40) {
        return status(kUndefinedFunction);
    }
    if (is_unnamed(name8)) {
        return status(kNameExists);
    }
    for (size_t n = 0; n < handles_.size(); ++n) {
        const Handle& h = handles_[n];
        if (h.allocated && std::memcmp(h.name.data(), name8, 8) == 0) {
            EmsRegs r = status(kOk);
            r.dx = static_cast<uint16_t>(n);
            return r;
        }
    }
    return status(kNameNotFound);
}

void Ems::set_mapping(int physical, Mapping mapping) {
    frame_[physical] = mapping;
    const uint8_t* read = nullptr;
    uint8_t* bytes = nullptr;
    uint32_t* stamp = nullptr;
    if (mapping.handle >= 0 && valid_handle(static_cast<uint16_t>(mapping.handle))) {
        Handle& h = handles_[static_cast<size_t>(mapping.handle)];
        if (mapping.logical < h.pages_.size()) {
            std::vector<uint8_t>& page = h.pages_[mapping.logical];
            bytes = page.empty() ? nullptr : page.data();
            read = page.empty() ? fresh_page() : page.data();
            stamp = &h.stamps[mapping.logical];
        }
    }
    frame_read_[physical] = read;
    frame_bytes_[physical] = bytes;
    frame_stamps_[physical] = stamp;
}

void Ems::clear_mappings() {
    frame_.fill(Mapping{});
    frame_read_.fill(nullptr);
    frame_bytes_.fill(nullptr);
    frame_stamps_.fill(nullptr);
}

uint8_t* Ems::own_page(uint16_t handle, uint16_t logical) {
    std::vector<uint8_t>& page = handles_[handle].pages_[logical];
    if (page.empty()) {
        page.assign(kPageBytes, kFreshPageByte);
        // The page may be shown at more than one physical page.
        for (int k = 0; k < kPhysicalPages; ++k) {
            if (frame_[k].handle == handle && frame_[k].logical == logical) {
                set_mapping(k, frame_[k]);
            }
        }
    }
    return page.data();
}

uint8_t* Ems::own_frame_page(unsigned physical) {
    const Mapping f = frame_[physical];
    return own_page(static_cast<uint16_t>(f.handle), f.logical);
}

uint8_t* Ems::page_bytes(uint16_t handle, uint16_t logical) {
    if (handle >= handles_.size() || logical >= handles_[handle].pages_.size()) {
        return nullptr;
    }
    return own_page(handle, logical);
}

const uint8_t* Ems::page_view(uint16_t handle, uint16_t logical) const {
    if (handle >= handles_.size() || logical >= handles_[handle].pages_.size()) {
        return nullptr;
    }
    const std::vector<uint8_t>& page = handles_[handle].pages_[logical];
    return page.empty() ? fresh_page() : page.data();
}

void Ems::save_layout(StateBytes& out) const {
    out.put(static_cast<uint32_t>(handles_.size()));
    for (const Handle& h : handles_) {
        out.put(h.allocated);
        out.put(h.name);
        out.put(static_cast<uint32_t>(h.pages_.size()));
    }
    for (const Mapping& f : frame_) {
        out.put(f.handle);
        out.put(f.logical);
    }
    out.put(map_calls_);
}

void Ems::load_layout(StateReader& in) {
    uint32_t count = 0;
    in.get(count);
    handles_.resize(count);
    for (Handle& h : handles_) {
        in.get(h.allocated);
        in.get(h.name);
        uint32_t pages = 0;
        in.get(pages);
        if (pages != h.pages_.size()) {
            h.pages_.resize(pages);
            h.stamps.resize(pages, stamp_now());
        }
    }
    std::array<Mapping, 4> frame{};
    for (Mapping& f : frame) {
        in.get(f.handle);
        in.get(f.logical);
    }
    in.get(map_calls_);
    for (int k = 0; k < kPhysicalPages; ++k) {
        set_mapping(k, frame[static_cast<size_t>(k)]);
    }
}

// ---- Saved state ----------------------------------------------------------------------------

std::vector<uint8_t> Ems::save_state() const {
    std::vector<uint8_t> out(kMagic, kMagic + 8);
    put16(out, kStateVersion);
    out.push_back(kind_ == EmsKind::lim32 ? kKindLim32 : kKindLim40);
    out.push_back(0);
    put16(out, total_pages_);
    uint16_t count = 0;
    for (size_t n = 1; n < handles_.size(); ++n) {
        count = static_cast<uint16_t>(count + (handles_[n].allocated ? 1 : 0));
    }
    put16(out, count);
    for (size_t n = 1; n < handles_.size(); ++n) {
        const Handle& h = handles_[n];
        if (!h.allocated) {
            continue;
        }
        put16(out, static_cast<uint16_t>(n));
        out.insert(out.end(), h.name.begin(), h.name.end());
        put16(out, static_cast<uint16_t>(h.pages_.size()));
        for (size_t k = 0; k < h.pages_.size(); ++k) {
            const std::span<const uint8_t, kPageBytes> page = h.page(k);
            out.insert(out.end(), page.begin(), page.end());
        }
    }
    const uint32_t crc = crc32(out.data(), out.size());
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    }
    return out;
}

size_t Ems::max_state_bytes() const {
    return kHeaderBytes + (kHandleSlots - 1) * kRecordHeaderBytes +
           static_cast<size_t>(total_pages_) * kPageBytes + kCrcBytes;
}

bool Ems::load_state(const std::vector<uint8_t>& bytes, std::string& error) {
    const size_t size = bytes.size();
    const uint8_t* p = bytes.data();
    if (size < 8 || std::memcmp(p, kMagic, 8) != 0) {
        error = "not an expanded memory state (bad magic)";
        return false;
    }
    if (size < kHeaderBytes + kCrcBytes) {
        error = "expanded memory state is truncated";
        return false;
    }
    const uint16_t version_word = get16(p + 8);
    if (version_word != kStateVersion) {
        error = "expanded memory state has unsupported version " + std::to_string(version_word);
        return false;
    }
    const size_t body = size - kCrcBytes;
    const uint32_t stored_crc =
        static_cast<uint32_t>(p[body]) | static_cast<uint32_t>(p[body + 1]) << 8 |
        static_cast<uint32_t>(p[body + 2]) << 16 | static_cast<uint32_t>(p[body + 3]) << 24;
    if (crc32(p, body) != stored_crc) {
        error = "expanded memory state is damaged (checksum mismatch)";
        return false;
    }
    const uint8_t kind = p[10];
    if ((kind != kKindLim32 && kind != kKindLim40) || p[11] != 0) {
        error = "expanded memory state names an unknown driver kind";
        return false;
    }
    if (!installed()) {
        error = "this machine has no expanded memory driver";
        return false;
    }
    const uint8_t own_kind = kind_ == EmsKind::lim32 ? kKindLim32 : kKindLim40;
    if (kind != own_kind) {
        error = std::string("expanded memory state is for a ") + kind_name(kind) +
                " driver, this machine has " + kind_name(own_kind);
        return false;
    }
    const uint16_t total = get16(p + 12);
    if (total != total_pages_) {
        error = "expanded memory state is for " + std::to_string(total) +
                " pages, this machine has " + std::to_string(total_pages_);
        return false;
    }
    const uint16_t count = get16(p + 14);
    if (count >= kHandleSlots) {
        error = "expanded memory state has too many handles";
        return false;
    }

    // First pass: check every record against the bytes actually present before anything is
    // allocated, so that no header can ask for more memory than the file holds.
    size_t pos = kHeaderBytes;
    uint32_t pages_used = 0;
    int previous = 0;
    for (uint16_t i = 0; i < count; ++i) {
        if (body - pos < kRecordHeaderBytes) {
            error = "expanded memory state is truncated";
            return false;
        }
        const uint16_t handle = get16(p + pos);
        const uint16_t pages = get16(p + pos + 10);
        if (handle == 0 || handle >= kHandleSlots || handle <= previous) {
            error = "expanded memory state has an invalid handle number " + std::to_string(handle);
            return false;
        }
        previous = handle;
        pages_used += pages;
        if (pages_used > total_pages_) {
            error = "expanded memory state holds more pages than exist";
            return false;
        }
        pos += kRecordHeaderBytes;
        const size_t data = static_cast<size_t>(pages) * kPageBytes;
        if (body - pos < data) {
            error = "expanded memory state is truncated";
            return false;
        }
        pos += data;
    }
    if (pos != body) {
        error = "expanded memory state has trailing bytes";
        return false;
    }

    std::vector<Handle> loaded(kHandleSlots);
    loaded[0].allocated = true;
    pos = kHeaderBytes;
    for (uint16_t i = 0; i < count; ++i) {
        Handle& h = loaded[get16(p + pos)];
        h.allocated = true;
        std::memcpy(h.name.data(), p + pos + 2, 8);
        const uint16_t pages = get16(p + pos + 10);
        pos += kRecordHeaderBytes;
        // A page of nothing but the fresh byte is loaded fresh: no bytes of its own until written.
        h.pages_.resize(pages);
        for (uint16_t k = 0; k < pages; ++k) {
            if (!is_fresh(p + pos)) {
                h.pages_[k].assign(p + pos, p + pos + kPageBytes);
            }
            pos += kPageBytes;
        }
        h.stamps.assign(pages, stamp_now());
    }
    // Two handles with one name would make the search ambiguous.
    for (size_t a = 1; a < loaded.size(); ++a) {
        if (!loaded[a].allocated || is_unnamed(loaded[a].name.data())) {
            continue;
        }
        for (size_t b = a + 1; b < loaded.size(); ++b) {
            if (loaded[b].allocated && loaded[b].name == loaded[a].name) {
                error = "expanded memory state has two handles with the same name";
                return false;
            }
        }
    }
    handles_ = std::move(loaded);
    clear_mappings();
    return true;
}

} // namespace pc98
