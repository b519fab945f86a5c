// The program frame: mode switching, the main loop's order of events, and whole runs from the
// entry point with their exit codes and console text.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "editor_session.h"
#include "machine/ports.h"

namespace {

using test_session::Bytes;
using test_session::Session;
using test_session::TempDir;

// ---- A mode of the test's own that writes down what it is given ----------------------------

std::vector<std::string> events;
// Key words that make log_key ask for the end of the loop. It is global, like the event list,
// because the handlers receive no test object to keep it in.
std::set<uint16_t> quit_keys;

std::string hex4(uint16_t v) {
    char s[8];
    std::snprintf(s, sizeof s, "%04x", v);
    return s;
}

// Returning 1 makes main_loop return at once, while 2 lets it go on to the next waiting key.
uint16_t log_key(uint16_t key_word) {
    events.push_back("key " + hex4(key_word));
    return quit_keys.count(key_word) != 0 ? 1 : 2;
}
uint16_t log_click(editor::MouseState& s) {
    events.push_back("click b" + std::to_string(s.buttons) + " n" + std::to_string(s.press_count) +
                     " " + std::to_string(s.x) + "," + std::to_string(s.y));
    return 0;
}
std::string readout;
// Besides the event, it keeps the position readout as it stands on the screen at this moment, so
// the tests see what was drawn before the drag handler ran.
uint16_t log_drag(editor::MouseState& s) {
    events.push_back("drag b" + std::to_string(s.buttons) + " " + std::to_string(s.x) + "," +
                     std::to_string(s.y));
    readout.clear();
    // Columns 69 to 79 of text row 1, eleven characters. A cell takes two bytes and the character
    // is the low one, so the first is read at (80 + 69) * 2 = 298.
    for (int c = 69; c < 80; ++c) {
        readout.push_back(static_cast<char>(pc98::current_machine().text.codes()[(80 + c) * 2]));
    }
    return 0;
}
void log_enter_a() {
    events.push_back("enter a");
}
void log_leave_a() {
    events.push_back("leave a");
}
void log_enter_b() {
    events.push_back("enter b");
}

// The modes share their logging handlers and differ in the optional hooks: a has enter and leave,
// b has enter alone, c has neither. Switching among them meets each null pointer.
const editor::ModeHandlers mode_a = {log_key, log_click, log_drag, log_enter_a, log_leave_a};
const editor::ModeHandlers mode_b = {log_key, log_click, log_drag, log_enter_b, nullptr};
const editor::ModeHandlers mode_c = {log_key, log_click, log_drag, nullptr, nullptr};

class ModeSwitching : public ::testing::Test {
  protected:
    // Members are built in the order of their declaration, so the machine exists before the scope
    // takes it. The event list outlives a test and has to be emptied here.
    ModeSwitching() : m(std::make_unique<pc98::Machine>()), scope(*m) {
        editor::reset_program_state();
        events.clear();
    }
    std::unique_ptr<pc98::Machine> m;
    pc98::MachineScope scope;
};

TEST_F(ModeSwitching, program_starts_in_edit_mode) {
    EXPECT_EQ(&editor::current_mode(), &editor::edit_mode);
    editor::switch_mode(mode_a);
    // A reset must drop the mode as well, or a second run in the same process would start in
    // whatever mode the first one ended in.
    editor::reset_program_state();
    EXPECT_EQ(&editor::current_mode(), &editor::edit_mode);
}

TEST_F(ModeSwitching, switch_calls_leave_then_enter_and_nothing_for_the_current_mode) {
    editor::switch_mode(mode_a); // edit mode has no leave
    editor::switch_mode(mode_a);
    editor::switch_mode(mode_b);
    editor::switch_mode(mode_c); // b has no leave, c no enter
    editor::switch_mode(mode_a);
    // The second switch to a adds nothing, leaving a for b gives two events, and b to c gives none
    // as both hooks are null.
    EXPECT_EQ(events, (std::vector<std::string>{"enter a", "leave a", "enter b", "enter a"}));
    EXPECT_EQ(&editor::current_mode(), &mode_a);
}

TEST_F(ModeSwitching, enter_current_mode_calls_enter_when_there_is_one) {
    editor::switch_mode(mode_c);
    editor::enter_current_mode();
    editor::switch_mode(mode_b);
    editor::enter_current_mode();
    // The first entry comes from switch_mode and the second from enter_current_mode. The call made
    // in mode c leaves no trace.
    EXPECT_EQ(events, (std::vector<std::string>{"enter b", "enter b"}));
}

TEST_F(ModeSwitching, dispatch_goes_to_the_current_mode) {
    editor::switch_mode(mode_c);
    // The fields are x, y, press count and buttons, as the logged "b2 n1 5,6" shows.
    editor::MouseState st{5, 6, 1, 2};
    // The handler's own result has to come back through the dispatcher, because the main loop
    // decides from it whether to stop.
    EXPECT_EQ(editor::dispatch_key(0x1234), 2);
    editor::dispatch_click(st);
    editor::dispatch_drag(st);
    EXPECT_EQ(events, (std::vector<std::string>{"key 1234", "click b2 n1 5,6", "drag b2 5,6"}));
}

TEST_F(ModeSwitching, edit_mode_enter_writes_the_mode_letter) {
    editor::edit_mode_enter();
    // Row 24 is the bottom line: 24 rows of 80 cells at two bytes each start it at byte 3840. The
    // high byte of the cell must be 0 for a plain one-byte character.
    EXPECT_EQ(m->text.codes()[24 * 160], 'N');
    EXPECT_EQ(m->text.codes()[24 * 160 + 1], 0);
}

// ---- The main loop, driven from the machine's idle point ------------------------------------

// Runs main_loop in mode c; at the n-th pass (from 1) the script acts on the machine. The loop
// is ended by the script powering off, or by a quit key (then the entry exits with 42).
struct LoopScript : pc98::HostHooks {
    pc98::Machine* m = nullptr;
    std::function<void(int)> at_pass;
    int passes = 0;
    // Other idle kinds are ignored, so the pass count follows main-loop passes alone.
    void idle(pc98::IdleKind kind) override {
        if (kind != pc98::IdleKind::main_loop_pass) {
            return;
        }
        ++passes;
        // Logged before the script acts, so each "pass n" stands ahead of the events which that
        // pass produces.
        events.push_back("pass " + std::to_string(passes));
        at_pass(passes);
        // A script that fails to end its run would otherwise loop for ever; after 50 passes the
        // machine is switched off and the test can report a failure.
        if (passes > 50) {
            pc98::power_off();
        }
    }
};

// The reset must come before the switch because it puts edit mode back. Exit code 42 is reached
// only when main_loop returns, which tells a quit key from a power-off.
void loop_entry() {
    editor::reset_program_state();
    editor::switch_mode(mode_c);
    editor::main_loop();
    pc98::int21_terminate(42);
}

class MainLoop : public ::testing::Test {
  protected:
    MainLoop() : m(std::make_unique<pc98::Machine>()) {
        events.clear();
        quit_keys.clear();
        script.m = m.get();
        m->hooks = &script;
    }
    pc98::RunResult run(std::function<void(int)> at_pass) {
        script.at_pass = std::move(at_pass);
        const pc98::RunResult r = pc98::run_program(*m, loop_entry);
        // The script is declared after the machine and so is destroyed before it. Taking the hook
        // away keeps the machine from holding a pointer to a dead object.
        m->hooks = nullptr;
        return r;
    }
    // Press and release both happen between two polls, so no button is seen as held and only the
    // driver's press count tells of the click.
    void press(int button) {
        m->mouse.set_button(button, true);
        m->mouse.set_button(button, false);
    }
    std::unique_ptr<pc98::Machine> m;
    LoopScript script;
};

TEST_F(MainLoop, keys_come_in_typing_order_before_clicks_left_before_right) {
    const pc98::RunResult r = run([&](int pass) {
        if (pass == 1) {
            m->keyboard.push(0x1D61);
            m->keyboard.push(0x1E73);
            m->keyboard.push(0x1F64);
            // The right button is pressed once at 100,200, the left there and again at 300,400.
            // Left therefore reports two presses at the place of the last one, and right keeps its
            // own earlier place although the mouse has moved on.
            m->mouse.move_to(100, 200);
            press(1);
            press(0);
            m->mouse.move_to(300, 400);
            press(0);
        }
        if (pass == 2) {
            pc98::power_off();
        }
    });
    EXPECT_FALSE(r.terminated);
    // Drag comes first and with b0, because both buttons are up by then. Left is handled before
    // right although right was pressed first, and all three keys are used up within one pass.
    EXPECT_EQ(events, (std::vector<std::string>{"pass 1", "drag b0 300,400", "key 1d61", "key 1e73",
                                                "key 1f64", "click b1 n2 300,400",
                                                "click b2 n1 100,200", "pass 2"}));
}

TEST_F(MainLoop, a_quit_key_ends_the_loop_at_once_and_leaves_later_keys_waiting) {
    quit_keys = {pc98::key_words::q};
    const pc98::RunResult r = run([&](int pass) {
        if (pass == 1) {
            // Fixes the position that the drag event will report, so the expected text does not
            // depend on where the mouse starts.
            m->mouse.move_to(0, 0);
            m->keyboard.push(0x1D61);
            m->keyboard.push(pc98::key_words::q);
            m->keyboard.push(0x1E73);
            press(0);
        }
    });
    ASSERT_TRUE(r.terminated);
    EXPECT_EQ(r.exit_code, 42);
    EXPECT_EQ(events, (std::vector<std::string>{"pass 1", "drag b0 0,0", "key 1d61", "key 1071"}));
    // The key typed after q is still in the buffer, and the left press was never collected,
    // because the loop returned before it came to the clicks.
    EXPECT_EQ(m->keyboard.pending(), 1);
    EXPECT_EQ(m->mouse.presses(0), 1);
}

TEST_F(MainLoop, a_held_button_clicks_once_and_drags_on_every_pass) {
    run([&](int pass) {
        if (pass == 1) {
            m->mouse.move_to(10, 20);
            m->mouse.set_button(0, true);
        }
        if (pass == 4) {
            pc98::power_off();
        }
    });
    // Reading the press count clears it, so the click appears in pass 1 alone, while the held
    // state is seen again on each pass. Pass 4 has no drag because the script powers off before
    // the loop polls the mouse.
    EXPECT_EQ(events,
              (std::vector<std::string>{"pass 1", "drag b1 10,20", "click b1 n1 10,20", "pass 2",
                                        "drag b1 10,20", "pass 3", "drag b1 10,20", "pass 4"}));
}

TEST_F(MainLoop, readout_shows_position_and_held_button) {
    struct Case {
        int x, y;
        bool left, right;
        // Five columns for x, one for the button and five for y: " 1119" + "L" + "  749". With
        // both buttons down the letter is L, and with none it is a space.
        const char* text;
    } cases[] = {{0, 0, false, false, "    0,    0"},
                 {1119, 749, true, true, " 1119L  749"},
                 {960, 5, false, true, "  960R    5"},
                 {42, 608, true, false, "   42L  608"}};
    std::vector<std::string> readouts;
    run([&](int pass) {
        // A pass draws after the script has set the mouse, so its readout can be collected only at
        // the start of the next one.
        if (pass > 1) {
            readouts.push_back(readout);
        }
        // The fifth pass only collects the fourth readout. It must stop here, as cases[4] would be
        // past the end of the array.
        if (pass > 4) {
            pc98::power_off();
        }
        const Case& c = cases[pass - 1];
        m->mouse.move_to(c.x, c.y);
        m->mouse.set_button(0, c.left);
        m->mouse.set_button(1, c.right);
    });
    ASSERT_EQ(readouts.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(readouts[i], cases[i].text);
    }
}

// ---- Whole runs from the entry point --------------------------------------------------------

struct RunHooks : pc98::HostHooks {
    pc98::Machine* m = nullptr;
    std::string console;
    std::function<void(pc98::IdleKind)> at_idle;
    // An empty at_idle does nothing, so the machine can idle before a test has set one.
    void idle(pc98::IdleKind kind) override {
        if (at_idle) {
            at_idle(kind);
        }
    }
    void console_output(uint8_t byte) override { console.push_back(static_cast<char>(byte)); }
};

struct ProgramRun {
    // Declared first and so destroyed last: the directory outlives the machine whose drive is set
    // up on it.
    TempDir dir;
    std::unique_ptr<pc98::Machine> m;
    RunHooks hooks;
    pc98::RunResult result{};

