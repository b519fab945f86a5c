// Pictures coming into vel: the BMP reader against bitmaps built here byte by byte, and the
// rules that turn a picture into a layer (rounding, merging, colour numbers, the 16-colour
// limit).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "picture/formats.h"
#include "picture/import.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low 16 bits of v in little-endian order, the byte order of BMP fields. The vector is
// not grown, so at + 1 must already lie inside it.
void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// Describes one bitmap for make_bmp, and expect_pattern checks the decoded picture against the
// same values. The default width of 13 leaves padding in each row at all the depths used here but
// 32 bits: at 24 bits a row has 39 bytes of pixels and takes 40.
struct BmpSpec {
    int width = 13;
    int height = 5;
    int bits = 24;
    bool top_down = false;
    bool core = false;    // 12-byte OS/2 header, 3-byte table entries
    uint32_t header = 40; // information header size when not core
    uint32_t compression = 0;
    uint32_t alpha_mask = 0; // written when the header has room (56 bytes and more)
    std::vector<std::array<uint8_t, 3>> table; // RGB, for 1..8 bits
    // Goes into the header as it is, whatever the size of table, so a test can announce the count
    // or leave it 0. The core header has no such field.
    uint32_t colours_used = 0;
};

// The test pattern: colour index of pixel (x, y) for palette bitmaps, RGB for the others.
uint8_t pattern_index(int x, int y, int entries) {
    // entries must not be 0. With 5 entries, pixel (2, 1) gives (6 + 5) % 5 = 1; taking the
    // remainder keeps each index inside a short table.
    return uint8_t((x * 3 + y * 5) % entries);
}
std::array<uint8_t, 4> pattern_rgba(int x, int y) {
    // Red changes with the column and green with the row, so swapped channels, shifted pixels or
    // flipped rows show up. In the default 13 x 5 size nothing wraps: the largest values are 228,
    // 164 and 48. The fourth value is not used by make_bmp or expect_pattern.
    return {uint8_t(x * 19), uint8_t(y * 41), uint8_t(x * y), 255};
}

