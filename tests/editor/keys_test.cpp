// The edit-mode command keys, on the program as start-up leaves it.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "editor/display/renderer.h"
#include "editor/display/views.h"
#include "editor/editing/pen.h"
#include "editor/frame/keys.h"
#include "editor/palette/panel.h"
#include "editor_session.h"
#include "machine/ports.h"
#include "tests/support/bytes.h"

namespace {

using test_session::Bytes;
using test_session::Session;

namespace key = pc98::key_words;

// Two lower-case digits with a leading zero, as the key echo prints them: 5 becomes "05" and 0x9A
// becomes "9a". The third byte of the buffer is for the terminating zero.
std::string hex(uint8_t v) {
    char s[3];
    std::snprintf(s, sizeof s, "%02x", v);
    return s;
}

// Sends key words straight to the edit-mode handler in a started session. Derived fixtures can
// pass their own machine configuration.
class Keys : public ::testing::Test {
  protected:
    explicit Keys(pc98::MachineConfig config = {}) : s(config) {}
    // A failed assertion here keeps the test body from running on a session that did not start.
    void SetUp() override { ASSERT_EQ(s.init_code, 0); }

    // Runs one command and checks what must hold after each: the mouse is visible again, nothing
    // was drawn under a visible cursor, and the GRCG is off, since it would alter later writes to
    // video memory. Results in these tests are 0 to go on, 1 to quit and 2 for restore mode. The
    // namespace alias of the same name stays usable, because a name before :: is never looked up
    // as a function.
    uint16_t key(uint16_t key_word) {
        // The console then holds just this key's output, so a test that presses several keys sees
        // the last one only.
        s.hooks.console.clear();
        const uint16_t result = editor::edit_mode_key(key_word);
        EXPECT_TRUE(s.m->mouse.cursor_visible()) << "mouse left hidden by key " << key_word;
        EXPECT_EQ(s.m->counters.graphics_writes_cursor_shown, 0u);
        EXPECT_FALSE(s.m->gfx.grcg_enabled());
        return result;
    }
    // A setter called by the test draws too, so it hides the cursor as the program would.
    template <typename F> void set_quietly(F setter) {
        // The count of writes under a shown cursor is not cleared by key(), so one careless draw
        // here would fail the checks of later keys.
        editor::mouse_hide();
        setter();
        editor::mouse_show();
    }
    // Keys typed and buttons pressed while a command runs.
    void pile_up_input() {
        // Two keys, so that a command which reads away just one of them does not pass for a
        // discard.
        s.m->keyboard.push(key::shift_f1);
        s.m->keyboard.push(key::shift_f1);
        s.m->mouse.set_button(0, true);
        s.m->mouse.set_button(0, false);
        s.m->mouse.set_button(1, true);
        s.m->mouse.set_button(1, false);
    }
    bool input_discarded() const {
        return s.m->keyboard.pending() == 0 && s.m->mouse.presses(0) == 0 &&
               s.m->mouse.presses(1) == 0;
    }
    // Canvas bytes (x 0..959, y 0..607) of all four planes.
    Bytes canvas() const {
        Bytes c;
        for (int k = 0; k < 4; ++k) {
            for (int row = 0; row < 608; ++row) {
                // A screen row is 140 bytes, 1120 pixels; the first 120 bytes are the 960 canvas
                // pixels. The rest of the row and the rows from 608 down are left out.
                const uint8_t* p = s.m->gfx.plane(k) + row * 140;
                c.insert(c.end(), p, p + 120);
            }
        }
        return c;
    }

