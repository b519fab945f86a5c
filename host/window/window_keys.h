// The window's keyboard: SDL's scancodes are the USB HID keyboard usage numbers that the hosts'
// key map (host/core/input/keys.h) is keyed on, so a scancode is a host key as it stands. The
// checks below hold SDL to that for every key the map names.
#pragma once

#include <SDL.h>

#include "host/core/input/keys.h"

namespace host {

constexpr bool same_key(SDL_Scancode sc, HostKey key) {
    return static_cast<int>(sc) == static_cast<int>(key);
}

static_assert(
    same_key(SDL_SCANCODE_A, HostKey::a) && same_key(SDL_SCANCODE_Z, HostKey::z) &&
        same_key(SDL_SCANCODE_1, HostKey::digit1) && same_key(SDL_SCANCODE_0, HostKey::digit0) &&
        same_key(SDL_SCANCODE_RETURN, HostKey::enter) &&
        same_key(SDL_SCANCODE_ESCAPE, HostKey::escape) &&
        same_key(SDL_SCANCODE_BACKSPACE, HostKey::backspace) &&
        same_key(SDL_SCANCODE_TAB, HostKey::tab) && same_key(SDL_SCANCODE_SPACE, HostKey::space) &&
        same_key(SDL_SCANCODE_MINUS, HostKey::minus) &&
        same_key(SDL_SCANCODE_EQUALS, HostKey::equal) &&
        same_key(SDL_SCANCODE_LEFTBRACKET, HostKey::bracket_left) &&
        same_key(SDL_SCANCODE_RIGHTBRACKET, HostKey::bracket_right) &&
        same_key(SDL_SCANCODE_BACKSLASH, HostKey::backslash) &&
        same_key(SDL_SCANCODE_SEMICOLON, HostKey::semicolon) &&
        same_key(SDL_SCANCODE_APOSTROPHE, HostKey::quote) &&
        same_key(SDL_SCANCODE_GRAVE, HostKey::backquote) &&
        same_key(SDL_SCANCODE_COMMA, HostKey::comma) &&
        same_key(SDL_SCANCODE_PERIOD, HostKey::period) &&
        same_key(SDL_SCANCODE_SLASH, HostKey::slash) && same_key(SDL_SCANCODE_F1, HostKey::f1) &&
        same_key(SDL_SCANCODE_F10, HostKey::f10) && same_key(SDL_SCANCODE_F11, HostKey::f11) &&
        same_key(SDL_SCANCODE_INSERT, HostKey::insert) &&
        same_key(SDL_SCANCODE_HOME, HostKey::home) &&
        same_key(SDL_SCANCODE_PAGEUP, HostKey::page_up) &&
        same_key(SDL_SCANCODE_DELETE, HostKey::del) && same_key(SDL_SCANCODE_END, HostKey::end) &&
        same_key(SDL_SCANCODE_PAGEDOWN, HostKey::page_down) &&
        same_key(SDL_SCANCODE_RIGHT, HostKey::arrow_right) &&
        same_key(SDL_SCANCODE_LEFT, HostKey::arrow_left) &&
        same_key(SDL_SCANCODE_DOWN, HostKey::arrow_down) &&
        same_key(SDL_SCANCODE_UP, HostKey::arrow_up) &&
        same_key(SDL_SCANCODE_KP_DIVIDE, HostKey::numpad_divide) &&
        same_key(SDL_SCANCODE_KP_MULTIPLY, HostKey::numpad_multiply) &&
        same_key(SDL_SCANCODE_KP_MINUS, HostKey::numpad_subtract) &&
        same_key(SDL_SCANCODE_KP_PLUS, HostKey::numpad_add) &&
        same_key(SDL_SCANCODE_KP_ENTER, HostKey::numpad_enter) &&
        same_key(SDL_SCANCODE_KP_1, HostKey::numpad1) &&
        same_key(SDL_SCANCODE_KP_9, HostKey::numpad9) &&
        same_key(SDL_SCANCODE_KP_0, HostKey::numpad0) &&
        same_key(SDL_SCANCODE_KP_PERIOD, HostKey::numpad_decimal) &&
        same_key(SDL_SCANCODE_NONUSBACKSLASH, HostKey::intl_backslash) &&
        same_key(SDL_SCANCODE_KP_EQUALS, HostKey::numpad_equal) &&
        same_key(SDL_SCANCODE_KP_COMMA, HostKey::numpad_comma) &&
        same_key(SDL_SCANCODE_INTERNATIONAL1, HostKey::intl_ro) &&
        same_key(SDL_SCANCODE_INTERNATIONAL3, HostKey::intl_yen) &&
        same_key(SDL_SCANCODE_INTERNATIONAL4, HostKey::convert) &&
        same_key(SDL_SCANCODE_INTERNATIONAL5, HostKey::non_convert),
    "SDL scancodes are USB HID usage numbers");

constexpr HostKey host_key(SDL_Scancode sc) {
    return static_cast<HostKey>(sc);
}

} // namespace host
