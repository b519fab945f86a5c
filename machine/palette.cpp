#include "machine/palette.h"

namespace pc98 {

namespace {

bool set_part(uint8_t& part, uint8_t value) {
    const auto v = static_cast<uint8_t>(value & 15);
    if (part == v) {
        return false;
    }
    part = v;
    return true;
}

} // namespace

void Palette::reset() {
    entries.fill(Rgb4{0, 0, 0});
    index = 0;
}

bool Palette::write(io_port_t port, uint8_t value) {
    switch (port) {
    case kPortPaletteIndex:
        index = value & 15;
        return false;
    case kPortPaletteGreen:
        return set_part(entries[index].g, value);
    case kPortPaletteRed:
        return set_part(entries[index].r, value);
    case kPortPaletteBlue:
        return set_part(entries[index].b, value);
    default:
        return false;
    }
}

uint8_t Palette::read(io_port_t port) const {
    switch (port) {
    case kPortPaletteIndex:
        return index;
    case kPortPaletteGreen:
        return entries[index].g;
    case kPortPaletteRed:
        return entries[index].r;
    case kPortPaletteBlue:
        return entries[index].b;
    default:
        return 0xFF;
    }
}

} // namespace pc98
