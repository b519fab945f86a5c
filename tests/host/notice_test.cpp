// The window's own messages on the text screen, and what closing the window types.
#include <gtest/gtest.h>

#include "host/core/input/closing.h"
#include "host/core/screen/notice.h"
#include "machine/machine.h"
#include "machine/ports.h"

namespace {

std::vector<std::string> screen_rows(const pc98::Machine& m) {
    std::vector<std::string> rows;
    const std::string dump = m.text.dump();
    for (size_t at = 0; at < dump.size(); at += 81) {
        rows.push_back(dump.substr(at, 80));
    }
    return rows;
}

TEST(Notice, shows_from_the_top_wrapping_at_80_columns_with_what_a_key_does) {
    pc98::Machine m;
    const std::string path(70, 'p');
    host::write_notice(m, "the state file " + path + "/state.bin is in use \xe3\x81\x82", "go on");
    const auto rows = screen_rows(m);
    EXPECT_EQ(rows[0], "maskpaint: the state file " + path.substr(0, 54));
    EXPECT_EQ(rows[1].substr(0, 40), path.substr(54) + "/state.bin is in use ???");
    EXPECT_EQ(rows[2].substr(0, 24), "Press any key to go on. ");
    EXPECT_EQ(rows[3], std::string(80, ' '));
    host::clear_notice(m);
    EXPECT_EQ(m.console.row(), 0);
    EXPECT_EQ(m.console.column(), 0);
    for (const std::string& row : screen_rows(m)) {
        EXPECT_EQ(row, std::string(80, ' '));
    }
}

TEST(Closing, answers_a_prompt_no_leaves_restore_mode_then_types_q_once) {
    pc98::Machine m;
    host::CloseRequest close;
    uint16_t word = 0;
    EXPECT_FALSE(close.next_key(pc98::IdleKind::main_loop_pass, m, word)) << "nothing asked";
    close.request();
    EXPECT_TRUE(close.next_key(pc98::IdleKind::key_wait, m, word));
    EXPECT_EQ(word, pc98::key_words::n) << "a prompt waits: no";
    ASSERT_TRUE(m.keyboard.push(word));
    EXPECT_FALSE(close.next_key(pc98::IdleKind::main_loop_pass, m, word))
        << "nothing more until the program has read it";
    uint16_t read = 0;
    m.keyboard.pop(read);
    m.text.codes()[24 * 160] = 'R';
    EXPECT_TRUE(close.next_key(pc98::IdleKind::main_loop_pass, m, word));
    EXPECT_EQ(word, pc98::key_words::esc) << "restore mode has no quit key";
    m.text.codes()[24 * 160] = 'N';
    EXPECT_TRUE(close.next_key(pc98::IdleKind::main_loop_pass, m, word));
    EXPECT_EQ(word, pc98::key_words::q);
    EXPECT_FALSE(close.pending());
    EXPECT_FALSE(close.next_key(pc98::IdleKind::key_wait, m, word)) << "the editor asks now";
}

} // namespace
