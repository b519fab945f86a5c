// The JPEG, GIF and WebP readers and the GIF writer: pictures made with the formats' own
// libraries read back as they were made, what a reader leaves out is said, and damaged,
// truncated or oversized files get one line each.
#include <gtest/gtest.h>

#include <gif_lib.h>

#include <cstring>
#include <string>
#include <vector>

#include "picture/formats.h"
#include "picture/gif.h"
#include "tests/support/gifs.h"
#include "tests/support/images.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Channel 0 rises from 0 at the left to 255 at the right, channel 1 does the same from top to
// bottom, channel 2 stays at 128 and channel 3 at 255. Both divisions run for every byte, whatever
// its channel, so w and h must be at least 2 or the code divides by zero.
Bytes gradient(uint32_t w, uint32_t h, size_t channels) {
    Bytes b(size_t(w) * h * channels);
    for (size_t i = 0; i < b.size(); ++i) {
        const size_t p = i / channels, c = i % channels;
        b[i] = uint8_t((p % w) * 255 / (w - 1) * (c == 0) + (p / w) * 255 / (h - 1) * (c == 1) +
                       (c == 2 ? 128 : 0) + (c == 3 ? 255 : 0));
    }
    return b;
}

// Only the bytes both vectors have are compared. A shorter or empty one does not raise the result,
// so the sizes need a check of their own.
int max_difference(const Bytes& a, const Bytes& b) {
    int most = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    }
    return most;
}

// A GIF made by giflib with `frames` frames of 8 x 4 pixels, the first with colour 3
// transparent when asked.
Bytes gif_of(int frames, bool transparent) {
    Bytes out;
    int error = 0;
    GifFileType* gif = testsupport::open_gif_writer(out, error);
    GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    // Selects the GIF89a signature, which defines the graphics control extension used below. It
    // has to precede EGifPutScreenDesc, which writes the signature.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, 8, 4, 8, 0, map);
    for (int f = 0; f < frames; ++f) {
        if (transparent) {
            // The four bytes are the flags (bit 0 says a transparent colour is given), the delay's
            // low and high byte, and the transparent colour's number, 3. The extension applies to
            // the image that follows, so it goes out before the image descriptor.
            const GifByteType control[4] = {1, 0, 0, 3};
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
        }
        EGifPutImageDesc(gif, 0, 0, 8, 4, false, nullptr);
        for (int y = 0; y < 4; ++y) {
            GifPixelType line[8];
            for (int x = 0; x < 8; ++x) {
                // The top left pixel of frame f has colour f % 4, which lets a test tell which
                // frame a reader took.
                line[x] = GifPixelType((x + y + f) % 4);
            }
            EGifPutLine(gif, line, 8);
        }
    }
    // Closing writes the GIF trailer and frees gif, so out is complete only after this call.
    EGifCloseFile(gif, &error);
    // EGifPutScreenDesc made its own copy of the map, so this one is still ours to free.
    GifFreeMapObject(map);
    return out;
}

