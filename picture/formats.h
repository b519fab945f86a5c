// The other pictures people have: JPEG (libjpeg-turbo), GIF (giflib) and WebP (libwebp), read
// from bytes in memory into the same PngPicture the PNG and BMP readers give (GIF is written
// by gif.h).
// Each reader checks the size its header gives (size.h) before it takes any pixel memory, and
// gives either a picture or a one-line reason; what it leaves out (the later frames of an
// animation, a CMYK JPEG's colour profile) is said in picture.note.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/png.h"

namespace picture {

// Baseline and progressive JPEG, grey, YCbCr or CMYK (converted to RGB, said in the note).
bool decode_jpeg(const uint8_t* data, size_t size, PngPicture& picture, std::string& error);
// The first frame of a GIF on its logical screen: what the frame does not cover, and its
// transparent colour, are transparent. A GIF whose one frame covers the screen keeps its
// colour numbers (indexed), as an indexed PNG does.
bool decode_gif(const uint8_t* data, size_t size, PngPicture& picture, std::string& error);
// Lossy or lossless WebP, with or without alpha; of an animation, the first frame.
bool decode_webp(const uint8_t* data, size_t size, PngPicture& picture, std::string& error);

// Any of the formats vel reads, told apart by their signatures, not by the file's name.
bool decode_any(const uint8_t* data, size_t size, PngPicture& picture, std::string& error);

} // namespace picture
