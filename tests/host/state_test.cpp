// Saved state: the file format refuses anything damaged, the directory is written atomically,
// a bad file is kept aside under a fresh name and the machine starts fresh.
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>

#include "host/core/storage/files.h"
#include "host/core/storage/state.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "tests/support/bytes.h"
#include "tests/support/support.h"

namespace {

using testsupport::TempDir;
namespace fs = std::filesystem;

host::SavedState sample_state() {
    host::SavedState s;
    for (int i = 0; i < 64; ++i) {
        s.resident_block.push_back(static_cast<uint8_t>(i * 7));
    }
    for (int i = 0; i < 1000; ++i) {
        s.ems.push_back(static_cast<uint8_t>(i ^ 0x5A));
    }
    return s;
}

std::vector<fs::path> files_named(const fs::path& dir, const std::string& prefix) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().rfind(prefix, 0) == 0) {
            out.push_back(e.path());
        }
    }
    return out;
}

TEST(StateFormat, round_trips) {
    const host::SavedState s = sample_state();
    host::SavedState back;
    std::string error;
    ASSERT_TRUE(host::parse_state(host::serialise_state(s), back, error)) << error;
    EXPECT_EQ(back.resident_block, s.resident_block);
    EXPECT_EQ(back.ems, s.ems);

    host::SavedState empty;
    ASSERT_TRUE(host::parse_state(host::serialise_state(empty), back, error)) << error;
    EXPECT_TRUE(back.resident_block.empty());
    EXPECT_TRUE(back.ems.empty());
}

TEST(StateFormat, any_changed_byte_or_length_is_refused) {
    const std::vector<uint8_t> good = host::serialise_state(sample_state());
    host::SavedState back;
    std::string error;
    for (size_t i = 0; i < good.size(); i += 7) {
        std::vector<uint8_t> bad = good;
        bad[i] ^= 0x01;
        EXPECT_FALSE(host::parse_state(bad, back, error)) << "byte " << i;
        if (i < 8) {
            EXPECT_EQ(error, "not a maskpaint state file") << "byte " << i << " of the magic";
        }
    }
    for (size_t n : {size_t{0}, size_t{7}, size_t{8}, size_t{23}, good.size() - 1}) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
        EXPECT_FALSE(host::parse_state(cut, back, error)) << "length " << n;
    }
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    EXPECT_FALSE(host::parse_state(longer, back, error));
    // Lengths claiming more than the file holds, even near the 32-bit limit.
    std::vector<uint8_t> huge = good;
    huge[12] = huge[13] = huge[14] = 0xFF;
    huge[15] = 0x7F;
    EXPECT_FALSE(host::parse_state(huge, back, error));
    EXPECT_FALSE(error.empty());
}

TEST(StateStore, a_machine_state_survives_a_save_and_a_load) {
    TempDir tmp("state");
    const std::string dir = (tmp.path() / "a" / "b").string(); // created on open
    std::vector<uint8_t> ems_saved, block_saved;
    {
        auto m = std::make_unique<pc98::Machine>();
        pc98::MachineScope scope(*m);
        const pc98::EmsRegs a = m->ems.allocate(3);
        ASSERT_EQ(a.ah, 0);
        const uint8_t name[8] = {'T', 'E', 'S', 'T', 'N', 'A', 'M', 'E'};
        ASSERT_EQ(m->ems.set_handle_name(a.dx, name).ah, 0);
        ASSERT_EQ(m->ems.map(0, 2, a.dx).ah, 0);
        *m->ems.frame_byte(5) = 0xA5;
        std::vector<uint8_t> block = m->resident_block();
        ASSERT_EQ(block.size(), 64u);
        block[20] = 0x0F;
        m->set_resident_block(block);
        host::StateStore store(dir);
        std::string error;
        ASSERT_TRUE(store.open(error)) << error;
        ASSERT_TRUE(store.save_from(*m, error)) << error;
        ems_saved = m->ems.save_state();
        block_saved = m->resident_block();
    }
    EXPECT_TRUE(fs::exists(fs::path(dir) / "state.bin"));
    EXPECT_TRUE(files_named(dir, "state.bin.tmp").empty());

    auto m = std::make_unique<pc98::Machine>();
    host::StateStore store(dir);
    std::string error, report;
    ASSERT_TRUE(store.open(error)) << error;
    ASSERT_TRUE(store.load_into(*m, report, error)) << error;
    EXPECT_TRUE(report.empty()) << report;
    EXPECT_EQ(m->ems.save_state(), ems_saved);
    EXPECT_EQ(m->resident_block(), block_saved);
}

TEST(StateStore, a_missing_file_is_a_fresh_start_without_a_report) {
    TempDir tmp("state");
    auto m = std::make_unique<pc98::Machine>();
    const std::vector<uint8_t> fresh = m->ems.save_state();
    host::StateStore store(tmp.path().string());
    std::string error, report;
    ASSERT_TRUE(store.open(error)) << error;
    ASSERT_TRUE(store.load_into(*m, report, error));
    EXPECT_TRUE(report.empty());
    EXPECT_EQ(m->ems.save_state(), fresh);
}

