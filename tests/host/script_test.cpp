// The runner's script language: what each line means, and that every malformed line is refused
// with its line number before anything runs.
#include <gtest/gtest.h>

#include <random>

#include "host/core/input/keys.h"
#include "host/core/session/script.h"
#include "tests/support/support.h"

namespace {

using host::MouseButton;
using host::ScriptCommand;
using host::ScriptError;
using host::ScriptOp;

ScriptCommand parse_one(const std::string& line) {
    std::vector<ScriptCommand> cmds;
    ScriptError err;
    EXPECT_TRUE(host::parse_script(line, cmds, err)) << line << ": " << err.message;
    EXPECT_EQ(cmds.size(), 1u) << line;
    return cmds.empty() ? ScriptCommand{} : cmds[0];
}

TEST(Script, key_takes_hex_scan_and_character_codes) {
    struct Case {
        const char* line;
        uint16_t word;
    } cases[] = {
        {"key 10 71", 0x1071}, {"key 10 51", 0x1051}, {"key 6b", 0x6B00},
        {"key 6B 00", 0x6B00}, {"key 10", 0x1071}, // unshifted q by default
        {"key 00", 0x001B},    {"key 1c", 0x1C0D},    {"key 34", 0x3420},
        {"key 33", 0x3300}, // the ro key gives nothing unshifted
        {"key 3a", 0x3A00},    {"key 82", 0x8200},    {"key 9B", 0x9B00},
        {"key 4e", 0x4E30},    {"key ff ff", 0xFFFF},
    };
    for (const Case& c : cases) {
        const ScriptCommand cmd = parse_one(c.line);
        EXPECT_EQ(cmd.op, ScriptOp::key) << c.line;
        ASSERT_EQ(cmd.keys.size(), 1u) << c.line;
        EXPECT_EQ(cmd.keys[0], c.word) << c.line;
    }
}

TEST(Script, type_uses_the_shift_table_where_needed) {
    const ScriptCommand cmd = parse_one("type yN 1!_\\~");
    EXPECT_EQ(cmd.op, ScriptOp::type);
    const std::vector<uint16_t> expected = {0x1579, 0x2E4E, 0x3420, 0x0131,
                                            0x0121, 0x335F, 0x0D5C, 0x1A7E};
    EXPECT_EQ(cmd.keys, expected);
}

TEST(Script, every_printable_character_can_be_typed_and_gives_itself) {
    for (int c = 0x20; c <= 0x7E; ++c) {
        uint16_t word = 0;
        ASSERT_TRUE(host::key_word_typing(static_cast<char>(c), word)) << c;
        EXPECT_EQ(word & 0xFF, c);
        EXPECT_LT(word >> 8, 0x40) << "typed on the main keyboard: " << c;
    }
}

TEST(Script, mouse_commands_take_screen_coordinates_and_buttons) {
    ScriptCommand c = parse_one("move 1119 749");
    EXPECT_EQ(c.op, ScriptOp::move);
    EXPECT_EQ(c.x0, 1119);
    EXPECT_EQ(c.y0, 749);

    c = parse_one("down right");
    EXPECT_EQ(c.op, ScriptOp::down);
    EXPECT_EQ(c.button, MouseButton::right);
    c = parse_one("up left");
    EXPECT_EQ(c.op, ScriptOp::up);
    EXPECT_EQ(c.button, MouseButton::left);

    c = parse_one("click 10 20");
    EXPECT_EQ(c.op, ScriptOp::click);
    EXPECT_EQ(c.button, MouseButton::left);
    c = parse_one("click 10 20 right");
    EXPECT_EQ(c.button, MouseButton::right);

    c = parse_one("drag 1 2 300 400 right");
    EXPECT_EQ(c.op, ScriptOp::drag);
    EXPECT_EQ(c.x0, 1);
    EXPECT_EQ(c.y0, 2);
    EXPECT_EQ(c.x1, 300);
    EXPECT_EQ(c.y1, 400);
    EXPECT_EQ(c.button, MouseButton::right);
}

TEST(Script, run_and_outputs) {
    EXPECT_EQ(parse_one("run").count, 0u);
    EXPECT_EQ(parse_one("run 25").count, 25u);
    ScriptCommand c = parse_one("text out/screen dump.txt");
    EXPECT_EQ(c.op, ScriptOp::text);
    EXPECT_EQ(c.path, "out/screen dump.txt");
    EXPECT_EQ(parse_one("vram v.bin").op, ScriptOp::vram);
    EXPECT_EQ(parse_one("shot a.png").op, ScriptOp::shot);
    EXPECT_EQ(parse_one("shot a.ppm").path, "a.ppm");
    EXPECT_EQ(parse_one("counters c.txt").op, ScriptOp::counters);
    c = parse_one("expect-text 24 3 Loaded.");
    EXPECT_EQ(c.op, ScriptOp::expect_text);
    EXPECT_EQ(c.row, 24);
    EXPECT_EQ(c.column, 3);
    EXPECT_EQ(c.path, "Loaded.");
    EXPECT_EQ(parse_one("expect-text 24 3 Quit? (y/n)").path, "Quit? (y/n)");
}

TEST(Script, comments_blank_lines_and_line_ends) {
    std::vector<ScriptCommand> cmds;
    ScriptError err;
    const std::string script = "# a session\r\n"
                               "\n"
                               "   \t \n"
                               "key 10   # quit?\r\n"
                               "\tkey 31 6e\n"
                               "type a#b\n"
                               "run";
    ASSERT_TRUE(host::parse_script(script, cmds, err)) << err.message;
    ASSERT_EQ(cmds.size(), 4u);
    EXPECT_EQ(cmds[0].line, 4);
    EXPECT_EQ(cmds[0].keys[0], 0x1071);
    EXPECT_EQ(cmds[1].line, 5);
    EXPECT_EQ(cmds[1].keys[0], 0x316E);
    EXPECT_EQ(cmds[2].keys.size(), 3u) << "a '#' inside a word is typed";
    EXPECT_EQ(cmds[3].line, 7);
    EXPECT_EQ(cmds[3].op, ScriptOp::run);
}

TEST(Script, malformed_lines_are_refused_with_their_line_number) {
    using namespace std::string_literals;
    const std::string bad[] = {
        "kye 10",
        "key",
        "key 1",
        "key 100",
        "key 1g",
        "key 10 7",
        "key 10 71 00",
        "type",
        "type \xe3\x81\x82",
        "type a\x01",
        "move 10",
        "move 1120 0",
        "move 0 750",
        "move -1 0",
        "move 10 20 30",
        "move 0x10 5",
        "down",
        "down middle",
        "up left right",
        "click 1",
        "click 1 2 both",
        "drag 1 2 3",
        "drag 1 2 3 4 up",
        "run -1",
        "run 1000000001",
        "run 5 5",
        "run 99999999999999999999",
        "text",
        "shot a.bmp",
        "shot",
        "expect-text 25 0 x",
        "expect-text 0 80 x",
        "expect-text 0 78 abc",
        "expect-text 0 0",
        "KEY 10",
        "\0key 10"s,
        "key\0 10"s,
        "key 10\0"s,
    };
    for (const std::string& line : bad) {
        for (int prefix_lines : {0, 3}) {
            std::string script(prefix_lines, '\n');
            script += "run\n";
            script += line + "\nrun\n";
            std::vector<ScriptCommand> cmds;
            ScriptError err;
            EXPECT_FALSE(host::parse_script(script, cmds, err)) << line;
            EXPECT_EQ(err.line, prefix_lines + 2) << line;
            EXPECT_FALSE(err.message.empty()) << line;
            EXPECT_TRUE(cmds.empty());
            for (char ch : err.message) {
                EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "printable message for " << line;
            }
        }
    }
}

TEST(Script, the_first_malformed_line_is_the_one_reported) {
    std::vector<ScriptCommand> cmds;
    ScriptError err;
    EXPECT_FALSE(host::parse_script("run\nbogus\nalso bogus\n", cmds, err));
    EXPECT_EQ(err.line, 2);
}

TEST(Script, arbitrary_bytes_never_crash_the_parser) {
    std::mt19937 rng(1234);
    const std::string alphabet = "key type move down up click drag run text vram shot "
                                 "0123456789abcdefABCDEF#\t\r\n left right expect-text -\x00\xff";
    for (int i = 0; i < 2000; ++i) {
        std::string s(rng() % 200, '\0');
        for (char& c : s) {
            c = (rng() % 4 == 0) ? static_cast<char>(rng() % 256)
                                 : alphabet[rng() % alphabet.size()];
        }
        std::vector<ScriptCommand> cmds;
        ScriptError err;
        if (!host::parse_script(s, cmds, err)) {
            EXPECT_GE(err.line, 1);
            EXPECT_TRUE(cmds.empty());
        }
    }
}

// README's command table lists the parser's commands, in the table's order, as the usage
// errors spell them.
TEST(Script, readme_lists_the_commands_the_parser_takes) {
    const std::string readme =
        testsupport::read_text(std::filesystem::path(MASKPAINT_SOURCE_DIR) / "README.md");
    std::vector<std::string> rows;
    for (const host::ScriptCommandRow& row : host::script_commands()) {
        rows.emplace_back(row.synopsis);
        EXPECT_EQ(row.synopsis.substr(0, row.name.size()), row.name);
    }
    const std::string runner = testsupport::markdown_section(
        readme, "## The scripted runner: `build/bin/maskpaint-headless`");
    EXPECT_EQ(testsupport::markdown_table_first_cells(
                  testsupport::markdown_section(runner, "### Scripts")),
              rows);
}

TEST(Keys, key_words_follow_the_shift_state) {
    struct Case {
        uint8_t key;
        bool shift, ctrl, caps;
        bool buffered;
        uint16_t word;
    } cases[] = {
        {0x10, false, false, false, true, 0x1071}, {0x10, true, false, false, true, 0x1051},
        {0x10, false, true, false, true, 0x1011},  {0x10, false, false, true, true, 0x1051},
        {0x10, true, false, true, true, 0x1071},   {0x62, false, false, false, true, 0x6200},
        {0x62, true, false, false, true, 0x8200},  {0x6B, false, true, false, true, 0x9B00},
        {0x65, false, true, false, true, 0x9500},  {0x3A, false, false, false, true, 0x3A00},
        {0x3E, true, false, false, true, 0xAE00},  {0x3E, false, true, false, false, 0},
        {0x35, false, true, false, true, 0xB500},  {0x01, false, true, false, false, 0},
        {0x01, true, false, false, true, 0x0121},  {0x1A, false, true, false, true, 0x1A00},
        {0x33, false, false, false, false, 0},     {0x70, false, false, false, false, 0},
        {0x0A, true, false, false, true, 0x0A30},  {0x00, true, true, false, true, 0x001B},
    };
    for (const Case& c : cases) {
        uint16_t word = 0;
        const bool got = host::key_word_for(c.key, host::ShiftState{c.shift, c.ctrl, c.caps}, word);
        EXPECT_EQ(got, c.buffered) << std::hex << int(c.key);
        if (c.buffered) {
            EXPECT_EQ(word, c.word) << std::hex << int(c.key);
        }
    }
}

} // namespace
