// Pen strokes against the document planes and the screen: the pixel rules of the pen and the
// eraser, the stroke state machine with its clamping, and the edit-mode click chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "editor/display/primitives.h"
#include "editor/display/renderer.h"
#include "editor/display/views.h"
#include "editor/document/planes.h"
#include "editor/editing/panels.h"
#include "editor/editing/pen.h"
#include "editor/frame/startup.h"
#include "editor/frame/state.h"
#include "editor/input/input.h"
#include "editor/palette/panel.h"
#include "editor/palette/resident.h"
#include "editor_session.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "tests/support/bytes.h"

namespace {

constexpr int kDocBytes = 9 * 32000;

// The nine planes as plain bytes, read and written without the plane cursor.
struct Doc {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kDocBytes);

    uint8_t& at(int plane, int x, int y) { return bytes[plane * 32000 + y * 80 + x / 8]; }
    static uint8_t bit(int x) { return static_cast<uint8_t>(0x80 >> (x % 8)); }
    bool get(int plane, int x, int y) { return (at(plane, x, y) & bit(x)) != 0; }
    void put(int plane, int x, int y, bool on) {
        uint8_t& b = at(plane, x, y);
        b = static_cast<uint8_t>(on ? b | bit(x) : b & ~bit(x));
    }
    int colour(int layer, int x, int y) {
        int c = 0;
        for (int k = 0; k < 4; ++k) {
            c |= get(4 * layer + k, x, y) ? 1 << k : 0;
        }
        return c;
    }
    void set_colour(int layer, int x, int y, int c) {
        for (int k = 0; k < 4; ++k) {
            put(4 * layer + k, x, y, (c >> k) & 1);
        }
    }
    bool mask(int x, int y) { return get(8, x, y); }
    void set_mask(int x, int y, bool on) { put(8, x, y, on); }
};

class Pen : public ::testing::Test, protected test_session::FreshProgram {
  protected:
    void SetUp() override {
        boot();
        editor::set_resident_palette_segment(editor::find_resident_palette());
        editor::assign_planes(editor::first_free_paragraph());
        editor::fill_initial_planes();
        editor::load_default_palette();
        editor::fill_rect(0, 608, 1120, 142, 8);
        editor::draw_palette_panel();
        editor::draw_protection_panel();
        editor::draw_brush_buttons();
        editor::draw_tool_buttons();
        editor::draw_layer_indicator();
        editor::set_view_mode(editor::kWholeView);
    }
    uint8_t* plane(int i) { return m->ram() + editor::plane_set().entry[i].seg * 16u; }
    Doc doc() {
        Doc d;
        for (int i = 0; i < 9; ++i) {
            std::memcpy(d.bytes.data() + i * 32000, plane(i), 32000);
        }
        return d;
    }
    void load(const Doc& d) {
        for (int i = 0; i < 9; ++i) {
            std::memcpy(plane(i), d.bytes.data() + i * 32000, 32000);
        }
    }

    static editor::MouseState at(uint16_t x, uint16_t y, uint8_t buttons) {
        return editor::MouseState{x, y, 0, buttons};
    }
    void drag(uint16_t x, uint16_t y, uint8_t buttons = 1) {
        editor::MouseState s = at(x, y, buttons);
        EXPECT_EQ(editor::edit_drag(s), 0);
    }
    void click(uint16_t x, uint16_t y, uint8_t buttons = 1) {
        editor::MouseState s = at(x, y, buttons);
        EXPECT_EQ(editor::edit_click(s), 0);
    }
    void protect(int layer, int c) {
        click(static_cast<uint16_t>(304 + 16 * (c % 8) + 5),
              static_cast<uint16_t>(616 + 16 * (c / 8) + 48 * layer + 5));
    }
    void toggle_mask_lock() { click(420, 652); }
    void toggle_bypass(int layer) { click(440, static_cast<uint16_t>(624 + 48 * layer)); }
    void select_eraser() { click(540, 640); }
    void select_pen() { click(520, 640); }
};

// ---- paint_pixel and erase_pixel -------------------------------------------------------------

// A pixel of the document: its mask bit and its colour in each layer.
struct PixelState {
    bool mask = false;
    int l0 = 0, l1 = 0;
};

struct PaintCase {
    const char* what;
    uint8_t layer; // the draw layer
    PixelState before;
    struct {
        int layer = -1; // -1: nothing protected
        int colour = 0;
    } protect = {};
    bool bypass0 = false; // layer 0's bypass on
    bool lock = false;    // the mask lock on
    uint8_t colour = 0;   // the pen colour
    uint16_t result = 0;  // what paint_pixel reports
    PixelState after;
};

