// The restore buffer against a failing EMS driver, through whole runs of the program: the n-th
// mapping call fails, for every mapping that a snapshot, a restore or a preview makes. After
// each failure the status line says "EMS error" (a refused unmap with an ordinary error status
// is let pass, as the driver convention wants), the snapshots already in expanded memory are
// untouched, a half-taken snapshot is never listed as complete, a half-done restore has
// replaced the document only up to the failure, and the next attempt works.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "editor/restore/mode.h"
#include "tests/support/support.h"
#include "tests/support/whole_runs.h"
#include "tools/soak/driver.h"

namespace {

using soak::Bytes;
using soak::Session;

using testsupport::expect_clean_run;

using testsupport::paint_stroke;

const pc98::Ems::Handle& buffer(const pc98::Machine& m) {
    const pc98::Ems::Handle* h = soak::restore_buffer(m);
    if (h == nullptr) {
        ADD_FAILURE() << "no restore buffer in expanded memory";
        // A handle of 145 pages of zeros in a driver of its own: no slot in use.
        static pc98::Ems empty;
        static const uint16_t handle = [] {
            pc98::MachineConfig c;
            c.ems = pc98::EmsKind::lim40;
            c.ems_pages = 145;
            empty.reset(c);
            const auto n = empty.allocate(145).dx;
            for (uint16_t l = 0; l < 145; ++l) {
                std::memset(empty.page_bytes(n, l), 0, pc98::Ems::kPageBytes);
            }
            return n;
        }();
        return empty.handles()[handle];
    }
    return *h;
}

// The directory bytes this program may write (flags and age of each slot).
std::vector<uint8_t> directory(const pc98::Machine& m) {
    std::vector<uint8_t> d;
    for (int s = 0; s < soak::kSlots; ++s) {
        d.push_back(soak::slot_flags(buffer(m), s));
        d.push_back(soak::slot_age(buffer(m), s));
    }
    return d;
}

// The ages of the listed snapshots are 1..n, one each.
void expect_ages_in_order(const pc98::Machine& m) {
    std::multiset<int> ages;
    for (int s = 0; s < soak::kSlots; ++s) {
        if ((soak::slot_flags(buffer(m), s) & 3) == 1) {
            ages.insert(soak::slot_age(buffer(m), s));
        }
    }
    int expected = 1;
    for (int a : ages) {
        EXPECT_EQ(a, expected++) << "snapshot ages are not 1..n";
    }
}

// The groups of nine plane words a snapshot is made of, compared between two documents.
bool same_group(const Bytes& a, const Bytes& b, size_t g) {
    for (size_t j = 0; j < soak::kPlanes; ++j) {
        const size_t at = j * soak::kPlaneBytes + 2 * g;
        if (a[at] != b[at] || a[at + 1] != b[at + 1]) {
            return false;
        }
    }
    return true;
}

// A restore that stopped part way: the document holds the snapshot's groups up to some group
// and its own from there on.
void expect_prefix_restored(const Bytes& document, const Bytes& snapshot, const Bytes& before) {
    size_t g = 0;
    while (g < soak::kGroups && same_group(document, snapshot, g)) {
        ++g;
    }
    for (size_t rest = g; rest < soak::kGroups; ++rest) {
        if (!same_group(document, before, rest)) {
            ADD_FAILURE() << "group " << rest << " is neither restored nor as it was (the "
                          << "restored run ends at group " << g << ")";
            return;
        }
    }
}

struct Shared {
    Bytes a, b, c;
    std::vector<uint8_t> dir;
};

// Remembers the first snapshot as `a`, the document, which must differ from it, as `b`, and the
// directory.
void remember_snapshot_and_document(soak::StepHooks& run, const std::shared_ptr<Shared>& shared) {
    run.add(soak::call_step([shared](pc98::Machine& m) {
        shared->a = soak::slot_document(buffer(m), 0);
        shared->b = soak::document_planes(m);
        shared->dir = directory(m);
        ASSERT_NE(shared->a, shared->b);
    }));
}

class EmsFaults : public ::testing::TestWithParam<uint8_t> {
  protected:
    void SetUp() override { soak::write_file(dir / "IMAGE.VEL", soak::sample_image(21)); }

    pc98::MachineConfig config(uint32_t fail_at = 0) const {
        pc98::MachineConfig c;
        c.dir = dir.path().string();
        c.ems_faults = {{.at = fail_at, .status = GetParam(), .function = 0x44}};
        return c;
    }

