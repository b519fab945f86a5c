// The image file reader and writer against the machine's DOS file services over a temporary
// host directory: the format, every rejection, and saves that fail part-way.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "editor/document/files.h"
#include "editor/document/image.h"
#include "editor/document/planes.h"
#include "editor/frame/startup.h"
#include "editor/frame/state.h"
#include "editor/palette/resident.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "tests/support/bytes.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kFile = editor::kImageFileBytes;
constexpr size_t kPlanesAt = 56;

using testsupport::read_bytes;
using testsupport::TempDir;
using testsupport::write_bytes;

Bytes sample_file() {
    return testsupport::image_file_bytes(testsupport::patterned_picture());
}

class Image : public ::testing::Test {
  protected:
    Image() { start({}); }

    void start(pc98::MachineConfig config) {
        scope.reset();
        config.dir = dir.path().string();
        m = std::make_unique<pc98::Machine>(config);
        scope = std::make_unique<pc98::MachineScope>(*m);
        editor::reset_program_state();
        editor::assign_planes(editor::first_free_paragraph());
        editor::set_resident_palette_segment(editor::find_resident_palette());
        ASSERT_NE(editor::resident_palette_segment(), 0);
        editor::fill_initial_planes();
        editor::load_default_palette();
    }

    uint8_t* planes() { return m->ram() + editor::plane_set().entry[0].seg * 16u; }
    uint8_t* triples() { return m->ram() + editor::resident_palette_segment() * 16u + 16; }

    // Everything a load may change: the planes, the block's triples and the hardware palette.
    Bytes document() {
        Bytes d(planes(), planes() + 9 * 32000);
        d.insert(d.end(), triples(), triples() + 48);
        for (int i = 0; i < 16; ++i) {
            const auto rgb = m->gfx.palette(i);
            d.insert(d.end(), {rgb.g, rgb.r, rgb.b});
        }
        return d;
    }
    fs::path file(const char* name = "IMAGE.VEL") const { return dir / name; }
    TempDir dir;
    std::unique_ptr<pc98::Machine> m;
    std::unique_ptr<pc98::MachineScope> scope;
};

TEST_F(Image, reads_palette_and_planes_and_leaves_the_cursor_at_0) {
    const Bytes f = sample_file();
    write_bytes(file(), f);
    editor::set_plane_cursor(999);
    ASSERT_EQ(editor::read_image("IMAGE.VEL"), 1);
    EXPECT_SAME_BYTES(std::span(planes(), 9 * 32000), std::span(f).subspan(kPlanesAt));
    EXPECT_SAME_BYTES(std::span(triples(), 48), std::span(f).subspan(8, 48));
    for (uint8_t i = 0; i < 16; ++i) {
        EXPECT_EQ(editor::get_palette_entry(i), i * 256 + (15 - i) * 16 + i / 2);
        EXPECT_EQ(m->gfx.palette(i).g, i);
        EXPECT_EQ(m->gfx.palette(i).r, 15 - i);
    }
    EXPECT_EQ(editor::plane_set().entry[0].off, 0);
    EXPECT_EQ(m->drive.open_files(), 0);
}

TEST_F(Image, entry_stored_as_0f_00_00_is_full_green) {
    Bytes f = sample_file();
    f[8 + 3 * 5] = 0x0F;
    f[9 + 3 * 5] = 0x00;
    f[10 + 3 * 5] = 0x00;
    write_bytes(file(), f);
    ASSERT_EQ(editor::read_image("IMAGE.VEL"), 1);
    EXPECT_EQ(editor::get_palette_entry(5), 0xF00);
}

TEST_F(Image, intensities_above_15_are_read_as_15) {
    Bytes f = sample_file();
    const uint8_t stored[3] = {0x10, 0xFF, 0x7F};
    std::copy(stored, stored + 3, f.begin() + 8 + 3 * 2);
    write_bytes(file(), f);
    ASSERT_EQ(editor::read_image("IMAGE.VEL"), 1);
    EXPECT_EQ(editor::get_palette_entry(2), 0xFFF);
    EXPECT_EQ(triples()[6], 15);
    EXPECT_EQ(triples()[7], 15);
    EXPECT_EQ(triples()[8], 15);
    EXPECT_EQ(m->gfx.palette(2).g, 15);
}

