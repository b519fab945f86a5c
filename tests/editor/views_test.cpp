// View modes, scrolling and the screen-to-picture mapping against the machine. After any scroll
// the canvas must equal a full redraw of the zoom window at the new position, in all four
// planes; the EGC block copy must move exactly its rectangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "editor/display/graphics.h"
#include "editor/display/renderer.h"
#include "editor/display/views.h"
#include "editor/document/planes.h"
#include "editor/frame/state.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "machine/services.h"
#include "tests/support/screen_copy.h"

namespace {

using editor::get_scroll_x;
using editor::get_scroll_y;
using editor::Point;

// Plane i starts 2000 paragraphs after plane i - 1. 2000 * 16 is 32000 bytes, which is 400 rows of
// 80 bytes, so the four planes lie back to back. write_document and assign_planes both start from
// this base; if they differed, the views would draw from memory the test never filled.
constexpr uint16_t kBase = 0x2000;
// One bit per plane: 8 is binary 1000, so planes 0 to 2 get 0x00 and plane 3 gets 0xFF around the
// canvas.
constexpr uint8_t kSideColour = 8;

// A picture in which every 8-pixel group differs from its neighbours in every plane, so a
// strip copied to the wrong place or drawn from the wrong picture column shows.
void write_document(pc98::Machine& machine, unsigned salt = 0) {
    // pokeb takes no machine argument, so the scope decides whose memory is written. This lets one
    // helper fill both the machine under test and the reference.
    pc98::MachineScope scope(machine);
    for (int i = 0; i < editor::kPlaneCount; ++i) {
        const uint16_t seg = static_cast<uint16_t>(kBase + 2000 * i);
        for (uint16_t off = 0; off < editor::kPlaneBytes; ++off) {
            const unsigned y = off / 80;
            const unsigned b = off % 80;
            const unsigned v =
                (b * 37u + y * 11u + static_cast<unsigned>(i) * 71u + salt) ^ (y >> 3);
            // The product is formed before the shift, and the cast keeps the low 8 bits. In plane
            // 0 with salt 0, offset 0 gives 0x00 and offset 1 gives v = 37, 37 * 157 = 5809,
            // halved to 2904, stored as 0x58. With salt 5, offset 0 becomes 0x88, so a redraw
            // after a salt change is visible.
            pc98::pokeb(seg, off, static_cast<uint8_t>(v * 0x9Du >> 1));
        }
    }
}

// The border needs known contents on both machines because screen_difference compares whole
// planes, not just the canvas. A scroll that spills over the canvas edge then shows up as a
// difference.
void paint_outside_canvas(pc98::Machine& machine) {
    for (int k = 0; k < 4; ++k) {
        uint8_t* plane = machine.gfx.plane(k);
        const uint8_t v = (kSideColour >> k) & 1 ? 0xFF : 0x00;
        for (int row = 0; row < 750; ++row) {
            // A screen row is 140 bytes (1120 pixels). Beside the canvas, in rows 0 to 607, only
            // bytes 120 to 139 are border (x from 960); from row 608 down the whole row is.
            const int from = row < 608 ? 120 : 0;
            std::memset(plane + row * 140 + from, v, static_cast<size_t>(140 - from));
        }
    }
}

// The first difference between two machines' screens, or "" when they agree everywhere.
std::string screen_difference(const pc98::Machine& a, const pc98::Machine& b) {
    // The result names the place so that a failed comparison with "" prints it. Index 85200, for
    // example, is row 608, byte 80, which covers pixels 640 to 647.
    for (int k = 0; k < 4; ++k) {
        for (uint32_t i = 0; i < pc98::Graphics::kPlaneBytes; ++i) {
            if (a.gfx.plane(k)[i] != b.gfx.plane(k)[i]) {
                return "plane " + std::to_string(k) + " row " + std::to_string(i / 140) + " byte " +
                       std::to_string(i % 140);
            }
        }
    }
    return "";
}

// Each test drives the editor on m, while reference holds the same document and border but is
// never scrolled. The editor's own state is shared by both, so a redraw on reference uses the
// position that m was scrolled to.
class ViewsTest : public ::testing::Test {
  protected:
    std::unique_ptr<pc98::Machine> m = std::make_unique<pc98::Machine>();
    std::unique_ptr<pc98::Machine> reference = std::make_unique<pc98::Machine>();
    // Declared after m because members are initialised in order and destroyed in reverse: the
    // machine must exist before the scope selects it and must outlive it.
    pc98::MachineScope scope{*m};

