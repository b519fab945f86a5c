// Which pages of the machine's memories were written since a given moment. Every CPU write
// stamps its 4 KiB page with the current period of one write clock; a reader (the window's
// rewind, its change detection) remembers the moment it last looked, asks which pages carry a
// later stamp, and takes a new moment, which starts a new period. Any number of readers share
// the stamps, each with its own moment, and a write costs one store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

} // namespace pc98
