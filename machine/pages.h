// Which pages of the machine's memories were written since a given moment. Every CPU write
// stamps its 4 KiB page with the current period of one write clock; a reader (the window's
// rewind, its change detection) remembers the moment it last looked, asks which pages carry a
// later stamp, and takes a new moment, which starts a new period. Any number of readers share
// the stamps, each with its own moment, and a write costs one store.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "machine/services.h"

namespace pc98 {

// The one clock of every machine's stamps (it lives with the hot state, services.h).
class WriteClock {
  public:
    // The period writes are stamped with now. It starts at 1, so that a reader that has never
    // looked (moment 0) sees every page as written.
    uint32_t now() const { return hot::write_period; }
    // A moment to look back to later: every write from here on carries this stamp or a later
    // one, every write before it an earlier one.
    uint32_t moment() { return ++hot::write_period; }
};

class PageStamps {
  public:
    static constexpr unsigned kPageShift = hot::kStampShift;
    static constexpr uint32_t kPageBytes = 1u << kPageShift;

    explicit PageStamps(uint32_t bytes)
        : own_((bytes + kPageBytes - 1) >> kPageShift, 0), stamps_(own_.data()) {}
    PageStamps(const PageStamps&) = delete;
    PageStamps& operator=(const PageStamps&) = delete;

    void mark(uint32_t offset) { stamps_[offset >> kPageShift] = hot::write_period; }
    // A write of two bytes may end in the next page.
    void mark2(uint32_t offset) {
        mark(offset);
        mark(offset + 1);
    }
    void mark_all() {
        for (size_t p = 0; p < own_.size(); ++p) {
            stamps_[p] = hot::write_period;
        }
    }

    size_t pages() const { return own_.size(); }
    bool written_since(size_t page, uint32_t moment) const { return stamps_[page] >= moment; }

    // Where the stamps are kept: here, or in the hot state while the machine is resident
    // (conventional memory's, services.h). They move with the call.
    void keep_in(uint32_t* storage) {
        std::memcpy(storage, stamps_, own_.size() * sizeof(uint32_t));
        stamps_ = storage;
    }
    void keep_here() {
        if (stamps_ != own_.data()) {
            std::memcpy(own_.data(), stamps_, own_.size() * sizeof(uint32_t));
            stamps_ = own_.data();
        }
    }

  private:
    std::vector<uint32_t> own_;
    uint32_t* stamps_;
};

// The machine's memories as the process holds them. A page nothing wrote is the system's one
// page of zeros and costs the process nothing; a fresh allocation from calloc is all such
// pages, and a copy or a clearing that leaves alone the pages that are zero on both sides keeps
// them so. Most of the machine's megabyte is never written by the program.
namespace zero_pages {

constexpr size_t kBytes = 4096;

inline bool all_zero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        if (v != 0) {
            return false;
        }
    }
    for (size_t i = n & ~size_t{7}; i < n; ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

// Puts the n bytes of `from` (zeros when null) at `to`, a page at a time, writing no page
// that is zero on both sides.
inline void put(uint8_t* to, const uint8_t* from, size_t n) {
    for (size_t at = 0; at < n; at += kBytes) {
        const size_t len = std::min(kBytes, n - at);
        const bool from_zero = from == nullptr || all_zero(from + at, len);
        if (from_zero && all_zero(to + at, len)) {
            continue;
        }
        if (from_zero) {
            std::memset(to + at, 0, len);
        } else {
            std::memcpy(to + at, from + at, len);
        }
    }
}

struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <class T> using Array = std::unique_ptr<T[], Free>;

// n zeroed Ts of a trivial type, from calloc: no page of them is touched until written.
template <class T> Array<T> zeroed(size_t n) {
    void* p = std::calloc(n, sizeof(T));
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return Array<T>(static_cast<T*>(p));
}

} // namespace zero_pages

} // namespace pc98
