// PNG (libpng) and PPM pictures as bytes in memory, for the hosts and the vel tool. Nothing here
// touches a file: the callers put the bytes where they belong, all or nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/size.h"

namespace picture {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb; // width x height x 3, top row first
};

// Encodes 8-bit RGB into bytes. On failure returns false with a one-line reason in error.
bool encode_png_rgb(const RgbImage& image, std::vector<uint8_t>& bytes, std::string& error);
// Encodes a palette image: indices (one byte per pixel) into up to 256 RGB entries. A palette
// of up to 16 entries is stored with 4 bits per pixel, a larger one with 8.
bool encode_png_indexed(int width, int height, const std::vector<uint8_t>& indices,
                        const std::vector<std::array<uint8_t, 3>>& palette,
                        std::vector<uint8_t>& bytes, std::string& error);
// False with the reason when indices are not width x height or point past the palette's 1 to
// 256 entries: what every indexed writer checks first.
bool check_indexed(int width, int height, const std::vector<uint8_t>& indices,
                   const std::vector<std::array<uint8_t, 3>>& palette, std::string& error);
// Binary PPM (P6).
bool encode_ppm(const RgbImage& image, std::vector<uint8_t>& bytes, std::string& error);

// A decoded PNG. rgb is always filled; a palette image also keeps its indices and palette so
// a caller can hold on to the picture's own colour numbering.
struct PngPicture {
    RgbImage image;
    bool has_alpha = false; // some pixel is not fully opaque
    bool indexed = false;
    std::vector<uint8_t> indices;                // width x height, when indexed
    std::vector<std::array<uint8_t, 3>> palette; // the PLTE entries, when indexed
    std::vector<uint8_t> alpha;                  // width x height (255 opaque), when has_alpha
    std::string note; // what the reader left out, for the user: "only its first frame is taken"
};
// Decodes PNG bytes held in memory: any PNG (indexed, grey, RGB, with or without alpha, 1 to 16
// bits, interlaced or not) as 8-bit RGB. has_alpha is set when some pixel is not fully opaque
// (an alpha channel or a tRNS chunk that leaves every pixel at 255 does not count), so callers
// can refuse translucent pictures. Malformed, truncated or oversized input gives false and a
// one-line reason; it never reads outside data.
bool decode_png(const uint8_t* data, size_t size, PngPicture& picture, std::string& error);

} // namespace picture
