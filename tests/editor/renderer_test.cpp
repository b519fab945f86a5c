// The composite renderer against the machine: every canvas pixel of both views compared with
// the composition rule, the checkerboard, the spans and their clipping, the source indicator,
// and the mouse and GRCG discipline around the redraws.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "editor/display/graphics.h"
#include "editor/display/primitives.h"
#include "editor/display/renderer.h"
#include "editor/display/views.h"
#include "editor/document/planes.h"
#include "editor/frame/state.h"
#include "editor/palette/panel.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "machine/services.h"
#include "pixel_sets.h"

namespace {

using test_pixels::Pixels;
using test_pixels::rect;
using ColourFn = std::function<uint8_t(int x, int y)>;
using MaskFn = std::function<bool(int x, int y)>;

constexpr uint16_t kBase = 0x2000;
constexpr uint8_t kBackground = 6;

uint8_t layer0_pattern(int x, int y) {
    return static_cast<uint8_t>((x * 5 + y * 3 + (y >> 2)) & 15);
}
uint8_t layer1_pattern(int x, int y) {
    return static_cast<uint8_t>((x * 3 + y * 7 + 9 + (x >> 5)) & 15);
}
bool mask_pattern(int x, int y) {
    return (((x * x) / 7 + y * 13 + (x >> 3)) >> 2) & 1;
}

class RendererTest : public ::testing::Test {
  protected:
    std::unique_ptr<pc98::Machine> m = std::make_unique<pc98::Machine>();
    pc98::MachineScope scope{*m};
    ColourFn layer0 = layer0_pattern;
    ColourFn layer1 = layer1_pattern;
    MaskFn mask = mask_pattern;

    void SetUp() override {
        editor::reset_program_state();
        editor::assign_planes(kBase);
        for (int k = 0; k < 4; ++k) {
            std::memset(m->gfx.plane(k), (kBackground >> k) & 1 ? 0xFF : 0x00,
                        pc98::Graphics::kPlaneBytes);
        }
        write_document();
    }

    static uint16_t plane_segment(int i) { return static_cast<uint16_t>(kBase + 2000 * i); }

    void write_document() {
        for (int y = 0; y < 400; ++y) {
            for (int b = 0; b < 80; ++b) {
                std::array<uint8_t, 9> bytes{};
                for (int bit = 0; bit < 8; ++bit) {
                    const int x = b * 8 + bit;
                    const uint8_t bitmask = static_cast<uint8_t>(0x80 >> bit);
                    const uint8_t c0 = layer0(x, y);
                    const uint8_t c1 = layer1(x, y);
                    for (int k = 0; k < 4; ++k) {
                        if ((c0 >> k) & 1) {
                            bytes[k] |= bitmask;
                        }
                        if ((c1 >> k) & 1) {
                            bytes[4 + k] |= bitmask;
                        }
                    }
                    if (mask(x, y)) {
                        bytes[8] |= bitmask;
                    }
                }
                for (int i = 0; i < 9; ++i) {
                    pc98::pokeb(plane_segment(i), static_cast<uint16_t>(y * 80 + b), bytes[i]);
                }
            }
        }
    }

    uint8_t expected(int x, int y) const {
        const uint8_t backdrop = editor::get_backdrop_colour();
        switch (editor::get_display_source()) {
        case 0:
            return mask(x, y) ? layer0(x, y) : layer1(x, y);
        case 1:
            return mask(x, y) ? layer0(x, y) : backdrop;
        default:
            return layer1(x, y);
        }
    }

    // Counts mismatches so one wrong view reports once, not 256,000 times.
    int whole_view_mismatches() const {
        int bad = 0;
        for (int y = 0; y < 400; ++y) {
            for (int x = 0; x < 640; ++x) {
                bad += m->gfx.pixel(320 + x, 208 + y) != expected(x, y);
            }
        }
        return bad;
    }

    int zoom_view_mismatches() const {
        const int left = 8 * editor::get_scroll_x();
        const int top = 8 * editor::get_scroll_y();
        int bad = 0;
        for (int y = 0; y < 608; ++y) {
            for (int x = 0; x < 960; ++x) {
                bad += m->gfx.pixel(x, y) != expected(left + x / 2, top + y / 2);
            }
        }
        return bad;
    }

