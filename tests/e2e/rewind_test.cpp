// Rewind and redo over whole sessions: strokes on both layers, zoom and scrolling, display
// sources, a snapshot into expanded memory, then rewinding every step gives back the machine
// byte for byte as it was before the first press, and going forward again gives the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/core/session/rewind.h"
#include "machine/machine.h"
#include "tests/support/rewind_sessions.h"

namespace {

using namespace rewind_sessions;
using testsupport::TempDir;
// Twelve steps: strokes in both layers and tools, pen colour, zoom and scrolling, display
// source and backdrop, a snapshot into expanded memory, keys at a quit prompt.
const std::string kSession = "drag 400 300 460 331\n"
                             "run 2\n"
                             "key 62\n"
                             "run 1\n"
                             "key 63\n"
                             "run 1\n"
                             "drag 500 250 420 390\n"
                             "run 1\n"
                             "key 64\n"
                             "run 1\n"
                             "key 3d\n"
                             "run 1\n"
                             "drag 100 100 200 160\n"
                             "run 1\n"
                             "key 64\n"
                             "run 1\n"
                             "key 65\n"
                             "run 1\n"
                             "key 95 00\n"
                             "run 1\n"
                             "key 9a 00\n"
                             "run 1\n"
                             "key 10\n"
                             "run\n"
                             "type n\n"
                             "run 3\n";
// The keys and presses at main-loop passes (n answers a prompt), but the last: q and its
// prompt, answered n, showed only on the status line, so they join the step before.
constexpr int kSteps = 11;

TEST_F(RewindTest, rewinding_every_step_gives_the_machine_before_the_first_press) {
    const auto start = run_session(dir_, kStart);
    const auto end = run_session(dir_, kStart + kSession);
    ASSERT_NE(first_difference(*start, *end), "") << "the session changed nothing";
    // The snapshot went into expanded memory, so its pages are part of what is rewound.
    ASSERT_NE(end->ems.handles()[1].page_count(), 0u);

    const auto rewound = run_session(dir_, kStart + kSession + repeat("rewind\n", kSteps));
    EXPECT_EQ(first_difference(*rewound, *start), "");
    // Each press and key is one step: one fewer leaves the first stroke there.
    const auto short_of = run_session(dir_, kStart + kSession + repeat("rewind\n", kSteps - 1));
    EXPECT_NE(first_difference(*short_of, *start), "");
    // One more has nothing left to take back.
    const auto more = run_session(dir_, kStart + kSession + repeat("rewind\n", kSteps + 3));
    EXPECT_EQ(first_difference(*more, *start), "");
}

// How many steps a session has: the rewinds that reach its oldest step (one more changes
// nothing, one fewer leaves a step to go).
void expect_steps(const TempDir& dir, const std::string& session, int steps) {
    const auto oldest = run_session(dir, session + repeat("rewind\n", steps + 3));
    EXPECT_EQ(first_difference(*run_session(dir, session + repeat("rewind\n", steps)), *oldest),
              "");
    EXPECT_NE(first_difference(*run_session(dir, session + repeat("rewind\n", steps - 1)), *oldest),
              "");
}

// A step is an input after which more changed than the status line and the position
// readout: what shows only there (and in the records and devices behind them) joins the next
// step. Each case is a stroke, the input, and another stroke.
TEST_F(RewindTest, an_input_that_shows_only_on_the_status_line_or_the_readout_is_no_step) {
    const struct {
        const char* name;
        const char* input;
        int steps;
    } kCases[] = {
        {.name = "a wheel notch in the whole-picture view (its up arrow)",
         .input = "key 3a\nrun\n",
         .steps = 2},
        {.name = "a click on nothing", .input = "click 1100 740\nrun\n", .steps = 2},
        {.name = "a move alone", .input = "move 200 200\nrun\n", .steps = 2},
        {.name = "q answered n at its prompt", .input = "key 10\nrun\ntype n\nrun 2\n", .steps = 2},
        {.name = "CTRL+f-4, the backdrop colour (the palette alone)",
         .input = "key 95 00\nrun\n",
         .steps = 3},
        {.name = "f-1, the pen colour (its panel's marker)", .input = "key 62\nrun\n", .steps = 3},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        expect_steps(dir_,
                     kStart + "drag 400 300 460 331\nrun 2\n" + c.input +
                         "drag 420 250 500 380\nrun 2\n",
                     c.steps);
    }
}

// Six strokes, each after a wheel notch, a click on nothing and a move: six steps.
TEST_F(RewindTest, six_strokes_among_quiet_inputs_cost_six_steps) {
    std::string session = kStart;
    for (int i = 0; i < 6; ++i) {
        const std::string y = std::to_string(220 + 30 * i);
        session += "key 3a\nrun\nclick 1100 740\nrun\nmove 400 " + y + "\nrun\n";
        session += "drag 400 " + y + " 600 " + y + "\nrun 2\n";
    }
    expect_steps(dir_, session, 6);
}

TEST_F(RewindTest, going_forward_again_after_rewinding_everything_gives_the_end) {
    const auto end = run_session(dir_, kStart + kSession);
    const auto redone = run_session(dir_, kStart + kSession + repeat("rewind\n", kSteps) +
                                              repeat("redo\n", kSteps));
    EXPECT_EQ(first_difference(*redone, *end), "");
    const auto beyond = run_session(dir_, kStart + kSession + repeat("rewind\n", kSteps) +
                                              repeat("redo\n", kSteps + 2));
    EXPECT_EQ(first_difference(*beyond, *end), "");
}

TEST_F(RewindTest, one_rewind_takes_back_one_stroke_and_the_program_goes_on_from_there) {
    const std::string first = "drag 400 300 460 331\nrun 2\n";
    const std::string second = "move 300 300\nrun 1\ndrag 300 300 330 380\nrun 2\n";
    const std::string other = "move 420 220\nrun 1\ndrag 420 220 380 260\nrun 2\n";
    // Painting the second stroke, taking it back and painting another instead is painting the
    // first and the other.
    const auto rewound = run_session(dir_, kStart + first + second + "rewind\n" + other);
    const auto straight = run_session(dir_, kStart + first + "move 300 300\nrun 1\n" + other);
    EXPECT_EQ(first_difference(*rewound, *straight), "");
}

// A step keeps what changed in a coded form (flat runs, repeats of what came before, plain
// bytes): whatever the bytes, a rewind gives back the old ones and going forward the new,
// in conventional memory across pages and in a whole expanded memory page.
TEST_F(RewindTest, a_step_of_any_bytes_turns_back_and_forward_exactly) {
    using Pattern = uint32_t (*)(uint32_t i, uint32_t noise); // the low byte is written
    const struct {
        const char* name;
        Pattern byte;
    } kCases[] = {
        {"one value", [](uint32_t, uint32_t) -> uint32_t { return 0x3C; }},
        {"zeros", [](uint32_t, uint32_t) -> uint32_t { return 0; }},
        {"period of 18", [](uint32_t i, uint32_t) -> uint32_t { return i % 18 * 13 + 1; }},
        {"period of 3", [](uint32_t i, uint32_t) -> uint32_t { return i % 3 + 7; }},
        {"noise", [](uint32_t, uint32_t n) -> uint32_t { return n >> 16; }},
        {"noise with alike islands",
         [](uint32_t i, uint32_t n) -> uint32_t { return i % 37 < i % 11 ? 0xE5 : n >> 16; }},
        {"rows repeating with noise",
         [](uint32_t i, uint32_t n) -> uint32_t { return i % 80 < 40 ? i % 80 : n >> 20; }},
    };
    const auto machine = run_session(dir_, kStart);
    const pc98::MachineScope scope(*machine);
    size_t handle = 0;
    while (handle < machine->ems.handles().size() &&
           machine->ems.handles()[handle].page_count() == 0) {
        ++handle;
    }
    ASSERT_LT(handle, machine->ems.handles().size()) << "no expanded memory page to write";
    const auto h = static_cast<uint16_t>(handle);
    constexpr uint32_t kAt = 0x70000 + 1000; // free conventional memory, from inside a page
    constexpr uint32_t kLength = 20000;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        host::Rewind rewind(program_records());
        rewind.record(*machine);
        auto memory = [&] {
            std::vector<uint8_t> v(machine->ram() + kAt, machine->ram() + kAt + kLength);
            const uint8_t* page = machine->ems.page_view(h, 3);
            v.insert(v.end(), page, page + pc98::Ems::kPageBytes);
            return v;
        };
        const std::vector<uint8_t> before = memory();
        uint32_t noise = 99;
        for (uint32_t i = 0; i < kLength; ++i) {
            noise = noise * 1103515245u + 12345u;
            machine->write8(kAt + i, static_cast<uint8_t>(c.byte(i, noise)));
        }
        uint8_t* page = machine->ems.page_bytes(h, 3);
        for (uint32_t i = 0; i < pc98::Ems::kPageBytes; ++i) {
            noise = noise * 1103515245u + 12345u;
            page[i] = static_cast<uint8_t>(c.byte(i, noise));
        }
        machine->ems.stamp_page(h, 3);
        const std::vector<uint8_t> after = memory();
        rewind.record(*machine);
        ASSERT_TRUE(rewind.back(*machine));
        EXPECT_EQ(memory(), before);
        ASSERT_TRUE(rewind.forward(*machine));
        EXPECT_EQ(memory(), after);
        ASSERT_TRUE(rewind.back(*machine)); // the next case starts from the same bytes
    }
}

