// Rewind and redo over whole sessions: strokes on both layers, zoom and scrolling, display
// sources, a snapshot into expanded memory, then rewinding every step gives back the machine
// byte for byte as it was before the first press, and going forward again gives the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include "editor/document/planes.h"
#include "editor/frame/records.h"
#include "editor/frame/startup.h"
#include "host/core/session/rewind.h"
#include "host/core/session/runner.h"
#include "host/core/session/script.h"
#include "host/core/storage/program_records.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "tests/support/support.h"

namespace {

using testsupport::TempDir;

host::ProgramRecords program_records() {
    return host::ProgramRecords::of(editor::kRecordGroups);
}

// Runs a script in this process and gives back the machine as the script left it.
std::unique_ptr<pc98::Machine> run_session(const TempDir& dir, const std::string& script) {
    const auto path = dir / "session.txt";
    testsupport::write_bytes(path, std::vector<uint8_t>(script.begin(), script.end()));
    std::string error;
    auto reader = host::ScriptReader::open(path.string(), error);
    EXPECT_NE(reader, nullptr) << error;
    pc98::MachineConfig config;
    config.dir = dir.path().string();
    auto machine = std::make_unique<pc98::Machine>(config);
    std::FILE* sink = std::fopen("/dev/null", "w");
    host::ScriptRunner runner(std::move(reader), "session.txt", nullptr, sink, stderr,
                              program_records());
    runner.attach(*machine);
    machine->hooks = &runner;
    const pc98::RunResult result = pc98::run_program(*machine, editor::program_entry);
    machine->hooks = nullptr;
    std::fclose(sink);
    EXPECT_FALSE(result.terminated) << "the program ended with " << int(result.exit_code);
    return machine;
}

// The first difference between two machines, by area, or "" when they are alike.
std::string first_difference(const pc98::Machine& a, const pc98::Machine& b) {
    auto bytes = [](const char* what, const uint8_t* x, const uint8_t* y, size_t n) -> std::string {
        for (size_t i = 0; i < n; ++i) {
            if (x[i] != y[i]) {
                std::ostringstream s;
                s << what << " byte " << i << ": " << int(x[i]) << " vs " << int(y[i]);
                return s.str();
            }
        }
        return "";
    };
    std::string d;
    for (int k = 0; k < 4 && d.empty(); ++k) {
        d = bytes(k == 0   ? "graphics plane 0"
                  : k == 1 ? "graphics plane 1"
                  : k == 2 ? "graphics plane 2"
                           : "graphics plane 3",
                  a.gfx.plane(k), b.gfx.plane(k), pc98::Graphics::kPlaneBytes);
    }
    for (int i = 0; i < 16 && d.empty(); ++i) {
        const auto p = a.gfx.palette(i), q = b.gfx.palette(i);
        if (p.g != q.g || p.r != q.r || p.b != q.b) {
            d = "palette entry " + std::to_string(i);
        }
    }
    if (d.empty()) {
        // The document: nine planes where the program put them.
        const pc98::MachineScope scope(const_cast<pc98::Machine&>(a));
        const uint32_t base = uint32_t{editor::plane_set().entry[0].seg} << 4;
        d = bytes("document planes", a.ram() + base, b.ram() + base, 9 * 32000);
    }
    if (d.empty()) {
        d = bytes("memory", a.ram(), b.ram(), pc98::Machine::kMemoryBytes);
    }
    if (d.empty()) {
        d = bytes("text codes", a.text.codes(), b.text.codes(), pc98::TextVram::kBytes);
    }
    if (d.empty()) {
        d = bytes("text attributes", a.text.attributes(), b.text.attributes(),
                  pc98::TextVram::kBytes);
    }
    const auto& ha = a.ems.handles();
    const auto& hb = b.ems.handles();
    for (size_t h = 0; h < ha.size() && d.empty(); ++h) {
        if (ha[h].allocated != hb[h].allocated || ha[h].name != hb[h].name ||
            ha[h].page_count() != hb[h].page_count()) {
            d = "EMS handle " + std::to_string(h);
            break;
        }
        for (size_t l = 0; l < ha[h].page_count() && d.empty(); ++l) {
            if (!std::ranges::equal(ha[h].page(l), hb[h].page(l))) {
                d = "EMS handle " + std::to_string(h) + " page " + std::to_string(l);
            }
        }
    }
    if (d.empty()) {
        pc98::StateBytes x, y;
        a.save_devices(x);
        b.save_devices(y);
        d = bytes("device registers", x.bytes().data(), y.bytes().data(),
                  std::min(x.bytes().size(), y.bytes().size()));
        if (d.empty() && x.bytes().size() != y.bytes().size()) {
            d = "device registers differ in size";
        }
    }
    return d;
}

std::string repeat(const std::string& line, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += line;
    }
    return s;
}