    std::vector<uint8_t> screen() const {
        std::vector<uint8_t> out;
        for (int k = 0; k < 4; ++k) {
            out.insert(out.end(), m->gfx.plane(k), m->gfx.plane(k) + pc98::Graphics::kPlaneBytes);
        }
        return out;
    }

    // Screen pixels whose colour differs from the snapshot.
    Pixels changed_since(const std::vector<uint8_t>& before) const {
        Pixels out;
        const size_t n = pc98::Graphics::kPlaneBytes;
        for (size_t i = 0; i < n; ++i) {
            uint8_t diff = 0;
            for (int k = 0; k < 4; ++k) {
                diff |= static_cast<uint8_t>(m->gfx.plane(k)[i] ^ before[k * n + i]);
            }
            for (int bit = 0; bit < 8; ++bit) {
                if (diff & (0x80 >> bit)) {
                    out.insert({static_cast<int>(i % 140) * 8 + bit, static_cast<int>(i / 140)});
                }
            }
        }
        return out;
    }

    void expect_grcg_off() const {
        EXPECT_EQ(editor::graphics_state().flags, 0);
        EXPECT_FALSE(m->gfx.grcg_enabled());
    }

    void zoom_to(uint8_t sx, uint8_t sy) {
        editor::set_view_mode(editor::kZoomView);
        editor::scroll_right(sx);
        editor::scroll_down(sy);
        ASSERT_EQ(editor::get_scroll_x(), sx);
        ASSERT_EQ(editor::get_scroll_y(), sy);
    }
};

TEST_F(RendererTest, checkerboard_alternates_rows_and_flips_every_64_pixels) {
    editor::redraw_canvas();
    EXPECT_EQ(m->gfx.pixel(0, 0), 8);
    EXPECT_EQ(m->gfx.pixel(64, 0), 0);
    EXPECT_EQ(m->gfx.pixel(0, 1), 0);
    EXPECT_EQ(m->gfx.pixel(0, 64), 0);
    EXPECT_EQ(m->gfx.pixel(0, 65), 8);
    int bad = 0;
    for (int y = 0; y < 608; ++y) {
        const int width = y < 208 ? 960 : 320;
        for (int x = 0; x < width; ++x) {
            const uint8_t want = ((x / 64) + y + (y / 64)) % 2 == 0 ? 8 : 0;
            bad += m->gfx.pixel(x, y) != want;
        }
    }
    EXPECT_EQ(bad, 0);
    expect_grcg_off();
}

TEST_F(RendererTest, full_redraws_leave_the_side_strip_and_panel_alone) {
    editor::redraw_canvas();
    editor::set_view_mode(editor::kZoomView);
    for (int y = 0; y < 750; y += 7) {
        for (int x = y < 608 ? 960 : 0; x < 1120; ++x) {
            ASSERT_EQ(m->gfx.pixel(x, y), kBackground) << x << "," << y;
        }
    }
}

TEST_F(RendererTest, whole_view_places_the_picture_at_320_208) {
    mask = [](int, int) { return false; };
    layer1 = [](int x, int y) { return static_cast<uint8_t>(x == 0 && y == 0 ? 11 : 2); };
    write_document();
    editor::redraw_canvas();
    EXPECT_EQ(m->gfx.pixel(320, 208), 11);
    EXPECT_EQ(m->gfx.pixel(321, 208), 2);
    EXPECT_EQ(m->gfx.pixel(959, 607), 2);
    EXPECT_EQ(m->gfx.pixel(319, 208), 0); // checkerboard: (4 + 208 + 3) is odd
}

TEST_F(RendererTest, composition_follows_the_display_source_and_the_mask) {
    const MaskFn masks[] = {[](int, int) { return false; }, [](int, int) { return true; },
                            mask_pattern};
    editor::set_backdrop_colour(5);
    for (int mi = 0; mi < 3; ++mi) {
        mask = masks[mi];
        write_document();
        for (uint8_t source = 0; source < 3; ++source) {
            editor::set_display_source(source);
            EXPECT_EQ(whole_view_mismatches(), 0) << "mask " << mi << " source " << int(source);
        }
    }
    expect_grcg_off();
}

TEST_F(RendererTest, display_source_2_ignores_layer_0_and_the_mask) {
    editor::set_display_source(editor::kSourceLayer1);
    const auto before = screen();
    layer0 = [](int x, int y) { return static_cast<uint8_t>((x ^ y) & 15); };
    mask = [](int x, int) { return (x & 1) != 0; };
    write_document();
    editor::redraw_canvas();
    EXPECT_TRUE(changed_since(before).empty());
}

TEST_F(RendererTest, zoom_view_doubles_every_pixel_at_both_scroll_limits) {
    editor::set_view_mode(editor::kZoomView);
    EXPECT_EQ(zoom_view_mismatches(), 0);
    expect_grcg_off();
    zoom_to(20, 12);
    editor::draw_zoom_view();
    EXPECT_EQ(zoom_view_mismatches(), 0);
    // The window ends at the picture's last column and row.
    EXPECT_EQ(m->gfx.pixel(958, 606), expected(639, 399));
    EXPECT_EQ(m->gfx.pixel(0, 0), expected(160, 96));
    expect_grcg_off();
}

TEST_F(RendererTest, zoom_view_shows_layer_0_over_the_backdrop_in_source_1) {
    editor::set_view_mode(editor::kZoomView);
    editor::set_display_source(editor::kSourceLayer0);
    editor::set_backdrop_colour(13);
    EXPECT_EQ(zoom_view_mismatches(), 0);
}

class SpanTest : public RendererTest {
  protected:
    void SetUp() override {
        RendererTest::SetUp();
        layer1 = [](int, int) { return uint8_t{15}; };
        mask = [](int, int) { return false; };
        write_document();
    }
    // Paint the document in colour 3 without redrawing; spans then reveal what they redraw.
    void repaint_document() {
        layer1 = [](int, int) { return uint8_t{3}; };
        write_document();
    }
};

TEST_F(SpanTest, whole_view_span_of_one_pixel_changes_one_screen_pixel_at_every_alignment) {
    editor::redraw_canvas();
    const auto before = screen();
    repaint_document();
    Pixels expected_changes;
    for (uint16_t x = 16; x < 24; ++x) {
        const uint16_t y = static_cast<uint16_t>(x * 17 % 400);
        editor::redraw_span(x, y, 1);
        expected_changes.insert({320 + x, 208 + y});
        EXPECT_EQ(changed_since(before), expected_changes) << "x " << x;
        EXPECT_EQ(m->gfx.pixel(320 + x, 208 + y), 3);
    }
    expect_grcg_off();
}

TEST_F(SpanTest, whole_view_span_covers_its_width_across_bytes) {
    editor::redraw_canvas();
    const auto before = screen();
    repaint_document();
    editor::redraw_span(5, 399, 20);
    EXPECT_EQ(changed_since(before), rect(325, 607, 20, 1));
    editor::redraw_span(600, 0, 40);
    EXPECT_EQ(changed_since(before).size(), 60u);
    EXPECT_EQ(m->gfx.pixel(959, 208), 3);
}

TEST_F(SpanTest, span_of_width_zero_changes_nothing) {
    for (uint8_t view : {uint8_t{1}, uint8_t{2}}) {
        editor::set_view_mode(view);
        const auto before = screen();
        repaint_document();
        editor::redraw_span(10, 10, 0);
        EXPECT_TRUE(changed_since(before).empty()) << "view " << int(view);
        SetUp();
    }
}

TEST_F(SpanTest, zoom_span_of_one_pixel_changes_exactly_its_2x2_screen_pixels) {
    editor::set_view_mode(editor::kZoomView);
    const auto before = screen();
    repaint_document();
    Pixels expected_changes;
    for (uint16_t x = 40; x < 48; ++x) {
        // Rows below 234 land in the second graphics memory window.
        for (uint16_t y : {uint16_t{3}, uint16_t{240}, uint16_t{303}}) {
            editor::redraw_span(x, y, 1);
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    expected_changes.insert({2 * x + dx, 2 * y + dy});
                }
            }
            ASSERT_EQ(changed_since(before), expected_changes) << x << "," << y;
            EXPECT_EQ(m->gfx.pixel(2 * x + 1, 2 * y + 1), 3);
        }
    }
    expect_grcg_off();
}

