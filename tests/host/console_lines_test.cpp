// What a terminal gets of the window's console: plain lines, escape sequences and control
// bytes dropped.
#include <gtest/gtest.h>

#include <string>

#include "host/core/screen/console_lines.h"

namespace {

std::string through(const std::string& bytes, bool finish = true) {
    host::ConsoleLines lines;
    std::string out;
    for (const char c : bytes) {
        out += lines.put(static_cast<uint8_t>(c));
    }
    if (finish) {
        out += lines.finish();
    }
    return out;
}

TEST(ConsoleLines, keeps_the_text_and_drops_what_would_move_a_terminal) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"Mouse driver found\r\n", "Mouse driver found\n"},
        {"\x1b[2J\x1b[1;32mSaved.\x1b[m\r\n", "Saved.\n"},
        {"\x1b=\x38\x20"
         "6b.64\x07\x08 x\n",
         "6b.64 x\n"},         // ESC = row column, BEL, BS
        {"a\x1b*b\n", "ab\n"}, // ESC and one byte
        {"tab\there\n", "tab\there\n"},
        {"\x82\xa0.\n", "??.\n"}, // outside ASCII
        {"unfinished", "unfinished\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(through(c.in), c.out) << c.in;
    }
}

TEST(ConsoleLines, a_line_comes_out_only_when_it_ends_and_finish_empties_it) {
    host::ConsoleLines lines;
    for (const char c : std::string("abc")) {
        EXPECT_EQ(lines.put(static_cast<uint8_t>(c)), "");
    }
    EXPECT_EQ(lines.put('\n'), "abc\n");
    EXPECT_EQ(lines.finish(), "");
    EXPECT_EQ(lines.put('\x1b'), "");
    EXPECT_EQ(lines.finish(), "");
    EXPECT_EQ(lines.put('z'), ""); // the escape was ended by finish: z is text again
    EXPECT_EQ(lines.finish(), "z\n");
}

} // namespace
