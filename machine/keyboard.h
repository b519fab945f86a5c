// The keyboard BIOS buffer: 16 key words in arrival order. A key arriving while 16 are queued is
// dropped, as the BIOS drops it.
#pragma once

#include <array>
#include <cstdint>

#include "machine/state_bytes.h"

namespace pc98 {

class Keyboard {
  public:
    static constexpr int kCapacity = 16;
    void reset();
    bool push(uint16_t word); // false when the buffer was full and the key was dropped
    bool pop(uint16_t& word);
    int pending() const { return count_; }

    // For a host's machine states.
    void save_registers(StateBytes& out) const { registers(*this, out); }
    void load_registers(StateReader& in) { registers(*this, in); }

  private:
    std::array<uint16_t, kCapacity> ring_{};
    int head_ = 0;
    int count_ = 0;

    // Every member above: a new member goes into this list too.
    template <class Self, class Visit> static void registers(Self& k, Visit& v) {
        v(k.ring_);
        v(k.head_);
        v(k.count_);
    }
};

} // namespace pc98