// A step recorded after a rewind takes the place of every step that was ahead: going back
// from it gives the machine before it, going forward gives it again, and nothing lies beyond
// it (a step left over from before the rewind would be crossed the wrong way).
TEST_F(RewindTest, a_new_step_after_a_rewind_replaces_the_steps_ahead) {
    const auto machine = run_session(dir_, kStart);
    const pc98::MachineScope scope(*machine);
    // Three strokes, each over a stretch of graphics memory of its own.
    constexpr uint32_t kStretch = 300;
    auto at = [](int stroke) { return static_cast<uint32_t>(stroke) * 4000; };
    std::vector<uint8_t> before;
    for (int s = 0; s < 3; ++s) {
        before.push_back(machine->gfx.plane(0)[at(s)]);
    }
    auto paint = [&](int stroke) {
        for (uint32_t k = 0; k < kStretch; ++k) {
            machine->write8(pc98::Graphics::kBase + at(stroke) + k,
                            static_cast<uint8_t>(before[static_cast<size_t>(stroke)] ^ 0xA5));
        }
    };
    // Which strokes are on the picture, whole: "A-C" for the first and the third.
    auto painted = [&] {
        std::string shown;
        for (int s = 0; s < 3; ++s) {
            int on = 0;
            for (uint32_t k = 0; k < kStretch; ++k) {
                on += machine->gfx.plane(0)[at(s) + k] != before[static_cast<size_t>(s)];
            }
            shown += on == 0 ? '-' : on == int{kStretch} ? static_cast<char>('A' + s) : '?';
        }
        return shown;
    };
    host::Rewind rewind(program_records());
    rewind.record(*machine);
    paint(0);
    rewind.record(*machine);
    paint(1);
    rewind.record(*machine);
    ASSERT_TRUE(rewind.back(*machine));
    ASSERT_EQ(painted(), "A--");
    paint(2);
    rewind.record(*machine);
    EXPECT_EQ(rewind.steps_forward(), 0u);
    EXPECT_EQ(rewind.steps_back(), 2u);
    ASSERT_TRUE(rewind.back(*machine));
    EXPECT_EQ(painted(), "A--");
    ASSERT_TRUE(rewind.forward(*machine));
    EXPECT_EQ(painted(), "A-C");
    EXPECT_FALSE(rewind.forward(*machine));
    EXPECT_EQ(painted(), "A-C");
    ASSERT_TRUE(rewind.back(*machine));
    ASSERT_TRUE(rewind.back(*machine));
    EXPECT_EQ(painted(), "---");
    EXPECT_FALSE(rewind.back(*machine));
}