    // The configuration is taken by value because its directory is replaced by the temporary one.
    // Without the image the directory has no IMAGE.VEL, which makes the load fail.
    explicit ProgramRun(pc98::MachineConfig config, bool with_image = true) {
        config.dir = dir.path().string();
        if (with_image) {
            testsupport::write_image_file(dir.path(), testsupport::striped_picture());
        }
        m = std::make_unique<pc98::Machine>(config);
        hooks.m = m.get();
        m->hooks = &hooks;
    }
    // Runs the program; at its first main-loop pass (if it gets there) the machine is powered
    // off unless at_idle says otherwise.
    void go() {
        // This default acts at whichever idle point comes first, a key wait included. Tests that
        // care which one it was set their own at_idle.
        if (!hooks.at_idle) {
            hooks.at_idle = [](pc98::IdleKind) { pc98::power_off(); };
        }
        result = pc98::run_program(*m, editor::program_entry);
        m->hooks = nullptr;
    }
};

// The segment is chosen by the machine, so the expected line is built from its value, as four
// lower-case hex digits.
std::string palette_line(const pc98::Machine& m) {
    char s[32];
    std::snprintf(s, sizeof s, "Resident palette: %04x\r\n", m.dos.resident_palette_segment());
    return s;
}

TEST(Run, refusals_end_with_their_exit_code_and_message_and_change_nothing) {
    struct Case {
        const char* what;
        std::function<void(pc98::MachineConfig&)> configure;
        uint8_t code;
        const char* message;
    } cases[] = {
        {"not hi-res", [](pc98::MachineConfig& c) { c.hires = false; }, 5, "Not hires machine\r\n"},
        {"8086", [](pc98::MachineConfig& c) { c.cpu = pc98::CpuKind::i8086; }, 1,
         "Unsupported CPU\r\n"},
        {"80186", [](pc98::MachineConfig& c) { c.cpu = pc98::CpuKind::i80186; }, 1,
         "Unsupported CPU\r\n"},
        {"80286", [](pc98::MachineConfig& c) { c.cpu = pc98::CpuKind::i80286; }, 1,
         "Unsupported CPU\r\n"},
        {"DOS 2.11",
         [](pc98::MachineConfig& c) {
             c.dos_major = 2;
             c.dos_minor = 11;
         },
         2, "Unsupported DOS version\r\n"},
        {"not hi-res and an 8086",
         [](pc98::MachineConfig& c) {
             // Two faults at once show the order of the checks: code 5 rather than 1 means that
             // the screen is tested before the processor.
             c.hires = false;
             c.cpu = pc98::CpuKind::i8086;
         },
         5, "Not hires machine\r\n"},
    };
    for (const Case& c : cases) {
        pc98::MachineConfig config;
        c.configure(config);
        ProgramRun run(config);
        run.go();
        // The exit code means something only if the program ended by itself. After a power-off
        // terminated is false and the checks below would compare leftovers.
        ASSERT_TRUE(run.result.terminated) << c.what;
        EXPECT_EQ(run.result.exit_code, c.code) << c.what;
        EXPECT_EQ(run.hooks.console, c.message) << c.what;
        // The refusal comes before EMS detection, so the driver must not have been called.
        EXPECT_EQ(run.m->counters.ems_calls, 0u) << c.what;
        EXPECT_EQ(run.m->mouse.counter(), -1) << c.what; // the driver was never reset or shown
    }
}

TEST(Run, initialisation_failures_end_with_their_code_after_the_earlier_messages) {
    const std::string found = "Mouse driver found\r\n";
    struct Case {
        const char* what;
        std::function<void(pc98::MachineConfig&)> configure;
        bool with_image;
        uint8_t code;
        // A function rather than a string, because the palette line needs a segment that is known
        // only once the machine has been built.
        std::function<std::string(const pc98::Machine&)> console;
    } cases[] = {
        {"17,999 free paragraphs", [](pc98::MachineConfig& c) { c.free_paragraphs = 17999; }, true,
         11, [](const pc98::Machine&) { return std::string("Not enough memory\r\n"); }},
        {"no mouse driver", [](pc98::MachineConfig& c) { c.mouse = false; }, true, 12,
         [](const pc98::Machine&) { return std::string("Mouse driver not found\r\n"); }},
        {"no resident palette", [](pc98::MachineConfig& c) { c.resident_palette = false; }, true,
         13, [&](const pc98::Machine&) { return found + "Resident palette not found\r\n"; }},
        {"no IMAGE.VEL", [](pc98::MachineConfig&) {}, false, 15,
         [&](const pc98::Machine& m) {
             return found + palette_line(m) + "Loading image...\r\nFailed to load image\r\n";
         }},
    };
    // The messages give the order of the steps: memory, mouse, palette, image. The memory failure
    // prints no mouse line, whereas the palette failure already has "Mouse driver found" in front
    // of it.
    for (const Case& c : cases) {
        pc98::MachineConfig config;
        c.configure(config);
        ProgramRun run(config, c.with_image);
        run.go();
        ASSERT_TRUE(run.result.terminated) << c.what;
        EXPECT_EQ(run.result.exit_code, c.code) << c.what;
        EXPECT_EQ(run.hooks.console, c.console(*run.m)) << c.what;
        EXPECT_FALSE(run.m->gfx.display_on()) << c.what;
        // Giving up halfway must still leave no file open on the drive.
        EXPECT_EQ(run.m->drive.open_files(), 0) << c.what;
    }
}

TEST(Run, an_image_of_the_wrong_size_fails_the_load) {
    ProgramRun run({});
    Bytes image = testsupport::image_file_bytes(testsupport::striped_picture());
    // The constructor has written a correct image. This copy is one byte short and replaces it
    // before the run, and it must end with the same code 15 as a missing file.
    image.pop_back();
    testsupport::write_bytes(run.dir / "IMAGE.VEL", image);
    run.go();
    ASSERT_TRUE(run.result.terminated);
    EXPECT_EQ(run.result.exit_code, 15);
}

TEST(Run, accepted_machines_reach_the_main_loop) {
    struct Case {
        const char* what;
        std::function<void(pc98::MachineConfig&)> configure;
    } cases[] = {
        {"DOS 3.00",
         [](pc98::MachineConfig& c) {
             c.dos_major = 3;
             c.dos_minor = 0;
         }},
        {"exactly 18,000 free paragraphs",
         [](pc98::MachineConfig& c) { c.free_paragraphs = 18000; }},
        {"virtual-8086 mode", [](pc98::MachineConfig& c) { c.cpu = pc98::CpuKind::v86; }},
        {"80386 in real mode", [](pc98::MachineConfig& c) { c.cpu = pc98::CpuKind::i80386; }},
        {"no EMS", [](pc98::MachineConfig& c) { c.ems = pc98::EmsKind::none; }},
    };
    for (const Case& c : cases) {
        pc98::MachineConfig config;
        c.configure(config);
        ProgramRun run(config);
        bool looped = false;
        run.hooks.at_idle = [&](pc98::IdleKind kind) {
            // Power goes off at the first idle point, so this is true only if the program got to
            // the main loop without waiting for a key on the way.
            looped = kind == pc98::IdleKind::main_loop_pass;
            pc98::power_off();
        };
        run.go();
        EXPECT_FALSE(run.result.terminated)
            << c.what << ": exit " << int(run.result.exit_code) << "\n"
            << run.hooks.console;
        EXPECT_TRUE(looped) << c.what;
    }
}

TEST(Run, start_up_builds_the_screen_and_quit_closes_it) {
    ProgramRun run({});
    std::string console_at_loop;
    std::string text_at_loop;
    bool display_at_loop = false;
    bool cursor_at_loop = false;
    // Starts at the opposite of what is expected, as the flags above do, so the checks fail if the
    // main loop is never reached.
    bool function_row_at_loop = true;
    int panel_colour_8 = 0;
    int panel_pixels = 0;
    bool quit_typed = false;
    run.hooks.at_idle = [&](pc98::IdleKind kind) {
        pc98::Machine& m = *run.m;
        // The first pass records the screen and types q. The key wait that follows is the quit
        // question, answered with y. A further main-loop pass means that quitting did not work;
        // the power-off there leaves terminated false, which the test reports.
        if (kind == pc98::IdleKind::main_loop_pass && !quit_typed) {
            console_at_loop = run.hooks.console;
            text_at_loop = m.text.dump();
            display_at_loop = m.gfx.display_on();
            cursor_at_loop = m.mouse.cursor_visible();
            function_row_at_loop = m.console.function_row_shown();
            // Samples every third pixel outside the picture area: the strip from x = 960 beside
            // it, and the full width from y = 608 down. That is 203 rows of 54 and 47 rows of 374,
            // 28,540 samples in all.
            for (int y = 0; y < 750; y += 3) {
                for (int x = y < 608 ? 960 : 0; x < 1120; x += 3) {
                    ++panel_pixels;
                    panel_colour_8 += m.gfx.pixel(x, y) == 8 ? 1 : 0;
                }
            }
            m.keyboard.push(pc98::key_words::q);
            quit_typed = true;
        } else if (kind == pc98::IdleKind::key_wait) {
            m.keyboard.push(pc98::key_words::y);
        } else if (kind == pc98::IdleKind::main_loop_pass) {
            pc98::power_off();
        }
    };
    run.go();

    // rfind with start position 0 can match only at the beginning, so this is a prefix test and
    // later console output is allowed.
    EXPECT_EQ(console_at_loop.rfind(
                  "Mouse driver found\r\n" + palette_line(*run.m) + "Loading image...\r\n", 0),
              0u)
        << console_at_loop;
    EXPECT_TRUE(display_at_loop);
    EXPECT_TRUE(cursor_at_loop);
    EXPECT_FALSE(function_row_at_loop);
    // More than half is enough, as lettering and other drawing on the panels use other colours.
    EXPECT_GT(panel_colour_8, panel_pixels / 2);
    // The dump has 25 rows of 80 characters, each with one more character after it. So row 24
    // starts at 24 * 81. A shorter dump would make substr throw, hence the ASSERT.
    ASSERT_EQ(text_at_loop.size(), 25u * 81u);
    EXPECT_EQ(text_at_loop.substr(69, 5), "IMAGE");
    EXPECT_EQ(text_at_loop.substr(24 * 81, 10), "N> Loaded.");

    ASSERT_TRUE(run.result.terminated);
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_FALSE(run.m->gfx.display_on());
    EXPECT_TRUE(run.m->console.function_row_shown());
    EXPECT_TRUE(run.m->console.cursor_shown());
    EXPECT_FALSE(run.m->mouse.cursor_visible());
    // 80 by 25 cells, with the character in the low byte of each. Quitting must leave the whole
    // text screen blank.
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(run.m->text.codes()[i * 2], ' ') << i;
    }
    EXPECT_EQ(run.m->counters.graphics_writes_cursor_shown, 0u);
    EXPECT_EQ(run.m->counters.grcg_left_on, 0u);
}

