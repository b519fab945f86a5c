// The host key map: each host key by place to the PC-98 key in that place, and a browser's key
// names to the same host keys, so both hosts type the same key words for the same press.
#include "host/core/input/host_keys.h"
#include "host/core/input/keys.h"

#include <gtest/gtest.h>

#include <string>

#include "machine/ports.h"

namespace {

using host::HostKey;

struct Place {
    const char* code; // KeyboardEvent.code
    HostKey key;
    uint8_t number; // PC-98 key number
};

// Every run of the map: its ends, a key inside it, and the single keys, including the JIS keys
// and the two host keys that share a PC-98 key.
const Place kPlaces[] = {
    {"KeyA", HostKey::a, 0x1D},
    {"KeyQ", static_cast<HostKey>(0x14), pc98::key::q},
    {"KeyN", static_cast<HostKey>(0x11), pc98::key::n},
    {"KeyY", static_cast<HostKey>(0x1C), pc98::key::y},
    {"KeyZ", HostKey::z, 0x29},
    {"Digit1", HostKey::digit1, 0x01},
    {"Digit9", static_cast<HostKey>(0x26), 0x09},
    {"Digit0", HostKey::digit0, 0x0A},
    {"F1", HostKey::f1, pc98::key::f1},
    {"F4", static_cast<HostKey>(0x3D), pc98::key::f4},
    {"F10", HostKey::f10, pc98::key::f10},
    {"Escape", HostKey::escape, pc98::key::esc},
    {"Minus", HostKey::minus, 0x0B},
    {"Equal", HostKey::equal, 0x0C},
    {"Backquote", HostKey::backquote, 0x0D},
    {"IntlYen", HostKey::intl_yen, 0x0D},
    {"Backspace", HostKey::backspace, pc98::key::backspace},
    {"Tab", HostKey::tab, pc98::key::tab},
    {"BracketLeft", HostKey::bracket_left, 0x1A},
    {"BracketRight", HostKey::bracket_right, 0x1B},
    {"Enter", HostKey::enter, pc98::key::ret},
    {"NumpadEnter", HostKey::numpad_enter, pc98::key::ret},
    {"Semicolon", HostKey::semicolon, 0x26},
    {"Quote", HostKey::quote, 0x27},
    {"Backslash", HostKey::backslash, 0x28},
    {"IntlBackslash", HostKey::intl_backslash, 0x28},
    {"Comma", HostKey::comma, 0x30},
    {"Period", HostKey::period, 0x31},
    {"Slash", HostKey::slash, 0x32},
    {"IntlRo", HostKey::intl_ro, 0x33},
    {"Space", HostKey::space, pc98::key::space},
    {"Convert", HostKey::convert, pc98::key::xfer},
    {"NonConvert", HostKey::non_convert, pc98::key::nfer},
    {"PageUp", HostKey::page_up, pc98::key::roll_up},
    {"PageDown", HostKey::page_down, pc98::key::roll_down},
    {"Insert", HostKey::insert, pc98::key::ins},
    {"Delete", HostKey::del, pc98::key::del},
    {"ArrowUp", HostKey::arrow_up, pc98::key::up},
    {"ArrowLeft", HostKey::arrow_left, pc98::key::left},
    {"ArrowRight", HostKey::arrow_right, pc98::key::right},
    {"ArrowDown", HostKey::arrow_down, pc98::key::down},
    {"Home", HostKey::home, pc98::key::home_clr},
    {"End", HostKey::end, pc98::key::help},
    {"NumpadSubtract", HostKey::numpad_subtract, 0x40},
    {"NumpadDivide", HostKey::numpad_divide, 0x41},
    {"Numpad7", HostKey::numpad7, 0x42},
    {"Numpad8", HostKey::numpad8, 0x43},
    {"Numpad9", HostKey::numpad9, 0x44},
    {"NumpadMultiply", HostKey::numpad_multiply, 0x45},
    {"Numpad4", HostKey::numpad4, 0x46},
    {"Numpad5", HostKey::numpad5, 0x47},
    {"Numpad6", HostKey::numpad6, 0x48},
    {"NumpadAdd", HostKey::numpad_add, 0x49},
    {"Numpad1", HostKey::numpad1, 0x4A},
    {"Numpad2", HostKey::numpad2, 0x4B},
    {"Numpad3", HostKey::numpad3, 0x4C},
    {"NumpadEqual", HostKey::numpad_equal, 0x4D},
    {"Numpad0", HostKey::numpad0, 0x4E},
    {"NumpadComma", HostKey::numpad_comma, 0x4F},
    {"NumpadDecimal", HostKey::numpad_decimal, 0x50},
};

TEST(HostKeys, each_place_gives_the_pc98_key_there_by_key_and_by_name) {
    for (const Place& p : kPlaces) {
        EXPECT_EQ(host::pc98_key_number(p.key, false), p.number) << p.code;
        EXPECT_EQ(host::host_key_for_code(p.code), p.key) << p.code;
    }
}

TEST(HostKeys, swapping_the_roll_keys_changes_those_two_only) {
    EXPECT_EQ(host::pc98_key_number(HostKey::page_up, true), pc98::key::roll_down);
    EXPECT_EQ(host::pc98_key_number(HostKey::page_down, true), pc98::key::roll_up);
    for (const Place& p : kPlaces) {
        if (p.key != HostKey::page_up && p.key != HostKey::page_down) {
            EXPECT_EQ(host::pc98_key_number(p.key, true), p.number) << p.code;
        }
    }
}

TEST(HostKeys, keys_the_machine_lacks_give_no_key_number) {
    // F11 is the window's own key; F12, Caps Lock, the modifiers and a usage past the map have
    // no PC-98 key.
    for (const int usage : {0x00, 0x03, 0x39, 0x44, 0x45, 0x53, 0xE0, 0xE1, 0xFF, 0x1234}) {
        EXPECT_EQ(host::pc98_key_number(static_cast<HostKey>(usage), false), host::kNoKeyNumber)
            << std::hex << usage;
    }
    EXPECT_EQ(host::host_key_for_code("F11"), host::kFullscreenKey);
    EXPECT_EQ(host::pc98_key_number(host::kFullscreenKey, false), host::kNoKeyNumber);
}

TEST(HostKeys, names_outside_the_map_give_no_host_key) {
    for (const char* code : {"", "Key", "KeyAA", "Keya", "Key1", "Digit", "Digit10", "F0", "F12",
                             "F1 ", "ShiftLeft", "CapsLock", "escape", "AltLeft", "Lang1"}) {
        EXPECT_EQ(host::host_key_for_code(code), HostKey::none) << '"' << code << '"';
    }
}

TEST(HostKeys, a_press_by_name_types_the_key_word_the_editor_reads) {
    struct Press {
        const char* code;
        bool shift, ctrl;
        uint16_t word;
    };
    const Press presses[] = {
        {"KeyQ", false, false, pc98::key_words::q},
        {"KeyY", false, false, pc98::key_words::y},
        {"KeyN", true, false, pc98::key_words::shift_n},
        {"Escape", false, false, pc98::key_words::esc},
        {"ArrowUp", false, false, pc98::key_words::up},
        {"F1", true, false, pc98::key_words::shift_f1},
        {"F9", false, true, pc98::key_words::ctrl_f9},
        {"F10", false, true, pc98::key_words::ctrl_f10},
    };
    for (const Press& p : presses) {
        const uint8_t number = host::pc98_key_number(host::host_key_for_code(p.code), false);
        uint16_t word = 0;
        ASSERT_TRUE(host::key_word_for(number, host::ShiftState{p.shift, p.ctrl, false}, word))
            << p.code;
        EXPECT_EQ(word, p.word) << p.code;
    }
}

TEST(HostKeys, the_wheel_types_the_arrow_of_its_direction_and_shift_turns_it_sideways) {
    struct Notch {
        int notches, sideways;
        bool shift;
        uint16_t word; // 0: nothing is typed
    };
    const Notch notches[] = {
        {1, 0, false, pc98::key_words::up},
        {-1, 0, false, pc98::key_words::down},
        {3, 0, false, pc98::key_words::up},
        {1, 0, true, pc98::key_words::left},
        {-2, 0, true, pc98::key_words::right},
        {0, 1, false, pc98::key_words::right},
        {0, -1, false, pc98::key_words::left},
        {0, 1, true, pc98::key_words::right},
        {1, 1, false, pc98::key_words::up},
        {0, 0, false, 0},
        {0, 0, true, 0},
    };
    for (const Notch& n : notches) {
        SCOPED_TRACE(testing::Message() << n.notches << " " << n.sideways << " " << n.shift);
        const uint8_t key = host::wheel_arrow_key(n.notches, n.sideways, n.shift);
        if (n.word == 0) {
            EXPECT_EQ(key, host::kNoKeyNumber);
            continue;
        }
        uint16_t word = 0;
        ASSERT_TRUE(host::key_word_for(key, host::ShiftState{}, word));
        EXPECT_EQ(word, n.word);
    }
}

TEST(HostKeyPresses, a_key_pressed_as_a_host_key_stays_the_hosts_until_released) {
    using Use = host::HostKeyPresses::Use;
    constexpr host::HostKey z = host::kRewindKey, y = host::kRedoKey, a = host::HostKey::a;
    struct Event {
        host::HostKey key;
        bool down = true;
        bool alt = false;
        bool repeat = false;
        Use use = Use::none; // for a key going down
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
    };
    const Case cases[] = {
        {.name = "Alt+Z held, Alt let go first: the repeats type nothing",
         .events = {{.key = z, .alt = true, .use = Use::rewind},
                    {.key = z, .alt = true, .repeat = true, .use = Use::rewind},
                    {.key = z, .repeat = true, .use = Use::none},
                    {.key = z, .repeat = true, .use = Use::none},
                    {.key = z, .down = false},
                    {.key = z, .use = Use::program}}},
        {.name = "Alt+Y the same",
         .events = {{.key = y, .alt = true, .use = Use::redo},
                    {.key = y, .repeat = true, .use = Use::none},
                    {.key = y, .down = false},
                    {.key = y, .repeat = false, .use = Use::program}}},
        {.name = "Alt+H once for the card, its repeats nothing",
         .events = {{.key = host::kHelpKey, .alt = true, .use = Use::help},
                    {.key = host::kHelpKey, .alt = true, .repeat = true, .use = Use::none},
                    {.key = host::kHelpKey, .down = false},
                    {.key = host::kHelpKey, .use = Use::program}}},
        {.name = "any key with Alt is the host's, and stays so",
         .events = {{.key = a, .alt = true, .use = Use::none},
                    {.key = a, .repeat = true, .use = Use::none},
                    {.key = a, .down = false},
                    {.key = a, .repeat = true, .use = Use::program}}},
        {.name = "a press whose release went unseen decides anew",
         .events = {{.key = z, .alt = true, .use = Use::rewind}, {.key = z, .use = Use::program}}},
        {.name = "other keys are not held by it",
         .events = {{.key = z, .alt = true, .use = Use::rewind},
                    {.key = a, .use = Use::program},
                    {.key = a, .repeat = true, .use = Use::program}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::HostKeyPresses presses;
        for (size_t i = 0; i < c.events.size(); ++i) {
            const Event& e = c.events[i];
            if (!e.down) {
                presses.key_up(e.key);
                continue;
            }
            EXPECT_EQ(presses.key_down(e.key, e.alt, e.repeat), e.use) << "event " << i;
        }
    }
    host::HostKeyPresses presses;
    presses.key_down(z, true, false);
    presses.release_all();
    EXPECT_EQ(presses.key_down(z, false, true), Use::program) << "after the focus was lost";
}

} // namespace
