// The vel tool through its command line, run in-process: what each command writes, what it
// prints, its exit codes, and that a refused command writes nothing at all.
#include <gtest/gtest.h>

#include <png.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "editor/document/bmp.h"
#include "editor/document/image.h"
#include "editor/document/planes.h"
#include "editor/frame/startup.h"
#include "editor/frame/state.h"
#include "editor/palette/resident.h"
#include "host/core/storage/dir_lock.h"
#include "host/core/storage/picture_files.h"
#include "machine/crc32.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "picture/document.h"
#include "picture/formats.h"
#include "picture/model.h"
#include "picture/sample.h"
#include "picture/views.h"
#include "tests/support/bytes.h"
#include "tests/support/images.h"
#include "tests/support/support.h"
#include "tests/support/vel_run.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::read_bytes;
using testsupport::write_bytes;

using Outcome = testsupport::VelRun;

class VelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vel-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    Outcome vel(std::vector<std::string> args) { return testsupport::run_vel(std::move(args)); }

    std::string at(const std::string& name) const { return (dir / name).string(); }

    // Every entry in the test directory, to see that a refused command left nothing behind.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
};

// A document with something different in every part: a custom palette, both layers patterned,
// and a mask that covers neither all nor nothing.
std::unique_ptr<picture::Document> patterned_document() {
    auto d = std::make_unique<picture::Document>();
    for (int i = 0; i < 16; ++i) {
        d->palette[size_t(i) * 3] = static_cast<uint8_t>(i);
        d->palette[size_t(i) * 3 + 1] = static_cast<uint8_t>(15 - i);
        d->palette[size_t(i) * 3 + 2] = static_cast<uint8_t>((i * 7) % 16);
    }
    for (int y = 0; y < picture::kHeight; ++y) {
        for (int x = 0; x < picture::kWidth; ++x) {
            d->set_colour(0, x, y, static_cast<uint8_t>((x / 8 + y) % 16));
            d->set_colour(1, x, y, static_cast<uint8_t>((x * 3 + y / 5) % 16));
            d->set_mask(x, y, ((x / 16) + (y / 10)) % 3 == 0);
        }
    }
    return d;
}

// Writes a document as an image file with the editor's writer.
void save_document(const picture::Document& d, const fs::path& path) {
    picture::Model model;
    std::string problem;
    ASSERT_TRUE(model.start(problem)) << problem;
    model.put(d);
    Bytes bytes;
    ASSERT_TRUE(model.save(bytes, problem)) << problem;
    write_bytes(path, bytes);
}

// The program as its start-up leaves it just before loading IMAGE.VEL.
void start_editor() {
    editor::reset_program_state();
    ASSERT_EQ(editor::initialise_before_image(), 0);
}

// The editor on its own machine loading IMAGE.VEL from dir and exporting IMAGE.BMP there: the
// reference that vel's bitmap must equal.
Bytes editor_bmp_export(const fs::path& image_dir) {
    pc98::MachineConfig config;
    config.dir = image_dir.string();
    auto machine = std::make_unique<pc98::Machine>(config);
    pc98::MachineScope scope(*machine);
    start_editor();
    EXPECT_EQ(editor::read_image("IMAGE.VEL"), 1);
    EXPECT_EQ(editor::export_bmp("IMAGE.BMP"), 1);
    return read_bytes(image_dir / "IMAGE.BMP");
}

