#include "machine/keyboard.h"

namespace pc98 {

void Keyboard::reset() {
    ring_.fill(0);
    head_ = 0;
    count_ = 0;
}

bool Keyboard::push(uint16_t word) {
    if (count_ == kCapacity) {
        return false;
    }
    ring_[(head_ + count_) % kCapacity] = word;
    ++count_;
    return true;
}

bool Keyboard::pop(uint16_t& word) {
    if (count_ == 0) {
        return false;
    }
    word = ring_[head_];
    head_ = (head_ + 1) % kCapacity;
    --count_;
    return true;
}

} // namespace pc98
