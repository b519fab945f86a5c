// Mouse driver and keyboard BIOS operations against the machine's driver and BIOS buffer.
#include <gtest/gtest.h>

#include <memory>

#include "editor/frame/state.h"
#include "editor/input/input.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "machine/ports.h"

namespace {

// Starts each test from a reset program state on its own machine. The machine is declared before
// the scope because the scope is built from it and must be destroyed first.
class Input : public ::testing::Test {
  protected:
    explicit Input(pc98::MachineConfig config = {})
        : m(std::make_unique<pc98::Machine>(config)), scope(*m) {
        editor::reset_program_state();
    }
    // One full press and release at a point: it adds one to that button's press count and records
    // the point as its last press. Button 0 is the left one, 1 the right.
    void click(int button, int x, int y) {
        m->mouse.move_to(x, y);
        m->mouse.set_button(button, true);
        m->mouse.set_button(button, false);
    }

    std::unique_ptr<pc98::Machine> m;
    pc98::MachineScope scope;
};

TEST_F(Input, mouse_reset_reports_an_installed_driver) {
    EXPECT_EQ(editor::mouse_reset(), 1);
}

// Does not use the fixture, since TEST_F would build the machine with the default configuration,
// which has a mouse.
TEST(InputNoMouse, mouse_reset_reports_a_missing_driver) {
    pc98::MachineConfig config;
    config.mouse = false;
    auto m = std::make_unique<pc98::Machine>(config);
    pc98::MachineScope scope(*m);
    editor::reset_program_state();
    EXPECT_EQ(editor::mouse_reset(), 0);
}

TEST_F(Input, show_and_hide_nest_in_the_driver) {
    ASSERT_TRUE(editor::mouse_reset());
    editor::mouse_show();
    EXPECT_TRUE(m->mouse.cursor_visible());
    // Two hides need two shows: after the first show the cursor is still one level down and stays
    // invisible, after the second it is back.
    editor::mouse_hide();
    editor::mouse_hide();
    editor::mouse_show();
    EXPECT_FALSE(m->mouse.cursor_visible());
    editor::mouse_show();
    EXPECT_TRUE(m->mouse.cursor_visible());
}

TEST_F(Input, read_mouse_status_gives_position_and_held_buttons_and_keeps_press_count) {
    ASSERT_TRUE(editor::mouse_reset());
    m->mouse.move_to(1000, 700);
    m->mouse.set_button(0, true);
    m->mouse.set_button(1, true);
    // The initial values show which fields the call writes: x, y and buttons change, while the
    // press count of 77 must come back untouched. Both buttons held give 1 + 2 = 3.
    editor::MouseState s{1, 2, 77, 0};
    editor::read_mouse_status(s);
    EXPECT_EQ(s.x, 1000);
    EXPECT_EQ(s.y, 700);
    EXPECT_EQ(s.buttons, 3);
    EXPECT_EQ(s.press_count, 77);
}

TEST_F(Input, press_info_counts_since_the_last_read_and_keeps_the_last_press_position) {
    ASSERT_TRUE(editor::mouse_reset());
    click(0, 10, 20);
    click(0, 30, 40);
    click(1, 50, 60);
    // Moving away after the clicks separates the place of the last press, (30, 40), from where the
    // mouse is now.
    m->mouse.move_to(500, 500);
    editor::MouseState s{0, 0, 0, 0xAA};
    // The button is chosen by its mask, 1 for left and 2 for right. Reading clears that button's
    // count but keeps its last position, and the held-button field is not written.
    editor::read_press_info(s, 1);
    EXPECT_EQ(s.press_count, 2);
    EXPECT_EQ(s.x, 30);
    EXPECT_EQ(s.y, 40);
    EXPECT_EQ(s.buttons, 0xAA);

    editor::read_press_info(s, 1);
    EXPECT_EQ(s.press_count, 0);
    EXPECT_EQ(s.x, 30);
    EXPECT_EQ(s.y, 40);

    // The right button's single press is still there, so the two reads of the left one did not
    // clear it.
    editor::read_press_info(s, 2);
    EXPECT_EQ(s.press_count, 1);
    EXPECT_EQ(s.x, 50);
    EXPECT_EQ(s.y, 60);
}

TEST_F(Input, read_key_nowait_gives_waiting_keys_in_order_and_leaves_the_word_when_none) {
    // A word with scan code 0 must still count as a key, so callers have to go by the return value
    // and not by the word.
    m->keyboard.push(pc98::key_words::esc); // scan code 00h
    m->keyboard.push(pc98::key_words::q);
    uint16_t word = 0x1234;
    ASSERT_EQ(editor::read_key_nowait(word), 1);
    EXPECT_EQ(word, pc98::key_words::esc);
    ASSERT_EQ(editor::read_key_nowait(word), 1);
    EXPECT_EQ(word, pc98::key_words::q);
    EXPECT_EQ(editor::read_key_nowait(word), 0);
    EXPECT_EQ(word, pc98::key_words::q);
}

TEST_F(Input, discard_pending_input_drops_keys_and_press_counts) {
    ASSERT_TRUE(editor::mouse_reset());
    // Several keys are queued so that a discard which removes only the first one fails.
    for (uint16_t k = 0; k < 5; ++k) {
        m->keyboard.push(static_cast<uint16_t>(0x1D61 + k));
    }
    click(0, 1, 1);
    click(1, 2, 2);
    click(1, 3, 3);
    editor::discard_pending_input();
    uint16_t word = 0;
    EXPECT_FALSE(editor::read_key_nowait(word));
    // Both counts are read, since each button has its own and clearing one would leave the other.
    editor::MouseState s{};
    editor::read_press_info(s, 1);
    EXPECT_EQ(s.press_count, 0);
    editor::read_press_info(s, 2);
    EXPECT_EQ(s.press_count, 0);
}

} // namespace
