// GIF out (giflib): a picture of one frame or an animation, written frame by frame into a sink
// as it goes, so a writer of a long animation holds one frame, never the whole. Frames are
// colour indices (one byte per pixel) into up to 256 RGB entries; the first frame's colours are
// the global table, and a frame whose colours differ carries a table of its own. Each frame
// after the first is stored as the rectangle where it differs from the one before, drawn over
// it (GIF's "do not dispose"), its pixels that stay as they were transparent where the table has
// a number to spare: that is what keeps a time-lapse of small strokes small.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace picture {

using GifColours = std::vector<std::array<uint8_t, 3>>;

class GifWriter {
  public:
    // Takes the bytes as they are made; false stops the writer (the disk is full).
    using Sink = std::function<bool(const uint8_t* data, size_t size)>;

    GifWriter();
    ~GifWriter();
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;

    // Starts a GIF of width x height (1..65535) pixels. loop: an animation that plays again and
    // again (the looping application extension), for any viewer that honours it.
    bool open(int width, int height, bool loop, Sink sink, std::string& error);
    // One frame of width x height indices into colours (1..256 entries; every index must name
    // one), shown for delay_cs hundredths of a second (0..65535; 0 for a still picture).
    // may_differ, when given, has an entry for each row: zero where the row's indices are the
    // ones the frame before had there (only the others are looked at).
    bool add_frame(const uint8_t* indices, const GifColours& colours, int delay_cs,
                   std::string& error, const uint8_t* may_differ = nullptr);
    // Ends the GIF. False when it is incomplete (no frame, or the sink refused bytes).
    bool close(std::string& error);

    int frames() const { return frames_; }

    struct State; // giflib's handle, the sink and the picture the frames so far leave

  private:
    State* state_ = nullptr;
    int frames_ = 0;
};

// A GIF of one frame into bytes.
bool encode_gif_frame(int width, int height, const std::vector<uint8_t>& indices,
                      const GifColours& colours, std::vector<uint8_t>& bytes, std::string& error);

} // namespace picture
