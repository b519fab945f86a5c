// The GIF writer, read back with giflib: what a viewer shows after each frame, the rectangle
// each later frame is cut to, the delays, the looping, a frame's own colour table when its
// colours differ from the first frame's, and the refusals of frames it cannot write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture/gif.h"
#include "tests/support/gifs.h"

namespace {

using picture::GifColours;
using picture::GifWriter;
using Bytes = std::vector<uint8_t>;

const GifColours kGreys = {{0, 0, 0}, {128, 128, 128}, {255, 255, 255}};
const GifColours kWarm = {{0, 0, 0}, {200, 40, 10}, {255, 255, 255}};

// What the frame's indices show, as RGB.
Bytes shown(const Bytes& indices, const GifColours& colours) {
    Bytes rgb;
    for (uint8_t i : indices) {
        rgb.insert(rgb.end(), colours[i].begin(), colours[i].end());
    }
    return rgb;
}

struct Written {
    Bytes bytes;
    bool ok = false;
    std::string error;
};

// Writes the frames (each 5 x 4) with delays 10, 20, 30 ...
Written write_frames(const std::vector<std::pair<Bytes, GifColours>>& frames, bool loop) {
    Written w;
    GifWriter writer;
    auto sink = [&w](const uint8_t* data, size_t size) {
        w.bytes.insert(w.bytes.end(), data, data + size);
        return true;
    };
    w.ok = writer.open(5, 4, loop, sink, w.error);
    int delay = 10;
    for (const auto& [indices, colours] : frames) {
        w.ok = w.ok && writer.add_frame(indices.data(), colours, delay, w.error);
        delay += 10;
    }
    w.ok = w.ok && writer.close(w.error);
    return w;
}

TEST(GifWriter, frames_drawn_one_over_another_show_each_frame_with_its_delay) {
    const Bytes first(20, 0);
    Bytes second = first; // two pixels change: the frame is cut to their rectangle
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
    EXPECT_EQ(movie.rgb[1], shown(second, kGreys));
    EXPECT_EQ(movie.rgb[2], shown(third, kWarm));
    EXPECT_EQ(movie.rgb[3], shown(fourth, kWarm));

    const testsupport::GifFrameInfo& cut = movie.frames[1];
    EXPECT_EQ(cut.left, 1);
    EXPECT_EQ(cut.top, 1);
    EXPECT_EQ(cut.width, 3);
    EXPECT_EQ(cut.height, 2);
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
    EXPECT_EQ(movie.last_rgb, shown(indices, kWarm));
    EXPECT_EQ(movie.frames[0].delay_cs, 0);
}

TEST(GifWriter, refuses_what_a_gif_cannot_hold_and_a_sink_that_stops) {
    std::string error;
    GifWriter writer;
    const auto keep = [](const uint8_t*, size_t) { return true; };
    EXPECT_FALSE(writer.open(0, 4, false, keep, error));
    EXPECT_FALSE(GifWriter{}.open(65536, 1, false, keep, error));
    EXPECT_NE(error.find("65535"), std::string::npos) << error;

    GifWriter frames;
    ASSERT_TRUE(frames.open(2, 1, false, keep, error)) << error;
    const Bytes beyond = {0, 3};
    EXPECT_FALSE(frames.add_frame(beyond.data(), kGreys, 0, error));
    EXPECT_NE(error.find("colour 3 of 3"), std::string::npos) << error;
    EXPECT_FALSE(frames.add_frame(beyond.data(), GifColours{}, 0, error));
    EXPECT_FALSE(frames.close(error)) << "no frame was written";

    GifWriter full;
    ASSERT_TRUE(full.open(
        2, 1, false, [](const uint8_t*, size_t) { return false; }, error));
    const Bytes fine = {0, 1};
    const bool added = full.add_frame(fine.data(), kGreys, 0, error);
    EXPECT_FALSE(added && full.close(error));
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
}

} // namespace
