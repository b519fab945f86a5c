// Drawing primitives for everything on the screen that is not the picture: lines, rectangles,
// glyphs of the built-in 8 x 7 font, bitmaps and the five two-colour icons. Each draws in one
// colour through the GRCG in RMW mode and leaves the GRCG off.
#pragma once

#include <cstdint>

namespace editor {

void draw_glyph(uint16_t x, uint16_t y, uint8_t colour, uint8_t character);
void draw_hline(uint16_t x, uint16_t y, uint16_t length, uint8_t colour);
void draw_vline(uint16_t x, uint16_t y, uint16_t length, uint8_t colour);
void draw_line(int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint8_t colour);
void fill_rect(uint16_t x, uint16_t y, uint16_t width, uint16_t height, uint8_t colour);
void draw_bitmap(uint16_t x, uint16_t y, uint16_t width, uint16_t height, uint8_t colour,
                 const uint8_t* bitmap);
void draw_icon(uint16_t x, uint16_t y, uint8_t colour_byte, uint8_t icon);

// A straight line one pixel wide, walked a point at a time from one end to the other, both
// included: the one line rule of the drawn lines and the pen's strokes, so a stroke paints the
// very pixels a line between its ends would.
struct LineWalk {
    int x, y;   // the point reached
    int x1, y1; // the far end
    int dx, dy, step_x, step_y, err;
};
LineWalk start_line_walk(int x0, int y0, int x1, int y1);
// Moves on to the next point: 1, or 0 when the point reached was the far end.
uint16_t step_line_walk(LineWalk& walk);

// The glyph of a character (7 rows), or nullptr when the font has none.
const uint8_t* glyph_rows(uint8_t character);

} // namespace editor