class PaintPixel : public Pen, public ::testing::WithParamInterface<PaintCase> {};

TEST_P(PaintPixel, changes_the_document_as_the_rules_say_and_reports_visible_changes) {
    const PaintCase& c = GetParam();
    if (c.protect.layer >= 0) {
        protect(c.protect.layer, c.protect.colour);
    }
    if (c.bypass0) {
        toggle_bypass(0);
    }
    if (c.lock) {
        toggle_mask_lock();
    }
    // The pixel (13, 77) among neighbours that must keep their bits.
    Doc d = doc();
    for (int x = 8; x < 16; ++x) {
        d.set_colour(0, x, 77, x == 13 ? c.before.l0 : 6);
        d.set_colour(1, x, 77, x == 13 ? c.before.l1 : 9);
        d.set_mask(x, 77, x == 13 ? c.before.mask : (x % 2) == 0);
    }
    load(d);
    EXPECT_EQ(editor::paint_pixel(c.layer, 13, 77, c.colour), c.result) << c.what;
    d.set_colour(0, 13, 77, c.after.l0);
    d.set_colour(1, 13, 77, c.after.l1);
    d.set_mask(13, 77, c.after.mask);
    EXPECT_SAME_BYTES(doc().bytes, d.bytes) << c.what;
}

const PaintCase kPaintCases[] = {
    {.what = "layer 0 under mask 0 ignores protection, sets mask",
     .layer = 0,
     .before = {.mask = false, .l0 = 7, .l1 = 2},
     .protect = {.layer = 0, .colour = 7},
     .colour = 4,
     .result = 1,
     .after = {.mask = true, .l0 = 4, .l1 = 2}},
    {.what = "layer 0 under mask 0 with the same colour still comes forward",
     .layer = 0,
     .before = {.mask = false, .l0 = 4, .l1 = 2},
     .colour = 4,
     .result = 1,
     .after = {.mask = true, .l0 = 4, .l1 = 2}},
    {.what = "layer 0 under mask 0 with the mask lock",
     .layer = 0,
     .before = {.mask = false, .l0 = 7, .l1 = 2},
     .lock = true,
     .colour = 4,
     .result = 0,
     .after = {.mask = false, .l0 = 7, .l1 = 2}},
    {.what = "layer 0 over mask 1 with the mask lock",
     .layer = 0,
     .before = {.mask = true, .l0 = 7, .l1 = 2},
     .lock = true,
     .colour = 4,
     .result = 1,
     .after = {.mask = true, .l0 = 4, .l1 = 2}},
    {.what = "layer 0 over mask 1, protected colour",
     .layer = 0,
     .before = {.mask = true, .l0 = 7, .l1 = 2},
     .protect = {.layer = 0, .colour = 7},
     .colour = 4,
     .result = 0,
     .after = {.mask = true, .l0 = 7, .l1 = 2}},
    {.what = "layer 0 over mask 1, protected but bypassed",
     .layer = 0,
     .before = {.mask = true, .l0 = 7, .l1 = 2},
     .protect = {.layer = 0, .colour = 7},
     .bypass0 = true,
     .colour = 4,
     .result = 1,
     .after = {.mask = true, .l0 = 4, .l1 = 2}},
    {.what = "layer 0 over mask 1, other layer's protection",
     .layer = 0,
     .before = {.mask = true, .l0 = 7, .l1 = 2},
     .protect = {.layer = 1, .colour = 7},
     .colour = 4,
     .result = 1,
     .after = {.mask = true, .l0 = 4, .l1 = 2}},
    {.what = "layer 0 over mask 1, same colour",
     .layer = 0,
     .before = {.mask = true, .l0 = 4, .l1 = 2},
     .colour = 4,
     .result = 0,
     .after = {.mask = true, .l0 = 4, .l1 = 2}},
    {.what = "layer 1 under mask 1 changes hidden layer 1, gives 0",
     .layer = 1,
     .before = {.mask = true, .l0 = 7, .l1 = 2},
     .colour = 11,
     .result = 0,
     .after = {.mask = true, .l0 = 7, .l1 = 11}},
    {.what = "layer 1 under mask 0 gives 1",
     .layer = 1,
     .before = {.mask = false, .l0 = 7, .l1 = 2},
     .colour = 11,
     .result = 1,
     .after = {.mask = false, .l0 = 7, .l1 = 11}},
    {.what = "layer 1 ignores the mask lock",
     .layer = 1,
     .before = {.mask = false, .l0 = 7, .l1 = 2},
     .lock = true,
     .colour = 11,
     .result = 1,
     .after = {.mask = false, .l0 = 7, .l1 = 11}},
    {.what = "layer 1 protected, hidden",
     .layer = 1,
     .before = {.mask = true, .l0 = 7, .l1 = 2},
     .protect = {.layer = 1, .colour = 2},
     .colour = 11,
     .result = 0,
     .after = {.mask = true, .l0 = 7, .l1 = 2}},
    {.what = "layer 1 protected, visible",
     .layer = 1,
     .before = {.mask = false, .l0 = 7, .l1 = 2},
     .protect = {.layer = 1, .colour = 2},
     .colour = 11,
     .result = 0,
     .after = {.mask = false, .l0 = 7, .l1 = 2}},
    {.what = "layer 1 protected, layer 0 bypass does not help",
     .layer = 1,
     .before = {.mask = false, .l0 = 7, .l1 = 2},
     .protect = {.layer = 1, .colour = 2},
     .bypass0 = true,
     .colour = 11,
     .result = 0,
     .after = {.mask = false, .l0 = 7, .l1 = 2}},
    {.what = "layer 1 same colour",
     .layer = 1,
     .before = {.mask = false, .l0 = 7, .l1 = 2},
     .colour = 2,
     .result = 0,
     .after = {.mask = false, .l0 = 7, .l1 = 2}},
    {.what = "layer 2 does nothing",
     .layer = 2,
     .before = {.mask = false, .l0 = 7, .l1 = 2},
     .colour = 11,
     .result = 0,
     .after = {.mask = false, .l0 = 7, .l1 = 2}},
};

