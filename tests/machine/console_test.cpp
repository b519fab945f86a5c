// The DOS console writing into text VRAM: cursor, escape sequences, wrap and scroll.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "machine/loader.h"
#include "machine/machine.h"
#include "machine/services.h"

namespace {

struct ConsoleTest : ::testing::Test {
    std::unique_ptr<pc98::Machine> m = std::make_unique<pc98::Machine>();
    pc98::MachineScope scope{*m};

    void send(const std::string& s) {
        for (char c : s) {
            pc98::int29_putc(static_cast<uint8_t>(c));
        }
    }
    std::string row_text(int row) const { return m->text.dump().substr(row * 81, 80); }
};

TEST_F(ConsoleTest, writes_char_and_zero_into_code_area_leaving_attributes) {
    send("\x1b[3;5HAB");
    EXPECT_EQ(m->text.cell(4, 2), 0x0041);
    EXPECT_EQ(m->text.cell(5, 2), 0x0042);
    EXPECT_EQ(m->console.column(), 6);
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) {
            ASSERT_EQ(m->text.attribute(c, r), 0xE1);
        }
    }
}

TEST_F(ConsoleTest, cursor_position_is_one_based_with_missing_or_zero_as_one_and_clamped) {
    struct Case {
        const char* seq;
        int row, column;
    };
    const Case cases[] = {
        {"\x1b[0;0H", 0, 0},    {"\x1b[H", 0, 0},         {"\x1b[;7H", 0, 6},
        {"\x1b[5H", 4, 0},      {"\x1b[025;004H", 23, 3}, {"\x1b[99;200H", 23, 79},
        {"\x1b[10;20f", 9, 19}, {"\x1b[002;080H", 1, 79},
    };
    for (const Case& c : cases) {
        send(c.seq);
        EXPECT_EQ(m->console.row(), c.row) << c.seq + 1;
        EXPECT_EQ(m->console.column(), c.column) << c.seq + 1;
    }
    send("\x1b[>1h\x1b[025;004H"); // with the function-key row hidden row 25 exists
    EXPECT_EQ(m->console.row(), 24);
    EXPECT_EQ(m->console.column(), 3);
}

TEST_F(ConsoleTest, function_row_and_cursor_hide_and_show) {
    EXPECT_TRUE(m->console.function_row_shown());
    EXPECT_TRUE(m->console.cursor_shown());
    send("\x1b[>1h\x1b[>5h");
    EXPECT_FALSE(m->console.function_row_shown());
    EXPECT_FALSE(m->console.cursor_shown());
    EXPECT_EQ(m->console.last_row(), 24);
    send("\x1b[>1l\x1b[>5l");
    EXPECT_TRUE(m->console.function_row_shown());
    EXPECT_TRUE(m->console.cursor_shown());
    EXPECT_EQ(m->console.last_row(), 23);
}

TEST_F(ConsoleTest, eighty_chars_on_last_row_scroll_once_and_leave_cursor_at_column_one) {
    send("\x1b[>1h\x1b[1;1Htop\x1b[2;1Hsecond\x1b[25;1H");
    send(std::string(80, 'x'));
    EXPECT_EQ(m->console.row(), 24);
    EXPECT_EQ(m->console.column(), 0);
    EXPECT_EQ(row_text(0).substr(0, 6), "second");
    EXPECT_EQ(row_text(23), std::string(80, 'x'));
    EXPECT_EQ(row_text(24), std::string(80, ' '));
}

TEST_F(ConsoleTest, with_function_row_shown_scroll_happens_at_row_24_and_spares_the_last_row) {
    send("\x1b[>1h\x1b[25;1Hkeep\x1b[>1l\x1b[24;1Hbottom\n");
    EXPECT_EQ(m->console.row(), 23);
    EXPECT_EQ(row_text(22).substr(0, 6), "bottom");
    EXPECT_EQ(row_text(24).substr(0, 4), "keep");
}

TEST_F(ConsoleTest, wrap_at_column_80_goes_to_next_row_immediately) {
    send("\x1b[1;79Habc");
    EXPECT_EQ(m->text.cell(78, 0), 'a');
    EXPECT_EQ(m->text.cell(79, 0), 'b');
    EXPECT_EQ(m->text.cell(0, 1), 'c');
    EXPECT_EQ(m->console.row(), 1);
    EXPECT_EQ(m->console.column(), 1);
}

TEST_F(ConsoleTest, control_characters_move_the_cursor) {
    send("\x1b[3;10Hab\b");
    EXPECT_EQ(m->console.column(), 10);
    send("\r");
    EXPECT_EQ(m->console.column(), 0);
    send("\b");
    EXPECT_EQ(m->console.column(), 0); // no wrap back
    send("x\t");
    EXPECT_EQ(m->console.column(), 8);
    send("\t");
    EXPECT_EQ(m->console.column(), 16);
    send("\x1b[3;20H\n");
    EXPECT_EQ(m->console.row(), 3);
    EXPECT_EQ(m->console.column(), 0);
    send("\a");
    EXPECT_EQ(m->console.column(), 0);
}

