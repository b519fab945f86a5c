// The mouse driver with Microsoft INT 33h semantics.
#include <gtest/gtest.h>

#include <memory>

#include "machine/loader.h"
#include "machine/machine.h"
#include "machine/services.h"

namespace {

// Checks the mouse driver from both sides: the tests play the host by moving the pointer and
// setting buttons on the machine's mouse, then play the program through the int33 calls and
// compare the registers returned. Those calls take no machine argument, so a scope has to be open
// on the machine first. The fixture declares the machine before the scope, so the scope is built
// after it and destroyed before it.
struct MouseTest : ::testing::Test {
    std::unique_ptr<pc98::Machine> m = std::make_unique<pc98::Machine>();
    pc98::MachineScope scope{*m};
};

TEST_F(MouseTest, reset_reports_driver_centres_pointer_and_hides_it) {
    m->mouse.move_to(10, 20);
    const pc98::MouseRegs r = pc98::int33_reset();
    EXPECT_EQ(r.ax, 0xFFFF);
    EXPECT_EQ(m->mouse.counter(), -1);
    EXPECT_FALSE(m->mouse.cursor_visible());
    const pc98::MouseRegs s = pc98::int33_status();
    // The middle of a 1120 by 750 screen: 1120 / 2 = 560 and 750 / 2 = 375.
    EXPECT_EQ(s.cx, 560);
    EXPECT_EQ(s.dx, 375);
}

TEST_F(MouseTest, visibility_counter_nests_and_never_rises_above_zero) {
    pc98::int33_reset();
    struct Step {
        bool show;
        int counter;
    };
    // The second show must not be banked: if it raised the counter to 1, the first hide would
    // leave 0 and the cursor would stay visible.
    const Step steps[] = {{true, 0}, {true, 0}, {false, -1}, {false, -2}, {true, -1}, {true, 0}};
    for (const Step& s : steps) {
        if (s.show) {
            pc98::int33_show();
        } else {
            pc98::int33_hide();
        }
        EXPECT_EQ(m->mouse.counter(), s.counter);
        EXPECT_EQ(m->mouse.cursor_visible(), s.counter == 0);
    }
}

TEST_F(MouseTest, press_info_counts_per_button_and_keeps_last_press_position) {
    pc98::int33_reset();
    for (int i = 0; i < 3; ++i) {
        m->mouse.move_to(100 + i, 200 + i);
        m->mouse.set_button(0, true);
        m->mouse.set_button(0, false);
    }
    // Moved after the last release, so button 0 must report where it was pressed, 102 and 202, not
    // where the pointer is now.
    m->mouse.move_to(5, 6);
    m->mouse.set_button(1, true);
    pc98::MouseRegs r = pc98::int33_press_info(0);
    EXPECT_EQ(r.bx, 3);
    EXPECT_EQ(r.cx, 102);
    EXPECT_EQ(r.dx, 202);
    EXPECT_EQ(r.ax, 2); // right still held
    // Asking took the count, so it reads 0 now, but the position stays.
    r = pc98::int33_press_info(0);
    EXPECT_EQ(r.bx, 0);
    EXPECT_EQ(r.cx, 102);
    EXPECT_EQ(r.dx, 202);
    r = pc98::int33_press_info(1);
    EXPECT_EQ(r.bx, 1);
    EXPECT_EQ(r.cx, 5);
    EXPECT_EQ(r.dx, 6);
}

TEST_F(MouseTest, holding_a_button_is_one_press_and_status_shows_button_bits) {
    pc98::int33_reset();
    m->mouse.set_button(0, true);
    m->mouse.set_button(0, true);
    m->mouse.set_button(1, true);
    // Button 0 is bit 0 and button 1 is bit 1: 1 + 2 = 3.
    EXPECT_EQ(pc98::int33_status().bx, 3);
    m->mouse.set_button(0, false);
    EXPECT_EQ(pc98::int33_status().bx, 2);
    EXPECT_EQ(m->mouse.presses(0), 1);
}

TEST_F(MouseTest, reset_clears_press_counts) {
    m->mouse.set_button(0, true);
    m->mouse.set_button(0, false);
    pc98::int33_reset();
    EXPECT_EQ(pc98::int33_press_info(0).bx, 0);
}

TEST_F(MouseTest, position_is_clamped_to_the_hires_screen) {
    m->mouse.move_to(-5, 5000);
    EXPECT_EQ(m->mouse.x(), 0);
    EXPECT_EQ(m->mouse.y(), 749);
    m->mouse.move_to(2000, -1);
    EXPECT_EQ(m->mouse.x(), 1119);
    EXPECT_EQ(m->mouse.y(), 0);
}

TEST(Mouse, no_driver_reset_returns_zero_and_show_does_nothing) {
    pc98::MachineConfig config;
    config.mouse = false;
    auto m = std::make_unique<pc98::Machine>(config);
    pc98::MachineScope scope(*m);
    EXPECT_EQ(pc98::int33_reset().ax, 0);
    // With a driver, one show after a reset brings the counter from -1 to 0 and the cursor
    // appears.
    pc98::int33_show();
    EXPECT_FALSE(m->mouse.cursor_visible());
}

} // namespace