TEST_F(SpanTest, zoom_span_of_eight_from_x_4_changes_screen_columns_1_and_2) {
    editor::set_view_mode(editor::kZoomView);
    const auto before = screen();
    repaint_document();
    editor::redraw_span(4, 50, 8);
    EXPECT_EQ(changed_since(before), rect(8, 100, 16, 2));
}

TEST_F(SpanTest, zoom_span_is_clipped_to_the_window) {
    zoom_to(1, 1); // window x 8..487, y 8..311
    editor::draw_zoom_view();
    const auto before = screen();
    repaint_document();

    editor::draw_zoom_view_span(0, 10, 16); // starts left of the window
    EXPECT_EQ(changed_since(before), rect(0, 4, 16, 2));

    editor::draw_zoom_view_span(478, 11, 20); // ends right of it
    Pixels want = rect(0, 4, 16, 2);
    const Pixels right = rect(940, 6, 20, 2);
    want.insert(right.begin(), right.end());
    EXPECT_EQ(changed_since(before), want);

    editor::draw_zoom_view_span(100, 7, 50);   // above
    editor::draw_zoom_view_span(100, 312, 50); // below
    editor::draw_zoom_view_span(0, 20, 8);     // ends at the left edge
    editor::draw_zoom_view_span(488, 20, 8);   // starts at the right edge
    EXPECT_EQ(changed_since(before), want);
    expect_grcg_off();
}

