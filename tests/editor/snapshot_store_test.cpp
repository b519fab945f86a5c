// The snapshot store against the machine's EMS driver: set-up of the restore buffer in each of
// its branches, slot choice and age bookkeeping, the layout of a snapshot in the handle, and the
// copies in both directions.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "editor/document/planes.h"
#include "editor/frame/startup.h"
#include "editor/frame/state.h"
#include "editor/restore/ems.h"
#include "editor/restore/mode.h"
#include "editor/restore/store.h"
#include "editor/text/text.h"
#include "editor_session.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "restore_session.h"

namespace {

using namespace editor;

constexpr uint8_t kName[8] = {'T', 'O', 'V', 'A', 'R', 'B', 'U', 'F'};
constexpr uint32_t kDocumentBytes = 9u * kPlaneBytes;
using test_session::kInitMaps;
using test_session::kTakeMaps;

class SnapshotStore : public ::testing::Test, protected test_session::FreshRestoreProgram {
  protected:
    // A later run of the program on the same machine: expanded memory keeps what it held.
    void rerun() {
        reset_program_state();
        assign_planes(first_free_paragraph());
    }

    uint32_t plane_base(int i) const { return uint32_t{plane_set().entry[i].seg} * 16; }

    // Every byte different from its neighbours and from the same byte of the other planes, so
    // a swapped byte, word or plane shows.
    void fill_planes(int seed) {
        for (int i = 0; i < kPlaneCount; ++i) {
            for (uint32_t b = 0; b < kPlaneBytes; ++b) {
                m->write8(plane_base(i) + b,
                          static_cast<uint8_t>(b * 7 + (b >> 8) + i * 29 + seed * 101));
            }
        }
    }
    std::vector<uint8_t> planes() {
        std::vector<uint8_t> bytes;
        bytes.reserve(kDocumentBytes);
        for (int i = 0; i < kPlaneCount; ++i) {
            for (uint32_t b = 0; b < kPlaneBytes; ++b) {
                bytes.push_back(m->read8(plane_base(i) + b));
            }
        }
        return bytes;
    }

