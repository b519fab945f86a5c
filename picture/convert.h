// Any picture made a layer: sized to 640 x 400, reduced to at most 16 colours of the 4,096 and
// dithered. Sizing averages, in linear light, the area of the picture each pixel covers when it
// shrinks, and uses a named filter when it grows; the palette is chosen among the 4,096 colours
// themselves (the rounding to 4 bits a channel is part of the choice, not done after it), in a
// perceptual space (CIELAB), unless a fixed palette is given; the dithers work in linear light,
// and error diffusion passes on no error from where one palette colour matches the picture
// within a little (so that flat areas stay flat).
// The same picture and options always give the same layer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/document.h"
#include "picture/import.h"
#include "picture/png.h"

namespace picture {

enum class Sizing { fit, fill, stretch, crop };
enum class Upscale { nearest, bilinear, bicubic };
enum class Dither { none, bayer2, bayer4, bayer8, floyd_steinberg, atkinson };

struct ImportOptions {
    Sizing sizing = Sizing::fit;
    // Where the picture sits in the frame (fit) or which part of it is kept (fill): 0 the left
    // or top edge, 1 the right or bottom, 0.5 the middle.
    double gravity_x = 0.5;
    double gravity_y = 0.5;
    int crop_x = 0; // Sizing::crop: the picture's pixel at the frame's top left corner
    int crop_y = 0;
    Rgb background = {0, 0, 0}; // the bars of fit and crop, and behind translucent pixels
    Upscale upscale = Upscale::bicubic;
    int colours = 16; // 2..16: how many palette entries the chosen palette takes
    // A fixed palette (4-bit green, red, blue, as a document's): every pixel is mapped to its
    // first `fixed_count` entries, which stay as they are. 0: the palette is chosen.
    Triples fixed{};
    int fixed_count = 0;
    Dither dither = Dither::floyd_steinberg;
    double strength = 1.0; // 0..1: how much of the dither's pattern or error is applied
};

// The layer and, for each of its pixels, whether the picture covers it (alpha of at least half,
// and inside the picture's area: not the bars).
struct Converted {
    Layer layer;
    std::vector<uint8_t> covered; // kPixels entries, 1 or 0
};

// Makes the layer. With a chosen palette, its colours take entries 0..N-1, darkest first, and
// the other entries keep base's colours; with a fixed palette the layer's palette is that one.
// False with a one-line reason for options that cannot be met (a crop outside the picture).
bool convert_picture(const PngPicture& picture, const ImportOptions& options, const Triples& base,
                     Converted& converted, std::string& error);

// The palette convert_picture would choose for an already sized 640 x 400 picture in linear
// light (red, green, blue 0..1), as 4-bit red, green, blue; for tests and the bench.
std::vector<std::array<uint8_t, 3>> choose_palette(const std::vector<std::array<float, 3>>& linear,
                                                   int colours);

} // namespace picture
