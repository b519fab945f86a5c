// The palette panel against the screen: swatch faces and edges, the value digits and their
// overlapping hit rows, the pen and backdrop colours.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "editor/display/primitives.h"
#include "editor/display/renderer.h"
#include "editor/display/views.h"
#include "editor/document/planes.h"
#include "editor/frame/startup.h"
#include "editor/frame/state.h"
#include "editor/palette/panel.h"
#include "editor/palette/resident.h"
#include "editor_session.h"
#include "machine/loader.h"
#include "machine/machine.h"

namespace {

// Digit glyphs of the built-in font, as the screen must show them.
constexpr uint8_t kDigitRows[10][7] = {
    {0x3C, 0x42, 0x42, 0x5A, 0x42, 0x42, 0x3C}, {0x08, 0x18, 0x28, 0x08, 0x08, 0x08, 0x3C},
    {0x3C, 0x42, 0x42, 0x04, 0x18, 0x20, 0x7E}, {0x3C, 0x42, 0x02, 0x1C, 0x02, 0x42, 0x3C},
    {0x04, 0x0C, 0x14, 0x24, 0x44, 0x7E, 0x04}, {0x7E, 0x40, 0x40, 0x7C, 0x02, 0x42, 0x3C},
    {0x3C, 0x42, 0x40, 0x7C, 0x42, 0x42, 0x3C}, {0x7E, 0x42, 0x04, 0x08, 0x08, 0x10, 0x10},
    {0x3C, 0x42, 0x42, 0x3C, 0x42, 0x42, 0x3C}, {0x3C, 0x42, 0x42, 0x3E, 0x02, 0x42, 0x3C},
};
constexpr uint8_t kTRows[7] = {0x7E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08};

constexpr uint16_t kDefaultPalette[16] = {0x000, 0x007, 0x070, 0x077, 0x700, 0x707, 0x770, 0x777,
                                          0x444, 0x00F, 0x0F0, 0x0FF, 0xF00, 0xF0F, 0xFF0, 0xFFF};

int x0_of(int colour) {
    return 16 + 16 * colour;
}

class PalettePanel : public ::testing::Test, protected test_session::FreshProgram {
  protected:
    void SetUp() override {
        boot();
        editor::set_resident_palette_segment(editor::find_resident_palette());
        ASSERT_NE(editor::resident_palette_segment(), 0);
        editor::assign_planes(editor::first_free_paragraph());
        editor::fill_initial_planes();
        editor::load_default_palette();
        editor::fill_rect(0, 608, 1120, 142, 8);
        editor::draw_palette_panel();
    }

    std::array<uint16_t, 16> palette() const {
        std::array<uint16_t, 16> entries{};
        for (uint8_t i = 0; i < 16; ++i) {
            entries[i] = editor::get_palette_entry(i);
        }
        return entries;
    }

    uint16_t click(uint16_t x, uint16_t y, uint8_t buttons) {
        editor::MouseState press{x, y, 1, buttons};
        return editor::palette_panel_click(press);
    }

    // The 14 x 33 value area of a colour: background 8, the digits of red, green and blue in
    // colour 15, tens at x0 + 1 and units at x0 + 8.
    void expect_values(int colour, int red, int green, int blue) {
        const int x0 = x0_of(colour);
        const int values[3] = {red, green, blue};
        const int rows[3] = {637, 650, 663};
        for (int y = 637; y <= 669; ++y) {
            for (int x = x0 + 1; x <= x0 + 14; ++x) {
                int expected = 8;
                for (int r = 0; r < 3; ++r) {
                    if (y < rows[r] || y >= rows[r] + 7) {
                        continue;
                    }
                    const int digits[2] = {values[r] / 10, values[r] % 10};
                    const int lefts[2] = {x0 + 1, x0 + 8};
                    for (int d = 0; d < 2; ++d) {
                        const int bx = x - lefts[d];
                        if (bx >= 0 && bx < 8 &&
                            (kDigitRows[digits[d]][y - rows[r]] & (0x80 >> bx)) != 0) {
                            expected = 15;
                        }
                    }
                }
                ASSERT_EQ(pixel(x, y), expected) << "colour " << colour << " at " << x << "," << y;
            }
        }
    }

