// vel timelapse's film: the images a replay shows, each from the moment (in main-loop passes)
// it was first shown, made into the GIF's frames: an image shown too briefly merged into the
// next, a budget of frames kept evenly, the last held. Images come with the rows that may have
// changed, so only those are compared and copied, and the GIF writer is told the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/gif.h"

namespace vel {

constexpr int kPassesPerSecond = 60; // a pass of the program as the window's frame interval
constexpr int kLeastDelayCs = 2;     // shorter delays are slowed down to 1/10 s by viewers
constexpr int kHoldCs = 300;         // the last frame, before the film starts again

// An image shown: colour indices and their colours, at the view's own size.
struct Shown {
    std::vector<uint8_t> indices;
    picture::GifColours colours;
};

struct FilmSettings {
    double speed = 1.0;
    uint64_t max_frames = 0; // 0: no budget
    int scale = 1;
};

// Where the frames go: a changed image at a moment (counted in passes) becomes a frame once it
// has been shown long enough; with a budget, only the chosen ones of those.
class Film {
  public:
    // writer null: frames are counted, not written. known_frames: how many frames the session
    // gives (0 while unknown), for the budget.
    Film(const FilmSettings& settings, int width, int height, picture::GifWriter* writer,
         uint64_t known_frames);

    // The image shown from moment `at` on; rows (one entry a row of the view) is nonzero where
    // it may differ from the image shown before (every row the first time).
    bool show(const Shown& image, const std::vector<uint8_t>& rows, uint64_t at,
              std::string& error);

    // The session is over: the last image, held.
    bool finish(std::string& error);

    uint64_t candidates() const { return candidates_; }
    // Whether an image shown from `at` on would be a frame of its own.
    bool due(uint64_t at) const {
        return !has_pending_ || centiseconds(at) - centiseconds(pending_at_) >= kLeastDelayCs;
    }

  private:
    int centiseconds(uint64_t passes) const;
    bool candidate(std::string& error);
    bool kept(uint64_t index) const;
    bool flush_held(int delay, std::string& error);
    size_t row_bytes() const { return static_cast<size_t>(width_); }

    double speed_;
    int scale_, width_, height_;
    picture::GifWriter* writer_;
    uint64_t budget_, known_;
    uint64_t candidates_ = 0;
    bool last_ = false;
    Shown pending_; // the image shown now, since pending_at_
    uint64_t pending_at_ = 0;
    bool has_pending_ = false;
    Shown held_; // the last kept frame, written when the next kept one says how long it lasts
    uint64_t held_at_ = 0;
    bool has_held_ = false;
    // Rows where pending_ may differ from held_, and where held_ may differ from the frame
    // written before it.
    std::vector<uint8_t> pending_rows_, held_rows_;
    std::vector<uint8_t> scaled_, scaled_rows_;
};

} // namespace vel
