// The window's scaling rule: where the picture goes at a window size, and the fixed-point
// scaler (area coverage enlarging, linear reducing) against the same rule worked in floating
// point.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "host/core/screen/scale.h"

namespace {

constexpr int kW = 1120;
constexpr int kH = 750;

TEST(ScaleLayout, fits_by_the_whole_factor_then_the_rest_keeping_proportions) {
    struct Case {
        int ww, wh;
        bool integer_only;
        int factor, x, y, w, h;
    };
    const Case cases[] = {
        {1120, 750, false, 1, 0, 0, 1120, 750},     // 1:1
        {1400, 938, false, 1, 0, 0, 1400, 937},     // 1.25x, one row of bar left over
        {2240, 1500, false, 2, 0, 0, 2240, 1500},   // exact 2x
        {1920, 1080, false, 1, 154, 0, 1612, 1080}, // a wide screen: bars left and right
        {1280, 1024, false, 1, 0, 83, 1280, 857},   // a tall one: bars above and below
        {2560, 1440, false, 1, 205, 0, 2150, 1440},
        {3840, 2160, false, 2, 307, 0, 3225, 2160},
        {1400, 938, true, 1, 140, 94, 1120, 750}, // integer only: the whole factor and bars
        {2500, 1600, true, 2, 130, 50, 2240, 1500},
        {560, 375, false, 1, 0, 0, 560, 375}, // smaller than the screen: linear alone
        {560, 375, true, 1, 0, 0, 560, 375},
    };
    for (const Case& c : cases) {
        const host::ScaleLayout l = host::scale_layout(kW, kH, c.ww, c.wh, c.integer_only);
        SCOPED_TRACE(std::to_string(c.ww) + "x" + std::to_string(c.wh) +
                     (c.integer_only ? " integer" : ""));
        EXPECT_EQ(l.factor, c.factor);
        EXPECT_EQ(l.x, c.x);
        EXPECT_EQ(l.y, c.y);
        EXPECT_EQ(l.w, c.w);
        EXPECT_EQ(l.h, c.h);
    }
}

// A picture with a one-pixel checkerboard in one corner and a ramp elsewhere.
std::vector<uint32_t> test_picture() {
    std::vector<uint32_t> p(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            uint32_t v = 0;
            if (x < 64 && y < 64) {
                v = ((x + y) & 1) != 0 ? 0xFFFFFFu : 0x000000u;
            } else {
                v = static_cast<uint32_t>((x * 7) & 0xFF) << 16 |
                    static_cast<uint32_t>((y * 5) & 0xFF) << 8 |
                    static_cast<uint32_t>((x ^ y) & 0xFF);
            }
            p[static_cast<size_t>(y) * kW + x] = 0xFF000000u | v;
        }
    }
    return p;
}

std::vector<uint32_t> scaled(const std::vector<uint32_t>& src, const host::ScaleLayout& l, int ww,
                             int wh) {
    std::vector<uint32_t> out(static_cast<size_t>(ww) * wh, 0x12345678u);
    host::sharp_scale(src.data(), kW, l, out.data(), ww);
    return out;
}

TEST(SharpScale, at_a_whole_factor_is_the_plain_enlargement) {
    const std::vector<uint32_t> src = test_picture();
    const host::ScaleLayout l = host::scale_layout(kW, kH, 2240, 1500, false);
    ASSERT_FALSE(l.filtered());
    const std::vector<uint32_t> out = scaled(src, l, 2240, 1500);
    for (int y = 0; y < 1500; ++y) {
        for (int x = 0; x < 2240; ++x) {
            ASSERT_EQ(out[static_cast<size_t>(y) * 2240 + x],
                      src[static_cast<size_t>(y / 2) * kW + x / 2])
                << x << "," << y;
        }
    }
}

TEST(SharpScale, between_factors_matches_the_rule_in_floating_point_within_one) {
    const std::vector<uint32_t> src = test_picture();
    auto at = [&](int x, int y, int shift) {
        x = std::clamp(x, 0, kW - 1);
        y = std::clamp(y, 0, kH - 1);
        return double((src[size_t(y) * kW + x] >> shift) & 0xFF);
    };
    // One axis of the rule: the source pixels under output pixel i and the share of each.
    auto weights = [](int i, int out, int source) {
        std::vector<std::pair<int, double>> w;
        if (out >= source) {
            const double a = double(i) * source / out, b = double(i + 1) * source / out;
            for (int k = int(std::floor(a)); k < b && k < source; ++k) {
                const double share = (std::min(b, k + 1.0) - std::max(a, double(k))) / (b - a);
                if (share > 1e-9) {
                    w.emplace_back(k, share);
                }
            }
        } else {
            const double u = std::clamp((i + 0.5) * source / out - 0.5, 0.0, source - 1.0);
            const int k = int(std::floor(u));
            w.emplace_back(k, 1 - (u - k));
            w.emplace_back(std::min(k + 1, source - 1), u - k);
        }
        return w;
    };
    for (const auto& [ww, wh] :
         {std::pair{1400, 938}, std::pair{1200, 803}, std::pair{2500, 1700}, std::pair{900, 600}}) {
        const host::ScaleLayout l = host::scale_layout(kW, kH, ww, wh, false);
        const std::vector<uint32_t> out = scaled(src, l, ww, wh);
        // Each column's and each row's sources once, not again for every pixel.
        std::vector<std::vector<std::pair<int, double>>> columns(static_cast<size_t>(l.w));
        for (int x = 0; x < l.w; ++x) {
            columns[size_t(x)] = weights(x, l.w, kW);
        }
        int worst = 0;
        int bar_drawn = 0;
        for (int y = 0; y < wh; ++y) {
            const auto wy = weights(y - l.y, l.h, kH);
            for (int x = 0; x < ww; ++x) {
                const uint32_t got = out[size_t(y) * ww + x];
                const bool inside = x >= l.x && x < l.x + l.w && y >= l.y && y < l.y + l.h;
                if (!inside) {
                    bar_drawn += got != 0x12345678u ? 1 : 0;
                    continue;
                }
                const auto& wx = columns[size_t(x - l.x)];
                for (int shift = 0; shift <= 16; shift += 8) {
                    double e = 0;
                    for (const auto& [sy, fy] : wy) {
                        for (const auto& [sx, fx] : wx) {
                            e += at(sx, sy, shift) * fx * fy;
                        }
                    }
                    const int d = std::abs(int((got >> shift) & 0xFF) - int(std::lround(e)));
                    worst = std::max(worst, d);
                }
            }
        }
        EXPECT_EQ(bar_drawn, 0) << "pixels of the bars drawn on at " << ww << "x" << wh;
        EXPECT_LE(worst, 1) << ww << "x" << wh;
    }
}

