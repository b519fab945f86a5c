// Mouse driver (INT 33h, Microsoft functions) and keyboard BIOS (INT 18h) calls. Both are polled;
// neither keeps state in the program, the driver and the BIOS buffer hold it all.
#include "editor/input/input.h"

#include "editor/frame/state.h"
#include "machine/services.h"

namespace editor {

void reset_input_state() {}

uint16_t mouse_reset() {
    return pc98::int33_reset().ax != 0 ? 1 : 0;
}

void mouse_show() {
    pc98::int33_show();
}

void mouse_hide() {
    pc98::int33_hide();
}

void read_mouse_status(MouseState& state) {
    const pc98::MouseRegs regs = pc98::int33_status();
    state.x = regs.cx;
    state.y = regs.dx;
    state.buttons = static_cast<uint8_t>(regs.bx & 0xFF);
}

void read_press_info(MouseState& state, uint8_t button) {
    const pc98::MouseRegs regs = pc98::int33_press_info(static_cast<uint16_t>(button - 1));
    state.x = regs.cx;
    state.y = regs.dx;
    state.press_count = regs.bx;
}

uint16_t read_key_nowait(uint16_t& key_word) {
    const pc98::KeyPoll poll = pc98::int18_read_key_nowait();
    if (!poll.waiting) {
        return 0;
    }
    key_word = poll.word;
    return 1;
}

void discard_pending_input() {
    uint16_t dropped = 0;
    while (read_key_nowait(dropped)) {
    }
    MouseState scratch{};
    read_press_info(scratch, 1);
    read_press_info(scratch, 2);
}

} // namespace editor
