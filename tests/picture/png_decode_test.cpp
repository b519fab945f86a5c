// The page reads PNG without libpng; it must see every picture as the hosts' libpng reader does:
// the same pixels, palette, indices and opacity, and a refusal wherever libpng refuses.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "host/core/storage/files.h"
#include "picture/png.h"
#include "picture/png_decode.h"

namespace {

struct Variant {
    const char* name;
    int colour_type;
    int depth;
    bool interlaced;
    bool trns;
};

// A picture of random samples in the given layout, written by libpng itself.
std::vector<uint8_t> write_variant(const Variant& v, uint32_t width, uint32_t height,
                                   uint32_t seed) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, v.depth, v.colour_type,
                 v.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::mt19937 rng(seed);
    const int max = (1 << v.depth) - 1;
    if (v.colour_type == PNG_COLOR_TYPE_PALETTE) {
        std::vector<png_color> pal(static_cast<size_t>(max + 1));
        for (auto& c : pal) {
            c = {static_cast<png_byte>(rng()), static_cast<png_byte>(rng()),
                 static_cast<png_byte>(rng())};
        }
        png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
        if (v.trns) {
            png_byte alpha[2] = {255, 0};
            png_set_tRNS(png, info, alpha, 2, nullptr);
        }
    } else if (v.trns) {
        png_color_16 t{};
        t.gray = t.red = static_cast<png_uint_16>(max / 3);
        t.green = t.blue = static_cast<png_uint_16>(max / 3);
        png_set_tRNS(png, info, nullptr, 0, &t);
    }
    png_set_filter(png, 0, PNG_ALL_FILTERS);
    png_write_info(png, info);
    const int channels = png_get_channels(png, info);
    const size_t row_bytes = png_get_rowbytes(png, info);
    std::vector<std::vector<png_byte>> rows(height, std::vector<png_byte>(row_bytes));
    for (auto& row : rows) {
        for (int x = 0; x < static_cast<int>(width) * channels; ++x) {
            // Mostly a few values, so that the tRNS colour and flat runs turn up.
            const int value = rng() % 4 == 0 ? static_cast<int>(rng() % (max + 1)) : max / 3;
            const int bit = x * v.depth;
            if (v.depth == 16) {
                row[2 * x] = static_cast<png_byte>(value >> 8);
                row[2 * x + 1] = static_cast<png_byte>(value);
            } else if (v.depth == 8) {
                row[x] = static_cast<png_byte>(value);
            } else {
                row[bit / 8] |= static_cast<png_byte>(value << (8 - v.depth - bit % 8));
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& row : rows) {
        pointers.push_back(row.data());
    }
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

void expect_same_reading(const std::vector<uint8_t>& bytes, const std::string& what) {
    picture::PngPicture a, b;
    std::string ea, eb;
    const bool ok_a = picture::decode_png(bytes.data(), bytes.size(), a, ea);
    const bool ok_b = picture::decode_png_portable(bytes.data(), bytes.size(), b, eb);
    ASSERT_EQ(ok_a, ok_b) << what << ": libpng says '" << ea << "', ours '" << eb << "'";
    if (!ok_a) {
        EXPECT_TRUE(eb == "not a PNG file" || eb.rfind("bad PNG: ", 0) == 0 ||
                    eb.rfind("the picture is too large: ", 0) == 0)
            << eb;
        EXPECT_EQ(ea == "not a PNG file", eb == "not a PNG file") << what;
        return;
    }
    EXPECT_EQ(a.image.width, b.image.width) << what;
    EXPECT_EQ(a.image.height, b.image.height) << what;
    EXPECT_TRUE(a.image.rgb == b.image.rgb) << what;
    EXPECT_EQ(a.has_alpha, b.has_alpha) << what;
    EXPECT_TRUE(a.alpha == b.alpha) << what;
    EXPECT_EQ(a.indexed, b.indexed) << what;
    EXPECT_TRUE(a.indices == b.indices) << what;
    EXPECT_TRUE(a.palette == b.palette) << what;
}

TEST(PngDecode, every_layout_reads_as_libpng_reads_it) {
    const Variant variants[] = {
        {"grey 1", PNG_COLOR_TYPE_GRAY, 1, false, false},
        {"grey 2 interlaced", PNG_COLOR_TYPE_GRAY, 2, true, false},
        {"grey 4 tRNS", PNG_COLOR_TYPE_GRAY, 4, false, true},
        {"grey 8", PNG_COLOR_TYPE_GRAY, 8, false, false},
        {"grey 16 tRNS interlaced", PNG_COLOR_TYPE_GRAY, 16, true, true},
        {"rgb 8", PNG_COLOR_TYPE_RGB, 8, false, false},
        {"rgb 8 tRNS", PNG_COLOR_TYPE_RGB, 8, false, true},
        {"rgb 16 interlaced", PNG_COLOR_TYPE_RGB, 16, true, false},
        {"palette 1", PNG_COLOR_TYPE_PALETTE, 1, false, false},
        {"palette 4 tRNS", PNG_COLOR_TYPE_PALETTE, 4, false, true},
        {"palette 4 interlaced", PNG_COLOR_TYPE_PALETTE, 4, true, false},
        {"palette 8", PNG_COLOR_TYPE_PALETTE, 8, false, false},
        {"grey alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
        {"grey alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false},
        {"rgba 8 interlaced", PNG_COLOR_TYPE_RGBA, 8, true, false},
        {"rgba 16", PNG_COLOR_TYPE_RGBA, 16, false, false},
    };
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {3, 2}, {13, 7}, {64, 40}};
    uint32_t seed = 1;
    for (const Variant& v : variants) {
        for (auto [w, h] : sizes) {
            expect_same_reading(write_variant(v, w, h, seed++), std::string(v.name) + " " +
                                                                    std::to_string(w) + "x" +
                                                                    std::to_string(h));
        }
    }
}

TEST(PngDecode, the_project_pictures_read_as_libpng_reads_them) {
    const char* files[] = {"tests/sessions/start-up.png",
                           "tests/sessions/painting.png",
                           "fuzz/corpus/importers/indexed-640x400.png",
                           "fuzz/corpus/importers/indexed-16x8.png",
                           "fuzz/corpus/importers/rgb-640x400.png",
                           "fuzz/corpus/importers/rgb-3x2.png"};
    for (const char* f : files) {
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(host::read_whole_file(std::string(MASKPAINT_SOURCE_DIR) + "/" + f, 1 << 26,
                                          bytes, error))
            << f << ": " << error;
        expect_same_reading(bytes, f);
    }
}

// Cut short, flipped bits and a wrong checksum: refused by both, never read outside the data.
TEST(PngDecode, damaged_pictures_are_refused_where_libpng_refuses_them) {
    const std::vector<uint8_t> good =
        write_variant({"rgb", PNG_COLOR_TYPE_RGB, 8, false, false}, 17, 9, 99);
    expect_same_reading({}, "empty");
    expect_same_reading({'G', 'I', 'F', '8', '9', 'a', 0, 0, 0}, "not a PNG");
    for (size_t cut :
         {size_t{8}, size_t{20}, size_t{33}, good.size() / 2, good.size() - 12, good.size() - 1}) {
        expect_same_reading(std::vector<uint8_t>(good.begin(), good.begin() + cut),
                            "cut at " + std::to_string(cut));
    }
    auto bad_crc = good;
    bad_crc[29] ^= 1; // last byte of IHDR's checksum
    expect_same_reading(bad_crc, "IHDR checksum");
}

} // namespace
