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

namespace pc98 {

template <size_t Blocks> class WriteStamps {
  public:
    static constexpr size_t kBlocks = Blocks;

    void mark(size_t block) { stamp_[block] = now_; }
    void mark_all() { all_ = now_; }
    // Ends the current generation: whatever is marked from now on is newer than the value
    // returned. A reader keeps it to ask written_since() later.
    uint32_t next_generation() { return now_++; }
    bool all_written_since(uint32_t seen) const { return all_ > seen; }
    bool written_since(size_t block, uint32_t seen) const {
        return stamp_[block] > seen || all_ > seen;
    }

  private:
    uint32_t now_ = 1;
    uint32_t all_ = 1; // newer than the 0 a reader starts from
    std::array<uint32_t, Blocks> stamp_{};
};

} // namespace pc98