INSTANTIATE_TEST_SUITE_P(Rules, PaintPixel, ::testing::ValuesIn(kPaintCases));

TEST_F(Pen, eraser_clears_only_a_set_mask_bit_and_ignores_protection_and_mask_lock) {
    protect(0, 7);
    protect(1, 2);
    toggle_mask_lock();
    Doc d = doc();
    for (int x = 8; x < 16; ++x) {
        d.set_colour(0, x, 0, 7);
        d.set_colour(1, x, 0, 2);
        d.set_mask(x, 0, true);
    }
    d.set_mask(12, 0, false);
    load(d);
    EXPECT_EQ(editor::erase_pixel(11, 0), 1);
    EXPECT_EQ(editor::erase_pixel(12, 0), 0);
    d.set_mask(11, 0, false);
    EXPECT_SAME_BYTES(doc().bytes, d.bytes);
    EXPECT_EQ(editor::erase_pixel(639, 399), 0); // the initial mask is all 0
}

// ---- strokes ---------------------------------------------------------------------------------

TEST_F(Pen, a_press_left_of_and_above_the_picture_starts_at_picture_0_0) {
    editor::set_pen_colour(4);
    Doc expected = doc();
    drag(100, 100);
    expected.set_colour(0, 0, 0, 4);
    expected.set_mask(0, 0, true);
    EXPECT_SAME_BYTES(doc().bytes, expected.bytes);
    EXPECT_EQ(pixel(320, 208), 4);
    EXPECT_EQ(pixel(321, 208), 15);
}

TEST_F(Pen, the_line_walk_visits_every_screen_point_of_the_line_once) {
    editor::set_pen_colour(4);
    Doc expected = doc();
    drag(400, 300);
    drag(407, 303);
    // (0, 0) to (7, 3), both ends included, one point per column.
    for (auto [dx, dy] :
         {std::pair{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3}, {7, 3}}) {
        expected.set_colour(0, 80 + dx, 92 + dy, 4);
        expected.set_mask(80 + dx, 92 + dy, true);
        EXPECT_EQ(pixel(400 + dx, 300 + dy), 4);
    }
    EXPECT_SAME_BYTES(doc().bytes, expected.bytes);
}

TEST_F(Pen, dragging_past_the_right_and_bottom_edges_keeps_painting_the_edge) {
    editor::set_pen_colour(4);
    Doc expected = doc();
    auto paint = [&](int x, int y) {
        expected.set_colour(0, x, y, 4);
        expected.set_mask(x, y, true);
    };
    drag(950, 300);
    drag(1000, 300); // clamped to x 959
    drag(1100, 350);
    for (int x = 630; x <= 639; ++x) {
        paint(x, 92);
    }
    for (int y = 92; y <= 142; ++y) {
        paint(639, y);
    }
    drag(1100, 350, 0);
    drag(500, 600);
    drag(500, 749); // clamped to y 607
    drag(520, 749);
    for (int y = 392; y <= 399; ++y) {
        paint(180, y);
    }
    for (int x = 180; x <= 200; ++x) {
        paint(x, 399);
    }
    EXPECT_SAME_BYTES(doc().bytes, expected.bytes);
    EXPECT_EQ(pixel(959, 350), 4);
    EXPECT_EQ(pixel(520, 607), 4);
}

