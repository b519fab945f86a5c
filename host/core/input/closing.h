// What closing the window types into the machine: the keys a person would press to reach the
// editor's "Quit?" from whatever the program is doing, one at a time, each only once the program
// has taken the one before and waits again. A pending prompt ("Quit?", "Restore?") is answered
// n; restore mode, which has no quit key, is left with ESC; then Q makes the editor ask. Typed
// all at once they would be lost: the prompt drops every key but y and n, and leaving restore
// mode redraws the canvas and drops what was typed meanwhile.
#pragma once

#include <cstdint>

#include "machine/machine.h"

namespace host {

class CloseRequest {
  public:
    // The close button (or the window manager) asked.
    void request() { pending_ = true; }
    bool pending() const { return pending_; }

    // At an idle point: the key word to type now, or false when there is nothing to type yet
    // (no request, or the program still has keys to read). The request is done once Q is
    // typed.
    bool next_key(pc98::IdleKind kind, const pc98::Machine& machine, uint16_t& word);

  private:
    bool pending_ = false;
};

} // namespace host