TEST_F(Image, rejections_leave_palette_and_planes_unchanged) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    std::vector<Case> cases;
    Bytes shorter = sample_file();
    shorter.pop_back();
    cases.push_back({"288,055 bytes", shorter});
    Bytes longer = sample_file();
    longer.push_back(0);
    cases.push_back({"288,057 bytes", longer});
    Bytes lower = sample_file();
    std::copy_n("quil0000", 8, lower.begin());
    cases.push_back({"magic in lower case", lower});
    for (int i = 0; i < 8; ++i) {
        Bytes one = sample_file();
        one[i] ^= 0x01;
        cases.push_back({"magic byte differs", one});
    }
    cases.push_back({"empty file", Bytes{}});

    for (const Case& c : cases) {
        write_bytes(file(), c.bytes);
        const Bytes before = document();
        EXPECT_EQ(editor::read_image("IMAGE.VEL"), 0) << c.what;
        EXPECT_SAME_BYTES(document(), before) << c.what;
        EXPECT_EQ(m->drive.open_files(), 0) << c.what;
    }
}

TEST_F(Image, missing_file_is_rejected_at_open) {
    const Bytes before = document();
    EXPECT_EQ(editor::read_image("IMAGE.VEL"), 0);
    EXPECT_SAME_BYTES(document(), before);
    EXPECT_EQ(m->drive.open_files(), 0);
}

TEST_F(Image, write_then_read_gives_back_planes_and_triples) {
    const Bytes f = sample_file();
    write_bytes(file("SAMPLE.VEL"), f);
    ASSERT_EQ(editor::read_image("SAMPLE.VEL"), 1);
    editor::set_plane_cursor(4321);
    ASSERT_EQ(editor::write_image("IMAGE.VEL"), 1);
    EXPECT_SAME_BYTES(read_bytes(file()), f);
    EXPECT_EQ(editor::plane_set().entry[3].off, 0);

    editor::fill_initial_planes();
    editor::load_default_palette();
    ASSERT_EQ(editor::read_image("IMAGE.VEL"), 1);
    EXPECT_SAME_BYTES(std::span(planes(), 9 * 32000), std::span(f).subspan(kPlanesAt));
    EXPECT_SAME_BYTES(std::span(triples(), 48), std::span(f).subspan(8, 48));
}

TEST_F(Image, save_creates_the_file_when_there_is_none_and_leaves_nothing_else) {
    ASSERT_EQ(editor::write_image("IMAGE.VEL"), 1);
    EXPECT_EQ(fs::file_size(file()), kFile);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"IMAGE.VEL"});
    EXPECT_EQ(m->drive.open_files(), 0);
}

TEST_F(Image, save_replaces_an_old_file_of_another_size) {
    write_bytes(file(), Bytes(1000, 0xEE));
    ASSERT_EQ(editor::write_image("IMAGE.VEL"), 1);
    const Bytes written = read_bytes(file());
    ASSERT_EQ(written.size(), kFile);
    EXPECT_SAME_BYTES(std::span(written).subspan(kPlanesAt), std::span(planes(), 9 * 32000));
}

// A save that fails at any point leaves the old file byte for byte and no temporary file.
TEST_F(Image, failed_save_keeps_the_previous_file) {
    struct Case {
        const char* what;
        uint32_t create_fail_at;
        uint32_t write_fail_at;
        uint64_t disk_free = UINT64_MAX;
        // DOS 3.30 is the first with commit (68h): from it on the save's flush is that call.
        uint8_t dos_major = 6;
        uint8_t dos_minor = 20;
        uint32_t commit_fail_at = 0;
    } cases[] = {
        {"create fails", 1, 0, UINT64_MAX},
        {"magic write fails", 0, 1, UINT64_MAX},
        {"palette write fails", 0, 2, UINT64_MAX},
        {"first plane write fails", 0, 3, UINT64_MAX},
        {"mask plane write fails", 0, 11, UINT64_MAX},
        {"disk full", 0, 0, 0},
        {"disk full in the palette", 0, 0, 20},
        {"disk full in a plane", 0, 0, 100000},
        {"one byte short", 0, 0, kFile - 1},
        {.what = "commit fails on DOS 3.30",
         .create_fail_at = 0,
         .write_fail_at = 0,
         .dos_major = 3,
         .dos_minor = 30,
         .commit_fail_at = 1},
    };
    const Bytes old = sample_file();
    for (const Case& c : cases) {
        pc98::MachineConfig config;
        config.dos_faults = {
            {.at = c.create_fail_at, .status = pc98::dos_error::access_denied, .function = 0x3C},
            {.at = c.write_fail_at, .status = pc98::dos_error::write_fault, .function = 0x40},
            {.at = c.commit_fail_at, .status = pc98::dos_error::write_fault, .function = 0x68}};
        config.disk_free = c.disk_free;
        config.dos_major = c.dos_major;
        config.dos_minor = c.dos_minor;
        start(config);
        write_bytes(file(), old);
        EXPECT_EQ(editor::write_image("IMAGE.VEL"), 0) << c.what;
        EXPECT_SAME_BYTES(read_bytes(file()), old) << c.what;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"IMAGE.VEL"}) << c.what;
        EXPECT_EQ(m->drive.open_files(), 0) << c.what;
    }
}

