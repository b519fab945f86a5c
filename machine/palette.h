// The analog palette: sixteen entries of 4-bit green, red and blue, chosen by the index port
// A8h and set or read through AAh (green), ACh (red) and AEh (blue).
#pragma once

#include <array>
#include <cstdint>

#include "machine/ports.h"

namespace pc98 {

struct Rgb4 {
    uint8_t g, r, b; // 4-bit intensities
};

struct Palette {
    std::array<Rgb4, 16> entries{};
    uint8_t index = 0; // the entry the colour ports reach

    static bool owns_port(io_port_t port) {
        return port == kPortPaletteIndex || port == kPortPaletteGreen || port == kPortPaletteRed ||
               port == kPortPaletteBlue;
    }
    void reset();
    // A write of one of its ports; gives whether a colour changed, which recolours every pixel
    // (the same value again changes nothing on the screen).
    bool write(io_port_t port, uint8_t value);
    uint8_t read(io_port_t port) const;
};

} // namespace pc98