TEST_F(ConsoleTest, relative_moves_clamp_at_edges) {
    send("\x1b[5;5H\x1b[2A");
    EXPECT_EQ(m->console.row(), 2);
    send("\x1b[99A\x1b[D");
    EXPECT_EQ(m->console.row(), 0);
    EXPECT_EQ(m->console.column(), 3);
    send("\x1b[200C\x1b[200B");
    EXPECT_EQ(m->console.column(), 79);
    EXPECT_EQ(m->console.row(), 23);
}

TEST_F(ConsoleTest, save_restore_erase_line_and_clear_screen) {
    send("\x1b[4;4H\x1b[s\x1b[1;1Hhello world\x1b[1;6H\x1b[K");
    EXPECT_EQ(row_text(0).substr(0, 11), "hello      ");
    send("\x1b[u");
    EXPECT_EQ(m->console.row(), 3);
    EXPECT_EQ(m->console.column(), 3);
    send("\x1b[2J");
    EXPECT_EQ(row_text(0), std::string(80, ' '));
    EXPECT_EQ(m->console.row(), 0);
    send("zz\x1b*");
    EXPECT_EQ(row_text(0), std::string(80, ' '));
    EXPECT_EQ(m->console.column(), 0);
}

TEST_F(ConsoleTest, unknown_and_overlong_sequences_are_swallowed_then_text_continues) {
    send("\x1b[1;1H\x1b[?25q\x1b[1;31mA\x1bZB");
    EXPECT_EQ(row_text(0).substr(0, 2), "AB");
    send("\x1b[1;1H\x1b[" + std::string(200, '1') + "C");
    // The parameter ran past any sensible length: the sequence is dropped and the bytes after
    // the point where it was given up are printed, up to the final "C".
    const int at = m->console.row() * 80 + m->console.column() - 1;
    EXPECT_EQ(m->text.cell(at % 80, at / 80), 'C');
    EXPECT_EQ(m->text.cell((at - 1) % 80, (at - 1) / 80), '1');
    send("\x1b[1;1Hok");
    EXPECT_EQ(row_text(0).substr(0, 2), "ok");
}

TEST_F(ConsoleTest, random_bytes_never_put_the_cursor_off_screen_or_touch_attributes) {
    std::mt19937 rng(1234);
    const std::string alphabet = "\x1b[;>=*0123456789HfABCDhlJKsumx\r\n\b\t\x1a\x1e\x81\x9f\xe0";
    for (int i = 0; i < 200000; ++i) {
        const auto pick = rng() % (alphabet.size() + 8);
        const uint8_t b = pick < alphabet.size() ? static_cast<uint8_t>(alphabet[pick])
                                                 : static_cast<uint8_t>(rng());
        m->console.put(b);
        ASSERT_GE(m->console.row(), 0);
        ASSERT_LE(m->console.row(), 24);
        ASSERT_GE(m->console.column(), 0);
        ASSERT_LT(m->console.column(), 80);
    }
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) {
            ASSERT_EQ(m->text.attribute(c, r), 0xE1);
        }
    }
}

TEST_F(ConsoleTest, double_byte_character_takes_two_cells_and_wraps_whole) {
    send("\x1b[1;80H\x88\x9f"); // Shift-JIS 889Fh is JIS 3021h
    EXPECT_EQ(m->text.cell(79, 0), 0x0020);
    EXPECT_EQ(m->text.cell(0, 1), 0x2110);
    EXPECT_EQ(m->text.cell(1, 1), 0x2190);
    EXPECT_EQ(m->console.column(), 2);
}

TEST_F(ConsoleTest, print_string_stops_at_dollar_and_reaches_the_host_hook) {
    struct Capture : pc98::HostHooks {
        std::string out;
        void console_output(uint8_t b) override { out += static_cast<char>(b); }
    } capture;
    m->hooks = &capture;
    pc98::int21_print_string("\x1b[1;1HNot hires machine\r\n$ignored");
    EXPECT_EQ(capture.out, "\x1b[1;1HNot hires machine\r\n");
    EXPECT_EQ(row_text(0).substr(0, 17), "Not hires machine");
    EXPECT_EQ(m->console.row(), 1);
    pc98::int29_putc('!');
    EXPECT_EQ(capture.out.back(), '!');
    m->hooks = nullptr;
}

TEST(TextVram, power_on_attributes_are_white_shown) {
    auto m = std::make_unique<pc98::Machine>();
    EXPECT_EQ(m->read8(0xE2000), 0xE1);
    EXPECT_EQ(m->read8(0xE2000 + 2 * (24 * 80 + 79)), 0xE1);
    EXPECT_EQ(m->text.dump().size(), 25u * 81u);
}

} // namespace
