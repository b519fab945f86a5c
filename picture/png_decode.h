// PNG reading without libpng, for the page: the chunks, an inflater of our own for the zlib
// stream, the five row filters and Adam7. It gives what the hosts' libpng reader gives
// (decode_png in png_io.h): 8-bit RGB, palette pictures with their indices and entries, 16-bit
// samples scaled to 8, grey widened to RGB, and has_alpha for any pixel that is not fully
// opaque, within the same size limits. A file that is not a PNG gets the same words; the
// reasons for a damaged one are our own, prefixed "bad PNG: " as libpng's are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "picture/png.h"

namespace picture {

bool decode_png_portable(const uint8_t* data, size_t size, PngPicture& picture, std::string& error);

} // namespace picture