    const pc98::Ems::Handle& handle_view(uint16_t h) const { return m->ems.handles().at(h); }
    std::span<const uint8_t, pc98::Ems::kPageBytes> page(uint16_t logical) const {
        return handle_view(restore_handle()).page(logical);
    }
    // Every page's bytes of a handle.
    std::vector<std::vector<uint8_t>> pages_of(uint16_t h) const {
        std::vector<std::vector<uint8_t>> pages;
        for (size_t l = 0; l < handle_view(h).page_count(); ++l) {
            const auto bytes = handle_view(h).page(l);
            pages.emplace_back(bytes.begin(), bytes.end());
        }
        return pages;
    }
    uint8_t flags_of(uint8_t s) const { return page(0)[10u * s + 7]; }
    uint8_t age_of(uint8_t s) const { return page(0)[10u * s + 8]; }
    // Age per slot, 0 for a slot without data.
    std::vector<int> ages() const {
        std::vector<int> out;
        for (uint8_t s = 0; s < 8; ++s) {
            out.push_back((flags_of(s) & 1) != 0 ? age_of(s) : 0);
        }
        return out;
    }
    // Writes a directory byte the way another program sharing the handle would.
    void poke_directory(uint16_t h, uint8_t s, uint16_t field, uint8_t value) {
        ASSERT_EQ(m->ems.map(0, 0, h).ah, 0);
        *m->ems.frame_byte(static_cast<uint16_t>(10 * s + field)) = value;
        m->ems.map(0, kUnmapPage, h);
    }
    void fill_page(uint16_t h, uint16_t logical, uint8_t seed) {
        ASSERT_EQ(m->ems.map(0, logical, h).ah, 0);
        uint8_t* p = m->ems.frame_byte(0);
        for (uint32_t i = 0; i < pc98::Ems::kPageBytes; ++i) {
            p[i] = static_cast<uint8_t>(i * 13 + logical + seed);
        }
        m->ems.map(0, kUnmapPage, h);
    }
    uint16_t free_pages() { return m->ems.page_counts().bx; }
    // The status line from column 3, trailing blanks dropped.
    std::string status_line() const {
        std::string line;
        for (int c = 3; c < 80; ++c) {
            const uint8_t code = static_cast<uint8_t>(m->text.cell(c, 24));
            line.push_back(code == 0 ? ' ' : static_cast<char>(code));
        }
        return line.substr(0, line.find_last_not_of(' ') + 1);
    }
    void take_n(int n) {
        for (int k = 0; k < n; ++k) {
            fill_planes(k);
            ASSERT_EQ(take_snapshot(), 1);
        }
    }
};

// ---- Set-up --------------------------------------------------------------------------------

TEST_F(SnapshotStore, found_handle_with_enough_pages_is_taken_over_and_extra_pages_untouched) {
    for (uint16_t pages : {uint16_t{145}, uint16_t{200}}) {
        SCOPED_TRACE(pages);
        boot();
        const pc98::EmsRegs alloc = m->ems.allocate(pages);
        ASSERT_EQ(alloc.ah, 0);
        const uint16_t h = alloc.dx;
        ASSERT_EQ(m->ems.set_handle_name(h, kName).ah, 0);
        for (uint16_t k = 0; k < pages; ++k) {
            fill_page(h, k, 0x40);
        }
        // An earlier run's directory: slot 3 holds the only snapshot.
        for (uint8_t s = 0; s < 8; ++s) {
            poke_directory(h, s, 7, s == 3 ? 1 : 0);
        }
        poke_directory(h, 3, 8, 1);
        const std::vector<std::vector<uint8_t>> before = pages_of(h);

        ASSERT_EQ(restore_buffer_init(), 1);
        EXPECT_EQ(restore_flags(), kRestoreKeep | kRestoreUsable);
        EXPECT_EQ(restore_handle(), h);
        EXPECT_EQ(pages_of(h), before) << "nothing is cleared in a found handle";

        fill_planes(5);
        ASSERT_EQ(take_snapshot(), 1);
        EXPECT_EQ(ages(), (std::vector<int>{2, 0, 0, 1, 0, 0, 0, 0}));
        restore_buffer_shutdown();
        const std::vector<std::vector<uint8_t>> after = pages_of(h);
        for (uint16_t k = 145; k < pages; ++k) {
            EXPECT_EQ(after[k], before[k]) << "page " << k;
        }
        for (uint32_t i = 0; i < pc98::Ems::kPageBytes; ++i) {
            if (i < 80 && (i % 10 == 7 || i % 10 == 8)) {
                continue;
            }
            ASSERT_EQ(page(0)[i], before[0][i]) << "directory byte " << i;
        }
    }
}

TEST_F(SnapshotStore, found_handle_with_144_pages_is_deallocated_and_replaced) {
    boot();
    const uint16_t total_free = free_pages();
    const uint16_t h = m->ems.allocate(144).dx;
    ASSERT_EQ(m->ems.set_handle_name(h, kName).ah, 0);
    for (uint8_t s = 0; s < 8; ++s) {
        poke_directory(h, s, 7, 1);
    }

    ASSERT_EQ(restore_buffer_init(), 1);
    EXPECT_EQ(restore_flags(), kRestoreKeep | kRestoreUsable);
    EXPECT_EQ(free_pages(), total_free - 145) << "the 144 pages went back to the driver";
    EXPECT_EQ(handle_view(restore_handle()).page_count(), 145u);
    EXPECT_EQ(handle_view(restore_handle()).name,
              (std::array<uint8_t, 8>{'T', 'O', 'V', 'A', 'R', 'B', 'U', 'F'}));
    EXPECT_EQ(ages(), std::vector<int>(8, 0));
}

TEST_F(SnapshotStore, without_a_found_handle_a_named_one_is_allocated_with_empty_directory) {
    boot();
    const uint16_t total_free = free_pages();
    const uint64_t calls = m->counters.ems_calls;
    ASSERT_EQ(restore_buffer_init(), 1);
    // Status, version, frame, search, free pages, allocate, name, map and unmap.
    EXPECT_EQ(m->counters.ems_calls - calls, 9u);
    EXPECT_EQ(restore_flags(), kRestoreKeep | kRestoreUsable);
    EXPECT_EQ(free_pages(), total_free - 145);
    EXPECT_EQ(handle_view(restore_handle()).name,
              (std::array<uint8_t, 8>{'T', 'O', 'V', 'A', 'R', 'B', 'U', 'F'}));
    for (uint8_t s = 0; s < 8; ++s) {
        EXPECT_EQ(flags_of(s), 0);
    }
    EXPECT_EQ(restore_frame_segment(), pc98::Ems::kFrameSegment);
    EXPECT_EQ(m->ems.frame_byte(0), nullptr) << "the directory is unmapped again";
}

TEST_F(SnapshotStore, too_few_unallocated_pages_leaves_the_buffer_unusable) {
    pc98::MachineConfig config;
    config.ems_unallocated_limit = 144;
    boot(config);
    const uint16_t total_free = m->ems.page_counts().bx;
    ASSERT_EQ(restore_buffer_init(), 1);
    EXPECT_EQ(restore_flags(), 0);
    EXPECT_EQ(m->ems.page_counts().bx, total_free);
}

TEST_F(SnapshotStore, naming_failure_gives_the_pages_back_and_runs_on_without_restore) {
    pc98::MachineConfig config;
    config.ems_faults = {{.at = 1, .status = 0xFF, .persistent = true, .function = 0x53}};
    boot(config);
    const uint16_t total_free = free_pages();
    ASSERT_EQ(restore_buffer_init(), 1);
    EXPECT_EQ(restore_flags(), 0) << "neither usable nor kept";
    EXPECT_EQ(free_pages(), total_free);
}

TEST_F(SnapshotStore, driver_3_2_gets_an_unnamed_kept_handle_on_every_run_without_search) {
    pc98::MachineConfig config;
    config.ems = pc98::EmsKind::lim32;
    boot(config);
    const uint16_t total_free = free_pages();
    const uint64_t calls = m->counters.ems_calls;
    ASSERT_EQ(restore_buffer_init(), 1);
    // Status, version, frame, free pages, allocate, map and the refused unmap: no search, no name.
    EXPECT_EQ(m->counters.ems_calls - calls, 7u);
    EXPECT_EQ(restore_flags(), kRestoreKeep | kRestoreUsable);
    const uint16_t first = restore_handle();
    EXPECT_EQ(handle_view(first).name, (std::array<uint8_t, 8>{}));

    fill_planes(1);
    const std::vector<uint8_t> taken = planes();
    EXPECT_EQ(take_snapshot(), 1);
    EXPECT_EQ(ages(), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0}));
    fill_planes(2);
    draw_restore_list();
    EXPECT_EQ(restore_snapshot(), 1);
    EXPECT_EQ(planes(), taken);
    restore_buffer_shutdown();
    EXPECT_TRUE(handle_view(first).allocated);

    rerun();
    ASSERT_EQ(restore_buffer_init(), 1);
    EXPECT_NE(restore_handle(), first);
    EXPECT_TRUE(handle_view(first).allocated);
    EXPECT_EQ(free_pages(), total_free - 2 * 145);
}

