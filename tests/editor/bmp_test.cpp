// The bitmap export against a file built here from the planes and the palette: layout, the
// composite rule, and what a failed export leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "editor/display/renderer.h"
#include "editor/display/views.h"
#include "editor/document/bmp.h"
#include "editor/document/planes.h"
#include "editor/frame/startup.h"
#include "editor/frame/state.h"
#include "editor/palette/panel.h"
#include "editor/palette/resident.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "tests/support/bytes.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::read_bytes;
using testsupport::write_bytes;

void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

class BmpExport : public ::testing::Test {
  protected:
    void TearDown() override {
        scope_.reset();
        machine_.reset();
    }

    void start(pc98::MachineConfig config = {}) {
        config.dir = dir_.path().string();
        scope_.reset();
        machine_ = std::make_unique<pc98::Machine>(config);
        scope_ = std::make_unique<pc98::MachineScope>(*machine_);
        editor::reset_program_state();
        editor::set_resident_palette_segment(editor::find_resident_palette());
        editor::assign_planes(editor::first_free_paragraph());
        editor::fill_initial_planes();
        editor::load_default_palette();
    }

    uint8_t* plane(int i) { return machine_->ram() + editor::plane_set().entry[i].seg * 16u; }

    void fill_plane(int i, uint8_t value) { std::memset(plane(i), value, 32000); }

    void randomise(uint32_t seed) {
        std::mt19937 rng(seed);
        for (int i = 0; i < 9; ++i) {
            for (int o = 0; o < 32000; ++o) {
                plane(i)[o] = static_cast<uint8_t>(rng());
            }
        }
        for (uint8_t e = 0; e < 16; ++e) {
            editor::set_palette_entry(e, static_cast<uint16_t>(rng() & 0x0FFF), 0);
        }
    }

    void set_pixel(int layer, int x, int y, int colour, bool mask) {
        const int o = y * 80 + x / 8;
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
        for (int k = 0; k < 4; ++k) {
            uint8_t& b = plane(4 * layer + k)[o];
            b = static_cast<uint8_t>((colour >> k) & 1 ? b | bit : b & ~bit);
        }
        uint8_t& m = plane(8)[o];
        m = static_cast<uint8_t>(mask ? m | bit : m & ~bit);
    }

    // The file the export must write, built straight from the planes and the block.
    Bytes expected_file() {
        Bytes b(128118, 0);
        b[0] = 'B';
        b[1] = 'M';
        put32(b, 2, 128118);
        put32(b, 10, 118);
        put32(b, 14, 40);
        put32(b, 18, 640);
        put32(b, 22, 400);
        b[26] = 1;
        b[28] = 4;
        put32(b, 34, 128000);
        put32(b, 46, 16);
        put32(b, 50, 16);
        for (uint8_t i = 0; i < 16; ++i) {
            const uint16_t p = editor::get_palette_entry(i);
            b[54 + 4 * i] = static_cast<uint8_t>((p & 15) * 17);
            b[55 + 4 * i] = static_cast<uint8_t>(((p >> 8) & 15) * 17);
            b[56 + 4 * i] = static_cast<uint8_t>(((p >> 4) & 15) * 17);
        }
        for (int y = 0; y < 400; ++y) {
            for (int x = 0; x < 640; ++x) {
                const int o = y * 80 + x / 8;
                const int bit = 0x80 >> (x % 8);
                const int layer = (plane(8)[o] & bit) ? 0 : 1;
                int c = 0;
                for (int k = 0; k < 4; ++k) {
                    c |= (plane(4 * layer + k)[o] & bit) ? 1 << k : 0;
                }
                uint8_t& out = b[118 + (399 - y) * 320 + x / 2];
                out = static_cast<uint8_t>(x % 2 ? out | c : c << 4);
            }
        }
        return b;
    }

    fs::path bmp_path() const { return dir_ / "IMAGE.BMP"; }

    testsupport::TempDir dir_{"bmp"};
    std::unique_ptr<pc98::Machine> machine_;
    std::unique_ptr<pc98::MachineScope> scope_;
};