    Session s;
};

TEST_F(Keys, every_key_without_a_command_only_echoes_its_scan_code) {
    // The scan codes that do something in edit mode. They are skipped here, and a new command has
    // to be added or this test will fail on it.
    const std::set<int> commands = {0x10, 0x3A, 0x3B, 0x3C, 0x3D, 0x62, 0x63,
                                    0x64, 0x65, 0x6A, 0x6B, 0x95, 0x9A, 0x9B};
    for (int scan = 0; scan < 256; ++scan) {
        if (commands.count(scan) != 0) {
            continue;
        }
        // An empty message puts the status line back to a known state, so the echo of the previous
        // round is gone before the text is copied.
        editor::show_status_message("");
        const Bytes text = s.text_codes();
        const Bytes graphics = s.graphics();
        const uint8_t pen = editor::get_pen_colour();
        // This waiting key must still be there afterwards, which shows that a key without a
        // command discards no input.
        s.m->keyboard.push(key::shift_f1);

        ASSERT_EQ(key(pc98::key_word(static_cast<uint8_t>(scan), 'x')), 0) << scan;
        EXPECT_EQ(s.hooks.console, hex(static_cast<uint8_t>(scan))) << scan;
        Bytes expected = text;
        // Text cells are two bytes with the code in the first. Row 24, column 3 is cell 24 * 80 +
        // 3 = 1923, so its code is at byte 3846; the second digit is two bytes on.
        expected[(24 * 80 + 3) * 2] = static_cast<uint8_t>(hex(static_cast<uint8_t>(scan))[0]);
        expected[(24 * 80 + 4) * 2] = static_cast<uint8_t>(hex(static_cast<uint8_t>(scan))[1]);
        ASSERT_EQ(s.text_codes(), expected) << scan;
        ASSERT_EQ(s.graphics(), graphics) << scan;
        EXPECT_EQ(editor::get_pen_colour(), pen);
        EXPECT_EQ(s.m->keyboard.pending(), 1) << "nothing is discarded after " << scan;
        // Removes the waiting key, or the next round would find two.
        s.m->keyboard.reset();
    }
}

TEST_F(Keys, shift_f1_leaves_everything_but_the_echo) {
    editor::show_status_message("Saved.");
    EXPECT_EQ(key(key::shift_f1), 0);
    // The echo is printed right behind the message and does not replace it, so "Saved." is
    // followed by 82.
    EXPECT_EQ(s.status_line().substr(0, 9), "Saved.82 ");
}

TEST_F(Keys, quit_answered_no_goes_on_with_an_empty_status_line_but_the_echo) {
    // The quit command asks for an answer, so the key has to be waiting before the command runs.
    s.m->keyboard.push(key::n);
    EXPECT_EQ(key(key::q), 0);
    // The line is read from column 3 to 79, 77 cells: two for the echo and 75 blanks, so nothing
    // of the question remains.
    EXPECT_EQ(s.status_line(), "10" + std::string(75, ' '));
    EXPECT_EQ(&editor::current_mode(), &editor::edit_mode);
}

TEST_F(Keys, quit_answered_yes_gives_1) {
    s.m->keyboard.push(key::shift_y);
    EXPECT_EQ(key(key::q), 1);
    // Only the last two characters are compared, because the question is printed to the console
    // before the echo.
    EXPECT_EQ(s.hooks.console.substr(s.hooks.console.size() - 2), "10");
}

TEST_F(Keys, arrows_in_the_whole_picture_view_only_echo) {
    const Bytes graphics = s.graphics();
    std::string echoes;
    for (uint16_t k : {key::up, key::left, key::right, key::down}) {
        EXPECT_EQ(key(k), 0);
        // Collected after each press, since key() empties the console at the start of the next.
        echoes += s.hooks.console;
    }
    EXPECT_EQ(echoes, "3a3b3c3d");
    EXPECT_EQ(editor::get_scroll_x(), 0);
    EXPECT_EQ(editor::get_scroll_y(), 0);
    EXPECT_EQ(s.graphics(), graphics);
}

TEST_F(Keys, arrows_in_the_zoom_view_scroll_one_unit_their_way) {
    key(key::f3);
    ASSERT_EQ(editor::get_view_mode(), editor::kZoomView);
    key(key::right);
    key(key::right);
    key(key::down);
    EXPECT_EQ(editor::get_scroll_x(), 2);
    EXPECT_EQ(editor::get_scroll_y(), 1);
    key(key::left);
    key(key::up);
    EXPECT_EQ(editor::get_scroll_x(), 1);
    EXPECT_EQ(editor::get_scroll_y(), 0);
    // An arrow that cannot scroll further still echoes its code.
    key(key::up); // at the limit: nothing
    EXPECT_EQ(editor::get_scroll_y(), 0);
    EXPECT_EQ(s.hooks.console, "3a");
}

TEST_F(Keys, f1_steps_the_pen_colour_and_wraps_15_to_0) {
    EXPECT_EQ(key(key::f1), 0);
    EXPECT_EQ(editor::get_pen_colour(), 1);
    // Set directly to reach the wrap without fifteen presses.
    set_quietly([] { editor::set_pen_colour(15); });
    key(key::f1);
    EXPECT_EQ(editor::get_pen_colour(), 0);
    EXPECT_EQ(s.hooks.console, "62");
}

TEST_F(Keys, f2_twice_gives_back_the_draw_layer) {
    key(key::f2);
    EXPECT_EQ(editor::get_draw_layer(), 1);
    key(key::f2);
    EXPECT_EQ(editor::get_draw_layer(), 0);
    EXPECT_EQ(s.hooks.console, "63");
}

TEST_F(Keys, f3_toggles_the_view_and_discards_pending_input) {
    pile_up_input();
    EXPECT_EQ(key(key::f3), 0);
    EXPECT_EQ(editor::get_view_mode(), editor::kZoomView);
    EXPECT_TRUE(input_discarded());
    pile_up_input();
    key(key::f3);
    EXPECT_EQ(editor::get_view_mode(), editor::kWholeView);
    EXPECT_TRUE(input_discarded());
    EXPECT_EQ(s.hooks.console, "64");
}

TEST_F(Keys, f4_cycles_the_display_source_and_discards_pending_input) {
    // The source starts at 0, so three presses go through 1 and 2 and back to 0. Input is piled up
    // again before each press to check the discard every time.
    for (int expected : {1, 2, 0}) {
        pile_up_input();
        EXPECT_EQ(key(key::f4), 0);
        EXPECT_EQ(editor::get_display_source(), expected);
        EXPECT_TRUE(input_discarded());
        EXPECT_EQ(s.hooks.console, "65");
    }
}

TEST_F(Keys, ctrl_f4_steps_the_backdrop_without_redrawing_the_composite_and_discards) {
    // Only the canvas is compared: the marker in the palette panel below it does move with the
    // backdrop colour.
    const Bytes before = canvas();
    pile_up_input();
    EXPECT_EQ(key(key::ctrl_f4), 0);
    EXPECT_EQ(editor::get_backdrop_colour(), 1);
    EXPECT_EQ(canvas(), before);
    EXPECT_TRUE(input_discarded());
    EXPECT_EQ(s.hooks.console, "95");

    set_quietly([] { editor::set_backdrop_colour(15); });
    key(key::ctrl_f4);
    EXPECT_EQ(editor::get_backdrop_colour(), 0);
}

TEST_F(Keys, commands_without_a_discard_leave_pending_input) {
    for (uint16_t k : {key::f1, key::f2, key::up, key::shift_f1}) {
        s.m->keyboard.push(key::shift_f1);
        key(k);
        EXPECT_EQ(s.m->keyboard.pending(), 1) << k;
        s.m->keyboard.reset();
    }
}

TEST_F(Keys, f10_saves_and_says_so) {
    EXPECT_EQ(key(key::f10), 0);
    // The cursor position in the escape sequence counts from 1, so row 25, column 4 is row 24,
    // column 3 elsewhere in these tests. The progress text, the result and the echo follow in that
    // order.
    EXPECT_EQ(s.hooks.console, "\x1b[025;004HSaving...\x1b[025;004HSaved.6b");
    // "Saving..." has nine characters and "Saved.6b" eight, so the blank in ninth place shows that
    // the longer text was cleared.
    EXPECT_EQ(s.status_line().substr(0, 9), "Saved.6b ");
    EXPECT_SAME_BYTES(testsupport::read_bytes(s.file("IMAGE.VEL")),
                      testsupport::image_file_bytes(testsupport::striped_picture()));
}

TEST_F(Keys, ctrl_f10_exports_the_bitmap_and_says_so) {
    EXPECT_EQ(key(key::ctrl_f10), 0);
    EXPECT_EQ(s.hooks.console, "\x1b[025;004HSaving BMP...\x1b[025;004HBMP Saved.9b");
    EXPECT_EQ(test_session::fs::file_size(s.file("IMAGE.BMP")), 128118u);
}

TEST_F(Keys, ctrl_f9_takes_a_snapshot_and_redraws_the_restore_list) {
    auto list = [&] {
        std::string rows;
        for (int row = 4; row <= 11; ++row) {
            rows += s.row_text(row, 69, 79);
        }
        return rows;
    };
    const std::string before = list();
    EXPECT_EQ(key(key::ctrl_f9), 0);
    // The list is only required to differ; what the new entry says is not checked here.
    EXPECT_NE(list(), before);
    EXPECT_EQ(s.hooks.console.substr(s.hooks.console.size() - 2), "9a");
}

TEST_F(Keys, f9_enters_restore_mode_and_esc_comes_back) {
    EXPECT_EQ(key(key::f9), 2);
    EXPECT_EQ(&editor::current_mode(), &editor::restore_mode);
    EXPECT_EQ(s.row_text(24, 0, 0), "R");
    EXPECT_EQ(s.hooks.console.substr(s.hooks.console.size() - 2), "6a");

    // Goes through the dispatcher, which follows the current mode. key() would call the edit-mode
    // handler even though restore mode is active.
    editor::dispatch_key(key::esc);
    EXPECT_EQ(&editor::current_mode(), &editor::edit_mode);
    EXPECT_EQ(s.row_text(24, 0, 0), "N");
}

class KeysFaulty : public Keys {
  protected:
    // Static because its result is passed to the base constructor, before this object's own part
    // exists.
    static pc98::MachineConfig faulty() {
        pc98::MachineConfig config;
        // The create failure hits whichever command creates a file first. An export that fails
        // there writes nothing, so the fourth write is still ahead for the save that follows;
        // running the save first would give other results.
        config.dos_faults = {{.at = 4, .status = pc98::dos_error::write_fault, .function = 0x40},
                             {.at = 1, .status = pc98::dos_error::access_denied, .function = 0x3C}};
        return config;
    }
    KeysFaulty() : Keys(faulty()) {}
};

TEST_F(KeysFaulty, failed_save_and_export_are_reported_and_the_old_image_stays) {
    // The first create (the bitmap) fails; the save's fourth write fails.
    EXPECT_EQ(key(key::ctrl_f10), 0);
    EXPECT_EQ(s.hooks.console, "\x1b[025;004HSaving BMP...\x1b[025;004HFailed to save BMP.9b");
    EXPECT_FALSE(test_session::fs::exists(s.file("IMAGE.BMP")));

    // This is the second create, so it succeeds, and the save gets as far as its fourth write
    // before it fails.
    EXPECT_EQ(key(key::f10), 0);
    EXPECT_EQ(s.hooks.console, "\x1b[025;004HSaving...\x1b[025;004HFailed to save.6b");
    EXPECT_EQ(s.status_line().substr(0, 18), "Failed to save.6b ");
    EXPECT_SAME_BYTES(testsupport::read_bytes(s.file("IMAGE.VEL")),
                      testsupport::image_file_bytes(testsupport::striped_picture()));

    // Nothing is left broken: the next save goes through.
    EXPECT_EQ(key(key::f10), 0);
    // Both failures are used up by now, so the same session can save normally.
    EXPECT_EQ(s.status_line().substr(0, 9), "Saved.6b ");
}

} // namespace
