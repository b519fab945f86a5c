// The colour-protection grid and the brush and tool buttons against the screen: which presses
// each panel takes, what they switch, and how the switches look afterwards.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "editor/display/primitives.h"
#include "editor/editing/panels.h"
#include "editor/frame/state.h"
#include "editor/palette/resident.h"
#include "editor_session.h"
#include "machine/loader.h"
#include "machine/machine.h"

namespace {

class Panels : public ::testing::Test, protected test_session::FreshProgram {
  protected:
    void SetUp() override {
        boot();
        editor::set_resident_palette_segment(editor::find_resident_palette());
        editor::fill_rect(0, 608, 1120, 142, 8);
        editor::draw_protection_panel();
        editor::draw_brush_buttons();
        editor::draw_tool_buttons();
    }

    static editor::MouseState press(uint16_t x, uint16_t y, uint8_t buttons = 1) {
        return editor::MouseState{x, y, 1, buttons};
    }

    static int cell_x(int c) { return 304 + 16 * (c % 8); }
    static int cell_y(int layer, int c) { return 616 + 16 * (c / 8) + 48 * layer; }

    uint16_t toggle_cell(int layer, int c) {
        return editor::protection_click(press(static_cast<uint16_t>(cell_x(c) + 5),
                                              static_cast<uint16_t>(cell_y(layer, c) + 9)));
    }

    std::vector<int> flags(int layer) const {
        std::vector<int> f;
        for (uint8_t c = 0; c < 16; ++c) {
            f.push_back(editor::is_protected(static_cast<uint8_t>(layer), c));
        }
        return f;
    }

    // A cell face: colour c, with the slash mark (a dark line x + y = X + Y + 14, a light one
    // x + y = X + Y + 15 from the bottom-left to the top-right) when protected.
    void expect_cell(int layer, int c, bool slashed) {
        const int X = cell_x(c);
        const int Y = cell_y(layer, c);
        for (int y = Y + 1; y <= Y + 14; ++y) {
            for (int x = X + 1; x <= X + 14; ++x) {
                int expected = c;
                if (slashed && x + y == X + Y + 14 && x <= X + 13 && y <= Y + 13) {
                    expected = 0;
                } else if (slashed && x + y == X + Y + 15) {
                    expected = 15;
                }
                ASSERT_EQ(pixel(x, y), expected)
                    << "layer " << layer << " colour " << c << " at " << x << "," << y;
            }
        }
    }

    void expect_raised_square(int X, int Y) {
        for (int i = 1; i <= 14; ++i) {
            EXPECT_EQ(pixel(X + i, Y), 15);
            EXPECT_EQ(pixel(X, Y + i), 15);
            EXPECT_EQ(pixel(X + i, Y + 15), 0);
            EXPECT_EQ(pixel(X + 15, Y + i), 0);
        }
    }

