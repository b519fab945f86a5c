// Any picture made a layer: sizing in each mode, averaging in linear light, the palette chosen
// among the 4,096 colours, and the dithers' shares of a grey between two colours.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "picture/convert.h"

namespace {

picture::PngPicture picture_of(int w, int h, const std::vector<uint8_t>& rgb) {
    picture::PngPicture p;
    p.image.width = w;
    p.image.height = h;
    p.image.rgb = rgb;
    return p;
}

picture::PngPicture gradient(int w, int h) {
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < rgb.size() / 3; ++i) {
        const size_t x = i % size_t(w), y = i / size_t(w);
        rgb[i * 3] = uint8_t(x * 255 / size_t(w - 1));
        rgb[i * 3 + 1] = uint8_t(y * 255 / size_t(h - 1));
        rgb[i * 3 + 2] = uint8_t((x + y) % 256);
    }
    return picture_of(w, h, rgb);
}

picture::Converted convert(const picture::PngPicture& p, const picture::ImportOptions& o) {
    picture::Converted c;
    std::string error;
    picture::Triples base{};
    EXPECT_TRUE(picture::convert_picture(p, o, base, c, error)) << error;
    return c;
}

// The covered area: its first and last row and column.
struct Area {
    int left = 640, top = 400, right = -1, bottom = -1;
    bool operator==(const Area&) const = default;
};

Area covered_area(const picture::Converted& c) {
    Area a;
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 640; ++x) {
            if (c.covered[size_t(y * 640 + x)] != 0) {
                a = {std::min(a.left, x), std::min(a.top, y), std::max(a.right, x),
                     std::max(a.bottom, y)};
            }
        }
    }
    return a;
}

TEST(Convert, each_sizing_covers_the_frame_as_it_says) {
    const struct {
        const char* what;
        int w, h;
        picture::Sizing sizing;
        double gx, gy;
        int crop_x, crop_y;
        Area area;
    } cases[] = {
        {"a wide photo fitted: bars above and below",
         1920,
         1080,
         picture::Sizing::fit,
         0.5,
         0.5,
         0,
         0,
         {0, 20, 639, 379}},
        {"fitted to the top", 1920, 1080, picture::Sizing::fit, 0.5, 0, 0, 0, {0, 0, 639, 359}},
        {"a tall one fitted: bars at the sides",
         300,
         600,
         picture::Sizing::fit,
         0.5,
         0.5,
         0,
         0,
         {220, 0, 419, 399}},
        {"filled", 1920, 1080, picture::Sizing::fill, 0.5, 0.5, 0, 0, {0, 0, 639, 399}},
        {"stretched", 123, 45, picture::Sizing::stretch, 0.5, 0.5, 0, 0, {0, 0, 639, 399}},
        {"a small picture fitted grows",
         320,
         200,
         picture::Sizing::fit,
         0.5,
         0.5,
         0,
         0,
         {0, 0, 639, 399}},
        {"cropped inside", 800, 500, picture::Sizing::crop, 0.5, 0.5, 100, 50, {0, 0, 639, 399}},
        {"cropped past the edges",
         800,
         500,
         picture::Sizing::crop,
         0.5,
         0.5,
         300,
         200,
         {0, 0, 499, 299}},
    };
    for (const auto& c : cases) {
        picture::ImportOptions o;
        o.sizing = c.sizing;
        o.gravity_x = c.gx;
        o.gravity_y = c.gy;
        o.crop_x = c.crop_x;
        o.crop_y = c.crop_y;
        const picture::Converted out = convert(gradient(c.w, c.h), o);
        EXPECT_TRUE(covered_area(out) == c.area) << c.what;
        EXPECT_EQ(out.layer.indices.size(), size_t{640 * 400});
    }
    picture::ImportOptions o;
    o.sizing = picture::Sizing::crop;
    o.crop_x = 800;
    picture::Converted out;
    std::string error;
    EXPECT_FALSE(picture::convert_picture(gradient(800, 500), o, {}, out, error));
    EXPECT_EQ(error, "--crop 800,0 lies outside the 800 x 500 picture");
}

