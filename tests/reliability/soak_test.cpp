// Short runs of the long random session (the long one is build/bin/maskpaint-soak, see
// docs/reliability.md), and a random session played through the runner binary itself from a
// generated script.
#include <gtest/gtest.h>

#include <random>

#include "host/core/input/keys.h"
#include "tests/support/support.h"
#include "tools/soak/soak.h"

namespace {

struct SoakCase {
    uint64_t seed;
    uint64_t events;
    bool faults;
};

void PrintTo(const SoakCase& c, std::ostream* os) {
    *os << "seed " << c.seed << ", " << c.events << " events" << (c.faults ? ", faults" : "");
}

class ShortSoak : public ::testing::TestWithParam<SoakCase> {};

TEST_P(ShortSoak, every_invariant_holds_throughout_a_random_session) {
    testsupport::TempDir dir("soak");
    soak::SoakOptions options;
    options.seed = GetParam().seed;
    options.events = GetParam().events;
    options.faults = GetParam().faults;
    options.dir = dir.path();
    const soak::SoakFigures f = soak::run_soak(options);
    soak::print_figures(f, stdout);
    EXPECT_EQ(f.failure_count, 0u);
    for (const std::string& failure : f.failures) {
        ADD_FAILURE() << failure;
    }
    // The session did what it is for.
    EXPECT_GE(f.events, options.events);
    EXPECT_GT(f.runs, 1u);
    EXPECT_GT(f.saves, 0u);
    EXPECT_GT(f.exports, 0u);
    EXPECT_GT(f.snapshots, 0u);
    EXPECT_GT(f.restores, 0u);
    EXPECT_GT(f.canvas_checks, 0u);
}

INSTANTIATE_TEST_SUITE_P(seeds, ShortSoak,
                         ::testing::Values(SoakCase{1, 6000, true}, SoakCase{2, 6000, true},
                                           SoakCase{3, 6000, false}),
                         [](const ::testing::TestParamInfo<SoakCase>& p) {
                             return "seed_" + std::to_string(p.param.seed) +
                                    (p.param.faults ? "_with_faults" : "_without_faults");
                         });

// A script of random events for the runner: any key in any shift state but Q (the session
// must not end early), raw key words, moves and presses anywhere; `run` now and then so the
// program takes the input as a person types it. It ends by answering any open prompt with no,
// leaving restore mode and quitting.
std::string random_script(uint64_t seed, int events) {
    std::mt19937_64 random(seed);
    auto pick = [&random](uint32_t bound) { return static_cast<uint32_t>(random() % bound); };
    auto hex2 = [](unsigned v) {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", v & 0xFF);
        return std::string(b);
    };
    std::string s = "run\n";
    bool held = false;
    for (int i = 0; i < events; ++i) {
        const uint32_t r = pick(100);
        if (r < 35) {
            s += "move " + std::to_string(pick(1120)) + " " + std::to_string(pick(750)) + "\n";
        } else if (r < 45) {
            s += held ? "up left\n" : "down left\n";
            held = !held;
        } else if (r < 48) {
            s += "click " + std::to_string(pick(1120)) + " " + std::to_string(608 + pick(142)) +
                 (pick(2) == 0 ? " left" : " right") + "\n";
        } else {
            uint16_t word = 0;
            if (pick(10) == 0) {
                word = static_cast<uint16_t>(pick(0x10000));
            } else {
                host::ShiftState shift;
                shift.shift = pick(2) != 0;
                shift.ctrl = pick(2) != 0;
                shift.caps = pick(4) == 0;
                if (!host::key_word_for(static_cast<uint8_t>(pick(0x80)), shift, word)) {
                    continue;
                }
            }
            if ((word >> 8) == 0x10) {
                continue;
            }
            s += "key " + hex2(word >> 8u) + " " + hex2(word) + "\n";
        }
        if (pick(4) == 0) {
            s += "run\n";
        }
    }
    s += held ? "up left\n" : "";
    s += "run\nkey 2E 6E\nrun\nkey 00 1B\nrun\nkey 10 71\nkey 15 79\nrun\n";
    return s;
}

TEST(RunnerSoak, a_generated_random_script_runs_to_a_normal_quit_with_whole_files) {
    for (uint64_t seed : {11u, 12u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        testsupport::TempDir dir("runner-soak");
        soak::write_file(dir / "IMAGE.VEL", soak::sample_image(static_cast<uint32_t>(seed)));
        const testsupport::ProcessResult r =
            testsupport::run_headless(dir.path(), random_script(seed, 3000));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(soak::image_file_problem(soak::read_file(dir / "IMAGE.VEL")), "");
        for (const std::string& name : soak::directory_names(dir.path())) {
            EXPECT_TRUE(name == "IMAGE.VEL" || name == "IMAGE.BMP") << name;
            if (name == "IMAGE.BMP") {
                EXPECT_EQ(soak::read_file(dir / "IMAGE.BMP").size(), soak::kBmpBytes);
            }
        }
    }
}

} // namespace
