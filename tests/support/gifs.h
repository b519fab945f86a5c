// GIFs read back with giflib for the tests of the writers: every frame's rectangle, delay and
// colour table, and the picture the frames leave when drawn one over the other as the writer
// asks (no disposal, transparent pixels left as they were), so a test compares what a viewer
// shows rather than the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GifFileType;

namespace testsupport {

// A giflib writer (EGifOpen) whose bytes go to the end of out; nullptr with giflib's error code
// in error.
GifFileType* open_gif_writer(std::vector<uint8_t>& out, int& error);

struct GifFrameInfo {
    int left = 0, top = 0, width = 0, height = 0;
    int delay_cs = 0;
    bool own_colours = false; // a local colour table
};

struct GifMovie {
    int width = 0, height = 0;
    bool loops = false; // the looping application extension, play count 0
    std::vector<GifFrameInfo> frames;
    std::vector<uint8_t> last_rgb; // the picture after the last frame, width x height x 3
    // The picture after each frame, when decode_gif_movie is asked to keep them.
    std::vector<std::vector<uint8_t>> rgb;
};

// False with the reason in error when giflib refuses the bytes.
bool decode_gif_movie(const std::vector<uint8_t>& bytes, GifMovie& movie, std::string& error,
                      bool keep_every_frame = false);

} // namespace testsupport
