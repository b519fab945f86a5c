// Microsoft-compatible driver state. The host moves the pointer and the buttons; the program
// sees them through the driver functions.
#include "machine/mouse.h"

#include <algorithm>
#include <climits>

namespace pc98 {

namespace {
// The hi-res screen the pointer moves on, and its centre, where reset puts the pointer.
constexpr int kMaxX = 1119;
constexpr int kMaxY = 749;
constexpr uint16_t kCentreX = 560;
constexpr uint16_t kCentreY = 375;
constexpr uint16_t kResetInstalled = 0xFFFF;
} // namespace

void Mouse::reset(bool installed) {
    installed_ = installed;
    counter_ = -1;
    x_ = kCentreX;
    y_ = kCentreY;
    buttons_ = 0;
    press_count_.fill(0);
    press_x_.fill(0);
    press_y_.fill(0);
    note_visibility();
}

uint16_t Mouse::fn_reset() {
    if (!installed_) {
        return 0;
    }
    counter_ = -1;
    x_ = kCentreX;
    y_ = kCentreY;
    press_count_.fill(0);
    press_x_.fill(0);
    press_y_.fill(0);
    note_visibility();
    return kResetInstalled;
}

void Mouse::fn_show() {
    if (installed_ && counter_ < 0) {
        ++counter_;
    }
    note_visibility();
}

void Mouse::fn_hide() {
    // No floor in the driver; the model stops at INT_MIN rather than overflowing.
    if (installed_ && counter_ > INT_MIN) {
        --counter_;
    }
    note_visibility();
}

void Mouse::move_to(int x, int y) {
    x_ = static_cast<uint16_t>(std::clamp(x, 0, kMaxX));
    y_ = static_cast<uint16_t>(std::clamp(y, 0, kMaxY));
}

void Mouse::set_button(int button, bool down) {
    if (button < 0 || button > 1) {
        return;
    }
    const uint8_t bit = static_cast<uint8_t>(1u << button);
    const bool was_down = (buttons_ & bit) != 0;
    if (down && !was_down) {
        if (press_count_[button] != UINT16_MAX) {
            ++press_count_[button];
        }
        press_x_[button] = x_;
        press_y_[button] = y_;
    }
    buttons_ = static_cast<uint8_t>(down ? (buttons_ | bit) : (buttons_ & ~bit));
}

uint16_t Mouse::take_presses(int button, uint16_t& x, uint16_t& y) {
    if (button < 0 || button > 1) {
        x = 0;
        y = 0;
        return 0;
    }
    x = press_x_[button];
    y = press_y_[button];
    const uint16_t count = press_count_[button];
    press_count_[button] = 0;
    return count;
}

} // namespace pc98