TEST(Formats, jpeg_webp_and_gif_read_back_as_they_were_made) {
    const Bytes rgb = gradient(192, 108, 3);
    picture::PngPicture p;
    std::string error;
    const Bytes jpg = testsupport::jpeg(192, 108, rgb, 95);
    ASSERT_TRUE(picture::decode_any(jpg.data(), jpg.size(), p, error)) << error;
    EXPECT_EQ(p.image.width, 192);
    EXPECT_EQ(p.image.height, 108);
    EXPECT_LE(max_difference(p.image.rgb, rgb), 24); // lossy, but this lossy only
    EXPECT_FALSE(p.has_alpha);
    EXPECT_EQ(p.note, "");

    Bytes rgba = gradient(33, 17, 4);
    // Byte 7 * 4 + 3 = 31 is the alpha of pixel 7, the single transparent one.
    rgba[7 * 4 + 3] = 0;
    const Bytes webp = testsupport::webp_lossless(33, 17, rgba);
    ASSERT_TRUE(picture::decode_any(webp.data(), webp.size(), p, error)) << error;
    ASSERT_EQ(p.image.rgb.size(), size_t{33 * 17 * 3});
    ASSERT_TRUE(p.has_alpha);
    EXPECT_EQ(p.alpha[7], 0);
    EXPECT_EQ(p.alpha[8], 255);
    for (size_t i = 0; i < size_t{33 * 17}; ++i) {
        // A lossless WebP encoder may alter the colour beneath a fully transparent pixel, so
        // colours are compared only where something shows. The steps differ because the decoded
        // colours take 3 bytes a pixel and the source 4.
        if (p.alpha[i] != 0) {
            ASSERT_EQ(std::memcmp(p.image.rgb.data() + i * 3, rgba.data() + i * 4, 3), 0) << i;
        }
    }

    const Bytes gif = gif_of(1, false);
    ASSERT_TRUE(picture::decode_any(gif.data(), gif.size(), p, error)) << error;
    EXPECT_TRUE(p.indexed);
    // The same p held the WebP's alpha just before, so this also fails if a reader leaves an
    // earlier picture's state behind.
    EXPECT_FALSE(p.has_alpha);
    ASSERT_EQ(p.indices.size(), 32u);
    // In rows of 8, index 9 is x = 1, y = 1 of frame 0, which gif_of gave colour 2.
    EXPECT_EQ(p.indices[9], (1 + 1) % 4);
    EXPECT_EQ(p.palette.size(), 4u);
    EXPECT_EQ(p.note, "");
}

TEST(Formats, what_a_reader_leaves_out_is_said) {
    picture::PngPicture p;
    std::string error;
    const Bytes animated = gif_of(3, false);
    ASSERT_TRUE(picture::decode_any(animated.data(), animated.size(), p, error)) << error;
    EXPECT_EQ(p.note, "an animated GIF: only its first frame is taken");
    // Frames 1 and 2 would have colour 1 or 2 here.
    EXPECT_EQ(p.indices[0], 0); // the first frame's

    const Bytes see_through = gif_of(1, true);
    ASSERT_TRUE(picture::decode_any(see_through.data(), see_through.size(), p, error)) << error;
    EXPECT_TRUE(p.has_alpha);
    EXPECT_EQ(p.alpha[3], 0); // (3 + 0) % 4 is the transparent colour
    EXPECT_EQ(p.alpha[0], 255);

    Bytes cmyk(16 * 8 * 4, 0); // no ink but full black at the bottom half
    // Of the 128 pixels in 16 x 8, numbers 64 to 127 are the lower four rows. Their fourth
    // channel, black, is set to full.
    for (size_t i = 64; i < 128; ++i) {
        cmyk[i * 4 + 3] = 255;
    }
    for (size_t i = 0; i < cmyk.size(); ++i) {
        // After this, 255 means no ink and 0 full ink, in the black channel too.
        cmyk[i] = uint8_t(255 - cmyk[i]); // Adobe's inverted inks
    }
    const Bytes jpg = testsupport::jpeg(16, 8, cmyk, 95, true);
    ASSERT_TRUE(picture::decode_any(jpg.data(), jpg.size(), p, error)) << error;
    EXPECT_EQ(p.note, "a CMYK JPEG: its colours are converted to RGB without a colour profile");
    EXPECT_GE(p.image.rgb[0], 240);        // white paper
    // Pixel 100 is column 4 of row 6, inside the black half. The bounds of 240 and 16 leave room
    // for the JPEG's loss.
    EXPECT_LE(p.image.rgb[(100) * 3], 16); // black ink
}