// A byte of conventional memory the program leaves alone (the top of 640 KiB): a test's own
// change that is more than the key echo.
constexpr uint32_t kSpareByte = 0x9FFF0;

class RewindTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::Picture picture;
        for (int x = 0; x < 640; ++x) {
            picture.set_pixel(0, x, x % 400, static_cast<uint8_t>(x % 16));
            picture.set_mask(x, (x * 3) % 400, true);
        }
        testsupport::write_image_file(dir_.path(), picture);
    }
    TempDir dir_{"rewind"};
};

// The start: the program waiting, the mouse moved to where the first stroke begins.
const std::string kStart = "rewind-on\nrun\nmove 400 300\n";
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

TEST_F(RewindTest, steps_stay_within_the_budget_and_the_oldest_are_forgotten) {
    // A budget too small for the whole session keeps the latest steps only.
    const auto machine = run_session(dir_, kStart);
    const pc98::MachineScope scope(*machine);
    constexpr int kWrites = 40;
    auto at = [](int i) { return static_cast<uint32_t>(i * 2000); };
    std::vector<uint8_t> before;
    for (int i = 0; i < kWrites; ++i) {
        before.push_back(machine->gfx.plane(0)[at(i)]);
    }
    constexpr size_t kBudget = 8 * 1024;
    host::Rewind rewind(program_records(), kBudget);
    uint32_t noise = 1;
    for (int i = 0; i < kWrites; ++i) {
        rewind.record(*machine);
        // A change the size of a small stroke in graphics memory, of bytes that code to no
        // less than their number.
        machine->write8(pc98::Graphics::kBase + at(i),
                        static_cast<uint8_t>(before[static_cast<size_t>(i)] ^ 0x5A));
        for (uint32_t k = 1; k < 200; ++k) {
            noise = noise * 1103515245u + 12345u;
            machine->write8(pc98::Graphics::kBase + at(i) + k, static_cast<uint8_t>(noise >> 16));
        }
    }
    EXPECT_LE(rewind.history_bytes(), kBudget);
    while (rewind.back(*machine)) {
    }
    EXPECT_LE(rewind.history_bytes(), 2 * kBudget);
    // As far back as it goes, the machine is at one whole step: the writes before it there,
    // the later ones gone; and the oldest steps are forgotten.
    int s = 0;
    while (s < kWrites && machine->gfx.plane(0)[at(s)] != before[static_cast<size_t>(s)]) {
        ++s;
    }
    EXPECT_GT(s, 0);
    for (int i = s; i < kWrites; ++i) {
        EXPECT_EQ(machine->gfx.plane(0)[at(i)], before[static_cast<size_t>(i)]) << i;
    }
}

TEST_F(RewindTest, old_steps_are_thinned_by_age_and_every_kept_step_is_exact) {
    // Redraws of the same pages, far more than the budget holds one by one: the latest steps
    // stay whole, older ones are joined, the first record() stays reachable, and every step
    // a rewind lands on is the machine exactly as it was at that recorded step.
    const auto machine = run_session(dir_, kStart);
    const pc98::MachineScope scope(*machine);
    constexpr int kRedraws = 400;
    constexpr uint32_t kBytes = 3000;
    constexpr size_t kBudget = 160 * 1024;
    host::Rewind rewind(program_records(), kBudget);
    std::vector<std::vector<uint8_t>> seen; // graphics memory's first bytes at each step
    auto take = [&] {
        const uint8_t* p = machine->gfx.plane(1);
        return std::vector<uint8_t>(p, p + kBytes);
    };
    uint32_t noise = 7;
    for (int i = 0; i <= kRedraws; ++i) {
        rewind.record(*machine);
        seen.push_back(take());
        if (i == kRedraws) {
            break;
        }
        for (uint32_t k = 0; k < kBytes; ++k) {
            noise = noise * 1103515245u + 12345u;
            machine->write8(pc98::Graphics::kBase + pc98::Graphics::kPlaneBytes + k,
                            static_cast<uint8_t>(noise >> 16));
        }
    }
    EXPECT_LE(rewind.history_bytes(), kBudget);
    ASSERT_EQ(rewind.step_number(), static_cast<size_t>(kRedraws));
    std::vector<size_t> landed{rewind.step_number()};
    while (rewind.back(*machine)) {
        landed.push_back(rewind.step_number());
        ASSERT_EQ(take(), seen[landed.back()]) << "at step " << landed.back();
    }
    EXPECT_EQ(landed.back(), 0u) << "the first step was forgotten";
    EXPECT_LT(landed.size(), static_cast<size_t>(kRedraws) / 2) << "nothing was thinned";
    // The latest steps one by one; older steps further apart the older they are.
    for (size_t k = 0; k < host::Rewind::kWholeSteps; ++k) {
        EXPECT_EQ(landed[k], kRedraws - k);
    }
    const size_t half = landed.size() / 2;
    const double newer = static_cast<double>(landed[0] - landed[half]) / static_cast<double>(half);
    const double older = static_cast<double>(landed[half] - landed.back()) /
                         static_cast<double>(landed.size() - 1 - half);
    EXPECT_GT(older, 2 * newer);
    while (rewind.forward(*machine)) {
        ASSERT_EQ(take(), seen[rewind.step_number()]) << "at step " << rewind.step_number();
    }
    EXPECT_EQ(rewind.step_number(), static_cast<size_t>(kRedraws));
}