// Black and white columns halved: the eye sees the light's average, 50% of the light, which
// is sRGB BCh, not the 80h that averaging the stored values gives.
TEST(Convert, shrinking_averages_in_linear_light) {
    std::vector<uint8_t> rgb(1280 * 800 * 3);
    for (size_t i = 0; i < rgb.size() / 3; ++i) {
        const uint8_t v = (i % 1280) % 2 == 0 ? 0 : 255;
        rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = v;
    }
    picture::ImportOptions o;
    o.dither = picture::Dither::none;
    const picture::Converted out = convert(picture_of(1280, 800, rgb), o);
    const std::set<uint8_t> used(out.layer.indices.begin(), out.layer.indices.end());
    ASSERT_EQ(used.size(), 1u);
    const size_t e = *used.begin();
    EXPECT_EQ(out.layer.palette[e * 3], 11); // green, red, blue: BBh each
    EXPECT_EQ(out.layer.palette[e * 3 + 1], 11);
    EXPECT_EQ(out.layer.palette[e * 3 + 2], 11);
}

TEST(Convert, growing_with_nearest_keeps_pixel_art_crisp) {
    std::vector<uint8_t> rgb(320 * 200 * 3);
    for (size_t i = 0; i < rgb.size() / 3; ++i) {
        rgb[i * 3] = ((i % 320) + (i / 320)) % 3 == 0 ? 255 : 0;
        rgb[i * 3 + 2] = 0x88;
    }
    picture::ImportOptions o;
    o.upscale = picture::Upscale::nearest;
    o.dither = picture::Dither::floyd_steinberg;
    const picture::Converted out = convert(picture_of(320, 200, rgb), o);
    int wrong = 0;
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 640; ++x) {
            const size_t at = size_t(y * 640 + x);
            const size_t source = size_t((y / 2) * 320 + x / 2);
            const size_t e = out.layer.indices[at];
            wrong += out.layer.palette[e * 3 + 1] != (rgb[source * 3] == 255 ? 15 : 0);
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(Convert, the_palette_is_chosen_among_the_4096_and_as_many_as_asked) {
    for (const int colours : {2, 4, 16}) {
        picture::ImportOptions o;
        o.colours = colours;
        picture::Triples base{};
        base.fill(7);
        picture::Converted out;
        std::string error;
        ASSERT_TRUE(picture::convert_picture(gradient(1920, 1080), o, base, out, error));
        const std::set<uint8_t> used(out.layer.indices.begin(), out.layer.indices.end());
        EXPECT_LE(int(used.size()), colours);
        EXPECT_LT(int(*used.rbegin()), colours);
        std::set<std::array<uint8_t, 3>> distinct;
        for (size_t k = 0; k < size_t(colours); ++k) {
            distinct.insert({out.layer.palette[k * 3], out.layer.palette[k * 3 + 1],
                             out.layer.palette[k * 3 + 2]});
        }
        EXPECT_EQ(int(distinct.size()), colours);
        for (size_t k = size_t(colours); k < 16; ++k) {
            EXPECT_EQ(out.layer.palette[k * 3], 7) << "entry " << k << " keeps base's colour";
        }
        // The same picture and options, the same layer.
        picture::Converted again;
        ASSERT_TRUE(picture::convert_picture(gradient(1920, 1080), o, base, again, error));
        EXPECT_EQ(again.layer.indices, out.layer.indices);
    }
}

// A flat grey of half the light between a fixed black and white: no dither gives white, the
// nearer to the eye, everywhere; Floyd-Steinberg gives white on half the pixels, Atkinson
// (which lets a quarter of the error go) more, towards the nearer, Bayer's patterns a share
// between.
TEST(Convert, dithers_give_the_grey_its_share_of_white) {
    std::vector<uint8_t> rgb(640 * 400 * 3, 0xBC);
    picture::ImportOptions o;
    o.fixed = {};
    o.fixed[3] = o.fixed[4] = o.fixed[5] = 15; // entry 1 white
    o.fixed_count = 2;
    const struct {
        picture::Dither dither;
        double strength, low, high;
    } cases[] = {
        {picture::Dither::none, 1, 1, 1},
        {picture::Dither::floyd_steinberg, 0, 1, 1},
        {picture::Dither::floyd_steinberg, 1, 0.48, 0.52},
        {picture::Dither::atkinson, 1, 0.50, 0.70},
        {picture::Dither::bayer2, 1, 0.45, 0.80},
        {picture::Dither::bayer4, 1, 0.45, 0.80},
        {picture::Dither::bayer8, 1, 0.45, 0.80},
    };
    for (const auto& c : cases) {
        o.dither = c.dither;
        o.strength = c.strength;
        const picture::Converted out = convert(picture_of(640, 400, rgb), o);
        size_t white = 0;
        for (const uint8_t i : out.layer.indices) {
            white += i == 1;
        }
        const double share = double(white) / double(out.layer.indices.size());
        EXPECT_GE(share, c.low) << int(c.dither) << " at " << c.strength;
        EXPECT_LE(share, c.high) << int(c.dither) << " at " << c.strength;
        EXPECT_EQ(out.layer.palette, o.fixed);
    }
}

} // namespace