TEST_F(BmpExport, header_is_fixed_and_the_file_is_128118_bytes) {
    start();
    ASSERT_EQ(editor::export_bmp("IMAGE.BMP"), 1);
    const Bytes file = read_bytes(bmp_path());
    ASSERT_EQ(file.size(), 128118u);
    const uint8_t header[54] = {
        0x42, 0x4D, 0x76, 0xF4, 0x01, 0x00, 0, 0, 0,    0,    118, 0, 0,  0, // file header
        40,   0,    0,    0,    0x80, 0x02, 0, 0, 0x90, 0x01, 0,   0, 1,  0, 4, 0, 0,  0, 0, 0,
        0x00, 0xF4, 0x01, 0x00, 0,    0,    0, 0, 0,    0,    0,   0, 16, 0, 0, 0, 16, 0, 0, 0};
    EXPECT_TRUE(std::equal(header, header + 54, file.begin()));
    EXPECT_SAME_BYTES(file, expected_file());
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"IMAGE.BMP"});
}

TEST_F(BmpExport, bottom_left_pixel_comes_first_and_top_right_last) {
    start();
    set_pixel(1, 0, 399, 0xA, false);
    set_pixel(1, 1, 399, 0x3, false);
    set_pixel(0, 638, 0, 0x5, true);
    set_pixel(0, 639, 0, 0xC, true);
    ASSERT_EQ(editor::export_bmp("IMAGE.BMP"), 1);
    const Bytes file = read_bytes(bmp_path());
    ASSERT_EQ(file.size(), 128118u);
    EXPECT_EQ(file[118], 0xA3);
    EXPECT_EQ(file[128117], 0x5C);
    EXPECT_EQ(file[119], 0xFF); // the rest is layer 1's initial colour 15
}

TEST_F(BmpExport, colour_table_widens_each_intensity_by_17_in_blue_green_red_order) {
    start();
    editor::set_palette_entry(5, 0xF08, 0); // green 15, red 0, blue 8
    ASSERT_EQ(editor::export_bmp("IMAGE.BMP"), 1);
    const Bytes file = read_bytes(bmp_path());
    ASSERT_EQ(file.size(), 128118u);
    const Bytes entry5(file.begin() + 54 + 20, file.begin() + 54 + 24);
    EXPECT_EQ(entry5, (Bytes{0x88, 0xFF, 0x00, 0x00}));
    // Default entry 8 is 444h; entry 14 is FF0h: green and red full, no blue.
    EXPECT_EQ(Bytes(file.begin() + 54 + 32, file.begin() + 54 + 36), (Bytes{0x44, 0x44, 0x44, 0}));
    EXPECT_EQ(Bytes(file.begin() + 54 + 56, file.begin() + 54 + 60), (Bytes{0x00, 0xFF, 0xFF, 0}));
}

TEST_F(BmpExport, the_mask_alone_chooses_the_layer_whatever_the_canvas_shows) {
    start();
    for (int k = 0; k < 4; ++k) {
        fill_plane(k, (0x9 >> k) & 1 ? 0xFF : 0x00);     // layer 0: colour 9
        fill_plane(4 + k, (0x6 >> k) & 1 ? 0xFF : 0x00); // layer 1: colour 6
    }
    editor::set_view_mode(editor::kZoomView);
    editor::set_display_source(editor::kSourceLayer0);
    editor::set_backdrop_colour(3);
    fill_plane(8, 0x00);
    ASSERT_EQ(editor::export_bmp("IMAGE.BMP"), 1);
    Bytes file = read_bytes(bmp_path());
    ASSERT_EQ(file.size(), 128118u);
    EXPECT_TRUE(std::all_of(file.begin() + 118, file.end(), [](uint8_t b) { return b == 0x66; }));
    fill_plane(8, 0xFF);
    ASSERT_EQ(editor::export_bmp("IMAGE.BMP"), 1);
    file = read_bytes(bmp_path());
    ASSERT_EQ(file.size(), 128118u);
    EXPECT_TRUE(std::all_of(file.begin() + 118, file.end(), [](uint8_t b) { return b == 0x99; }));
}

