// The GIF writer, read back with giflib: what a viewer shows after each frame, the rectangle
// each later frame is cut to, the delays, the looping, a frame's own colour table when its
// colours differ from the first frame's, and the refusals of frames it cannot write. The
// writer's own LZW compression against giflib's, byte for byte.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "picture/gif.h"
#include "picture/gif_lzw.h"
#include "tests/support/gifs.h"

namespace {

using picture::GifColours;
using picture::GifWriter;
using Bytes = std::vector<uint8_t>;

// The two tables differ only in colour 1. Changing from one to the other therefore alters what is
// seen only at pixels numbered 1, which the test of the cut rectangles relies on.
const GifColours kGreys = {{0, 0, 0}, {128, 128, 128}, {255, 255, 255}};
const GifColours kWarm = {{0, 0, 0}, {200, 40, 10}, {255, 255, 255}};

// What the frame's indices show, as RGB.
Bytes shown(const Bytes& indices, const GifColours& colours) {
    // Every index must be below colours.size(), as the lookup is unchecked.
    Bytes rgb;
    for (uint8_t i : indices) {
        rgb.insert(rgb.end(), colours[i].begin(), colours[i].end());
    }
    return rgb;
}

// What write_frames got out of the writer. The bytes handed over before a failure stay in bytes,
// so they count as a GIF only when ok is true.
struct Written {
    Bytes bytes;
    bool ok = false;
    std::string error;
};

// Writes the frames (each 5 x 4) with delays 10, 20, 30 ...
Written write_frames(const std::vector<std::pair<Bytes, GifColours>>& frames, bool loop) {
    Written w;
    GifWriter writer;
    // The sink holds a reference to w, which is declared before the writer and so outlives it.
    auto sink = [&w](const uint8_t* data, size_t size) {
        w.bytes.insert(w.bytes.end(), data, data + size);
        return true;
    };
    w.ok = writer.open(5, 4, loop, sink, w.error);
    int delay = 10;
    for (const auto& [indices, colours] : frames) {
        // Once a call has failed, ok skips all later ones, close included, so error keeps the
        // message of the first failure.
        w.ok = w.ok && writer.add_frame(indices.data(), colours, delay, w.error);
        delay += 10;
    }
    w.ok = w.ok && writer.close(w.error);
    return w;
}

TEST(GifWriter, frames_drawn_one_over_another_show_each_frame_with_its_delay) {
    const Bytes first(20, 0);
    Bytes second = first; // two pixels change: the frame is cut to their rectangle
    // The changes are at column 1 of row 1 and column 3 of row 2. The smallest rectangle around
    // both starts at 1, 1 and is 3 wide and 2 high, as checked below.
    second[1 * 5 + 1] = 1;
    second[2 * 5 + 3] = 2;
    const Bytes third = second; // the same colour numbers in other colours
    const Bytes fourth = third; // nothing changes: one pixel carries the delay
    const Written w =
        write_frames({{first, kGreys}, {second, kGreys}, {third, kWarm}, {fourth, kWarm}}, true);
    ASSERT_TRUE(w.ok) << w.error;

    testsupport::GifMovie movie;
    std::string error;
    ASSERT_TRUE(testsupport::decode_gif_movie(w.bytes, movie, error, true)) << error;
    EXPECT_EQ(movie.width, 5);
    EXPECT_EQ(movie.height, 4);
    EXPECT_TRUE(movie.loops);
    ASSERT_EQ(movie.frames.size(), 4u);
    EXPECT_EQ(movie.rgb[0], shown(first, kGreys));
    // The second frame stores only 6 pixels, yet the comparison covers all 20: the rest must have
    // stayed from the first frame.
    EXPECT_EQ(movie.rgb[1], shown(second, kGreys));
    EXPECT_EQ(movie.rgb[2], shown(third, kWarm));
    EXPECT_EQ(movie.rgb[3], shown(fourth, kWarm));

    const testsupport::GifFrameInfo& cut = movie.frames[1];
    EXPECT_EQ(cut.left, 1);
    EXPECT_EQ(cut.top, 1);
    EXPECT_EQ(cut.width, 3);
    EXPECT_EQ(cut.height, 2);
    // The second frame's colours are those of the first, so the shared table serves and no table
    // of its own is written.
    EXPECT_FALSE(cut.own_colours);
    // Only the pixel whose colour changed: black and white stay as they were in the warm colours.
    EXPECT_TRUE(movie.frames[2].own_colours);
    EXPECT_EQ(movie.frames[2].left, 1);
    EXPECT_EQ(movie.frames[2].width * movie.frames[2].height, 1);
    EXPECT_EQ(movie.frames[3].width * movie.frames[3].height, 1);
    for (size_t i = 0; i < movie.frames.size(); ++i) {
        EXPECT_EQ(movie.frames[i].delay_cs, 10 * static_cast<int>(i + 1)) << "frame " << i;
    }
}

TEST(GifWriter, a_single_frame_is_the_picture_without_looping) {
    Bytes indices(6 * 2);
    for (size_t i = 0; i < indices.size(); ++i) {
        indices[i] = static_cast<uint8_t>(i % 3);
    }
    Bytes bytes;
    std::string error;
    ASSERT_TRUE(picture::encode_gif_frame(6, 2, indices, kWarm, bytes, error)) << error;
    testsupport::GifMovie movie;
    ASSERT_TRUE(testsupport::decode_gif_movie(bytes, movie, error)) << error;
    EXPECT_FALSE(movie.loops);
    ASSERT_EQ(movie.frames.size(), 1u);
    // The comparison is by colour shown and not by table, since a GIF table for three colours is
    // padded to four entries.
    EXPECT_EQ(movie.last_rgb, shown(indices, kWarm));
    EXPECT_EQ(movie.frames[0].delay_cs, 0);
}

TEST(GifWriter, refuses_what_a_gif_cannot_hold_and_a_sink_that_stops) {
    std::string error;
    GifWriter writer;
    const auto keep = [](const uint8_t*, size_t) { return true; };
    EXPECT_FALSE(writer.open(0, 4, false, keep, error));
    // GIF stores the sides in 16 bits, so 65535 is the largest and 65536 the first one refused. A
    // new writer keeps the refusal above from having a part in this one.
    EXPECT_FALSE(GifWriter{}.open(65536, 1, false, keep, error));
    EXPECT_NE(error.find("65535"), std::string::npos) << error;

    GifWriter frames;
    ASSERT_TRUE(frames.open(2, 1, false, keep, error)) << error;
    // A table of three colours has numbers 0 to 2, so 3 is the first beyond it.
    const Bytes beyond = {0, 3};
    EXPECT_FALSE(frames.add_frame(beyond.data(), kGreys, 0, error));
    EXPECT_NE(error.find("colour 3 of 3"), std::string::npos) << error;
    EXPECT_FALSE(frames.add_frame(beyond.data(), GifColours{}, 0, error));
    // Refused frames do not count as written, so closing after two refusals fails as well.
    EXPECT_FALSE(frames.close(error)) << "no frame was written";

    GifWriter full;
    ASSERT_TRUE(full.open(
        2, 1, false, [](const uint8_t*, size_t) { return false; }, error));
    const Bytes fine = {0, 1};
    const bool added = full.add_frame(fine.data(), kGreys, 0, error);
    // The sink's refusal may come out while adding or only on closing, and either will do. If
    // adding failed, close is not called and error keeps that message.
    EXPECT_FALSE(added && full.close(error));
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
}

// A GIF of one image of the given numbers (below 1 << bits), its pixels compressed by giflib's
// EGifPutLine or by GifLzw (handed over as compressed data); empty when giflib refused.
Bytes one_image(int bits, int width, int height, const Bytes& pixels, bool ours,
                uint8_t run_number) {
    Bytes out;
    int code = 0;
    GifFileType* gif = testsupport::open_gif_writer(out, code);
    // No colours are given because only the pixel codes matter here. Both ways of compressing get
    // the same table.
    ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
    bool ok = gif != nullptr && map != nullptr &&
              EGifPutScreenDesc(gif, width, height, bits, 0, map) != GIF_ERROR &&
              EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) != GIF_ERROR;
    // Freed whether or not the steps above succeeded: giflib has its own copy by now and accepts
    // null here.
    GifFreeMapObject(map);
    if (ok && !ours) {
        // EGifPutLine masks the pixels in the buffer it is given, so each row is copied out of the
        // const pixels first.
        Bytes row(static_cast<size_t>(width));
        for (int y = 0; ok && y < height; ++y) {
            std::copy_n(pixels.begin() + y * width, width, row.begin());
            ok = EGifPutLine(gif, row.data(), width) != GIF_ERROR;
        }
    } else if (ok) {
        picture::GifLzw lzw;
        bool first = true;
        // GIF's smallest LZW code size is 2, even for two colours, hence the max. Each block
        // starts with its length, from which giflib knows how much to write.
        lzw.start(std::max(bits, 2), run_number, [&](const uint8_t* block) {
            // The 0 stands where a code size would go. giflib has already written that byte with
            // the image descriptor and ignores this one.
            const int put = first ? EGifPutCode(gif, 0, block) : EGifPutCodeNext(gif, block);
            first = false;
            return put != GIF_ERROR;
        });
        // Row by row, the rows wholly of the run's number given as a run.
        for (int y = 0; ok && y < height; ++y) {
            const uint8_t* row = pixels.data() + y * width;
            // put and put_run may alternate from row to row, but giflib's strings run on across
            // row ends. The codes match only if GifLzw also carries its current string from one
            // call to the next.
            ok = std::all_of(row, row + width, [&](uint8_t p) { return p == run_number; })
                     ? lzw.put_run(static_cast<size_t>(width))
                     : lzw.put(row, static_cast<size_t>(width));
        }
        // finish must come first, as it may still hand over codes. The null block then writes the
        // zero length that ends the image data.
        ok = ok && lzw.finish() && EGifPutCodeNext(gif, nullptr) != GIF_ERROR;
    }
    // An opened file is closed even after a failure, because closing also frees it.
    if (gif != nullptr && EGifCloseFile(gif, &code) == GIF_ERROR) {
        ok = false;
    }
    return ok ? out : Bytes{};
}