    void expect_button_frame(int X, int Y, bool selected) {
        const int c1 = selected ? 0 : 15;
        const int c2 = selected ? 15 : 0;
        for (int i = 1; i <= 16; ++i) {
            EXPECT_EQ(pixel(X + i, Y), c1);
            EXPECT_EQ(pixel(X, Y + i), c1);
            EXPECT_EQ(pixel(X + i, Y + 17), c2);
            EXPECT_EQ(pixel(X + 17, Y + i), c2);
        }
    }
};

TEST_F(Panels, at_start_every_cell_is_raised_shows_its_colour_and_nothing_is_protected) {
    for (int layer = 0; layer < 2; ++layer) {
        for (int c = 0; c < 16; ++c) {
            expect_raised_square(cell_x(c), cell_y(layer, c));
            expect_cell(layer, c, false);
        }
        EXPECT_EQ(flags(layer), std::vector<int>(16, 0));
    }
    EXPECT_EQ(editor::mask_lock(0), 0);
    EXPECT_EQ(editor::selected_brush(), 4);
    EXPECT_EQ(editor::selected_tool_id(), 0);
    for (auto [x, y] : {std::pair{432, 616}, {432, 632}, {416, 648}, {432, 664}, {432, 680}}) {
        expect_raised_square(x, y);
    }
    // Icon 1 (bypass), row 2: bitmap A 27F8h in colour 15 over bitmap B 1004h in colour 0.
    EXPECT_EQ(pixel(433 + 2, 617 + 2), 15);
    EXPECT_EQ(pixel(433 + 3, 617 + 2), 0);
    EXPECT_EQ(pixel(433 + 0, 617 + 2), 8);
    // Icon 0 (invert) of layer 1, row 5: A FE40h sets pixel 0.
    EXPECT_EQ(pixel(433, 681 + 5), 15);
    // Icon 2 (mask lock), row 12: B FFC0h in colour 0.
    EXPECT_EQ(pixel(417, 649 + 12), 0);
}

struct MissCase {
    uint16_t x, y;
    uint8_t buttons;
    uint16_t taken;
};

TEST_F(Panels, presses_on_no_control_are_taken_inside_the_area_and_change_nothing) {
    const MissCase cases[] = {
        {304, 616, 1, 1}, // the frame of layer 0, colour 0
        {440, 720, 1, 1}, // inside the area, below everything
        {447, 727, 1, 1}, // the area's last pixel
        {310, 622, 2, 1}, // right press on a cell face
        {420, 652, 2, 1}, // right press on the mask lock
        {436, 620, 2, 1}, // right press on the bypass switch
        {432, 620, 1, 1}, // the bypass switch's frame
        {303, 622, 1, 0}, {448, 622, 1, 0}, {310, 615, 1, 0}, {310, 728, 1, 0},
    };
    const auto before = vram();
    for (const MissCase& c : cases) {
        EXPECT_EQ(editor::protection_click(press(c.x, c.y, c.buttons)), c.taken)
            << c.x << "," << c.y;
    }
    EXPECT_EQ(flags(0), std::vector<int>(16, 0));
    EXPECT_EQ(flags(1), std::vector<int>(16, 0));
    EXPECT_EQ(editor::mask_lock(0), 0);
    EXPECT_EQ(vram(), before);
}

TEST_F(Panels, a_cell_press_flips_that_flag_and_its_slash_mark) {
    EXPECT_EQ(toggle_cell(1, 11), 1);
    auto expected = std::vector<int>(16, 0);
    expected[11] = 1;
    EXPECT_EQ(flags(1), expected);
    EXPECT_EQ(flags(0), std::vector<int>(16, 0));
    expect_cell(1, 11, true);
    expect_cell(0, 11, false);
    EXPECT_EQ(toggle_cell(1, 11), 1);
    EXPECT_EQ(flags(1), std::vector<int>(16, 0));
    expect_cell(1, 11, false);
}

TEST_F(Panels, invert_twice_restores_and_once_swaps_protected_and_free_colours) {
    toggle_cell(0, 3);
    toggle_cell(0, 5);
    const editor::MouseState invert0 = press(440, 640);
    EXPECT_EQ(editor::protection_click(invert0), 1);
    auto expected = std::vector<int>(16, 1);
    expected[3] = 0;
    expected[5] = 0;
    EXPECT_EQ(flags(0), expected);
    EXPECT_EQ(flags(1), std::vector<int>(16, 0));
    for (int c = 0; c < 16; ++c) {
        expect_cell(0, c, c != 3 && c != 5);
    }
    EXPECT_EQ(editor::protection_click(invert0), 1);
    expected = std::vector<int>(16, 0);
    expected[3] = 1;
    expected[5] = 1;
    EXPECT_EQ(flags(0), expected);

    EXPECT_EQ(editor::protection_click(press(433, 681)), 1); // layer 1's invert, first pixel
    EXPECT_EQ(flags(1), std::vector<int>(16, 1));
    expect_cell(1, 15, true);
}

TEST_F(Panels, bypass_suspends_a_layers_protection_and_keeps_its_marks) {
    toggle_cell(0, 3);
    toggle_cell(1, 3);
    EXPECT_EQ(editor::protection_click(press(440, 624)), 1);
    EXPECT_EQ(editor::is_protected(0, 3), 0);
    EXPECT_EQ(editor::is_protected(1, 3), 1);
    expect_cell(0, 3, true);
    // Pressed look: dark top and left, light bottom and right, inner shadow.
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(pixel(433 + i, 616), 0);
        EXPECT_EQ(pixel(432, 617 + i), 0);
        EXPECT_EQ(pixel(433 + i, 631), 15);
        EXPECT_EQ(pixel(447, 617 + i), 15);
        EXPECT_EQ(pixel(433 + i, 617), 0);
    }
    for (int i = 0; i < 13; ++i) {
        EXPECT_EQ(pixel(433, 618 + i), 0);
    }
    // Icon 1 inverted: row 2's A pixel (x 435) black, B pixel (x 436) white.
    EXPECT_EQ(pixel(435, 619), 0);
    EXPECT_EQ(pixel(436, 619), 15);

