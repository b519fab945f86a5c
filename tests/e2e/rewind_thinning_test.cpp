// Rewind over sessions longer than its budget holds step by step: old steps are joined as they
// age, and every step is still reached, the joined ones by re-running the program's inputs
// from the kept step before them; no re-run crosses a DOS file call.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/core/session/rewind.h"
#include "machine/machine.h"
#include "machine/services.h"
#include "tests/support/rewind_sessions.h"

namespace {

using namespace rewind_sessions;
using testsupport::TempDir;

// A session of steps as chunks of script: `lead` goes in before the step is recorded (the
// pointer to its press), `rest` is the step. Even chunks are strokes, odd ones keys: f-3 zoom
// and back early on (where old steps get joined), a snapshot into expanded memory, pen
// colours, and any key given for a chunk.
struct Chunks {
    struct Chunk {
        std::string lead, rest;
    };
    std::vector<Chunk> chunks;
    explicit Chunks(int n, const std::map<int, std::string>& keys = {}) {
        for (int i = 0; i < n; ++i) {
            if (keys.contains(i)) {
                chunks.push_back({"", keys.at(i)});
            } else if (i % 2 == 0) {
                const std::string x = std::to_string(380 + 6 * i), y = std::to_string(60 + 5 * i);
                chunks.push_back({"move " + x + " " + y + "\nrun\n",
                                  "drag " + x + " " + y + " " + std::to_string(500 + 4 * i) + " " +
                                      std::to_string(330 - 3 * i) + "\nrun 2\n"});
            } else {
                chunks.push_back({"", i == 3 || i == 5 ? "key 64\nrun\n"
                                      : i == 9         ? "key 9a 00\nrun\n"
                                                       : "key 62\nrun\n"});
            }
        }
    }
    // The first n chunks, then the lead of the next: the machine at step n as made.
    std::string upto(size_t n) const {
        std::string s = kStart;
        for (size_t i = 0; i < n; ++i) {
            s += chunks[i].lead + chunks[i].rest;
        }
        return s + (n < chunks.size() ? chunks[n].lead : "");
    }
    std::string all() const { return upto(chunks.size()); }
};

// A session longer than a small budget holds step by step: old steps are joined, and a
// rewind to a joined step puts back the kept step before it and re-runs the program's inputs
// from there. Every step so reached is the machine exactly as the same inputs leave it
// without rewind.
TEST_F(RewindTest, every_step_is_reached_exactly_after_old_ones_are_joined) {
    const Chunks c(60);
    constexpr size_t kBudget = 120 * 1024;
    for (const size_t back : {1u, 2u, 33u, 40u, 45u, 50u, 53u, 56u, 59u, 60u}) {
        SCOPED_TRACE("back " + std::to_string(back));
        Kept kept;
        const auto rewound =
            run_session(dir_, c.all() + repeat("rewind\n", static_cast<int>(back)), kBudget, &kept);
        EXPECT_LT(kept.kept_steps, kept.recorded_steps - 4) << "little was joined";
        EXPECT_EQ(kept.recorded_steps, c.chunks.size());
        EXPECT_EQ(kept.reruns_failed, 0u);
        const auto made = run_session(dir_, c.upto(c.chunks.size() - back));
        EXPECT_EQ(first_difference(*rewound, *made), "");
    }
    // Rewound into a joined step, a key forgets the steps ahead: the history ends there, the
    // machine as re-run to step 15 a step of its own (past a kept step by a re-run, rewind has
    // no copy of the step reached to tell a key's echo from more, so the key is recorded as
    // every key was). A rewind then takes the key back to step 15.
    Kept kept;
    const std::string at_15 = c.all() + repeat("rewind\n", 45) + "key 3a\nrun\n";
    run_session(dir_, at_15, kBudget, &kept);
    EXPECT_EQ(kept.steps_back, 16u);
    EXPECT_EQ(kept.steps_forward, 0u);
    const auto back_again = run_session(dir_, at_15 + "rewind\n", kBudget, &kept);
    EXPECT_EQ(kept.steps_back, 15u);
    EXPECT_EQ(kept.steps_forward, 1u);
    EXPECT_EQ(first_difference(*back_again, *run_session(dir_, c.upto(15))), "");
    // Forward again over joined steps: the end as made.
    const auto redone =
        run_session(dir_, c.all() + repeat("rewind\n", 40) + repeat("redo\n", 40), kBudget);
    EXPECT_EQ(first_difference(*redone, *run_session(dir_, c.all())), "");
}

// A save early in a long session: its step is never joined into the next, so no re-run goes
// across the DOS calls it made. Rewinding over everything makes no DOS call and leaves the
// saved file as the session wrote it; the steps before and after the save are reached exactly.
TEST_F(RewindTest, no_re_run_crosses_a_save_and_the_disk_keeps_what_the_session_wrote) {
    const Chunks c(60, {{7, "key 6b\nrun 3\n"}});
    constexpr size_t kBudget = 120 * 1024;
    auto fresh_dir = [&](const std::string& name) {
        auto dir = std::make_unique<TempDir>(name);
        std::filesystem::copy_file(dir_ / "IMAGE.VEL", *dir / "IMAGE.VEL");
        return dir;
    };
    const auto made_dir = fresh_dir("made");
    const auto made = run_session(*made_dir, c.all());
    const auto saved = testsupport::read_bytes(*made_dir / "IMAGE.VEL");
    // The save shows only on the status line, so it is no step of its own: 59 steps, the save
    // in the one after the state before it (chunk 7).
    for (const size_t back : {10u, 49u, 51u, 52u, 53u, 59u}) {
        SCOPED_TRACE("back " + std::to_string(back));
        const auto dir = fresh_dir("rewound");
        Kept kept;
        const auto rewound =
            run_session(*dir, c.all() + repeat("rewind\n", static_cast<int>(back)), kBudget, &kept);
        EXPECT_LT(kept.kept_steps, kept.recorded_steps - 4) << "little was joined";
        EXPECT_EQ(kept.recorded_steps, 59u);
        EXPECT_EQ(kept.reruns_failed, 0u);
        EXPECT_EQ(rewound->drive.calls(), made->drive.calls()) << "DOS calls in a re-run";
        EXPECT_EQ(testsupport::read_bytes(*dir / "IMAGE.VEL"), saved);
        const auto step_dir = fresh_dir("step");
        const size_t at = back <= 51 ? 60 - back : 59 - back;
        EXPECT_EQ(first_difference(*rewound, *run_session(*step_dir, c.upto(at))), "");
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
    constexpr int kDosStep = 101;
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
        // As a host tells the program's idle points: the steps may be joined and re-run.
        rewind.note_idle(pc98::IdleKind::main_loop_pass);
        if (i == kDosStep - 1) {
            pc98::int21_get_attributes("IMAGE.VEL"); // a DOS file call: no re-run crosses it
        }
        for (uint32_t k = 0; k < kBytes; ++k) {
            noise = noise * 1103515245u + 12345u;
            machine->write8(pc98::Graphics::kBase + pc98::Graphics::kPlaneBytes + k,
                            static_cast<uint8_t>(noise >> 16));
        }
    }
    EXPECT_LE(rewind.history_bytes(), kBudget);
    ASSERT_EQ(rewind.step_number(), static_cast<size_t>(kRedraws));
    // Every recorded step is reached; the kept ones (where no re-run was needed; this test's
    // writes are no program's, so a re-run here gives nothing to check) are exact.
    std::vector<size_t> landed{rewind.step_number()};
    size_t reached = 1;
    for (;;) {
        if (rewind.rerunning()) {
            rewind.rerun_idle(*machine, pc98::IdleKind::main_loop_pass);
            continue;
        }
        if (rewind.step_number() != kRedraws - (reached - 1)) {
            FAIL() << "at step " << rewind.step_number() << " after " << reached << " landings";
        }
        if (rewind.at_kept_step() && rewind.step_number() != landed.back()) {
            landed.push_back(rewind.step_number());
            ASSERT_EQ(take(), seen[landed.back()]) << "at step " << landed.back();
        }
        if (!rewind.back(*machine)) {
            break;
        }
        ++reached;
    }
    EXPECT_EQ(reached, static_cast<size_t>(kRedraws) + 1) << "every step";
    EXPECT_EQ(landed.back(), 0u) << "the first step was forgotten";
    EXPECT_LT(landed.size(), static_cast<size_t>(kRedraws) / 2) << "nothing was thinned";
    EXPECT_NE(std::find(landed.begin(), landed.end(), size_t{kDosStep}), landed.end())
        << "the step with the DOS call was joined";
    // The latest steps one by one; older steps further apart the older they are.
    for (size_t k = 0; k < host::Rewind::kWholeSteps; ++k) {
        EXPECT_EQ(landed[k], kRedraws - k);
    }
    const size_t half = landed.size() / 2;
    const double newer = static_cast<double>(landed[0] - landed[half]) / static_cast<double>(half);
    const double older = static_cast<double>(landed[half] - landed.back()) /
                         static_cast<double>(landed.size() - 1 - half);
    EXPECT_GT(older, 2 * newer);
    for (;;) {
        if (rewind.rerunning()) {
            rewind.rerun_idle(*machine, pc98::IdleKind::main_loop_pass);
        } else if (rewind.at_kept_step()) {
            ASSERT_EQ(take(), seen[rewind.step_number()]) << "at step " << rewind.step_number();
        }
        if (!rewind.rerunning() && !rewind.forward(*machine)) {
            break;
        }
    }
    EXPECT_EQ(rewind.step_number(), static_cast<size_t>(kRedraws));
}

TEST_F(RewindTest, a_view_drawn_and_drawn_back_again_and_again_holds_its_pages_once) {
    // f-3 to the zoom view and back, 24 times after a stroke: every step changes the same
    // pages by the same exclusive-or, which the history keeps once. Every step stays kept
    // whole (nothing joined, nothing re-run), the history holds little more than one f-3
    // pair, and each rewind gives the machine exactly as the same inputs leave it.
    const std::string stroke = "drag 380 60 700 400\nrun 2\n";
    auto session = [&](int toggles) { return kStart + stroke + repeat("key 64\nrun\n", toggles); };
    Kept two, many;
    run_session(dir_, session(2), host::Rewind::kDefaultBudget, &two);
    constexpr int kToggles = 24;
    for (const int back : {0, 1, 2, 7, 24}) {
        SCOPED_TRACE("back " + std::to_string(back));
        const auto rewound = run_session(dir_, session(kToggles) + repeat("rewind\n", back),
                                         host::Rewind::kDefaultBudget, &many);
        EXPECT_EQ(many.kept_steps, many.recorded_steps + 1) << "a step was joined";
        EXPECT_EQ(many.steps_forward, static_cast<size_t>(back));
        const auto made =
            run_session(dir_, kStart + (back <= kToggles ? stroke : "") +
                                  repeat("key 64\nrun\n", std::max(0, kToggles - back)));
        EXPECT_EQ(first_difference(*rewound, *made), "");
    }
    EXPECT_LT(many.history_bytes, two.history_bytes + two.history_bytes / 2)
        << "24 toggles hold " << many.history_bytes << " bytes, two " << two.history_bytes;
}

TEST_F(RewindTest, a_step_that_undoes_the_one_before_is_joined_with_it_first) {
    // After a small first step, noise drawn over graphics memory and drawn back, step after
    // step, far more than the budget holds one by one: each drawing and the step that takes
    // it back are joined into one kept step, which holds nothing of the pages, so the old
    // kept steps are each at the picture as it was (an odd step), and every step is reached.
    // By age alone the first step would be joined with the first drawing.
    const auto machine = run_session(dir_, kStart);
    const pc98::MachineScope scope(*machine);
    constexpr int kSteps = 200;
    constexpr uint32_t kBytes = 2000;
    constexpr size_t kBudget = 96 * 1024;
    const uint32_t at = pc98::Graphics::kBase + pc98::Graphics::kPlaneBytes;
    auto bytes_now = [&] {
        std::vector<uint8_t> out(kBytes);
        for (uint32_t k = 0; k < kBytes; ++k) {
            out[k] = machine->read8(at + k);
        }
        return out;
    };
    const std::vector<uint8_t> picture = bytes_now();
    host::Rewind rewind(program_records(), kBudget);
    uint32_t noise = 11;
    for (int i = 0; i <= kSteps; ++i) {
        rewind.record(*machine);
        if (i == kSteps) {
            break;
        }
        rewind.note_idle(pc98::IdleKind::main_loop_pass);
        if (i == 0) {
            machine->write8(at + kBytes, static_cast<uint8_t>(~machine->read8(at + kBytes)));
            continue;
        }
        for (uint32_t k = 0; k < kBytes; ++k) {
            noise = noise * 1103515245u + 12345u;
            machine->write8(at + k, i % 2 == 1 ? static_cast<uint8_t>(noise >> 16) : picture[k]);
        }
    }
    EXPECT_LE(rewind.history_bytes(), kBudget);
    ASSERT_EQ(rewind.recorded_steps(), static_cast<size_t>(kSteps));
    std::vector<size_t> landed;
    while (rewind.back(*machine)) {
        while (rewind.rerunning()) {
            rewind.rerun_idle(*machine, pc98::IdleKind::main_loop_pass);
        }
        if (rewind.at_kept_step()) {
            landed.push_back(rewind.step_number());
            EXPECT_EQ(bytes_now() == picture, landed.back() % 2 == 1 || landed.back() == 0)
                << "at step " << landed.back();
        }
    }
    EXPECT_EQ(rewind.step_number(), 0u) << "the first step was forgotten";
    ASSERT_GT(landed.size(), host::Rewind::kWholeSteps);
    EXPECT_LT(landed.size(), static_cast<size_t>(kSteps) - host::Rewind::kWholeSteps)
        << "nothing was joined";
    // A kept step that stands for more than one recorded step begins and ends at the picture
    // as it was; the ones not yet joined stand for one.
    for (size_t k = host::Rewind::kWholeSteps; k + 1 < landed.size(); ++k) {
        const size_t newer = landed[k - 1], older = landed[k];
        if (newer - older > 1) {
            EXPECT_EQ(newer % 2 + older % 2, 2u) << "joined from " << older << " to " << newer;
        }
    }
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
        rewind.note_idle(pc98::IdleKind::main_loop_pass); // joined steps may be re-run
        round(*machine, i, mine, noise);
    }
    rewind.record(*machine);
    ASSERT_FALSE(mine.empty()) << "no expanded memory was taken";
    EXPECT_LE(rewind.history_bytes(), kBudget);
    EXPECT_LT(rewind.kept_steps(), static_cast<size_t>(kRounds)) << "nothing was joined";
    ASSERT_EQ(first_difference(*machine, *end), "");
    // The first and the last step are kept ones, reached across every joined step (the
    // re-runs between give nothing to check: these rounds are no program's).
    auto walk = [&](bool back) {
        for (;;) {
            if (rewind.rerunning()) {
                rewind.rerun_idle(*machine, pc98::IdleKind::main_loop_pass);
            } else if (!(back ? rewind.back(*machine) : rewind.forward(*machine))) {
                return;
            }
        }
    };
    walk(true);
    EXPECT_EQ(rewind.step_number(), 0u) << "the first step was forgotten";
    EXPECT_EQ(first_difference(*machine, *start), "");
    walk(false);
    EXPECT_EQ(first_difference(*machine, *end), "");
}
} // namespace