// The records a host hands over come in pieces of any size, apart in memory; each piece goes
// back and forward with the machine, one longer than a page of the steps' coding included.
TEST_F(RewindTest, every_piece_of_the_records_handed_over_turns_back_and_forward) {
    const auto machine = run_session(dir_, kStart);
    const pc98::MachineScope scope(*machine);
    std::vector<uint8_t> small(7, 0x11), large(pc98::PageStamps::kPageBytes + 999, 0x22),
        last(3, 0x33);
    host::ProgramRecords records;
    records.add(small.data(), small.size());
    records.add(large.data(), large.size());
    records.add(last.data(), last.size());
    host::Rewind rewind(std::move(records));
    auto pieces = [&] { return std::vector{small, large, last}; };
    rewind.record(*machine);
    const auto at_start = pieces();
    // Records show nothing of their own: a byte of memory changes beside them, so that each
    // is a step.
    small[6] = 0xA1;
    large[pc98::PageStamps::kPageBytes + 5] = 0xA2;
    machine->write8(kSpareByte, 1);
    rewind.record(*machine);
    const auto after_first = pieces();
    large[3] = 0xB1;
    last[0] = 0xB2;
    machine->write8(kSpareByte, 2);
    const auto after_second = pieces();
    ASSERT_TRUE(rewind.back(*machine));
    EXPECT_EQ(pieces(), after_first);
    ASSERT_TRUE(rewind.back(*machine));
    EXPECT_EQ(pieces(), at_start);
    EXPECT_FALSE(rewind.back(*machine));
    ASSERT_TRUE(rewind.forward(*machine));
    EXPECT_EQ(pieces(), after_first);
    ASSERT_TRUE(rewind.forward(*machine));
    EXPECT_EQ(pieces(), after_second);
    EXPECT_FALSE(rewind.forward(*machine));
}

