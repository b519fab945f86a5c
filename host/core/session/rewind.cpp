#include "host/core/session/rewind.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

namespace host {
namespace {

using pc98::PageStamps;
constexpr uint32_t kPage = PageStamps::kPageBytes;
constexpr uint8_t kEmsArea = 0xFF;

uint32_t ems_key(uint16_t handle, uint16_t logical) {
    return uint32_t{handle} << 16 | logical;
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
uint32_t get16(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8;
}
uint32_t get32(const uint8_t* p) {
    return get16(p) | get16(p + 2) << 16;
}

// The runs of a page turn its old bytes into its new ones. They code the exclusive-or of the
// two, x, in tokens of kind, alike bytes skipped before (x = 0), count, then: for a literal the
// count bytes of x; for a fill the one value x holds count times (a flat area painted over
// another); for a copy the distance back to where x held the same count bytes before (a
// pattern that repeats: the rows of a pattern, nine-word groups of a flat picture in
// expanded memory). Pages are at most 16 KiB.
enum Token : uint8_t { kLiteral = 0, kFillRun = 1, kCopy = 2 };
constexpr size_t kMaxRun = 16384;
constexpr size_t kTokenHeader = 5;
// Below these lengths a token and the literal header after it cost more than they save.
constexpr size_t kMinAlike = 8;
constexpr size_t kMinFill = 12;
constexpr size_t kMinCopy = 12;
constexpr size_t kHashBits = 12;

uint32_t hash4(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return (v * 2654435761u) >> (32 - kHashBits);
}

// Appends a token's header and room for `extra` bytes after it; where those go.
uint8_t* put_token(std::vector<uint8_t>& out, Token kind, size_t same, size_t count, size_t extra) {
    const size_t at = out.size();
    out.resize(at + kTokenHeader + extra);
    uint8_t* p = out.data() + at;
    p[0] = kind;
    p[1] = static_cast<uint8_t>(same);
    p[2] = static_cast<uint8_t>(same >> 8);
    p[3] = static_cast<uint8_t>(count);
    p[4] = static_cast<uint8_t>(count >> 8);
    return p + kTokenHeader;
}

// The first place from i on where x is not zero, or n: eight bytes at a time, since most of a
// page written since the last step is usually as it was.
size_t first_nonzero(const uint8_t* x, size_t i, size_t n) {
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= n; i += 8) {
            uint64_t v = 0;
            std::memcpy(&v, x + i, 8);
            if (v != 0) {
                return i + static_cast<size_t>(std::countr_zero(v) / 8);
            }
        }
    }
    while (i < n && x[i] == 0) {
        ++i;
    }
    return i;
}

// Appends the runs turning a[0..n) into b[0..n); nothing when they are alike. Short islands
// of alike bytes stay inside a literal.
void code_runs(const uint8_t* a, const uint8_t* b, size_t n, std::vector<uint8_t>& out) {
    std::array<uint8_t, kMaxRun> x;
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t u = 0, v = 0;
        std::memcpy(&u, a + k, 8);
        std::memcpy(&v, b + k, 8);
        u ^= v;
        std::memcpy(x.data() + k, &u, 8);
    }
    for (; k < n; ++k) {
        x[k] = static_cast<uint8_t>(a[k] ^ b[k]);
    }
    std::array<uint16_t, size_t{1} << kHashBits> seen; // position + 1 of a 4-byte prefix
    seen.fill(0);
    size_t same = 0;
    size_t literal = 0; // x[literal..i) waits to go out as a literal
    size_t misses = 0;  // in a row: noise is passed over in longer strides
    auto flush = [&](size_t i) {
        if (i > literal) {
            std::memcpy(put_token(out, kLiteral, same, i - literal, i - literal),
                        x.data() + literal, i - literal);
            same = 0;
        }
    };
    size_t i = 0;
    while (i < n) {
        // Alike bytes and fills start where two neighbours are equal; over noise they seldom
        // are, and the test costs one comparison.
        if (i + 1 < n && x[i + 1] == x[i]) {
            if (x[i] == 0) {
                const size_t e = first_nonzero(x.data(), i + 2, n);
                if (e - i >= kMinAlike || e == n) {
                    flush(i);
                    same += e - i;
                    i = literal = e;
                    misses = 0;
                    continue;
                }
            } else {
                size_t e = i + 2;
                while (e < n && x[e] == x[i]) {
                    ++e;
                }
                if (e - i >= kMinFill) {
                    flush(i);
                    *put_token(out, kFillRun, same, e - i, 1) = x[i];
                    same = 0;
                    i = literal = e;
                    misses = 0;
                    continue;
                }
            }
        }
        if (i + 4 <= n) {
            const uint32_t h = hash4(x.data() + i);
            const size_t from = seen[h];
            seen[h] = static_cast<uint16_t>(i + 1);
            if (from != 0) {
                size_t m = 0;
                while (i + m < n && x[from - 1 + m] == x[i + m]) {
                    ++m;
                }
                if (m >= kMinCopy) {
                    flush(i);
                    uint8_t* d = put_token(out, kCopy, same, m, 2);
                    d[0] = static_cast<uint8_t>(i + 1 - from);
                    d[1] = static_cast<uint8_t>((i + 1 - from) >> 8);
                    same = 0;
                    i = literal = i + m;
                    misses /= 2; // between repeats in noise, the strides stay long
                    continue;
                }
            }
        }
        i += 1 + (misses++ >> 4);
    }
    flush(n);
}

