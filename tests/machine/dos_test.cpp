// DOS file services over a temporary host directory, and the DOS view of memory.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "machine/loader.h"
#include "machine/machine.h"
#include "machine/services.h"
#include "tests/support/faulty_files.h"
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

// Two host names that differ only in case are two files under one DOS name: every call that
// names it is refused with access denied, in whatever case it is given, and both files and the
// directory stay as they were. A name of its own beside them is still usable.
TEST_F(DosTest, a_dos_name_that_two_host_files_share_is_refused_by_every_call) {
    dir.put("IMAGE.VEL", "upper");
    dir.put("image.vel", "lower");
    dir.put("IMAGE.VE$", "fresh");
    dir.put("A.TXT", "a");
    std::filesystem::create_directory(dir / "sub");
    dir.put("SUB", "a file beside a directory of the same name");

    using pc98::int21_create, pc98::int21_delete, pc98::int21_get_attributes, pc98::int21_open,
        pc98::int21_rename;
    struct Case {
        const char* what;
        std::function<pc98::DosResult()> call;
    };
    const Case cases[] = {
        {"open to read", [] { return int21_open("IMAGE.VEL", 0); }},
        {"open to write", [] { return int21_open("image.vel", 1); }},
        {"open to read and write", [] { return int21_open("Image.Vel", 2); }},
        {"create", [] { return int21_create("IMAGE.VEL", 0); }},
        {"create in the other case", [] { return int21_create("image.vel", 0); }},
        {"delete", [] { return int21_delete("IMAGE.VEL"); }},
        {"attributes", [] { return int21_get_attributes("IMAGE.VEL"); }},
        {"rename from it", [] { return int21_rename("IMAGE.VEL", "B.TXT"); }},
        {"rename onto it", [] { return int21_rename("A.TXT", "IMAGE.VEL"); }},
        {"rename a copy onto it", [] { return int21_rename("IMAGE.VE$", "image.vel"); }},
        {"rename it onto itself", [] { return int21_rename("IMAGE.VEL", "IMAGE.VEL"); }},
        {"open a file beside a directory", [] { return int21_open("SUB", 0); }},
        {"attributes of a directory beside a file", [] { return int21_get_attributes("sub"); }},
    };
    const std::vector<std::string> names = dir.names();
    for (const Case& c : cases) {
        const pc98::DosResult r = c.call();
        EXPECT_TRUE(r.carry) << c.what;
        EXPECT_EQ(r.ax, err::access_denied) << c.what;
        EXPECT_EQ(dir.names(), names) << c.what;
    }
    EXPECT_EQ(m->drive.open_files(), 0);
    EXPECT_EQ(dir.get("IMAGE.VEL"), "upper");
    EXPECT_EQ(dir.get("image.vel"), "lower");
    EXPECT_EQ(dir.get("IMAGE.VE$"), "fresh");
    // The names of their own still work.
    EXPECT_EQ(int21_get_attributes("a.txt").ax, 0x20);
    EXPECT_FALSE(int21_rename("IMAGE.VE$", "C.TXT").carry);
    EXPECT_EQ(dir.get("C.TXT"), "fresh");
}

// A file the program puts in the place of one it removed or renamed away takes that file's
// host spelling: replacing a lone image.vel the way a save does leaves image.vel, not a second
// spelling of it. A name that never had a file is spelt as the program gives it, and what was
// vacated before power-on is not remembered.
TEST_F(DosTest, a_file_put_in_the_place_of_another_keeps_its_host_spelling) {
    dir.put("image.vel", "old");
    dir.put("image.bmp", "old bitmap");
    const uint16_t h = pc98::int21_create("IMAGE.VE$", 0).ax;
    write(h, "new");
    ASSERT_FALSE(pc98::int21_close(h).carry);
    ASSERT_FALSE(pc98::int21_rename("IMAGE.VEL", "IMAGE.VE~").carry);
    ASSERT_FALSE(pc98::int21_rename("IMAGE.VE$", "IMAGE.VEL").carry);
    ASSERT_FALSE(pc98::int21_delete("IMAGE.VE~").carry);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"image.bmp", "image.vel"}));
    EXPECT_EQ(dir.get("image.vel"), "new");

    // Removed, then made again.
    ASSERT_FALSE(pc98::int21_delete("IMAGE.BMP").carry);
    const uint16_t b = pc98::int21_create("IMAGE.BMP", 0).ax;
    pc98::int21_close(b);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"image.bmp", "image.vel"}));

    ASSERT_FALSE(pc98::int21_delete("IMAGE.BMP").carry);
    power_on();
    pc98::int21_close(pc98::int21_create("IMAGE.BMP", 0).ax);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"IMAGE.BMP", "image.vel"}));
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

