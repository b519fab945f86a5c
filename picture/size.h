// The limits every picture reader keeps, whatever the format, and its one refusal of a picture
// beyond them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace picture {

// What a reader accepts. A picture larger than this is refused before any pixel memory is
// taken, so a forged header cannot make the reader allocate gigabytes.
constexpr int kMaxPngSide = 16384;
constexpr uint64_t kMaxPngPixels = uint64_t{1} << 24;
constexpr size_t kMaxPngFileBytes = size_t{64} << 20;

// The refusal of a picture larger than the limits, from the size its header gives, however
// far over them it is: false with "the picture is too large: W x H pixels, at most 16384 on a
// side and 16777216 in all".
bool check_picture_size(uint64_t width, uint64_t height, std::string& error);

// The same for PNG bytes, read off the IHDR chunk that must come first; true when the bytes
// hold no such header (the decoder then says what is wrong with them).
bool check_png_size(const uint8_t* data, size_t size, std::string& error);

} // namespace picture