TEST(Run, the_program_runs_twice_in_one_process_from_the_same_start) {
    for (int i = 0; i < 2; ++i) {
        // Nothing here resets the program's globals, and the first run is cut off inside the main
        // loop. The second passes only if program_entry itself puts them back to their starting
        // values.
        ProgramRun run({});
        run.go();
        EXPECT_FALSE(run.result.terminated);
        EXPECT_EQ(run.hooks.console.rfind("Mouse driver found\r\n", 0), 0u);
    }
}

// ---- The memory computation -----------------------------------------------------------------

TEST(Memory, free_paragraphs_counts_from_the_first_paragraph_after_the_stack) {
    // The values lie just below, at and well above the start-up limit. The function only counts;
    // refusing too small an amount is left to its caller.
    for (uint32_t asked : {17999u, 18000u, 30000u}) {
        pc98::MachineConfig config;
        config.free_paragraphs = asked;
        auto m = std::make_unique<pc98::Machine>(config);
        pc98::MachineScope scope(*m);
        editor::reset_program_state();
        EXPECT_EQ(editor::free_paragraphs(), asked);
        const uint16_t ss = m->dos.program_ss();
        const uint16_t sp = m->dos.program_sp();
        // The stack's size is rounded up to whole paragraphs, so a partly used one is not handed
        // out: SP 0101h gives (257 + 15) / 16 = 17, not 16.
        EXPECT_EQ(editor::first_free_paragraph(), ss + (sp + 15u) / 16u);
    }
}

