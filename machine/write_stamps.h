// Which blocks of a device's memory were written, for hosts that redraw or keep only what
// changed instead of comparing all of it. Every write stamps its block with the current
// generation; a reader remembers the generation next_generation() gave it and later asks
// which blocks carry a newer stamp. Readers keep their own marks, so several (the window's
// frames, a rewind log) can share one device. Until a reader's first look everything counts
// as written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pc98 {

template <size_t Blocks> class WriteStamps {
  public:
    static constexpr size_t kBlocks = Blocks;

    WriteStamps() = default;
    WriteStamps(const WriteStamps&) = delete; // the storage pointers must not be shared
    WriteStamps& operator=(const WriteStamps&) = delete;

    void mark(size_t block) { stamps_[block] = *now_; }
    void mark_all() { all_ = *now_; }
    // Ends the current generation: whatever is marked from now on is newer than the value
    // returned. A reader keeps it to ask written_since() later.
    uint32_t next_generation() { return (*now_)++; }
    bool all_written_since(uint32_t seen) const { return all_ > seen; }
    bool written_since(size_t block, uint32_t seen) const {
        return stamps_[block] > seen || all_ > seen;
    }

    // Where the generation and the blocks' stamps are kept: here, or in fixed places that an
    // inline write path stamps directly (services.h). They move with the call.
    void keep_in(uint32_t* now, uint32_t* stamps) {
        if (stamps == stamps_) {
            return;
        }
        *now = *now_;
        std::memcpy(stamps, stamps_, sizeof(uint32_t) * Blocks);
        now_ = now;
        stamps_ = stamps;
    }
    void keep_here() { keep_in(&own_now_, own_stamps_.data()); }

  private:
    uint32_t own_now_ = 1;
    uint32_t all_ = 1; // newer than the 0 a reader starts from
    std::array<uint32_t, Blocks> own_stamps_{};
    uint32_t* now_ = &own_now_;
    uint32_t* stamps_ = own_stamps_.data();
};

} // namespace pc98