// DOS would refuse to delete a read-only file, so the save asks for its attributes first and
// stops there: no copy is written beside it on the way, only to be thrown away at the end.
TEST_F(Image, save_over_a_read_only_file_fails_before_anything_is_written) {
    const Bytes old = sample_file();
    write_bytes(file(), old);
    const auto read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(file(), read_only);
    const uint32_t calls = m->drive.calls();
    EXPECT_EQ(editor::write_image("IMAGE.VEL"), 0);
    EXPECT_EQ(m->drive.calls(), calls + 1) << "one call: the attributes (43h)";
    EXPECT_SAME_BYTES(read_bytes(file()), old);
    EXPECT_EQ(fs::status(file()).permissions(), read_only);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"IMAGE.VEL"});
    EXPECT_EQ(m->drive.open_files(), 0);
}

TEST_F(Image, save_whose_final_rename_fails_removes_its_temporary_file) {
    fs::create_directory(file()); // a directory cannot be replaced by a file
    EXPECT_EQ(editor::write_image("IMAGE.VEL"), 0);
    EXPECT_TRUE(fs::is_directory(file()));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"IMAGE.VEL"});
    EXPECT_EQ(m->drive.open_files(), 0);
}

TEST_F(Image, save_with_exactly_one_file_of_space_succeeds_beside_the_old_file) {
    pc98::MachineConfig config;
    config.disk_free = kFile;
    start(config);
    write_bytes(file(), sample_file());
    ASSERT_EQ(editor::write_image("IMAGE.VEL"), 1);
    const Bytes written = read_bytes(file());
    ASSERT_EQ(written.size(), kFile);
    EXPECT_SAME_BYTES(std::span(written).subspan(kPlanesAt), std::span(planes(), 9 * 32000));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"IMAGE.VEL"});
}

TEST_F(Image, a_second_save_after_a_failed_one_succeeds) {
    pc98::MachineConfig config;
    config.dos_faults = {{.at = 5, .status = pc98::dos_error::write_fault, .function = 0x40}};
    start(config);
    write_bytes(file(), sample_file());
    EXPECT_EQ(editor::write_image("IMAGE.VEL"), 0);
    EXPECT_EQ(editor::write_image("IMAGE.VEL"), 1);
    EXPECT_EQ(fs::file_size(file()), kFile);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"IMAGE.VEL"});
}

TEST_F(Image, file_wrappers_report_counts_and_failures) {
    uint16_t handle = 0;
    EXPECT_EQ(editor::open_file(handle, "NONE.VEL", editor::kOpenRead), 0);
    EXPECT_EQ(editor::open_file(handle, "X.BIN", 2), 0);
    EXPECT_FALSE(fs::exists(file("X.BIN")));

    ASSERT_EQ(editor::open_file(handle, "X.BIN", editor::kOpenCreate), 1);
    EXPECT_EQ(editor::write_file(handle, "abcdef", 6), 6);
    uint16_t pos[2] = {0xFFFF, 0xFFFF};
    ASSERT_EQ(editor::tell_file(handle, pos), 1);
    EXPECT_EQ(pos[0], 6);
    EXPECT_EQ(pos[1], 0);
    EXPECT_EQ(editor::close_file(handle), 1);
    EXPECT_EQ(editor::close_file(handle), 0);

    ASSERT_EQ(editor::open_file(handle, "X.BIN", editor::kOpenRead), 1);
    ASSERT_EQ(editor::seek_file(handle, 0, 2, 0), 1);
    char buf[8] = {};
    EXPECT_EQ(editor::read_file(handle, buf, 8), 4);
    EXPECT_EQ(std::string(buf, 4), "cdef");
    EXPECT_EQ(editor::read_file(handle, buf, 8), 0);
    EXPECT_EQ(editor::close_file(handle), 1);

    ASSERT_EQ(editor::open_file(handle, "X.BIN", editor::kOpenCreate), 1);
    EXPECT_EQ(editor::close_file(handle), 1);
    EXPECT_EQ(fs::file_size(file("X.BIN")), 0u);
}

} // namespace
