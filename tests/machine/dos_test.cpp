// DOS file services over a temporary host directory, and the DOS view of memory.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machine/loader.h"
#include "machine/machine.h"
#include "machine/services.h"
#include "tests/support/support.h"

namespace {

namespace err = pc98::dos_error;

// The host directory the DOS drive stands on, with its files read and written as text.
struct Drive : testsupport::TempDir {
    Drive() : TempDir("dos") {}
    void put(const std::string& name, const std::string& bytes) const {
        testsupport::write_text(*this / name, bytes);
    }
    std::string get(const std::string& name) const { return testsupport::read_text(*this / name); }
    bool exists(const std::string& name) const { return std::filesystem::exists(*this / name); }
};

struct DosTest : ::testing::Test {
    Drive dir;
    std::unique_ptr<pc98::Machine> m;
    std::unique_ptr<pc98::MachineScope> scope;

    void power_on(pc98::MachineConfig config = {}) {
        scope.reset();
        config.dir = dir.path().string();
        m = std::make_unique<pc98::Machine>(config);
        scope = std::make_unique<pc98::MachineScope>(*m);
    }
    void SetUp() override { power_on(); }
    void TearDown() override {
        scope.reset();
        m.reset();
    }
    uint16_t write(uint16_t h, const std::string& s) {
        const pc98::DosResult r = pc98::int21_write(h, s.data(), static_cast<uint16_t>(s.size()));
        EXPECT_FALSE(r.carry);
        return r.ax;
    }
};

TEST_F(DosTest, create_write_close_then_open_read_gives_bytes_and_short_count_at_eof) {
    const pc98::DosResult c = pc98::int21_create("IMAGE.VEL", 0);
    ASSERT_FALSE(c.carry);
    EXPECT_GE(c.ax, 5);
    EXPECT_EQ(write(c.ax, "hello"), 5);
    EXPECT_FALSE(pc98::int21_close(c.ax).carry);
    EXPECT_EQ(dir.get("IMAGE.VEL"), "hello");

    const pc98::DosResult o = pc98::int21_open("IMAGE.VEL", 0);
    ASSERT_FALSE(o.carry);
    char buf[16] = {};
    pc98::DosResult r = pc98::int21_read(o.ax, buf, 3);
    EXPECT_EQ(r.ax, 3);
    r = pc98::int21_read(o.ax, buf + 3, 10);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.ax, 2);
    EXPECT_EQ(std::string(buf), "hello");
    EXPECT_EQ(pc98::int21_read(o.ax, buf, 10).ax, 0);
    pc98::int21_close(o.ax);
}

TEST_F(DosTest, names_match_host_files_case_insensitively) {
    dir.put("image.vel", "lower");
    const pc98::DosResult o = pc98::int21_open("IMAGE.VEL", 0);
    ASSERT_FALSE(o.carry);
    char buf[8] = {};
    EXPECT_EQ(pc98::int21_read(o.ax, buf, 8).ax, 5);
    pc98::int21_close(o.ax);

    // Create of an existing name truncates that host file instead of adding a second one.
    const pc98::DosResult c = pc98::int21_create("Image.Vel", 0);
    ASSERT_FALSE(c.carry);
    write(c.ax, "new");
    pc98::int21_close(c.ax);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"image.vel"});
    EXPECT_EQ(dir.get("image.vel"), "new");
}

TEST_F(DosTest, names_with_paths_drives_or_dotdot_are_refused_as_path_not_found) {
    dir.put("X.TXT", "x");
    const char* bad[] = {"../X.TXT",  "..",        "A:X.TXT", "SUB\\X.TXT",      "/etc/passwd",
                         "SUB/X.TXT", "C:\\X.TXT", "",        "TOOLONGNAME.TXT", "X.TEXT",
                         "A.B.C",     "*.TXT",     ".PROFILE"};
    for (const char* name : bad) {
        pc98::DosResult r = pc98::int21_create(name, 0);
        EXPECT_TRUE(r.carry) << name;
        EXPECT_EQ(r.ax, err::path_not_found) << name;
        r = pc98::int21_open(name, 0);
        EXPECT_EQ(r.ax, err::path_not_found) << name;
        EXPECT_EQ(pc98::int21_delete(name).ax, err::path_not_found) << name;
        EXPECT_EQ(pc98::int21_rename("X.TXT", name).ax, err::path_not_found) << name;
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"X.TXT"});
    EXPECT_EQ(m->drive.open_files(), 0);
}

