// The yes/no prompt: which keys answer it, what it leaves on the status line and what input it
// throws away. Keys reach it either queued before the call or typed while it spins, from the
// machine's key-wait idle point.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/frame/state.h"
#include "editor/text/prompt.h"
#include "editor/text/text.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "machine/ports.h"

namespace {

namespace key = pc98::key_words;

// Types one key at each key-wait idle point and runs an action there first; powers the
// machine off when it has nothing left to type, so a prompt that never returns fails the test
// instead of hanging it.
struct Typist : pc98::HostHooks {
    pc98::Machine* m = nullptr;
    std::deque<uint16_t> keys;
    std::function<void()> at_wait;
    std::string console;
    int waits = 0;
    void idle(pc98::IdleKind kind) override {
        if (kind != pc98::IdleKind::key_wait) {
            return;
        }
        ++waits;
        if (at_wait) {
            at_wait();
        }
        if (keys.empty()) {
            pc98::power_off();
        }
        m->keyboard.push(keys.front());
        keys.pop_front();
    }
    void console_output(uint8_t byte) override { console.push_back(static_cast<char>(byte)); }
};

class Prompt : public ::testing::Test {
  protected:
    Prompt() : m(std::make_unique<pc98::Machine>()), scope(*m) {
        typist.m = m.get();
        m->hooks = &typist;
        editor::reset_program_state();
        editor::hide_function_row();
        typist.console.clear();
    }
    ~Prompt() override { m->hooks = nullptr; }

    uint16_t ask(uint16_t type = 0, const char* text = "Quit?") {
        try {
            return editor::ask_yes_no(type, text);
        } catch (const pc98::Unwind&) {
            ADD_FAILURE() << "the prompt was still waiting when the typist ran out of keys";
            return 0xFFFF;
        }
    }
    std::string status_line() const {
        std::string s;
        for (int c = 3; c < 80; ++c) {
            const uint8_t b = m->text.codes()[(24 * 80 + c) * 2];
            s.push_back(b == 0 ? ' ' : static_cast<char>(b));
        }
        return s;
    }
    std::string codes() const {
        return std::string(reinterpret_cast<const char*>(m->text.codes()), 4000);
    }

    std::unique_ptr<pc98::Machine> m;
    pc98::MachineScope scope;
    Typist typist;
};

TEST_F(Prompt, either_case_of_y_and_n_answers) {
    struct Case {
        uint16_t key;
        uint16_t answer;
    } cases[] = {{key::y, 1}, {key::shift_y, 1}, {key::n, 0}, {key::shift_n, 0}};
    for (const Case& c : cases) {
        m->keyboard.push(c.key);
        EXPECT_EQ(ask(), c.answer) << std::hex << c.key;
        EXPECT_EQ(editor::last_prompt_answer(), c.answer);
    }
}

TEST_F(Prompt, asks_on_the_status_line_and_leaves_it_blank_with_the_cursor_at_its_start) {
    editor::show_status_message("Saving...");
    typist.console.clear();
    std::string while_waiting;
    typist.at_wait = [&] { while_waiting = status_line(); };
    typist.keys = {key::n};
    EXPECT_EQ(ask(0, "Quit?"), 0);
    EXPECT_EQ(while_waiting, "Quit? (y/n)" + std::string(66, ' '));
    EXPECT_EQ(status_line(), std::string(77, ' '));
    EXPECT_EQ(m->console.row(), 24);
    EXPECT_EQ(m->console.column(), 3);
    EXPECT_EQ(typist.console, "\x1b[025;004HQuit? (y/n)\x1b[025;004H");
}

TEST_F(Prompt, escape_return_and_space_change_nothing_while_it_waits) {
    std::vector<std::string> screens;
    typist.at_wait = [&] { screens.push_back(codes()); };
    typist.keys = {key::esc, key::ret, key::space, key::a, key::y};
    EXPECT_EQ(ask(), 1);
    ASSERT_EQ(screens.size(), 5u);
    for (const std::string& s : screens) {
        EXPECT_EQ(s, screens.front());
    }
}

TEST_F(Prompt, keys_after_the_answer_and_clicks_made_while_waiting_are_dropped) {
    typist.at_wait = [&] {
        m->mouse.set_button(0, true);
        m->mouse.set_button(0, false);
        m->mouse.set_button(1, true);
    };
    m->keyboard.push(key::a);
    m->keyboard.push(key::y);
    m->keyboard.push(key::n);
    m->keyboard.push(key::a);
    // The queued keys answer before any wait: A is ignored, y answers, n and A are dropped.
    EXPECT_EQ(ask(), 1);
    EXPECT_EQ(m->keyboard.pending(), 0);

    typist.keys = {key::y};
    EXPECT_EQ(ask(), 1);
    EXPECT_EQ(m->mouse.presses(0), 0);
    EXPECT_EQ(m->mouse.presses(1), 0);
    EXPECT_EQ(m->keyboard.pending(), 0);
}

TEST_F(Prompt, unknown_dialog_type_writes_row_0_and_returns_at_once) {
    m->keyboard.push(key::n);
    EXPECT_EQ(ask(), 0);
    editor::show_status_message("Saved.");
    m->keyboard.push(key::y);
    typist.console.clear();

    EXPECT_EQ(ask(1, "Quit?"), 0); // the last answer, untouched
    std::string row0;
    for (int c = 0; c < 19; ++c) {
        row0.push_back(static_cast<char>(m->text.codes()[c * 2]));
    }
    EXPECT_EQ(row0, "Unknown dialog type");
    EXPECT_EQ(m->keyboard.pending(), 1); // nothing was read or discarded
    EXPECT_EQ(status_line().substr(0, 6), "Saved.");
    EXPECT_EQ(typist.console, "");
}

} // namespace