TEST_F(VelTest, new_writes_the_editors_fresh_document_and_info_describes_it) {
    const Outcome made = vel({"new", at("pic.vel")});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    const Bytes file = read_bytes(at("pic.vel"));
    ASSERT_EQ(file.size(), 288056u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "QUIL0000");
    // Default palette entry 12 is green 15, red 0, blue 0; layers all ones, mask all zeros.
    EXPECT_EQ(file[8 + 36], 15);
    EXPECT_EQ(file[8 + 37], 0);
    EXPECT_EQ(file[56], 0xFF);
    EXPECT_EQ(file[256056 - 1], 0xFF);
    EXPECT_EQ(file[256056], 0x00);

    const Outcome info = vel({"info", at("pic.vel")});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("   12    F00h  15   0   0\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("    15     256000     256000\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("     0          0          0\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("mask: 0 of 256000 pixels (0.00%) show layer 0\n"), std::string::npos)
        << info.out;
    EXPECT_EQ(info.out.find("above 15"), std::string::npos);
}

TEST_F(VelTest, new_without_a_name_writes_IMAGE_VEL_in_the_current_directory) {
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    const Outcome made = vel({"new"});
    fs::current_path(previous);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(fs::file_size(dir / "IMAGE.VEL"), 288056u);
    EXPECT_EQ(listing(), std::vector<std::string>{"IMAGE.VEL"});
}

TEST_F(VelTest, info_names_exactly_what_is_wrong_with_a_file) {
    ASSERT_EQ(vel({"new", at("good.vel")}).status, 0);
    const Bytes good = read_bytes(at("good.vel"));
    Bytes short_file(good.begin(), good.end() - 1);
    Bytes long_file = good;
    long_file.push_back(0);
    Bytes lower = good;
    std::copy_n("quil0000", 8, lower.begin());
    Bytes one_byte = good;
    one_byte[7] = 0x01;
    write_bytes(at("short.vel"), short_file);
    write_bytes(at("long.vel"), long_file);
    write_bytes(at("lower.vel"), lower);
    write_bytes(at("byte.vel"), one_byte);
    fs::create_directory(dir / "folder.vel");

    const struct {
        const char* name;
        const char* problem;
    } cases[] = {
        {"short.vel", "288055 bytes, expected 288056"},
        {"long.vel", "288057 bytes, expected 288056"},
        {"lower.vel", "magic is \"quil0000\", expected \"QUIL0000\""},
        {"byte.vel", "magic is \"QUIL000\\x01\", expected \"QUIL0000\""},
        {"folder.vel", "is a directory"},
        {"missing.vel", "no such file or directory"},
    };
    for (const auto& c : cases) {
        const Outcome r = vel({"info", at(c.name)});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, "vel: " + at(c.name) + ": " + c.problem + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(VelTest, info_counts_colours_per_layer_and_the_mask_share) {
    auto d = std::make_unique<picture::Document>();
    for (int i = 0; i < picture::kPlanes; ++i) {
        d->planes[size_t(i)].fill(0);
    }
    // Layer 0: colour 3 in the top 100 rows; layer 1: colour 9 in the left 64 columns; the mask
    // gives layer 0 the top 40 rows.
    for (int y = 0; y < picture::kHeight; ++y) {
        for (int x = 0; x < picture::kWidth; ++x) {
            d->set_colour(0, x, y, y < 100 ? 3 : 0);
            d->set_colour(1, x, y, x < 64 ? 9 : 0);
            d->set_mask(x, y, y < 40);
        }
    }
    save_document(*d, dir / "counts.vel");
    const Outcome r = vel({"info", at("counts.vel")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("     0     192000     230400\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("     3      64000          0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("     9          0      25600\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("mask: 25600 of 256000 pixels (10.00%) show layer 0\n"), std::string::npos)
        << r.out;
}

TEST_F(VelTest, info_flags_palette_components_above_15) {
    ASSERT_EQ(vel({"new", at("hot.vel")}).status, 0);
    Bytes file = read_bytes(at("hot.vel"));
    file[8 + 3 * 5] = 20;      // entry 5 green
    file[8 + 3 * 5 + 2] = 255; // entry 5 blue
    write_bytes(at("hot.vel"), file);
    const Outcome r = vel({"info", at("hot.vel")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The editor reads both as 15: packed F0Fh.
    EXPECT_NE(r.out.find("    5    F0Fh  20   0 255   above 15: green 20, blue 255 (the editor "
                         "reads 15)\n"),
              std::string::npos)
        << r.out;
}

TEST_F(VelTest, export_of_the_composite_as_bmp_is_the_editors_own_export) {
    auto d = patterned_document();
    save_document(*d, dir / "IMAGE.VEL");
    const Outcome r = vel({"export", at("IMAGE.VEL"), at("vel.bmp")});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes ours = read_bytes(at("vel.bmp"));
    const Bytes editors = editor_bmp_export(dir);
    ASSERT_EQ(editors.size(), editor::kBmpFileBytes);
    EXPECT_EQ(ours, editors);
    // The bitmap layout vel builds for the other views is the same as the editor's.
    EXPECT_EQ(picture::build_bmp(picture::view_indices(*d, {}), d->palette), editors);
}

TEST_F(VelTest, export_views_show_each_part_of_the_document) {
    auto d = patterned_document();
    save_document(*d, dir / "in.vel");
    const struct {
        const char* show;
        const char* extra;
        picture::View view;
    } cases[] = {
        {"composite", nullptr, {picture::ViewKind::composite, 0}},
        {"layer0", nullptr, {picture::ViewKind::layer0, 0}},
        {"layer1", nullptr, {picture::ViewKind::layer1, 0}},
        {"mask", nullptr, {picture::ViewKind::mask, 0}},
        {"backdrop", "13", {picture::ViewKind::backdrop, 13}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"export", at("in.vel"), at("out.png"), "--show", c.show};
        if (c.extra != nullptr) {
            args.emplace_back(c.extra);
        }
        const Outcome r = vel(args);
        ASSERT_EQ(r.status, 0) << c.show << ": " << r.err;
        const Bytes png = read_bytes(at("out.png"));
        picture::PngPicture picture;
        std::string problem;
        ASSERT_TRUE(picture::decode_png(png.data(), png.size(), picture, problem)) << problem;
        ASSERT_TRUE(picture.indexed);
        ASSERT_EQ(picture.palette.size(), 16u);
        const picture::Triples palette = picture::view_palette(*d, c.view);
        const std::vector<uint8_t> expected = picture::view_indices(*d, c.view);
        EXPECT_EQ(picture.indices, expected) << c.show;
        for (size_t i = 0; i < 16; ++i) {
            const std::array<uint8_t, 3> rgb = {uint8_t(palette[i * 3 + 1] * 17),
                                                uint8_t(palette[i * 3] * 17),
                                                uint8_t(palette[i * 3 + 2] * 17)};
            EXPECT_EQ(picture.palette[i], rgb) << c.show << " entry " << i;
        }

        const std::vector<std::string> bmp_args = {"export", at("in.vel"), at("out.bmp"),
                                                   "--show=" + std::string(c.show)};
        std::vector<std::string> with_extra = bmp_args;
        if (c.extra != nullptr) {
            with_extra.emplace_back(c.extra);
        }
        ASSERT_EQ(vel(with_extra).status, 0);
        EXPECT_SAME_BYTES(read_bytes(at("out.bmp")), picture::build_bmp(expected, palette))
            << c.show;
    }
    // Spot checks of the views themselves against the document.
    const auto composite = picture::view_indices(*d, {picture::ViewKind::composite, 0});
    const auto backdrop = picture::view_indices(*d, {picture::ViewKind::backdrop, 13});
    const auto mask = picture::view_indices(*d, {picture::ViewKind::mask, 0});
    for (const auto& [x, y] : {std::pair{0, 0}, {16, 0}, {639, 399}, {100, 37}}) {
        const size_t i = size_t(y) * 640 + size_t(x);
        const bool shows0 = d->mask(x, y);
        EXPECT_EQ(composite[i], d->colour(shows0 ? 0 : 1, x, y));
        EXPECT_EQ(backdrop[i], shows0 ? d->colour(0, x, y) : 13);
        EXPECT_EQ(mask[i], shows0 ? 15 : 0);
    }
    const picture::Triples mask_palette = picture::view_palette(*d, {picture::ViewKind::mask, 0});
    EXPECT_EQ(mask_palette[0] + mask_palette[1] + mask_palette[2], 0);
    EXPECT_EQ(mask_palette[45] + mask_palette[46] + mask_palette[47], 45);
}

// A 640 x 400 RGB picture in 16 colours whose components are multiples of 17, so they survive
// the trip through 4-bit intensities exactly.
picture::RgbImage sixteen_colour_picture() {
    picture::RgbImage image;
    image.width = 640;
    image.height = 400;
    image.rgb.resize(640 * 400 * 3);
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 640; ++x) {
            const int c = (x / 40 + y / 25) % 16;
            uint8_t* p = image.rgb.data() + (size_t(y) * 640 + size_t(x)) * 3;
            p[0] = static_cast<uint8_t>(17 * c);
            p[1] = static_cast<uint8_t>(17 * ((c * 5) % 16));
            p[2] = static_cast<uint8_t>(17 * (15 - c));
        }
    }
    return image;
}

TEST_F(VelTest, new_and_import_refuse_to_replace_a_file_unless_forced) {
    const picture::RgbImage image = sixteen_colour_picture();
    std::string problem;
    ASSERT_TRUE(host::write_png_rgb(at("in.png"), image, problem)) << problem;
    const std::vector<std::vector<std::string>> commands = {
        {"new", at("IMAGE.VEL")}, {"import", at("in.png"), at("IMAGE.VEL")}};
    for (const auto& command : commands) {
        write_bytes(at("IMAGE.VEL"), {'k', 'e', 'e', 'p'});
        const Outcome refused = vel(command);
        EXPECT_EQ(refused.status, 1) << command[0];
        EXPECT_EQ(refused.err,
                  "vel: " + at("IMAGE.VEL") + ": already exists (use --force to replace it)\n");
        EXPECT_EQ(read_bytes(at("IMAGE.VEL")), (Bytes{'k', 'e', 'e', 'p'})) << command[0];

        std::vector<std::string> forced_command = command;
        forced_command.push_back("--force");
        const Outcome forced = vel(forced_command);
        ASSERT_EQ(forced.status, 0) << forced.err;
        EXPECT_EQ(fs::file_size(at("IMAGE.VEL")), 288056u);
    }
}

// A directory an editor run holds is written by no vel command, whatever it writes: each is
// refused with exit 69 naming the holder and the directory is left as it was; a command that
// only reads goes ahead.
TEST_F(VelTest, every_writing_command_is_refused_in_a_directory_in_use) {
    std::string problem;
    ASSERT_TRUE(host::write_png_rgb(at("in.png"), sixteen_colour_picture(), problem)) << problem;
    write_bytes(at("in.hex"), {'1', '2', '3', '4', '5', '6', '\n'});
    ASSERT_EQ(vel({"new", at("IMAGE.VEL")}).status, 0);
    const std::vector<std::string> before = listing();
    const Bytes image = read_bytes(at("IMAGE.VEL"));
    host::DirectoryLock held;
    ASSERT_TRUE(held.acquire(dir.string(), problem)) << problem;

    const std::vector<std::vector<std::string>> writing = {
        {"new", at("NEW.VEL")},
        {"new", at("IMAGE.VEL"), "--force"},
        {"import", at("in.png"), at("OUT.VEL")},
        {"export", at("IMAGE.VEL"), at("OUT.png")},
        {"export", at("IMAGE.VEL"), at("OUT.bmp")},
        {"export", at("IMAGE.VEL"), at("OUT.png"), "--show", "mask"},
        {"export", at("IMAGE.VEL"), at("OUT.bmp"), "--show", "layer1"},
        {"export", at("IMAGE.VEL"), at("OUT.gif"), "--scale", "2"},
        {"palette", at("IMAGE.VEL"), "--export", at("OUT.gpl")},
        {"palette", at("IMAGE.VEL"), "--set", at("in.hex")},
        {"import", at("in.png"), "--into", at("IMAGE.VEL")},
    };
    for (const auto& command : writing) {
        const Outcome refused = vel(command);
        EXPECT_EQ(refused.status, 69) << command[0] << " " << command.back();
        EXPECT_NE(refused.err.find("vel: the picture directory " + dir.string() + " is in use"),
                  std::string::npos)
            << refused.err;
        EXPECT_EQ(listing(), before) << command[0] << " " << command.back();
    }
    EXPECT_EQ(read_bytes(at("IMAGE.VEL")), image);
    const Outcome info = vel({"info", at("IMAGE.VEL")});
    EXPECT_EQ(info.status, 0) << info.err;
}

// The exit statuses vel --help and README's table list are the ones vel ends with: one command
// for each, and the two lists hold those and no others.
TEST_F(VelTest, help_and_readme_list_every_exit_status_vel_gives) {
    ASSERT_EQ(vel({"new", at("IMAGE.VEL")}).status, 0);
    fs::create_directory(dir / "held");
    host::DirectoryLock held;
    std::string problem;
    ASSERT_TRUE(held.acquire((dir / "held").string(), problem)) << problem;
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {.args = {"info", at("IMAGE.VEL")}, .status = vel::kExitOk},
        {.args = {"info", at("missing.vel")}, .status = vel::kExitBadInput},
        {.args = {"new", at("IMAGE.VEL")}, .status = vel::kExitBadInput},
        {.args = {"info", "--bogus"}, .status = vel::kExitUsage},
        {.args = {"new", at("held/IMAGE.VEL")}, .status = vel::kExitDirectoryInUse},
    };
    std::set<std::string> given;
    for (const auto& c : cases) {
        EXPECT_EQ(vel(c.args).status, c.status) << c.args[0] << " " << c.args[1];
        given.insert(std::to_string(c.status));
    }

    // --help: "Exit status:", then a line for each, the status first.
    const std::string help = vel({"--help"}).out;
    std::istringstream lines(help.substr(help.find("Exit status:")));
    std::set<std::string> in_help;
    for (std::string line; std::getline(lines, line);) {
        const size_t digit = line.find_first_not_of(' ');
        if (digit != std::string::npos && digit > 0 && std::isdigit(uint8_t(line[digit]))) {
            in_help.insert(line.substr(digit, line.find(' ', digit) - digit));
        }
    }
    EXPECT_EQ(in_help, given) << help;

    const std::string readme = testsupport::read_text(fs::path(MASKPAINT_SOURCE_DIR) / "README.md");
    const std::vector<std::string> rows =
        testsupport::markdown_table_first_cells(testsupport::markdown_section(
            testsupport::markdown_section(readme, "## The picture tool: `build/bin/vel`"),
            "### Exit status and messages"));
    EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()), given);
}

TEST_F(VelTest, import_then_export_round_trips_a_16_colour_png_pixel_for_pixel) {
    const picture::RgbImage image = sixteen_colour_picture();
    std::string problem;
    ASSERT_TRUE(host::write_png_rgb(at("in.png"), image, problem)) << problem;
    for (const char* layer : {"0", "1"}) {
        const Outcome in =
            vel({"import", at("in.png"), at("pic.vel"), "--layer", layer, "--force"});
        ASSERT_EQ(in.status, 0) << in.err;
        const Outcome out = vel({"export", at("pic.vel"), at("out.png")});
        ASSERT_EQ(out.status, 0) << out.err;
        picture::RgbImage back;
        bool alpha = true;
        ASSERT_TRUE(host::read_png_rgb(at("out.png"), back, alpha, problem)) << problem;
        EXPECT_FALSE(alpha);
        EXPECT_EQ(back.width, 640);
        EXPECT_EQ(back.height, 400);
        EXPECT_SAME_BYTES(back.rgb, image.rgb) << "layer " << layer;

        // The other layer is colour 15 everywhere and the mask shows the imported layer.
        picture::Model model;
        ASSERT_TRUE(model.start(problem)) << problem;
        ASSERT_TRUE(model.load(read_bytes(at("pic.vel")), problem)) << problem;
        auto d = std::make_unique<picture::Document>();
        model.get(*d);
        const int imported = std::string(layer) == "0" ? 0 : 1;
        int other_not_15 = 0, mask_wrong = 0;
        for (int y = 0; y < 400; ++y) {
            for (int x = 0; x < 640; ++x) {
                other_not_15 += d->colour(1 - imported, x, y) != 15;
                mask_wrong += d->mask(x, y) != (imported == 0);
            }
        }
        EXPECT_EQ(other_not_15, 0) << "layer " << layer;
        EXPECT_EQ(mask_wrong, 0) << "layer " << layer;
    }
}

TEST_F(VelTest, import_of_an_indexed_png_keeps_its_colour_numbers) {
    // Up to 16 entries, used or not, the palette is the layer's as it stands.
    const struct {
        const char* what;
        size_t entries;
        std::vector<uint8_t> used; // the indices the pixels take, in turn
    } cases[] = {
        {.what = "12 entries, all used",
         .entries = 12,
         .used = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {.what = "16 entries, two used", .entries = 16, .used = {5, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> indices(640 * 400);
        for (size_t i = 0; i < indices.size(); ++i) {
            indices[i] = c.used[(i / 7 + i / 640) % c.used.size()];
        }
        std::vector<std::array<uint8_t, 3>> palette;
        for (size_t i = 0; i < c.entries; ++i) {
            palette.push_back(
                {uint8_t(17 * ((i + 3) % 16)), uint8_t(17 * (15 - i)), uint8_t(17 * (i / 2))});
        }
        std::string problem;
        ASSERT_TRUE(host::write_png_indexed(at("in.png"), 640, 400, indices, palette, problem));
        ASSERT_EQ(vel({"import", at("in.png"), at("pic.vel"), "--force"}).status, 0);
        ASSERT_EQ(vel({"export", at("pic.vel"), at("out.png"), "--show", "layer0"}).status, 0);
        const Bytes png = read_bytes(at("out.png"));
        picture::PngPicture back;
        ASSERT_TRUE(picture::decode_png(png.data(), png.size(), back, problem)) << problem;
        EXPECT_EQ(back.indices, indices);
        for (size_t i = 0; i < c.entries; ++i) {
            EXPECT_EQ(back.palette[i], palette[i]) << i;
        }
        // Entries the picture has no use for keep the default colours: 15 is white.
        if (c.entries < 16) {
            EXPECT_EQ(back.palette[15], (std::array<uint8_t, 3>{255, 255, 255}));
        }
    }
}

Bytes bmp24(const picture::RgbImage& image) {
    return testsupport::bmp24(uint32_t(image.width), uint32_t(image.height), image.rgb);
}

TEST_F(VelTest, import_of_a_bmp_gives_the_same_picture_as_the_png) {
    const picture::RgbImage image = sixteen_colour_picture();
    write_bytes(at("in.bmp"), bmp24(image));
    std::string problem;
    ASSERT_TRUE(host::write_png_rgb(at("in.png"), image, problem));
    ASSERT_EQ(vel({"import", at("in.bmp"), at("a.vel")}).status, 0);
    ASSERT_EQ(vel({"import", at("in.png"), at("b.vel")}).status, 0);
    EXPECT_SAME_BYTES(read_bytes(at("a.vel")), read_bytes(at("b.vel")));
}

TEST_F(VelTest, refused_imports_give_one_line_exit_1_and_write_nothing) {
    const picture::RgbImage image = sixteen_colour_picture();
    std::string problem;
    ASSERT_TRUE(host::write_png_rgb(at("good.png"), image, problem));
    const Bytes png = read_bytes(at("good.png"));
    const Bytes bmp = bmp24(image);
    write_bytes(at("truncated.png"), Bytes(png.begin(), png.begin() + long(png.size() / 2)));
    write_bytes(at("truncated.bmp"), Bytes(bmp.begin(), bmp.end() - 1000));
    write_bytes(at("text.png"), {'h', 'e', 'l', 'l', 'o', '\n'});
    write_bytes(at("empty.bmp"), {});

    picture::RgbImage seventeen = image;
    seventeen.rgb[(200 * 640 + 320) * 3] = 1; // one pixel of a 17th colour
    ASSERT_TRUE(host::write_png_rgb(at("seventeen.png"), seventeen, problem));
    picture::RgbImage wide = image;
    wide.width = 400;
    wide.height = 640;
    ASSERT_TRUE(host::write_png_rgb(at("wrongsize.png"), wide, problem));
    write_bytes(at("wrongsize.bmp"), bmp24(wide));
    // A palette PNG whose tRNS makes entry 2 half transparent.
    {
        std::vector<uint8_t> indices(640 * 400, 0);
        indices[1234] = 2;
        std::vector<std::array<uint8_t, 3>> palette = {{0, 0, 0}, {255, 255, 255}, {17, 34, 51}};
        ASSERT_TRUE(
            host::write_png_indexed(at("indexed.png"), 640, 400, indices, palette, problem));
        Bytes p = read_bytes(at("indexed.png"));
        // Insert a tRNS chunk before IDAT: length 3, "tRNS", 255 255 128, CRC.
        const Bytes trns = {0, 0, 0, 3, 't', 'R', 'N', 'S', 255, 255, 128};
        const auto idat =
            std::search(p.begin(), p.end(), std::begin("IDAT"), std::begin("IDAT") + 4) - 4;
        Bytes chunk = trns;
        const uint32_t crc = pc98::crc32(trns.data() + 4, trns.size() - 4);
        for (int k = 3; k >= 0; --k) {
            chunk.push_back(uint8_t(crc >> (8 * k)));
        }
        p.insert(idat, chunk.begin(), chunk.end());
        write_bytes(at("translucent.png"), p);
    }
    fs::create_directory(dir / "folder.png");

    const struct {
        const char* name;
        const char* problem;
    } cases[] = {
        {"truncated.png", "bad PNG: the file ends early (truncated)"},
        {"truncated.bmp", "bad BMP: the file ends early (truncated)"},
        {"text.png", "not a PNG, BMP, JPEG, GIF or WebP picture"},
        {"empty.bmp", "not a PNG, BMP, JPEG, GIF or WebP picture"},
        {"folder.png", "is a directory"},
        {"missing.png", "no such file or directory"},
    };
    const std::vector<std::string> before = listing();
    for (const auto& c : cases) {
        const Outcome r = vel({"import", at(c.name), at("out.vel")});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, "vel: " + at(c.name) + ": " + c.problem + "\n");
        EXPECT_EQ(listing(), before) << c.name;
    }
    // What is not already a layer is made one: more than 16 colours, another size, pixels
    // that are not opaque.
    for (const char* name :
         {"seventeen.png", "wrongsize.png", "wrongsize.bmp", "translucent.png"}) {
        const Outcome r = vel({"import", at(name), at("made.vel"), "--force"});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(vel({"info", at("made.vel")}).status, 0) << name;
    }
}

TEST_F(VelTest, a_refused_import_leaves_an_existing_output_as_it_was) {
    write_bytes(at("old.vel"), {'o', 'l', 'd'});
    write_bytes(at("junk.png"), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0});
    EXPECT_EQ(vel({"import", at("junk.png"), at("old.vel"), "--force"}).status, 1);
    EXPECT_EQ(read_bytes(at("old.vel")), (Bytes{'o', 'l', 'd'}));
}

TEST_F(VelTest, export_refuses_a_bad_picture_and_writes_nothing) {
    write_bytes(at("bad.vel"), Bytes(1000, 0));
    const Outcome r = vel({"export", at("bad.vel"), at("out.bmp")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vel: " + at("bad.vel") + ": 1000 bytes, expected 288056\n");
    EXPECT_FALSE(fs::exists(at("out.bmp")));
}

TEST_F(VelTest, command_line_mistakes_are_usage_errors) {
    ASSERT_EQ(vel({"new", at("p.vel")}).status, 0);
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"paint"},
        {"--frobnicate"},
        {"new", "--frobnicate"},
        {"new", "a.vel", "b.vel"},
        {"info"},
        {"info", at("p.vel"), "--force"},
        {"export", at("p.vel")},
        {"export", at("p.vel"), at("x.jpg")},
        {"export", at("p.vel"), at("x.bmp"), "--scale", "2"},
        {"export", at("p.vel"), at("x.png"), "--scale", "9"},
        {"export", at("p.vel"), at("x.png"), "--scale", "0"},
        {"import", at("in.png"), at("o.vel"), "--colours", "17"},
        {"import", at("in.png"), at("o.vel"), "--colours", "1"},
        {"import", at("in.png"), at("o.vel"), "--dither", "blue-noise"},
        {"import", at("in.png"), at("o.vel"), "--strength", "1.5"},
        {"import", at("in.png"), at("o.vel"), "--gravity", "up"},
        {"import", at("in.png"), at("o.vel"), "--crop", "12"},
        {"import", at("in.png"), at("o.vel"), "--background", "red"},
        {"import", at("in.png"), at("o.vel"), "--upscale", "lanczos"},
        {"import", at("in.png"), at("o.vel"), "--mask", "some"},
        {"import", at("in.png"), "--into", at("p.vel"), "--colours", "4"},
        {"import", at("in.png"), at("o.vel"), "--palette", "a.hex", "--palette-from", at("p.vel")},
        {"palette"},
        {"palette", at("p.vel"), "--export", at("x.txt")},
        {"export", at("p.vel"), at("x.png"), "--show", "sideways"},
        {"export", at("p.vel"), at("x.png"), "--show", "backdrop", "16"},
        {"export", at("p.vel"), at("x.png"), "--show", "backdrop"},
        {"export", at("p.vel"), at("x.png"), "--show"},
        {"import", at("in.png")},
        {"import", at("in.png"), at("o.vel"), "--layer", "2"},
        {"new", "--force=yes"},
    };
    for (const auto& args : cases) {
        const Outcome r = vel(args);
        std::string joined;
        for (const auto& a : args) {
            joined += a + " ";
        }
        EXPECT_EQ(r.status, 2) << joined;
        EXPECT_EQ(r.err.rfind("vel: ", 0), 0u) << joined;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << joined << r.err;
        EXPECT_EQ(r.out, "") << joined;
    }
    EXPECT_EQ(listing(), std::vector<std::string>{"p.vel"});
}

TEST_F(VelTest, help_is_printed_for_the_tool_and_each_command) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"},
                                               {"new", "--help"},
                                               {"info", "--help"},
                                               {"export", "--help"},
                                               {"import", "--help"}}) {
        const Outcome r = vel(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("usage: vel", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(listing(), std::vector<std::string>{});
}

TEST_F(VelTest, the_sample_picture_loads_in_the_editor) {
    auto sample = std::make_unique<picture::Document>();
    picture::draw_sample(*sample);
    save_document(*sample, dir / "IMAGE.VEL");
    pc98::MachineConfig config;
    config.dir = dir.string();
    auto machine = std::make_unique<pc98::Machine>(config);
    {
        pc98::MachineScope scope(*machine);
        start_editor();
        EXPECT_EQ(editor::read_image("IMAGE.VEL"), 1);
    }
    // Layer 0 covers part of the picture, not all of it, and both layers use many colours.
    const Outcome info = vel({"info", at("IMAGE.VEL")});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out.find("(0.00%) show layer 0"), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find("(100.00%) show layer 0"), std::string::npos) << info.out;
}

TEST_F(VelTest, make_sample_writes_the_sample_picture) {
    const std::string tool = std::string(MASKPAINT_BIN_DIR) + "/make-sample";
    if (!fs::exists(tool)) {
        GTEST_SKIP() << "make-sample is not built";
    }
    ASSERT_EQ(std::system((tool + " " + at("S.VEL")).c_str()), 0);
    auto sample = std::make_unique<picture::Document>();
    picture::draw_sample(*sample);
    save_document(*sample, dir / "expected.vel");
    EXPECT_SAME_BYTES(read_bytes(at("S.VEL")), read_bytes(at("expected.vel")));
}

} // namespace

namespace {

// A 24-bit PNG with alpha, through libpng's simplified writer: opaque on the left half,
// transparent on the right.
Bytes rgba_png(int w, int h) {
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < rgba.size() / 4; ++i) {
        const size_t x = i % size_t(w), y = i / size_t(w);
        rgba[i * 4] = uint8_t(x * 255 / size_t(w - 1));
        rgba[i * 4 + 1] = uint8_t(y * 255 / size_t(h - 1));
        rgba[i * 4 + 2] = 0x60;
        rgba[i * 4 + 3] = x < size_t(w) / 2 ? 255 : 0;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(w);
    image.height = png_uint_32(h);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    Bytes out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
    out.resize(size);
    return out;
}

Bytes photo_jpeg() {
    std::vector<uint8_t> rgb(1920 * 1080 * 3);
    for (size_t i = 0; i < rgb.size() / 3; ++i) {
        const size_t x = i % 1920, y = i / 1920;
        rgb[i * 3] = uint8_t(x * 255 / 1919);
        rgb[i * 3 + 1] = uint8_t(y * 255 / 1079);
        rgb[i * 3 + 2] = uint8_t(((x / 40 + y / 40) % 2) * 200);
    }
    return testsupport::jpeg(1920, 1080, rgb);
}

} // namespace

// A photo of any size and a picture with alpha become valid pictures with each option; the
// same input and options give the same file.
TEST_F(VelTest, import_makes_any_picture_a_picture_with_each_option) {
    write_bytes(at("photo.jpg"), photo_jpeg());
    write_bytes(at("alpha.png"), rgba_png(900, 700));
    write_bytes(at("pal.hex"), {'0', '0', '0',  '0', '0', '0', '\n', 'f', 'f', 'f', 'f',
                                'f', 'f', '\n', '8', '0', '4', '0',  '2', '0', '\n'});
    ASSERT_EQ(vel({"new", at("base.vel")}).status, 0);
    const std::vector<std::vector<std::string>> options = {
        {},
        {"--fit", "--background", "102030"},
        {"--fill", "--gravity", "northwest"},
        {"--stretch", "--upscale", "nearest"},
        {"--crop", "100,60"},
        {"--colours", "4", "--dither", "none"},
        {"--dither", "bayer2"},
        {"--dither", "bayer4", "--strength", "0.5"},
        {"--dither", "bayer8"},
        {"--dither", "atkinson"},
        {"--dither", "floyd-steinberg", "--strength", "0"},
        {"--palette", at("pal.hex")},
        {"--palette-from", at("base.vel")},
        {"--mask", "alpha", "--layer", "1"},
    };
    for (const char* in : {"photo.jpg", "alpha.png"}) {
        // The photo with each sizing, the picture with alpha with every option.
        for (const auto& extra : options) {
            if (std::string(in) == "photo.jpg" && &extra - options.data() > 4) {
                break;
            }
            std::vector<std::string> command = {"import", at(in), at("out.vel"), "--force"};
            command.insert(command.end(), extra.begin(), extra.end());
            std::string joined = in;
            for (const auto& e : extra) {
                joined += " " + e;
            }
            const Outcome r = vel(command);
            ASSERT_EQ(r.status, 0) << joined << ": " << r.err;
            EXPECT_EQ(vel({"info", at("out.vel")}).status, 0) << joined;
        }
    }
    const Bytes first = read_bytes(at("out.vel"));
    ASSERT_EQ(vel({"import", at("alpha.png"), at("out.vel"), "--force", "--mask", "alpha",
                   "--layer", "1"})
                  .status,
              0);
    EXPECT_EQ(read_bytes(at("out.vel")), first);

    // With the mask from alpha, layer 1 shows where the picture is opaque (its left half,
    // fitted into the frame's middle) and layer 0 elsewhere.
    picture::Model model;
    std::string problem;
    ASSERT_TRUE(model.start(problem)) << problem;
    ASSERT_TRUE(model.load(first, problem)) << problem;
    auto d = std::make_unique<picture::Document>();
    model.get(*d);
    EXPECT_FALSE(d->mask(200, 200)); // opaque: layer 1
    EXPECT_TRUE(d->mask(500, 200));  // transparent: layer 0
    EXPECT_TRUE(d->mask(10, 200));   // the bars
}

// Into an existing picture: the other layer, the mask and the palette stay; the picture is
// mapped to that palette.
TEST_F(VelTest, import_into_a_picture_keeps_its_other_layer_mask_and_palette) {
    const auto original = patterned_document();
    save_document(*original, at("pic.vel"));
    write_bytes(at("photo.jpg"), photo_jpeg());
    const Outcome r = vel({"import", at("photo.jpg"), "--into", at("pic.vel"), "--layer", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    picture::Model model;
    std::string problem;
    ASSERT_TRUE(model.start(problem)) << problem;
    ASSERT_TRUE(model.load(read_bytes(at("pic.vel")), problem)) << problem;
    auto d = std::make_unique<picture::Document>();
    model.get(*d);
    EXPECT_EQ(d->palette, original->palette);
    EXPECT_EQ(d->planes[picture::kMask], original->planes[picture::kMask]);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d->planes[size_t(i)], original->planes[size_t(i)]) << "layer 0 plane " << i;
    }
    EXPECT_NE(d->planes[4], original->planes[4]);
}

TEST_F(VelTest, import_says_what_a_reader_left_out_and_refuses_bad_files_in_one_line) {
    const Bytes jpg = photo_jpeg();
    write_bytes(at("cut.jpg"), Bytes(jpg.begin(), jpg.begin() + long(jpg.size() / 3)));
    const std::vector<std::string> before = listing();
    const Outcome cut = vel({"import", at("cut.jpg"), at("out.vel")});
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err, "vel: " + at("cut.jpg") + ": bad JPEG: the file ends early (truncated)\n");
    EXPECT_EQ(listing(), before);

    // An animated GIF: vel's own GIF export twice over, its frames joined by hand is more than
    // a test needs; a GIF of two frames made from the exported one's pieces.
    ASSERT_EQ(vel({"new", at("p.vel")}).status, 0);
    ASSERT_EQ(vel({"export", at("p.vel"), at("one.gif")}).status, 0);
    Bytes gif = read_bytes(at("one.gif"));
    ASSERT_EQ(gif.back(), 0x3B);         // the trailer
    const size_t frame = 6 + 7 + 16 * 3; // header, screen, 16-entry table
    Bytes two(gif.begin(), gif.end() - 1);
    two.insert(two.end(), gif.begin() + long(frame), gif.end());
    write_bytes(at("two.gif"), two);
    const Outcome animated = vel({"import", at("two.gif"), at("anim.vel")});
    EXPECT_EQ(animated.status, 0) << animated.err;
    EXPECT_EQ(animated.out, at("two.gif") + ": an animated GIF: only its first frame is taken\n");
}

TEST_F(VelTest, export_scales_whole_factors_and_writes_gif) {
    const auto d = patterned_document();
    save_document(*d, at("pic.vel"));
    const std::vector<uint8_t> indices = picture::view_indices(*d, {});
    for (const int scale : {1, 2, 3}) {
        for (const char* ext : {".png", ".gif"}) {
            const std::string out = at("out" + std::to_string(scale) + ext);
            const Outcome r = vel({"export", at("pic.vel"), out, "--scale", std::to_string(scale)});
            ASSERT_EQ(r.status, 0) << r.err;
            const Bytes bytes = read_bytes(out);
            picture::PngPicture p;
            std::string problem;
            ASSERT_TRUE(picture::decode_any(bytes.data(), bytes.size(), p, problem)) << problem;
            ASSERT_EQ(p.image.width, 640 * scale) << ext;
            ASSERT_EQ(p.image.height, 400 * scale) << ext;
            int wrong = 0;
            for (int y = 0; y < 400 * scale; ++y) {
                for (int x = 0; x < 640 * scale; ++x) {
                    wrong += p.indices[size_t(y * 640 * scale + x)] !=
                             indices[size_t((y / scale) * 640 + x / scale)];
                }
            }
            EXPECT_EQ(wrong, 0) << scale << ext;
            EXPECT_EQ(p.palette, picture::widened_palette(d->palette)) << ext;
        }
    }
    // A GIF exported comes back in exactly, colour numbers and all.
    ASSERT_EQ(vel({"import", at("out1.gif"), at("back.vel")}).status, 0);
    ASSERT_EQ(vel({"export", at("back.vel"), at("back.gif"), "--show", "layer0"}).status, 0);
    EXPECT_EQ(read_bytes(at("back.gif")), read_bytes(at("out1.gif")));
}

// Palettes out and in through each format give the same colours exactly; 8-bit colours are
// snapped and the ones that moved are listed.
TEST_F(VelTest, palettes_round_trip_through_every_format_and_snapping_is_reported) {
    const auto d = patterned_document();
    save_document(*d, at("pic.vel"));
    ASSERT_EQ(vel({"new", at("plain.vel")}).status, 0);
    for (const char* name : {"p.gpl", "p.pal", "p.hex"}) {
        const Outcome out = vel({"palette", at("pic.vel"), "--export", at(name)});
        ASSERT_EQ(out.status, 0) << out.err;
        const Outcome in = vel({"palette", at("plain.vel"), "--set", at(name)});
        ASSERT_EQ(in.status, 0) << in.err;
        EXPECT_EQ(in.out, at("plain.vel") + ": 16 colours set from " + at(name) +
                              ", 0 snapped to 4 bits a channel\n");
        EXPECT_EQ(vel({"palette", at("plain.vel")}).out, vel({"palette", at("pic.vel")}).out)
            << name;
    }
    write_bytes(at("odd.gpl"), {});
    std::ofstream(at("odd.gpl")) << "GIMP Palette\nName: odd\n#\n 18  34 255 first\n0 0 0\n";
    const Outcome snapped = vel({"palette", at("plain.vel"), "--set", at("odd.gpl")});
    ASSERT_EQ(snapped.status, 0) << snapped.err;
    EXPECT_EQ(snapped.out, at("plain.vel") + ": 2 colours set from " + at("odd.gpl") +
                               ", 1 snapped to 4 bits a channel\n  entry 0: #1222ff -> #1122ff "
                               "(moved by 1, 0, 0 of 255 in red, green, blue)\n");
    EXPECT_NE(vel({"palette", at("plain.vel")}).out.find("    0    21Fh   2   1  15  #1122ff"),
              std::string::npos)
        << vel({"palette", at("plain.vel")}).out;
    std::ofstream(at("bad.hex")) << "ffffff\nnot a colour\n";
    const Outcome bad = vel({"palette", at("plain.vel"), "--set", at("bad.hex")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "vel: " + at("bad.hex") + ": line 2 is not a colour: 'not a colour'\n");
}