TEST_F(DosTest, error_codes_for_missing_files_bad_handles_and_access) {
    EXPECT_EQ(pc98::int21_open("MISSING.VEL", 0).ax, err::file_not_found);
    EXPECT_TRUE(pc98::int21_open("MISSING.VEL", 0).carry);
    EXPECT_EQ(pc98::int21_delete("MISSING.VEL").ax, err::file_not_found);
    EXPECT_EQ(pc98::int21_rename("MISSING.VEL", "B.VEL").ax, err::file_not_found);
    EXPECT_EQ(pc98::int21_close(7).ax, err::invalid_handle);
    EXPECT_EQ(pc98::int21_close(300).ax, err::invalid_handle);
    char b = 0;
    EXPECT_EQ(pc98::int21_read(9, &b, 1).ax, err::invalid_handle);
    EXPECT_EQ(pc98::int21_write(9, &b, 1).ax, err::invalid_handle);
    EXPECT_EQ(pc98::int21_seek(9, 0, 0).error, err::invalid_handle);
    EXPECT_EQ(pc98::int21_commit(9).ax, err::invalid_handle);

    dir.put("A.TXT", "abc");
    EXPECT_EQ(pc98::int21_open("A.TXT", 3).ax, err::invalid_access);
    const uint16_t ro = pc98::int21_open("A.TXT", 0).ax;
    EXPECT_EQ(pc98::int21_write(ro, "x", 1).ax, err::access_denied);
    const uint16_t wo = pc98::int21_open("A.TXT", 1).ax;
    EXPECT_EQ(pc98::int21_read(wo, &b, 1).ax, err::access_denied);
    EXPECT_EQ(write(wo, "X"), 1);
    pc98::int21_close(wo);
    EXPECT_EQ(dir.get("A.TXT"), "Xbc");
    EXPECT_FALSE(pc98::int21_close(ro).carry);
    EXPECT_EQ(pc98::int21_close(ro).ax, err::invalid_handle); // closed twice
}

TEST_F(DosTest, handles_run_from_5_to_19_then_too_many_open_files) {
    dir.put("A.TXT", "a");
    std::vector<uint16_t> handles;
    for (int i = 0; i < 15; ++i) {
        const pc98::DosResult r = pc98::int21_open("A.TXT", 0);
        ASSERT_FALSE(r.carry);
        handles.push_back(r.ax);
    }
    EXPECT_EQ(handles.front(), 5);
    EXPECT_EQ(handles.back(), 19);
    EXPECT_EQ(pc98::int21_open("A.TXT", 0).ax, err::too_many_open_files);
    EXPECT_EQ(pc98::int21_create("B.TXT", 0).ax, err::too_many_open_files);
    pc98::int21_close(12);
    EXPECT_EQ(pc98::int21_open("A.TXT", 0).ax, 12);
}

TEST_F(DosTest, seek_from_start_current_and_end_with_signed_distance) {
    const uint16_t h = pc98::int21_create("S.BIN", 0).ax;
    write(h, "0123456789");
    struct Case {
        uint8_t method;
        int32_t distance;
        uint32_t position;
    };
    const Case cases[] = {{0, 4, 4}, {1, 3, 7}, {1, -5, 2}, {2, 0, 10}, {2, -1, 9}, {0, 0, 0}};
    for (const Case& c : cases) {
        const pc98::DosSeekResult r =
            pc98::int21_seek(h, c.method, static_cast<uint32_t>(c.distance));
        EXPECT_FALSE(r.carry);
        EXPECT_EQ(r.position, c.position) << int(c.method) << " " << c.distance;
    }
    pc98::int21_seek(h, 0, 3);
    char b = 0;
    pc98::int21_read(h, &b, 1);
    EXPECT_EQ(b, '3');
    EXPECT_EQ(pc98::int21_seek(h, 1, 0).position, 4u);
    EXPECT_EQ(pc98::int21_seek(h, 3, 0).error, err::invalid_function);
    pc98::int21_close(h);
}

TEST_F(DosTest, writes_come_back_short_when_the_disk_fills_and_freed_space_returns) {
    pc98::MachineConfig config;
    config.disk_free = 10;
    power_on(config);
    const uint16_t h = pc98::int21_create("F.BIN", 0).ax;
    EXPECT_EQ(write(h, "123456"), 6);
    EXPECT_EQ(write(h, "abcdef"), 4);
    EXPECT_EQ(write(h, "z"), 0);
    EXPECT_EQ(m->drive.disk_free(), 0u);
    // Overwriting inside the file needs no new space.
    pc98::int21_seek(h, 0, 0);
    EXPECT_EQ(write(h, "XY"), 2);
    pc98::int21_close(h);
    EXPECT_EQ(dir.get("F.BIN"), "XY3456abcd");

    // Truncating with create frees what the file held.
    const uint16_t t = pc98::int21_create("F.BIN", 0).ax;
    EXPECT_EQ(m->drive.disk_free(), 10u);
    EXPECT_EQ(write(t, "0123"), 4);
    pc98::int21_close(t);
    EXPECT_FALSE(pc98::int21_delete("F.BIN").carry);
    EXPECT_EQ(m->drive.disk_free(), 10u);
    EXPECT_FALSE(dir.exists("F.BIN"));
}