namespace {

// The bars are the background colour, snapped to 4 bits, and nothing else, whatever the dither
// does beside them; the palette keeps that colour for them.
TEST(Convert, the_bars_are_the_background_colour_exactly) {
    for (const picture::Dither dither :
         {picture::Dither::none, picture::Dither::bayer8, picture::Dither::floyd_steinberg,
          picture::Dither::atkinson}) {
        picture::ImportOptions o;
        o.background = {0x10, 0x22, 0x31};
        o.dither = dither;
        const picture::Converted out = convert(gradient(1920, 1080), o);
        std::set<uint8_t> in_bars;
        for (size_t i = 0; i < size_t{640 * 20}; ++i) {
            in_bars.insert(out.layer.indices[i]);
            in_bars.insert(out.layer.indices[size_t{640 * 400} - 1 - i]);
        }
        ASSERT_EQ(in_bars.size(), 1u) << int(dither);
        const size_t e = *in_bars.begin();
        EXPECT_EQ(out.layer.palette[e * 3], 2) << int(dither); // green 22h
        EXPECT_EQ(out.layer.palette[e * 3 + 1], 1);            // red 10h (rounds to 1)
        EXPECT_EQ(out.layer.palette[e * 3 + 2], 3);            // blue 31h
    }
}

} // namespace

namespace {

// A grey photo: most of it a dark coat, the rest a ramp to white. Its palette stays on the grey
// axis: between the lattice's darkest greys lie tinted colours of the lightness between, which
// a palette chosen by distance alone took (a green-blue and a red cast in the shadows).
TEST(Convert, a_grey_picture_keeps_a_grey_palette) {
    std::vector<uint8_t> rgb(640 * 400 * 3);
    for (size_t i = 0; i < rgb.size() / 3; ++i) {
        const size_t x = i % 640, y = i / 640;
        rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] =
            uint8_t(y < 260 ? x * 40 / 640 : x * 255 / 639);
    }
    const struct {
        picture::Dither dither;
        int colours;
    } cases[] = {{picture::Dither::none, 16},
                 {picture::Dither::floyd_steinberg, 16},
                 {picture::Dither::floyd_steinberg, 6}};
    for (const auto& c : cases) {
        picture::ImportOptions o;
        o.dither = c.dither;
        o.colours = c.colours;
        const picture::Converted out = convert(picture_of(640, 400, rgb), o);
        for (size_t k = 0; k < size_t(c.colours); ++k) {
            const uint8_t* e = &out.layer.palette[k * 3];
            EXPECT_TRUE(e[0] == e[1] && e[1] == e[2])
                << "entry " << k << " is " << int(e[1]) << int(e[0]) << int(e[2]) << ", dither "
                << int(c.dither) << ", " << c.colours << " colours";
        }
    }
}

// A flat area one palette colour matches within a little (80h grey against 88h) is that colour
// throughout under error diffusion: the error it leaves, and what reaches it from the ramp
// beside it, came out as a sprinkle of black and white over it. The ramp, which no colour
// matches, is still dithered between the three.
TEST(Convert, error_diffusion_leaves_a_well_matched_flat_area_flat) {
    std::vector<uint8_t> rgb(640 * 400 * 3);
    for (size_t i = 0; i < rgb.size() / 3; ++i) {
        const size_t x = i % 640;
        rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] =
            uint8_t(x < 320 ? 0x80 : (x - 320) * 255 / 319);
    }
    picture::ImportOptions o;
    o.fixed = {};
    o.fixed[3] = o.fixed[4] = o.fixed[5] = 8;  // entry 1 88h grey
    o.fixed[6] = o.fixed[7] = o.fixed[8] = 15; // entry 2 white
    o.fixed_count = 3;
    for (const picture::Dither dither :
         {picture::Dither::floyd_steinberg, picture::Dither::atkinson}) {
        o.dither = dither;
        const picture::Converted out = convert(picture_of(640, 400, rgb), o);
        size_t other = 0;
        std::set<uint8_t> in_ramp;
        for (size_t i = 0; i < out.layer.indices.size(); ++i) {
            if (i % 640 < 316) {
                other += out.layer.indices[i] != 1;
            } else if (i % 640 >= 340) {
                in_ramp.insert(out.layer.indices[i]);
            }
        }
        EXPECT_EQ(other, 0u) << int(dither);
        EXPECT_EQ(in_ramp.size(), 3u) << int(dither);
    }
}

} // namespace