    EXPECT_EQ(editor::protection_click(press(440, 624)), 1);
    EXPECT_EQ(editor::is_protected(0, 3), 1);
    expect_raised_square(432, 616);
    EXPECT_EQ(pixel(435, 619), 15);
    EXPECT_EQ(pixel(436, 619), 0);
    EXPECT_EQ(pixel(434, 618), 8); // the face was cleared of the shadow

    EXPECT_EQ(editor::protection_click(press(446, 677)), 1); // layer 1's bypass
    EXPECT_EQ(editor::is_protected(1, 3), 0);
    EXPECT_EQ(editor::is_protected(0, 3), 1);
}

TEST_F(Panels, mask_lock_is_option_0_only_and_shows_a_slash_when_on) {
    EXPECT_EQ(editor::protection_click(press(417, 649)), 1);
    EXPECT_EQ(editor::mask_lock(0), 1);
    EXPECT_EQ(editor::mask_lock(1), 0);
    // The slash is drawn over the icon: dark on x + y = 1078, light on x + y = 1079.
    EXPECT_EQ(pixel(416 + 7, 648 + 7), 0);
    EXPECT_EQ(pixel(416 + 12, 648 + 2), 0);
    EXPECT_EQ(pixel(416 + 8, 648 + 7), 15);
    EXPECT_EQ(pixel(416 + 1, 648 + 14), 15);
    EXPECT_EQ(editor::protection_click(press(430, 662)), 1);
    EXPECT_EQ(editor::mask_lock(0), 0);
    // Off again: the icon alone, on a cleared face.
    EXPECT_EQ(pixel(416 + 1, 648 + 14), 8);
    EXPECT_EQ(pixel(416 + 12, 648 + 2), 8);
    EXPECT_EQ(pixel(416 + 7, 648 + 7), 15);
}

TEST_F(Panels, is_protected_is_0_for_layer_2_and_colour_16) {
    const editor::MouseState invert0 = press(440, 640);
    editor::protection_click(invert0);
    EXPECT_EQ(editor::is_protected(0, 15), 1);
    EXPECT_EQ(editor::is_protected(2, 0), 0);
    EXPECT_EQ(editor::is_protected(0, 16), 0);
}

TEST_F(Panels, brush_buttons_at_start_show_brush_4_sunken_and_shapes_centred) {
    for (int i = 0; i < 5; ++i) {
        expect_button_frame(512 + 18 * i, 616, i == 4);
    }
    // Brush 4, one pixel, black on its sunken button at (514 + 72 + 7, 618 + 7).
    EXPECT_EQ(pixel(593, 625), 0);
    EXPECT_EQ(pixel(592, 625), 8);
    // Brush 0, the 6 x 6 disc, white at x 519..524, y 623..628: row 0 30h, row 2 FCh.
    EXPECT_EQ(pixel(520, 623), 8);
    EXPECT_EQ(pixel(521, 623), 15);
    EXPECT_EQ(pixel(522, 623), 15);
    EXPECT_EQ(pixel(523, 623), 8);
    for (int x = 519; x <= 524; ++x) {
        EXPECT_EQ(pixel(x, 625), 15);
    }
    EXPECT_EQ(pixel(518, 625), 8);
    EXPECT_EQ(pixel(525, 625), 8);
    // Brush 2, the cross 3 x 3, at x = 514 + 36 + 6 = 556, y = 618 + 6 = 624.
    EXPECT_EQ(pixel(557, 624), 15);
    EXPECT_EQ(pixel(556, 625), 15);
    EXPECT_EQ(pixel(556, 624), 8);
}

