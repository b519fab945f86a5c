// The two view modes of the canvas, the zoom view's scroll position and its hardware scrolling
// with EGC block copies, and the mapping of screen points to picture pixels.
#pragma once

#include <cstdint>

#include "editor/display/point.h"

namespace editor {

// View modes.
constexpr uint8_t kWholeView = 1; // the whole picture 1:1 in a checkerboard
constexpr uint8_t kZoomView = 2;  // part of the picture at 2 x 2, scrolled
// Picture pixels across and rows down the zoom window.
constexpr uint16_t kZoomWidth = 480;
constexpr uint16_t kZoomHeight = 304;

void set_view_mode(uint8_t mode);
uint8_t get_view_mode();
uint16_t get_scroll_x();
uint16_t get_scroll_y();
void scroll_right(uint8_t n);
void scroll_left(uint8_t n);
void scroll_down(uint8_t n);
void scroll_up(uint8_t n);
// 1 with point changed to the picture pixel under it, or 0 (point as it was) off the picture.
uint16_t screen_to_picture(Point& point);
void egc_copy(uint16_t dx, uint16_t dy, uint16_t sx, uint16_t sy, uint16_t width, uint16_t height);
// `rows` rows of a copy, from dest_row and src_row on, down the screen or (bottom_first) up it,
// all inside one window of graphics memory on either side.
void egc_copy_rows(uint16_t dest_byte, uint16_t dest_row, uint16_t src_byte, uint16_t src_row,
                   uint16_t count_and_direction, uint16_t rows, bool bottom_first);

// View mode and scroll position back to their start values; part of reset_display_state().
void reset_views_state();

} // namespace editor
