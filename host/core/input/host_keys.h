// Which keys of the host's keyboard belong to the host rather than the machine. Alt is no PC-98
// key the program reads, so Alt+Z (rewind a step) and Alt+Y (forward again) are the host's, and
// so is any other key pressed with Alt. A key whose press was the host's stays the host's until
// it is released: held on after Alt is let go, its repeats reach the machine as nothing, where
// they would type z and lose the forward history.
#pragma once

#include <bitset>

#include "host/core/input/keys.h"

namespace host {

class HostKeyPresses {
  public:
    enum class Use {
        program, // the machine's key: its key word goes in
        rewind,  // a step back
        redo,    // a step forward again
        help,    // the help card on or off (Alt+H; not repeated)
        none,    // the host's, and it does nothing now
    };

    // A key went down; repeat: the keyboard's repeat of a key still held.
    Use key_down(HostKey key, bool alt, bool repeat);
    void key_up(HostKey key);
    // Every key up at once (the window or page lost the keyboard's focus).
    void release_all() { host_.reset(); }

  private:
    std::bitset<256> host_; // by usage number: the keys held since a press the host took
};

} // namespace host