TEST_F(Panels, brush_press_selects_the_brush_and_redraws_old_and_new_buttons) {
    EXPECT_EQ(editor::brush_click(press(513, 617)), 1);
    EXPECT_EQ(editor::selected_brush(), 0);
    expect_button_frame(512, 616, true);
    expect_button_frame(584, 616, false);
    EXPECT_EQ(pixel(521, 623), 0);  // brush 0 now black
    EXPECT_EQ(pixel(593, 625), 15); // brush 4 now white
    for (int y = 617; y <= 632; ++y) {
        EXPECT_EQ(pixel(513, y), 8);
    }

    const auto before = vram();
    EXPECT_EQ(editor::brush_click(press(560, 620, 2)), 1); // right press: taken, no change
    EXPECT_EQ(editor::brush_click(press(530, 620)), 1);    // the frame between buttons 0 and 1
    EXPECT_EQ(editor::brush_click(press(601, 633)), 1);    // last pixel of the area
    EXPECT_EQ(editor::selected_brush(), 0);
    EXPECT_EQ(vram(), before);
    EXPECT_EQ(editor::brush_click(press(602, 620)), 0);
    EXPECT_EQ(editor::brush_click(press(520, 634)), 0);
}

TEST_F(Panels, tool_press_selects_the_eraser_and_inverts_the_icons) {
    expect_button_frame(512, 634, true);
    expect_button_frame(530, 634, false);
    // Eraser icon 4, row 2: A 0040h sets pixel 9, drawn white while not selected.
    EXPECT_EQ(pixel(531 + 9, 635 + 2), 15);
    // Pen icon 3, row 0: A 0D20h sets pixel 4, drawn black on the selected button.
    EXPECT_EQ(pixel(513 + 4, 635), 0);

    EXPECT_EQ(editor::tool_click(press(540, 640)), 1);
    EXPECT_EQ(editor::selected_tool_id(), 1);
    expect_button_frame(512, 634, false);
    expect_button_frame(530, 634, true);
    EXPECT_EQ(pixel(531 + 9, 635 + 2), 0);
    EXPECT_EQ(pixel(513 + 4, 635), 15);
    // Eraser icon row 15: B 03FFh in white on the selected button.
    EXPECT_EQ(pixel(531 + 15, 635 + 15), 15);

    const auto before = vram();
    EXPECT_EQ(editor::tool_click(press(520, 640, 2)), 1);
    EXPECT_EQ(editor::tool_click(press(547, 651)), 1);
    EXPECT_EQ(editor::selected_tool_id(), 1);
    EXPECT_EQ(vram(), before);
    EXPECT_EQ(editor::tool_click(press(520, 640)), 1);
    EXPECT_EQ(editor::selected_tool_id(), 0);
}

TEST_F(Panels, the_press_right_of_the_eraser_belongs_to_no_panel) {
    const editor::MouseState p = press(548, 640);
    EXPECT_EQ(editor::protection_click(p), 0);
    EXPECT_EQ(editor::brush_click(p), 0);
    EXPECT_EQ(editor::tool_click(p), 0);
    EXPECT_EQ(editor::tool_click(press(520, 652)), 0);
    EXPECT_EQ(editor::tool_click(press(511, 640)), 0);
}

TEST_F(Panels, reset_editing_state_brings_back_the_start_values) {
    toggle_cell(0, 1);
    editor::protection_click(press(420, 652));
    editor::protection_click(press(440, 624));
    editor::brush_click(press(513, 617));
    editor::tool_click(press(540, 640));
    editor::reset_editing_state();
    EXPECT_EQ(editor::mask_lock(0), 0);
    EXPECT_EQ(editor::selected_brush(), 4);
    EXPECT_EQ(editor::selected_tool_id(), 0);
    EXPECT_EQ(flags(0), std::vector<int>(16, 0));
    toggle_cell(0, 1);
    EXPECT_EQ(editor::is_protected(0, 1), 1); // bypass is off again
}

} // namespace
