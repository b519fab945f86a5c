// Sets of screen pixels, the shapes the drawing tests expect.
#pragma once

#include <set>
#include <utility>

namespace test_pixels {

using Pixels = std::set<std::pair<int, int>>;

// The w x h pixels from (x, y).
inline Pixels rect(int x, int y, int w, int h) {
    Pixels out;
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            out.insert({x + i, y + j});
        }
    }
    return out;
}

} // namespace test_pixels