// What the hosts show while rewinding: where the history stands after each step back and
// forward, a note at either end when there is no step to take, and the title while rewound.
TEST_F(RewindTest, the_hosts_note_says_where_the_history_stands) {
    const auto machine = run_session(dir_, kStart);
    const pc98::MachineScope scope(*machine);
    std::vector<uint8_t> record(16, 0);
    host::ProgramRecords records;
    records.add(record.data(), record.size());
    host::Rewind rewind(std::move(records));
    rewind.record(*machine);
    for (uint8_t step = 1; step <= 4; ++step) {
        record[step] = step;
        machine->write8(kSpareByte, step);
        rewind.record(*machine);
    }
    // The changes since the last step are a step of their own: five in all.
    machine->write8(kSpareByte, 5);
    const struct {
        bool back;
        bool moves;
        const char* note;
        const char* title;
    } kTurns[] = {
        {.back = true, .moves = true, .note = "back 1 of 5", .title = "T (back 1 of 5)"},
        {.back = true, .moves = true, .note = "back 2 of 5", .title = "T (back 2 of 5)"},
        {.back = false, .moves = true, .note = "back 1 of 5", .title = "T (back 1 of 5)"},
        {.back = false, .moves = true, .note = "at the newest step", .title = "T"},
        {.back = false, .moves = false, .note = "at the newest step", .title = "T"},
        {.back = true, .moves = true, .note = "back 1 of 5", .title = "T (back 1 of 5)"},
        {.back = true, .moves = true, .note = "back 2 of 5", .title = "T (back 2 of 5)"},
        {.back = true, .moves = true, .note = "back 3 of 5", .title = "T (back 3 of 5)"},
        {.back = true, .moves = true, .note = "back 4 of 5", .title = "T (back 4 of 5)"},
        {.back = true, .moves = true, .note = "back 5 of 5", .title = "T (back 5 of 5)"},
        {.back = true, .moves = false, .note = "at the oldest step", .title = "T (back 5 of 5)"},
    };
    int i = 0;
    for (const auto& s : kTurns) {
        SCOPED_TRACE(i++);
        const bool moved = s.back ? rewind.back(*machine) : rewind.forward(*machine);
        ASSERT_EQ(moved, s.moves);
        EXPECT_EQ(host::rewind_note(rewind, s.back, moved), s.note);
        EXPECT_EQ(host::title_with_rewind_place("T", rewind), s.title);
    }
}

TEST_F(RewindTest, a_copy_prepared_ahead_gives_the_same_steps_as_one_taken_at_the_first_record) {
    // Writes to graphics memory and to the program's memory between the copy and the first
    // step are no step: everything rewinds to the first record(), as without the copy.
    auto session = [&](bool prepared) {
        auto machine = run_session(dir_, kStart);
        const pc98::MachineScope scope(*machine);
        host::Rewind rewind(program_records());
        if (prepared) {
            rewind.prepare(*machine);
        }
        auto write = [&](int step) {
            for (uint32_t k = 0; k < 300; ++k) {
                machine->write8(pc98::Graphics::kBase + static_cast<uint32_t>(step) * 5000 + k,
                                static_cast<uint8_t>(0x40 + step));
                machine->write8(0x9000 + static_cast<uint32_t>(step) * 4096 + k,
                                static_cast<uint8_t>(0x80 + step));
            }
        };
        write(0);
        rewind.record(*machine); // the start
        for (int step = 1; step <= 3; ++step) {
            write(step);
            rewind.record(*machine);
        }
        write(4);
        int back = 0;
        while (rewind.back(*machine)) {
            ++back;
        }
        EXPECT_EQ(back, 4);
        return machine;
    };
    const auto plain = session(false);
    const auto prepared = session(true);
    EXPECT_EQ(first_difference(*prepared, *plain), "");
    EXPECT_EQ(prepared->gfx.plane(0)[0], 0x40) << "the writes before the first record stay";
    EXPECT_EQ(prepared->gfx.plane(0)[5000], plain->gfx.plane(0)[5000]);
}

} // namespace