    // The mapping calls (first, last) that `op` makes after `setup`, in a run without faults.
    std::pair<uint32_t, uint32_t> mapping_calls(const std::function<void(soak::StepHooks&)>& setup,
                                                const std::function<void(soak::StepHooks&)>& op) {
        Session s(config());
        uint32_t before = 0, after = 0;
        setup(s.hooks);
        s.hooks.add(soak::call_step([&](pc98::Machine& m) { before = m.ems.map_calls(); }));
        op(s.hooks);
        s.hooks.add(soak::call_step([&](pc98::Machine& m) { after = m.ems.map_calls(); }));
        s.run();
        EXPECT_GT(after, before);
        RecordProperty("mapping_calls", static_cast<int>(after - before));
        return {before + 1, after};
    }

    // One run for each mapping call that `op` makes after `setup`, that call failing: `steps`
    // adds what follows `setup` before the program quits, sharing what it captures in `shared`.
    void each_failing_mapping_call(
        const std::function<void(soak::StepHooks&)>& setup,
        const std::function<void(soak::StepHooks&)>& op,
        const std::function<void(soak::StepHooks&, const std::shared_ptr<Shared>&)>& steps) {
        const auto [first, last] = mapping_calls(setup, op);
        for (uint32_t k = first; k <= last; ++k) {
            SCOPED_TRACE("mapping call " + std::to_string(k));
            Session s(config(k));
            setup(s.hooks);
            steps(s.hooks, std::make_shared<Shared>());
            s.hooks.add_keys({soak::key::q, soak::key::y});
            s.run();
            expect_clean_run(s);
            if (HasFailure()) {
                return;
            }
        }
    }

    bool reports_every_failure() const { return GetParam() == 0xFF; }

    void expect_reported(const pc98::Machine& m) {
        if (reports_every_failure()) {
            EXPECT_TRUE(soak::starts_with(soak::status_line(m), "EMS error"))
                << soak::status_line(m);
        }
    }

    testsupport::TempDir dir{"ems-faults"};
};

} // namespace

TEST_P(EmsFaults, a_mapping_failure_anywhere_in_a_snapshot_keeps_the_earlier_snapshots) {
    auto setup = [](soak::StepHooks& h) {
        h.add(soak::key_step(soak::key::ctrl_f9));
        paint_stroke(h, 330, 220, 950, 600);
    };
    auto take = [](soak::StepHooks& h) { h.add(soak::key_step(soak::key::ctrl_f9)); };
    each_failing_mapping_call(
        setup, take, [&](soak::StepHooks& run, const std::shared_ptr<Shared>& shared) {
            remember_snapshot_and_document(run, shared);
            take(run);
            run.add(soak::call_step([this, shared](pc98::Machine& m) {
                const pc98::Ems::Handle& h = buffer(m);
                EXPECT_EQ(soak::slot_document(h, 0), shared->a);
                EXPECT_EQ(soak::slot_flags(h, 0), shared->dir[0]);
                EXPECT_EQ(soak::slot_age(h, 0), shared->dir[1]);
                const bool reported = soak::starts_with(soak::status_line(m), "EMS error");
                expect_reported(m);
                // A snapshot that is listed is whole; one that is not reported failed is listed.
                if ((soak::slot_flags(h, 1) & 1) != 0) {
                    EXPECT_EQ(soak::slot_document(h, 1), shared->b);
                } else {
                    EXPECT_TRUE(reported) << "the snapshot is missing and nothing was said";
                }
                expect_ages_in_order(m);
                EXPECT_EQ(soak::document_planes(m), shared->b);
            }));
            take(run);
            run.add(soak::call_step([shared](pc98::Machine& m) {
                const pc98::Ems::Handle& h = buffer(m);
                ASSERT_GE(soak::newest_slot(h), 0);
                EXPECT_EQ(soak::slot_document(h, soak::newest_slot(h)), shared->b);
                EXPECT_EQ(soak::slot_document(h, 0), shared->a);
                expect_ages_in_order(m);
            }));
        });
}