TEST_F(BmpExport, a_mixed_document_exports_its_composite_and_twice_gives_the_same_file) {
    start();
    randomise(1234);
    Bytes document;
    for (int i = 0; i < 9; ++i) {
        document.insert(document.end(), plane(i), plane(i) + 32000);
    }
    Bytes block(machine_->ram() + editor::resident_palette_segment() * 16u,
                machine_->ram() + editor::resident_palette_segment() * 16u + 64);
    ASSERT_EQ(editor::export_bmp("IMAGE.BMP"), 1);
    const Bytes first = read_bytes(bmp_path());
    EXPECT_SAME_BYTES(first, expected_file());
    ASSERT_EQ(editor::export_bmp("IMAGE.BMP"), 1);
    EXPECT_SAME_BYTES(read_bytes(bmp_path()), first);
    // Only the plane cursor moves: document and palette stay as they were.
    Bytes after;
    for (int i = 0; i < 9; ++i) {
        after.insert(after.end(), plane(i), plane(i) + 32000);
    }
    EXPECT_SAME_BYTES(after, document);
    EXPECT_TRUE(Bytes(machine_->ram() + editor::resident_palette_segment() * 16u,
                      machine_->ram() + editor::resident_palette_segment() * 16u + 64) == block);
    EXPECT_EQ(machine_->drive.open_files(), 0);
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"IMAGE.BMP"});
}

TEST_F(BmpExport, pixel_data_goes_out_in_exactly_1000_writes_after_the_header_and_table) {
    // Header, colour table and 1,000 chunks: a fault on write 1,003 never fires.
    pc98::MachineConfig config;
    config.dos_faults = {{.at = 1003, .status = pc98::dos_error::write_fault, .function = 0x40}};
    start(config);
    EXPECT_EQ(editor::export_bmp("IMAGE.BMP"), 1);
    EXPECT_EQ(read_bytes(bmp_path()).size(), 128118u);
}

TEST_F(BmpExport, a_successful_export_replaces_a_longer_old_file_whole) {
    write_bytes(dir_ / "IMAGE.BMP", Bytes(200000, 0xAA));
    start();
    ASSERT_EQ(editor::export_bmp("IMAGE.BMP"), 1);
    EXPECT_SAME_BYTES(read_bytes(bmp_path()), expected_file());
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"IMAGE.BMP"});
}

struct FaultCase {
    const char* what;
    uint32_t create_fail_at;
    uint32_t write_fail_at;
    uint64_t disk_free;
};

class BmpExportFaults : public BmpExport, public ::testing::WithParamInterface<FaultCase> {
  protected:
    pc98::MachineConfig config() const {
        pc98::MachineConfig c;
        c.dos_faults = {{.at = GetParam().create_fail_at,
                         .status = pc98::dos_error::access_denied,
                         .function = 0x3C},
                        {.at = GetParam().write_fail_at,
                         .status = pc98::dos_error::write_fault,
                         .function = 0x40}};
        c.disk_free = GetParam().disk_free;
        return c;
    }
};

TEST_P(BmpExportFaults, a_failed_export_leaves_the_previous_file_byte_for_byte) {
    Bytes old(128118);
    for (size_t i = 0; i < old.size(); ++i) {
        old[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    write_bytes(dir_ / "IMAGE.BMP", old);
    start(config());
    randomise(99);
    EXPECT_EQ(editor::export_bmp("IMAGE.BMP"), 0) << GetParam().what;
    EXPECT_SAME_BYTES(read_bytes(bmp_path()), old) << GetParam().what;
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"IMAGE.BMP"}) << GetParam().what;
    EXPECT_EQ(machine_->drive.open_files(), 0) << GetParam().what;
}

TEST_P(BmpExportFaults, a_failed_export_without_a_previous_file_leaves_no_file) {
    start(config());
    EXPECT_EQ(editor::export_bmp("IMAGE.BMP"), 0) << GetParam().what;
    EXPECT_TRUE(dir_.names().empty()) << GetParam().what;
    EXPECT_EQ(machine_->drive.open_files(), 0) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BmpExportFaults,
    ::testing::Values(FaultCase{"create refused", 1, 0, UINT64_MAX},
                      FaultCase{"header write fails", 0, 1, UINT64_MAX},
                      FaultCase{"colour table write fails", 0, 2, UINT64_MAX},
                      FaultCase{"first pixel chunk fails", 0, 3, UINT64_MAX},
                      FaultCase{"a middle pixel chunk fails", 0, 503, UINT64_MAX},
                      FaultCase{"the last pixel chunk fails", 0, 1002, UINT64_MAX},
                      FaultCase{"disk full from the start", 0, 0, 0},
                      FaultCase{"disk full inside the header", 0, 0, 53},
                      FaultCase{"disk full inside the colour table", 0, 0, 117},
                      FaultCase{"disk full in the pixel data", 0, 0, 64000},
                      FaultCase{"disk full one byte short", 0, 0, 128117}));

} // namespace