    void expect_raised(int colour) {
        const int x0 = x0_of(colour);
        for (int x = x0 + 1; x <= x0 + 14; ++x) {
            EXPECT_EQ(pixel(x, 616), 15);
            EXPECT_EQ(pixel(x, 631), 0);
        }
        for (int y = 617; y <= 630; ++y) {
            EXPECT_EQ(pixel(x0, y), 15);
            EXPECT_EQ(pixel(x0 + 15, y), 0);
            for (int x = x0 + 1; x <= x0 + 14; ++x) {
                ASSERT_EQ(pixel(x, y), colour) << x << "," << y;
            }
        }
    }

    void expect_pressed(int colour) {
        const int x0 = x0_of(colour);
        for (int x = x0 + 1; x <= x0 + 14; ++x) {
            EXPECT_EQ(pixel(x, 616), 0);
            EXPECT_EQ(pixel(x, 617), 0);
            EXPECT_EQ(pixel(x, 630), 15);
            EXPECT_EQ(pixel(x, 631), 15);
        }
        for (int y = 617; y <= 630; ++y) {
            EXPECT_EQ(pixel(x0, y), 0);
            EXPECT_EQ(pixel(x0 + 15, y), 15);
        }
        for (int y = 618; y <= 629; ++y) {
            EXPECT_EQ(pixel(x0 + 1, y), 0);
            EXPECT_EQ(pixel(x0 + 14, y), 15);
            for (int x = x0 + 2; x <= x0 + 13; ++x) {
                ASSERT_EQ(pixel(x, y), colour) << x << "," << y;
            }
        }
    }

    void expect_marker_at(int b) {
        for (int y = 678; y <= 685; ++y) {
            for (int x = 16; x <= 271; ++x) {
                const int bx = x - (16 * b + 18);
                const bool set = y < 685 && bx >= 0 && bx < 8 && (kTRows[y - 678] & (0x80 >> bx));
                ASSERT_EQ(pixel(x, y), set ? 15 : 8) << x << "," << y;
            }
        }
    }
};

TEST_F(PalettePanel, at_start_swatch_0_is_pressed_the_rest_raised_and_the_t_stands_at_x_18) {
    expect_pressed(0);
    for (int i = 1; i < 16; ++i) {
        expect_raised(i);
    }
    expect_marker_at(0);
    // Swatch corners are never drawn; they keep the panel colour.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(pixel(x0_of(i), 616), 8);
        EXPECT_EQ(pixel(x0_of(i) + 15, 631), 8);
    }
}

TEST_F(PalettePanel, labels_frames_and_values_show_the_resident_block) {
    for (int i = 0; i < 16; ++i) {
        const uint16_t p = kDefaultPalette[i];
        expect_values(i, (p >> 4) & 15, (p >> 8) & 15, p & 15);
        const int x0 = x0_of(i);
        for (int x = x0 + 1; x <= x0 + 14; ++x) {
            EXPECT_EQ(pixel(x, 632), 15);
            EXPECT_EQ(pixel(x, 674), 0);
        }
        for (int y = 633; y <= 673; ++y) {
            EXPECT_EQ(pixel(x0, y), 15);
            EXPECT_EQ(pixel(x0 + 15, y), 0);
        }
        EXPECT_EQ(pixel(x0, 632), 8);
        EXPECT_EQ(pixel(x0 + 15, 674), 8);
    }
    // "R" row 0 is 7Ch: pixels 1..5 of the cell at (4, 637); "G" and "B" below it.
    for (int x = 4; x < 12; ++x) {
        EXPECT_EQ(pixel(x, 637), (x >= 5 && x <= 9) ? 15 : 8);
        EXPECT_EQ(pixel(x, 663), (x >= 5 && x <= 9) ? 15 : 8);
    }
    EXPECT_EQ(pixel(6, 650), 15);
}