// A bitmap laid out as s says, filled with the test pattern; alpha(x, y) gives the 32-bit alpha.
Bytes make_bmp(const BmpSpec& s, uint8_t (*alpha)(int, int) = nullptr) {
    const uint32_t header = s.core ? 12 : s.header;
    // With compression 3 a 40-byte header has no room for the colour masks, so 12 bytes follow it
    // and push the table and the pixels back. Longer headers hold the masks themselves.
    const bool masks_after = !s.core && s.compression == 3 && header == 40;
    const uint32_t entry = s.core ? 3 : 4;
    const uint32_t table_at = 14 + header + (masks_after ? 12 : 0);
    const uint32_t data_at = table_at + uint32_t(s.table.size()) * entry;
    // Rows are padded to whole 4-byte units: 13 pixels of 24 bits are 312 bits, (312 + 31) / 32 =
    // 10 units, 40 bytes.
    const uint32_t row = (uint32_t(s.width) * uint32_t(s.bits) + 31) / 32 * 4;
    // The zero fill matters: the low-depth pixels are ORed into these bytes, and padding, reserved
    // fields and the fourth byte of table entries are not written later.
    Bytes b(data_at + row * uint32_t(s.height), 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, uint32_t(b.size()));
    put32(b, 10, data_at);
    put32(b, 14, header);
    if (s.core) {
        put16(b, 18, uint32_t(s.width));
        put16(b, 20, uint32_t(s.height));
        // The number of colour planes, which the reader requires to be 1.
        put16(b, 22, 1);
        put16(b, 24, uint32_t(s.bits));
    } else {
        put32(b, 18, uint32_t(s.width));
        // A negative height marks a top-down bitmap; the cast stores it in two's complement.
        put32(b, 22, uint32_t(s.top_down ? -s.height : s.height));
        put16(b, 26, 1);
        put16(b, 28, uint32_t(s.bits));
        put32(b, 30, s.compression);
        put32(b, 46, s.colours_used);
        if (s.compression == 3) {
            const size_t masks = 54; // in the header from 52 bytes on, else right after it
            put32(b, masks, 0x00FF0000);
            put32(b, masks + 4, 0x0000FF00);
            put32(b, masks + 8, 0x000000FF);
            // Offset 66 is the fourth mask only in headers of 56 bytes or more. After a 40-byte
            // header with its 12 bytes of masks it is already the first byte past them.
            if (header >= 56) {
                put32(b, 66, s.alpha_mask);
            }
        }
    }
    for (size_t i = 0; i < s.table.size(); ++i) {
        // Table entries are stored blue, green, red, the reverse of the order in s.table.
        b[table_at + i * entry] = s.table[i][2];
        b[table_at + i * entry + 1] = s.table[i][1];
        b[table_at + i * entry + 2] = s.table[i][0];
    }
    for (int y = 0; y < s.height; ++y) {
        // Bottom-up files store the last row first: with 5 rows, picture row 0 goes to stored row
        // 4.
        const int r = s.top_down ? y : s.height - 1 - y;
        uint8_t* out = b.data() + data_at + size_t(r) * row;
        for (int x = 0; x < s.width; ++x) {
            if (s.bits <= 8) {
                const uint8_t index = pattern_index(x, y, int(s.table.size()));
                const int bit = x * s.bits;
                // The leftmost pixel takes the highest bits of a byte. At 4 bits, x = 0 shifts by
                // 4 and x = 1 by 8 - 4 - 4 = 0; at 1 bit, x = 3 shifts by 4. ORing keeps the
                // neighbours already in the byte.
                out[bit / 8] = uint8_t(out[bit / 8] | index << (8 - s.bits - bit % 8));
            } else {
                const auto c = pattern_rgba(x, y);
                uint8_t* p = out + x * (s.bits / 8);
                // Pixels are stored blue, green, red as well, while pattern_rgba gives red first.
                p[0] = c[2];
                p[1] = c[1];
                p[2] = c[0];
                if (s.bits == 32) {
                    p[3] = alpha != nullptr ? alpha(x, y) : 0;
                }
            }
        }
    }
    return b;
}

std::vector<std::array<uint8_t, 3>> table_of(int n) {
    std::vector<std::array<uint8_t, 3>> t;
    for (int i = 0; i < n; ++i) {
        // Red wraps from i = 16 and blue from i = 37, but green falls by one per entry, so up to
        // 256 entries stay distinct and a wrong index shows as a wrong colour.
        t.push_back({uint8_t(i * 16), uint8_t(255 - i), uint8_t(i * 7)});
    }
    return t;
}

// The ASSERT macros return from this helper only, and the calling test goes on. The size is
// checked first because the loops index p's vectors with the dimensions in s.
void expect_pattern(const BmpSpec& s, const picture::PngPicture& p) {
    ASSERT_EQ(p.image.width, s.width);
    ASSERT_EQ(p.image.height, s.height);
    EXPECT_EQ(p.indexed, s.bits <= 8);
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            const uint8_t* rgb = p.image.rgb.data() + (size_t(y) * size_t(s.width) + size_t(x)) * 3;
            if (s.bits <= 8) {
                const uint8_t index = pattern_index(x, y, int(s.table.size()));
                // The index and the colour are compared separately: a right index with a wrongly
                // read table, or the reverse, would pass one check but not both.
                ASSERT_EQ(p.indices[size_t(y * s.width + x)], index) << x << "," << y;
                ASSERT_EQ(std::memcmp(rgb, s.table[index].data(), 3), 0) << x << "," << y;
            } else {
                const auto c = pattern_rgba(x, y);
                ASSERT_EQ(std::memcmp(rgb, c.data(), 3), 0) << x << "," << y;
            }
        }
    }
}

