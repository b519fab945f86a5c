#include "host/core/input/host_keys.h"

namespace host {

HostKeyPresses::Use HostKeyPresses::key_down(HostKey key, bool alt, bool repeat) {
    const auto at = static_cast<size_t>(key) & 0xFF;
    if (!repeat) {
        host_.reset(at); // a fresh press decides anew (its release may have gone unseen)
    }
    if (alt) {
        host_.set(at);
        if (key == kRewindKey) {
            return Use::rewind; // held, it repeats
        }
        if (key == kHelpKey) {
            return repeat ? Use::none : Use::help;
        }
        return key == kRedoKey ? Use::redo : Use::none;
    }
    return host_.test(at) ? Use::none : Use::program;
}

void HostKeyPresses::key_up(HostKey key) {
    host_.reset(static_cast<size_t>(key) & 0xFF);
}

} // namespace host
