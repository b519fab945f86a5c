// The window's title: how it names the picture file, and whether the picture in the machine's
// memory still is the file's, told from page stamps and the file as last read.
#include "host/core/screen/title.h"

#include <gtest/gtest.h>

#include <memory>

#include "machine/machine.h"
#include "tests/support/support.h"

namespace {

TEST(WindowTitle, names_the_picture_file_by_the_directory_as_given_and_marks_a_change) {
    const struct {
        const char* dir;
        const char* file;
    } cases[] = {
        {.dir = "pics", .file = "pics/IMAGE.VEL"},
        {.dir = "pics//", .file = "pics/IMAGE.VEL"},
        {.dir = "/home/ann/My Pictures/", .file = "/home/ann/My Pictures/IMAGE.VEL"},
        {.dir = ".", .file = "./IMAGE.VEL"},
        {.dir = "/", .file = "/IMAGE.VEL"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host::picture_file_name(c.dir), c.file) << c.dir;
    }
    EXPECT_EQ(host::window_title("pics/", false), "maskpaint \xE2\x80\x94 pics/IMAGE.VEL");
    EXPECT_EQ(host::window_title("pics/", true), "maskpaint \xE2\x80\x94 pics/IMAGE.VEL *");
}

TEST(WindowTitle, the_file_is_the_one_the_drive_opens_for_image_vel) {
    const struct {
        std::vector<std::string> names;
        const char* found;
    } cases[] = {
        {.names = {"IMAGE.VEL"}, .found = "IMAGE.VEL"},
        {.names = {"image.vel", "IMAGE.VE$"}, .found = "image.vel"},
        // Two files under one DOS name: the drive opens neither, whichever is spelt as asked.
        {.names = {"image.vel", "IMAGE.VEL", "Image.Vel"}, .found = ""},
        {.names = {"image.vel", "Image.Vel"}, .found = ""},
        {.names = {"IMAGE.VE$", "IMAGE.VE~", "IMAGE.VEL.bak", "IMAGE"}, .found = ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host::image_host_name(c.names), c.found) << c.names.front();
    }
}

// A machine whose memory holds the picture of its directory's IMAGE.VEL as the program would
// after loading it: the palette triples across a page boundary, the planes apart from each other.
class PictureChangesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pc98::MachineConfig config;
        config.dir = tmp_.path().string();
        m_ = std::make_unique<pc98::Machine>(config);
        place_.palette = 0x0FFF0;
        for (size_t i = 0; i < place_.planes.size(); ++i) {
            place_.planes[i] = 0x20000 + static_cast<uint32_t>(i) * 0x8000;
        }
        picture_ = testsupport::patterned_picture();
        testsupport::write_image_file(tmp_.path(), picture_);
        load(testsupport::image_file_bytes(picture_));
    }

    void load(const std::vector<uint8_t>& file) {
        for (uint32_t i = 0; i < 48; ++i) {
            m_->write8(place_.palette + i, file[8 + i]);
        }
        for (size_t p = 0; p < place_.planes.size(); ++p) {
            for (uint32_t i = 0; i < 32000; ++i) {
                m_->write8(place_.planes[p] + i, file[56 + p * 32000 + i]);
            }
        }
    }

    bool changed() { return watch_.changed(*m_, place_); }

    testsupport::TempDir tmp_{"title"};
    std::unique_ptr<pc98::Machine> m_;
    host::PicturePlace place_;
    testsupport::Picture picture_;
    host::PictureChanges watch_{tmp_.path().string()};
};