TEST(BmpReader, reads_every_depth_bottom_up_and_top_down) {
    for (const int bits : {1, 4, 8, 24, 32}) {
        for (const bool top_down : {false, true}) {
            BmpSpec s;
            s.bits = bits;
            s.top_down = top_down;
            if (bits <= 8) {
                // A full table for the depth: 2, 16 or 256 entries.
                s.table = table_of(1 << bits);
            }
            const Bytes b = make_bmp(s);
            picture::PngPicture p;
            std::string error;
            ASSERT_TRUE(picture::decode_bmp(b.data(), b.size(), p, error))
                << bits << " bits: " << error;
            // Failures inside expect_pattern are reported at its own lines; the trace adds which
            // depth and row order were being read.
            SCOPED_TRACE(std::to_string(bits) + (top_down ? " top-down" : " bottom-up"));
            expect_pattern(s, p);
            // The fourth byte of plain 32-bit pixels is not alpha.
            EXPECT_FALSE(p.has_alpha);
        }
    }
}

// The three decodes share one p, so the reader must also replace what the previous picture left
// there: after the 16-colour bitmap the palette has to come out with 5 entries.
TEST(BmpReader, reads_os2_headers_and_short_colour_tables) {
    BmpSpec core;
    core.core = true;
    core.bits = 4;
    core.table = table_of(16);
    Bytes b = make_bmp(core);
    picture::PngPicture p;
    std::string error;
    ASSERT_TRUE(picture::decode_bmp(b.data(), b.size(), p, error)) << error;
    expect_pattern(core, p);

    // An 8-bit bitmap with a 5-entry table announced by colours used.
    BmpSpec few;
    few.bits = 8;
    few.table = table_of(5);
    few.colours_used = 5;
    b = make_bmp(few);
    ASSERT_TRUE(picture::decode_bmp(b.data(), b.size(), p, error)) << error;
    EXPECT_EQ(p.palette.size(), 5u);
    expect_pattern(few, p);

    // The same with colours used left 0: the table is what lies before the pixels.
    few.colours_used = 0;
    b = make_bmp(few);
    ASSERT_TRUE(picture::decode_bmp(b.data(), b.size(), p, error)) << error;
    EXPECT_EQ(p.palette.size(), 5u);
}

TEST(BmpReader, takes_alpha_from_32_bit_bitmaps_only_when_a_header_declares_it) {
    // Alpha counts only if a mask declares it and the values say something: all 255 is opaque, and
    // all 0 is taken as unused, not as an invisible picture. A 0 in column 3 alone, with 255
    // elsewhere, does count.
    const struct {
        uint32_t header;
        uint32_t alpha_mask;
        uint8_t (*alpha)(int, int);
        bool translucent;
    } cases[] = {
        {40, 0, [](int, int) -> uint8_t { return 7; }, false}, // masks, no alpha
        {124, 0xFF000000, [](int, int) -> uint8_t { return 255; }, false},
        {124, 0xFF000000, [](int, int) -> uint8_t { return 0; }, false}, // alpha unused
        {124, 0xFF000000, [](int x, int) -> uint8_t { return x == 3 ? 128 : 255; }, true},
        {108, 0xFF000000, [](int x, int) -> uint8_t { return x == 3 ? 0 : 255; }, true},
    };
    for (const auto& c : cases) {
        BmpSpec s;
        s.bits = 32;
        s.header = c.header;
        // Compression 3 makes make_bmp write the colour masks, after the 40-byte header and inside
        // the 108- and 124-byte ones.
        s.compression = 3;
        s.alpha_mask = c.alpha_mask;
        const Bytes b = make_bmp(s, c.alpha);
        picture::PngPicture p;
        std::string error;
        ASSERT_TRUE(picture::decode_bmp(b.data(), b.size(), p, error)) << error;
        // The colours must come through whatever the alpha byte holds, including where it is 0.
        expect_pattern(s, p);
        EXPECT_EQ(p.has_alpha, c.translucent) << c.header << " " << c.alpha_mask;
    }
}

