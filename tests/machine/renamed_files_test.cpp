// The DOS drive over a table of names: a picture file of any name shown to DOS as IMAGE.VEL,
// with the program's own copies and export beside it under names of the same stem.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machine/dos_drive.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "machine/services.h"
#include "tests/support/support.h"

namespace {

namespace err = pc98::dos_error;

struct RenamedDrive : ::testing::Test {
    testsupport::TempDir dir{"renamed"};
    std::unique_ptr<pc98::Machine> m;
    std::unique_ptr<pc98::MachineScope> scope;

    void SetUp() override {
        pc98::MachineConfig config;
        config.dir = dir.path().string();
        config.dos_names = {{"IMAGE.VEL", "sunset.vel"},
                            {"IMAGE.VE$", "sunset.ve$"},
                            {"IMAGE.VE~", "sunset.ve~"},
                            {"IMAGE.BMP", "sunset.bmp"}};
        m = std::make_unique<pc98::Machine>(config);
        scope = std::make_unique<pc98::MachineScope>(*m);
    }
    void TearDown() override {
        scope.reset();
        m.reset();
    }
    std::string read_all(const char* name) {
        const pc98::DosResult o = pc98::int21_open(name, 0);
        if (o.carry) {
            return "error " + std::to_string(o.ax);
        }
        char buf[64] = {};
        const pc98::DosResult r = pc98::int21_read(o.ax, buf, sizeof buf);
        pc98::int21_close(o.ax);
        return std::string(buf, r.ax);
    }
    void write_new(const char* name, const std::string& bytes) {
        const pc98::DosResult c = pc98::int21_create(name, 0);
        ASSERT_FALSE(c.carry) << name;
        pc98::int21_write(c.ax, bytes.data(), static_cast<uint16_t>(bytes.size()));
        pc98::int21_close(c.ax);
    }
};

TEST_F(RenamedDrive, the_program_sees_the_named_file_alone_under_its_dos_name) {
    testsupport::write_text(dir / "sunset.vel", "sunset");
    testsupport::write_text(dir / "IMAGE.VEL", "another picture");
    testsupport::write_text(dir / "notes.txt", "x");

    EXPECT_EQ(read_all("IMAGE.VEL"), "sunset");
    EXPECT_EQ(read_all("image.vel"), "sunset");
    // Every other host file is out of the program's sight, whatever DOS would call it.
    EXPECT_EQ(read_all("NOTES.TXT"), "error " + std::to_string(err::file_not_found));
    EXPECT_EQ(read_all("SUNSET.VEL"), "error " + std::to_string(err::file_not_found));
}

TEST_F(RenamedDrive, a_save_replaces_the_named_file_through_copies_of_its_stem) {
    testsupport::write_text(dir / "sunset.vel", "old");
    testsupport::write_text(dir / "IMAGE.VEL", "another picture");

    // The editor's save: a new copy, the old one aside, the new one in place, the old deleted.
    write_new("IMAGE.VE$", "new");
    EXPECT_EQ(testsupport::read_text(dir / "sunset.ve$"), "new");
    // The place is taken: DOS cannot rename over a file.
    EXPECT_TRUE(pc98::int21_rename("IMAGE.VE$", "IMAGE.VEL").carry);
    ASSERT_FALSE(pc98::int21_rename("IMAGE.VEL", "IMAGE.VE~").carry);
    ASSERT_FALSE(pc98::int21_rename("IMAGE.VE$", "IMAGE.VEL").carry);
    ASSERT_FALSE(pc98::int21_delete("IMAGE.VE~").carry);

    EXPECT_EQ(testsupport::read_text(dir / "sunset.vel"), "new");
    EXPECT_EQ(testsupport::read_text(dir / "IMAGE.VEL"), "another picture");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"IMAGE.VEL", "sunset.vel"}));
}

TEST_F(RenamedDrive, names_outside_the_table_cannot_be_made) {
    EXPECT_EQ(pc98::int21_create("OTHER.TXT", 0).ax, err::access_denied);
    testsupport::write_text(dir / "sunset.vel", "x");
    const pc98::DosResult r = pc98::int21_rename("IMAGE.VEL", "OTHER.TXT");
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, err::access_denied);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"sunset.vel"});
}

} // namespace