// Applies runs to bytes (exclusive-or: the same runs turn either way).
void apply_runs(const uint8_t* coded, size_t length, uint8_t* bytes, size_t n) {
    std::array<uint8_t, kMaxRun> x;
    size_t at = 0;
    size_t pos = 0;
    while (pos + kTokenHeader <= length) {
        const uint8_t kind = coded[pos];
        const size_t same = get16(coded + pos + 1);
        const size_t count = get16(coded + pos + 3);
        pos += kTokenHeader;
        if (same > n - std::min(at, n) || count > n - at - same) {
            return; // not a page of this size
        }
        std::memset(x.data() + at, 0, same);
        at += same;
        if (kind == kLiteral && pos + count <= length) {
            std::memcpy(x.data() + at, coded + pos, count);
            pos += count;
        } else if (kind == kFillRun && pos < length) {
            std::memset(x.data() + at, coded[pos], count);
            pos += 1;
        } else if (kind == kCopy && pos + 2 <= length && get16(coded + pos) <= at &&
                   get16(coded + pos) > 0) {
            // Byte by byte: a copy may overlap what it makes.
            const size_t distance = get16(coded + pos);
            for (size_t k = 0; k < count; ++k) {
                x[at + k] = x[at + k - distance];
            }
            pos += 2;
        } else {
            return;
        }
        for (size_t k = 0; k < count; ++k) {
            bytes[at + k] ^= x[at + k];
        }
        at += count;
    }
}

void put_length_at(std::vector<uint8_t>& out, size_t at) {
    const auto coded = static_cast<uint32_t>(out.size() - at - 4);
    for (int k = 0; k < 4; ++k) {
        out[at + static_cast<size_t>(k)] = static_cast<uint8_t>(coded >> (8 * k));
    }
}

// Appends one page's entry: area, page, coded length, then the runs from a to b. Nothing
// when the two are alike.
void code_page(uint8_t area, uint32_t page, const uint8_t* a, const uint8_t* b, size_t n,
               std::vector<uint8_t>& out) {
    if (std::memcmp(a, b, n) == 0) {
        return;
    }
    out.push_back(area);
    put32(out, page);
    const size_t length_at = out.size();
    put32(out, 0);
    code_runs(a, b, n, out);
    put_length_at(out, length_at);
}

void apply_page(const uint8_t* coded, size_t length, uint8_t* bytes, size_t n) {
    apply_runs(coded, length, bytes, n);
}

// The devices' registers are mostly zeros (tables of the devices at rest): kept as runs
// against zeros, in pieces of 16 KiB, behind their length.
constexpr size_t kDevicePiece = 16384;