// A far read into conventional memory stores each byte where the CPU would, and stamps every
// page it wrote (rewind and the window's change detection read the stamps).
TEST_F(DosTest, a_far_read_into_conventional_memory_stores_and_stamps_every_page_it_wrote) {
    std::string data(6000, 0);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>('a' + i % 26);
    }
    dir.put("T.BIN", data);
    struct Case {
        uint16_t seg, off, count;
    };
    const Case cases[] = {
        {.seg = 0x3000, .off = 0x0FF0, .count = 6000}, // across two page boundaries
        {.seg = 0x5000, .off = 0xFFFE, .count = 4},    // the offset wraps within the segment
        {.seg = 0xBF00, .off = 0x0FFC, .count = 4},    // up to the start of graphics memory
    };
    for (const Case& c : cases) {
        const uint16_t h = pc98::int21_open("T.BIN", 0).ax;
        const uint32_t moment = pc98::WriteClock().moment();
        EXPECT_EQ(pc98::int21_read_far(h, c.seg, c.off, c.count).ax, c.count);
        pc98::int21_close(h);
        for (uint16_t i = 0; i < c.count; ++i) {
            const auto off = static_cast<uint16_t>(c.off + i);
            ASSERT_EQ(pc98::peekb(c.seg, off), static_cast<uint8_t>(data[i]))
                << c.seg << ":" << off;
            const uint32_t at = uint32_t{c.seg} * 16 + off;
            ASSERT_TRUE(m->ram_pages.written_since(at / pc98::PageStamps::kPageBytes, moment))
                << "the page of " << at;
        }
    }
}

TEST_F(DosTest, destroying_the_machine_closes_its_files) {
    const uint16_t h = pc98::int21_create("K.BIN", 0).ax;
    write(h, "kept");
    EXPECT_EQ(m->drive.open_files(), 1);
    TearDown();
    EXPECT_EQ(dir.get("K.BIN"), "kept");
}

