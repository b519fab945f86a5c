// A picture opened by name (`maskpaint-headless PICTURE`, as the window's `maskpaint FILE`):
// the program sees it as IMAGE.VEL, saves it in place, exports beside it with its stem, and
// leaves every other file of the directory alone.
#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr const char* kQuit = "key 10 71\nkey 15 79\nrun\n";

Bytes picture_bytes(int seed) {
    testsupport::Picture picture;
    for (int x = 0; x < 640; x += 3) {
        picture.set_pixel(seed % 2, x, (x * 7 + seed) % 400, static_cast<uint8_t>(1 + x % 15));
    }
    return testsupport::image_file_bytes(picture);
}

testsupport::ProcessResult run_on(const fs::path& picture, const std::string& script) {
    return testsupport::run_process(testsupport::headless_binary(),
                                    {"--script", "-", picture.string()}, picture.parent_path(),
                                    script);
}

} // namespace

TEST(PictureFile, saves_and_exports_under_its_own_name_and_nothing_else_is_touched) {
    testsupport::TempDir dir("picture-file");
    const Bytes sunset = picture_bytes(1), other = picture_bytes(2);
    testsupport::write_bytes(dir / "sunset.vel", sunset);
    testsupport::write_bytes(dir / "IMAGE.VEL", other);

    const auto r = run_on(dir / "sunset.vel", "run\nkey 62\ndrag 330 220 950 600\nrun\n"
                                              "key 6B\nrun\nkey 9B\nrun\n" +
                                                  std::string(kQuit));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Saved."), std::string::npos);
    EXPECT_NE(r.out.find("BMP Saved."), std::string::npos);

    EXPECT_EQ(dir.names(), (std::vector<std::string>{"IMAGE.VEL", "sunset.bmp", "sunset.vel"}));
    const Bytes saved = testsupport::read_bytes(dir / "sunset.vel");
    EXPECT_EQ(saved.size(), testsupport::kImageFileBytes);
    EXPECT_NE(saved, sunset);
    EXPECT_EQ(testsupport::read_bytes(dir / "IMAGE.VEL"), other);
    EXPECT_EQ(fs::file_size(dir / "sunset.bmp"), 128118u);
}

TEST(PictureFile, a_missing_picture_is_failed_to_load_and_nothing_is_made) {
    testsupport::TempDir dir("picture-file");
    testsupport::write_bytes(dir / "IMAGE.VEL", picture_bytes(3));
    const auto r = run_on(dir / "dusk.vel", "run\n");
    EXPECT_EQ(r.exit_code, 15) << r.err;
    EXPECT_NE(r.out.find("Failed to load image"), std::string::npos);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"IMAGE.VEL"});
}

TEST(PictureFile, a_save_cut_short_is_recovered_under_the_pictures_own_name) {
    testsupport::TempDir dir("picture-file");
    const Bytes whole = picture_bytes(4);
    testsupport::write_bytes(dir / "dusk.ve$", whole);
    const auto r = run_on(dir / "dusk.vel", "run\n" + std::string(kQuit));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Image recovered from interrupted save"), std::string::npos);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"dusk.vel"});
    EXPECT_EQ(testsupport::read_bytes(dir / "dusk.vel"), whole);
}