std::vector<uint8_t> code_devices(const std::vector<uint8_t>& bytes) {
    static const std::vector<uint8_t> zeros(kDevicePiece, 0);
    std::vector<uint8_t> out;
    put32(out, static_cast<uint32_t>(bytes.size()));
    for (size_t at = 0; at < bytes.size(); at += kDevicePiece) {
        const size_t length_at = out.size();
        put32(out, 0);
        code_runs(zeros.data(), bytes.data() + at, std::min(kDevicePiece, bytes.size() - at), out);
        put_length_at(out, length_at);
    }
    out.shrink_to_fit();
    return out;
}

std::vector<uint8_t> decode_devices(const std::vector<uint8_t>& coded) {
    std::vector<uint8_t> bytes(coded.size() >= 4 ? get32(coded.data()) : 0, 0);
    size_t pos = 4;
    for (size_t at = 0; at < bytes.size() && pos + 4 <= coded.size(); at += kDevicePiece) {
        const size_t length = get32(coded.data() + pos);
        pos += 4;
        apply_runs(coded.data() + pos, std::min(length, coded.size() - pos), bytes.data() + at,
                   std::min(kDevicePiece, bytes.size() - at));
        pos += length;
    }
    return bytes;
}

template <class F> void each_ems_page(pc98::Machine& m, F&& f) {
    const auto& handles = m.ems.handles();
    for (size_t h = 0; h < handles.size(); ++h) {
        for (size_t l = 0; l < handles[h].page_count(); ++l) {
            f(static_cast<uint16_t>(h), static_cast<uint16_t>(l));
        }
    }
}

std::vector<uint8_t> save_devices(const pc98::Machine& m) {
    pc98::StateBytes out;
    m.save_devices(out);
    return code_devices(out.bytes());
}

void load_devices(pc98::Machine& m, const std::vector<uint8_t>& coded) {
    const std::vector<uint8_t> bytes = decode_devices(coded);
    pc98::StateReader in(bytes);
    m.load_devices(in);
}

} // namespace

Rewind::Copy::Copy(size_t size) : size_(size) {
    if (size == 0) {
        return;
    }
    void* p = std::calloc(size, 1);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    bytes_ = static_cast<uint8_t*>(p);
}

Rewind::Copy::Copy(Copy&& other) noexcept : bytes_(other.bytes_), size_(other.size_) {
    other.bytes_ = nullptr;
    other.size_ = 0;
}