TEST_P(EmsFaults, a_mapping_failure_anywhere_in_a_restore_replaces_only_a_prefix_and_retries) {
    auto setup = [](soak::StepHooks& h) {
        h.add(soak::key_step(soak::key::ctrl_f9));
        paint_stroke(h, 330, 220, 950, 600);
        paint_stroke(h, 950, 220, 330, 600);
        h.add(soak::key_step(soak::key::f9));
    };
    auto restore = [](soak::StepHooks& h) { h.add_keys({soak::key::f9, soak::key::y}); };
    each_failing_mapping_call(
        setup, restore, [&](soak::StepHooks& run, const std::shared_ptr<Shared>& shared) {
            remember_snapshot_and_document(run, shared);
            restore(run);
            run.add(soak::call_step([this, shared](pc98::Machine& m) {
                expect_reported(m);
                EXPECT_EQ(directory(m), shared->dir) << "a restore changed the directory";
                EXPECT_EQ(soak::slot_document(buffer(m), 0), shared->a);
                expect_prefix_restored(soak::document_planes(m), shared->a, shared->b);
            }));
            restore(run);
            run.add(soak::call_step([shared](pc98::Machine& m) {
                EXPECT_EQ(soak::document_planes(m), shared->a);
                EXPECT_EQ(soak::slot_document(buffer(m), 0), shared->a);
            }));
            run.add(soak::key_step(soak::key::esc));
            run.add(soak::call_step([](pc98::Machine& m) {
                std::string where;
                EXPECT_TRUE(soak::canvas_matches_redraw(m, where)) << where;
            }));
        });
}

TEST_P(EmsFaults, a_mapping_failure_anywhere_in_a_preview_changes_neither_snapshots_nor_document) {
    auto setup = [](soak::StepHooks& h) {
        h.add(soak::key_step(soak::key::ctrl_f9));
        paint_stroke(h, 330, 220, 950, 600);
        h.add(soak::key_step(soak::key::ctrl_f9));
        paint_stroke(h, 950, 220, 330, 600);
    };
    // Entering restore mode previews the newest snapshot, the down arrow the one before it.
    auto preview = [](soak::StepHooks& h) { h.add_keys({soak::key::f9, soak::key::down}); };
    each_failing_mapping_call(setup, preview,
                              [&](soak::StepHooks& run, const std::shared_ptr<Shared>& shared) {
                                  run.add(soak::call_step([shared](pc98::Machine& m) {
                                      shared->a = soak::slot_document(buffer(m), 0);
                                      shared->b = soak::slot_document(buffer(m), 1);
                                      shared->c = soak::document_planes(m);
                                      shared->dir = directory(m);
                                  }));
                                  preview(run);
                                  run.add(soak::call_step([this, shared](pc98::Machine& m) {
                                      expect_reported(m);
                                      EXPECT_EQ(directory(m), shared->dir);
                                      EXPECT_EQ(soak::slot_document(buffer(m), 0), shared->a);
                                      EXPECT_EQ(soak::slot_document(buffer(m), 1), shared->b);
                                      EXPECT_EQ(soak::document_planes(m), shared->c);
                                  }));
                                  // The preview works again once the driver does.
                                  run.add(soak::key_step(soak::key::up));
                                  run.add(soak::call_step([shared](pc98::Machine& m) {
                                      EXPECT_EQ(editor::selected_row(), 0);
                                      EXPECT_TRUE(soak::screen_shows_preview(m, shared->b));
                                  }));
                                  run.add(soak::key_step(soak::key::esc));
                                  run.add(soak::call_step([shared](pc98::Machine& m) {
                                      std::string where;
                                      EXPECT_TRUE(soak::canvas_matches_redraw(m, where)) << where;
                                      EXPECT_EQ(soak::document_planes(m), shared->c);
                                  }));
                              });
}

// A driver that refuses every mapping from some point on: every use of the restore buffer
// reports its error, the document is never touched, and the program still quits normally.
TEST_P(EmsFaults, a_driver_that_stops_mapping_for_good_leaves_the_program_usable) {
    pc98::MachineConfig c = config();
    Session probe(c);
    uint32_t start = 0;
    probe.hooks.add(soak::call_step([&](pc98::Machine& m) { start = m.ems.map_calls(); }));
    probe.run();
    c.ems_faults = {{.at = start + 1, .status = GetParam(), .persistent = true, .function = 0x44}};
    Session s(c);
    auto before = std::make_shared<Bytes>();
    s.hooks.add(
        soak::call_step([before](pc98::Machine& m) { *before = soak::document_planes(m); }));
    for (uint16_t k : {soak::key::ctrl_f9, soak::key::f9, soak::key::down, soak::key::f9,
                       soak::key::y, soak::key::esc, soak::key::ctrl_f9}) {
        s.hooks.add(soak::key_step(k));
        s.hooks.add(soak::call_step([this, before](pc98::Machine& m) {
            expect_reported(m);
            EXPECT_EQ(soak::document_planes(m), *before);
        }));
    }
    s.hooks.add(soak::call_step([](pc98::Machine& m) {
        std::string where;
        EXPECT_TRUE(soak::canvas_matches_redraw(m, where)) << where;
    }));
    s.hooks.add_keys({soak::key::q, soak::key::y});
    s.run();
    expect_clean_run(s);
}

