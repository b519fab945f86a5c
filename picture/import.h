// Pictures coming in: a BMP reader of our own, PNG through png.h, and the rules
// that turn a picture into one layer of a document. Everything here works on bytes in memory
// and gives either a result or a one-line reason, so fuzz targets can call it directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/document.h"
#include "picture/png.h"

namespace picture {

// Decodes an uncompressed Windows bitmap: 1, 4 or 8 bits per pixel with a colour table, or 24
// or 32 bits per pixel (32 bits plain or with the standard byte masks), bottom-up or top-down,
// with an OS/2 (12-byte) or Windows (40-byte and later) information header. A palette bitmap
// keeps its indices and colour table in picture.indices and picture.palette.
bool decode_bmp(const uint8_t* data, size_t size, PngPicture& picture, std::string& error);
// The colour table of a palette bitmap (1, 4 or 8 bits a pixel) as decode_bmp reads it, red,
// green, blue, entry 0 first; empty for any other bytes. Only the headers and the table are read.
std::vector<std::array<uint8_t, 3>> bmp_colour_table(const uint8_t* data, size_t size);

// A layer's worth of picture: the colour index of every pixel (top row first) and the palette
// that goes with it.
struct Layer {
    Triples palette{};
    std::vector<uint8_t> indices; // kPixels entries, each 0..15
};

// The rules for bringing a picture in as a layer:
// - it must be 640 x 400 and every pixel fully opaque;
// - a palette picture of at most 16 entries keeps its colour numbers: entry i becomes palette
//   entry i, and entries it does not have keep their colours from base;
// - any other picture may use at most 16 distinct colours, counted as they stand in the file
//   (8 bits per component, before rounding), so nothing is ever silently reduced; each colour
//   keeps the number of a base entry of the same 4-bit colour when there is one, the others
//   take the lowest free numbers in the order they first appear (top row first);
// - colours are rounded to 4-bit intensities, v -> round(v / 17); colours that round to the
//   same 4-bit colour become one palette entry.
bool picture_to_layer(const PngPicture& picture, const Triples& base, Layer& layer,
                      std::string& error);

// A document that shows the layer: the picture in layer `which`, colour 15 everywhere in the
// other layer, and the mask set so that the imported layer is what the picture shows (all ones
// for layer 0, all zeros for layer 1).
void layer_to_document(const Layer& layer, int which, Document& document);

} // namespace picture