// What DOS refuses, the drive refuses, and leaves everything as it was. The directory holds a
// read-only file (no owner-write bit: refused to root too), entries that are no files to DOS,
// links, and a file too long for a 32-bit size.
TEST_F(DosTest, refusals_from_a_table_change_nothing) {
    namespace fs = std::filesystem;
    testsupport::TempDir outside("dos-outside");
    testsupport::write_text(outside / "TARGET.TXT", "outside");
    dir.put("A.TXT", "a");
    dir.put("B.TXT", "b");
    dir.put("RO.TXT", "read only");
    fs::permissions(dir / "RO.TXT", fs::perms::owner_read | fs::perms::group_read);
    fs::create_directory(dir / "SUB");
    ASSERT_EQ(::mkfifo((dir / "FIFO.TXT").c_str(), 0644), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (dir / "SOCK.TXT").c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    dir.put("BIG.BIN", "big");
    fs::resize_file(dir / "BIG.BIN", uint64_t{1} << 32);
    fs::create_symlink(outside / "TARGET.TXT", dir / "LINK.TXT");
    fs::create_symlink(outside / "NONE.TXT", dir / "DANGLE.TXT");

    using pc98::int21_create, pc98::int21_delete, pc98::int21_get_attributes, pc98::int21_open,
        pc98::int21_rename;
    struct Case {
        const char* what;
        std::function<pc98::DosResult()> call;
        uint16_t error; // 0: the call succeeds
    };
    const Case cases[] = {
        {"create over a read-only file", [] { return int21_create("RO.TXT", 0); },
         err::access_denied},
        {"open a read-only file to write", [] { return int21_open("RO.TXT", 1); },
         err::access_denied},
        {"open a read-only file to read and write", [] { return int21_open("RO.TXT", 2); },
         err::access_denied},
        {"open a read-only file to read", [] { return int21_open("RO.TXT", 0); }, 0},
        {"delete a read-only file", [] { return int21_delete("RO.TXT"); }, err::access_denied},
        {"rename onto a read-only file", [] { return int21_rename("A.TXT", "RO.TXT"); },
         err::access_denied},
        {"rename onto an existing file", [] { return int21_rename("A.TXT", "b.txt"); },
         err::access_denied},
        {"rename onto a link", [] { return int21_rename("A.TXT", "LINK.TXT"); },
         err::access_denied},
        {"open a directory", [] { return int21_open("SUB", 0); }, err::access_denied},
        {"create over a directory", [] { return int21_create("SUB", 0); }, err::access_denied},
        {"delete a directory", [] { return int21_delete("SUB"); }, err::access_denied},
        {"open a FIFO", [] { return int21_open("FIFO.TXT", 0); }, err::access_denied},
        {"create over a FIFO", [] { return int21_create("FIFO.TXT", 0); }, err::access_denied},
        {"delete a FIFO", [] { return int21_delete("FIFO.TXT"); }, err::access_denied},
        {"attributes of a FIFO", [] { return int21_get_attributes("FIFO.TXT"); },
         err::access_denied},
        {"open a socket", [] { return int21_open("SOCK.TXT", 0); }, err::access_denied},
        {"open a file of 2^32 bytes", [] { return int21_open("BIG.BIN", 0); }, err::access_denied},
        {"open a link to write", [] { return int21_open("LINK.TXT", 1); }, err::access_denied},
        {"open a link to read", [] { return int21_open("LINK.TXT", 0); }, 0},
        {"open a dangling link", [] { return int21_open("DANGLE.TXT", 0); }, err::file_not_found},
        {"attributes of a dangling link", [] { return int21_get_attributes("DANGLE.TXT"); },
         err::file_not_found},
    };
    for (const Case& c : cases) {
        const pc98::DosResult r = c.call();
        EXPECT_EQ(r.carry, c.error != 0) << c.what;
        if (c.error != 0) {
            EXPECT_EQ(r.ax, c.error) << c.what;
        } else {
            pc98::int21_close(r.ax);
        }
    }
    EXPECT_EQ(m->drive.open_files(), 0);
    EXPECT_EQ(dir.get("RO.TXT"), "read only");
    EXPECT_EQ(dir.get("A.TXT"), "a");
    EXPECT_EQ(dir.get("B.TXT"), "b");
    EXPECT_EQ(testsupport::read_text(outside / "TARGET.TXT"), "outside");
    EXPECT_TRUE(fs::is_fifo(dir / "FIFO.TXT"));
    EXPECT_TRUE(fs::is_symlink(dir / "LINK.TXT"));
    EXPECT_EQ(fs::file_size(dir / "BIG.BIN"), uint64_t{1} << 32);
    ::close(sock);

    // Attributes: read-only is the missing owner-write bit; files carry the archive bit.
    EXPECT_EQ(int21_get_attributes("RO.TXT").ax, 0x21);
    EXPECT_EQ(int21_get_attributes("A.TXT").ax, 0x20);
    EXPECT_EQ(int21_get_attributes("SUB").ax, 0x10);
    EXPECT_EQ(int21_get_attributes("LINK.TXT").ax, 0x20); // what it leads to
    EXPECT_EQ(int21_get_attributes("NONE.TXT").ax, err::file_not_found);
}

// A create replaces a link or a second name of a file with a file of its own: what the link or
// the other name leads to keeps its bytes.
TEST_F(DosTest, a_create_never_writes_through_a_link) {
    namespace fs = std::filesystem;
    testsupport::TempDir outside("dos-outside");
    testsupport::write_text(outside / "TARGET.TXT", "outside");
    dir.put("IMAGE.VEL", "picture");
    fs::create_symlink(outside / "TARGET.TXT", dir / "SYM.TXT");
    fs::create_hard_link(dir / "IMAGE.VEL", dir / "HARD.TXT");
    fs::create_symlink(outside / "NONE.TXT", dir / "DANGLE.TXT");
    for (const char* name : {"SYM.TXT", "HARD.TXT", "DANGLE.TXT"}) {
        const pc98::DosResult r = pc98::int21_create(name, 0);
        ASSERT_FALSE(r.carry) << name;
        EXPECT_EQ(write(r.ax, "new"), 3);
        EXPECT_FALSE(pc98::int21_close(r.ax).carry);
        EXPECT_FALSE(fs::is_symlink(dir / name)) << name;
        EXPECT_EQ(dir.get(name), "new") << name;
    }
    EXPECT_EQ(testsupport::read_text(outside / "TARGET.TXT"), "outside");
    EXPECT_FALSE(fs::exists(outside / "NONE.TXT"));
    EXPECT_EQ(dir.get("IMAGE.VEL"), "picture");
    // Deleting a link deletes the link.
    fs::create_symlink(outside / "TARGET.TXT", dir / "SYM2.TXT");
    EXPECT_FALSE(pc98::int21_delete("SYM2.TXT").carry);
    EXPECT_EQ(testsupport::read_text(outside / "TARGET.TXT"), "outside");
}

TEST_F(DosTest, commit_exists_from_dos_3_30_and_a_duplicate_shares_the_file_pointer) {
    for (const auto& [major, minor, has_commit] :
         {std::tuple{3, 0, false}, std::tuple{3, 20, false}, std::tuple{3, 30, true},
          std::tuple{6, 20, true}}) {
        SCOPED_TRACE(std::to_string(major) + "." + std::to_string(minor));
        pc98::MachineConfig config;
        config.dos_major = static_cast<uint8_t>(major);
        config.dos_minor = static_cast<uint8_t>(minor);
        power_on(config);
        const uint16_t h = pc98::int21_create("C.TXT", 0).ax;
        const pc98::DosResult commit = pc98::int21_commit(h);
        EXPECT_EQ(commit.carry, !has_commit);
        if (!has_commit) {
            EXPECT_EQ(commit.ax, err::invalid_function);
        }
        // The flush before 3.30: a duplicate, closed; the file stays open on its handle.
        const pc98::DosResult dup = pc98::int21_duplicate(h);
        ASSERT_FALSE(dup.carry);
        EXPECT_NE(dup.ax, h);
        EXPECT_EQ(write(dup.ax, "ab"), 2);
        EXPECT_FALSE(pc98::int21_close(dup.ax).carry);
        EXPECT_EQ(write(h, "cd"), 2);
        EXPECT_FALSE(pc98::int21_close(h).carry);
        EXPECT_EQ(dir.get("C.TXT"), "abcd");
        EXPECT_EQ(pc98::int21_duplicate(h).ax, err::invalid_handle);
    }
}

TEST_F(DosTest, seek_never_wraps_past_either_end_of_32_bits) {
    const uint16_t h = pc98::int21_create("S.BIN", 0).ax;
    write(h, "0123");
    for (const auto& [method, distance] : {std::pair{uint8_t{1}, -5}, std::pair{uint8_t{2}, -5}}) {
        const pc98::DosSeekResult r = pc98::int21_seek(h, method, static_cast<uint32_t>(distance));
        EXPECT_TRUE(r.carry) << int{method} << " " << distance;
        EXPECT_EQ(r.error, err::invalid_function);
    }
    ASSERT_FALSE(pc98::int21_seek(h, 0, 0xFFFFFFF0u).carry); // from the start it is unsigned
    EXPECT_TRUE(pc98::int21_seek(h, 1, 0x20).carry);         // but not beyond 32 bits
    EXPECT_EQ(pc98::int21_seek(h, 1, 0).position, 0xFFFFFFF0u);
    // FFFFFFFFh is the last position DOS can give, whichever way it is reached; a byte past it
    // is refused and the position stays.
    EXPECT_EQ(pc98::int21_seek(h, 1, 0x0F).position, 0xFFFFFFFFu);
    EXPECT_TRUE(pc98::int21_seek(h, 1, 1).carry);
    EXPECT_EQ(pc98::int21_seek(h, 1, 0).position, 0xFFFFFFFFu);
    ASSERT_FALSE(pc98::int21_seek(h, 0, 0xFFFFFFF0u).carry);
    EXPECT_TRUE(pc98::int21_seek(h, 1, 0x10).carry);
    EXPECT_EQ(pc98::int21_seek(h, 1, 0).position, 0xFFFFFFF0u);
    EXPECT_EQ(pc98::int21_seek(h, 0, 0xFFFFFFFFu).position, 0xFFFFFFFFu);
    pc98::int21_close(h);
}

// The host's answers reach the program as DOS gives them: a failed flush or close is a write
// fault, a failed transfer a read or write fault, a full host disk a short count.
TEST_F(DosTest, host_failures_come_back_as_dos_errors) {
    using testsupport::FaultyFiles;
    struct Case {
        const char* what;
        FaultyFiles::Plan plan;
        std::function<pc98::DosResult(uint16_t)> call;
        bool carry;
        uint16_t ax;
    };
    const Case cases[] = {
        {"fsync at commit", {FaultyFiles::Op::sync, 1}, pc98::int21_commit, true, err::write_fault},
        {"fsync at close", {FaultyFiles::Op::sync, 1}, pc98::int21_close, true, err::write_fault},
        {"close", {FaultyFiles::Op::close, 1}, pc98::int21_close, true, err::write_fault},
        {"write",
         {FaultyFiles::Op::write, 1},
         [](uint16_t h) { return pc98::int21_write(h, "xyz", 3); },
         true,
         err::write_fault},
        {"read",
         {FaultyFiles::Op::read, 1},
         [](uint16_t h) {
             char b[4];
             return pc98::int21_read(h, b, 4);
         },
         true,
         err::read_fault},
        {"a full disk",
         {.space = 2},
         [](uint16_t h) { return pc98::int21_write(h, "xyz", 3); },
         false,
         2},
    };
    for (const Case& c : cases) {
        power_on();
        dir.put("F.TXT", "file");
        m->drive.use_files(std::make_unique<FaultyFiles>(dir.path().string(), c.plan));
        const pc98::DosResult h = pc98::int21_open("F.TXT", 2);
        ASSERT_FALSE(h.carry) << c.what;
        const pc98::DosResult r = c.call(h.ax);
        EXPECT_EQ(r.carry, c.carry) << c.what;
        EXPECT_EQ(r.ax, c.ax) << c.what;
        pc98::int21_close(h.ax);
        EXPECT_EQ(m->drive.open_files(), 0) << c.what;
    }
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