INSTANTIATE_TEST_SUITE_P(status, EmsFaults, ::testing::Values(uint8_t{0x80}, uint8_t{0xFF}),
                         [](const ::testing::TestParamInfo<uint8_t>& p) {
                             return p.param == 0xFF ? std::string("ffh") : std::string("80h");
                         });

// Without a usable restore buffer nothing may call the driver after start-up, whatever keys
// the restore function gets.
struct Unusable {
    const char* name;
    pc98::EmsKind kind;
    uint16_t pages;
    int32_t unallocated_limit;
};

class UnusableBuffer : public ::testing::TestWithParam<Unusable> {};

TEST_P(UnusableBuffer, no_ems_call_follows_start_up_whatever_the_restore_keys) {
    testsupport::TempDir dir("ems-unusable");
    soak::write_file(dir / "IMAGE.VEL", soak::sample_image(5));
    pc98::MachineConfig c;
    c.dir = dir.path().string();
    c.ems = GetParam().kind;
    c.ems_pages = GetParam().pages;
    c.ems_unallocated_limit = GetParam().unallocated_limit;
    Session s(c);
    auto calls = std::make_shared<uint64_t>(0);
    s.hooks.add(soak::call_step([calls](pc98::Machine& m) { *calls = m.counters.ems_calls; }));
    for (uint16_t k : {soak::key::ctrl_f9, soak::key::f9, soak::key::down, soak::key::up,
                       soak::key::f9, soak::key::y, soak::key::esc, soak::key::ctrl_f9,
                       soak::key::f9, soak::key::f9, soak::key::n, soak::key::esc}) {
        s.hooks.add(soak::key_step(k));
    }
    s.hooks.add(soak::call_step([calls](pc98::Machine& m) {
        EXPECT_EQ(m.counters.ems_calls, *calls);
        std::string where;
        EXPECT_TRUE(soak::canvas_matches_redraw(m, where)) << where;
    }));
    s.hooks.add_keys({soak::key::q, soak::key::y});
    s.run();
    expect_clean_run(s);
    EXPECT_EQ(s.machine->counters.ems_calls, *calls);
}

INSTANTIATE_TEST_SUITE_P(
    drivers, UnusableBuffer,
    ::testing::Values(Unusable{"none", pc98::EmsKind::none, 0, -1},
                      Unusable{"too_few_pages", pc98::EmsKind::lim40, 144, -1},
                      Unusable{"too_few_free", pc98::EmsKind::lim32, 2048, 100}),
    [](const ::testing::TestParamInfo<Unusable>& p) { return std::string(p.param.name); });

// A run whose set-up allocates and names the buffer but cannot map its directory to clear it
// runs on without the restore function. The handle it leaves must not be taken over later with
// its directory as the fresh pages left it, or the next run lists eight snapshots that were
// never taken, and restoring one fills the document with whatever the pages held.
TEST(RestoreBufferSetUp, a_directory_that_could_not_be_cleared_lists_no_snapshots_later) {
    for (const uint8_t status : {uint8_t{0x80}, uint8_t{0xFF}}) {
        SCOPED_TRACE("status " + std::to_string(status));
        testsupport::TempDir dir("ems-uncleared");
        soak::write_file(dir / "IMAGE.VEL", soak::sample_image(9));
        pc98::MachineConfig c;
        c.dir = dir.path().string();
        c.ems_faults = {{.at = 1, .status = status, .function = 0x44}}; // the directory's mapping
        Session first(c);
        first.hooks.add_keys({soak::key::q, soak::key::y});
        first.run();
        expect_clean_run(first);

        c.ems_faults = {};
        Session second(c);
        std::string error;
        ASSERT_TRUE(second.machine->ems.load_state(first.machine->ems.save_state(), error))
            << error;
        std::vector<std::string> rows;
        second.hooks.add(soak::key_step(soak::key::f9));
        second.hooks.add(soak::call_step([&rows](pc98::Machine& m) {
            for (int r = 4; r < 12; ++r) {
                std::string s;
                for (int col = 70; col < 77; ++col) {
                    s.push_back(static_cast<char>(m.text.cell(col, r) & 0xFF));
                }
                rows.push_back(s);
            }
        }));
        second.hooks.add_keys({soak::key::esc, soak::key::q, soak::key::y});
        second.run();
        expect_clean_run(second);
        EXPECT_EQ(rows, std::vector<std::string>(8, "NO_DATA"));
    }
}
