// The program's only access to the graphics hardware of the hi-res mode: the screen geometry,
// the two 64 KiB windows onto graphics memory, the program's own record of the GRCG state, and
// the operations that program the GRCG and switch the EGC on and off.
#pragma once

#include <cstdint>

namespace editor {

constexpr uint16_t kScreenWidth = 1120;
constexpr uint16_t kScreenHeight = 750;
constexpr uint16_t kVramRowBytes = 140;
constexpr uint16_t kCanvasWidth = 960;
constexpr uint16_t kCanvasHeight = 608;
constexpr uint16_t kVramLowSegment = 0xC000;  // rows 0..467
constexpr uint16_t kVramHighSegment = 0xCFFF; // rows 468..749
constexpr uint16_t kVramWindowSplitRow = 468;
// Top-left corner of the picture in the whole-picture view, on the screen.
constexpr uint16_t kWholeViewLeft = 320;
constexpr uint16_t kWholeViewTop = 208;
constexpr uint16_t kWholeViewLeftByte = kWholeViewLeft / 8;
// The window onto graphics memory whose offset 0 is the first byte of screen row kWholeViewTop.
constexpr uint16_t kWholeViewSegment = kVramLowSegment + kWholeViewTop * kVramRowBytes / 16;
static_assert(kWholeViewTop * kVramRowBytes % 16 == 0, "the row starts a paragraph");

struct GraphicsState {
    uint8_t flags; // bit 0 GRCG on, bit 1 EGC on
    uint8_t tiles[4];
    uint8_t write_mode; // 40h RMW, 0 TDW
    uint8_t plane_mask; // bit k set: plane k not written
};

const GraphicsState& graphics_state();

void set_tile_colour(uint8_t colour);
void set_tiles(uint8_t t0, uint8_t t1, uint8_t t2, uint8_t t3);
void set_write_mode(uint8_t mode);
void set_plane_mask(uint8_t mask);
void grcg_on();
// set_tiles, then grcg_on: what the renderer does for every byte it composes.
void grcg_on_with_tiles(uint8_t t0, uint8_t t1, uint8_t t2, uint8_t t3);
void grcg_off();
void egc_on();
void egc_off();
void port_out_byte(uint16_t port, uint8_t value);
void port_out_word(uint16_t port, uint16_t value);

// Graphics memory byte (row, column) through the window that holds the row.
void vram_write_byte(uint16_t row, uint16_t column, uint8_t value);
void vram_address(uint16_t row, uint16_t column, uint16_t& seg, uint16_t& off);

} // namespace editor
