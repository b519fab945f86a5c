// Mouse and keyboard input: thin operations over the mouse driver (INT 33h) and the keyboard
// BIOS (INT 18h), the MouseState record in which readings are passed around, and the discard of
// input that piled up during a long operation.
#pragma once

#include <cstdint>

#include "editor/input/mouse_state.h"

namespace editor {

uint16_t mouse_reset(); // 1 when a driver answered the reset
void mouse_show();
void mouse_hide();
void read_mouse_status(MouseState& state);
void read_press_info(MouseState& state, uint8_t button); // 1 left, 2 right
uint16_t read_key_nowait(uint16_t& key_word); // 1 with the next key word, 0 when none waits
void discard_pending_input();

} // namespace editor
