// A reading of the mouse driver, as the program passes it around.
#pragma once

#include <cstdint>

namespace editor {

struct MouseState {
    uint16_t x;           // screen pixel column, 0 at the left
    uint16_t y;           // screen pixel row, 0 at the top
    uint16_t press_count; // presses since the previous press-information read of that button
    uint8_t buttons;      // bit 0 left, bit 1 right
};

} // namespace editor
