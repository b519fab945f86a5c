// Pictures written for the tests in the formats the readers take, independent of the readers'
// own code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// A 24-bit, bottom-up Windows bitmap of width x height pixels from RGB bytes (top row first).
// Fewer RGB bytes than the size needs leave the rest black, so a header claiming any size can
// be made with a few bytes of pixels after it (pixel_bytes of them).
std::vector<uint8_t> bmp24(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb,
                           size_t pixel_bytes = SIZE_MAX);

// A baseline JPEG of RGB bytes (top row first), or of CMYK bytes (4 a pixel, Adobe's inverted
// inks) when cmyk is set.
std::vector<uint8_t> jpeg(uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels,
                          int quality = 90, bool cmyk = false);

// A lossless WebP of RGBA bytes.
std::vector<uint8_t> webp_lossless(uint32_t width, uint32_t height,
                                   const std::vector<uint8_t>& rgba);

} // namespace testsupport
