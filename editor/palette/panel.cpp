// The palette panel below the left of the canvas. Everything it shows is drawn from two colour
// indices kept here and from the triples in the resident palette block, so a redraw never needs
// a copy of the palette.
#include "editor/palette/panel.h"

#include "editor/display/primitives.h"
#include "editor/display/renderer.h"
#include "editor/frame/records.h"
#include "editor/frame/state.h"
#include "editor/palette/resident.h"

namespace editor {

namespace {

struct PalettePanelState {
    uint8_t pen_colour;
    uint8_t backdrop_colour;
};

PalettePanelState panel_state;

constexpr uint8_t kColourCount = 16;
constexpr uint8_t kLight = 15; // entry 15: the panel's light edges and text
constexpr uint8_t kDark = 0;   // entry 0: the panel's dark edges
constexpr uint8_t kFace = 8;   // entry 8: the panel background

constexpr uint16_t kColumnsLeft = 16; // colour i owns x 16 + 16i .. 31 + 16i
constexpr uint16_t kColumnsRight = 272;
constexpr uint16_t kColumnWidth = 16;

constexpr uint16_t kSwatchTop = 616;
constexpr uint16_t kSwatchBottom = 631;
constexpr uint16_t kFrameTop = 632;
constexpr uint16_t kFrameBottom = 674;
constexpr uint16_t kValueTop = 637;
constexpr uint16_t kValueHeight = 33;
constexpr uint16_t kMarkerTop = 678;

// Rows of the intensities, top to bottom, and which byte of the block's triple (green, red,
// blue) each shows.
constexpr uint16_t kRowY[3] = {637, 650, 663};
constexpr uint8_t kRowComponent[3] = {1, 0, 2};
// Where each component sits in the packed colour 0GRBh.
constexpr uint8_t kRowShift[3] = {4, 8, 0};
constexpr uint16_t kRowHitHeight = 14; // one more than the gap: the rows overlap by a pixel
constexpr uint16_t kTensCellWidth = 8;

uint16_t column_left(uint8_t colour) {
    return static_cast<uint16_t>(kColumnsLeft + kColumnWidth * colour);
}

void draw_raised_swatch(uint8_t colour, uint16_t x0) {
    draw_hline(static_cast<uint16_t>(x0 + 1), kSwatchTop, 14, kLight);
    draw_hline(static_cast<uint16_t>(x0 + 1), kSwatchBottom, 14, kDark);
    draw_vline(x0, kSwatchTop + 1, 14, kLight);
    draw_vline(static_cast<uint16_t>(x0 + 15), kSwatchTop + 1, 14, kDark);
    fill_rect(static_cast<uint16_t>(x0 + 1), kSwatchTop + 1, 14, 14, colour);
}

// Two pixels deep, so the pen colour reads as pressed in from across the room.
void draw_pressed_swatch(uint8_t colour, uint16_t x0) {
    draw_hline(static_cast<uint16_t>(x0 + 1), kSwatchTop, 14, kDark);
    draw_hline(static_cast<uint16_t>(x0 + 1), kSwatchBottom, 14, kLight);
    draw_vline(x0, kSwatchTop + 1, 14, kDark);
    draw_vline(static_cast<uint16_t>(x0 + 15), kSwatchTop + 1, 14, kLight);
    draw_hline(static_cast<uint16_t>(x0 + 1), kSwatchTop + 1, 14, kDark);
    draw_hline(static_cast<uint16_t>(x0 + 1), kSwatchBottom - 1, 14, kLight);
    draw_vline(static_cast<uint16_t>(x0 + 1), kSwatchTop + 2, 12, kDark);
    draw_vline(static_cast<uint16_t>(x0 + 14), kSwatchTop + 2, 12, kLight);
    fill_rect(static_cast<uint16_t>(x0 + 2), kSwatchTop + 2, 12, 12, colour);
}

void draw_value_frame(uint16_t x0) {
    draw_hline(static_cast<uint16_t>(x0 + 1), kFrameTop, 14, kLight);
    draw_hline(static_cast<uint16_t>(x0 + 1), kFrameBottom, 14, kDark);
    draw_vline(x0, kFrameTop + 1, kFrameBottom - kFrameTop - 1, kLight);
    draw_vline(static_cast<uint16_t>(x0 + 15), kFrameTop + 1, kFrameBottom - kFrameTop - 1, kDark);
}

bool inside(uint16_t x, uint16_t y, uint16_t left, uint16_t top, uint16_t width, uint16_t height) {
    return x >= left && x < left + width && y >= top && y < top + height;
}

// One step of one intensity of entry c; the entry is written back even when the step was
// refused at 0 or 15, so the hardware palette and the block always end up agreeing.
void step_intensity(uint8_t c, int row, uint8_t buttons) {
    const uint16_t packed = get_palette_entry(c);
    const uint8_t shift = kRowShift[row];
    uint16_t component = static_cast<uint16_t>((packed >> shift) & 0x0F);
    if ((buttons & 1) != 0 && component < 15) {
        ++component;
    } else if ((buttons & 2) != 0 && component > 0) {
        --component;
    }
    const uint16_t others = static_cast<uint16_t>(packed & 0x0FFF & ~(0x0F << shift));
    set_palette_entry(c, static_cast<uint16_t>(others | (component << shift)), 1);
}

} // namespace

const ProgramRecord kPalettePanelRecord{"panel_state", &panel_state, sizeof panel_state};

void reset_palette_panel_state() {
    panel_state = PalettePanelState{};
}

void draw_swatch(uint8_t colour) {
    if (colour >= kColourCount) {
        return;
    }
    const uint16_t x0 = column_left(colour);
    if (colour == panel_state.pen_colour) {
        draw_pressed_swatch(colour, x0);
    } else {
        draw_raised_swatch(colour, x0);
    }
    fill_rect(static_cast<uint16_t>(x0 + 1), kValueTop, 14, kValueHeight, kFace);
    for (int row = 0; row < 3; ++row) {
        const uint8_t v = palette_component(colour, kRowComponent[row]);
        draw_glyph(static_cast<uint16_t>(x0 + 1), kRowY[row], kLight,
                   static_cast<uint8_t>('0' + v / 10));
        draw_glyph(static_cast<uint16_t>(x0 + 8), kRowY[row], kLight,
                   static_cast<uint8_t>('0' + v % 10));
    }
}

void draw_backdrop_marker() {
    fill_rect(kColumnsLeft, kMarkerTop, kColumnsRight - kColumnsLeft, 8, kFace);
    draw_glyph(static_cast<uint16_t>(16 * panel_state.backdrop_colour + 18), kMarkerTop, kLight,
               'T');
}

void draw_palette_panel() {
    draw_glyph(4, kRowY[0], kLight, 'R');
    draw_glyph(4, kRowY[1], kLight, 'G');
    draw_glyph(4, kRowY[2], kLight, 'B');
    for (uint8_t i = 0; i < kColourCount; ++i) {
        draw_value_frame(column_left(i));
    }
    for (uint8_t i = 0; i < kColourCount; ++i) {
        draw_swatch(i);
    }
    draw_backdrop_marker();
}

void set_pen_colour(uint8_t colour) {
    const uint8_t old = panel_state.pen_colour;
    panel_state.pen_colour = colour;
    draw_swatch(old);
    draw_swatch(colour);
}

uint8_t get_pen_colour() {
    return panel_state.pen_colour;
}

void set_backdrop_colour(uint8_t colour) {
    if (colour >= kColourCount) {
        return;
    }
    panel_state.backdrop_colour = colour;
    draw_backdrop_marker();
    // Only the layer-0-over-backdrop source shows the backdrop on the canvas.
    if (get_display_source() == 1) {
        redraw_canvas();
    }
}

uint8_t get_backdrop_colour() {
    return panel_state.backdrop_colour;
}

uint16_t palette_panel_click(const MouseState& press) {
    const uint16_t x = press.x;
    const uint16_t y = press.y;
    if (x < kColumnsLeft || x >= kColumnsRight || y < kSwatchTop || y >= kFrameBottom) {
        return 0;
    }
    for (uint8_t i = 0; i < kColourCount; ++i) {
        if (inside(x, y, static_cast<uint16_t>(17 + 16 * i), kSwatchTop + 1, 14, 14)) {
            if ((press.buttons & 1) != 0) {
                if (i != panel_state.pen_colour) {
                    set_pen_colour(i);
                }
                return 1;
            }
            break; // no other control lies under a swatch face
        }
    }
    for (uint8_t c = 0; c < kColourCount; ++c) {
        for (int row = 0; row < 3; ++row) {
            if (inside(x, y, static_cast<uint16_t>(17 + 16 * c), kRowY[row], kTensCellWidth,
                       kRowHitHeight)) {
                step_intensity(c, row, press.buttons);
                return 1;
            }
        }
    }
    return 1;
}

} // namespace editor
