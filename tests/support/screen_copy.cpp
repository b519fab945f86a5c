#include "tests/support/screen_copy.h"

#include <algorithm>

namespace testsupport {

namespace {

int bit_at(const std::vector<uint8_t>& plane, int x, int y) {
    return plane[static_cast<size_t>(y * kScreenRowBytes + x / 8)] >> (7 - x % 8) & 1;
}

void set_bit(std::vector<uint8_t>& plane, int x, int y, int v) {
    uint8_t& byte = plane[static_cast<size_t>(y * kScreenRowBytes + x / 8)];
    const auto m = static_cast<uint8_t>(0x80 >> (x % 8));
    byte = static_cast<uint8_t>(v ? (byte | m) : (byte & ~m));
}

} // namespace

bool is_right_to_left(const CopyRect& r) {
    return r.dy == r.sy && r.sx < r.dx && r.dx < r.sx + r.w;
}

ScreenPlanes pixel_copy(const ScreenPlanes& before, const CopyRect& r) {
    ScreenPlanes after = before;
    for (int k = 0; k < 4; ++k) {
        for (int y = 0; y < r.h; ++y) {
            for (int x = 0; x < r.w; ++x) {
                set_bit(after[k], r.dx + x, r.dy + y, bit_at(before[k], r.sx + x, r.sy + y));
            }
        }
    }
    return after;
}

std::string first_plane_difference(const ScreenPlanes& want, const ScreenPlanes& got) {
    for (int k = 0; k < 4; ++k) {
        if (want[k].size() != got[k].size()) {
            return "plane " + std::to_string(k) + " sizes " + std::to_string(want[k].size()) +
                   " and " + std::to_string(got[k].size());
        }
        for (size_t i = 0; i < want[k].size(); ++i) {
            if (want[k][i] != got[k][i]) {
                const size_t column = i % kScreenRowBytes;
                return "plane " + std::to_string(k) + " row " +
                       std::to_string(i / kScreenRowBytes) + " x " + std::to_string(column * 8) +
                       ".." + std::to_string(column * 8 + 7);
            }
        }
    }
    return "";
}

std::vector<CopyRect> random_copy_rects(std::mt19937& rng, int n) {
    std::vector<CopyRect> rects;
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    while (static_cast<int>(rects.size()) < n) {
        const int w = pick(1, 200);
        const int h = pick(1, 3);
        const int sx = pick(0, kScreenWidth - w);
        const int sy = pick(0, 1) ? pick(0, kScreenHeight - h) : pick(464, 468);
        int dx = sx;
        int dy = sy;
        switch (pick(0, 3)) {
        case 0: // anywhere
            dx = pick(0, kScreenWidth - w);
            dy = pick(0, kScreenHeight - h);
            break;
        case 1: // same rows, overlapping
            dx = sx + (pick(0, 1) ? 1 : -1) * pick(1, std::max(1, w - 1));
            break;
        case 2: // a row or two up or down, overlapping columns
            dy = sy + pick(-2, 2);
            dx = sx + pick(-20, 20);
            break;
        default: // same columns, other rows
            dy = pick(0, kScreenHeight - h);
            break;
        }
        if (dx < 0 || dy < 0 || dx + w > kScreenWidth || dy + h > kScreenHeight) {
            continue;
        }
        rects.push_back({static_cast<uint16_t>(dx), static_cast<uint16_t>(dy),
                         static_cast<uint16_t>(sx), static_cast<uint16_t>(sy),
                         static_cast<uint16_t>(w), static_cast<uint16_t>(h)});
    }
    return rects;
}

std::string describe(const CopyRect& r) {
    return std::to_string(r.dx) + "," + std::to_string(r.dy) + " <- " + std::to_string(r.sx) + "," +
           std::to_string(r.sy) + " " + std::to_string(r.w) + "x" + std::to_string(r.h);
}

} // namespace testsupport
