// The exported IMAGE.BMP read back by bitmap readers that share no code with the exporter:
// Python's PIL, ImageMagick and netpbm. Each must see, pixel for pixel, the composite picture
// computed here from the planes, in the palette widened to 8 bits (v x 17).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "editor/document/bmp.h"
#include "editor/document/planes.h"
#include "editor/frame/startup.h"
#include "editor/frame/state.h"
#include "editor/palette/resident.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::read_bytes;

bool tool_present(const std::string& probe) {
    return std::system((probe + " >/dev/null 2>&1").c_str()) == 0;
}

// A binary PPM (P6, maxval 255) as 640 x 400 x 3 bytes, or empty when it is anything else.
Bytes ppm_pixels(const Bytes& file) {
    size_t at = 0;
    auto token = [&]() {
        std::string t;
        while (at < file.size()) {
            const char c = static_cast<char>(file[at]);
            if (c == '#') {
                while (at < file.size() && file[at] != '\n') {
                    ++at;
                }
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                if (!t.empty()) {
                    break;
                }
                ++at;
            } else {
                t += c;
                ++at;
            }
        }
        return t;
    };
    if (token() != "P6" || token() != "640" || token() != "400" || token() != "255") {
        return {};
    }
    ++at; // the single whitespace byte before the raster
    if (file.size() - at != 640u * 400u * 3u) {
        return {};
    }
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
}

class BmpReaders : public ::testing::Test {
  protected:
    void SetUp() override {
        pc98::MachineConfig config;
        config.dir = dir_.path().string();
        machine_ = std::make_unique<pc98::Machine>(config);
        scope_ = std::make_unique<pc98::MachineScope>(*machine_);
        editor::reset_program_state();
        editor::set_resident_palette_segment(editor::find_resident_palette());
        editor::assign_planes(editor::first_free_paragraph());

        // Every colour in both layers, the mask in blocks and noise, and a palette that uses
        // all sixteen intensities somewhere.
        std::mt19937 rng(20240607);
        for (int i = 0; i < 8; ++i) {
            for (int o = 0; o < 32000; ++o) {
                plane(i)[o] = static_cast<uint8_t>(rng());
            }
        }
        for (int o = 0; o < 32000; ++o) {
            const int y = o / 80;
            plane(8)[o] = y < 100 ? 0x00 : y < 200 ? 0xFF : static_cast<uint8_t>(rng());
        }
        for (uint8_t e = 0; e < 16; ++e) {
            const uint16_t g = e, r = static_cast<uint16_t>(15 - e),
                           b = static_cast<uint16_t>((e * 7) & 15);
            editor::set_palette_entry(e, static_cast<uint16_t>(g << 8 | r << 4 | b), 0);
        }
        ASSERT_EQ(editor::export_bmp("IMAGE.BMP"), 1);
        bmp_ = dir_ / "IMAGE.BMP";
        ASSERT_TRUE(fs::exists(bmp_));
        expected_ = composite_rgb();
    }
    void TearDown() override {
        scope_.reset();
        machine_.reset();
    }

    uint8_t* plane(int i) { return machine_->ram() + editor::plane_set().entry[i].seg * 16u; }

    Bytes composite_rgb() {
        Bytes rgb;
        rgb.reserve(640u * 400u * 3u);
        for (int y = 0; y < 400; ++y) {
            for (int x = 0; x < 640; ++x) {
                const int o = y * 80 + x / 8;
                const int bit = 0x80 >> (x % 8);
                const int base = (plane(8)[o] & bit) ? 0 : 4;
                int c = 0;
                for (int k = 0; k < 4; ++k) {
                    c |= (plane(base + k)[o] & bit) ? 1 << k : 0;
                }
                const uint16_t p = editor::get_palette_entry(static_cast<uint8_t>(c));
                rgb.push_back(static_cast<uint8_t>(((p >> 4) & 15) * 17));
                rgb.push_back(static_cast<uint8_t>(((p >> 8) & 15) * 17));
                rgb.push_back(static_cast<uint8_t>((p & 15) * 17));
            }
        }
        return rgb;
    }

    void expect_same_picture(const Bytes& rgb, const char* reader) {
        ASSERT_EQ(rgb.size(), expected_.size()) << reader;
        for (size_t i = 0; i < rgb.size(); i += 3) {
            if (rgb[i] != expected_[i] || rgb[i + 1] != expected_[i + 1] ||
                rgb[i + 2] != expected_[i + 2]) {
                const size_t p = i / 3;
                FAIL() << reader << " differs at (" << p % 640 << ", " << p / 640 << ")";
            }
        }
    }

    testsupport::TempDir dir_{"bmp-readers"};
    fs::path bmp_;
    Bytes expected_;
    std::unique_ptr<pc98::Machine> machine_;
    std::unique_ptr<pc98::MachineScope> scope_;
};

TEST_F(BmpReaders, python_pil_reads_the_composite) {
    if (!tool_present("/usr/bin/python3 -c 'import PIL.Image'")) {
        GTEST_SKIP() << "no PIL for /usr/bin/python3";
    }
    const fs::path out = dir_ / "pil.rgb";
    const std::string cmd = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                            "im = Image.open(sys.argv[1]); "
                            "assert im.size == (640, 400) and im.mode == 'P', (im.size, im.mode); "
                            "open(sys.argv[2], 'wb').write(im.convert('RGB').tobytes())\" '" +
                            bmp_.string() + "' '" + out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    expect_same_picture(read_bytes(out), "PIL");
}

TEST_F(BmpReaders, imagemagick_reads_the_composite) {
    if (!tool_present("command -v convert")) {
        GTEST_SKIP() << "no ImageMagick convert";
    }
    const fs::path out = dir_ / "magick.ppm";
    const std::string cmd = "convert '" + bmp_.string() + "' -depth 8 'ppm:" + out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    expect_same_picture(ppm_pixels(read_bytes(out)), "ImageMagick");
}

TEST_F(BmpReaders, netpbm_reads_the_composite) {
    if (!tool_present("command -v bmptopnm")) {
        GTEST_SKIP() << "no netpbm bmptopnm";
    }
    const fs::path out = dir_ / "netpbm.ppm";
    const std::string cmd = "bmptopnm '" + bmp_.string() + "' > '" + out.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    expect_same_picture(ppm_pixels(read_bytes(out)), "netpbm");
}

} // namespace