TEST_F(DosTest, rename_refuses_an_existing_target_in_any_case_and_changes_nothing) {
    dir.put("image.vel", "old");
    dir.put("TMP.$$$", "new");
    const pc98::DosResult r = pc98::int21_rename("TMP.$$$", "IMAGE.VEL");
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, err::access_denied);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"TMP.$$$", "image.vel"}));
    EXPECT_EQ(dir.get("image.vel"), "old");
}

TEST_F(DosTest, rename_to_a_new_name_uses_the_name_as_given) {
    dir.put("A.TXT", "a");
    EXPECT_FALSE(pc98::int21_rename("a.txt", "B.TXT").carry);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"B.TXT"});
}

// Every file service counts, from 1; a point with a function counts only that function's calls.
TEST_F(DosTest, injected_failures_hit_their_counted_call_and_have_no_effect) {
    pc98::MachineConfig config;
    config.dos_faults = {{.at = 2, .status = err::access_denied},
                         {.at = 3, .status = err::write_fault, .function = 0x40}};
    power_on(config);
    const pc98::DosResult first = pc98::int21_create("A.TXT", 0); // call 1
    ASSERT_FALSE(first.carry);
    const pc98::DosResult second = pc98::int21_create("B.TXT", 0); // call 2
    EXPECT_TRUE(second.carry);
    EXPECT_EQ(second.ax, err::access_denied);
    EXPECT_FALSE(dir.exists("B.TXT"));
    EXPECT_FALSE(pc98::int21_create("B.TXT", 0).carry);
    EXPECT_EQ(write(first.ax, "1"), 1);
    EXPECT_EQ(write(first.ax, "2"), 1);
    const pc98::DosResult third = pc98::int21_write(first.ax, "3", 1); // the third write
    EXPECT_TRUE(third.carry);
    EXPECT_EQ(third.ax, err::write_fault);
    EXPECT_EQ(write(first.ax, "4"), 1);
    pc98::int21_close(first.ax);
    EXPECT_EQ(dir.get("A.TXT"), "124");
    EXPECT_EQ(m->drive.calls(), 8u);
}

TEST_F(DosTest, a_persistent_fault_fails_every_call_from_its_own_on) {
    pc98::MachineConfig config;
    config.dos_faults = {{.at = 2, .status = 0x27, .persistent = true}};
    power_on(config);
    EXPECT_FALSE(pc98::int21_get_attributes("NONE.TXT").ax != err::file_not_found);
    for (int i = 0; i < 3; ++i) {
        const pc98::DosResult r = pc98::int21_create("A.TXT", 0);
        EXPECT_TRUE(r.carry);
        EXPECT_EQ(r.ax, 0x27);
    }
    EXPECT_TRUE(dir.names().empty());
}

TEST_F(DosTest, far_read_and_write_go_through_the_memory_map) {
    dir.put("T.BIN", "ABCD");
    const uint16_t h = pc98::int21_open("T.BIN", 2).ax;
    EXPECT_EQ(pc98::int21_read_far(h, 0xE000, 0, 4).ax, 4);
    EXPECT_EQ(m->text.codes()[0], 'A');
    EXPECT_EQ(m->text.codes()[3], 'D');
    pc98::pokeb(0x5000, 0xFFFF, 'x');
    pc98::pokeb(0x5000, 0x0000, 'y');
    pc98::int21_seek(h, 0, 0);
    EXPECT_EQ(pc98::int21_write_far(h, 0x5000, 0xFFFF, 2).ax, 2); // offset wraps in segment
    pc98::int21_close(h);
    EXPECT_EQ(dir.get("T.BIN"), "xyCD");
}

TEST_F(DosTest, destroying_the_machine_closes_its_files) {
    const uint16_t h = pc98::int21_create("K.BIN", 0).ax;
    write(h, "kept");
    EXPECT_EQ(m->drive.open_files(), 1);
    TearDown();
    EXPECT_EQ(dir.get("K.BIN"), "kept");
}

TEST_F(DosTest, version_psp_and_list_of_lists) {
    pc98::MachineConfig config;
    config.dos_major = 3;
    config.dos_minor = 30;
    power_on(config);
    const pc98::DosVersion v = pc98::int21_get_version();
    EXPECT_EQ(v.major, 3);
    EXPECT_EQ(v.minor, 30);
    const uint16_t psp = pc98::int21_get_psp();
    EXPECT_EQ(pc98::peekw(psp, 0), 0x20CD);
    const pc98::FarPointer lol = pc98::int21_list_of_lists();
    const uint16_t first = pc98::peekw(lol.seg, static_cast<uint16_t>(lol.off - 2));
    EXPECT_EQ(pc98::peekb(first, 0), 'M');
    EXPECT_EQ(pc98::peekw(first, 1), 0x0008);
}

} // namespace
