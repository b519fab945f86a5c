// The main polling loop and the two interaction modes, each a ModeHandlers record.
#pragma once

#include <cstdint>

#include "editor/input/input.h"

namespace editor {

// What a mode's key handler gives back to the main loop.
constexpr uint16_t kGoOn = 0;
constexpr uint16_t kQuit = 1;         // the user confirmed "Quit?": the loop ends
constexpr uint16_t kSwitchedMode = 2; // the key switched modes

struct ModeHandlers {
    uint16_t (*key)(uint16_t key_word);
    uint16_t (*click)(MouseState& state);
    uint16_t (*drag)(MouseState& state);
    void (*enter)();
    void (*leave)();
};

extern const ModeHandlers edit_mode;
extern const ModeHandlers restore_mode;

const ModeHandlers& current_mode();
void enter_current_mode();
void switch_mode(const ModeHandlers& target);
uint16_t dispatch_key(uint16_t key_word);
void dispatch_click(MouseState& state);
void dispatch_drag(MouseState& state);
void edit_mode_enter();
void main_loop();

// Edit mode current again, the loop's records cleared; part of reset_frame_state.
void reset_modes_state();

} // namespace editor
