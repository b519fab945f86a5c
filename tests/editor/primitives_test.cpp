// Drawing primitives against the machine's graphics memory: exactly which pixels each shape
// changes, in which colour, across the two memory windows, and that the GRCG is off afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "editor/display/graphics.h"
#include "editor/display/primitives.h"
#include "editor/frame/state.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "pixel_sets.h"

namespace {

using test_pixels::Pixels;
using test_pixels::rect;

constexpr uint8_t kBackground = 6;

class PrimitivesTest : public ::testing::Test {
  protected:
    std::unique_ptr<pc98::Machine> m = std::make_unique<pc98::Machine>();
    pc98::MachineScope scope{*m};

    void SetUp() override {
        editor::reset_program_state();
        for (int k = 0; k < 4; ++k) {
            std::memset(m->gfx.plane(k), (kBackground >> k) & 1 ? 0xFF : 0x00,
                        pc98::Graphics::kPlaneBytes);
        }
    }

    // Every screen pixel that no longer has the background colour.
    Pixels changed() const {
        Pixels out;
        for (int y = 0; y < pc98::Graphics::kHeight; ++y) {
            for (int x = 0; x < pc98::Graphics::kWidth; ++x) {
                if (m->gfx.pixel(x, y) != kBackground) {
                    out.insert({x, y});
                }
            }
        }
        return out;
    }

    void expect_grcg_off() const {
        EXPECT_EQ(editor::graphics_state().flags, 0);
        EXPECT_FALSE(m->gfx.grcg_enabled());
        EXPECT_EQ(m->ram()[0x0495], 0);
    }
};

TEST_F(PrimitivesTest, hline_inside_one_word_sets_only_its_pixels) {
    editor::draw_hline(3, 20, 5, 12);
    EXPECT_EQ(changed(), rect(3, 20, 5, 1));
    EXPECT_EQ(m->gfx.pixel(3, 20), 12);
    EXPECT_EQ(m->gfx.pixel(7, 20), 12);
    expect_grcg_off();
}

TEST_F(PrimitivesTest, hline_over_three_words_uses_both_edge_masks) {
    editor::draw_hline(10, 21, 30, 1);
    EXPECT_EQ(changed(), rect(10, 21, 30, 1));
    EXPECT_EQ(m->gfx.pixel(10, 21), 1);
    EXPECT_EQ(m->gfx.pixel(39, 21), 1);
    expect_grcg_off();
}

TEST_F(PrimitivesTest, hline_ending_on_a_word_boundary_fills_the_last_word) {
    struct Case {
        uint16_t x, length;
    };
    const Case cases[] = {{0, 16}, {16, 32}, {15, 1}, {16, 1}, {1, 1118}, {0, 1120}};
    for (const Case& c : cases) {
        SetUp();
        editor::draw_hline(c.x, 700, c.length, 0);
        EXPECT_EQ(changed(), rect(c.x, 700, c.length, 1)) << c.x << " " << c.length;
    }
}

TEST_F(PrimitivesTest, vline_crosses_into_the_second_window_at_row_468) {
    editor::draw_vline(13, 460, 20, 15);
    EXPECT_EQ(changed(), rect(13, 460, 1, 20));
    EXPECT_EQ(m->gfx.pixel(13, 479), 15);
    expect_grcg_off();
}

TEST_F(PrimitivesTest, zero_sizes_draw_nothing_and_leave_the_grcg_as_it_was) {
    editor::set_tile_colour(2);
    editor::set_write_mode(0x40);
    editor::grcg_on();
    const uint8_t mode_copy = m->ram()[0x0495];
    const uint8_t bitmap[2] = {0xFF, 0xFF};
    editor::draw_hline(5, 5, 0, 9);
    editor::draw_vline(5, 5, 0, 9);
    editor::fill_rect(5, 5, 0, 4, 9);
    editor::fill_rect(5, 5, 4, 0, 9);
    editor::draw_bitmap(5, 5, 0, 1, 9, bitmap);
    editor::draw_bitmap(5, 5, 16, 0, 9, bitmap);
    EXPECT_EQ(editor::graphics_state().flags, 1);
    EXPECT_TRUE(m->gfx.grcg_enabled());
    EXPECT_EQ(m->ram()[0x0495], mode_copy);
    EXPECT_EQ(editor::graphics_state().tiles[1], 0xFF);
    editor::grcg_off();
    EXPECT_TRUE(changed().empty());
}

TEST_F(PrimitivesTest, fill_rect_across_the_window_split_covers_exactly_the_rectangle) {
    editor::fill_rect(101, 460, 37, 16, 3);
    EXPECT_EQ(changed(), rect(101, 460, 37, 16));
    EXPECT_EQ(m->gfx.pixel(137, 475), 3);
    expect_grcg_off();
}

TEST_F(PrimitivesTest, draw_line_steps_like_bresenham_and_includes_both_ends) {
    struct Case {
        int16_t x0, y0, x1, y1;
        Pixels expected;
    };
    const Case cases[] = {
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {3, 1, 0, 0, {{3, 1}, {2, 1}, {1, 0}, {0, 0}}},
        {10, 10, 10, 10, {{10, 10}}},
        {20, 466, 20, 470, {{20, 466}, {20, 467}, {20, 468}, {20, 469}, {20, 470}}},
        {30, 30, 33, 27, {{30, 30}, {31, 29}, {32, 28}, {33, 27}}},
    };
    for (const Case& c : cases) {
        SetUp();
        editor::draw_line(c.x0, c.y0, c.x1, c.y1, 14);
        EXPECT_EQ(changed(), c.expected) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
        expect_grcg_off();
    }
}

TEST_F(PrimitivesTest, glyph_changes_only_its_own_pixels_at_every_alignment) {
    const uint8_t* rows = editor::glyph_rows('A');
    ASSERT_NE(rows, nullptr);
    for (uint16_t x : {uint16_t{16}, uint16_t{19}, uint16_t{23}}) {
        SetUp();
        editor::draw_glyph(x, 464, 15, 'A');
        Pixels expected;
        for (int i = 0; i < 7; ++i) {
            for (int b = 0; b < 8; ++b) {
                if (rows[i] & (0x80 >> b)) {
                    expected.insert({x + b, 464 + i});
                }
            }
        }
        EXPECT_EQ(changed(), expected) << "x " << x;
        EXPECT_EQ(m->gfx.pixel(x + 3, 464), 15);
        expect_grcg_off();
    }
}

TEST_F(PrimitivesTest, glyph_table_has_seventeen_glyphs_in_the_middle_six_pixels) {
    int count = 0;
    for (int c = 0; c < 256; ++c) {
        const uint8_t* rows = editor::glyph_rows(static_cast<uint8_t>(c));
        if (rows == nullptr) {
            continue;
        }
        ++count;
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(rows[i] & 0x81, 0) << "character " << c;
        }
    }
    EXPECT_EQ(count, 17);
    EXPECT_EQ(editor::glyph_rows('0')[3], 0x5A);
    EXPECT_EQ(editor::glyph_rows('T')[6], 0x08);
    EXPECT_EQ(editor::glyph_rows('C'), nullptr);
    EXPECT_EQ(editor::glyph_rows('a'), nullptr);
}