// At the fractional sizes a window between 1x and 2x has, a window pixel inside one screen
// pixel is that pixel exactly: across the one-pixel checkerboard only the window pixels that
// straddle a screen pixel's edge are grey, one at the most for each edge, so the dither keeps
// an even rhythm instead of the bands linear filtering gave (rows 64, 18, 37, 45, 10 at 1.25x).
TEST(SharpScale, blends_only_at_the_screen_pixels_edges_between_one_and_two) {
    const std::vector<uint32_t> src = test_picture();
    for (const double s : {1.07, 1.25, 1.5, 1.75}) {
        const int ww = int(kW * s), wh = int(kH * s);
        const host::ScaleLayout l = host::scale_layout(kW, kH, ww, wh, false);
        const std::vector<uint32_t> out = scaled(src, l, ww, wh);
        // A window row that lies inside one screen row of the checkerboard.
        int y = 0, row = 0;
        for (row = 0; row < 60; ++row) {
            y = int((int64_t{row} * l.h + kH - 1) / kH); // the first window row from there on
            if (int64_t{y + 1} * kH <= int64_t{row + 1} * l.h) {
                break;
            }
        }
        ASSERT_LT(row, 60);
        y += l.y;
        for (int x = 0; x < int(60 * s); ++x) {
            // The screen columns window column x covers, exactly in 1/l.w of a pixel.
            const int64_t a = int64_t{x} * kW, b = a + kW;
            const int first = int(a / l.w);
            const bool straddles = b > int64_t{first + 1} * l.w;
            const uint32_t got = out[size_t(y) * ww + l.x + x] & 0xFFFFFF;
            if (!straddles) {
                EXPECT_EQ(got, src[size_t(row) * kW + first] & 0xFFFFFF) << s << "x, column " << x;
            } else {
                EXPECT_TRUE(got != 0 && got != 0xFFFFFF) << s << "x, column " << x;
            }
        }
    }
}

TEST(SharpScale, keeps_the_one_pixel_checkerboard_even_at_one_and_a_quarter) {
    // Nearest neighbour at 1.25x doubles every fourth column, so the dither turns to stripes;
    // here each 4 output columns cover the same 5/4 of source, and no pixel is a pure copy of
    // a doubled neighbour pair: every column carries the same blend of black and white pattern.
    const std::vector<uint32_t> src = test_picture();
    const host::ScaleLayout l = host::scale_layout(kW, kH, 1400, 938, false);
    const std::vector<uint32_t> out = scaled(src, l, 1400, 938);
    // No two horizontally adjacent output pixels in the checkerboard both pure white or both
    // pure black (the stripes nearest neighbour makes).
    for (int y = 2; y < 76; ++y) {
        for (int x = 2; x < 76; ++x) {
            const uint32_t a = out[size_t(y) * 1400 + x] & 0xFFFFFF;
            const uint32_t b = out[size_t(y) * 1400 + x + 1] & 0xFFFFFF;
            EXPECT_FALSE(a == b && (a == 0 || a == 0xFFFFFF)) << x << "," << y;
        }
    }
}

TEST(WindowToSource, a_window_pixel_maps_to_the_picture_pixel_drawn_there) {
    for (const auto& [ww, wh] :
         {std::pair{1400, 938}, std::pair{2240, 1500}, std::pair{1920, 1080}}) {
        const host::ScaleLayout l = host::scale_layout(kW, kH, ww, wh, false);
        int sx = -1, sy = -1;
        host::window_to_source(l, 0, 0, sx, sy); // a bar: the nearest edge
        EXPECT_EQ(sx, 0);
        EXPECT_EQ(sy, 0);
        host::window_to_source(l, ww - 1, wh - 1, sx, sy);
        EXPECT_EQ(sx, kW - 1);
        EXPECT_EQ(sy, kH - 1);
        // The centre of source pixel (500, 300) on the window comes back as (500, 300).
        const int wx = l.x + int((500.5 * l.w) / kW), wy = l.y + int((300.5 * l.h) / kH);
        host::window_to_source(l, wx, wy, sx, sy);
        EXPECT_EQ(sx, 500);
        EXPECT_EQ(sy, 300);
    }
}

} // namespace