TEST_F(SnapshotStore, without_a_driver_no_operation_calls_int67) {
    pc98::MachineConfig config;
    config.ems = pc98::EmsKind::none;
    boot(config);
    ASSERT_EQ(restore_buffer_init(), 1);
    EXPECT_EQ(restore_flags(), 0);
    fill_planes(3);
    const std::vector<uint8_t> document = planes();
    // No snapshot can be taken; the user is told and the take is not an EMS failure.
    EXPECT_EQ(take_snapshot(), 1);
    EXPECT_EQ(status_line(), "No restore function");
    EXPECT_EQ(restore_snapshot(), 1);
    EXPECT_EQ(planes(), document);
    restore_buffer_shutdown();
    EXPECT_EQ(m->counters.ems_calls, 0u);
}

TEST_F(SnapshotStore, shutdown_unmaps_the_frame_and_the_next_run_finds_the_snapshots) {
    boot();
    ASSERT_EQ(restore_buffer_init(), 1);
    fill_planes(4);
    const std::vector<uint8_t> taken = planes();
    ASSERT_EQ(take_snapshot(), 1);
    const uint16_t h = restore_handle();
    restore_buffer_shutdown();
    for (uint16_t physical = 0; physical < 4; ++physical) {
        EXPECT_EQ(m->ems.frame_byte(static_cast<uint16_t>(physical * 16384)), nullptr);
    }
    EXPECT_TRUE(handle_view(h).allocated);

    rerun();
    ASSERT_EQ(restore_buffer_init(), 1);
    EXPECT_EQ(restore_handle(), h);
    EXPECT_EQ(ages(), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0}));
    fill_planes(9);
    draw_restore_list();
    ASSERT_EQ(restore_snapshot(), 1);
    EXPECT_EQ(planes(), taken);
}

