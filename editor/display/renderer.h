// The composite renderer: composes the picture eight pixels at a time from the nine planes by
// the display source and writes each group to the canvas with one GRCG write, in the
// whole-picture view (1:1 with a checkerboard around it) or the zoom view (2 x 2).
#pragma once

#include <cstdint>

namespace editor {

// Display sources: what the canvas shows.
constexpr uint8_t kSourceComposite = 0; // layer 1 over layer 0 through the mask
constexpr uint8_t kSourceLayer0 = 1;
constexpr uint8_t kSourceLayer1 = 2;
constexpr uint8_t kLastDisplaySource = kSourceLayer1;

void redraw_canvas();
void redraw_span(uint16_t x, uint16_t y, uint16_t width);
void set_display_source(uint8_t value);
uint8_t get_display_source();
void draw_source_indicator();
void draw_source_label();
void draw_whole_view();
void draw_zoom_view();
void draw_whole_view_span(uint16_t x, uint16_t y, uint16_t width);
void draw_zoom_view_span(uint16_t x, uint16_t y, uint16_t width);
// The strip a scroll brings into the zoom view: picture rows y .. y + rows - 1, pixels
// x .. x + width - 1, x and width whole bytes inside the view. It writes what
// draw_zoom_view_span writes for each of those rows, in the same order, and leaves the GRCG on
// from one row to the next.
void draw_zoom_view_strip(uint16_t x, uint16_t y, uint16_t width, uint16_t rows);

// The display source back to its start value; part of reset_display_state().
void reset_renderer_state();

} // namespace editor
