// View mode, the zoom window's scroll position and scrolling. A scroll moves the part of the
// canvas that stays visible inside graphics memory with the EGC, 16 pixels of all four planes
// per word access, and composes only the strip that comes into view.
#include "editor/display/views.h"

#include "editor/display/graphics.h"
#include "editor/display/renderer.h"
#include "editor/frame/records.h"
#include "machine/ports.h"
#include "machine/services.h"

namespace editor {

namespace {

constexpr uint16_t kMaxScrollX = 20; // (640 - 480) / 8
constexpr uint16_t kMaxScrollY = 12; // (400 - 304) / 8

constexpr uint16_t kRowDescending = 0x8000;

// How many rows from `row` on, walking down the screen or up it, lie in the same window of
// graphics memory (graphics.h: the low one up to kVramWindowSplitRow, the high one after).
uint16_t rows_in_window(uint16_t row, bool upwards) {
    if (upwards) {
        return static_cast<uint16_t>(row < kVramWindowSplitRow ? row + 1
                                                               : row - kVramWindowSplitRow + 1);
    }
    return row < kVramWindowSplitRow ? static_cast<uint16_t>(kVramWindowSplitRow - row) : 0xFFFF;
}

struct ViewsState {
    uint8_t view_mode;
    uint16_t scroll_x; // in steps of 8 picture pixels
    uint16_t scroll_y;
};

constexpr ViewsState kViewsAtStart = {kWholeView, 0, 0};

ViewsState views = kViewsAtStart;

} // namespace

const ProgramRecord kViewsRecord{"views", &views, sizeof views};

void reset_views_state() {
    views = kViewsAtStart;
}

void set_view_mode(uint8_t mode) {
    if (mode != kWholeView && mode != kZoomView) {
        return;
    }
    views.view_mode = mode;
    redraw_canvas();
}

uint8_t get_view_mode() {
    return views.view_mode;
}
uint16_t get_scroll_x() {
    return views.scroll_x;
}
uint16_t get_scroll_y() {
    return views.scroll_y;
}

void scroll_right(uint8_t n) {
    if (n == 0 || views.view_mode != kZoomView || views.scroll_x >= kMaxScrollX) {
        return;
    }
    uint16_t units = n;
    if (units > kMaxScrollX - views.scroll_x) {
        units = static_cast<uint16_t>(kMaxScrollX - views.scroll_x);
    }
    views.scroll_x = static_cast<uint16_t>(views.scroll_x + units);
    const uint16_t shift = static_cast<uint16_t>(16 * units);
    egc_copy(0, 0, shift, 0, static_cast<uint16_t>(kCanvasWidth - shift), kCanvasHeight);
    const uint16_t x = static_cast<uint16_t>(8 * views.scroll_x + kZoomWidth - 8 * units);
    draw_zoom_view_strip(x, static_cast<uint16_t>(8 * views.scroll_y),
                         static_cast<uint16_t>(8 * units), kZoomHeight);
}

void scroll_left(uint8_t n) {
    if (n == 0 || views.view_mode != kZoomView || views.scroll_x == 0) {
        return;
    }
    uint16_t units = n;
    if (units > views.scroll_x) {
        units = views.scroll_x;
    }
    views.scroll_x = static_cast<uint16_t>(views.scroll_x - units);
    const uint16_t shift = static_cast<uint16_t>(16 * units);
    egc_copy(shift, 0, 0, 0, static_cast<uint16_t>(kCanvasWidth - shift), kCanvasHeight);
    draw_zoom_view_strip(static_cast<uint16_t>(8 * views.scroll_x),
                         static_cast<uint16_t>(8 * views.scroll_y),
                         static_cast<uint16_t>(8 * units), kZoomHeight);
}

void scroll_down(uint8_t n) {
    if (n == 0 || views.view_mode != kZoomView || views.scroll_y >= kMaxScrollY) {
        return;
    }
    uint16_t units = n;
    if (units > kMaxScrollY - views.scroll_y) {
        units = static_cast<uint16_t>(kMaxScrollY - views.scroll_y);
    }
    views.scroll_y = static_cast<uint16_t>(views.scroll_y + units);
    const uint16_t shift = static_cast<uint16_t>(16 * units);
    egc_copy(0, 0, 0, shift, kCanvasWidth, static_cast<uint16_t>(kCanvasHeight - shift));
    draw_zoom_view_strip(static_cast<uint16_t>(8 * views.scroll_x),
                         static_cast<uint16_t>(8 * views.scroll_y + (kCanvasHeight - shift) / 2),
                         kZoomWidth, static_cast<uint16_t>(8 * units));
}

void scroll_up(uint8_t n) {
    if (n == 0 || views.view_mode != kZoomView || views.scroll_y == 0) {
        return;
    }
    uint16_t units = n;
    if (units > views.scroll_y) {
        units = views.scroll_y;
    }
    views.scroll_y = static_cast<uint16_t>(views.scroll_y - units);
    const uint16_t shift = static_cast<uint16_t>(16 * units);
    egc_copy(0, shift, 0, 0, kCanvasWidth, static_cast<uint16_t>(kCanvasHeight - shift));
    draw_zoom_view_strip(static_cast<uint16_t>(8 * views.scroll_x),
                         static_cast<uint16_t>(8 * views.scroll_y), kZoomWidth,
                         static_cast<uint16_t>(8 * units));
}

uint16_t screen_to_picture(Point& point) {
    if (views.view_mode == kWholeView) {
        if (point.x >= kWholeViewLeft && point.x < kCanvasWidth && point.y >= kWholeViewTop &&
            point.y < kCanvasHeight) {
            point.x = static_cast<uint16_t>(point.x - kWholeViewLeft);
            point.y = static_cast<uint16_t>(point.y - kWholeViewTop);
            return 1;
        }
        return 0;
    }
    if (point.x < kCanvasWidth && point.y < kCanvasHeight) {
        point.x = static_cast<uint16_t>(point.x / 2 + 8 * views.scroll_x);
        point.y = static_cast<uint16_t>(point.y / 2 + 8 * views.scroll_y);
        return 1;
    }
    return 0;
}

// Compiled whole, as the full redraws are. Each of a scroll's 608 rows is one REP MOVSW, in one
// loop for each window the rows pass through, so that the machine sees the rows as one block.
[[gnu::flatten]] void egc_copy(uint16_t dx, uint16_t dy, uint16_t sx, uint16_t sy, uint16_t width,
                               uint16_t height) {
    if (width == 0 || height == 0 || (sx == dx && sy == dy)) {
        return;
    }
    grcg_on();
    egc_on();
    port_out_word(pc98::kPortEgcPlaneAccess, pc98::kEgcAllPlanes);
    port_out_word(pc98::kPortEgcReadPlane, pc98::kEgcReadPlane0);
    port_out_word(pc98::kPortEgcMode, pc98::kEgcCopyMode);
    port_out_word(pc98::kPortEgcForeground, 0x0000);
    port_out_word(pc98::kPortEgcMask, pc98::kEgcAllBits);
    port_out_word(pc98::kPortEgcBackground, 0x000F);
    port_out_word(pc98::kPortEgcBitLength, static_cast<uint16_t>(width - 1));

    unsigned words = ((sx % 16u) + width + 15u) / 16u;
    int dest_byte = 2 * (dx / 16);
    const int src_byte = 2 * (sx / 16);

    // Rows that overlap with the destination to the right of the source must be copied from
    // their right end, or the source would be overwritten before it is read.
    const bool descending = dy == sy && sx < dx && dx < unsigned{sx} + width;

    // Going right to left, the EGC counts bit addresses from the right end of a word, so they
    // are measured from the right ends of the two rows, and the row copy starts at the
    // rightmost source word (and the rightmost destination word, or the one after it when the
    // shifter has to be primed with a first read). For copies whose x and width are multiples
    // of 16 this gives the same addresses as counting from the left edges.
    unsigned db = 0;
    unsigned sb = 0;
    if (descending) {
        db = (16u - (unsigned{dx} + width) % 16u) % 16u;
        sb = (16u - (unsigned{sx} + width) % 16u) % 16u;
    } else {
        db = dx % 16u;
        sb = sx % 16u;
    }
    const unsigned nd = (width + db - 1u) / 16u;
    const unsigned ns = (width + sb - 1u) / 16u;
    if (sb < db) {
        words = words + nd - ns;
    } else if (sb > db) {
        words = words + nd + 1u - ns;
        if (!descending) {
            dest_byte -= 2;
        }
    }
    int src_start = src_byte;
    if (descending) {
        // egc_copy_row walks down from byte + 2 x count - 2.
        const int src_right = (sx + width - 1) / 16;
        const int dest_right = (dx + width - 1) / 16 + (sb > db ? 1 : 0);
        src_start = 2 * (src_right + 1 - static_cast<int>(words));
        dest_byte = 2 * (dest_right + 1 - static_cast<int>(words));
    }

    port_out_word(pc98::kPortEgcBitAddress,
                  static_cast<uint16_t>(sb | (db << 4) | (descending ? pc98::kEgcDescending : 0u)));

    const uint16_t count =
        static_cast<uint16_t>((words & 0x7FFFu) | (descending ? kRowDescending : 0u));
    const uint16_t dest = static_cast<uint16_t>(dest_byte);
    const uint16_t src = static_cast<uint16_t>(src_start);
    // Rows moving down are copied bottom row first, for the same reason. The rows go in runs
    // that stay inside one window on both sides, each run one loop of string moves.
    const bool bottom_first = dy > sy;
    for (uint16_t done = 0; done < height;) {
        const auto i = static_cast<uint16_t>(bottom_first ? height - 1 - done : done);
        const auto dest_row = static_cast<uint16_t>(dy + i);
        const auto src_row = static_cast<uint16_t>(sy + i);
        uint16_t rows = static_cast<uint16_t>(height - done);
        if (rows > rows_in_window(dest_row, bottom_first)) {
            rows = rows_in_window(dest_row, bottom_first);
        }
        if (rows > rows_in_window(src_row, bottom_first)) {
            rows = rows_in_window(src_row, bottom_first);
        }
        egc_copy_rows(dest, dest_row, src, src_row, count, rows, bottom_first);
        done = static_cast<uint16_t>(done + rows);
    }
    egc_off();
    grcg_off();
}

void egc_copy_rows(uint16_t dest_byte, uint16_t dest_row, uint16_t src_byte, uint16_t src_row,
                   uint16_t count_and_direction, uint16_t rows, bool bottom_first) {
    const uint16_t count = count_and_direction & 0x7FFF;
    if (count == 0 || rows == 0) {
        return;
    }
    uint16_t dest_seg = 0;
    uint16_t dest_off = 0;
    uint16_t src_seg = 0;
    uint16_t src_off = 0;
    vram_address(dest_row, dest_byte, dest_seg, dest_off);
    vram_address(src_row, src_byte, src_seg, src_off);
    // One REP MOVSW a row: DS:SI the source, ES:DI the destination, CX the count; a descending
    // row sets the direction flag (STD) and starts both at their last word. Between rows SI and
    // DI move on by a row, in both windows the same 140 bytes.
    const bool descending = (count_and_direction & kRowDescending) != 0;
    if (descending) {
        dest_off = static_cast<uint16_t>(dest_off + 2 * count - 2);
        src_off = static_cast<uint16_t>(src_off + 2 * count - 2);
    }
    const auto step = static_cast<int16_t>(bottom_first ? -kVramRowBytes : kVramRowBytes);
    pc98::rep_movsw_rows(src_seg, src_off, dest_seg, dest_off, count, descending, rows, step);
}

} // namespace editor
