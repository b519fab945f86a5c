// Pen strokes. The pen writes straight into the document through the plane cursor and redraws
// only the picture pixels whose composite changed, one at a time, so a stroke costs nothing
// where protection, the mask lock or an unchanged colour leave the picture as it was.
#include "editor/editing/pen.h"

#include "editor/display/graphics.h"
#include "editor/display/primitives.h"
#include "editor/display/renderer.h"
#include "editor/display/views.h"
#include "editor/document/planes.h"
#include "editor/editing/panels.h"
#include "editor/frame/records.h"
#include "editor/frame/state.h"
#include "editor/palette/panel.h"

namespace editor {

namespace {

constexpr uint8_t kToolPen = 0;
constexpr uint8_t kToolEraser = 1;
constexpr uint8_t kNoTool = 0xFF; // draws nothing
// Stroke tool for each tool id of the tool buttons.
constexpr uint8_t kStrokeTools[2] = {kToolPen, kToolEraser};

constexpr uint16_t kLastCanvasX = kCanvasWidth - 1;
constexpr uint16_t kLastCanvasY = kCanvasHeight - 1;

constexpr uint16_t kIndicatorX = 464;
constexpr uint16_t kIndicatorDigitX = 471;
constexpr uint16_t kIndicatorY = 616;

struct PenState {
    uint8_t draw_layer;
    MouseState previous;
    uint8_t stroke_active;
    uint8_t stroke_tool;
};

PenState pen;

void select_pixel(uint16_t x, uint16_t y) {
    set_plane_cursor(static_cast<uint16_t>(y * 80 + x / 8));
}

uint8_t pixel_bit(uint16_t x) {
    return static_cast<uint8_t>(0x80 >> (x % 8));
}

void set_bits(int plane, uint8_t bit) {
    set_plane_byte(plane, static_cast<uint8_t>(plane_byte(plane) | bit));
}

void write_colour(uint8_t layer, uint8_t bit, uint8_t colour) {
    for (int k = 0; k < 4; ++k) {
        const int plane = 4 * layer + k;
        const uint8_t b = plane_byte(plane);
        set_plane_byte(plane, static_cast<uint8_t>((colour >> k) & 1 ? b | bit : b & ~bit));
    }
}

uint8_t read_colour(uint8_t layer, uint8_t bit) {
    uint8_t colour = 0;
    for (int k = 0; k < 4; ++k) {
        if ((plane_byte(4 * layer + k) & bit) != 0) {
            colour = static_cast<uint8_t>(colour | (1 << k));
        }
    }
    return colour;
}

void draw_layer_digit() {
    fill_rect(kIndicatorDigitX, kIndicatorY, 8, 7, 8);
    draw_glyph(kIndicatorDigitX, kIndicatorY, 15, static_cast<uint8_t>('0' + pen.draw_layer));
}

// One screen pixel wide, both end points included, every screen point visited once; in the
// zoom view neighbouring points often land on the same picture pixel, which is then offered
// again and gives 0.
void walk_line(int x0, int y0, int x1, int y1, uint8_t tool) {
    const uint8_t colour = get_pen_colour();
    LineWalk walk = start_line_walk(x0, y0, x1, y1);
    do {
        Point point{static_cast<uint16_t>(walk.x), static_cast<uint16_t>(walk.y)};
        if (screen_to_picture(point)) {
            const uint16_t changed = tool == kToolPen
                                         ? paint_pixel(pen.draw_layer, point.x, point.y, colour)
                                         : erase_pixel(point.x, point.y);
            if (changed != 0) {
                redraw_span(point.x, point.y, 1);
            }
        }
    } while (step_line_walk(walk) != 0);
}

} // namespace

const ProgramRecord kPenRecord{"pen", &pen, sizeof pen};

void reset_editing_state() {
    pen = PenState{};
    reset_panels_state();
}

uint16_t paint_pixel(uint8_t layer, uint16_t x, uint16_t y, uint8_t colour) {
    if (layer >= 2) {
        return 0;
    }
    select_pixel(x, y);
    const uint8_t bit = pixel_bit(x);
    const bool layer0_shows = (plane_byte(kMaskPlane) & bit) != 0;
    if (layer == 0 && !layer0_shows) {
        // Layer 1 shows here: painting layer 0 brings it forward, unless the mask lock keeps
        // the pen inside what layer 0 already covers. Whatever layer 0 held here was hidden,
        // so its protection does not apply.
        if (mask_lock(0) != 0) {
            return 0;
        }
        write_colour(0, bit, colour);
        set_bits(kMaskPlane, bit);
        return 1;
    }
    const uint8_t old = read_colour(layer, bit);
    if (is_protected(layer, old) != 0 || old == colour) {
        return 0;
    }
    write_colour(layer, bit, colour);
    if (layer == 0) {
        set_bits(kMaskPlane, bit);
        return 1;
    }
    return layer0_shows ? 0 : 1;
}

uint16_t erase_pixel(uint16_t x, uint16_t y) {
    select_pixel(x, y);
    const uint8_t bit = pixel_bit(x);
    const uint8_t mask = plane_byte(kMaskPlane);
    if ((mask & bit) == 0) {
        return 0;
    }
    set_plane_byte(kMaskPlane, static_cast<uint8_t>(mask & ~bit));
    return 1;
}

uint16_t edit_click(MouseState& press) {
    mouse_hide();
    if (palette_panel_click(press) == 0 && protection_click(press) == 0 &&
        brush_click(press) == 0) {
        tool_click(press);
    }
    mouse_show();
    return 0;
}

uint16_t edit_drag(MouseState& current) {
    const bool left = (current.buttons & 1) != 0;
    const bool was_left = (pen.previous.buttons & 1) != 0;
    if (!left) {
        pen.previous = current;
        return 0;
    }
    if (!was_left) {
        if (current.x >= kCanvasWidth || current.y >= kCanvasHeight) {
            pen.stroke_active = 0;
            pen.previous = current;
            return 0;
        }
        const uint8_t tool_id = selected_tool_id();
        pen.stroke_tool = tool_id < 2 ? kStrokeTools[tool_id] : kNoTool;
        pen.stroke_active = 1;
    } else if (pen.stroke_active == 0) {
        // The press began outside the canvas: nothing paints until it is let go.
        pen.previous = current;
        return 0;
    }

    MouseState working = current;
    if (working.x > kLastCanvasX) {
        working.x = kLastCanvasX;
    }
    if (working.y > kLastCanvasY) {
        working.y = kLastCanvasY;
    }
    if (get_view_mode() == kWholeView) {
        if (working.x < kWholeViewLeft) {
            working.x = kWholeViewLeft;
        }
        if (working.y < kWholeViewTop) {
            working.y = kWholeViewTop;
        }
    }

    if (pen.stroke_tool == kToolPen || pen.stroke_tool == kToolEraser) {
        const bool continues = (pen.previous.buttons & 1) != 0;
        const int x0 = continues ? pen.previous.x : working.x;
        const int y0 = continues ? pen.previous.y : working.y;
        walk_line(x0, y0, working.x, working.y, pen.stroke_tool);
    }
    pen.previous = working;
    return 0;
}

void draw_layer_indicator() {
    pen.previous.buttons = 0;
    draw_glyph(kIndicatorX, kIndicatorY, 15, 'D');
    draw_layer_digit();
}

void set_draw_layer(uint8_t value) {
    if (value > 1) {
        return;
    }
    pen.draw_layer = value;
    draw_layer_digit();
}

uint8_t get_draw_layer() {
    return pen.draw_layer;
}

} // namespace editor
