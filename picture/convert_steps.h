// The steps of convert_picture (convert.h), one file each: the colour spaces and the 4,096
// colours (colour_space.cpp), sizing the picture to the frame (resample.cpp), choosing the
// palette (palette_choice.cpp) and mapping the frame to it, dithered (dither.cpp). Only those
// files and convert.cpp use this. The small colour functions are inline here, since the palette
// choice and the dithers call them for every pixel.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "picture/convert.h"

namespace picture::convert_steps {

using Vec3 = std::array<float, 3>;

// ---- Colour spaces (colour_space.cpp) -----------------------------------------------------------

inline float srgb_to_linear(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

inline float linear_to_srgb(float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

// Each 8-bit sRGB intensity in linear light.
const std::array<float, 256>& linear_of_byte();

// CIELAB (D65, divided by 100), from linear sRGB and back: distances there follow what the eye
// sees far better than in RGB. Its straight segment near black keeps the darkest colours as
// close as they look; a pure cube root (as Oklab has) pulls them apart, and a palette chosen
// there spends its colours on near-blacks.
inline constexpr float kLabEdge = 6.0f / 29.0f;

inline float lab_f(float t) {
    return t > kLabEdge * kLabEdge * kLabEdge ? std::cbrt(t)
                                              : t / (3 * kLabEdge * kLabEdge) + 4.0f / 29.0f;
}

inline Vec3 lab_of(const Vec3& c) {
    const float r = std::clamp(c[0], 0.0f, 1.0f);
    const float g = std::clamp(c[1], 0.0f, 1.0f);
    const float b = std::clamp(c[2], 0.0f, 1.0f);
    // XYZ over the white point's.
    const float x = lab_f((0.4124564f * r + 0.3575761f * g + 0.1804375f * b) / 0.95047f);
    const float y = lab_f(0.2126729f * r + 0.7151522f * g + 0.0721750f * b);
    const float z = lab_f((0.0193339f * r + 0.1191920f * g + 0.9503041f * b) / 1.08883f);
    return {1.16f * y - 0.16f, 5.0f * (x - y), 2.0f * (y - z)};
}

inline float distance2(const Vec3& a, const Vec3& b) {
    const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// The 4,096 colours, numbered red x 256 + green x 16 + blue (4-bit intensities).
inline constexpr int kLattice = 4096;

struct Lattice {
    std::array<Vec3, kLattice> linear;
    std::array<Vec3, kLattice> lab;
};

const Lattice& lattice();

inline int lattice_index(int r, int g, int b) {
    return r * 256 + g * 16 + b;
}

// The lattice colour nearest to a CIELAB point and not in `used`: the rounding of the point
// in 4-bit sRGB and its neighbours, the whole lattice if they are all taken. A grey point
// (a grey photo's colours, a pencil sketch's) takes the nearest free grey even where a tinted
// colour lies nearer: between two greys of the lattice there are tinted colours of the
// lightness between, and a grey picture given those shows a cast the eye catches at once.
int nearest_lattice(const Vec3& lab, const std::vector<int>& used);

// ---- Sizing (resample.cpp) ----------------------------------------------------------------------

// The picture scaled to scaled_w x scaled_h, its top left pixel at offset_x, offset_y of the
// frame.
struct Placement {
    int scaled_w, scaled_h, offset_x, offset_y;
};

// Where the options put the picture; false with a one-line reason for a crop outside it.
bool place(const PngPicture& p, const ImportOptions& o, Placement& at, std::string& error);

// The frame in linear light, premultiplied by coverage: red, green, blue, alpha a pixel.
std::vector<float> resample(const PngPicture& p, const Placement& at, Upscale filter);

// ---- The palette (palette_choice.cpp) -----------------------------------------------------------

// At most `colours` lattice colours for the frame (linear light), darkest first. kept: a
// lattice colour the palette must hold as it is (the bars' colour), or -1.
std::vector<int> choose_lattice_palette(const std::vector<Vec3>& linear, int colours, int kept);

// ---- Mapping and dithering (dither.cpp) ---------------------------------------------------------

// The palette's colours in linear light and in CIELAB, and the nearest of them to a colour.
struct Mapper {
    std::vector<Vec3> linear, lab;

    size_t nearest(const Vec3& c) const {
        const Vec3 l = lab_of(c);
        size_t best = 0;
        float best_d = std::numeric_limits<float>::max();
        for (size_t k = 0; k < lab.size(); ++k) {
            const float d = distance2(l, lab[k]);
            if (d < best_d) {
                best_d = d;
                best = k;
            }
        }
        return best;
    }
};

// The mapper's colour of each pixel of the frame, dithered as the options say. bars: 1 where
// the picture does not reach at all; those pixels take bar_pick, undithered, so that the bars
// are the background colour and nothing else.
std::vector<uint8_t> map_pixels(const std::vector<Vec3>& frame, const Mapper& map,
                                const ImportOptions& o, const std::vector<uint8_t>& bars,
                                size_t bar_pick);

} // namespace picture::convert_steps
