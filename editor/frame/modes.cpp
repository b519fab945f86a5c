// The main polling loop and the two interaction modes. The loop never waits: it reads every
// waiting key, at most one click per button, the mouse position, and hands each to the current
// mode, looked up afresh for every call so that a key can switch modes mid-pass.
#include "editor/frame/modes.h"

#include "editor/editing/pen.h"
#include "editor/frame/keys.h"
#include "editor/frame/records.h"
#include "editor/restore/mode.h"
#include "editor/text/text.h"

namespace editor {

namespace {

constexpr uint8_t kLeftButton = 1;
constexpr uint8_t kRightButton = 2;

uint16_t ignore_mouse(MouseState& state) {
    (void)state;
    return 0;
}

} // namespace

const ModeHandlers edit_mode = {edit_mode_key, edit_click, edit_drag, edit_mode_enter, nullptr};
const ModeHandlers restore_mode = {restore_mode_key, ignore_mouse, ignore_mouse, restore_mode_enter,
                                   restore_mode_leave};

namespace {

struct MainLoopState {
    const ModeHandlers* current;
    MouseState mouse;
    uint16_t key_word;
};

MainLoopState loop{&edit_mode, {}, 0};

// Position readout on text row 1: x in columns 69..73, the held button at 74, y in 75..79.
void show_position(const MouseState& state) {
    put_number(69, 1, state.x);
    put_number(75, 1, state.y);
    uint16_t held = ',';
    if ((state.buttons & 1) != 0) {
        held = 'L';
    } else if ((state.buttons & 2) != 0) {
        held = 'R';
    }
    put_char(74, 1, held);
}

void click_if_pressed(uint8_t button) {
    read_press_info(loop.mouse, button);
    if (loop.mouse.press_count != 0) {
        loop.mouse.buttons = button;
        dispatch_click(loop.mouse);
    }
}

} // namespace

const ProgramRecord kMainLoopRecord{"loop", &loop, sizeof loop};

void reset_modes_state() {
    loop = MainLoopState{};
    loop.current = &edit_mode;
}

const ModeHandlers& current_mode() {
    return *loop.current;
}

void enter_current_mode() {
    if (loop.current->enter != nullptr) {
        loop.current->enter();
    }
}

void switch_mode(const ModeHandlers& target) {
    if (&target == loop.current) {
        return;
    }
    if (loop.current->leave != nullptr) {
        loop.current->leave();
    }
    loop.current = &target;
    if (loop.current->enter != nullptr) {
        loop.current->enter();
    }
}

uint16_t dispatch_key(uint16_t key_word) {
    return loop.current->key(key_word);
}

void dispatch_click(MouseState& state) {
    loop.current->click(state);
}

void dispatch_drag(MouseState& state) {
    loop.current->drag(state);
}

void edit_mode_enter() {
    put_char(0, 24, 'N');
}

void main_loop() {
    for (;;) {
        while (read_key_nowait(loop.key_word)) {
            if (dispatch_key(loop.key_word) == kQuit) {
                return;
            }
        }
        click_if_pressed(kLeftButton);
        click_if_pressed(kRightButton);
        read_mouse_status(loop.mouse);
        show_position(loop.mouse);
        dispatch_drag(loop.mouse);
    }
}

} // namespace editor