TEST(GifLzw, makes_the_codes_giflib_makes) {
    // The fixed seed gives the same pixels on each run. The cases below draw from this one
    // generator in turn, so adding or moving one that uses it changes the pixels of those after
    // it.
    std::mt19937 random(7);
    const auto noise = [&](size_t n, int colours) {
        Bytes b(n);
        for (uint8_t& p : b) {
            p = static_cast<uint8_t>(random() % static_cast<unsigned>(colours));
        }
        return b;
    };
    // Mostly the run's number with changed specks: the time-lapse's frames.
    const auto specks = [&](size_t n, int colours, uint8_t run, unsigned one_in) {
        Bytes b(n, run);
        for (uint8_t& p : b) {
            // About one pixel in one_in is drawn anew, and the draw may give the run's number
            // again, so slightly fewer really differ.
            if (random() % one_in == 0) {
                p = static_cast<uint8_t>(random() % static_cast<unsigned>(colours));
            }
        }
        return b;
    };
    struct Case {
        const char* name;
        int bits, width, height;
        Bytes pixels;
        uint8_t run_number = 0;
    };
    // Each case needs width * height pixels, all below 1 << bits, as one_image takes rows without
    // checking. In the long run of one number each code covers one pixel more than the last, so
    // 840000 pixels take about 1296 codes: 1296 * 1297 / 2 = 840456.
    const Case cases[] = {
        {.name = "one pixel", .bits = 1, .width = 1, .height = 1, .pixels = {1}},
        {.name = "two colours, code size 2",
         .bits = 1,
         .width = 7,
         .height = 3,
         .pixels = noise(21, 2)},
        {.name = "noise that fills the table again and again",
         .bits = 8,
         .width = 300,
         .height = 200,
         .pixels = noise(60000, 256)},
        {.name = "noise of 16 colours",
         .bits = 4,
         .width = 640,
         .height = 100,
         .pixels = noise(64000, 16)},
        {.name = "a run far longer than the table's strings",
         .bits = 5,
         .width = 1120,
         .height = 750,
         .pixels = Bytes(840000, 3),
         .run_number = 3},
        {.name = "runs of another number than the run's",
         .bits = 5,
         .width = 1120,
         .height = 40,
         .pixels = Bytes(44800, 9),
         .run_number = 3},
        {.name = "specks in runs, the table filled many times",
         .bits = 5,
         .width = 796,
         .height = 212,
         .pixels = specks(796 * 212, 24, 17, 40),
         .run_number = 17},
        {.name = "dense specks, runs of a pixel or two",
         .bits = 3,
         .width = 500,
         .height = 100,
         .pixels = specks(50000, 8, 0, 2),
         .run_number = 0},
        {.name = "the run's number the highest of 256",
         .bits = 8,
         .width = 400,
         .height = 300,
         .pixels = specks(120000, 255, 255, 9),
         .run_number = 255},
    };
    for (const Case& c : cases) {
        const Bytes theirs = one_image(c.bits, c.width, c.height, c.pixels, false, 0);
        // one_image returns nothing on failure, so without this check two failures would pass as
        // equal.
        ASSERT_FALSE(theirs.empty()) << c.name;
        // The whole files are compared. Signature, screen and table come from the same giflib
        // calls, so a difference points to the compressed data.
        EXPECT_EQ(one_image(c.bits, c.width, c.height, c.pixels, true, c.run_number), theirs)
            << c.name;
    }
}

} // namespace
