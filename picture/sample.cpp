// The project's sample picture, a hill landscape at sunset, drawn from scratch.
//
// Layer 1 is the background: the sky in ordered-dithered bands, the sun with its glow, a few
// clouds and two ranges of distant hills. Layer 0 is the foreground meadow with a path, a
// cottage and trees; the mask gives layer 0 only the ground and what stands on it, so the sky
// of layer 1 shows everywhere above. Layer 0 under the cleared mask holds a starry night sky,
// which shows when layer 0 is viewed on its own.
#include "picture/sample.h"

#include <cmath>

namespace picture {

namespace {

// Colour numbers of the sample's palette, with their intensities (green, red, blue).
enum Colour : uint8_t {
    kNight = 0, // deep blue, the top of the sky
    kSky1 = 1,
    kSky2 = 2,
    kSky3 = 3,
    kHorizon = 4, // warm light near the horizon
    kSun = 5,
    kGlow = 6,
    kFarHill = 7,
    kStone = 8, // the editor's panel is drawn in colour 8, so it stays a quiet grey
    kGrass = 9,
    kDarkGrass = 10,
    kBark = 11,
    kMidHill = 12,
    kWall = 13,
    kRoof = 14,
    kWhite = 15,
};

struct Grb {
    uint8_t g, r, b;
};

constexpr Grb kPalette[16] = {
    {1, 1, 4},    // night
    {3, 3, 9},    // sky 1
    {6, 5, 12},   // sky 2
    {9, 9, 14},   // sky 3
    {12, 15, 11}, // horizon
    {15, 15, 9},  // sun
    {10, 15, 5},  // glow
    {6, 6, 10},   // far hills
    {6, 6, 6},    // stone
    {11, 5, 3},   // grass
    {7, 3, 2},    // dark grass
    {4, 6, 2},    // bark
    {8, 5, 7},    // middle hills, and the lit side of the trees
    {13, 14, 11}, // wall
    {3, 11, 2},   // roof
    {15, 15, 15}, // white
};

// 4 x 4 ordered dither thresholds 0..15.
constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

bool dither(int x, int y, double fraction) {
    return fraction * 16.0 > kBayer[y & 3][x & 3] + 0.5;
}

// Sky colour at (x, y): four bands top to bottom with dithered edges between them.
uint8_t sky(int x, int y) {
    static constexpr uint8_t kBands[] = {kNight, kSky1, kSky2, kSky3, kHorizon};
    constexpr double kHorizonY = 250.0;
    const double t = std::fmin(std::fmax(y / kHorizonY, 0.0), 1.0) * 4.0;
    const int band = static_cast<int>(t);
    if (band >= 4) {
        return kHorizon;
    }
    return dither(x, y, t - band) ? kBands[band + 1] : kBands[band];
}

double far_hills(int x) {
    return 232.0 + 18.0 * std::sin(x * 0.011 + 0.6) + 9.0 * std::sin(x * 0.031 + 2.0);
}

double middle_hills(int x) {
    return 262.0 + 22.0 * std::sin(x * 0.008 + 3.1) + 7.0 * std::sin(x * 0.043);
}

double meadow(int x) {
    return 300.0 + 26.0 * std::sin(x * 0.006 - 0.4) + 4.0 * std::sin(x * 0.05);
}

void draw_background(Document& d) {
    constexpr double kSunX = 470.0, kSunY = 205.0, kSunR = 30.0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t c = sky(x, y);
            const double sun = std::hypot(x - kSunX, (y - kSunY) * 1.1);
            if (sun < kSunR) {
                c = kSun;
            } else if (sun < kSunR + 14.0 && dither(x, y, 1.0 - (sun - kSunR) / 14.0)) {
                c = kGlow;
            }
            // Two long clouds: flattened ellipses with a dithered rim.
            const double c1 = std::hypot((x - 150.0) / 90.0, (y - 80.0) / 12.0);
            const double c2 = std::hypot((x - 330.0) / 60.0, (y - 130.0) / 8.0);
            const double cloud = std::fmin(c1, c2);
            if (cloud < 0.8 || (cloud < 1.0 && dither(x, y, (1.0 - cloud) * 5.0))) {
                c = kWhite;
            }
            if (y > far_hills(x)) {
                c = kFarHill;
            }
            if (y > middle_hills(x)) {
                c = dither(x, y, (y - middle_hills(x)) / 60.0) ? kGrass : kMidHill;
            }
            d.set_colour(1, x, y, c);
        }
    }
}

// Night sky with a scatter of stars, kept in layer 0 where the mask is clear.
void draw_hidden_night(Document& d, int x, int y) {
    const unsigned h = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u;
    d.set_colour(0, x, y, (h % 97) == 0 ? kWhite : kNight);
}

void fill_rect(Document& d, int x0, int y0, int x1, int y1, uint8_t c) {
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            d.set_colour(0, x, y, c);
            d.set_mask(x, y, true);
        }
    }
}

void draw_cottage(Document& d, int left, int base) {
    const int width = 70, height = 38;
    fill_rect(d, left, base - height, left + width, base, kWall);
    // Roof: a triangle overhanging the walls.
    for (int row = 0; row < 30; ++row) {
        const int y = base - height - 30 + row;
        const int half = 8 + row * (width / 2 + 6 - 8) / 30;
        fill_rect(d, left + width / 2 - half, y, left + width / 2 + half, y + 1, kRoof);
    }
    fill_rect(d, left + 10, base - 22, left + 22, base - 10, kSky1);  // window
    fill_rect(d, left + 42, base - 26, left + 56, base, kBark);       // door
    fill_rect(d, left + 48, base - 70, left + 56, base - 52, kStone); // chimney
}

void draw_tree(Document& d, int cx, int base, int size) {
    fill_rect(d, cx - size / 8, base - size, cx + size / 8 + 1, base, kBark);
    for (int y = base - size * 2; y < base - size / 2; ++y) {
        for (int x = cx - size; x <= cx + size; ++x) {
            const double r =
                std::hypot((x - cx) / double(size), (y - (base - size * 1.25)) / (size * 0.8));
            if (r < 1.0) {
                d.set_colour(0, x, y, dither(x, y, r * 0.7) ? kDarkGrass : kMidHill);
                d.set_mask(x, y, true);
            }
        }
    }
}

void draw_foreground(Document& d) {
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const double top = meadow(x);
            if (y < top) {
                draw_hidden_night(d, x, y);
                d.set_mask(x, y, false);
                continue;
            }
            // A path winding from the bottom edge up to the cottage door.
            const double path_centre = 249.0 + 90.0 * std::sin((y - 312) * 0.02);
            const double path_half = 4.0 + (y - 312) * 0.2;
            uint8_t c = dither(x, y, (y - top) / 90.0) ? kGrass : kDarkGrass;
            if (y >= 312 && std::fabs(x - path_centre) < path_half) {
                c = dither(x, y, 0.35) ? kWall : kHorizon;
            }
            d.set_colour(0, x, y, c);
            d.set_mask(x, y, true);
        }
    }
    draw_cottage(d, 200, 312);
    draw_tree(d, 110, 330, 26);
    draw_tree(d, 560, 318, 34);
    draw_tree(d, 610, 360, 18);
}

} // namespace

void draw_sample(Document& document) {
    for (int i = 0; i < 16; ++i) {
        document.palette[static_cast<size_t>(i) * 3] = kPalette[i].g;
        document.palette[static_cast<size_t>(i) * 3 + 1] = kPalette[i].r;
        document.palette[static_cast<size_t>(i) * 3 + 2] = kPalette[i].b;
    }
    draw_background(document);
    draw_foreground(document);
}

} // namespace picture
