#include "host/core/input/keys.h"

#include <array>

#include "machine/ports.h"

namespace host {
namespace {

constexpr int16_t kNone = -1; // the BIOS buffers nothing in that state

struct KeyData {
    int16_t normal = kNone;
    int16_t shift = kNone;
    int16_t ctrl = kNone;
};

// Key data by key number for the keys whose key code is their key number. Keys whose code
// changes with SHIFT/CTRL are handled in key_word_for.
constexpr std::array<KeyData, 0x80> build_table() {
    std::array<KeyData, 0x80> t{};
    auto set = [&t](int key, int16_t normal, int16_t shift, int16_t ctrl) {
        t[key] = KeyData{normal, shift, ctrl};
    };
    // A row of letter keys from `first` on: small letters, capitals with SHIFT, control codes
    // with CTRL.
    auto letters = [&set](int first, const char* row) {
        for (int i = 0; row[i] != '\0'; ++i) {
            const char c = row[i];
            set(first + i, c, static_cast<int16_t>(c - 0x20), static_cast<int16_t>(c - 0x60));
        }
    };
    set(0x00, 0x1B, 0x1B, 0x1B); // ESC
    const char* digits_shifted = "!\"#$%&'()";
    for (int i = 0; i < 9; ++i) {
        set(0x01 + i, static_cast<int16_t>('1' + i), static_cast<int16_t>(digits_shifted[i]),
            kNone);
    }
    set(0x0A, '0', '0', kNone); // 0 has no shifted glyph
    set(0x0B, '-', '=', kNone);
    set(0x0C, '^', '`', 0x1E);
    set(0x0D, 0x5C, '|', 0x1C); // the yen key
    set(0x0E, 0x08, 0x08, 0x08);
    set(0x0F, 0x09, 0x09, 0x09);
    letters(0x10, "qwertyuiop");
    set(0x1A, '@', '~', 0x00);
    set(0x1B, '[', '{', 0x1B);
    set(0x1C, 0x0D, 0x0D, 0x0D); // RETURN
    letters(0x1D, "asdfghjkl");
    set(0x26, ';', '+', kNone);
    set(0x27, ':', '*', kNone);
    set(0x28, ']', '}', 0x1D);
    letters(0x29, "zxcvbnm");
    set(0x30, ',', '<', kNone);
    set(0x31, '.', '>', kNone);
    set(0x32, '/', '?', kNone);
    set(0x33, kNone, '_', 0x1F); // the ro key gives nothing unshifted
    set(0x34, ' ', ' ', ' ');
    for (int k = 0x36; k <= 0x3D; ++k) {
        set(k, 0x00, 0x00, 0x00); // ROLL UP/DOWN, INS, DEL, arrows
    }
    set(0x3F, 0x00, 0x00, 0x00); // HELP
    // Keypad: the same data in every state.
    const char keypad[] = "-/789*456+123=0,.";
    for (int i = 0; i < 17; ++i) {
        set(0x40 + i, keypad[i], keypad[i], keypad[i]);
    }
    return t;
}

constexpr std::array<KeyData, 0x80> kTable = build_table();

bool is_letter_key(uint8_t key) {
    const int16_t c = kTable[key].normal;
    return c >= 'a' && c <= 'z';
}

// The host keys by place, with the name a browser gives each and the PC-98 key in that place.
struct HostKeyEntry {
    HostKey key;
    std::string_view code; // KeyboardEvent.code
    uint8_t number;        // PC-98 key number
};

constexpr HostKeyEntry kHostKeys[] = {
    {HostKey::escape, "Escape", pc98::key::esc},
    {HostKey::minus, "Minus", 0x0B},
    {HostKey::equal, "Equal", 0x0C},         // ^
    {HostKey::backquote, "Backquote", 0x0D}, // yen
    {HostKey::intl_yen, "IntlYen", 0x0D},    // the JIS yen key
    {HostKey::backspace, "Backspace", pc98::key::backspace},
    {HostKey::tab, "Tab", pc98::key::tab},
    {HostKey::bracket_left, "BracketLeft", 0x1A},   // @
    {HostKey::bracket_right, "BracketRight", 0x1B}, // [
    {HostKey::enter, "Enter", pc98::key::ret},
    {HostKey::semicolon, "Semicolon", 0x26},
    {HostKey::quote, "Quote", 0x27},                  // :
    {HostKey::backslash, "Backslash", 0x28},          // ]
    {HostKey::intl_backslash, "IntlBackslash", 0x28}, // ]
    {HostKey::comma, "Comma", 0x30},
    {HostKey::period, "Period", 0x31},
    {HostKey::slash, "Slash", 0x32},
    {HostKey::intl_ro, "IntlRo", 0x33}, // _
    {HostKey::space, "Space", pc98::key::space},
    {HostKey::convert, "Convert", pc98::key::xfer},
    {HostKey::page_up, "PageUp", pc98::key::roll_up},
    {HostKey::page_down, "PageDown", pc98::key::roll_down},
    {HostKey::insert, "Insert", pc98::key::ins},
    {HostKey::del, "Delete", pc98::key::del},
    {HostKey::arrow_up, "ArrowUp", pc98::key::up},
    {HostKey::arrow_left, "ArrowLeft", pc98::key::left},
    {HostKey::arrow_right, "ArrowRight", pc98::key::right},
    {HostKey::arrow_down, "ArrowDown", pc98::key::down},
    {HostKey::home, "Home", pc98::key::home_clr},
    {HostKey::end, "End", pc98::key::help},
    {HostKey::numpad_subtract, "NumpadSubtract", 0x40},
    {HostKey::numpad_divide, "NumpadDivide", 0x41},
    {HostKey::numpad7, "Numpad7", 0x42},
    {HostKey::numpad8, "Numpad8", 0x43},
    {HostKey::numpad9, "Numpad9", 0x44},
    {HostKey::numpad_multiply, "NumpadMultiply", 0x45},
    {HostKey::numpad4, "Numpad4", 0x46},
    {HostKey::numpad5, "Numpad5", 0x47},
    {HostKey::numpad6, "Numpad6", 0x48},
    {HostKey::numpad_add, "NumpadAdd", 0x49},
    {HostKey::numpad1, "Numpad1", 0x4A},
    {HostKey::numpad2, "Numpad2", 0x4B},
    {HostKey::numpad3, "Numpad3", 0x4C},
    {HostKey::numpad_equal, "NumpadEqual", 0x4D},
    {HostKey::numpad0, "Numpad0", 0x4E},
    {HostKey::numpad_comma, "NumpadComma", 0x4F},
    {HostKey::numpad_decimal, "NumpadDecimal", 0x50},
    {HostKey::numpad_enter, "NumpadEnter", pc98::key::ret},
    {HostKey::non_convert, "NonConvert", pc98::key::nfer},
    {HostKey::f11, "F11", kNoKeyNumber}, // the window's full-screen key
};

// The letters A..Z (usages 04h..1Dh) in alphabetical order to their PC-98 key numbers.
constexpr uint8_t kLetterKeys[26] = {0x1D, 0x2D, 0x2B, 0x1F, 0x12, 0x20, 0x21, 0x22, 0x17,
                                     0x23, 0x24, 0x25, 0x2F, 0x2E, 0x18, 0x19, 0x10, 0x13,
                                     0x1E, 0x14, 0x16, 0x2C, 0x11, 0x2A, 0x15, 0x29};

constexpr uint16_t usage(HostKey key) {
    return static_cast<uint16_t>(key);
}

} // namespace

bool key_word_for(uint8_t key, ShiftState shift, uint16_t& word) {
    if (key >= 0x80) {
        return false;
    }
    auto code_word = [&word](int code) {
        word = static_cast<uint16_t>(code << 8);
        return true;
    };
    // Keys whose key code changes with the shift state; their key data is 00h.
    if (key >= pc98::key::f1 && key <= pc98::key::f1 + 9) {
        return code_word(shift.ctrl ? key + 0x30 : shift.shift ? key + 0x20 : key);
    }
    if (key >= pc98::key::vf1 && key <= pc98::key::vf1 + 4) {
        return code_word(shift.ctrl ? key + 0x80 : shift.shift ? key + 0x70 : key);
    }
    if (key == pc98::key::xfer || key == pc98::key::nfer) {
        return code_word(shift.ctrl ? key + 0x80 : shift.shift ? key + 0x70 : key);
    }
    if (key == pc98::key::home_clr) {
        if (shift.ctrl) {
            return false;
        }
        return code_word(shift.shift ? pc98::key::shift_home_clr : pc98::key::home_clr);
    }
    const KeyData& d = kTable[key];
    int16_t data = shift.ctrl ? d.ctrl : shift.shift ? d.shift : d.normal;
    if (!shift.ctrl && shift.caps && is_letter_key(key)) {
        data = shift.shift ? d.normal : d.shift;
    }
    if (data == kNone) {
        return false;
    }
    word = static_cast<uint16_t>((key << 8) | static_cast<uint8_t>(data));
    return true;
}

uint8_t unshifted_key_data(uint8_t key) {
    if (key >= 0x80 || kTable[key].normal == kNone) {
        return 0x00;
    }
    return static_cast<uint8_t>(kTable[key].normal);
}

bool key_word_typing(char ch, uint16_t& word) {
    const int16_t c = static_cast<uint8_t>(ch);
    if (c < 0x20 || c > 0x7E) {
        return false;
    }
    // The main keyboard first (key numbers below the keypad), unshifted before shifted.
    for (int pass = 0; pass < 2; ++pass) {
        for (int key = 0; key < 0x40; ++key) {
            const int16_t data = pass == 0 ? kTable[key].normal : kTable[key].shift;
            if (data == c && (pass == 0 || kTable[key].normal != c)) {
                word = static_cast<uint16_t>((key << 8) | static_cast<uint8_t>(c));
                return true;
            }
        }
    }
    return false;
}

uint8_t pc98_key_number(HostKey key, bool swap_roll) {
    const uint16_t u = usage(key);
    if (u >= usage(HostKey::a) && u <= usage(HostKey::z)) {
        return kLetterKeys[u - usage(HostKey::a)];
    }
    if (u >= usage(HostKey::digit1) && u <= usage(HostKey::digit0)) {
        return static_cast<uint8_t>(0x01 + (u - usage(HostKey::digit1))); // 1..9, 0
    }
    if (u >= usage(HostKey::f1) && u <= usage(HostKey::f10)) {
        return static_cast<uint8_t>(pc98::key::f1 + (u - usage(HostKey::f1)));
    }
    if (swap_roll && (key == HostKey::page_up || key == HostKey::page_down)) {
        return key == HostKey::page_up ? pc98::key::roll_down : pc98::key::roll_up;
    }
    for (const HostKeyEntry& e : kHostKeys) {
        if (e.key == key) {
            return e.number;
        }
    }
    return kNoKeyNumber;
}

uint8_t wheel_arrow_key(int notches, int sideways, bool shift) {
    if (notches != 0 && shift) {
        sideways = -notches; // SHIFT turns the wheel sideways: up is left
    } else if (notches != 0) {
        return notches > 0 ? pc98::key::up : pc98::key::down;
    }
    if (sideways != 0) {
        return sideways > 0 ? pc98::key::right : pc98::key::left;
    }
    return kNoKeyNumber;
}

HostKey host_key_for_code(std::string_view code) {
    // Letters, digits and function keys by their place in the run.
    auto numbered = [&code](std::string_view prefix, char first, char last, HostKey base) {
        if (code.size() == prefix.size() + 1 && code.substr(0, prefix.size()) == prefix &&
            code.back() >= first && code.back() <= last) {
            return static_cast<HostKey>(usage(base) + (code.back() - first));
        }
        return HostKey::none;
    };
    if (HostKey k = numbered("Key", 'A', 'Z', HostKey::a); k != HostKey::none) {
        return k;
    }
    if (HostKey k = numbered("Digit", '1', '9', HostKey::digit1); k != HostKey::none) {
        return k;
    }
    if (code == "Digit0") {
        return HostKey::digit0;
    }
    if (HostKey k = numbered("F", '1', '9', HostKey::f1); k != HostKey::none) {
        return k;
    }
    if (code == "F10") {
        return HostKey::f10;
    }
    for (const HostKeyEntry& e : kHostKeys) {
        if (e.code == code) {
            return e.key;
        }
    }
    return HostKey::none;
}

} // namespace host
