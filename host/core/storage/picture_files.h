// PNG and PPM files for the hosts and the vel tool: the picture library's codecs (picture/png.h)
// over this computer's files. Every writer replaces its file all or nothing (files.h), so a
// failure leaves any previous file as it was.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/png.h"

namespace host {

// Writes 8-bit RGB. On failure returns false with a one-line reason in error.
bool write_png_rgb(const std::string& path, const picture::RgbImage& image, std::string& error);
// Writes a palette image: indices (one byte per pixel) into up to 256 RGB entries. A palette of
// up to 16 entries is stored with 4 bits per pixel, a larger one with 8.
bool write_png_indexed(const std::string& path, int width, int height,
                       const std::vector<uint8_t>& indices,
                       const std::vector<std::array<uint8_t, 3>>& palette, std::string& error);
// Binary PPM (P6).
bool write_ppm(const std::string& path, const picture::RgbImage& image, std::string& error);
// Reads any PNG as 8-bit RGB (picture::decode_png), has_alpha set when some pixel is not fully
// opaque.
bool read_png_rgb(const std::string& path, picture::RgbImage& image, bool& has_alpha,
                  std::string& error);

} // namespace host
