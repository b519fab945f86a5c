// Block copies on the graphics screen checked pixel by pixel: the four planes as plain bytes,
// the copy a correct block copy makes of them, the first place two screens differ, and
// rectangles of every kind for sweeps. The machine's EGC tests and the editor's copy tests
// share them.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace testsupport {

constexpr int kScreenWidth = 1120;
constexpr int kScreenHeight = 750;
constexpr int kScreenRowBytes = 140;

using ScreenPlanes = std::array<std::vector<uint8_t>, 4>; // 750 rows of 140 bytes each

struct CopyRect {
    uint16_t dx, dy, sx, sy, w, h;
};

// A copy onto itself moving right, which the EGC has to run right to left.
bool is_right_to_left(const CopyRect& r);

// What a block copy must leave: the destination holds what the source held before, every other
// pixel of every plane is unchanged.
ScreenPlanes pixel_copy(const ScreenPlanes& before, const CopyRect& r);

// "" when the screens agree, else the plane, row and pixels of the first differing byte.
std::string first_plane_difference(const ScreenPlanes& want, const ScreenPlanes& got);

// n rectangles inside the screen: apart, overlapping on the same rows in both directions, a row
// or two up or down, the same columns on other rows, and across the 64 KiB window split at row
// 468; at any x and any width up to 200.
std::vector<CopyRect> random_copy_rects(std::mt19937& rng, int n);

std::string describe(const CopyRect& r);

} // namespace testsupport
