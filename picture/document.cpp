#include "picture/document.h"

namespace picture {

namespace {

int byte_of(int x, int y) {
    return y * (kWidth / 8) + x / 8;
}
uint8_t bit_of(int x) {
    return static_cast<uint8_t>(0x80 >> (x % 8));
}

} // namespace

uint8_t Document::colour(int layer, int x, int y) const {
    const int at = byte_of(x, y);
    const uint8_t bit = bit_of(x);
    uint8_t value = 0;
    for (int k = 0; k < 4; ++k) {
        if ((planes[static_cast<size_t>(layer * 4 + k)][static_cast<size_t>(at)] & bit) != 0) {
            value = static_cast<uint8_t>(value | (1 << k));
        }
    }
    return value;
}

void Document::set_colour(int layer, int x, int y, uint8_t colour) {
    const int at = byte_of(x, y);
    const uint8_t bit = bit_of(x);
    for (int k = 0; k < 4; ++k) {
        uint8_t& byte = planes[static_cast<size_t>(layer * 4 + k)][static_cast<size_t>(at)];
        byte = static_cast<uint8_t>((colour >> k) & 1 ? byte | bit : byte & ~bit);
    }
}

bool Document::mask(int x, int y) const {
    return (planes[kMask][static_cast<size_t>(byte_of(x, y))] & bit_of(x)) != 0;
}

void Document::set_mask(int x, int y, bool on) {
    uint8_t& byte = planes[kMask][static_cast<size_t>(byte_of(x, y))];
    byte = static_cast<uint8_t>(on ? byte | bit_of(x) : byte & ~bit_of(x));
}

uint16_t Document::packed(int entry) const {
    const size_t at = static_cast<size_t>(entry) * 3;
    return pack(palette[at], palette[at + 1], palette[at + 2]);
}

Rgb Document::rgb(int entry) const {
    const size_t at = static_cast<size_t>(entry) * 3;
    const auto widen = [](uint8_t v) { return static_cast<uint8_t>((v > 15 ? 15 : v) * 17); };
    return {widen(palette[at + 1]), widen(palette[at]), widen(palette[at + 2])};
}

} // namespace picture
