#include "tests/support/images.h"

#include <algorithm>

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

} // namespace testsupport
