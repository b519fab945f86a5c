// Text VRAM cells and console output of the text screen operations.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "editor/frame/state.h"
#include "editor/text/text.h"
#include "machine/loader.h"
#include "machine/machine.h"

namespace {

struct ConsoleCapture : pc98::HostHooks {
    std::string bytes;
    void console_output(uint8_t byte) override { bytes.push_back(static_cast<char>(byte)); }
};

class TextScreen : public ::testing::Test {
  protected:
    TextScreen() : m(std::make_unique<pc98::Machine>()), scope(*m) {
        m->hooks = &console;
        editor::reset_program_state();
    }
    ~TextScreen() override { m->hooks = nullptr; }

    uint8_t first(int column, int row) const { return m->text.codes()[(row * 80 + column) * 2]; }
    uint8_t second(int column, int row) const {
        return m->text.codes()[(row * 80 + column) * 2 + 1];
    }
    uint16_t cell(int column, int row) const {
        return static_cast<uint16_t>(first(column, row) | second(column, row) << 8);
    }
    void set_cell(int column, int row, uint8_t a, uint8_t b) {
        m->text.codes()[(row * 80 + column) * 2] = a;
        m->text.codes()[(row * 80 + column) * 2 + 1] = b;
    }
    // Characters of a row from the first bytes of its cells (code 0 as a space).
    std::string row_text(int row, int from, int to) const {
        std::string s;
        for (int c = from; c <= to; ++c) {
            const uint8_t b = first(c, row);
            s.push_back(b == 0 ? ' ' : static_cast<char>(b));
        }
        return s;
    }

