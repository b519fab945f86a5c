// Pictures from another decoder's RGBA (the page's browser) against vel's own readers: the same
// picture, alpha and colour numbers, so that both give the same layer; and the colour tables
// read off a file's header.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "picture/document.h"
#include "picture/formats.h"
#include "picture/import.h"
#include "picture/import_layer.h"
#include "picture/png.h"
#include "picture/views.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Table = std::vector<std::array<uint8_t, 3>>;

// What a decoder that knows nothing of tables gives: RGBA, alpha 255 where the file has none.
Bytes rgba_of(const picture::PngPicture& p) {
    // Each factor is widened before multiplying, so the pixel count is computed in size_t and not
    // in int.
    const size_t n = size_t(p.image.width) * size_t(p.image.height);
    Bytes out(n * 4);
    for (size_t i = 0; i < n; ++i) {
        for (size_t k = 0; k < 3; ++k) {
            out[i * 4 + k] = p.image.rgb[i * 3 + k];
        }
        // alpha is indexed only when has_alpha is set; an opaque picture may carry an empty alpha
        // vector, as the next test expects of picture_from_rgba.
        out[i * 4 + 3] = p.has_alpha ? p.alpha[i] : 255;
    }
    return out;
}

// A 640 x 400 picture of a few colours in bands, as 4-bit indices and a table.
struct Banded {
    // One byte per pixel here, although the values must fit 4 bits; packing is left to the
    // encoders.
    std::vector<uint8_t> indices;
    Table table;
};
Banded banded(const Table& table, size_t bands) {
    Banded b{std::vector<uint8_t>(size_t{picture::kPixels}), table};
    for (size_t i = 0; i < b.indices.size(); ++i) {
        // i / kWidth is the row, and multiplying by bands before dividing keeps the bands even:
        // with 4 bands over 400 rows, row 99 gives 396 / 400 = 0, row 100 gives 1 and row 399
        // gives 1596 / 400 = 3.
        b.indices[i] = static_cast<uint8_t>((i / picture::kWidth) * bands / picture::kHeight);
    }
    return b;
}

TEST(PictureFromRgba, a_palette_file_gives_the_layer_its_own_reader_gives) {
    // Entries 2 and 3 (the table's order, not the order the colours first appear) and a table
    // with more entries than the picture uses.
    const Table table = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    Banded b = banded(table, 4);
    for (uint8_t& i : b.indices) {
        // Bands 0..3 become entries 4..1, so black (entry 0) is in the table but in no pixel.
        i = static_cast<uint8_t>(4 - i); // white, blue, green, red from the top
    }
    Bytes png;
    std::string error;
    ASSERT_TRUE(picture::encode_png_indexed(picture::kWidth, picture::kHeight, b.indices, table,
                                            png, error))
        << error;
    // A Triples entry holds green, red, blue in 4-bit steps, hence table[i][1] comes first. The
    // table has only 0 and 255, so dividing by 17 is exact (255 / 17 = 15). Entries 5 to 15 stay
    // zero.
    picture::Triples palette{};
    for (size_t i = 0; i < table.size(); ++i) {
        palette[i * 3] = uint8_t(table[i][1] / 17);
        palette[i * 3 + 1] = uint8_t(table[i][0] / 17);
        palette[i * 3 + 2] = uint8_t(table[i][2] / 17);
    }
    const Bytes bmp = picture::build_bmp(b.indices, palette);
    // Both conversions below start from the same base palette, so a difference between the layers
    // can only come from the pictures.
    const picture::Triples base{};
    // The cast gives both list elements the type const Bytes*; without it &png is a Bytes* and the
    // braced list has no single type to deduce.
    for (const Bytes* file : {static_cast<const Bytes*>(&png), &bmp}) {
        picture::PngPicture read, from_rgba;
        ASSERT_TRUE(picture::decode_any(file->data(), file->size(), read, error)) << error;
        // The RGBA copy loses the indices, so the colour numbers can come back only through the
        // table that header_palette reads from the same file.
        const Bytes rgba = rgba_of(read);
        ASSERT_TRUE(picture::picture_from_rgba(
            read.image.width, read.image.height, rgba.data(), rgba.size(),
            picture::header_palette(file->data(), file->size()), from_rgba, error))
            << error;
        picture::Layer want, got;
        ASSERT_TRUE(picture::picture_to_layer(read, base, want, error)) << error;
        ASSERT_TRUE(picture::picture_to_layer(from_rgba, base, got, error)) << error;
        EXPECT_EQ(got.indices, want.indices);
        EXPECT_EQ(got.palette, want.palette);
        // Guards against both layers being wrong in the same way: the top band is white, entry 4
        // in the file, whereas numbering by first appearance would make it 0.
        EXPECT_EQ(got.indices[0], 4);
    }
}