TEST(Formats, damaged_truncated_and_oversized_files_get_one_line) {
    const Bytes jpg = testsupport::jpeg(64, 48, gradient(64, 48, 3));
    const Bytes gif = gif_of(1, false);
    const Bytes webp = testsupport::webp_lossless(40, 30, gradient(40, 30, 4));
    Bytes wide_jpeg = jpg; // the frame header's height and width: 60000 x 60000
    // The scan starts after the two-byte start marker and stops early enough for i + 8 to stay
    // inside the file. After FF C0 come two bytes of length and one of precision, so the height is
    // at i + 5 and the width at i + 7, high byte first: EA60h is 60000.
    for (size_t i = 2; i + 8 < wide_jpeg.size(); ++i) {
        if (wide_jpeg[i] == 0xFF && wide_jpeg[i + 1] == 0xC0) {
            wide_jpeg[i + 5] = 0xEA;
            wide_jpeg[i + 6] = 0x60;
            wide_jpeg[i + 7] = 0xEA;
            wide_jpeg[i + 8] = 0x60;
            break;
        }
    }
    Bytes wide_gif = gif; // the logical screen: 65535 x 65535
    // The six signature bytes are followed by the screen's width and height, two bytes each. The
    // image descriptor keeps its 8 x 4, so the refusal must come from the screen size.
    std::memset(wide_gif.data() + 6, 0xFF, 4);
    const std::string too_large = "the picture is too large: ";
    const struct {
        const char* what;
        Bytes bytes;
        std::string error; // the whole message, or its start when it ends in a space
    } cases[] = {
        {.what = "half a JPEG",
         .bytes = Bytes(jpg.begin(), jpg.begin() + long(jpg.size() / 2)),
         .error = "bad JPEG: the file ends early (truncated)"},
        {.what = "a JPEG's start only",
         .bytes = Bytes(jpg.begin(), jpg.begin() + 3),
         .error = "bad JPEG: "},
        {.what = "a huge JPEG",
         .bytes = wide_jpeg,
         .error = too_large + "60000 x 60000 pixels, at most 16384 on a side and 16777216 in all"},
        {.what = "half a GIF",
         .bytes = Bytes(gif.begin(), gif.begin() + long(gif.size() / 2)),
         .error = "bad GIF: the file ends early (truncated)"},
        {.what = "a huge GIF",
         .bytes = wide_gif,
         .error = too_large + "65535 x 65535 pixels, at most 16384 on a side and 16777216 in all"},
        {.what = "half a WebP",
         .bytes = Bytes(webp.begin(), webp.begin() + long(webp.size() / 2)),
         .error = "bad WebP: "},
        {.what = "text",
         .bytes = Bytes{'h', 'i', '\n'},
         .error = "not a PNG, BMP, JPEG, GIF or WebP picture"},
    };
    for (const auto& c : cases) {
        picture::PngPicture p;
        std::string error;
        EXPECT_FALSE(picture::decode_any(c.bytes.data(), c.bytes.size(), p, error)) << c.what;
        // A trailing space marks an expected text that is only a beginning. back() needs every
        // case to have a non-empty error.
        if (c.error.back() == ' ') {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.what << ": " << error;
        } else {
            EXPECT_EQ(error, c.error) << c.what;
        }
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
        // p is new for each case, so pixels found here would come from the failed read itself.
        EXPECT_TRUE(p.image.rgb.empty()) << c.what;
    }
}

TEST(Formats, a_gif_written_by_gif_h_reads_back_with_its_indices_and_palette) {
    std::vector<uint8_t> indices(640 * 400);
    for (size_t i = 0; i < indices.size(); ++i) {
        // The colours change every three pixels and shift from row to row: pixel 640, the first of
        // row 1, gets (213 + 1) % 16 = 6.
        indices[i] = uint8_t((i / 3 + i / 640) % 16);
    }
    std::vector<std::array<uint8_t, 3>> palette;
    for (uint8_t i = 0; i < 16; ++i) {
        // All 16 entries differ, so a swapped pair would show. GIF colour tables hold a power of
        // two entries, so 16 need no padding and the palettes can be compared whole.
        palette.push_back({uint8_t(i * 17), uint8_t(255 - i * 17), uint8_t(i * 5)});
    }
    Bytes gif;
    std::string error;
    ASSERT_TRUE(picture::encode_gif_frame(640, 400, indices, palette, gif, error)) << error;
    picture::PngPicture p;
    ASSERT_TRUE(picture::decode_gif(gif.data(), gif.size(), p, error)) << error;
    EXPECT_EQ(p.indices, indices);
    EXPECT_EQ(p.palette, palette);
}

} // namespace
