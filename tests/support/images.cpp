#include "tests/support/images.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// clang-format off
#include <jpeglib.h>
// clang-format on
#include <webp/encode.h>

namespace testsupport {

std::vector<uint8_t> bmp24(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb,
                           size_t pixel_bytes) {
    const uint64_t row = (uint64_t{width} * 3 + 3) / 4 * 4;
    const size_t data = static_cast<size_t>(std::min<uint64_t>(row * height, pixel_bytes));
    std::vector<uint8_t> b(54 + data, 0);
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) {
            b[at + size_t(k)] = uint8_t(v >> (8 * k));
        }
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, uint32_t(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    b[26] = 1;
    b[28] = 24;
    // Only the pixels there are bytes for, so that a header of any size is quick to make.
    for (uint64_t i = 0; i * 3 + 3 <= rgb.size() && i < uint64_t{width} * height; ++i) {
        const uint64_t y = i / width, x = i % width;
        const uint64_t to = 54 + (height - 1 - y) * row + x * 3;
        if (to + 3 <= b.size()) {
            b[to] = rgb[i * 3 + 2];
            b[to + 1] = rgb[i * 3 + 1];
            b[to + 2] = rgb[i * 3];
        }
    }
    return b;
}

std::vector<uint8_t> jpeg(uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels,
                          int quality, bool cmyk) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = cmyk ? 4 : 3;
    info.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    if (cmyk) {
        jpeg_set_colorspace(&info, JCS_YCCK);
        info.write_Adobe_marker = TRUE;
    }
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const size_t row = size_t{width} * size_t(info.input_components);
    std::vector<uint8_t> copy = pixels;
    while (info.next_scanline < info.image_height) {
        JSAMPROW at = copy.data() + row * info.next_scanline;
        jpeg_write_scanlines(&info, &at, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

std::vector<uint8_t> webp_lossless(uint32_t width, uint32_t height,
                                   const std::vector<uint8_t>& rgba) {
    uint8_t* buffer = nullptr;
    const size_t size = WebPEncodeLosslessRGBA(rgba.data(), int(width), int(height),
                                               int(width) * 4, &buffer);
    std::vector<uint8_t> out(buffer, buffer + size);
    WebPFree(buffer);
    return out;
}

} // namespace testsupport