TEST_F(Pen, holding_still_paints_once_and_redraws_nothing_afterwards) {
    editor::set_pen_colour(4);
    drag(400, 300);
    EXPECT_EQ(pixel(400, 300), 4);
    const Doc after_first = doc();
    editor::fill_rect(400, 300, 1, 1, 3); // a mark a redraw would wipe out
    drag(400, 300);
    drag(400, 300);
    EXPECT_SAME_BYTES(doc().bytes, after_first.bytes);
    EXPECT_EQ(pixel(400, 300), 3);
}

TEST_F(Pen, a_press_outside_the_canvas_paints_nothing_until_pressed_again_inside) {
    editor::set_pen_colour(4);
    const Doc before = doc();
    drag(400, 650); // on the panel
    drag(400, 300);
    drag(420, 310);
    drag(960, 100, 0);
    drag(960, 100); // x 960 is outside the canvas
    drag(500, 300);
    drag(500, 608, 0);
    drag(500, 608); // y 608 is outside the canvas
    drag(500, 300);
    EXPECT_SAME_BYTES(doc().bytes, before.bytes);
    drag(420, 310, 0);
    drag(420, 310);
    Doc expected = before;
    expected.set_colour(0, 100, 102, 4);
    expected.set_mask(100, 102, true);
    EXPECT_SAME_BYTES(doc().bytes, expected.bytes);
    drag(420, 310, 0);
    drag(959, 607); // the canvas's last pixel
    expected.set_colour(0, 639, 399, 4);
    expected.set_mask(639, 399, true);
    EXPECT_SAME_BYTES(doc().bytes, expected.bytes);
}

TEST_F(Pen, the_right_button_never_paints) {
    editor::set_pen_colour(4);
    const Doc before = doc();
    drag(400, 300, 2);
    drag(420, 310, 2);
    drag(440, 320, 2);
    drag(440, 320, 0);
    drag(440, 320, 2);
    EXPECT_SAME_BYTES(doc().bytes, before.bytes);
}

TEST_F(Pen, zoom_view_paints_the_picture_pixel_under_the_cursor_without_clamping_to_320_208) {
    editor::set_view_mode(2);
    editor::scroll_right(3);
    editor::scroll_down(2);
    editor::set_pen_colour(4);
    Doc expected = doc();
    drag(101, 51);
    expected.set_colour(0, 50 + 24, 25 + 16, 4);
    expected.set_mask(50 + 24, 25 + 16, true);
    drag(101, 51, 0);
    drag(10, 10);
    expected.set_colour(0, 5 + 24, 5 + 16, 4);
    expected.set_mask(5 + 24, 5 + 16, true);
    EXPECT_SAME_BYTES(doc().bytes, expected.bytes);
    for (auto [x, y] : {std::pair{100, 50}, {101, 50}, {100, 51}, {101, 51}, {10, 10}}) {
        EXPECT_EQ(pixel(x, y), 4) << x << "," << y;
    }
    EXPECT_EQ(pixel(102, 51), 15);
}

TEST_F(Pen, the_eraser_is_latched_when_the_stroke_starts) {
    Doc d = doc();
    // Layer 1 colour 2 everywhere, hidden under a mask of all ones.
    for (int plane = 4; plane < 8; ++plane) {
        std::fill(d.bytes.begin() + plane * 32000, d.bytes.begin() + (plane + 1) * 32000,
                  plane == 5 ? 0xFF : 0x00);
    }
    std::fill(d.bytes.begin() + 8 * 32000, d.bytes.end(), 0xFF);
    load(d);
    editor::redraw_canvas();
    editor::set_pen_colour(4);
    select_eraser();
    drag(400, 300);
    select_pen(); // mid-stroke: the stroke keeps erasing
    drag(402, 300);
    for (int x = 80; x <= 82; ++x) {
        d.set_mask(x, 92, false);
    }
    EXPECT_SAME_BYTES(doc().bytes, d.bytes);
    EXPECT_EQ(pixel(401, 300), 2); // layer 1 shows again
    EXPECT_EQ(pixel(403, 300), 15);
    drag(402, 300, 0);
    drag(410, 300);
    d.set_colour(0, 90, 92, 4);
    EXPECT_SAME_BYTES(doc().bytes, d.bytes);
}