    std::unique_ptr<pc98::Machine> m;
    pc98::MachineScope scope;
    ConsoleCapture console;
};

TEST(SjisToJis, converts_both_lead_ranges_and_both_trail_halves) {
    struct Case {
        uint8_t s1, s2, j1, j2;
    } cases[] = {
        {0x81, 0x40, 0x21, 0x21}, // first character of the first row
        {0x82, 0xA0, 0x24, 0x22}, // hiragana a: trail in the even-row half
        {0x83, 0x41, 0x25, 0x22}, // katakana a
        {0x88, 0x9F, 0x30, 0x21}, // trail 9Fh is the first of the even row
        {0x8A, 0xBF, 0x34, 0x41}, {0x81, 0x7E, 0x21, 0x5F}, // last trail below the 7Fh gap
        {0x81, 0x80, 0x21, 0x60},                           // first trail above the gap
        {0x9F, 0xFC, 0x5E, 0x7E},                           // last character below the E0h leads
        {0xE0, 0x40, 0x5F, 0x21},                           // E0h continues where 9Fh ended
        {0xEA, 0xA4, 0x74, 0x26},
    };
    for (const Case& c : cases) {
        uint8_t j1 = 0, j2 = 0;
        editor::sjis_to_jis(c.s1, c.s2, j1, j2);
        EXPECT_EQ(j1, c.j1) << std::hex << int(c.s1) << ' ' << int(c.s2);
        EXPECT_EQ(j2, c.j2) << std::hex << int(c.s1) << ' ' << int(c.s2);
    }
}

TEST_F(TextScreen, put_char_writes_code_and_zero_and_touches_no_attribute) {
    const uint8_t attribute = m->text.attributes()[(3 * 80 + 10) * 2];
    editor::put_char(10, 3, 'A');
    EXPECT_EQ(cell(10, 3), 0x0041);
    EXPECT_EQ(m->text.attributes()[(3 * 80 + 10) * 2], attribute);
}

TEST_F(TextScreen, put_char_double_width_writes_left_and_right_halves) {
    // Shift-JIS 82A0h: lead byte in the low byte of the code, trail byte in the high byte.
    set_cell(12, 5, 0x99, 0x99);
    editor::put_char(10, 5, 0xA082);
    EXPECT_EQ(cell(10, 5), 0x2204); // JIS 2422h: 24h - 20h, 22h
    EXPECT_EQ(cell(11, 5), 0x2284); // right half: bit 7 of the first byte
    EXPECT_EQ(cell(12, 5), 0x9999); // the cell after the pair is not looked at
}

TEST_F(TextScreen, single_byte_over_left_half_turns_orphaned_right_half_into_space) {
    editor::put_char(10, 5, 0xA082);
    editor::put_char(10, 5, 'x');
    EXPECT_EQ(cell(10, 5), 'x');
    EXPECT_EQ(cell(11, 5), 0x0020);
}

TEST_F(TextScreen, single_byte_before_an_ordinary_cell_leaves_it_alone) {
    set_cell(11, 5, 'q', 0x12);
    editor::put_char(10, 5, 'x');
    EXPECT_EQ(cell(11, 5), 0x1271);
}

TEST_F(TextScreen, put_string_walks_single_and_double_width_characters) {
    editor::put_string(2, 7,
                       "A\x8a\xbf"
                       "B");
    EXPECT_EQ(cell(2, 7), 'A');
    EXPECT_EQ(cell(3, 7), 0x4114); // JIS 3441h
    EXPECT_EQ(cell(4, 7), 0x4194);
    EXPECT_EQ(cell(5, 7), 'B');
}

TEST_F(TextScreen, put_string_mends_the_right_half_behind_its_end) {
    editor::put_string(0, 9, "\x82\xa0\x82\xa0"); // two double-width characters, cells 0..3
    editor::put_string(0, 9, "abc");              // ends in the left half of the second
    EXPECT_EQ(row_text(9, 0, 2), "abc");
    EXPECT_EQ(cell(3, 9), 0x0020);
}

TEST_F(TextScreen, put_string_with_a_lead_byte_just_before_the_end_stops_there) {
    set_cell(1, 2, 'z', 0);
    editor::put_string(0, 2, "a\x82");
    EXPECT_EQ(cell(0, 2), 'a');
    EXPECT_EQ(cell(1, 2), 'z');
}

TEST_F(TextScreen, text_past_column_79_continues_on_the_next_row) {
    editor::put_string(78, 3, "xyz");
    EXPECT_EQ(row_text(3, 78, 79), "xy");
    EXPECT_EQ(first(0, 4), 'z');
}

TEST_F(TextScreen, put_number_right_aligns_in_five_cells_and_keeps_second_bytes) {
    struct Case {
        uint16_t value;
        const char* text;
    } cases[] = {{0, "    0"}, {7, "    7"}, {42, "   42"}, {10000, "10000"}, {65535, "65535"}};
    set_cell(68, 1, '<', 0);
    set_cell(74, 1, '>', 0);
    for (const Case& c : cases) {
        for (int col = 69; col < 74; ++col) {
            set_cell(col, 1, '#', 0x5A);
        }
        editor::put_number(69, 1, c.value);
        EXPECT_EQ(row_text(1, 69, 73), c.text) << c.value;
        for (int col = 69; col < 74; ++col) {
            EXPECT_EQ(second(col, 1), 0x5A);
        }
    }
    EXPECT_EQ(first(68, 1), '<');
    EXPECT_EQ(first(74, 1), '>');
}

TEST_F(TextScreen, clear_area_blanks_exactly_its_rectangle) {
    editor::fill_screen('*');
    editor::clear_area(5, 2, 3, 2);
    for (int row = 1; row <= 4; ++row) {
        for (int col = 4; col <= 8; ++col) {
            const bool inside = row >= 2 && row <= 3 && col >= 5 && col <= 7;
            EXPECT_EQ(cell(col, row), inside ? 0x0000 : 0x002A) << col << ',' << row;
        }
    }
}

TEST_F(TextScreen, clear_area_of_zero_width_or_height_changes_nothing) {
    editor::fill_screen('*');
    editor::clear_area(5, 2, 0, 4);
    editor::clear_area(5, 2, 4, 0);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(m->text.codes()[i * 2], '*');
    }
}