// ---- Taking ---------------------------------------------------------------------------------

TEST_F(SnapshotStore, empty_buffer_fills_slots_in_order_with_ages_one_to_eight) {
    boot();
    ASSERT_EQ(restore_buffer_init(), 1);
    std::vector<int> expected(8, 0);
    for (uint8_t k = 0; k < 8; ++k) {
        fill_planes(k);
        ASSERT_EQ(take_snapshot(), 1);
        expected[k] = k + 1;
        EXPECT_EQ(ages(), expected);
    }
}

TEST_F(SnapshotStore, full_buffer_overwrites_the_age_one_slot_and_renumbers) {
    boot();
    ASSERT_EQ(restore_buffer_init(), 1);
    take_n(8);
    fill_planes(50);
    const std::vector<uint8_t> newest = planes();
    ASSERT_EQ(take_snapshot(), 1);
    EXPECT_EQ(ages(), (std::vector<int>{8, 1, 2, 3, 4, 5, 6, 7}));
    ASSERT_EQ(take_snapshot(), 1);
    EXPECT_EQ(ages(), (std::vector<int>{7, 8, 1, 2, 3, 4, 5, 6}));

    fill_planes(51);
    draw_restore_list(); // row 0 = slot 1 (newest), row 1 = slot 0
    select_next_row();
    ASSERT_EQ(selected_slot(), 0);
    ASSERT_EQ(restore_snapshot(), 1);
    EXPECT_EQ(planes(), newest);
}