TEST(Memory, a_stack_pointer_of_0_is_a_whole_64_kib_stack_below_the_free_memory) {
    auto m = std::make_unique<pc98::Machine>();
    pc98::MachineScope scope(*m);
    editor::reset_program_state();
    const uint16_t ss = m->dos.program_ss();
    // SP 0: the first push writes at SS:FFFEh, so the stack reaches SS:FFFFh.
    m->cpu.reset(m->config().cpu, ss, 0);
    // The plain rounding would give 0 for SP 0 and place the free memory on top of the stack.
    // 1000h paragraphs are the full 64 KiB.
    EXPECT_EQ(editor::first_free_paragraph(), ss + 0x1000);
    // FFF1h + 15 is exactly 10000h, which 16-bit arithmetic would wrap to 0. The sum has to be
    // wider to give 1000h paragraphs.
    m->cpu.reset(m->config().cpu, ss, 0xFFF1);
    EXPECT_EQ(editor::first_free_paragraph(), ss + 0x1000);
    m->cpu.reset(m->config().cpu, ss, 0x0010);
    EXPECT_EQ(editor::first_free_paragraph(), ss + 1);
}

TEST(Memory, a_block_smaller_than_the_program_has_nothing_free) {
    auto m = std::make_unique<pc98::Machine>();
    pc98::MachineScope scope(*m);
    editor::reset_program_state();
    const uint16_t psp = pc98::int21_get_psp();
    // The DOS memory control block is the paragraph just before the PSP, and its size in
    // paragraphs is the word at offset 3, low byte first. The block is cut to 10h paragraphs, the
    // length of the PSP alone.
    uint8_t* size = m->ram() + (psp - 1u) * 16u + 3;
    size[0] = 0x10;
    size[1] = 0x00;
    // The end of the block now lies below the end of the stack. An unsigned subtraction would wrap
    // to a huge amount, so the result must stop at 0.
    EXPECT_EQ(editor::free_paragraphs(), 0);
}

} // namespace