TEST(StateStore, damaged_files_are_kept_aside_under_new_names_and_the_machine_starts_fresh) {
    TempDir tmp("state");
    const fs::path file = tmp.path() / "state.bin";
    host::StateStore store(tmp.path().string());
    std::string error;
    ASSERT_TRUE(store.open(error)) << error;
    // Our state with its magic's last byte changed, and with it the version or a length.
    auto last_magic_byte_wrong = [](uint32_t version_at_8, uint8_t length_at_12) {
        auto b = host::serialise_state(host::SavedState{});
        b[7] = 0x1B;
        b[8] = static_cast<uint8_t>(version_at_8);
        b[12] = length_at_12;
        return b;
    };
    const uint8_t version = host::serialise_state(host::SavedState{})[8];
    const struct {
        std::vector<uint8_t> bytes;
        const char* says;
    } bad_files[] = {
        {{'n', 'o', 't', ' ', 'o', 'u', 'r', 's'}, "is not a maskpaint state file"},
        {{}, "is not a maskpaint state file"},
        {[] {
             auto b = host::serialise_state(sample_state());
             b[30] ^= 0xFF;
             return b;
         }(),
         "is damaged"},
        // Our format, but expanded memory this machine cannot take.
        {host::serialise_state(sample_state()), "holds expanded memory this machine cannot take"},
        {last_magic_byte_wrong(version, 0), "is not a maskpaint state file"},
        {last_magic_byte_wrong(version + 1, 0), "is not a maskpaint state file"},
        {last_magic_byte_wrong(version, 200), "is not a maskpaint state file"},
    };
    for (size_t i = 0; i < std::size(bad_files); ++i) {
        testsupport::write_bytes(file, bad_files[i].bytes);
        auto m = std::make_unique<pc98::Machine>();
        const std::vector<uint8_t> fresh = m->ems.save_state();
        std::string report;
        ASSERT_TRUE(store.load_into(*m, report, error)) << error;
        EXPECT_NE(report.find(file.string()), std::string::npos) << report;
        EXPECT_NE(report.find(file.string() + " " + bad_files[i].says), std::string::npos)
            << report;
        EXPECT_EQ(report.find('\n'), std::string::npos) << "one line";
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(m->ems.save_state(), fresh);
        // Every earlier file is still there, byte for byte.
        std::vector<fs::path> kept = files_named(tmp.path(), "state.bin.");
        std::erase_if(kept, [](const fs::path& p) {
            return p.filename().string().find("lock") != std::string::npos;
        });
        ASSERT_EQ(kept.size(), i + 1) << report;
        bool found = false;
        for (const auto& k : kept) {
            found = found || testsupport::read_bytes(k) == bad_files[i].bytes;
        }
        EXPECT_TRUE(found) << "kept as it was";
    }
}

TEST(StateStore, a_second_host_cannot_use_the_same_directory_at_once) {
    TempDir tmp("state");
    host::StateStore first(tmp.path().string());
    host::StateStore second(tmp.path().string());
    std::string error;
    ASSERT_TRUE(first.open(error)) << error;
    EXPECT_FALSE(second.open(error));
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
}

TEST(StateStore, a_directory_that_cannot_be_made_is_refused_clearly) {
    TempDir tmp("state");
    testsupport::write_text(tmp.path() / "plainfile", "x");
    host::StateStore store((tmp.path() / "plainfile" / "state").string());
    std::string error;
    EXPECT_FALSE(store.open(error));
    EXPECT_NE(error.find("plainfile"), std::string::npos) << error;
}

TEST(StateStore, a_temporary_file_left_by_a_crash_does_not_disturb_the_state) {
    TempDir tmp("state");
    const fs::path dir = tmp.path();
    auto m = std::make_unique<pc98::Machine>();
    {
        host::StateStore store(dir.string());
        std::string error;
        ASSERT_TRUE(store.open(error)) << error;
        ASSERT_TRUE(store.save_from(*m, error)) << error;
    }
    const std::vector<uint8_t> before = testsupport::read_bytes(dir / "state.bin");
    // A crash half-way through writing the next state leaves its temporary file behind.
    testsupport::write_text(dir / ".tmp-a1B2c3", "half a state");
    host::StateStore store(dir.string());
    std::string error, report;
    ASSERT_TRUE(store.open(error)) << error;
    EXPECT_FALSE(fs::exists(dir / ".tmp-a1B2c3"));
    ASSERT_TRUE(store.load_into(*m, report, error));
    EXPECT_TRUE(report.empty()) << report;
    EXPECT_SAME_BYTES(testsupport::read_bytes(dir / "state.bin"), before);
}

TEST(StateStore, a_failed_write_leaves_the_previous_file_whole) {
    TempDir tmp("state");
    const fs::path path = tmp.path() / "f.bin";
    std::string error;
    const std::vector<uint8_t> old_bytes = {1, 2, 3};
    const std::vector<uint8_t> new_bytes = {4, 5, 6, 7};
    ASSERT_TRUE(
        host::write_file_atomically(path.string(), old_bytes.data(), old_bytes.size(), error))
        << error;
    // Files of this process may hold 3 bytes at most, so writing the 4 new ones fails part
    // way (also for root, whom permissions would not stop).
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 3;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written =
        host::write_file_atomically(path.string(), new_bytes.data(), new_bytes.size(), error);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(written);
    EXPECT_EQ(testsupport::read_bytes(path), (std::vector<uint8_t>{1, 2, 3}));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "no temporary file is left";
}

} // namespace

TEST(Files, names_in_dir_lists_every_entry_but_the_two_dots_and_none_for_a_missing_directory) {
    TempDir tmp("names");
    for (const char* name : {"IMAGE.VEL", ".hidden", "a"}) {
        std::FILE* f = std::fopen((tmp / name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    fs::create_directory(tmp / "sub");
    std::vector<std::string> names = host::names_in_dir(tmp.path().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "IMAGE.VEL", "a", "sub"}));
    EXPECT_TRUE(host::names_in_dir((tmp / "none").string()).empty());
}
