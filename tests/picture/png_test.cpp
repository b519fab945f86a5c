// PNG and PPM files: the reader against PNGs of every colour type and depth encoded here with
// libpng directly, the reader's refusals of truncated and damaged files, and the writers'
// all-or-nothing replacement of the target.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "host/core/storage/files.h"
#include "host/core/storage/picture_files.h"
#include "picture/formats.h"
#include "picture/import.h"
#include "picture/png.h"
#include "tests/support/bytes.h"
#include "tests/support/images.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::read_bytes;
using testsupport::write_bytes;

using testsupport::TempDir;

// ---- An encoder for test pictures --------------------------------------------------------------

struct EncodeSpec {
    int width = 7;
    int height = 5;
    int colour_type = PNG_COLOR_TYPE_RGB;
    int bit_depth = 8;
    bool interlaced = false;
    std::vector<png_color> palette;
    std::vector<uint8_t> trns; // palette alpha, or for grey/RGB one 16-bit colour per channel
};

void encode_write(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

void encode_flush(png_structp) {}

// Samples: width x channels per row, one value per sample (0..2^depth-1), top row first.
Bytes encode(const EncodeSpec& s, const std::vector<uint16_t>& samples) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const int channels = (s.colour_type == PNG_COLOR_TYPE_GRAY         ? 1
                          : s.colour_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                          : s.colour_type == PNG_COLOR_TYPE_RGB        ? 3
                          : s.colour_type == PNG_COLOR_TYPE_RGBA       ? 4
                                                                       : 1);
    // Rows packed as the PNG wants them.
    const size_t row_bytes = (size_t(s.width) * size_t(channels) * size_t(s.bit_depth) + 7) / 8;
    std::vector<Bytes> rows(size_t(s.height), Bytes(row_bytes, 0));
    for (int y = 0; y < s.height; ++y) {
        for (int i = 0; i < s.width * channels; ++i) {
            const uint16_t v = samples[size_t(y * s.width * channels + i)];
            Bytes& row = rows[size_t(y)];
            if (s.bit_depth == 16) {
                row[size_t(i) * 2] = uint8_t(v >> 8);
                row[size_t(i) * 2 + 1] = uint8_t(v);
            } else if (s.bit_depth == 8) {
                row[size_t(i)] = uint8_t(v);
            } else {
                const int bit = i * s.bit_depth;
                row[size_t(bit / 8)] |= uint8_t(v << (8 - s.bit_depth - bit % 8));
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (Bytes& r : rows) {
        pointers.push_back(r.data());
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        ADD_FAILURE() << "the test encoder failed";
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, encode_write, encode_flush);
    png_set_IHDR(png, info, png_uint_32(s.width), png_uint_32(s.height), s.bit_depth, s.colour_type,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty()) {
        png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
    }
    png_color_16 trans_colour{};
    if (!s.trns.empty()) {
        if (s.colour_type == PNG_COLOR_TYPE_PALETTE) {
            png_set_tRNS(png, info, s.trns.data(), int(s.trns.size()), nullptr);
        } else {
            trans_colour.gray = s.trns[0];
            trans_colour.red = s.trns[0];
            trans_colour.green = s.trns.size() > 1 ? s.trns[1] : 0;
            trans_colour.blue = s.trns.size() > 2 ? s.trns[2] : 0;
            png_set_tRNS(png, info, nullptr, 0, &trans_colour);
        }
    }
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

picture::PngPicture decode_ok(const Bytes& bytes) {
    picture::PngPicture p;
    std::string error;
    EXPECT_TRUE(picture::decode_png(bytes.data(), bytes.size(), p, error)) << error;
    return p;
}

std::array<uint8_t, 3> pixel(const picture::PngPicture& p, int x, int y) {
    const uint8_t* q = p.image.rgb.data() + (size_t(y) * size_t(p.image.width) + size_t(x)) * 3;
    return {q[0], q[1], q[2]};
}

TEST(PngReader, reads_grey_of_every_depth_as_rgb) {
    for (const int depth : {1, 2, 4, 8, 16}) {
        for (const bool interlaced : {false, true}) {
            EncodeSpec s;
            s.colour_type = PNG_COLOR_TYPE_GRAY;
            s.bit_depth = depth;
            s.interlaced = interlaced;
            const int top = (1 << depth) - 1;
            std::vector<uint16_t> samples;
            for (int i = 0; i < s.width * s.height; ++i) {
                samples.push_back(uint16_t((i * 37) % (top + 1)));
            }
            const picture::PngPicture p = decode_ok(encode(s, samples));
            ASSERT_EQ(p.image.width, 7);
            ASSERT_EQ(p.image.height, 5);
            EXPECT_FALSE(p.indexed);
            EXPECT_FALSE(p.has_alpha);
            for (int i = 0; i < s.width * s.height; ++i) {
                // Low depths widen by replication (1 -> FFh); 16 bits scale with rounding.
                const int v = samples[size_t(i)];
                const uint8_t expected =
                    depth == 16 ? uint8_t((v * 255L + 32767) / 65535) : uint8_t(v * 255 / top);
                ASSERT_EQ(pixel(p, i % 7, i / 7),
                          (std::array<uint8_t, 3>{expected, expected, expected}))
                    << depth << " bits, sample " << i;
            }
        }
    }
}

TEST(PngReader, reads_rgb_and_alpha_types_and_reports_translucency) {
    const struct {
        int type;
        int depth;
        int channels;
    } cases[] = {
        {PNG_COLOR_TYPE_RGB, 8, 3},        {PNG_COLOR_TYPE_RGB, 16, 3},
        {PNG_COLOR_TYPE_RGBA, 8, 4},       {PNG_COLOR_TYPE_RGBA, 16, 4},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2}, {PNG_COLOR_TYPE_GRAY_ALPHA, 16, 2},
    };
    for (const auto& c : cases) {
        for (const bool translucent : {false, true}) {
            if (translucent && c.channels == 3) {
                continue; // no alpha channel to be translucent with
            }
            EncodeSpec s;
            s.colour_type = c.type;
            s.bit_depth = c.depth;
            const int top = (1 << c.depth) - 1;
            std::vector<uint16_t> samples;
            for (int i = 0; i < s.width * s.height; ++i) {
                for (int k = 0; k < c.channels; ++k) {
                    const bool alpha = (c.channels == 4 && k == 3) || (c.channels == 2 && k == 1);
                    samples.push_back(alpha ? uint16_t(translucent && i == 9 ? top / 2 : top)
                                            : uint16_t((i * 11 + k * 3) * 257 % (top + 1)));
                }
            }
            const picture::PngPicture p = decode_ok(encode(s, samples));
            EXPECT_EQ(p.has_alpha, translucent) << c.type << "/" << c.depth;
            for (int i = 0; i < s.width * s.height; ++i) {
                const auto scale = [&](uint16_t v) {
                    return c.depth == 16 ? uint8_t((v * 255L + 32767) / 65535) : uint8_t(v);
                };
                const size_t base = size_t(i) * size_t(c.channels);
                const std::array<uint8_t, 3> expected =
                    c.channels >= 3
                        ? std::array<uint8_t, 3>{scale(samples[base]), scale(samples[base + 1]),
                                                 scale(samples[base + 2])}
                        : std::array<uint8_t, 3>{scale(samples[base]), scale(samples[base]),
                                                 scale(samples[base])};
                ASSERT_EQ(pixel(p, i % 7, i / 7), expected) << c.type << "/" << c.depth;
            }
        }
    }
}

TEST(PngReader, keeps_palette_indices_and_applies_trns) {
    for (const int depth : {1, 2, 4, 8}) {
        EncodeSpec s;
        s.colour_type = PNG_COLOR_TYPE_PALETTE;
        s.bit_depth = depth;
        const int entries = std::min(1 << depth, 20);
        for (int i = 0; i < entries; ++i) {
            s.palette.push_back({uint8_t(i * 10), uint8_t(255 - i), uint8_t(i * 3)});
        }
        std::vector<uint16_t> samples;
        for (int i = 0; i < s.width * s.height; ++i) {
            samples.push_back(uint16_t(i % entries));
        }
        picture::PngPicture p = decode_ok(encode(s, samples));
        ASSERT_TRUE(p.indexed);
        EXPECT_FALSE(p.has_alpha);
        ASSERT_EQ(p.palette.size(), size_t(entries));
        for (int i = 0; i < s.width * s.height; ++i) {
            ASSERT_EQ(p.indices[size_t(i)], samples[size_t(i)]);
            const png_color& c = s.palette[samples[size_t(i)]];
            ASSERT_EQ(pixel(p, i % 7, i / 7), (std::array<uint8_t, 3>{c.red, c.green, c.blue}));
        }
        // A tRNS entry of 255 is opaque; one below it makes the picture translucent only when
        // a pixel uses that entry.
        s.trns = {255, 255};
        EXPECT_FALSE(decode_ok(encode(s, samples)).has_alpha) << depth;
        s.trns = {255, 100};
        EXPECT_TRUE(decode_ok(encode(s, samples)).has_alpha) << depth;
        std::vector<uint16_t> without_1 = samples;
        for (auto& v : without_1) {
            v = v == 1 ? 0 : v;
        }
        EXPECT_FALSE(decode_ok(encode(s, without_1)).has_alpha) << depth;
    }
}

TEST(PngReader, a_trns_colour_in_an_rgb_picture_is_translucency) {
    EncodeSpec s;
    std::vector<uint16_t> samples(size_t(s.width * s.height * 3), 10);
    samples[0] = 20;
    s.trns = {20, 10, 10};
    EXPECT_TRUE(decode_ok(encode(s, samples)).has_alpha);
    s.trns = {30, 10, 10};
    EXPECT_FALSE(decode_ok(encode(s, samples)).has_alpha);
}

TEST(PngReader, refuses_truncated_damaged_and_oversized_files) {
    EncodeSpec s;
    s.width = 40;
    s.height = 30;
    std::vector<uint16_t> samples;
    std::mt19937 random(7);
    for (int i = 0; i < s.width * s.height * 3; ++i) {
        samples.push_back(uint16_t(random() % 256));
    }
    const Bytes good = encode(s, samples);
    decode_ok(good);
    // Each prefix in a buffer of exactly its size, so an over-read shows under the sanitizer.
    for (size_t n = 0; n < good.size(); ++n) {
        auto prefix = std::make_unique<uint8_t[]>(n == 0 ? 1 : n);
        std::memcpy(prefix.get(), good.data(), n);
        picture::PngPicture p;
        std::string error;
        ASSERT_FALSE(picture::decode_png(prefix.get(), n, p, error)) << n;
        ASSERT_FALSE(error.empty());
        EXPECT_TRUE(p.image.rgb.empty());
    }
    picture::PngPicture p;
    std::string error;
    const Bytes text = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
    EXPECT_FALSE(picture::decode_png(text.data(), text.size(), p, error));
    EXPECT_EQ(error, "not a PNG file");

    // A flipped bit in the image data fails its CRC.
    Bytes damaged = good;
    damaged[good.size() / 2] ^= 0x10;
    EXPECT_FALSE(picture::decode_png(damaged.data(), damaged.size(), p, error));
    EXPECT_EQ(error.rfind("bad PNG: ", 0), 0u) << error;

    // Random damage anywhere never crashes and never gives a picture of the wrong shape.
    for (int i = 0; i < 2000; ++i) {
        Bytes b = good;
        b[random() % b.size()] = uint8_t(random());
        if (picture::decode_png(b.data(), b.size(), p, error)) {
            EXPECT_EQ(p.image.rgb.size(), size_t(p.image.width) * size_t(p.image.height) * 3);
        }
    }
}

// A PNG whose header gives another size (its checksum made good again).
Bytes with_size(Bytes png, uint32_t width, uint32_t height) {
    for (int k = 0; k < 4; ++k) {
        png[16 + size_t(k)] = uint8_t(width >> (24 - 8 * k));
        png[20 + size_t(k)] = uint8_t(height >> (24 - 8 * k));
    }
    const uint32_t crc = uint32_t(png_uint_32(crc32(0L, png.data() + 12, 17)));
    for (int k = 0; k < 4; ++k) {
        png[29 + size_t(k)] = uint8_t(crc >> (24 - 8 * k));
    }
    return png;
}

// A picture too large to decode in bounded memory gets one message whatever its size and its
// format, from its header and before any pixel memory is taken: the sizes libpng refuses in
// its own words, those it would decode, and those only the pixel count rules out.
TEST(PictureSize, a_picture_too_large_gets_one_message_whatever_its_size) {
    const Bytes small = encode(EncodeSpec{}, std::vector<uint16_t>(7 * 5 * 3, 9));
    const struct {
        uint32_t width, height;
    } sizes[] = {{8000, 8000},   {100000, 100000},        {16385, 1}, {1, 16385}, {4097, 4097},
                 {16384, 16384}, {0x7FFFFFFF, 0x7FFFFFFF}};
    for (const auto& size : sizes) {
        const std::string expected = "the picture is too large: " + std::to_string(size.width) +
                                     " x " + std::to_string(size.height) +
                                     " pixels, at most 16384 on a side and 16777216 in all";
        const Bytes png = with_size(small, size.width, size.height);
        const Bytes bmp = testsupport::bmp24(size.width, size.height, {}, 16);
        picture::PngPicture p;
        std::string libpng, bitmap, either;
        EXPECT_FALSE(picture::decode_png(png.data(), png.size(), p, libpng));
        EXPECT_FALSE(picture::decode_bmp(bmp.data(), bmp.size(), p, bitmap));
        EXPECT_FALSE(picture::decode_any(png.data(), png.size(), p, either));
        EXPECT_EQ(libpng, expected);
        EXPECT_EQ(bitmap, expected);
        EXPECT_EQ(either, expected);
    }
    // The largest sizes taken are decoded (a header alone, so they end early instead).
    for (const auto& size : {std::pair{16384u, 1024u}, std::pair{4096u, 4096u}}) {
        const Bytes png = with_size(small, size.first, size.second);
        picture::PngPicture p;
        std::string error;
        EXPECT_FALSE(picture::decode_png(png.data(), png.size(), p, error));
        EXPECT_EQ(error.find("too large"), std::string::npos) << error;
    }
}

TEST(PngWriter, rgb_and_indexed_files_read_back_as_written) {
    TempDir dir;
    picture::RgbImage image;
    image.width = 33;
    image.height = 17;
    for (int i = 0; i < 33 * 17 * 3; ++i) {
        image.rgb.push_back(uint8_t(i * 7));
    }
    std::string error;
    ASSERT_TRUE(host::write_png_rgb((dir / "a.png").string(), image, error)) << error;
    picture::RgbImage back;
    bool alpha = true;
    ASSERT_TRUE(host::read_png_rgb((dir / "a.png").string(), back, alpha, error)) << error;
    EXPECT_FALSE(alpha);
    EXPECT_EQ(back.width, 33);
    EXPECT_EQ(back.height, 17);
    EXPECT_EQ(back.rgb, image.rgb);

    for (const size_t entries : {size_t{2}, size_t{16}, size_t{17}, size_t{256}}) {
        std::vector<std::array<uint8_t, 3>> palette;
        for (size_t i = 0; i < entries; ++i) {
            palette.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i * 2)});
        }
        std::vector<uint8_t> indices;
        for (int i = 0; i < 33 * 17; ++i) {
            indices.push_back(uint8_t(size_t(i * 5) % entries));
        }
        const std::string path = (dir / "i.png").string();
        ASSERT_TRUE(host::write_png_indexed(path, 33, 17, indices, palette, error)) << error;
        const Bytes bytes = read_bytes(path);
        EXPECT_EQ(bytes[24], entries <= 16 ? 4 : 8) << entries; // IHDR bit depth
        const picture::PngPicture p = decode_ok(bytes);
        EXPECT_EQ(p.indices, indices);
        EXPECT_EQ(p.palette, palette);
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.png", "i.png"}));
}

TEST(PngWriter, ppm_is_a_p6_header_and_the_bytes) {
    TempDir dir;
    picture::RgbImage image;
    image.width = 2;
    image.height = 1;
    image.rgb = {1, 2, 3, 4, 5, 6};
    std::string error;
    ASSERT_TRUE(host::write_ppm((dir / "a.ppm").string(), image, error)) << error;
    const Bytes expected = {'P', '6',  '\n', '2', ' ', '1', '\n', '2', '5',
                            '5', '\n', 1,    2,   3,   4,   5,    6};
    EXPECT_SAME_BYTES(read_bytes(dir / "a.ppm"), expected);
}

TEST(PngWriter, a_failed_write_leaves_the_old_file_and_no_temporary) {
    TempDir dir;
    const fs::path old = dir / "old.png";
    write_bytes(old, {'o', 'l', 'd'});
    picture::RgbImage image;
    image.width = 4;
    image.height = 4;
    image.rgb.assign(4 * 4 * 3 - 1, 0); // one byte short
    std::string error;
    EXPECT_FALSE(host::write_png_rgb(old.string(), image, error));
    EXPECT_FALSE(host::write_ppm(old.string(), image, error));
    EXPECT_FALSE(host::write_png_indexed(old.string(), 2, 2, {0, 1, 2, 3}, {{0, 0, 0}}, error));
    EXPECT_EQ(error, "a pixel's index lies outside the palette");
    EXPECT_EQ(read_bytes(old), (Bytes{'o', 'l', 'd'}));

    image.rgb.push_back(0);
    fs::create_directory(dir / "sub.png");
    EXPECT_FALSE(host::write_png_rgb((dir / "sub.png").string(), image, error));
    EXPECT_FALSE(host::write_file_atomically((dir / "sub.png").string(), "x", 1, error));
    EXPECT_FALSE(host::write_png_rgb((dir / "nowhere" / "a.png").string(), image, error));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"old.png", "sub.png"}));

    // A good write replaces the old file whole and has the permissions of a new file.
    ASSERT_TRUE(host::write_png_rgb(old.string(), image, error)) << error;
    EXPECT_EQ(read_bytes(old).size() > 8 && read_bytes(old)[1] == 'P', true);
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"old.png", "sub.png"}));
}

TEST(WholeFileReader, refuses_directories_missing_and_oversized_files) {
    TempDir dir;
    write_bytes(dir / "ten", Bytes(10, 1));
    Bytes bytes;
    std::string error;
    EXPECT_TRUE(host::read_whole_file((dir / "ten").string(), 10, bytes, error));
    EXPECT_EQ(bytes.size(), 10u);
    EXPECT_FALSE(host::read_whole_file((dir / "ten").string(), 9, bytes, error));
    EXPECT_EQ(error, "10 bytes, more than the 9 accepted");
    EXPECT_FALSE(host::read_whole_file(dir.path().string(), 100, bytes, error));
    EXPECT_EQ(error, "is a directory");
    EXPECT_FALSE(host::read_whole_file((dir / "none").string(), 100, bytes, error));
    EXPECT_EQ(error, "no such file or directory");
}

} // namespace