TEST_F(PalettePanel, draw_swatch_shows_7_as_07_and_15_as_15_and_ignores_index_16) {
    editor::set_palette_entry(3, 0x7F0, 0); // green 7, red 15, blue 0
    editor::draw_swatch(3);
    expect_values(3, 15, 7, 0);
    const auto before = vram();
    editor::draw_swatch(16);
    EXPECT_EQ(vram(), before);
}

TEST_F(PalettePanel, left_press_on_another_face_moves_the_pen_and_redraws_both_swatches) {
    editor::set_pen_colour(2);
    expect_pressed(2);
    expect_raised(0);
    EXPECT_EQ(click(static_cast<uint16_t>(x0_of(5) + 7), 623, 1), 1);
    EXPECT_EQ(editor::get_pen_colour(), 5);
    expect_raised(2);
    expect_pressed(5);
}

TEST_F(PalettePanel, left_press_on_the_pen_colours_own_face_redraws_nothing) {
    editor::set_pen_colour(2);
    editor::fill_rect(static_cast<uint16_t>(x0_of(2) + 5), 620, 3, 3, 9); // a mark to survive
    const auto before = vram();
    EXPECT_EQ(click(static_cast<uint16_t>(x0_of(2) + 1), 617, 1), 1);
    EXPECT_EQ(editor::get_pen_colour(), 2);
    EXPECT_EQ(vram(), before);
}

struct ClickCase {
    const char* what;
    uint16_t x, y;
    uint8_t buttons;
    uint16_t taken;
    uint8_t pen_after;
    int entry;       // -1: no entry changes
    uint16_t packed; // its packed colour afterwards
};

