// What vel import and the hosts make of a picture: the layer, taken exactly when the picture
// already is one, converted otherwise (convert.h); and a picture from RGBA pixels another
// decoder gave (the page's browser), so that it goes through the same code as vel's readers'.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/convert.h"
#include "picture/document.h"
#include "picture/png.h"

namespace picture {

// The layer of `picture`: as it stands when the options change nothing (the whole frame, no
// fixed palette) and the picture is 640 x 400, opaque, of at most options.colours 4-bit
// colours (picture_to_layer's rules, colour numbers included); else convert_picture's. exact
// says which; covered is all ones for an exact picture.
bool import_layer(const PngPicture& picture, const ImportOptions& options, const Triples& base,
                  Converted& converted, bool& exact, std::string& error);

// IMAGE.VEL as `vel import` makes it of `picture` with `options` and no palette of its own:
// the layer, mapped over the program's start-up palette, in layer 0; colour 15 everywhere in
// layer 1; the mask showing layer 0. It runs the editor's own code on a machine of its own
// (model.h): never while the program runs on another machine in the same process.
bool imported_picture_file(const PngPicture& picture, const ImportOptions& options,
                           std::vector<uint8_t>& file, std::string& error);

// The colour table a PNG (its PLTE chunk) or a palette BMP keeps in its header, as red, green,
// blue; empty for any other file or one without a table. Only the table is read, no pixel.
std::vector<std::array<uint8_t, 3>> header_palette(const uint8_t* data, size_t size);

// A picture from 8-bit RGBA, not premultiplied, top row first (width x height x 4 bytes),
// within the readers' size limits (size.h). With `palette` (header_palette of the file the
// pixels came from), an opaque picture whose every colour is one of its entries is kept
// indexed, each pixel numbered by the first entry of its colour, as the file's own reader
// would keep it (a table that repeats a colour is the one case where the numbers may differ).
bool picture_from_rgba(int width, int height, const uint8_t* rgba, size_t size,
                       const std::vector<std::array<uint8_t, 3>>& palette, PngPicture& picture,
                       std::string& error);

} // namespace picture
