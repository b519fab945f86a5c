// A saved state (expanded memory with the restore buffer, and the resident palette block) that
// reaches the next run damaged: cut off at any point or with a byte changed. The store must
// notice, keep the damaged file aside byte for byte, start the machine fresh, and the program
// must then run normally with an empty restore buffer; the state written at the end of that
// run loads again whole.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "host/core/storage/state.h"
#include "tests/support/bytes.h"
#include "tests/support/support.h"
#include "tools/soak/driver.h"

namespace {

using soak::Bytes;
using soak::Session;
namespace fs = std::filesystem;

void paint(soak::StepHooks& h, int x0, int y0, int x1, int y1) {
    h.add(soak::key_step(soak::key::f1));
    h.add(soak::move_step(x0, y0));
    h.add(soak::button_step(0, true));
    h.add(soak::move_step(x1, y1));
    h.add(soak::button_step(0, false));
}

// The text of the restore list's rows (text rows 4..11, columns 70..79).
std::vector<std::string> restore_list(const pc98::Machine& m) {
    std::vector<std::string> rows;
    for (int r = 4; r < 12; ++r) {
        std::string s;
        for (int c = 70; c < 80; ++c) {
            const auto b = static_cast<uint8_t>(m.text.cell(c, r) & 0xFF);
            s.push_back(b == 0 ? ' ' : static_cast<char>(b));
        }
        while (!s.empty() && s.back() == ' ') {
            s.pop_back();
        }
        rows.push_back(s);
    }
    return rows;
}

class StateFaults : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        testsupport::TempDir work("state-source");
        soak::write_file(work / "IMAGE.VEL", soak::sample_image(31));
        pc98::MachineConfig c;
        c.dir = work.path().string();
        Session s(c);
        s.hooks.add(soak::key_step(soak::key::ctrl_f9));
        paint(s.hooks, 330, 220, 950, 600);
        s.hooks.add(soak::key_step(soak::key::ctrl_f9));
        s.hooks.add(soak::call_step([](pc98::Machine& m) {
            snapshots_ = new std::vector<Bytes>{soak::slot_document(*soak::restore_buffer(m), 0),
                                                soak::slot_document(*soak::restore_buffer(m), 1)};
        }));
        s.hooks.add_keys({soak::key::q, soak::key::y});
        s.run();
        host::StateStore store((work / "state").string());
        std::string error;
        ASSERT_TRUE(store.open(error)) << error;
        ASSERT_TRUE(store.save_from(*s.machine, error)) << error;
        state_ = new Bytes(soak::read_file(store.file_path()));
    }
    static void TearDownTestSuite() {
        delete state_;
        delete snapshots_;
        state_ = nullptr;
        snapshots_ = nullptr;
    }

    void SetUp() override { soak::write_file(dir / "IMAGE.VEL", soak::sample_image(32)); }

    pc98::MachineConfig config() const {
        pc98::MachineConfig c;
        c.dir = dir.path().string();
        return c;
    }

    // Loads `bytes` as the state file into a fresh machine, runs the program to see the restore
    // list and quit, and writes the state back. Gives the restore list the program showed.
    std::vector<std::string> run_with_state(const Bytes& bytes, bool expect_damaged) {
        const fs::path state_dir = dir / "state";
        fs::remove_all(state_dir);
        fs::create_directories(state_dir);
        soak::write_file(state_dir / host::kStateFileName, bytes);
        host::StateStore store(state_dir.string());
        std::string error, report;
        EXPECT_TRUE(store.open(error)) << error;
        Session s(config());
        EXPECT_TRUE(store.load_into(*s.machine, report, error)) << error;
        if (expect_damaged) {
            EXPECT_NE(report.find("starting fresh"), std::string::npos) << report;
            EXPECT_FALSE(fs::exists(store.file_path()));
            // Kept aside unchanged, under a name of its own.
            int kept = 0;
            for (const std::string& name : soak::directory_names(state_dir)) {
                if (soak::starts_with(name, std::string(host::kStateFileName) + ".damaged-")) {
                    EXPECT_SAME_BYTES(soak::read_file(state_dir / name), bytes);
                    ++kept;
                }
            }
            EXPECT_EQ(kept, 1);
            EXPECT_EQ(soak::restore_buffer(*s.machine), nullptr);
        } else {
            EXPECT_EQ(report, "");
        }
        std::vector<std::string> list;
        s.hooks.add(soak::key_step(soak::key::f9));
        s.hooks.add(soak::call_step([&list](pc98::Machine& m) { list = restore_list(m); }));
        s.hooks.add_keys({soak::key::esc, soak::key::q, soak::key::y});
        s.run();
        EXPECT_TRUE(s.result.terminated);
        EXPECT_EQ(s.result.exit_code, 0);
        EXPECT_TRUE(store.save_from(*s.machine, error)) << error;
        // What the run left loads again whole.
        Session again(config());
        EXPECT_TRUE(store.load_into(*again.machine, report, error)) << error;
        EXPECT_EQ(report, "");
        EXPECT_NE(soak::restore_buffer(*again.machine), nullptr);
        return list;
    }

    static inline Bytes* state_ = nullptr;
    static inline std::vector<Bytes>* snapshots_ = nullptr;
    testsupport::TempDir dir{"state-faults"};
};

