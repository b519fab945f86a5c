// The PC-9801 keyboard as the keyboard BIOS turns it into key words: for each key number the
// key data byte in the normal, SHIFT, CTRL and CAPS states, and the function keys, HOME CLR,
// XFER, NFER and vf·n whose key code itself changes with SHIFT and CTRL. Both hosts use it: the
// scripted runner for `key` defaults and `type`, the window for the host keyboard.
#pragma once

#include <cstdint>
#include <string_view>

namespace host {

struct ShiftState {
    bool shift = false;
    bool ctrl = false;
    bool caps = false; // CAPS locked: letters flip case
};

// The key word the BIOS buffers for key number `key` (00h..7Fh) in the given shift state, in
// `word`. False when the BIOS buffers nothing for it (modifiers, unassigned numbers, keys such
// as CTRL+1 that have no entry in the CTRL table).
bool key_word_for(uint8_t key, ShiftState shift, uint16_t& word);

// The key data an unshifted press gives (the normal table), 00h for keys without one.
uint8_t unshifted_key_data(uint8_t key);

// The key word that types `ch` (20h..7Eh): the main keyboard's key, with SHIFT where the
// character is on the SHIFT table. False for characters no key types.
bool key_word_typing(char ch, uint16_t& word);

// A key of the host's keyboard, by its place: the USB HID keyboard usage number, which SDL's
// scancodes are and which a browser's KeyboardEvent.code names. Only the keys the hosts use are
// listed; any other usage number is a key with no PC-98 counterpart.
enum class HostKey : uint16_t {
    none = 0x00,
    a = 0x04, // A..Z are 04h..1Dh
    z = 0x1D,
    digit1 = 0x1E, // 1..9 are 1Eh..26h, 0 is 27h
    digit0 = 0x27,
    enter = 0x28,
    escape = 0x29,
    backspace = 0x2A,
    tab = 0x2B,
    space = 0x2C,
    minus = 0x2D,
    equal = 0x2E,
    bracket_left = 0x2F,
    bracket_right = 0x30,
    backslash = 0x31,
    semicolon = 0x33,
    quote = 0x34,
    backquote = 0x35,
    comma = 0x36,
    period = 0x37,
    slash = 0x38,
    f1 = 0x3A, // F1..F12 are 3Ah..45h
    f10 = 0x43,
    f11 = 0x44,
    insert = 0x49,
    home = 0x4A,
    page_up = 0x4B,
    del = 0x4C,
    end = 0x4D,
    page_down = 0x4E,
    arrow_right = 0x4F,
    arrow_left = 0x50,
    arrow_down = 0x51,
    arrow_up = 0x52,
    numpad_divide = 0x54,
    numpad_multiply = 0x55,
    numpad_subtract = 0x56,
    numpad_add = 0x57,
    numpad_enter = 0x58,
    numpad1 = 0x59,
    numpad2 = 0x5A,
    numpad3 = 0x5B,
    numpad4 = 0x5C,
    numpad5 = 0x5D,
    numpad6 = 0x5E,
    numpad7 = 0x5F,
    numpad8 = 0x60,
    numpad9 = 0x61,
    numpad0 = 0x62,
    numpad_decimal = 0x63,
    intl_backslash = 0x64, // the ISO key beside left Shift
    numpad_equal = 0x67,
    numpad_comma = 0x85,
    intl_ro = 0x87,     // the JIS ro key
    intl_yen = 0x89,    // the JIS yen key
    convert = 0x8A,     // the JIS henkan key
    non_convert = 0x8B, // the JIS muhenkan key
};

// The window's own key: switches between window and full screen, never reaches the machine.
constexpr HostKey kFullscreenKey = HostKey::f11;
// With Alt, which is no PC-98 key: rewind one step, and forward again.
constexpr HostKey kRewindKey = static_cast<HostKey>(0x1D); // Z
constexpr HostKey kRedoKey = static_cast<HostKey>(0x1C);   // Y
// Saves a screenshot of the screen as shown; F12 is no PC-98 key, nothing reaches the machine.
constexpr HostKey kScreenshotKey = static_cast<HostKey>(0x45); // F12
constexpr HostKey kHelpKey = static_cast<HostKey>(0x0B);       // H, with Alt: the help card
// The window's offer of a first picture: N a new one, S the sample.
constexpr HostKey kNewPictureKey = static_cast<HostKey>(0x11);    // N
constexpr HostKey kSamplePictureKey = static_cast<HostKey>(0x16); // S

constexpr uint8_t kNoKeyNumber = 0xFF; // a host key with no PC-98 key

// The PC-98 key number at the host key's place (the map is README.md's "Keys in the window"),
// kNoKeyNumber for keys the machine does not have. swap_roll: Page Down is ROLL UP and Page Up
// ROLL DOWN.
uint8_t pc98_key_number(HostKey key, bool swap_roll);

// The mouse wheel types arrow keys, a host convenience for scrolling the zoom view: a notch
// up or down (`notches` > 0 is away from the user) is the up or down arrow, with SHIFT the
// left or right arrow, and a sideways notch (`sideways` > 0 is to the right) the left or right
// arrow. The program reads the arrows as it would from the keyboard, in whatever view or mode
// it is in. The key number of one notch's arrow, kNoKeyNumber for no notch.
uint8_t wheel_arrow_key(int notches, int sideways, bool shift);

// The host key a browser's KeyboardEvent.code names ("KeyA", "Digit1", "ArrowUp", "IntlYen"),
// HostKey::none for names not in the map.
HostKey host_key_for_code(std::string_view code);

} // namespace host