TEST_F(RendererTest, source_label_and_indicator_show_the_display_source) {
    editor::draw_source_label();
    auto glyph_at = [&](uint16_t x0, uint8_t character, uint8_t ground) {
        const uint8_t* rows = editor::glyph_rows(character);
        int bad = 0;
        for (int i = 0; i < 7; ++i) {
            for (int b = 1; b < 7; ++b) {
                const uint8_t want = (rows[i] & (0x80 >> b)) ? 15 : ground;
                bad += m->gfx.pixel(x0 + b, 624 + i) != want;
            }
        }
        return bad;
    };
    EXPECT_EQ(glyph_at(464, 'S', kBackground), 0);
    EXPECT_EQ(glyph_at(471, 'A', 8), 0);
    editor::set_display_source(editor::kSourceLayer0);
    EXPECT_EQ(glyph_at(471, '0', 8), 0);
    editor::set_display_source(editor::kSourceLayer1);
    EXPECT_EQ(glyph_at(471, '1', 8), 0);
    EXPECT_EQ(glyph_at(464, 'S', kBackground), 0);
    EXPECT_EQ(m->gfx.pixel(478, 630), 8);
    EXPECT_EQ(m->gfx.pixel(479, 630), kBackground);
    expect_grcg_off();
}

TEST_F(RendererTest, set_display_source_above_2_changes_nothing) {
    editor::draw_source_label();
    editor::set_display_source(editor::kSourceLayer0);
    const auto before = screen();
    layer0 = [](int, int) { return uint8_t{1}; };
    write_document();
    editor::set_display_source(3);
    editor::set_display_source(255);
    EXPECT_EQ(editor::get_display_source(), 1);
    EXPECT_TRUE(changed_since(before).empty());
}

TEST_F(RendererTest, set_display_source_to_the_same_value_redraws_the_canvas) {
    editor::redraw_canvas();
    layer1 = [](int, int) { return uint8_t{4}; };
    mask = [](int, int) { return false; };
    write_document();
    editor::set_display_source(editor::kSourceComposite);
    EXPECT_EQ(m->gfx.pixel(500, 400), 4);
}

TEST_F(RendererTest, redraws_hide_the_cursor_and_show_it_again_with_the_grcg_off) {
    pc98::int33_show();
    ASSERT_TRUE(m->mouse.cursor_visible());
    editor::redraw_canvas();
    editor::redraw_span(3, 4, 100);
    editor::set_view_mode(editor::kZoomView);
    editor::redraw_span(3, 4, 100);
    EXPECT_TRUE(m->mouse.cursor_visible());
    EXPECT_EQ(m->mouse.counter(), 0);
    EXPECT_EQ(m->counters.graphics_writes_cursor_shown, 0u);
    EXPECT_EQ(m->counters.grcg_left_on, 0u);
}

} // namespace