TEST_F(PrimitivesTest, bitmap_at_an_unaligned_x_carries_bits_into_a_third_byte) {
    // Width 14 at x mod 8 = 3: two bitmap bytes per row reach three screen bytes.
    const uint8_t bitmap[] = {0x80, 0x04, 0x01, 0x00, 0xFF, 0xFC};
    editor::draw_bitmap(19, 300, 14, 3, 10, bitmap);
    Pixels expected = {{19, 300}, {19 + 13, 300}, {19 + 7, 301}};
    for (int i = 0; i < 14; ++i) {
        expected.insert({19 + i, 302});
    }
    EXPECT_EQ(changed(), expected);
    EXPECT_EQ(m->gfx.pixel(32, 300), 10);
    expect_grcg_off();
}

TEST_F(PrimitivesTest, bitmap_at_an_aligned_x_writes_its_bytes_unshifted) {
    const uint8_t bitmap[] = {0x81, 0x00, 0x00, 0x80};
    editor::draw_bitmap(40, 467, 9, 2, 5, bitmap);
    EXPECT_EQ(changed(), (Pixels{{40, 467}, {47, 467}, {48, 468}}));
    expect_grcg_off();
}

TEST_F(PrimitivesTest, icon_draws_bitmap_b_in_the_high_nibble_then_a_in_the_low) {
    // Icon 3, the pen: row 0 of bitmap A is 0D20h (pixels 4, 5, 7, 10), of bitmap B 0010h
    // (pixel 11); row 15 of B is 01FFh (pixels 7..15).
    editor::draw_icon(200, 100, 0x0F, 3);
    EXPECT_EQ(m->gfx.pixel(204, 100), 15);
    EXPECT_EQ(m->gfx.pixel(210, 100), 15);
    EXPECT_EQ(m->gfx.pixel(211, 100), 0);
    EXPECT_EQ(m->gfx.pixel(206, 100), kBackground);
    EXPECT_EQ(m->gfx.pixel(207, 115), 0);
    EXPECT_EQ(m->gfx.pixel(215, 115), 0);
    EXPECT_EQ(m->gfx.pixel(216, 115), kBackground);
    expect_grcg_off();

    SetUp();
    editor::draw_icon(200, 100, 0xF0, 3);
    EXPECT_EQ(m->gfx.pixel(204, 100), 0);
    EXPECT_EQ(m->gfx.pixel(211, 100), 15);
    EXPECT_EQ(m->gfx.pixel(207, 115), 15);
    expect_grcg_off();
}

TEST_F(PrimitivesTest, fourteen_pixel_icons_stay_inside_fourteen_columns) {
    for (uint8_t icon = 0; icon < 3; ++icon) {
        SetUp();
        editor::draw_icon(301, 640, 0x12, icon);
        for (const auto& p : changed()) {
            EXPECT_GE(p.first, 301);
            EXPECT_LT(p.first, 301 + 14) << "icon " << int(icon);
            EXPECT_GE(p.second, 640);
            EXPECT_LT(p.second, 640 + 14);
        }
    }
}

TEST_F(PrimitivesTest, icon_index_five_or_more_draws_nothing) {
    editor::draw_icon(200, 100, 0x5A, 5);
    editor::draw_icon(200, 100, 0x5A, 255);
    EXPECT_TRUE(changed().empty());
    expect_grcg_off();
}

} // namespace
