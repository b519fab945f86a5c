// Any of the pictures vel reads, told apart by their signatures (formats.h). Apart from the
// readers themselves: the window reaches those the system's libraries back through a module it
// opens with the first picture (host/window/picture_formats.h), and the BMP reader is its own.
#include "picture/formats.h"

#include <cstring>

#include "picture/import.h"

namespace picture {

bool decode_any(const uint8_t* data, size_t size, PngPicture& picture, std::string& error) {
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        return decode_jpeg(data, size, picture, error);
    }
    if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0)) {
        return decode_gif(data, size, picture, error);
    }
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) {
        return decode_webp(data, size, picture, error);
    }
    static constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) {
        return decode_png(data, size, picture, error);
    }
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
        return decode_bmp(data, size, picture, error);
    }
    picture = PngPicture{};
    error = "not a PNG, BMP, JPEG, GIF or WebP picture";
    return false;
}

} // namespace picture