TEST_F(Pen, the_draw_layer_is_read_at_every_point_of_a_stroke) {
    editor::set_pen_colour(4);
    Doc expected = doc();
    drag(400, 300);
    editor::set_draw_layer(1);
    drag(401, 300);
    expected.set_colour(0, 80, 92, 4);
    expected.set_mask(80, 92, true);
    expected.set_colour(1, 80, 92, 4); // shown under mask 1: hidden, no redraw needed
    expected.set_colour(1, 81, 92, 4);
    EXPECT_SAME_BYTES(doc().bytes, expected.bytes);
    EXPECT_EQ(pixel(401, 300), 4);
}

TEST_F(Pen, draw_layer_indicator_ends_the_previous_stroke) {
    editor::set_pen_colour(4);
    Doc expected = doc();
    drag(400, 300);
    editor::draw_layer_indicator();
    drag(410, 300); // starts afresh: a single point, no line from 400
    expected.set_colour(0, 80, 92, 4);
    expected.set_mask(80, 92, true);
    expected.set_colour(0, 90, 92, 4);
    expected.set_mask(90, 92, true);
    EXPECT_SAME_BYTES(doc().bytes, expected.bytes);
}

TEST_F(Pen, strokes_and_clicks_never_write_graphics_memory_under_a_visible_cursor) {
    editor::set_pen_colour(4);
    ASSERT_TRUE(editor::mouse_reset());
    editor::mouse_show();
    ASSERT_TRUE(m->mouse.cursor_visible());
    const uint64_t before = m->counters.graphics_writes_cursor_shown;
    drag(400, 300);
    drag(450, 330);
    click(101, 623); // swatch 5
    click(540, 640); // eraser
    EXPECT_EQ(m->counters.graphics_writes_cursor_shown, before);
    EXPECT_TRUE(m->mouse.cursor_visible());
    EXPECT_EQ(m->counters.grcg_left_on, 0u);
}

TEST_F(Pen, edit_click_offers_the_press_to_each_panel_in_turn) {
    click(101, 623); // palette panel: swatch 5
    EXPECT_EQ(editor::get_pen_colour(), 5);
    click(310, 620); // protection grid: layer 0, colour 0
    EXPECT_EQ(editor::is_protected(0, 0), 1);
    click(513, 617); // brush 0
    EXPECT_EQ(editor::selected_brush(), 0);
    click(540, 640); // eraser
    EXPECT_EQ(editor::selected_tool_id(), 1);
    // A press on the canvas belongs to no panel and paints nothing.
    const Doc before = doc();
    click(400, 300);
    EXPECT_SAME_BYTES(doc().bytes, before.bytes);
}

TEST_F(Pen, a_stroke_is_one_picture_pixel_wide_whatever_brush_is_selected) {
    click(513, 617); // brush 0, the disc
    editor::set_pen_colour(4);
    Doc expected = doc();
    drag(400, 300);
    drag(403, 300);
    for (int x = 80; x <= 83; ++x) {
        expected.set_colour(0, x, 92, 4);
        expected.set_mask(x, 92, true);
    }
    EXPECT_SAME_BYTES(doc().bytes, expected.bytes);
}

// ---- the draw layer --------------------------------------------------------------------------

TEST_F(Pen, set_draw_layer_accepts_0_and_1_and_redraws_the_digit) {
    constexpr uint8_t kOne[7] = {0x08, 0x18, 0x28, 0x08, 0x08, 0x08, 0x3C};
    constexpr uint8_t kD[7] = {0x78, 0x44, 0x42, 0x42, 0x42, 0x44, 0x78};
    editor::set_draw_layer(1);
    EXPECT_EQ(editor::get_draw_layer(), 1);
    for (int r = 0; r < 7; ++r) {
        for (int b = 0; b < 7; ++b) { // 7 columns: the digit's eighth overlaps nothing here
            EXPECT_EQ(pixel(471 + b, 616 + r), (kOne[r] & (0x80 >> b)) ? 15 : 8) << r << "," << b;
            EXPECT_EQ(pixel(464 + b, 616 + r), (kD[r] & (0x80 >> b)) ? 15 : 8) << r << "," << b;
        }
    }
    editor::fill_rect(471, 616, 8, 7, 2);
    editor::set_draw_layer(2);
    EXPECT_EQ(editor::get_draw_layer(), 1);
    EXPECT_EQ(pixel(471, 616), 2);
    EXPECT_EQ(pixel(474, 619), 2);
    editor::set_draw_layer(0);
    EXPECT_EQ(editor::get_draw_layer(), 0);
    EXPECT_EQ(pixel(471, 616), 8);
    EXPECT_EQ(pixel(474, 619), 15); // "0" row 3 is 5Ah
}

} // namespace
