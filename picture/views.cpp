#include "picture/views.h"

namespace picture {

namespace {

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

uint8_t widen(uint8_t v) {
    return static_cast<uint8_t>((v > 15 ? 15 : v) * 17);
}

} // namespace

std::vector<uint8_t> view_indices(const Document& document, const View& view) {
    std::vector<uint8_t> out(kPixels);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t c = 0;
            switch (view.kind) {
            case ViewKind::composite:
                c = document.colour(document.mask(x, y) ? 0 : 1, x, y);
                break;
            case ViewKind::layer0:
                c = document.colour(0, x, y);
                break;
            case ViewKind::layer1:
                c = document.colour(1, x, y);
                break;
            case ViewKind::mask:
                c = document.mask(x, y) ? 15 : 0;
                break;
            case ViewKind::backdrop:
                c = document.mask(x, y) ? document.colour(0, x, y) : (view.backdrop & 15);
                break;
            }
            out[static_cast<size_t>(y * kWidth + x)] = c;
        }
    }
    return out;
}

Triples view_palette(const Document& document, const View& view) {
    if (view.kind != ViewKind::mask) {
        return document.palette;
    }
    Triples palette{};
    for (size_t i = 45; i < 48; ++i) {
        palette[i] = 15;
    }
    return palette;
}

std::vector<uint8_t> build_bmp(const std::vector<uint8_t>& indices, const Triples& palette) {
    constexpr uint32_t kHeader = 54;
    constexpr uint32_t kTable = 64;
    constexpr uint32_t kRow = kWidth / 2;
    constexpr uint32_t kData = kRow * kHeight;
    std::vector<uint8_t> b(kHeader + kTable + kData, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, static_cast<uint32_t>(b.size()));
    put32(b, 10, kHeader + kTable);
    put32(b, 14, 40);
    put32(b, 18, kWidth);
    put32(b, 22, kHeight);
    put16(b, 26, 1);
    put16(b, 28, 4);
    put32(b, 34, kData);
    put32(b, 46, 16);
    put32(b, 50, 16);
    for (size_t i = 0; i < size_t{kColours}; ++i) {
        b[kHeader + i * 4] = widen(palette[i * 3 + 2]);
        b[kHeader + i * 4 + 1] = widen(palette[i * 3]);
        b[kHeader + i * 4 + 2] = widen(palette[i * 3 + 1]);
    }
    size_t at = kHeader + kTable;
    for (int y = kHeight - 1; y >= 0; --y) {
        const uint8_t* row = indices.data() + static_cast<size_t>(y) * kWidth;
        for (int x = 0; x < kWidth; x += 2) {
            b[at++] = static_cast<uint8_t>((row[x] & 15) << 4 | (row[x + 1] & 15));
        }
    }
    return b;
}

std::vector<std::array<uint8_t, 3>> widened_palette(const Triples& palette) {
    std::vector<std::array<uint8_t, 3>> out(kColours);
    for (size_t i = 0; i < size_t{kColours}; ++i) {
        out[i] = {widen(palette[i * 3 + 1]), widen(palette[i * 3]), widen(palette[i * 3 + 2])};
    }
    return out;
}

} // namespace picture