// A refused mapping must not pass: the copy would land in whatever page physical page 1 still
// showed and the slot would be marked complete.
TEST_F(SnapshotStore, refused_data_mapping_on_full_buffer_empties_slot_and_next_take_mends_ages) {
    for (uint8_t status : {uint8_t{0x80}, uint8_t{0x8A}, uint8_t{0xFF}}) {
        SCOPED_TRACE(status);
        pc98::MachineConfig config;
        config.ems_faults = {{.at = kInitMaps + 8 * kTakeMaps + 1 + 6, // 6th data page
                              .status = status,
                              .function = 0x44}};
        boot(config);
        ASSERT_EQ(restore_buffer_init(), 1);
        take_n(8);
        fill_planes(60);
        EXPECT_EQ(take_snapshot(), 0);
        EXPECT_EQ(status_line(), "EMS error");
        EXPECT_EQ(ages(), (std::vector<int>{0, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(m->ems.frame_byte(16384), nullptr) << "the data page is unmapped";

        ASSERT_EQ(take_snapshot(), 1);
        EXPECT_EQ(ages(), (std::vector<int>{8, 1, 2, 3, 4, 5, 6, 7}));
    }
}

TEST_F(SnapshotStore, refused_directory_mapping_reports_ems_error_and_changes_nothing) {
    pc98::MachineConfig config;
    config.ems_faults = {{.at = kInitMaps + 1, .status = 0x80, .function = 0x44}};
    boot(config);
    ASSERT_EQ(restore_buffer_init(), 1);
    EXPECT_EQ(take_snapshot(), 0);
    EXPECT_EQ(status_line(), "EMS error");
    EXPECT_EQ(ages(), std::vector<int>(8, 0));
}

TEST_F(SnapshotStore, full_buffer_without_age_one_reports_full_and_changes_nothing) {
    boot();
    ASSERT_EQ(restore_buffer_init(), 1);
    take_n(8);
    for (uint8_t s = 0; s < 8; ++s) {
        poke_directory(restore_handle(), s, 8, static_cast<uint8_t>(s + 2));
    }
    const std::vector<std::vector<uint8_t>> before = pages_of(restore_handle());
    fill_planes(70);
    EXPECT_EQ(take_snapshot(), 1);
    EXPECT_EQ(status_line(), "Restore buffer is full");
    EXPECT_EQ(pages_of(restore_handle()), before);
}

TEST_F(SnapshotStore, reserved_entry_neither_counts_for_ages_nor_moves) {
    boot();
    ASSERT_EQ(restore_buffer_init(), 1);
    take_n(3); // slots 0..2, ages 1..3
    poke_directory(restore_handle(), 0, 7, 0x03);
    ASSERT_EQ(take_snapshot(), 1);
    // Slot 3 is compared with slots 1 and 2 only (smallest 2), so those move down; slot 0 keeps
    // its age 1 and its reserved bit.
    EXPECT_EQ(flags_of(0), 0x03);
    EXPECT_EQ(age_of(0), 1);
    EXPECT_EQ(ages(), (std::vector<int>{1, 1, 2, 3, 0, 0, 0, 0}));
}

TEST_F(SnapshotStore, reserved_entry_with_age_one_on_a_full_buffer_is_overwritten_and_freed) {
    boot();
    ASSERT_EQ(restore_buffer_init(), 1);
    take_n(8); // ages 1..8 in slots 0..7
    poke_directory(restore_handle(), 7, 7, 0x03);
    poke_directory(restore_handle(), 7, 8, 1);
    ASSERT_EQ(take_snapshot(), 1);
    // The highest slot with age byte 1 wins over slot 0; it loses its reserved bit.
    EXPECT_EQ(flags_of(7), 0x01);
    EXPECT_EQ(ages(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(SnapshotStore, empty_reserved_entry_is_an_empty_slot) {
    boot();
    ASSERT_EQ(restore_buffer_init(), 1);
    poke_directory(restore_handle(), 0, 7, 0x02);
    ASSERT_EQ(take_snapshot(), 1);
    EXPECT_EQ(flags_of(0), 0x01);
    EXPECT_EQ(age_of(0), 1);
}

// ---- Layout and copies ---------------------------------------------------------------------

TEST_F(SnapshotStore, groups_hold_nine_plane_words_at_their_place_in_the_slot) {
    boot();
    ASSERT_EQ(restore_buffer_init(), 1);
    take_n(8);
    const std::vector<uint8_t> last = planes(); // slot 7 holds seed 7
    // Group 15,999 of slot 7: logical page 144, byte 9,522.
    const auto p144 = page(144);
    for (int j = 0; j < kPlaneCount; ++j) {
        EXPECT_EQ(p144[9522 + 2 * j], last[j * kPlaneBytes + 31998]) << "plane " << j;
        EXPECT_EQ(p144[9523 + 2 * j], last[j * kPlaneBytes + 31999]) << "plane " << j;
    }
    for (uint32_t g = 0; g < 16000; ++g) {
        const auto pg = page(static_cast<uint16_t>(18 * 7 + 1 + g / 910));
        for (int j = 0; j < kPlaneCount; ++j) {
            const uint32_t at = 18 * (g % 910) + 2 * j;
            ASSERT_EQ(pg[at], last[j * kPlaneBytes + 2 * g]) << "group " << g;
            ASSERT_EQ(pg[at + 1], last[j * kPlaneBytes + 2 * g + 1]) << "group " << g;
        }
    }
}

TEST_F(SnapshotStore, take_then_restore_gives_back_the_planes_byte_for_byte) {
    boot();
    ASSERT_EQ(restore_buffer_init(), 1);
    fill_planes(11);
    const std::vector<uint8_t> taken = planes();
    set_plane_cursor(1234); // both copies start from the cursor they set themselves
    ASSERT_EQ(take_snapshot(), 1);
    fill_planes(12);
    set_plane_cursor(4321);
    draw_restore_list();
    ASSERT_EQ(restore_snapshot(), 1);
    EXPECT_EQ(planes(), taken);
    EXPECT_EQ(ages(), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0})) << "a restore writes no age";
}

TEST_F(SnapshotStore, restoring_a_slot_without_data_leaves_the_document) {
    boot();
    ASSERT_EQ(restore_buffer_init(), 1);
    fill_planes(13);
    const std::vector<uint8_t> document = planes();
    draw_restore_list();
    EXPECT_EQ(restore_snapshot(), 1);
    EXPECT_EQ(planes(), document);
    EXPECT_EQ(m->ems.frame_byte(0), nullptr);
}

TEST_F(SnapshotStore, refused_mapping_during_restore_leaves_the_groups_copied_so_far) {
    pc98::MachineConfig config;
    config.ems_faults = {{.at = kInitMaps + kTakeMaps + 1 + 6, // restore's 6th data page
                          .status = 0x80,
                          .function = 0x44}};
    boot(config);
    ASSERT_EQ(restore_buffer_init(), 1);
    fill_planes(14);
    const std::vector<uint8_t> taken = planes();
    ASSERT_EQ(take_snapshot(), 1);
    fill_planes(15);
    const std::vector<uint8_t> document = planes();
    EXPECT_EQ(restore_snapshot(), 0);
    EXPECT_EQ(status_line(), "EMS error");
    const std::vector<uint8_t> now = planes();
    const uint32_t restored_bytes = 2 * 5 * 910; // five whole data pages
    for (int j = 0; j < kPlaneCount; ++j) {
        for (uint32_t b = 0; b < kPlaneBytes; ++b) {
            const uint32_t at = j * kPlaneBytes + b;
            ASSERT_EQ(now[at], b < restored_bytes ? taken[at] : document[at])
                << "plane " << j << " byte " << b;
        }
    }
}

} // namespace

namespace {

// The set-up steps whose failure the program cannot run on (give 0: start-up ends with exit
// code 14) and those it survives without a restore function (give 1, not usable).
TEST_F(SnapshotStore, set_up_failures_end_start_up_or_leave_the_buffer_unusable) {
    struct Case {
        const char* what;
        bool found_handle; // a "TOVARBUF" handle of 144 pages exists before the run
        uint16_t found_pages;
        pc98::FaultPoints faults;
        uint16_t result;
    };
    // The function fails every time it is called.
    auto fails = [](uint8_t function, uint16_t status) {
        return pc98::FaultPoint{
            .at = 1, .status = status, .persistent = true, .function = function};
    };
    const Case cases[] = {
        {"page count of the found handle unreadable", true, 145, {fails(0x4C, 0x83)}, 0},
        {"found handle too small and its release refused", true, 144, {fails(0x45, 0xFF)}, 0},
        {"naming refused and the release after it refused",
         false,
         0,
         {fails(0x53, 0xFF), fails(0x45, 0xFF)},
         0},
        {"version unreadable", false, 0, {fails(0x46, 0x80)}, 1},
        {"page frame unreadable", false, 0, {fails(0x41, 0x80)}, 1},
    };
    for (const Case& c : cases) {
        pc98::MachineConfig config;
        config.ems_faults = c.faults;
        boot(config);
        if (c.found_handle) {
            const uint16_t h = m->ems.allocate(c.found_pages).dx;
            ASSERT_EQ(m->ems.set_handle_name(h, kName).ah, 0);
        }
        EXPECT_EQ(restore_buffer_init(), c.result) << c.what;
        EXPECT_EQ(restore_flags() & kRestoreUsable, 0) << c.what;
    }
}

TEST(SnapshotStoreStartUp, a_set_up_the_program_cannot_survive_ends_with_exit_code_14) {
    pc98::MachineConfig config;
    config.ems_faults = {{.at = 1, .status = 0x83, .persistent = true, .function = 0x4C}};
    auto m = std::make_unique<pc98::Machine>(config);
    const uint16_t h = m->ems.allocate(145).dx;
    ASSERT_EQ(m->ems.set_handle_name(h, kName).ah, 0);
    struct Console : pc98::HostHooks {
        std::string text;
        void console_output(uint8_t byte) override { text += static_cast<char>(byte); }
    } console;
    m->hooks = &console;
    const pc98::RunResult r = pc98::run_program(*m, editor::program_entry);
    ASSERT_TRUE(r.terminated);
    EXPECT_EQ(r.exit_code, 14);
    EXPECT_NE(console.text.find("Failed to init restore function\r\n"), std::string::npos)
        << console.text;
    EXPECT_EQ(console.text.find("Loading image..."), std::string::npos);
}

} // namespace

namespace {

// A fresh handle whose directory cannot be cleared is given back, so that no later run finds
// it with the new pages' bytes taken for snapshots.
TEST_F(SnapshotStore, fresh_handle_whose_directory_cannot_be_cleared_is_given_back) {
    for (const uint8_t status : {uint8_t{0x80}, uint8_t{0x8A}, uint8_t{0xFF}}) {
        pc98::MachineConfig config;
        config.ems_faults = {{.at = 1, .status = status, .function = 0x44}};
        boot(config);
        const uint16_t total_free = free_pages();
        EXPECT_EQ(restore_buffer_init(), 1);
        EXPECT_EQ(restore_flags(), 0) << int{status};
        EXPECT_EQ(free_pages(), total_free) << int{status};
        uint16_t found = 0;
        EXPECT_EQ(ems_find_handle(kName, found), 0) << int{status};
    }
}

} // namespace
