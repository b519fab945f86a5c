#include "picture/size.h"

#include <cstring>

namespace picture {

bool check_picture_size(uint64_t width, uint64_t height, std::string& error) {
    if (width <= uint64_t{kMaxPngSide} && height <= uint64_t{kMaxPngSide} &&
        width * height <= kMaxPngPixels) {
        return true;
    }
    error = "the picture is too large: " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels, at most " + std::to_string(kMaxPngSide) + " on a side and " +
            std::to_string(kMaxPngPixels) + " in all";
    return false;
}

bool check_png_size(const uint8_t* data, size_t size, std::string& error) {
    // The signature, IHDR's length and type, then the width and height, most significant
    // byte first.
    constexpr size_t kHeaderEnd = 24;
    if (size < kHeaderEnd || std::memcmp(data + 12, "IHDR", 4) != 0) {
        return true;
    }
    const auto be32 = [](const uint8_t* p) {
        return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    };
    return check_picture_size(be32(data + 16), be32(data + 20), error);
}

} // namespace picture