TEST(PictureFromRgba, numbers_only_what_the_table_holds_and_keeps_alpha) {
    // The two 2 x 2 pictures differ only in the last alpha byte, 128 against 255, so the
    // translucent case differs from the others by that one pixel.
    const Bytes rgba = {10, 20, 30, 255, 40, 50, 60, 255, 10, 20, 30, 255, 40, 50, 60, 128};
    const Bytes opaque = {10, 20, 30, 255, 40, 50, 60, 255, 10, 20, 30, 255, 40, 50, 60, 255};
    const struct Case {
        const char* what;
        // A reference to one of the two locals above, which must therefore outlive the cases.
        const Bytes& pixels;
        Table table;
        bool indexed;
        std::vector<uint8_t> indices;
        bool alpha;
    } cases[] = {
        {.what = "no table",
         .pixels = opaque,
         .table = {},
         .indexed = false,
         .indices = {},
         .alpha = false},
        {.what = "a table holding both colours, the first of a repeated one",
         .pixels = opaque,
         .table = {{9, 9, 9}, {40, 50, 60}, {10, 20, 30}, {40, 50, 60}},
         .indexed = true,
         .indices = {2, 1, 2, 1},
         .alpha = false},
        {.what = "a table without one of them",
         .pixels = opaque,
         .table = {{10, 20, 30}},
         .indexed = false,
         .indices = {},
         .alpha = false},
        {.what = "a translucent pixel",
         .pixels = rgba,
         .table = {{10, 20, 30}, {40, 50, 60}},
         .indexed = false,
         .indices = {},
         .alpha = true},
    };
    for (const Case& c : cases) {
        picture::PngPicture p;
        std::string error;
        ASSERT_TRUE(
            picture::picture_from_rgba(2, 2, c.pixels.data(), c.pixels.size(), c.table, p, error))
            << c.what << ": " << error;
        // The colours are the same in each case: the pixel with alpha 128 keeps 40, 50, 60,
        // neither premultiplied nor blended.
        EXPECT_EQ(p.image.rgb, (Bytes{10, 20, 30, 40, 50, 60, 10, 20, 30, 40, 50, 60})) << c.what;
        EXPECT_EQ(p.indexed, c.indexed) << c.what;
        // In the second case 10, 20, 30 is entry 2, and 40, 50, 60 stands at 1 and 3, where the
        // lower number wins. The translucent case expects no indices although its table holds both
        // colours.
        EXPECT_EQ(p.indices, c.indices) << c.what;
        EXPECT_EQ(p.has_alpha, c.alpha) << c.what;
        // Opaque input must leave alpha empty, not filled with 255. The parentheses keep the
        // commas inside the braces from splitting the macro's arguments.
        EXPECT_EQ(p.alpha, c.alpha ? (Bytes{255, 255, 255, 128}) : Bytes{}) << c.what;
    }
}

TEST(PictureFromRgba, pictures_beyond_the_readers_limits_or_their_bytes_are_refused) {
    // 16385 x 1 is far below the limit on the total, so it is the side limit that refuses it; 12
    // bytes are three pixels where 2 x 2 needs four.
    const struct {
        int width, height;
        size_t bytes;
        const char* error;
    } cases[] = {
        {16385, 1, 16385 * 4,
         "the picture is too large: 16385 x 1 pixels, at most 16384 on a side and 16777216 in "
         "all"},
        {0, 4, 0, "the picture has no pixels"},
        {2, 2, 12, "pixel data does not match the picture size"},
    };
    for (const auto& c : cases) {
        // The buffer has at least 16 bytes while c.bytes is what the call is told, so the empty
        // case still passes a real pointer and the short one is refused for its stated length
        // alone.
        const Bytes pixels(std::max<size_t>(c.bytes, 16), 255);
        picture::PngPicture p;
        std::string error;
        EXPECT_FALSE(
            picture::picture_from_rgba(c.width, c.height, pixels.data(), c.bytes, {}, p, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(HeaderPalette, reads_the_table_of_a_png_or_bmp_and_nothing_of_other_bytes) {
    const Table table = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    Bytes indexed, rgb;
    std::string error;
    ASSERT_TRUE(picture::encode_png_indexed(3, 1, {0, 1, 2}, table, indexed, error)) << error;
    picture::RgbImage image{2, 1, {1, 2, 3, 4, 5, 6}};
    ASSERT_TRUE(picture::encode_png_rgb(image, rgb, error)) << error;
    // The PNG signature takes 8 bytes and IHDR 25, so PLTE's data starts at byte 41; a cut at 45
    // leaves 4 of its 9 bytes.
    const Bytes cut(indexed.begin(), indexed.begin() + 45); // inside PLTE
    const Bytes text = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
    // Each pixel is 0, yet 16 entries are expected below: the count comes from the table in the
    // file, not from the colours in use.
    const Bytes bitmap =
        picture::build_bmp(std::vector<uint8_t>(size_t{picture::kPixels}, 0), picture::Triples{});
    const struct {
        const char* what;
        const Bytes& bytes;
        size_t entries;
    } cases[] = {
        {"a palette PNG", indexed, 3}, {"an RGB PNG", rgb, 0},         {"a PNG cut short", cut, 0},
        {"no picture", text, 0},       {"a 4-bit bitmap", bitmap, 16},
    };
    for (const auto& c : cases) {
        const Table got = picture::header_palette(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(got.size(), c.entries) << c.what;
        // Only the palette PNG has three entries, so its colours and their order are compared too;
        // the bitmap is checked by count alone.
        if (c.entries == 3) {
            EXPECT_EQ(got, table) << c.what;
        }
    }
}

} // namespace