TEST_F(PictureChangesTest, a_byte_of_the_picture_changed_marks_it_until_it_is_put_back) {
    ASSERT_FALSE(changed());
    const struct {
        const char* what;
        uint32_t at;
        bool counts;
    } cases[] = {
        {.what = "first palette byte", .at = 0x0FFF0, .counts = true},
        {.what = "last palette byte, the page after", .at = 0x0FFF0 + 47, .counts = true},
        {.what = "first byte of plane 0", .at = 0x20000, .counts = true},
        {.what = "last byte of the mask plane", .at = 0x20000 + 8 * 0x8000 + 31999, .counts = true},
        {.what = "between two planes", .at = 0x20000 + 32000, .counts = false},
        {.what = "after the palette", .at = 0x0FFF0 + 48, .counts = false},
    };
    for (const auto& c : cases) {
        const uint8_t old = m_->read8(c.at);
        m_->write8(c.at, static_cast<uint8_t>(old ^ 0x10));
        EXPECT_EQ(changed(), c.counts) << c.what;
        m_->write8(c.at, old);
        EXPECT_FALSE(changed()) << c.what << ", put back";
    }
    // Two changed pages: putting back one leaves the other.
    m_->write8(0x20000, static_cast<uint8_t>(m_->read8(0x20000) ^ 1));
    m_->write8(0x30000, static_cast<uint8_t>(m_->read8(0x30000) ^ 1));
    EXPECT_TRUE(changed());
    m_->write8(0x20000, static_cast<uint8_t>(m_->read8(0x20000) ^ 1));
    EXPECT_TRUE(changed());
    m_->write8(0x30000, static_cast<uint8_t>(m_->read8(0x30000) ^ 1));
    EXPECT_FALSE(changed());
    EXPECT_EQ(watch_.file_reads(), 1u) << "no DOS call, no new read of the file";
}

TEST_F(PictureChangesTest, the_file_counts_as_the_drive_left_it_at_the_last_dos_call) {
    ASSERT_FALSE(changed());
    // A stroke, then the save: the file gets the picture, by the DOS.
    testsupport::Picture stroked = picture_;
    stroked.set_pixel(0, 10, 20, 3);
    load(testsupport::image_file_bytes(stroked));
    EXPECT_TRUE(changed());
    testsupport::write_image_file(tmp_.path(), stroked);
    EXPECT_TRUE(changed()) << "the file as last read until the DOS is called";
    m_->drive.get_attributes("IMAGE.VEL");
    EXPECT_FALSE(changed());
    EXPECT_EQ(watch_.file_reads(), 2u);
    // The file under another letter case is the same file to the drive.
    std::filesystem::rename(tmp_.path() / "IMAGE.VEL", tmp_.path() / "image.vel");
    m_->drive.get_attributes("IMAGE.VEL");
    EXPECT_FALSE(changed());
    // No picture file, or one that is no picture: whatever is in memory differs from it.
    testsupport::write_bytes(tmp_.path() / "image.vel", {'Q', 'U', 'I', 'L'});
    m_->drive.get_attributes("IMAGE.VEL");
    EXPECT_TRUE(changed());
    std::filesystem::remove(tmp_.path() / "image.vel");
    m_->drive.get_attributes("IMAGE.VEL");
    EXPECT_TRUE(changed());
}

TEST_F(PictureChangesTest, a_picture_moved_in_memory_is_compared_at_its_new_place) {
    ASSERT_FALSE(changed());
    // The program puts the same picture elsewhere: the file is the same, so nothing changed;
    // the digests of the old place must not be taken for the new one.
    for (auto& plane : place_.planes) {
        plane += 0x1000;
    }
    place_.palette -= 0x100;
    load(testsupport::image_file_bytes(picture_));
    EXPECT_FALSE(changed());
    EXPECT_EQ(watch_.file_reads(), 2u) << "the file read again for the new place";
    m_->write8(place_.planes[2] + 5, static_cast<uint8_t>(m_->read8(place_.planes[2] + 5) ^ 4));
    EXPECT_TRUE(changed());
}

TEST_F(PictureChangesTest, a_picture_not_placed_yet_or_outside_conventional_memory_tells_nothing) {
    EXPECT_FALSE(watch_.changed(*m_, host::PicturePlace{}));
    host::PicturePlace video = place_;
    video.planes[3] =
        0xA8000; // graphics memory, which carries no page stamps of conventional memory
    EXPECT_FALSE(watch_.changed(*m_, video));
    EXPECT_FALSE(changed());
}

} // namespace