TEST_F(RewindTest, joined_steps_turn_expanded_memory_taken_and_given_back_exactly) {
    // Steps that take and give back expanded memory, write its pages, conventional memory and
    // graphics memory, far more of them than the budget holds one by one: once old steps are
    // joined, rewinding everything still gives the machine at the first record() byte for
    // byte, and going forward again the machine the same steps made without rewind.
    constexpr int kRounds = 120;
    constexpr uint32_t kBytes = 2000;
    constexpr size_t kBudget = 320 * 1024;
    auto round = [](pc98::Machine& m, int i, std::vector<uint16_t>& mine, uint32_t& noise) {
        if (i % 4 == 0) {
            const pc98::EmsRegs r = m.ems.allocate(2);
            if (r.ah == 0) {
                mine.push_back(r.dx);
            }
        }
        if (i % 6 == 5 && !mine.empty()) {
            m.ems.deallocate(mine.front());
            mine.erase(mine.begin());
        }
        uint8_t* page =
            mine.empty() ? nullptr : m.ems.page_bytes(mine.back(), static_cast<uint16_t>(i % 2));
        for (uint32_t k = 0; k < kBytes; ++k) {
            noise = noise * 1103515245u + 12345u;
            const auto b = static_cast<uint8_t>(noise >> 16);
            m.write8(pc98::Graphics::kBase + 2 * pc98::Graphics::kPlaneBytes + k, b);
            // A page of conventional memory in turn: joined steps hold pages one of them wrote.
            m.write8(0x70000 + static_cast<uint32_t>(i % 3) * 0x1000 + k,
                     static_cast<uint8_t>(b ^ 0x33));
            if (page != nullptr) {
                page[k] = static_cast<uint8_t>(b ^ 0x77);
            }
        }
        if (page != nullptr) {
            m.ems.stamp_page(mine.back(), static_cast<uint16_t>(i % 2));
        }
    };
    const auto start = run_session(dir_, kStart);
    const auto end = run_session(dir_, kStart);
    {
        const pc98::MachineScope scope(*end);
        std::vector<uint16_t> mine;
        uint32_t noise = 5;
        for (int i = 0; i < kRounds; ++i) {
            round(*end, i, mine, noise);
        }
    }
    const auto machine = run_session(dir_, kStart);
    const pc98::MachineScope scope(*machine);
    host::Rewind rewind(program_records(), kBudget);
    std::vector<uint16_t> mine;
    uint32_t noise = 5;
    for (int i = 0; i < kRounds; ++i) {
        rewind.record(*machine);
        round(*machine, i, mine, noise);
    }
    rewind.record(*machine);
    ASSERT_FALSE(mine.empty()) << "no expanded memory was taken";
    EXPECT_LE(rewind.history_bytes(), kBudget);
    EXPECT_LT(rewind.steps_back(), static_cast<size_t>(kRounds)) << "nothing was joined";
    ASSERT_EQ(first_difference(*machine, *end), "");
    while (rewind.back(*machine)) {
    }
    EXPECT_EQ(rewind.step_number(), 0u) << "the first step was forgotten";
    EXPECT_EQ(first_difference(*machine, *start), "");
    while (rewind.forward(*machine)) {
    }
    EXPECT_EQ(first_difference(*machine, *end), "");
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