    // Some tests call this again inside a loop to reset the program state, document and border
    // between cases. It does not redraw the canvas.
    void SetUp() override {
        editor::reset_program_state();
        editor::assign_planes(kBase);
        write_document(*m);
        write_document(*reference);
        paint_outside_canvas(*m);
        paint_outside_canvas(*reference);
    }

    // What the canvas should hold: the zoom window drawn from scratch at the current scroll
    // position on a machine that never scrolled.
    std::string differs_from_full_redraw() {
        {
            // The inner block ends this scope before the comparison, so that m is the current
            // machine again for the rest of the test.
            pc98::MachineScope other(*reference);
            editor::draw_zoom_view();
        }
        return screen_difference(*m, *reference);
    }

    // Returns a copy of all four planes, so a snapshot keeps its contents when the machine draws
    // afterwards.
    std::vector<uint8_t> screen() const {
        std::vector<uint8_t> out;
        for (int k = 0; k < 4; ++k) {
            out.insert(out.end(), m->gfx.plane(k), m->gfx.plane(k) + pc98::Graphics::kPlaneBytes);
        }
        return out;
    }

    // GRCG and EGC change what plain CPU writes to graphics memory do, so an operation that left
    // one enabled would corrupt later drawing. The editor's flags are checked along with the
    // machine, since the two could disagree.
    void expect_hardware_off() const {
        EXPECT_EQ(editor::graphics_state().flags, 0);
        EXPECT_FALSE(m->gfx.grcg_enabled());
        EXPECT_FALSE(m->gfx.egc_enabled());
    }
};

TEST_F(ViewsTest, starts_in_the_whole_picture_view_at_scroll_0_0) {
    EXPECT_EQ(editor::get_view_mode(), 1);
    EXPECT_EQ(get_scroll_x(), 0);
    EXPECT_EQ(get_scroll_y(), 0);
}

TEST_F(ViewsTest, set_view_mode_ignores_values_other_than_1_and_2) {
    editor::set_view_mode(2);
    const auto before = screen();
    write_document(*m, 5); // a redraw would show the new document
    // The value below the valid pair, the one just above it, and the largest a byte can hold.
    for (uint8_t mode : {uint8_t{0}, uint8_t{3}, uint8_t{255}}) {
        editor::set_view_mode(mode);
        EXPECT_EQ(editor::get_view_mode(), 2);
    }
    EXPECT_EQ(screen(), before);
}

TEST_F(ViewsTest, set_view_mode_redraws_even_when_the_mode_is_unchanged) {
    editor::set_view_mode(2);
    const auto before = screen();
    write_document(*m, 5);
    // The reference redraws from its own memory, so it needs the new document too. The inequality
    // below proves that something was redrawn, and the comparison proves that it was the right
    // picture.
    write_document(*reference, 5);
    editor::set_view_mode(2);
    EXPECT_NE(screen(), before);
    EXPECT_EQ(differs_from_full_redraw(), "");
}

TEST_F(ViewsTest, scrolling_does_nothing_in_the_whole_picture_view_or_by_zero) {
    editor::set_view_mode(1);
    const auto before = screen();
    editor::scroll_right(1);
    editor::scroll_down(1);
    EXPECT_EQ(get_scroll_x(), 0);
    EXPECT_EQ(get_scroll_y(), 0);
    EXPECT_EQ(screen(), before);

    // In the zoom view the same calls are ignored for other reasons: a step of zero moves nothing,
    // and left and up are already at their limit of 0.
    editor::set_view_mode(2);
    const auto zoomed = screen();
    editor::scroll_right(0);
    editor::scroll_down(0);
    editor::scroll_left(1);
    editor::scroll_up(1);
    EXPECT_EQ(get_scroll_x(), 0);
    EXPECT_EQ(get_scroll_y(), 0);
    EXPECT_EQ(screen(), zoomed);
}

TEST_F(ViewsTest, scrolling_at_the_limits_changes_nothing) {
    editor::set_view_mode(2);
    editor::scroll_right(255);
    editor::scroll_down(255);
    // A scroll unit is 8 picture pixels, and the zoom window shows 960 / 2 = 480 by 608 / 2 = 304
    // of them. The limits follow from the 640 x 400 picture: (640 - 480) / 8 = 20 and (400 - 304)
    // / 8 = 12.
    EXPECT_EQ(get_scroll_x(), 20);
    EXPECT_EQ(get_scroll_y(), 12);
    const auto before = screen();
    editor::scroll_right(1);
    editor::scroll_down(1);
    EXPECT_EQ(get_scroll_x(), 20);
    EXPECT_EQ(get_scroll_y(), 12);
    EXPECT_EQ(screen(), before);
}

TEST_F(ViewsTest, scroll_right_by_5_at_18_moves_2_units) {
    editor::set_view_mode(2);
    editor::scroll_right(18);
    // 18 + 5 would be 23, so the step is cut to 2 units, or 32 screen pixels. The block copy must
    // use the cut step as well; moving the canvas by 5 units would fail the redraw comparison.
    editor::scroll_right(5);
    EXPECT_EQ(get_scroll_x(), 20);
    EXPECT_EQ(differs_from_full_redraw(), "");
    expect_hardware_off();
}

TEST_F(ViewsTest, scroll_up_by_3_at_1_moves_1_unit) {
    editor::set_view_mode(2);
    editor::scroll_down(1);
    editor::scroll_up(3);
    EXPECT_EQ(get_scroll_y(), 0);
    EXPECT_EQ(differs_from_full_redraw(), "");
    expect_hardware_off();
}

// In every display source, since each is drawn by a walk of its own.
TEST_F(ViewsTest, any_scroll_sequence_leaves_the_canvas_equal_to_a_full_redraw) {
    struct Step {
        char direction;
        uint8_t n;
    };
    const Step steps[] = {
        {'r', 1},  {'d', 1}, {'r', 3}, {'l', 1},  {'d', 5},  {'u', 2},  {'r', 30},
        {'d', 30}, {'l', 4}, {'u', 1}, {'l', 20}, {'u', 12}, {'r', 20}, {'l', 19},
        {'d', 11}, {'u', 6}, {'l', 1}, {'r', 2},  {'d', 7},  {'u', 99},
    };
    editor::set_view_mode(2);
    for (const uint8_t source :
         {editor::kSourceComposite, editor::kSourceLayer0, editor::kSourceLayer1}) {
        editor::set_display_source(source);
        {
            pc98::MachineScope other(*reference); // its indicator too, below the canvas
            editor::draw_source_indicator();
        }
        for (const Step& s : steps) {
            switch (s.direction) {
            case 'r':
                editor::scroll_right(s.n);
                break;
            case 'l':
                editor::scroll_left(s.n);
                break;
            case 'd':
                editor::scroll_down(s.n);
                break;
            default:
                editor::scroll_up(s.n);
                break;
            }
            ASSERT_LE(get_scroll_x(), 20);
            ASSERT_LE(get_scroll_y(), 12);
            ASSERT_EQ(differs_from_full_redraw(), "")
                << "source " << int(source) << ", after " << s.direction << int(s.n) << " at "
                << get_scroll_x() << "," << get_scroll_y();
            expect_hardware_off();
        }
    }
}

TEST_F(ViewsTest, scroll_position_survives_the_whole_picture_view) {
    editor::set_view_mode(2);
    editor::scroll_right(7);
    editor::scroll_down(4);
    editor::set_view_mode(1);
    editor::set_view_mode(2);
    EXPECT_EQ(get_scroll_x(), 7);
    EXPECT_EQ(get_scroll_y(), 4);
    EXPECT_EQ(differs_from_full_redraw(), "");
}

TEST_F(ViewsTest, screen_to_picture_in_the_whole_picture_view) {
    struct Case {
        uint16_t x, y;
        uint16_t inside;
        uint16_t px, py;
    };
    // The picture occupies x 320 to 959 and y 208 to 607 here, so the offset (320, 208) is
    // subtracted. The first two cases are its opposite corners; the other four lie one pixel
    // beyond each edge and must return 0 with the point unchanged.
    const Case cases[] = {
        {320, 208, 1, 0, 0},     {959, 607, 1, 639, 399}, {319, 300, 0, 319, 300},
        {500, 207, 0, 500, 207}, {960, 300, 0, 960, 300}, {500, 608, 0, 500, 608},
    };
    for (const Case& c : cases) {
        Point p{c.x, c.y};
        EXPECT_EQ(editor::screen_to_picture(p), c.inside) << c.x << "," << c.y;
        EXPECT_EQ(p.x, c.px);
        EXPECT_EQ(p.y, c.py);
    }
}

TEST_F(ViewsTest, screen_to_picture_in_the_zoom_view_adds_the_scroll_position) {
    editor::set_view_mode(2);
    editor::scroll_right(3);
    editor::scroll_down(2);
    struct Case {
        uint16_t x, y;
        uint16_t inside;
        uint16_t px, py;
    };
    // Inside the canvas, each coordinate is halved, rounding down, and 8 pixels per scroll unit
    // are added. At scroll (3, 2), x = 959 gives 479 + 24 = 503, and (3, 5) gives (1 + 24, 2 + 16)
    // = (25, 18).
    const Case cases[] = {
        {0, 0, 1, 24, 16},     {959, 607, 1, 503, 319}, {960, 10, 0, 960, 10},
        {10, 608, 0, 10, 608}, {3, 5, 1, 25, 18},
    };
    for (const Case& c : cases) {
        Point p{c.x, c.y};
        EXPECT_EQ(editor::screen_to_picture(p), c.inside) << c.x << "," << c.y;
        EXPECT_EQ(p.x, c.px);
        EXPECT_EQ(p.y, c.py);
    }
}

TEST_F(ViewsTest, egc_copy_of_nothing_touches_neither_grcg_nor_egc) {
    m->ram()[0x0495] = 0x5A; // grcg_on or grcg_off would rewrite this copy
    // Three ways to have nothing to do: zero width, zero height, and a source equal to the
    // destination. The marker byte also catches hardware being switched on and off again, which
    // the final check alone would miss.
    editor::egc_copy(0, 0, 16, 0, 0, 10);
    editor::egc_copy(0, 0, 16, 0, 32, 0);
    editor::egc_copy(32, 48, 32, 48, 64, 10);
    EXPECT_EQ(m->ram()[0x0495], 0x5A);
    expect_hardware_off();
}

// Every pixel of the destination must hold what the source held, nothing else may change.
TEST_F(ViewsTest, egc_copy_moves_exactly_its_rectangle_in_every_direction) {
    struct Case {
        uint16_t dx, dy, sx, sy, w, h;
    };
    // The copy into rows 460 to 479 also passes the point where a plane offset outgrows 16 bits:
    // 468 * 140 + 16 is 65536.
    const Case cases[] = {
        {0, 0, 32, 0, 256, 40},      // left over itself
        {32, 0, 0, 0, 256, 40},      // right over itself (descending)
        {64, 100, 64, 116, 96, 50},  // up over itself
        {64, 116, 64, 100, 96, 50},  // down over itself
        {480, 460, 16, 10, 128, 20}, // apart, into the second window
        {0, 300, 0, 0, 960, 300},    // full width
        // Ascending copies with bit addresses other than 0: source bit address below, above
        // and equal to the destination's.
        {40, 300, 7, 20, 100, 5},
        {7, 20, 40, 20, 100, 5},
        {33, 200, 17, 100, 50, 5},
        // Right-to-left copies off the 16-pixel grid, with the source bit address below, above
        // and equal to the destination's, and widths that are and are not multiples of 16.
        {40, 20, 7, 20, 100, 5},
        {40, 20, 7, 20, 96, 5},
        {362, 30, 342, 30, 48, 4},
        {20, 40, 4, 40, 20, 4},
        {48, 50, 32, 50, 20, 4},
        {40, 60, 32, 60, 32, 4},
        {101, 470, 99, 470, 203, 6},
    };
    for (const Case& c : cases) {
        SetUp();
        editor::set_view_mode(2);
        // The whole screen is read before the copy, so overlapping cases are judged against the
        // old source pixels. For the copy from x 0 to x 32, pixel 40 must hold what pixel 8 held,
        // and pixel 10 must keep its value.
        std::vector<uint8_t> before(1120 * 750);
        for (int y = 0; y < 750; ++y) {
            for (int x = 0; x < 1120; ++x) {
                before[y * 1120 + x] = m->gfx.pixel(x, y);
            }
        }
        editor::egc_copy(c.dx, c.dy, c.sx, c.sy, c.w, c.h);
        int bad = 0;
        for (int y = 0; y < 750; ++y) {
            for (int x = 0; x < 1120; ++x) {
                const bool inside = x >= c.dx && x < c.dx + c.w && y >= c.dy && y < c.dy + c.h;
                const uint8_t want = inside ? before[(y - c.dy + c.sy) * 1120 + (x - c.dx + c.sx)]
                                            : before[y * 1120 + x];
                // Mismatches are counted and checked once per case, since a wrong copy could
                // otherwise report hundreds of thousands of pixels.
                bad += m->gfx.pixel(x, y) != want;
            }
        }
        EXPECT_EQ(bad, 0) << c.dx << "," << c.dy << " <- " << c.sx << "," << c.sy << " " << c.w
                          << "x" << c.h;
        expect_hardware_off();
    }
}

// ---- egc_copy over every kind of rectangle --------------------------------------------------

using testsupport::CopyRect;
using testsupport::ScreenPlanes;

ScreenPlanes planes_of(const pc98::Machine& machine) {
    ScreenPlanes p;
    for (int k = 0; k < 4; ++k) {
        p[k].assign(machine.gfx.plane(k), machine.gfx.plane(k) + pc98::Graphics::kPlaneBytes);
    }
    return p;
}

TEST_F(ViewsTest, egc_copy_of_any_rectangle_matches_a_pixel_copy) {
    // The fixed seed makes every run use the same rectangles and noise, so a failure can be
    // repeated.
    std::mt19937 rng(20240611);
    int right_to_left = 0;
    int copies = 0;
    for (const CopyRect& r : testsupport::random_copy_rects(rng, 600)) {
        right_to_left += testsupport::is_right_to_left(r) ? 1 : 0;
        // Fresh noise now and then; in between, each copy works on what the last one left.
        if (copies++ % 20 == 0) {
            for (int k = 0; k < 4; ++k) {
                for (uint32_t i = 0; i < pc98::Graphics::kPlaneBytes; ++i) {
                    m->gfx.plane(k)[i] = static_cast<uint8_t>(rng());
                }
            }
        }
        // The expected planes must be computed before egc_copy runs, because the copy may
        // overwrite its own source.
        const ScreenPlanes want = testsupport::pixel_copy(planes_of(*m), r);
        editor::egc_copy(r.dx, r.dy, r.sx, r.sy, r.w, r.h);
        ASSERT_EQ(testsupport::first_plane_difference(want, planes_of(*m)), "")
            << testsupport::describe(r);
    }
    // Guards the test itself: the random rectangles must include enough right-to-left copies for
    // that direction to be exercised.
    EXPECT_GT(right_to_left, 50);
    expect_hardware_off();
}

// The copies scrolling makes: the canvas (960 x 608) moved by whole scroll units.
TEST_F(ViewsTest, egc_copy_of_the_canvas_by_scroll_units_matches_a_pixel_copy) {
    // Sizes are what stays visible after the move, at 16 screen pixels per unit: one unit sideways
    // keeps 960 - 16 = 944 columns, three keep 912, and the longest vertical scroll, 12 units or
    // 192 rows, keeps 608 - 192 = 416.
    const CopyRect cases[] = {
        {0, 0, 16, 0, 944, 608},  {0, 0, 32, 0, 928, 608}, {16, 0, 0, 0, 944, 608},
        {48, 0, 0, 0, 912, 608},  {0, 0, 0, 16, 960, 592}, {0, 16, 0, 0, 960, 592},
        {0, 192, 0, 0, 960, 416},
    };
    for (const CopyRect& r : cases) {
        SetUp();
        const ScreenPlanes want = testsupport::pixel_copy(planes_of(*m), r);
        editor::egc_copy(r.dx, r.dy, r.sx, r.sy, r.w, r.h);
        EXPECT_EQ(testsupport::first_plane_difference(want, planes_of(*m)), "")
            << testsupport::describe(r);
    }
}

} // namespace
