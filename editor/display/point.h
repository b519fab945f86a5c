// A point on the screen or in the picture, in pixels.
#pragma once

#include <cstdint>

namespace editor {

struct Point {
    uint16_t x;
    uint16_t y;
};

} // namespace editor