TEST_F(TextScreen, fill_screen_writes_every_cell) {
    editor::put_char(0, 24, 'N');
    editor::put_number(69, 1, 123);
    editor::fill_screen(' ');
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(m->text.codes()[i * 2], ' ');
        ASSERT_EQ(m->text.codes()[i * 2 + 1], 0);
    }
}

TEST_F(TextScreen, console_hex_digits_are_lowercase_high_nibble_first) {
    editor::console_write_hex_byte(0x0A);
    editor::console_write_hex_byte(0xF0);
    editor::console_write_hex_word(0x1A2B);
    editor::console_write_hex_word(0x0A3F);
    EXPECT_EQ(console.bytes, "0af01a2b0a3f");
}

TEST_F(TextScreen, console_move_cursor_formats_three_digits_each_afresh) {
    editor::console_move_cursor(123, 45);
    editor::console_move_cursor(25, 4);
    editor::console_move_cursor(255, 0);
    EXPECT_EQ(console.bytes, "\x1b[123;045H\x1b[025;004H\x1b[255;000H");
}

TEST_F(TextScreen, function_row_sequences_hide_and_show_row_and_cursor) {
    editor::hide_function_row();
    EXPECT_FALSE(m->console.function_row_shown());
    EXPECT_FALSE(m->console.cursor_shown());
    editor::show_function_row();
    EXPECT_TRUE(m->console.function_row_shown());
    EXPECT_TRUE(m->console.cursor_shown());
    EXPECT_EQ(console.bytes, "\x1b[>1h\x1b[>5h\x1b[>1l\x1b[>5l");
}

TEST_F(TextScreen, status_message_replaces_a_longer_one_without_trace) {
    editor::hide_function_row();
    editor::put_char(0, 24, 'N');
    editor::put_char(1, 24, '>');
    editor::show_status_message("Failed to save BMP.");
    editor::show_status_message("Saved.");
    EXPECT_EQ(row_text(24, 0, 79), "N> Saved." + std::string(71, ' '));
    EXPECT_EQ(m->console.row(), 24);
    EXPECT_EQ(m->console.column(), 9); // the scan-code echo goes right behind the message
}

TEST_F(TextScreen, the_echo_starts_the_status_line_afresh_rather_than_wrap_it) {
    editor::hide_function_row();
    editor::fill_screen('x'); // every row but the status line must stay as it is
    editor::put_char(0, 24, 'N');
    editor::put_char(1, 24, '>');
    editor::put_char(2, 24, ' ');
    const std::vector<uint8_t> above(m->text.codes(), m->text.codes() + 24 * 160);
    editor::show_status_message("Loaded.");
    // "Loaded." ends at column 9; 34 echoes reach column 77, and the 35th would take column 79,
    // which the console cannot write on the bottom row without wrapping and scrolling.
    std::string expected = "N> Loaded.";
    for (int k = 0; k < 34; ++k) {
        editor::echo_scan_code(static_cast<uint8_t>(0x3C + (k & 1)));
        expected += (k & 1) != 0 ? "3d" : "3c";
    }
    EXPECT_EQ(row_text(24, 0, 79), expected + "  ");
    EXPECT_EQ(m->console.row(), 24);
    EXPECT_EQ(m->console.column(), 78);
    editor::echo_scan_code(0x6b);
    EXPECT_EQ(row_text(24, 0, 79), "N> 6b" + std::string(75, ' '));
    for (int k = 0; k < 1000; ++k) {
        editor::echo_scan_code(static_cast<uint8_t>(k * 37));
        ASSERT_EQ(m->console.row(), 24);
        ASSERT_EQ(first(79, 24), 0) << "column 79 is never written: that would wrap";
    }
    EXPECT_EQ(std::vector<uint8_t>(m->text.codes(), m->text.codes() + 24 * 160), above)
        << "the text screen never scrolled";
    EXPECT_EQ(row_text(24, 0, 2), "N> ");
}

} // namespace
