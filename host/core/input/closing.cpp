#include "host/core/input/closing.h"

#include "machine/ports.h"

namespace host {
namespace {

// The mode letter at the start of the status row: 'R' in restore mode.
constexpr int kModeLetterColumn = 0;
constexpr int kStatusRow = 24;
constexpr uint8_t kRestoreModeLetter = 'R';

} // namespace

bool CloseRequest::next_key(pc98::IdleKind kind, const pc98::Machine& machine, uint16_t& word) {
    if (!pending_ || machine.keyboard.pending() > 0) {
        return false;
    }
    if (kind == pc98::IdleKind::key_wait) {
        // Only a prompt polls the keyboard over and over: its answer is no.
        word = pc98::key_words::n;
        return true;
    }
    if ((machine.text.cell(kModeLetterColumn, kStatusRow) & 0xFF) == kRestoreModeLetter) {
        word = pc98::key_words::esc;
        return true;
    }
    word = pc98::key_words::q;
    pending_ = false;
    return true;
}

} // namespace host
