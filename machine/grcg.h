// The GRCG: a mode register (port A4h: on, TDW or RMW, planes left alone) and four tile
// registers (port A6h), which turn one CPU byte access to graphics memory into an access of
// all four planes at once. Its stores and reads are defined here once, for the inline stores
// of the service header and for the machine's own path alike.
//
// Choices of this model where the machine leaves something open (programs are not expected to
// depend on them):
// - GRCG reads in TDW mode are tile compare reads (1 where every enabled plane equals its tile
//   bit; FFh when every plane is disabled); in RMW mode a read gives plane 0.
// - Tile writes after the fourth one following a mode write wrap round to plane 0 again.
//
// editor/ reaches this header only through machine/services.h.
#pragma once

#include <array>
#include <cstdint>

#include "machine/ports.h"

namespace pc98 {

// Graphics memory: four planes of 750 rows x 140 bytes from C0000h.
constexpr uint32_t kGraphicsBase = 0xC0000;
constexpr uint32_t kGraphicsPlaneBytes = 105000;
using GraphicsPlane = uint8_t[kGraphicsPlaneBytes];

struct GrcgRegisters {
    uint8_t mode = 0;       // port A4h
    uint8_t tile_index = 0; // the tile register the next write of A6h loads
    std::array<uint8_t, 4> tiles{};
};

// A write of the mode port starts the tile sequence again at plane 0.
[[gnu::always_inline]] inline void grcg_write_mode(GrcgRegisters& r, uint8_t value) {
    r.mode = value;
    r.tile_index = 0;
}
[[gnu::always_inline]] inline void grcg_write_tile(GrcgRegisters& r, uint8_t value) {
    r.tiles[r.tile_index] = value;
    r.tile_index = static_cast<uint8_t>((r.tile_index + 1) & 3);
}

// A CPU byte write with the GRCG on and all four planes enabled, as for every byte the program
// composes: RMW keeps the bits where the CPU's byte is 0 and takes the tile's where it is 1;
// TDW stores the tiles as they are. The tiles come by value: a byte store may alias anything,
// and the four stores should not make the compiler fetch them again.
[[gnu::always_inline]] inline void grcg_store_all_planes(GraphicsPlane* planes, uint32_t offset,
                                                         uint8_t mode, std::array<uint8_t, 4> tiles,
                                                         uint8_t value) {
    if (mode & kGrcgRmw) {
        const auto keep = static_cast<uint8_t>(~value);
        planes[0][offset] = static_cast<uint8_t>((planes[0][offset] & keep) | (tiles[0] & value));
        planes[1][offset] = static_cast<uint8_t>((planes[1][offset] & keep) | (tiles[1] & value));
        planes[2][offset] = static_cast<uint8_t>((planes[2][offset] & keep) | (tiles[2] & value));
        planes[3][offset] = static_cast<uint8_t>((planes[3][offset] & keep) | (tiles[3] & value));
    } else {
        planes[0][offset] = tiles[0];
        planes[1][offset] = tiles[1];
        planes[2][offset] = tiles[2];
        planes[3][offset] = tiles[3];
    }
}

// A CPU byte write with the GRCG on, any planes enabled (mode bit k set leaves plane k alone).
void grcg_store(GraphicsPlane* planes, uint32_t offset, const GrcgRegisters& r, uint8_t value);
// A CPU byte read with the GRCG on.
uint8_t grcg_fetch(const GraphicsPlane* planes, uint32_t offset, const GrcgRegisters& r);

} // namespace pc98
