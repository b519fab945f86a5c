#include "tools/vel/timelapse_camera.h"

#include <algorithm>
#include <cstring>

#include "editor/inspect.h"
#include "host/core/screen/title.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "picture/views.h"

namespace vel {

void Camera::at_idle(pc98::Machine& machine, pc98::IdleKind) {
    ++moment_;
    // A frame shown too briefly would be merged anyway: what changes meanwhile is looked at
    // once the film can take a frame again.
    if (film_.due(moment_)) {
        look(machine);
    }
}

void Camera::look(pc98::Machine& machine) {
    if (failed_) {
        return;
    }
    const bool changed = picture_view_ ? look_at_picture(machine) : look_at_screen(machine);
    if (failed_ || (changed && !film_.show(shown_, changed_, moment_, error_))) {
        failed_ = true;
        pc98::power_off();
    }
}

bool Camera::finish(std::string& error) {
    if (failed_) {
        error = error_;
        return false;
    }
    return film_.finish(error);
}

// The picture from the program's planes and resident palette block, where the program placed
// them; false while they are not placed, or did not change.
bool Camera::look_at_picture(pc98::Machine& machine) {
    const host::PicturePlace place =
        host::picture_place_at(editor::resident_palette_segment(), editor::plane_set());
    if (place.palette == 0) {
        return false;
    }
    // Row by row: a stroke changes a few rows of a few planes, and only those rows are given
    // their colours again (layer 0 where the mask bit is 1, layer 1 where it is 0, as the
    // composite view).
    constexpr int kRowBytes = picture::kWidth / 8;
    const uint8_t* ram = machine.ram();
    bool changed = !seen_;
    if (std::memcmp(document_.palette.data(), ram + place.palette, document_.palette.size()) != 0) {
        std::memcpy(document_.palette.data(), ram + place.palette, document_.palette.size());
        shown_.colours = picture::widened_palette(document_.palette);
        changed = true;
    }
    shown_.indices.resize(picture::kPixels);
    changed_.assign(picture::kHeight, 0);
    for (int y = 0; y < picture::kHeight; ++y) {
        const size_t at = static_cast<size_t>(y) * kRowBytes;
        bool row_changed = !seen_;
        for (int i = 0; i < picture::kPlanes; ++i) {
            uint8_t* mine = document_.planes[static_cast<size_t>(i)].data() + at;
            const uint8_t* theirs = ram + place.planes[static_cast<size_t>(i)] + at;
            if (std::memcmp(mine, theirs, kRowBytes) != 0) {
                std::memcpy(mine, theirs, kRowBytes);
                row_changed = true;
            }
        }
        if (!row_changed) {
            continue;
        }
        changed = true;
        changed_[static_cast<size_t>(y)] = 1;
        uint8_t* out = shown_.indices.data() + static_cast<size_t>(y) * picture::kWidth;
        for (int x = 0; x < picture::kWidth; ++x) {
            out[x] = document_.colour(document_.mask(x, y) ? 0 : 1, x, y);
        }
    }
    seen_ = true;
    return changed;
}

// Marks the pixel rows under the graphics blocks and text rows written since the last look
// (every row at the first); false when there are none.
bool Camera::mark_written_rows(pc98::Machine& machine) {
    constexpr int kRows = host::Frame::kHeight;
    std::fill(written_.begin(), written_.end(), uint8_t{0});
    auto mark = [&](int begin, int end) {
        std::fill(written_.begin() + std::clamp(begin, 0, kRows),
                  written_.begin() + std::clamp(end, 0, kRows), uint8_t{1});
    };
    const pc98::Graphics::Written& g = machine.gfx.written();
    if (!seen_ || g.all_written_since(graphics_seen_)) {
        mark(0, kRows);
    } else {
        constexpr int kRowBytes = pc98::Graphics::kRowBytes;
        constexpr int kBlockBytes = 1 << pc98::Graphics::kWriteBlockShift;
        for (size_t b = 0; b < g.kBlocks; ++b) {
            if (g.written_since(b, graphics_seen_)) {
                const int first = static_cast<int>(b) * kBlockBytes;
                mark(first / kRowBytes, (first + kBlockBytes - 1) / kRowBytes + 1);
            }
        }
    }
    const pc98::TextVram::Written& t = machine.text.written();
    for (int r = 0; r < pc98::TextVram::kRows; ++r) {
        if (t.written_since(static_cast<size_t>(r), text_seen_)) {
            mark(r * host::kCellHeight, (r + 1) * host::kCellHeight);
        }
    }
    if (std::find(written_.begin(), written_.end(), uint8_t{1}) == written_.end()) {
        return false;
    }
    graphics_seen_ = machine.gfx.next_write_generation();
    text_seen_ = machine.text.next_write_generation();
    return true;
}

// The screen as the runner's shot composes it: the rows written since the last look composed
// again, and of those, the pixels that changed given colour numbers in the order their colours
// first appeared, so the numbers of every other pixel stay true.
bool Camera::look_at_screen(pc98::Machine& machine) {
    if (!mark_written_rows(machine)) {
        return false;
    }
    constexpr int kRows = host::Frame::kHeight;
    constexpr int W = host::Frame::kWidth;
    const bool first = !seen_;
    seen_ = true;
    if (first) {
        frame_.assign(static_cast<size_t>(W) * kRows, 0);
        composed_.assign(frame_.size(), 0);
    }
    shown_.indices.resize(frame_.size());
    changed_.assign(kRows, 0);
    bool changed = false;
    for (int y = 0; y < kRows; ++y) {
        if (written_[static_cast<size_t>(y)] == 0) {
            continue;
        }
        int end = y + 1;
        while (end < kRows && written_[static_cast<size_t>(end)] != 0) {
            ++end;
        }
        host::compose_rows(machine, *font_, composed_.data(), W, y, end);
        for (; y < end; ++y) {
            const uint32_t* now = composed_.data() + static_cast<size_t>(y) * W;
            uint32_t* was = frame_.data() + static_cast<size_t>(y) * W;
            // Written is not changed: most rewritten rows come out as they were.
            int left = 0, right = W;
            if (!first) {
                while (left < W && now[left] == was[left]) {
                    ++left;
                }
                if (left == W) {
                    continue;
                }
                while (now[right - 1] == was[right - 1]) {
                    --right;
                }
            }
            std::memcpy(was + left, now + left, static_cast<size_t>(right - left) * 4);
            number_row(y, left, right);
            changed_[static_cast<size_t>(y)] = 1;
            changed = true;
        }
        y = end - 1;
    }
    return changed && !failed_;
}

// Pixels begin..end - 1 of row y of the composed screen, as colour numbers.
void Camera::number_row(int y, int begin, int end) {
    const size_t at = static_cast<size_t>(y) * host::Frame::kWidth;
    const uint32_t* in = frame_.data() + at;
    uint8_t* out = shown_.indices.data() + at;
    uint32_t word = in[begin];
    uint8_t number = colour_number(word);
    for (int x = begin; x < end; ++x) {
        if (in[x] != word) {
            word = in[x];
            number = colour_number(word);
        }
        out[x] = number;
    }
}

uint8_t Camera::colour_number(uint32_t word) {
    const size_t slot = (word * 2654435761u) >> (32 - kCacheBits);
    if (cache_numbers_[slot] >= 0 && cache_words_[slot] == word) {
        return static_cast<uint8_t>(cache_numbers_[slot]);
    }
    auto at = std::find(colour_words_.begin(), colour_words_.end(), word);
    if (at == colour_words_.end()) {
        if (colour_words_.size() == 256) {
            // Never on this screen (16 colours and the text's 8): said, not drawn wrong.
            error_ = "the screen shows more than 256 colours";
            failed_ = true;
            return 0;
        }
        colour_words_.push_back(word);
        shown_.colours.push_back({static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
                                  static_cast<uint8_t>(word)});
        at = colour_words_.end() - 1;
    }
    const auto number = static_cast<uint8_t>(at - colour_words_.begin());
    cache_words_[slot] = word;
    cache_numbers_[slot] = number;
    return number;
}

} // namespace vel
