// Steps and checks shared by the tests that drive whole runs of the program through the soak
// driver (header only: only the tests that link the driver include it).
#pragma once

#include <gtest/gtest.h>

#include "tools/soak/driver.h"

namespace testsupport {

// A stroke of the pen across the whole-picture view (picture at screen 320..959 x 208..607) in
// eight moves, after stepping the pen colour so that it paints something new.
inline void paint_stroke(soak::StepHooks& h, int x0, int y0, int x1, int y1) {
    h.add(soak::key_step(soak::key::f1));
    h.add(soak::move_step(x0, y0));
    h.add(soak::button_step(0, true));
    for (int i = 1; i <= 8; ++i) {
        h.add(soak::move_step(x0 + (x1 - x0) * i / 8, y0 + (y1 - y0) * i / 8));
    }
    h.add(soak::button_step(0, false));
}

// A run that quit by itself with status 0, never drew under the cursor and left the GRCG off.
inline void expect_clean_run(const soak::Session& s) {
    EXPECT_FALSE(s.hooks.stuck_at_prompt());
    EXPECT_TRUE(s.result.terminated);
    EXPECT_EQ(s.result.exit_code, 0);
    EXPECT_EQ(s.machine->counters.graphics_writes_cursor_shown, 0u);
    EXPECT_EQ(s.machine->counters.grcg_left_on, 0u);
}

} // namespace testsupport
