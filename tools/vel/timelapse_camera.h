// vel timelapse's camera: watches the replay and, at the idle points where the film can take a
// frame, gives it the image the view shows (the screen as the runner's shot composes it, or the
// picture from the program's planes) with the rows that changed since the last look.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/core/screen/compose.h"
#include "host/core/session/runner.h"
#include "picture/document.h"
#include "tools/vel/timelapse_film.h"

namespace vel {

class Camera : public host::ScriptRunner::Watcher {
  public:
    Camera(bool picture_view, host::TextFont* font, Film& film)
        : picture_view_(picture_view), font_(font), film_(film) {}

    void at_idle(pc98::Machine& machine, pc98::IdleKind) override;
    // After the run: the view as it stands.
    void look(pc98::Machine& machine);
    // The film finished with the last look; false with the reason when anything failed.
    bool finish(std::string& error);

  private:
    bool look_at_picture(pc98::Machine& machine);
    bool look_at_screen(pc98::Machine& machine);
    bool mark_written_rows(pc98::Machine& machine);
    void number_row(int y, int begin, int end);
    uint8_t colour_number(uint32_t word);

    bool picture_view_;
    host::TextFont* font_;
    Film& film_;
    uint64_t moment_ = 0;
    bool seen_ = false;
    uint32_t graphics_seen_ = 0, text_seen_ = 0;
    picture::Document document_;
    // The screen as composed at the last look, and the rows composed at this one (made at the
    // first look at the screen: the picture view needs neither).
    std::vector<uint32_t> frame_, composed_;
    std::vector<uint8_t> written_ = std::vector<uint8_t>(host::Frame::kHeight);
    // The colour words seen, numbered in the order they first appeared, and a direct-mapped
    // cache of them (a word's slot by a multiplicative hash; -1 for an empty slot).
    std::vector<uint32_t> colour_words_;
    static constexpr int kCacheBits = 6;
    std::array<uint32_t, 1 << kCacheBits> cache_words_{};
    std::array<int16_t, 1 << kCacheBits> cache_numbers_ = [] {
        std::array<int16_t, 1 << kCacheBits> empty{};
        empty.fill(-1);
        return empty;
    }();
    Shown shown_;
    std::vector<uint8_t> changed_; // the rows of shown_ that changed at this look
    bool failed_ = false;
    std::string error_;
};

} // namespace vel
