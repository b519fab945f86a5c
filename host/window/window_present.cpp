// The window's frames: which rows changed since the frame shown, composed straight into what
// the window shows, at most 60 frames a second.
#include "host/window/window.h"

#include <SDL.h>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "editor/frame/records.h"
#include "editor/frame/startup.h"
#include "editor/inspect.h"
#include "host/core/input/closing.h"
#include "host/core/input/keys.h"
#include "host/core/input/pump.h"
#include "host/core/screen/compose.h"
#include "host/core/screen/console_lines.h"
#include "host/core/screen/hints.h"
#include "host/core/screen/notice.h"
#include "host/core/screen/screenshot.h"
#include "host/core/screen/title.h"
#include "host/core/session/options.h"
#include "host/core/session/record.h"
#include "host/core/session/rewind.h"
#include "host/core/session/runner.h"
#include "host/core/session/signals.h"
#include "host/core/storage/dir_lock.h"
#include "host/core/storage/first_picture.h"
#include "host/core/storage/picture_file.h"
#include "host/core/storage/state.h"
#include "host/window/display_watch.h"
#include "host/window/screen.h"
#include "host/window/window_fullscreen.h"
#include "host/window/window_keys.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "machine/ports.h"

namespace host {
namespace {

const auto g_start = std::chrono::steady_clock::now();

} // namespace

void Window::present_if_due() {
    const uint64_t now = SDL_GetTicks64();
    if (shown_.host_line && !host_line_shown()) {
        screen_may_have_changed_ = true; // its time is up: the rows under it again
    }
    if (now < next_frame_) {
        return;
    }
    present(false);
}

std::vector<uint8_t> Window::rows_to_compose() const {
    std::vector<uint8_t> rows(kHeight, 0);
    auto mark = [&](int begin, int end) {
        std::fill(rows.begin() + std::clamp(begin, 0, kHeight),
                  rows.begin() + std::clamp(end, 0, kHeight), 1);
    };
    const pc98::Graphics::Written& g = machine_->gfx.written();
    if (g.all_written_since(shown_.graphics_seen)) {
        mark(0, kHeight);
        return rows;
    }
    constexpr int kRowBytes = pc98::Graphics::kRowBytes;
    constexpr uint32_t kBlockBytes = 1u << pc98::Graphics::kWriteBlockShift;
    for (size_t b = 0; b < g.kBlocks; ++b) {
        if (g.written_since(b, shown_.graphics_seen)) {
            const auto first = static_cast<int>(b * kBlockBytes);
            mark(first / kRowBytes, (first + static_cast<int>(kBlockBytes) - 1) / kRowBytes + 1);
        }
    }
    const pc98::TextVram::Written& t = machine_->text.written();
    for (int r = 0; r < pc98::TextVram::kRows; ++r) {
        if (t.written_since(static_cast<size_t>(r), shown_.text_seen)) {
            mark(r * host::kCellHeight, (r + 1) * host::kCellHeight);
        }
    }
    if (host_line_shown() != shown_.host_line) {
        mark(host::kHostLineRow * host::kCellHeight, (host::kHostLineRow + 1) * host::kCellHeight);
    }
    if (help_shown_ != shown_.host_card) {
        mark(host::kHostCardRow * host::kCellHeight,
             (host::kHostCardRow + host::kHostCardRows) * host::kCellHeight);
    }
    const bool cursor = machine_->mouse.cursor_visible();
    const int cx = cursor ? machine_->mouse.x() : 0, cy = cursor ? machine_->mouse.y() : 0;
    if (cursor != shown_.cursor || cx != shown_.cursor_x || cy != shown_.cursor_y) {
        if (shown_.cursor) {
            mark(shown_.cursor_y, shown_.cursor_y + host::kArrowHeight);
        }
        if (cursor) {
            mark(cy, cy + host::kArrowHeight);
        }
    }
    return rows;
}

void Window::present(bool force) {
    screen_may_have_changed_ = false;
    std::vector<uint8_t> rows = rows_to_compose();
    const bool whole = screen_->whole() || !presented_;
    const bool changed = whole || std::find(rows.begin(), rows.end(), 1) != rows.end();
    if (!changed && !redraw_ && !force) {
        return;
    }
    int pitch = 0;
    uint32_t* canvas = screen_->canvas(pitch);
    if (canvas == nullptr) {
        return; // nothing to draw into until the window is back; the rows stay due
    }
    if (screen_->whole() || !presented_) {
        std::fill(rows.begin(), rows.end(), 1); // the canvas holds nothing yet
    }
    next_frame_ = SDL_GetTicks64() + kFrameMs;
    shown_.graphics_seen = machine_->gfx.next_write_generation();
    shown_.text_seen = machine_->text.next_write_generation();
    shown_.cursor = machine_->mouse.cursor_visible();
    shown_.cursor_x = shown_.cursor ? machine_->mouse.x() : 0;
    shown_.cursor_y = shown_.cursor ? machine_->mouse.y() : 0;
    shown_.host_line = host_line_shown();
    shown_.host_card = help_shown_;
    std::vector<host::WindowScreen::Rows> composed;
    host::ComposeOptions o;
    o.mouse_cursor = true;
    o.host_line = shown_.host_line ? host_line_.c_str() : nullptr;
    o.host_card = shown_.host_card ? &help_ : nullptr;
    for (int y = 0; y < kHeight;) {
        if (rows[y] == 0) {
            ++y;
            continue;
        }
        int end = y;
        while (end < kHeight && rows[end] != 0) {
            ++end;
        }
        host::compose_rows(*machine_, font_, canvas, pitch, y, end, o);
        composed.push_back({y, end});
        y = end;
    }
    screen_->show(composed);
    redraw_ = false;
    if (!presented_) {
        presented_ = true;
        if (std::getenv("MASKPAINT_REPORT_FIRST_FRAME") != nullptr) {
            const auto ms = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - g_start)
                                .count();
            std::fprintf(stderr, "maskpaint: first frame after %.1f ms (%s)\n",
                         static_cast<double>(ms) / 1000.0, screen_->description().c_str());
        }
    }
}

} // namespace host
