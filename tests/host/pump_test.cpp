// The input pump's rules, on a machine of its own: what one idle point hands over for a person
// and for a script, the full key buffer, the buttons a host loses, and rewind's steps.
#include "host/core/input/pump.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "host/core/session/rewind.h"

namespace {

using host::InputPump;
using Pacing = InputPump::Pacing;
constexpr auto kPass = pc98::IdleKind::main_loop_pass;
constexpr auto kPrompt = pc98::IdleKind::key_wait;

struct Handed {
    int keys = 0;         // key words in the buffer
    int x = 560, y = 375; // the pointer (where the driver starts it: the screen's middle)
    bool left = false;    // the left button
    bool queued = false;  // input still queued
    uint32_t dropped = 0; // keys the pump said were dropped
};

Handed one_feed(InputPump& pump, pc98::Machine& m, pc98::IdleKind kind = kPass) {
    const InputPump::Fed fed = pump.feed(m, kind);
    // What the program would do with what went in: a byte of memory for each key in the
    // buffer, so that each key is a step of rewind of its own.
    m.write8(0x9FFF0, static_cast<uint8_t>(m.keyboard.pending()));
    return {.keys = m.keyboard.pending(),
            .x = m.mouse.x(),
            .y = m.mouse.y(),
            .left = (m.mouse.buttons() & 1) != 0,
            .queued = !pump.empty(),
            .dropped = fed.keys_dropped};
}

TEST(InputPump, one_idle_point_hands_over_what_the_pacing_allows) {
    struct Case {
        const char* name;
        Pacing pacing;
        std::function<void(InputPump&)> queue;
        Handed first;  // after the first idle point
        Handed second; // after the next
    };
    const auto keys = [](int n) {
        return [n](InputPump& p) {
            for (int i = 0; i < n; ++i) {
                p.key(0x7F00);
            }
        };
    };
    const Case cases[] = {
        {.name = "moves between passes: only the latest",
         .pacing = Pacing::person,
         .queue = [](InputPump& p) { p.move(10, 20), p.move(30, 40); },
         .first = {.x = 30, .y = 40},
         .second = {.x = 30, .y = 40}},
        {.name = "a person's press goes alone, after the move to it",
         .pacing = Pacing::person,
         .queue = [](InputPump& p) { p.move(5, 5), p.button_at(0, true, 30, 40); },
         .first = {.x = 30, .y = 40, .queued = true},
         .second = {.x = 30, .y = 40, .left = true}},
        {.name = "a script's press goes with what came before it",
         .pacing = Pacing::script,
         .queue = [](InputPump& p) { p.move(30, 40), p.button(0, true), p.key(0x7F00); },
         .first = {.keys = 1, .x = 30, .y = 40, .left = true},
         .second = {.keys = 1, .x = 30, .y = 40, .left = true}},
        {.name = "a person's keys past a full buffer wait",
         .pacing = Pacing::person,
         .queue = keys(18),
         .first = {.keys = 16, .queued = true},
         .second = {.keys = 16, .queued = true}},
        {.name = "a script's keys past a full buffer are dropped",
         .pacing = Pacing::script,
         .queue = keys(18),
         .first = {.keys = 16, .dropped = 2},
         .second = {.keys = 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = std::make_unique<pc98::Machine>();
        InputPump pump(c.pacing);
        c.queue(pump);
        const Handed first = one_feed(pump, *m);
        const Handed second = one_feed(pump, *m);
        for (const auto& [got, want] : {std::pair{first, c.first}, std::pair{second, c.second}}) {
            EXPECT_EQ(got.keys, want.keys);
            EXPECT_EQ(got.x, want.x);
            EXPECT_EQ(got.y, want.y);
            EXPECT_EQ(got.left, want.left);
            EXPECT_EQ(got.queued, want.queued);
            EXPECT_EQ(got.dropped, want.dropped);
        }
    }
}

TEST(InputPump, buttons_a_host_loses_are_released_and_host_keys_let_go) {
    auto m = std::make_unique<pc98::Machine>();
    InputPump pump(Pacing::person);
    pump.button_at(1, true, 50, 60);
    one_feed(pump, *m);
    one_feed(pump, *m);
    ASSERT_NE(m->mouse.buttons() & 2, 0);
    // Alt+Z held when the focus goes: its repeats after that are the machine's Z again.
    EXPECT_EQ(pump.host_key_down(host::kRewindKey, {}, true, false, false),
              InputPump::KeyDown::rewind);
    pump.release_held();
    pump.feed(*m, kPass); // the rewind, with no steps kept, is nothing
    one_feed(pump, *m);
    EXPECT_EQ(m->mouse.buttons() & 2, 0) << "released";
    pump.release_held();
    EXPECT_TRUE(pump.empty()) << "nothing held, nothing to release";
    EXPECT_EQ(pump.host_key_down(host::kRewindKey, {}, false, true, false),
              InputPump::KeyDown::machine);
    one_feed(pump, *m);
    EXPECT_EQ(m->keyboard.pending(), 1) << "z typed";
}

// A machine with rewind's steps kept over a record of the test's own.
struct Stepped {
    std::unique_ptr<pc98::Machine> m = std::make_unique<pc98::Machine>();
    uint8_t record[16] = {};
    std::unique_ptr<host::Rewind> rewind;
    Stepped() {
        host::ProgramRecords records;
        records.add(record, sizeof record);
        rewind = std::make_unique<host::Rewind>(records);
    }
};

// A person's pump keeping the steps of twelve keys, fed one a pass: a history to cross.
void feed_twelve_keys(InputPump& pump, Stepped& s) {
    pump.keep_steps(s.rewind.get());
    for (uint16_t k = 0; k < 12; ++k) {
        pump.key(static_cast<uint16_t>(0x1E61 + k));
        one_feed(pump, *s.m);
    }
}

TEST(InputPump, a_person_gives_rewind_one_step_a_pass_and_a_script_one_for_the_keys_of_a_pass) {
    for (const Pacing pacing : {Pacing::person, Pacing::script}) {
        SCOPED_TRACE(pacing == Pacing::person ? "person" : "script");
        Stepped s;
        InputPump pump(pacing);
        pump.keep_steps(s.rewind.get());
        pump.key(0x1E61);
        pump.key(0x1F62);
        one_feed(pump, *s.m);
        EXPECT_EQ(s.m->keyboard.pending(), pacing == Pacing::person ? 1 : 2);
        one_feed(pump, *s.m);
        ASSERT_EQ(s.m->keyboard.pending(), 2);
        // Back one step: a person's, before the second key; a script's two keys went in at one
        // pass, before the program read the first, so they are one step (a key waiting in the
        // buffer is no change of the program's).
        pump.rewind();
        EXPECT_TRUE(pump.feed(*s.m, kPass).machine_replaced);
        EXPECT_EQ(s.m->keyboard.pending(), pacing == Pacing::person ? 1 : 0);
    }
}

// Alt+Shift+Z crosses a long history quickly: ten steps back, one a pass, and Alt+Shift+Y ten
// forward again.
TEST(InputPump, alt_shift_z_and_y_take_ten_steps_one_a_pass) {
    Stepped s;
    InputPump pump(Pacing::person);
    feed_twelve_keys(pump, s);
    host::ShiftState shift;
    shift.shift = true;
    for (const bool back : {true, false}) {
        SCOPED_TRACE(back ? "back" : "forward");
        EXPECT_EQ(
            pump.host_key_down(back ? host::kRewindKey : host::kRedoKey, shift, true, false, false),
            InputPump::KeyDown::rewind);
        pump.host_key_up(back ? host::kRewindKey : host::kRedoKey);
        for (int pass = 0; pass < host::kRewindJump; ++pass) {
            EXPECT_TRUE(pump.feed(*s.m, kPass).machine_replaced) << pass;
        }
        EXPECT_FALSE(pump.feed(*s.m, kPass).any);
        EXPECT_EQ(s.rewind->steps_forward(), back ? 10u : 0u);
        EXPECT_EQ(s.m->keyboard.pending(), back ? 2 : 12);
    }
}

TEST(InputPump, rewind_waits_for_a_pass_and_for_a_persons_buttons_to_be_up) {
    Stepped s;
    InputPump pump(Pacing::person);
    pump.keep_steps(s.rewind.get());
    pump.key(0x1E61);
    one_feed(pump, *s.m);
    pump.rewind();
    const InputPump::Fed at_prompt = pump.feed(*s.m, kPrompt);
    EXPECT_TRUE(at_prompt.rewind_at_prompt);
    EXPECT_FALSE(at_prompt.machine_replaced);
    pump.button_at(0, true, 1, 1);
    one_feed(pump, *s.m);
    one_feed(pump, *s.m);
    pump.rewind();
    EXPECT_FALSE(pump.feed(*s.m, kPass).machine_replaced) << "a stroke in progress";
    pump.button(0, false);
    one_feed(pump, *s.m);
    pump.rewind();
    EXPECT_TRUE(pump.feed(*s.m, kPass).machine_replaced);
}

} // namespace

// Alt+Z held: one step at the press, then from the keyboard's first repeat on, one step every
// kHeldStepMs whatever the keyboard's repeat rate, until the key or Alt is let go, the repeats
// come without Alt, or the host loses the keyboard.
TEST(InputPump, alt_z_held_steps_at_the_hosts_rate_until_let_go) {
    const auto ends = std::to_array<std::pair<const char*, void (*)(InputPump&)>>({
        {"Z let go", [](InputPump& p) { p.host_key_up(host::kRewindKey); }},
        {"Alt let go", [](InputPump& p) { p.host_key_up(static_cast<host::HostKey>(0xE2)); }},
        {"a repeat without Alt",
         [](InputPump& p) { p.host_key_down(host::kRewindKey, {}, false, true, false); }},
        {"the keyboard lost", [](InputPump& p) { p.release_held(); }},
    });
    for (const uint64_t repeat_ms : {25u, 40u, 100u}) {
        for (const auto& [end_name, end] : ends) {
            SCOPED_TRACE(std::string(end_name) + ", a repeat every " + std::to_string(repeat_ms));
            Stepped s;
            InputPump pump(Pacing::person);
            feed_twelve_keys(pump, s);
            pump.tick(1000);
            EXPECT_EQ(pump.ms_to_held_step(1000), -1);
            pump.host_key_down(host::kRewindKey, {}, true, false, false);
            int steps = 0;
            // Held for a second: the keyboard's first repeat at 500 ms, then at its rate;
            // a pass every millisecond.
            for (uint64_t t = 1000; t < 2000; ++t) {
                pump.tick(t);
                if (t >= 1500 && (t - 1500) % repeat_ms == 0) {
                    pump.host_key_down(host::kRewindKey, {}, true, true, false);
                }
                if (t > 1500) {
                    EXPECT_GE(pump.ms_to_held_step(t), 0);
                    EXPECT_LE(pump.ms_to_held_step(t), int64_t{host::kHeldStepMs});
                }
                steps += pump.feed(*s.m, kPass).rewind_taken ? 1 : 0;
            }
            // The press, then 1500, 1550, ... 1950.
            EXPECT_EQ(steps, 1 + 500 / static_cast<int>(host::kHeldStepMs));
            end(pump);
            EXPECT_EQ(pump.ms_to_held_step(2000), -1);
            for (uint64_t t = 2000; t < 2500; ++t) {
                pump.tick(t);
                steps += pump.feed(*s.m, kPass).rewind_taken ? 1 : 0;
            }
            EXPECT_EQ(steps, 11) << "no step after the end";
        }
    }
}

// A slow pass does not pile held steps up: a step is queued only once the one before it was
// taken, and a late one brings no burst behind it.
TEST(InputPump, held_steps_wait_for_the_step_before_to_be_taken) {
    Stepped s;
    InputPump pump(Pacing::person);
    pump.keep_steps(s.rewind.get());
    pump.tick(0);
    pump.host_key_down(host::kRedoKey, {}, true, false, false);
    pump.host_key_down(host::kRedoKey, {}, true, true, false); // stepping from now on
    for (uint64_t t = 0; t <= 1000; t += 10) {
        pump.tick(t); // no pass in between: the program is busy
    }
    auto taken = [&] {
        int steps = 0;
        while (pump.feed(*s.m, kPass).rewind_taken) {
            ++steps;
        }
        return steps;
    };
    EXPECT_EQ(taken(), 1) << "the press's step alone";
    pump.tick(1001);
    EXPECT_EQ(taken(), 1) << "one late step";
    pump.tick(1010);
    EXPECT_EQ(taken(), 0) << "the next not before half a step's time";
    pump.tick(1001 + host::kHeldStepMs);
    EXPECT_EQ(taken(), 1);
}