const std::vector<std::string> kEmptyList(8, "NO_DATA  -");

} // namespace

TEST_F(StateFaults, the_whole_state_brings_back_the_snapshots) {
    const std::vector<std::string> list = run_with_state(*state_, false);
    EXPECT_EQ(list[0], "HAS_DATA 2");
    EXPECT_EQ(list[1], "HAS_DATA 1");
    // And their contents: the next run's buffer holds the same two snapshots.
    Session s(config());
    host::StateStore store((dir / "state").string());
    std::string error, report;
    ASSERT_TRUE(store.open(error)) << error;
    ASSERT_TRUE(store.load_into(*s.machine, report, error)) << error;
    ASSERT_NE(soak::restore_buffer(*s.machine), nullptr);
    EXPECT_EQ(soak::slot_document(*soak::restore_buffer(*s.machine), 0), (*snapshots_)[0]);
    EXPECT_EQ(soak::slot_document(*soak::restore_buffer(*s.machine), 1), (*snapshots_)[1]);
}

TEST_F(StateFaults, a_state_cut_off_anywhere_is_kept_aside_and_the_run_starts_fresh) {
    const size_t size = state_->size();
    // Every field boundary of the header and the section lengths, the last bytes, and seeded
    // points in between (most of the file is expanded memory pages).
    std::set<size_t> cuts = {
        0,       1,       7,       8,           11,           12,       15,       16,      16 + 63,
        16 + 64, 16 + 67, 16 + 68, 16 + 68 + 8, 16 + 68 + 16, size - 5, size - 4, size - 1};
    std::mt19937_64 random(4242);
    while (cuts.size() < 48) {
        cuts.insert(random() % size);
    }
    for (const size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(size));
        const Bytes cut_state(state_->begin(), state_->begin() + static_cast<ptrdiff_t>(cut));
        EXPECT_EQ(run_with_state(cut_state, true), kEmptyList);
        if (HasFailure()) {
            return;
        }
    }
}

TEST_F(StateFaults, a_state_with_any_byte_changed_is_kept_aside_and_the_run_starts_fresh) {
    std::mt19937_64 random(99);
    for (int i = 0; i < 24; ++i) {
        Bytes damaged = *state_;
        const size_t at = i < 4 ? static_cast<size_t>(i) * 5 : random() % damaged.size();
        damaged[at] = static_cast<uint8_t>(damaged[at] ^ (1u << (random() % 8)));
        SCOPED_TRACE("bit changed at " + std::to_string(at));
        EXPECT_EQ(run_with_state(damaged, true), kEmptyList);
        if (HasFailure()) {
            return;
        }
    }
}

// The runner reports the damaged file, keeps it, runs the program, and leaves a good state.
TEST_F(StateFaults, the_runner_given_a_cut_off_state_reports_it_and_runs) {
    const fs::path state_dir = dir / "state";
    fs::create_directories(state_dir);
    const Bytes cut(state_->begin(), state_->begin() + static_cast<ptrdiff_t>(state_->size() / 2));
    soak::write_file(state_dir / host::kStateFileName, cut);
    const testsupport::ProcessResult r = testsupport::run_headless(
        dir.path(), "run\nkey 6A 00\nrun\ntext list.txt\nkey 00 1B\nkey 10 71\nkey 15 79\nrun\n",
        {"--state", state_dir.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("starting fresh"), std::string::npos) << r.err;
    const std::vector<std::string> lines = testsupport::text_lines(dir / "list.txt");
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[4].substr(70, 7), "NO_DATA");
    host::SavedState saved;
    std::string error;
    EXPECT_TRUE(host::parse_state(soak::read_file(state_dir / host::kStateFileName), saved, error))
        << error;
}