Rewind::Copy& Rewind::Copy::operator=(Copy&& other) noexcept {
    if (this != &other) {
        if (bytes_ != nullptr) {
            std::free(bytes_);
        }
        bytes_ = other.bytes_;
        size_ = other.size_;
        other.bytes_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

Rewind::Copy::~Copy() {
    if (bytes_ != nullptr) {
        std::free(bytes_);
    }
}

const uint8_t* Rewind::ems_bytes(const std::vector<uint8_t>& kept) {
    return kept.empty() ? pc98::Ems::fresh_page() : kept.data();
}

void Rewind::keep_ems(std::vector<uint8_t>& kept, const uint8_t* live) {
    const uint8_t* fresh = pc98::Ems::fresh_page();
    if (!kept.empty()) {
        std::memcpy(kept.data(), live, pc98::Ems::kPageBytes);
    } else if (live != fresh && std::memcmp(live, fresh, pc98::Ems::kPageBytes) != 0) {
        kept.assign(live, live + pc98::Ems::kPageBytes);
    }
}

Rewind::Rewind(ProgramRecords records, size_t budget)
    : budget_(budget), records_(std::move(records)), records_now_(records_.size()) {}

void Rewind::areas(const pc98::Machine& m, std::vector<Area>& out) const {
    out.clear();
    out.push_back({Kind::ram, 0, m.ram(), pc98::Machine::kMemoryBytes});
    for (int k = 0; k < 4; ++k) {
        out.push_back({Kind::plane, k, m.gfx.plane(k), pc98::Graphics::kPlaneBytes});
    }
    out.push_back({Kind::text_codes, 0, m.text.codes(), pc98::TextVram::kBytes});
    out.push_back({Kind::text_attributes, 0, m.text.attributes(), pc98::TextVram::kBytes});
    out.push_back(
        {Kind::records, 0, records_now_.data(), static_cast<uint32_t>(records_now_.size())});
}

bool Rewind::maybe_written(const pc98::Machine& m, const Area& a, uint32_t p) const {
    switch (a.kind) {
    case Kind::ram:
        return m.ram_pages.written_since(p, memory_moment_);
    case Kind::plane: {
        constexpr uint32_t kBlocks = kPage >> pc98::Graphics::kWriteBlockShift;
        for (uint32_t b = p * kBlocks; b < (p + 1) * kBlocks && b < m.gfx.written().kBlocks; ++b) {
            if (m.gfx.written().written_since(b, graphics_seen_)) {
                return true;
            }
        }
        return false;
    }
    case Kind::text_codes:
    case Kind::text_attributes:
        for (size_t row = 0; row < m.text.written().kBlocks; ++row) {
            if (m.text.written().written_since(row, text_seen_)) {
                return true;
            }
        }
        return false;
    case Kind::records:
        return true;
    }
    return true;
}

uint8_t* Rewind::writable(pc98::Machine& m, const Area& a, uint32_t p) {
    switch (a.kind) {
    case Kind::ram:
        m.ram_pages.mark(p * kPage);
        return m.ram();
    case Kind::plane:
        return m.gfx.plane(a.plane); // the whole screen counts as written
    case Kind::text_codes:
        return m.text.codes();
    case Kind::text_attributes:
        return m.text.attributes();
    case Kind::records:
        break;
    }
    return records_now_.data();
}

void Rewind::take_moment(pc98::Machine& m) {
    memory_moment_ = m.write_clock.moment();
    graphics_seen_ = m.gfx.next_write_generation();
    text_seen_ = m.text.next_write_generation();
}

size_t Rewind::current_copy_bytes() const {
    size_t n = 0;
    for (const auto& c : copy_) {
        n += c.size();
    }
    for (const auto& [key, kept] : ems_copy_) {
        n += kept.size();
    }
    return n;
}

void Rewind::start(pc98::Machine& m) {
    records_.gather(records_now_.data());
    std::vector<Area> list;
    areas(m, list);
    copy_.clear();
    for (const Area& a : list) {
        copy_.emplace_back(a.size);
        uint8_t* kept = copy_.back().data();
        // Pages of zeros are left as the mapping's zeros.
        for (uint32_t off = 0; off < a.size; off += kPage) {
            const uint32_t n = std::min(kPage, a.size - off);
            if (first_nonzero(a.live + off, 0, n) != n) {
                std::memcpy(kept + off, a.live + off, n);
            }
        }
    }
    ems_copy_.clear();
    each_ems_page(m, [&](uint16_t h, uint16_t l) {
        keep_ems(ems_copy_[ems_key(h, l)], m.ems.page_view(h, l));
    });
    steps_.clear();
    steps_.push_back(Step{{}, save_devices(m)});
    history_bytes_ = steps_.back().bytes();
    pos_ = 0;
    take_moment(m);
    started_ = true;
}

bool Rewind::take_changes(pc98::Machine& m, Step& step) {
    records_.gather(records_now_.data());
    std::vector<Area> list;
    areas(m, list);
    for (size_t i = 0; i < list.size(); ++i) {
        const Area& a = list[i];
        for (uint32_t off = 0, p = 0; off < a.size; off += kPage, ++p) {
            if (!maybe_written(m, a, p)) {
                continue;
            }
            const uint32_t n = std::min(kPage, a.size - off);
            uint8_t* kept = copy_[i].data() + off;
            const uint8_t* live = a.live + off;
            code_page(static_cast<uint8_t>(i), p, kept, live, n, step.delta);
            std::memcpy(kept, live, n);
        }
    }
    // Expanded memory: pages written or new, and pages gone (coded against a fresh page,
    // which is what a page that comes back holds before the delta is applied).
    each_ems_page(m, [&](uint16_t h, uint16_t l) {
        const uint32_t key = ems_key(h, l);
        auto it = ems_copy_.find(key);
        if (it != ems_copy_.end() && !m.ems.page_written_since(h, l, memory_moment_)) {
            return;
        }
        const uint8_t* live = m.ems.page_view(h, l);
        if (it == ems_copy_.end()) {
            it = ems_copy_.emplace(key, std::vector<uint8_t>()).first;
        }
        code_page(kEmsArea, key, ems_bytes(it->second), live, pc98::Ems::kPageBytes, step.delta);
        keep_ems(it->second, live);
    });
    for (auto it = ems_copy_.begin(); it != ems_copy_.end();) {
        if (m.ems.page_view(static_cast<uint16_t>(it->first >> 16),
                            static_cast<uint16_t>(it->first & 0xFFFF)) != nullptr) {
            ++it;
            continue;
        }
        code_page(kEmsArea, it->first, ems_bytes(it->second), pc98::Ems::fresh_page(),
                  pc98::Ems::kPageBytes, step.delta);
        it = ems_copy_.erase(it);
    }
    // What the history counts is what it holds.
    step.delta.shrink_to_fit();
    step.devices = save_devices(m);
    take_moment(m);
    return !step.delta.empty() || step.devices != steps_[pos_].devices;
}

void Rewind::drop_changes(pc98::Machine& m) {
    load_devices(m, steps_[pos_].devices);
    records_.gather(records_now_.data());
    std::vector<Area> list;
    areas(m, list);
    for (size_t i = 0; i < list.size(); ++i) {
        const Area& a = list[i];
        for (uint32_t off = 0, p = 0; off < a.size; off += kPage, ++p) {
            if (!maybe_written(m, a, p)) {
                continue;
            }
            const uint32_t n = std::min(kPage, a.size - off);
            if (std::memcmp(a.live + off, copy_[i].data() + off, n) != 0) {
                std::memcpy(writable(m, a, p) + off, copy_[i].data() + off, n);
            }
        }
    }
    records_.scatter(records_now_.data());
    each_ems_page(m, [&](uint16_t h, uint16_t l) {
        if (!m.ems.page_written_since(h, l, memory_moment_)) {
            return;
        }
        const auto it = ems_copy_.find(ems_key(h, l));
        const uint8_t* kept =
            it != ems_copy_.end() ? ems_bytes(it->second) : pc98::Ems::fresh_page();
        // A page fresh on both sides stays without bytes of its own.
        if (kept != pc98::Ems::fresh_page() || m.ems.page_view(h, l) != kept) {
            std::memcpy(m.ems.page_bytes(h, l), kept, pc98::Ems::kPageBytes);
        }
        m.ems.stamp_page(h, l);
    });
    take_moment(m);
}

void Rewind::cross(pc98::Machine& m, const std::vector<uint8_t>& delta,
                   const std::vector<uint8_t>& devices) {
    load_devices(m, devices);
    records_.gather(records_now_.data());
    std::vector<Area> list;
    areas(m, list);
    size_t pos = 0;
    while (pos + 9 <= delta.size()) {
        const uint8_t area = delta[pos];
        const uint32_t page = get32(delta.data() + pos + 1);
        const uint32_t length = get32(delta.data() + pos + 5);
        const uint8_t* coded = delta.data() + pos + 9;
        pos += 9 + length;
        if (area == kEmsArea) {
            const auto h = static_cast<uint16_t>(page >> 16);
            const auto l = static_cast<uint16_t>(page & 0xFFFF);
            uint8_t* live = m.ems.page_bytes(h, l);
            if (live == nullptr) {
                continue; // the page is gone on this side
            }
            apply_page(coded, length, live, pc98::Ems::kPageBytes);
            m.ems.stamp_page(h, l);
            continue;
        }
        const Area& a = list[area];
        const uint32_t off = page * kPage;
        const uint32_t n = std::min(kPage, a.size - off);
        uint8_t* kept = copy_[area].data() + off;
        apply_page(coded, length, kept, n);
        std::memcpy(writable(m, a, page) + off, kept, n);
    }
    records_.scatter(records_now_.data());
    // The copy of expanded memory follows the pages as they now are.
    std::map<uint32_t, std::vector<uint8_t>> ems;
    each_ems_page(m, [&](uint16_t h, uint16_t l) {
        const uint8_t* p = m.ems.page_view(h, l);
        const uint32_t key = ems_key(h, l);
        auto it = ems_copy_.find(key);
        std::vector<uint8_t> kept;
        if (it != ems_copy_.end()) {
            kept = std::move(it->second);
        }
        keep_ems(kept, p);
        ems.emplace(key, std::move(kept));
    });
    ems_copy_ = std::move(ems);
    take_moment(m);
}

size_t Rewind::page_size(uint8_t area, uint32_t page) const {
    if (area == kEmsArea) {
        return pc98::Ems::kPageBytes;
    }
    const size_t size = area < copy_.size() ? copy_[area].size() : 0;
    const size_t off = size_t{page} * kPage;
    return off < size ? std::min<size_t>(kPage, size - off) : 0;
}

void Rewind::join(size_t j) {
    // Each page's entries in the two deltas, by area and page; a page in one delta only keeps
    // its entry as it is, a page in both is turned by both (their exclusive-ors, one after
    // the other) and coded again.
    struct Entries {
        const uint8_t* first = nullptr;
        const uint8_t* second = nullptr;
    };
    std::map<uint64_t, Entries> pages;
    auto each_entry = [](const std::vector<uint8_t>& delta, auto&& f) {
        size_t pos = 0;
        while (pos + 9 <= delta.size()) {
            const uint32_t length = get32(delta.data() + pos + 5);
            if (length > delta.size() - pos - 9) {
                return;
            }
            f(delta.data() + pos);
            pos += 9 + length;
        }
    };
    auto key_of = [](const uint8_t* e) { return uint64_t{e[0]} << 32 | get32(e + 1); };
    const Step& older = steps_[j];
    Step& newer = steps_[j + 1];
    each_entry(older.delta, [&](const uint8_t* e) { pages[key_of(e)].first = e; });
    each_entry(newer.delta, [&](const uint8_t* e) { pages[key_of(e)].second = e; });
    std::vector<uint8_t> delta;
    std::array<uint8_t, kMaxRun> x;
    static const std::array<uint8_t, kMaxRun> zeros{};
    for (const auto& [key, e] : pages) {
        if (e.first == nullptr || e.second == nullptr) {
            const uint8_t* only = e.first != nullptr ? e.first : e.second;
            delta.insert(delta.end(), only, only + 9 + get32(only + 5));
            continue;
        }
        const auto area = static_cast<uint8_t>(key >> 32);
        const auto page = static_cast<uint32_t>(key);
        const size_t n = page_size(area, page);
        std::memset(x.data(), 0, n);
        apply_runs(e.first + 9, get32(e.first + 5), x.data(), n);
        apply_runs(e.second + 9, get32(e.second + 5), x.data(), n);
        code_page(area, page, zeros.data(), x.data(), n, delta);
    }
    delta.shrink_to_fit();
    history_bytes_ -= older.bytes() + newer.delta.size();
    history_bytes_ += delta.size();
    newer.delta = std::move(delta);
    newer.joined += older.joined;
    steps_.erase(steps_.begin() + static_cast<std::ptrdiff_t>(j));
    if (pos_ >= j + 1) {
        --pos_;
    }
}

size_t Rewind::pair_to_join() const {
    // Steps 1..pos_ - kWholeSteps may be joined (step 0 is the start, the latest stay whole,
    // and steps ahead of the machine are not touched). The pair joined is the one that
    // stands for the fewest recorded steps for how long ago it was: kept that way, the steps
    // left lie further apart the older they are, about as many for each doubling of age.
    if (pos_ < kWholeSteps + 2) {
        return 0;
    }
    const size_t last = pos_ - kWholeSteps;
    size_t age = 0; // recorded steps from steps_[j + 1] to the machine's step
    for (size_t k = pos_; k > last; --k) {
        age += steps_[k].joined;
    }
    size_t best = 0;
    double best_score = 0;
    for (size_t j = last - 1; j >= 1; --j) {
        age += steps_[j + 1].joined;
        const double score =
            static_cast<double>(steps_[j].joined + steps_[j + 1].joined) / static_cast<double>(age);
        if (best == 0 || score < best_score) {
            best = j;
            best_score = score;
        }
    }
    return best;
}

void Rewind::trim() {
    // Old steps are joined while the budget is exceeded; when none are left to join, the
    // oldest step goes, and the next one's delta with it, as long as the machine is not at
    // the oldest step.
    while (history_bytes_ > budget_) {
        if (const size_t j = pair_to_join(); j != 0) {
            join(j);
            continue;
        }
        if (pos_ == 0 || steps_.size() < 2) {
            break;
        }
        history_bytes_ -= steps_[0].bytes();
        history_bytes_ -= steps_[1].delta.size();
        steps_.pop_front();
        std::vector<uint8_t>().swap(steps_[0].delta);
        --pos_;
    }
}

size_t Rewind::step_number() const {
    size_t n = 0;
    for (size_t k = 1; k <= pos_ && k < steps_.size(); ++k) {
        n += steps_[k].joined;
    }
    return n;
}

void Rewind::prepare(pc98::Machine& m) {
    if (!available() || started_ || prepared_) {
        return;
    }
    start(m);
    started_ = false;
    prepared_ = true;
}

void Rewind::record(pc98::Machine& m) {
    if (!available()) {
        return;
    }
    if (prepared_) {
        // The start is this moment: the copy brought up to it, the changes dropped.
        Step step;
        take_changes(m, step);
        steps_.front().devices = std::move(step.devices);
        history_bytes_ = steps_.front().bytes();
        prepared_ = false;
        started_ = true;
        return;
    }
    if (!started_) {
        start(m);
        return;
    }
    while (steps_.size() > pos_ + 1) {
        history_bytes_ -= steps_.back().bytes();
        steps_.pop_back();
    }
    Step step;
    if (take_changes(m, step)) {
        history_bytes_ += step.bytes();
        steps_.push_back(std::move(step));
        ++pos_;
        trim();
    }
}

bool Rewind::back(pc98::Machine& m) {
    if (!started_) {
        return false;
    }
    if (pos_ + 1 == steps_.size()) {
        Step step;
        if (take_changes(m, step)) {
            history_bytes_ += step.bytes();
            steps_.push_back(std::move(step));
            ++pos_;
        }
    } else {
        drop_changes(m);
    }
    if (pos_ == 0) {
        return false;
    }
    cross(m, steps_[pos_].delta, steps_[pos_ - 1].devices);
    --pos_;
    return true;
}

bool Rewind::forward(pc98::Machine& m) {
    if (!started_ || pos_ + 1 >= steps_.size()) {
        return false;
    }
    drop_changes(m);
    cross(m, steps_[pos_ + 1].delta, steps_[pos_ + 1].devices);
    ++pos_;
    return true;
}

std::string rewind_place(const Rewind& rewind) {
    const size_t ahead = rewind.steps_forward();
    if (ahead == 0) {
        return "";
    }
    return "back " + std::to_string(ahead) + " of " + std::to_string(ahead + rewind.steps_back());
}

std::string title_with_rewind_place(const std::string& title, const Rewind& rewind) {
    const std::string place = rewind_place(rewind);
    return place.empty() ? title : title + " (" + place + ")";
}

std::string rewind_note(const Rewind& rewind, bool back, bool moved) {
    const std::string place = rewind_place(rewind);
    if (moved && !place.empty()) {
        return place;
    }
    if (back && !moved) {
        return "at the oldest step";
    }
    return "at the newest step";
}

} // namespace host