TEST(BmpReader, refuses_what_it_cannot_read_with_the_reason) {
    BmpSpec base;
    base.bits = 4;
    base.table = table_of(16);
    // A valid 4-bit bitmap; each case below overwrites one header field of a copy, so the error
    // can be traced to that field.
    const Bytes good = make_bmp(base);
    const struct {
        const char* what;
        // Byte offset in the file, counted as make_bmp lays it out for a 40-byte header.
        size_t at;
        int width; // 1: 16-bit put, 2: 32-bit put
        // 0x80000000 as a height is -2147483648, whose positive counterpart does not fit a 32-bit
        // int; the message must still show 2147483648. A pixel offset of 20 lies inside the 54
        // bytes of headers. With 3 colours announced, pixel (1, 0) already has index 3, one too
        // many.
        uint32_t value;
        const char* error;
    } cases[] = {
        {"run-length compression", 30, 2, 2, "bad BMP: compression 2 is not supported"},
        {"16 bits per pixel", 28, 1, 16, "bad BMP: 16 bits per pixel is not supported"},
        {"two planes", 26, 1, 2, "bad BMP: 2 colour planes, expected 1"},
        {"zero width", 18, 2, 0, "bad BMP: a picture of 0 x 5 pixels"},
        {"zero height", 22, 2, 0, "bad BMP: a picture of 13 x 0 pixels"},
        {"huge width", 18, 2, 100000,
         "the picture is too large: 100000 x 5 pixels, at most 16384 on a side and 16777216 in "
         "all"},
        {"most negative height", 22, 2, 0x80000000u,
         "the picture is too large: 13 x 2147483648 pixels, at most 16384 on a side and "
         "16777216 in all"},
        {"unknown header", 14, 2, 64, "bad BMP: unknown information header of 64 bytes"},
        {"pixels past the end", 10, 2, 0x7FFFFFF0u, "bad BMP: the file ends early (truncated)"},
        {"pixels inside the header", 10, 2, 20,
         "bad BMP: the pixel data starts inside the headers"},
        {"index past a 3-entry table", 46, 2, 3,
         "bad BMP: a pixel's index lies outside the colour table"},
        {"bit fields on 4 bits", 30, 2, 3, "bad BMP: compression 3 is not supported"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so that the patches do not add up.
        Bytes b = good;
        if (c.width == 1) {
            put16(b, c.at, c.value);
        } else {
            put32(b, c.at, c.value);
        }
        picture::PngPicture p;
        std::string error;
        EXPECT_FALSE(picture::decode_bmp(b.data(), b.size(), p, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    // Mask errors need a 32-bit bitmap with compression 3, which the 4-bit one above cannot become
    // by changing a single field.
    BmpSpec odd;
    odd.bits = 32;
    odd.compression = 3;
    Bytes b = make_bmp(odd);
    put32(b, 54, 0x0000FF00); // red mask where green belongs
    picture::PngPicture p;
    std::string error;
    EXPECT_FALSE(picture::decode_bmp(b.data(), b.size(), p, error));
    EXPECT_EQ(error, "bad BMP: colour masks other than 8 bits each in the usual bytes");
}

// Each prefix is copied into a buffer of exactly its size, so a read past the end is caught by
// the address sanitizer.
TEST(BmpReader, refuses_every_truncation_and_survives_corruption) {
    for (const int bits : {1, 8, 24}) {
        BmpSpec s;
        // Nine pixels leave a different padding at each depth: 2 bytes of 4 at 1 bit, 3 of 12 at 8
        // bits and 1 of 28 at 24 bits.
        s.width = 9;
        s.height = 3;
        s.bits = bits;
        if (bits <= 8) {
            s.table = table_of(bits == 1 ? 2 : 256);
        }
        const Bytes good = make_bmp(s);
        for (size_t n = 0; n < good.size(); ++n) {
            // For n = 0 one byte is allocated so that the pointer refers to real storage; the
            // reader is still told 0.
            const auto prefix = std::make_unique<uint8_t[]>(n == 0 ? 1 : n);
            std::memcpy(prefix.get(), good.data(), n);
            picture::PngPicture p;
            std::string error;
            // The last row's padding is not needed: a prefix holding every pixel may be read.
            if (picture::decode_bmp(prefix.get(), n, p, error)) {
                // 3 is the largest padding among these depths, so a prefix missing more than that
                // has lost pixel bytes and must be refused.
                EXPECT_GE(n, good.size() - 3) << bits << " bits, " << n << " bytes";
            } else {
                EXPECT_FALSE(error.empty());
            }
        }
        // A fixed seed repeats the same corruptions on each run, so a failure can be reproduced.
        std::mt19937 random(1234);
        for (int i = 0; i < 3000; ++i) {
            Bytes b = good;
            const int flips = 1 + int(random() % 4);
            for (int k = 0; k < flips; ++k) {
                // The changes stay within the first 70 bytes: the 54 bytes of headers and the
                // start of the table, or of the pixels at 24 bits. This is where sizes and offsets
                // are read from.
                b[random() % std::min<size_t>(b.size(), 70)] = uint8_t(random());
            }
            picture::PngPicture p;
            std::string error;
            const bool ok = picture::decode_bmp(b.data(), b.size(), p, error);
            if (ok) {
                // A corrupted file may still be a valid picture, so success is allowed; what must
                // hold is that the buffer matches the size reported.
                EXPECT_EQ(p.image.rgb.size(), size_t(p.image.width) * size_t(p.image.height) * 3);
            }
        }
    }
}

TEST(PictureSniffing, tells_png_and_bmp_apart_by_their_bytes) {
    picture::PngPicture p;
    std::string error;
    // Only the first letter agrees with a bitmap's "BM", which must not be enough.
    const Bytes text = {'B', 'Z', 'h'};
    EXPECT_FALSE(picture::decode_any(text.data(), text.size(), p, error));
    EXPECT_EQ(error, "not a PNG, BMP, JPEG, GIF or WebP picture");
    // Four bytes of the eight in the PNG signature: the message is the one for unknown data, not
    // one about a damaged PNG.
    const Bytes half_png = {0x89, 'P', 'N', 'G'};
    EXPECT_FALSE(picture::decode_any(half_png.data(), half_png.size(), p, error));
    EXPECT_EQ(error, "not a PNG, BMP, JPEG, GIF or WebP picture");
    // Two bytes are enough to choose the BMP reader, so the error comes from it.
    const Bytes bm = {'B', 'M'};
    EXPECT_FALSE(picture::decode_any(bm.data(), bm.size(), p, error));
    EXPECT_EQ(error, "bad BMP: the file ends early (truncated)");
}

// ---- Picture to layer ------------------------------------------------------------------------

picture::Triples default_palette() {
    // One hex digit each for green, red and blue, in that order: 0x0F0 at entry 10 is full red,
    // 0xF00 at entry 12 full green, 0x00F at entry 9 full blue.
    const uint16_t packed[16] = {0x000, 0x007, 0x070, 0x077, 0x700, 0x707, 0x770, 0x777,
                                 0x444, 0x00F, 0x0F0, 0x0FF, 0xF00, 0xF0F, 0xFF0, 0xFFF};
    picture::Triples t{};
    for (size_t i = 0; i < 16; ++i) {
        t[i * 3] = uint8_t(packed[i] >> 8);
        t[i * 3 + 1] = uint8_t(packed[i] >> 4 & 15);
        t[i * 3 + 2] = uint8_t(packed[i] & 15);
    }
    return t;
}

// A 640 x 400 RGB picture whose pixel i has colour colours[f(i)].
picture::PngPicture rgb_picture(const std::vector<std::array<uint8_t, 3>>& colours) {
    picture::PngPicture p;
    p.image.width = 640;
    p.image.height = 400;
    p.image.rgb.resize(640 * 400 * 3);
    for (size_t i = 0; i < 640 * 400; ++i) {
        // Pixels 0, 1, 2 take colours 0, 1, 2, so the list order is the order of appearance that
        // the tests rely on; each further row starts one colour later. The list must not be empty,
        // since its size is the divisor.
        std::memcpy(p.image.rgb.data() + i * 3, colours[(i / 640 + i) % colours.size()].data(), 3);
    }
    return p;
}

// Gives the entry as stored, green first, so the expected values in the tests below are in green,
// red, blue order.
std::array<uint8_t, 3> entry(const picture::Triples& t, size_t i) {
    return {t[i * 3], t[i * 3 + 1], t[i * 3 + 2]};
}

TEST(PictureToLayer, rounds_each_component_to_the_nearest_4_bit_intensity) {
    // One step is 17, and the cases sit on both sides of the half-way points: 8 / 17 = 0.47 gives
    // 0 and 9 / 17 = 0.53 gives 1; 246 / 17 = 14.47 gives 14 and 247 gives 15. As 17 is odd, no
    // input lies exactly half-way.
    const struct {
        uint8_t in;
        uint8_t out;
    } cases[] = {{0, 0},  {8, 0},    {9, 1},    {17, 1},  {25, 1},
                 {26, 2}, {246, 14}, {247, 15}, {255, 15}};
    for (const auto& c : cases) {
        picture::Layer layer;
        std::string error;
        // Red carries the value; green and blue pin the colour away from the default entries.
        ASSERT_TRUE(picture::picture_to_layer(rgb_picture({{c.in, 34, 51}}), default_palette(),
                                              layer, error))
            << error;
        // The entry is looked up through the pixel, so the test does not depend on which number
        // the colour received.
        const uint8_t index = layer.indices[0];
        EXPECT_EQ(entry(layer.palette, index), (std::array<uint8_t, 3>{2, c.out, 3})) << int(c.in);
    }
}

TEST(PictureToLayer, colours_that_round_alike_share_one_entry) {
    picture::Layer layer;
    std::string error;
    ASSERT_TRUE(picture::picture_to_layer(
        rgb_picture({{0, 0, 0}, {8, 8, 8}, {255, 255, 255}, {250, 251, 252}}), default_palette(),
        layer, error))
        << error;
    // Black and white are default entries 0 and 15 and keep those numbers.
    for (size_t i = 0; i < layer.indices.size(); ++i) {
        const size_t c = (i / 640 + i) % 4;
        // Colours 0 and 1 of the list both round to black, 8 being less than half a step; 250, 251
        // and 252 round to 15 like 255.
        ASSERT_EQ(layer.indices[i], c < 2 ? 0 : 15) << i;
    }
    EXPECT_EQ(layer.palette, default_palette());
}

TEST(PictureToLayer, new_colours_take_the_lowest_free_entries_in_order_of_appearance) {
    picture::Layer layer;
    std::string error;
    // Green (default 12), then two colours the default palette lacks.
    ASSERT_TRUE(picture::picture_to_layer(rgb_picture({{0, 255, 0}, {17, 34, 51}, {68, 85, 102}}),
                                          default_palette(), layer, error))
        << error;
    // Green matches default entry 12 and keeps it. The other two overwrite entries 0 and 1, which
    // are free because no pixel has their default colours.
    EXPECT_EQ(layer.indices[0], 12);
    EXPECT_EQ(layer.indices[1], 0);
    EXPECT_EQ(layer.indices[2], 1);
    // Red 17, green 34, blue 51 become 1, 2, 3 and are stored green first.
    EXPECT_EQ(entry(layer.palette, 0), (std::array<uint8_t, 3>{2, 1, 3}));
    EXPECT_EQ(entry(layer.palette, 1), (std::array<uint8_t, 3>{5, 4, 6}));
    EXPECT_EQ(entry(layer.palette, 2), (std::array<uint8_t, 3>{0, 7, 0})); // untouched default
}

TEST(PictureToLayer, sixteen_colours_fit_and_a_seventeenth_is_refused) {
    std::vector<std::array<uint8_t, 3>> colours;
    for (int i = 0; i < 16; ++i) {
        // Multiples of 17 hit the 16 intensities exactly, so the colours stay distinct after
        // rounding. None is in the default palette, so all 16 entries are replaced.
        colours.push_back({uint8_t(i * 17), 0, 200});
    }
    picture::Layer layer;
    std::string error;
    EXPECT_TRUE(picture::picture_to_layer(rgb_picture(colours), default_palette(), layer, error))
        << error;
    // One more colour that rounds onto one of the 16 is still a 17th colour in the file.
    colours.push_back({1, 0, 200});
    EXPECT_FALSE(picture::picture_to_layer(rgb_picture(colours), default_palette(), layer, error));
    EXPECT_EQ(error, "more than 16 colours; a layer holds at most 16");
}

TEST(PictureToLayer, a_small_palette_keeps_its_numbers_and_a_large_one_is_counted_by_colour) {
    picture::PngPicture p = rgb_picture({{0, 0, 0}});
    p.indexed = true;
    p.palette = {{255, 255, 255}, {255, 255, 255}, {0, 0, 255}};
    p.indices.resize(640 * 400);
    // Indices and RGB are filled from the same palette entry, because the two conversions below go
    // by different ones: the first by index, the second by colour.
    for (size_t i = 0; i < p.indices.size(); ++i) {
        p.indices[i] = uint8_t(i % 3);
        std::memcpy(p.image.rgb.data() + i * 3, p.palette[i % 3].data(), 3);
    }
    picture::Layer layer;
    std::string error;
    ASSERT_TRUE(picture::picture_to_layer(p, default_palette(), layer, error)) << error;
    EXPECT_EQ(layer.indices, p.indices); // duplicate entries 0 and 1 stay apart
    EXPECT_EQ(entry(layer.palette, 0), (std::array<uint8_t, 3>{15, 15, 15}));
    EXPECT_EQ(entry(layer.palette, 2), (std::array<uint8_t, 3>{0, 0, 15}));
    // Entry 3 is beyond the picture's palette, so the default 0x077 remains there.
    EXPECT_EQ(entry(layer.palette, 3), (std::array<uint8_t, 3>{0, 7, 7}));

    // A 256-entry palette that uses three colours: numbered by colour, white keeps 15.
    p.palette.resize(256, {9, 9, 9});
    ASSERT_TRUE(picture::picture_to_layer(p, default_palette(), layer, error)) << error;
    EXPECT_EQ(layer.indices[0], 15);
    EXPECT_EQ(layer.indices[1], 15);
    EXPECT_EQ(layer.indices[2], 9); // full blue is default entry 9
}

TEST(PictureToLayer, layer_to_document_shows_the_imported_layer) {
    picture::Layer layer;
    layer.palette = default_palette();
    layer.indices.assign(640 * 400, 3);
    // 641 = 1 * 640 + 1, the pixel at x = 1, y = 1; its own value shows that rows and columns are
    // not mixed up.
    layer.indices[641] = 9;
    auto d = std::make_unique<picture::Document>();
    // Both rounds use one document, so the second must also clear what the first put in layer 0:
    // the other layer has to read 15, white by default, where there was a 9.
    for (const int which : {0, 1}) {
        picture::layer_to_document(layer, which, *d);
        EXPECT_EQ(d->colour(which, 1, 1), 9);
        EXPECT_EQ(d->colour(which, 0, 0), 3);
        EXPECT_EQ(d->colour(1 - which, 1, 1), 15);
        EXPECT_EQ(d->mask(1, 1), which == 0);
        // The last pixel as well as one near the start: the mask has to select the imported layer
        // over the whole picture, set for layer 0 and clear for layer 1.
        EXPECT_EQ(d->mask(639, 399), which == 0);
    }
}

} // namespace
