// The mouse driver (Microsoft INT 33h semantics): a nested visibility counter (-1 after reset,
// the cursor shows while it is 0), the current position and buttons, and per button a press
// counter with the position of the last press.
#pragma once

#include <array>
#include <cstdint>

#include "machine/state_bytes.h"

namespace pc98 {

class Mouse {
  public:
    Mouse() = default;
    Mouse(const Mouse&) = delete; // the flag pointer must not be shared
    Mouse& operator=(const Mouse&) = delete;

    void reset(bool installed);
    bool installed() const { return installed_; }

    // Driver functions.
    uint16_t fn_reset(); // FFFFh installed, 0 not
    void fn_show();
    void fn_hide();
    int counter() const { return counter_; }
    bool cursor_visible() const { return installed_ && counter_ == 0; }
    // Where cursor_visible() is mirrored for the graphics memory fast path, which must leave
    // the writes under a visible cursor to the machine to count: here, or in the hot state while
    // this driver's machine is the resident one (services.h). The flag moves with the call.
    void keep_cursor_flag_in(bool* flag) {
        cursor_flag_ = flag;
        note_visibility();
    }
    void keep_cursor_flag_here() { keep_cursor_flag_in(&own_cursor_flag_); }

    // Host side: the hardware. Positions are screen pixels 0..1119 x 0..749 (clamped).
    void move_to(int x, int y);
    void set_button(int button, bool down); // 0 left, 1 right; a down edge counts a press
    uint16_t x() const { return x_; }
    uint16_t y() const { return y_; }
    uint8_t buttons() const { return buttons_; }
    uint16_t presses(int button) const { return press_count_[button]; }

    // INT 33h 0005h: count since the last call for the button, then reset.
    uint16_t take_presses(int button, uint16_t& x, uint16_t& y);

    // For a host's machine states.
    void save_registers(StateBytes& out) const { registers(*this, out); }
    void load_registers(StateReader& in) {
        registers(*this, in);
        note_visibility();
    }

  private:
    void note_visibility() { *cursor_flag_ = cursor_visible(); }

    bool installed_ = false;
    int counter_ = -1;
    uint16_t x_ = 0, y_ = 0;
    uint8_t buttons_ = 0;
    std::array<uint16_t, 2> press_count_{};
    std::array<uint16_t, 2> press_x_{}, press_y_{};
    bool own_cursor_flag_ = false;
    bool* cursor_flag_ = &own_cursor_flag_;

    // Every member above but the cursor flag, which follows them: a new member goes into this list
    // too.
    template <class Self, class Visit> static void registers(Self& m, Visit& v) {
        v(m.installed_);
        v(m.counter_);
        v(m.x_);
        v(m.y_);
        v(m.buttons_);
        v(m.press_count_);
        v(m.press_x_);
        v(m.press_y_);
    }
};

} // namespace pc98