class PalettePanelClicks : public PalettePanel, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(PalettePanelClicks, press_is_taken_and_acts_as_the_table_says) {
    const ClickCase& c = GetParam();
    editor::set_pen_colour(2);
    auto expected = palette();
    if (c.entry >= 0) {
        expected[c.entry] = c.packed;
    }
    EXPECT_EQ(click(c.x, c.y, c.buttons), c.taken) << c.what;
    EXPECT_EQ(editor::get_pen_colour(), c.pen_after) << c.what;
    EXPECT_EQ(palette(), expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PalettePanelClicks,
    ::testing::Values(
        ClickCase{"left on face 5", 101, 623, 1, 1, 5, -1, 0},
        ClickCase{"left on face 5, last pixel", 110, 630, 1, 1, 5, -1, 0},
        ClickCase{"right on face 5", 101, 623, 2, 1, 2, -1, 0},
        ClickCase{"left on the left edge x0 of swatch 5", 96, 623, 1, 1, 2, -1, 0},
        ClickCase{"left on the right edge x0+15 of swatch 5", 111, 623, 1, 1, 2, -1, 0},
        ClickCase{"left on the top edge y 616", 101, 616, 1, 1, 2, -1, 0},
        ClickCase{"left on the bottom edge y 631", 101, 631, 1, 1, 2, -1, 0},
        ClickCase{"left on red of 3", 66, 640, 1, 1, 2, 3, 0x087},
        ClickCase{"left on red of 3 at the last tens pixel x0+8", 72, 640, 1, 1, 2, 3, 0x087},
        ClickCase{"left at y 650 raises red, not green", 66, 650, 1, 1, 2, 3, 0x087},
        ClickCase{"left at y 651 raises green", 66, 651, 1, 1, 2, 3, 0x177},
        ClickCase{"left at y 663 raises green, not blue", 66, 663, 1, 1, 2, 3, 0x177},
        ClickCase{"left at y 664 raises blue", 66, 664, 1, 1, 2, 3, 0x078},
        ClickCase{"left at y 673 raises blue", 66, 673, 1, 1, 2, 3, 0x078},
        ClickCase{"right on red of 3 lowers it", 66, 637, 2, 1, 2, 3, 0x067},
        ClickCase{"left over the units digit x0+9", 73, 640, 1, 1, 2, -1, 0},
        ClickCase{"left over the units digit x0+15", 79, 640, 1, 1, 2, -1, 0},
        ClickCase{"left on the frame column x0", 64, 640, 1, 1, 2, -1, 0},
        ClickCase{"left in the gap above the red row", 66, 636, 1, 1, 2, -1, 0},
        ClickCase{"left on the value frame top", 66, 632, 1, 1, 2, -1, 0},
        ClickCase{"left on red of 10 (15) stays 15", 178, 640, 1, 1, 2, 10, 0x0F0},
        ClickCase{"right on blue of 0 (0) stays 0", 18, 665, 2, 1, 2, 0, 0x000},
        ClickCase{"right on green of 12 F00h writes E00h", 210, 655, 2, 1, 2, 12, 0xE00},
        ClickCase{"left on blue of 15 (15) stays 15", 258, 665, 1, 1, 2, 15, 0xFFF},
        ClickCase{"x 272 is not the panel's", 272, 640, 1, 0, 2, -1, 0},
        ClickCase{"y 674 is not the panel's", 66, 674, 1, 0, 2, -1, 0},
        ClickCase{"x 15 is not the panel's", 15, 623, 1, 0, 2, -1, 0},
        ClickCase{"y 615 is not the panel's", 101, 615, 1, 0, 2, -1, 0}));

TEST_F(PalettePanel, a_refused_step_still_rewrites_the_entry_and_redraws_its_swatch) {
    // Colour 10 has red 15. Spoil its hardware entry and its swatch first: the press must put
    // both back.
    m->out8(0xA8, 10);
    m->out8(0xAA, 3);
    m->out8(0xAC, 3);
    m->out8(0xAE, 3);
    editor::fill_rect(static_cast<uint16_t>(x0_of(10)), 616, 16, 59, 5);
    EXPECT_EQ(click(static_cast<uint16_t>(x0_of(10) + 2), 640, 1), 1);
    const auto hw = m->gfx.palette(10);
    EXPECT_EQ(hw.g, 0);
    EXPECT_EQ(hw.r, 15);
    EXPECT_EQ(hw.b, 0);
    expect_raised(10);
    expect_values(10, 15, 0, 0);
}

TEST_F(PalettePanel, right_press_on_green_of_12_reaches_hardware_block_and_digits) {
    EXPECT_EQ(click(210, 655, 2), 1);
    const auto hw = m->gfx.palette(12);
    EXPECT_EQ(hw.g, 14);
    EXPECT_EQ(hw.r, 0);
    EXPECT_EQ(hw.b, 0);
    EXPECT_EQ(editor::palette_component(12, 0), 14);
    expect_values(12, 0, 14, 0);
}

TEST_F(PalettePanel, backdrop_colour_16_is_ignored) {
    const auto before = vram();
    editor::set_backdrop_colour(16);
    EXPECT_EQ(editor::get_backdrop_colour(), 0);
    EXPECT_EQ(vram(), before);
}

TEST_F(PalettePanel, backdrop_colour_moves_the_t_and_redraws_the_canvas_only_in_source_1) {
    editor::set_view_mode(editor::kWholeView);
    // Display source 0: the canvas is left alone, so a mark on it survives.
    editor::fill_rect(0, 0, 8, 8, 5);
    editor::set_backdrop_colour(3);
    EXPECT_EQ(editor::get_backdrop_colour(), 3);
    expect_marker_at(3); // the "T" at x 66
    EXPECT_EQ(pixel(0, 0), 5);

    editor::set_display_source(editor::kSourceLayer1);
    editor::fill_rect(0, 0, 8, 8, 5);
    editor::set_backdrop_colour(4);
    EXPECT_EQ(pixel(0, 0), 5);

    // Display source 1 shows the backdrop where the mask is 0 (all of the initial picture).
    editor::set_display_source(editor::kSourceLayer0);
    editor::fill_rect(0, 0, 8, 8, 5);
    editor::set_backdrop_colour(6);
    expect_marker_at(6);
    EXPECT_EQ(pixel(0, 0), 8); // the checkerboard again
    EXPECT_EQ(pixel(320, 208), 6);
    EXPECT_EQ(pixel(959, 607), 6);
}

} // namespace
