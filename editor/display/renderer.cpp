// The composite renderer. Eight picture pixels are composed at once from the nine planes with
// AND, OR and NOT; the four composed plane bytes become the GRCG tiles, so a single graphics
// memory write puts all eight pixels into all four screen planes.
#include "editor/display/renderer.h"

#include "editor/display/graphics.h"
#include "editor/display/primitives.h"
#include "editor/display/views.h"
#include "editor/document/planes.h"
#include "editor/frame/records.h"
#include "editor/input/input.h"
#include "editor/palette/panel.h"
#include "machine/ports.h"
#include "machine/services.h"

namespace editor {

namespace {

constexpr uint8_t kRmw = pc98::kGrcgRmw;
constexpr uint8_t kTdw = 0x00;

constexpr uint8_t kCheckerColour = 8;
constexpr uint16_t kPictureHeight = 400;
constexpr uint16_t kPictureRowBytes = 80;
constexpr uint16_t kZoomRowBytes = 60; // picture bytes across the zoom window

constexpr uint16_t kIndicatorX = 471;
constexpr uint16_t kLabelX = 464;
constexpr uint16_t kIndicatorY = 624;

// D[n]: each of the four pixels of nibble n doubled into two pixels of a byte.
constexpr uint8_t kDouble[16] = {0x00, 0x03, 0x0C, 0x0F, 0x30, 0x33, 0x3C, 0x3F,
                                 0xC0, 0xC3, 0xCC, 0xCF, 0xF0, 0xF3, 0xFC, 0xFF};

struct RendererState {
    uint8_t display_source;
};

constexpr RendererState kRendererAtStart = {kSourceComposite};

RendererState renderer = kRendererAtStart;

struct Composed {
    uint8_t p[4];
};

// The backdrop as four whole-byte plane values, read once per drawing operation.
struct Backdrop {
    uint8_t t[4];
};

Backdrop current_backdrop() {
    Backdrop b{};
    const uint8_t colour = get_backdrop_colour();
    for (int k = 0; k < 4; ++k) {
        b.t[k] = (colour >> k) & 1 ? uint8_t{0xFF} : uint8_t{0x00};
    }
    return b;
}

// The eight pixels at the plane cursor as display source Source shows them. Each plane's byte
// is a value of its own until the four are put together, so that they stay in registers.
template <uint8_t Source> Composed compose_as(const Backdrop& backdrop) {
    if constexpr (Source == kSourceLayer1) {
        return Composed{{plane_byte(4), plane_byte(5), plane_byte(6), plane_byte(7)}};
    } else {
        const uint8_t m = plane_byte(kMaskPlane);
        const uint8_t not_m = static_cast<uint8_t>(~m);
        // Where the mask is 0: layer 1, or in display source 1 the backdrop colour.
        const auto mixed = [&](int k) {
            const uint8_t a = plane_byte(k);
            const uint8_t under = Source == kSourceLayer0 ? backdrop.t[k] : plane_byte(4 + k);
            return static_cast<uint8_t>((a & m) | (under & not_m));
        };
        return Composed{{mixed(0), mixed(1), mixed(2), mixed(3)}};
    }
}

Composed compose(const Backdrop& backdrop) {
    switch (renderer.display_source) {
    case kSourceLayer1:
        return compose_as<kSourceLayer1>(backdrop);
    case kSourceLayer0:
        return compose_as<kSourceLayer0>(backdrop);
    default:
        return compose_as<kSourceComposite>(backdrop);
    }
}

// The tiles of the left or right four pixels, each doubled, and the GRCG on with them.
void grcg_on_high(const Composed& c) {
    grcg_on_with_tiles(kDouble[c.p[0] >> 4], kDouble[c.p[1] >> 4], kDouble[c.p[2] >> 4],
                       kDouble[c.p[3] >> 4]);
}

void grcg_on_low(const Composed& c) {
    grcg_on_with_tiles(kDouble[c.p[0] & 0x0F], kDouble[c.p[1] & 0x0F], kDouble[c.p[2] & 0x0F],
                       kDouble[c.p[3] & 0x0F]);
}

// Picture byte (py, b) in the whole-picture view, through the window whose offset 0 is the
// first byte of screen row 208.
void write_whole_view_byte(uint16_t py, uint16_t b, uint8_t value) {
    pc98::pokeb(kWholeViewSegment,
                static_cast<uint16_t>(py * kVramRowBytes + kWholeViewLeftByte + b), value);
}

uint8_t checker_colour(unsigned column, unsigned row) {
    // Byte column c holds pixels 8c..8c+7, all in the 64-pixel column c / 8.
    return ((column / 8) + row + (row / 64)) % 2 == 0 ? kCheckerColour : uint8_t{0};
}

// Edge masks of a span covering picture pixels x .. end - 1.
uint8_t left_mask(unsigned x) {
    return static_cast<uint8_t>(0xFFu >> (x % 8));
}
uint8_t right_mask(unsigned end) {
    return end % 8 == 0 ? uint8_t{0xFF} : static_cast<uint8_t>(0xFFu << (8 - end % 8));
}
uint8_t span_mask(unsigned b, unsigned first, unsigned last, uint8_t l, uint8_t r) {
    if (first == last) {
        return static_cast<uint8_t>(l & r);
    }
    if (b == first) {
        return l;
    }
    if (b == last) {
        return r;
    }
    return 0xFF;
}

} // namespace

const ProgramRecord kRendererRecord{"renderer", &renderer, sizeof renderer};

void reset_renderer_state() {
    renderer = kRendererAtStart;
}

void redraw_canvas() {
    mouse_hide();
    if (get_view_mode() == kWholeView) {
        draw_whole_view();
    } else {
        draw_zoom_view();
    }
    mouse_show();
}

void redraw_span(uint16_t x, uint16_t y, uint16_t width) {
    mouse_hide();
    if (get_view_mode() == kWholeView) {
        draw_whole_view_span(x, y, width);
    } else {
        draw_zoom_view_span(x, y, width);
    }
    mouse_show();
}

void set_display_source(uint8_t value) {
    if (value > kSourceLayer1) {
        return;
    }
    renderer.display_source = value;
    draw_source_indicator();
    redraw_canvas();
}

uint8_t get_display_source() {
    return renderer.display_source;
}

void draw_source_indicator() {
    static constexpr uint8_t kIndicator[3] = {'A', '0', '1'};
    fill_rect(kIndicatorX, kIndicatorY, 8, 7, 8);
    draw_glyph(kIndicatorX, kIndicatorY, 15, kIndicator[renderer.display_source]);
}

void draw_source_label() {
    draw_glyph(kLabelX, kIndicatorY, 15, 'S');
    draw_source_indicator();
}

// The full redraws compose 32,000 and 36,480 bytes and load the GRCG before each write: every
// call they make is compiled into them (flatten), so that the tiles, the mode and the plane
// cursor pass from one step to the next in registers rather than through calls in other files.
[[gnu::flatten]] void draw_whole_view() {
    set_tile_colour(kCheckerColour);
    set_write_mode(kTdw);
    set_plane_mask(0);
    grcg_on();

    // The checkerboard: the whole canvas width above the picture, then the strip to its left.
    uint8_t colour = kCheckerColour;
    for (uint16_t row = 0; row < kCanvasHeight; ++row) {
        const uint16_t columns = row < kWholeViewTop ? kCanvasWidth / 8 : kWholeViewLeftByte;
        for (uint16_t column = 0; column < columns; ++column) {
            const uint8_t wanted = checker_colour(column, row);
            if (wanted != colour) {
                colour = wanted;
                set_tile_colour(colour);
                grcg_on();
            }
            vram_write_byte(row, column, 0xFF);
        }
    }

    const Backdrop backdrop = current_backdrop();
    set_plane_cursor(0);
    for (uint16_t py = 0; py < kPictureHeight; ++py) {
        for (uint16_t b = 0; b < kPictureRowBytes; ++b) {
            const Composed c = compose(backdrop);
            grcg_on_with_tiles(c.p[0], c.p[1], c.p[2], c.p[3]);
            write_whole_view_byte(py, b, 0xFF);
            advance_plane_cursor(1);
        }
    }
    grcg_off();
}

namespace {

// The zoom view's rows, for one display source: the source does not change during a redraw, so
// the walk is compiled once for each and asks nothing of it byte by byte.
template <uint8_t Source> void draw_zoom_rows(const Backdrop& backdrop) {
    for (uint16_t row = 0; row < kCanvasHeight; ++row) {
        // The row's first byte; the row lies whole in one window.
        uint16_t seg = 0;
        uint16_t off = 0;
        vram_address(row, 0, seg, off);
        for (uint16_t i = 0; i < kZoomRowBytes; ++i) {
            const Composed c = compose_as<Source>(backdrop);
            grcg_on_high(c);
            pc98::pokeb(seg, static_cast<uint16_t>(off + 2 * i), 0xFF);
            grcg_on_low(c);
            pc98::pokeb(seg, static_cast<uint16_t>(off + 2 * i + 1), 0xFF);
            advance_plane_cursor(1);
        }
        // Each picture row is shown on two screen rows: walk it again, then go on to byte sx
        // of the next picture row.
        if (row % 2 == 0) {
            retreat_plane_cursor(kZoomRowBytes);
        } else {
            advance_plane_cursor(kPictureRowBytes - kZoomRowBytes);
        }
    }
}

} // namespace

// Compiled whole, as draw_whole_view is.
[[gnu::flatten]] void draw_zoom_view() {
    set_write_mode(kTdw);
    set_plane_mask(0);
    const Backdrop backdrop = current_backdrop();
    const uint16_t sx = get_scroll_x();
    const uint16_t sy = get_scroll_y();
    set_plane_cursor(static_cast<uint16_t>(8 * kPictureRowBytes * sy + sx));
    switch (renderer.display_source) {
    case kSourceLayer1:
        draw_zoom_rows<kSourceLayer1>(backdrop);
        break;
    case kSourceLayer0:
        draw_zoom_rows<kSourceLayer0>(backdrop);
        break;
    default:
        draw_zoom_rows<kSourceComposite>(backdrop);
        break;
    }
    grcg_off();
}

void draw_whole_view_span(uint16_t x, uint16_t y, uint16_t width) {
    if (width == 0) {
        return;
    }
    const unsigned end = x + width;
    const unsigned first = x / 8;
    const unsigned last = (end - 1) / 8;
    const uint8_t l = left_mask(x);
    const uint8_t r = right_mask(end);
    const Backdrop backdrop = current_backdrop();
    set_plane_cursor(static_cast<uint16_t>(y * kPictureRowBytes + first));
    set_write_mode(kRmw);
    set_plane_mask(0);
    for (unsigned b = first; b <= last; ++b) {
        const Composed c = compose(backdrop);
        grcg_on_with_tiles(c.p[0], c.p[1], c.p[2], c.p[3]);
        write_whole_view_byte(y, static_cast<uint16_t>(b), span_mask(b, first, last, l, r));
        advance_plane_cursor(1);
    }
    grcg_off();
}

void draw_zoom_view_span(uint16_t x, uint16_t y, uint16_t width) {
    if (width == 0) {
        return;
    }
    const uint16_t sx = get_scroll_x();
    const uint16_t sy = get_scroll_y();
    const unsigned left = 8u * sx;
    const unsigned right = left + kZoomWidth;
    const unsigned top = 8u * sy;
    const unsigned bottom = top + kZoomHeight;
    const unsigned requested_end = unsigned{x} + width;
    if (y < top || y >= bottom || requested_end <= left || x >= right) {
        return;
    }
    const unsigned end = requested_end < right ? requested_end : right;
    const unsigned start = x > left ? unsigned{x} : left;
    const unsigned first = start / 8;
    const unsigned last = (end - 1) / 8;
    const uint8_t l = left_mask(start);
    const uint8_t r = right_mask(end);
    const Backdrop backdrop = current_backdrop();

    set_plane_cursor(static_cast<uint16_t>(y * kPictureRowBytes + first));
    set_write_mode(kRmw);
    set_plane_mask(0);
    const uint16_t row = static_cast<uint16_t>(2 * (y - top));
    uint16_t column = static_cast<uint16_t>(2 * (first - sx));
    for (unsigned b = first; b <= last; ++b) {
        const uint8_t m = span_mask(b, first, last, l, r);
        const Composed c = compose(backdrop);
        if (m >> 4) {
            grcg_on_high(c);
            const uint8_t mask = kDouble[m >> 4];
            vram_write_byte(row, column, mask);
            vram_write_byte(static_cast<uint16_t>(row + 1), column, mask);
        }
        ++column;
        if (m & 0x0F) {
            grcg_on_low(c);
            const uint8_t mask = kDouble[m & 0x0F];
            vram_write_byte(row, column, mask);
            vram_write_byte(static_cast<uint16_t>(row + 1), column, mask);
        }
        ++column;
        advance_plane_cursor(1);
    }
    grcg_off();
}

namespace {

// The strip's rows for one display source, as draw_zoom_rows walks the whole view: every byte
// is whole, so each half is written through the mask that takes all of it.
template <uint8_t Source>
void draw_zoom_strip_rows(const Backdrop& backdrop, unsigned first, unsigned bytes, unsigned y,
                          unsigned rows) {
    const uint16_t top = static_cast<uint16_t>(8u * get_scroll_y());
    const auto column = static_cast<uint16_t>(2u * (first - get_scroll_x()));
    for (unsigned py = y; py < y + rows; ++py) {
        set_plane_cursor(static_cast<uint16_t>(py * kPictureRowBytes + first));
        // Each picture row is two screen rows; an even row and the next lie in one window.
        const auto row = static_cast<uint16_t>(2u * (py - top));
        uint16_t seg = 0;
        uint16_t off = 0;
        uint16_t seg_below = 0;
        uint16_t off_below = 0;
        vram_address(row, column, seg, off);
        vram_address(static_cast<uint16_t>(row + 1), column, seg_below, off_below);
        for (unsigned i = 0; i < bytes; ++i) {
            const Composed c = compose_as<Source>(backdrop);
            grcg_on_high(c);
            pc98::pokeb(seg, static_cast<uint16_t>(off + 2 * i), 0xFF);
            pc98::pokeb(seg_below, static_cast<uint16_t>(off_below + 2 * i), 0xFF);
            grcg_on_low(c);
            pc98::pokeb(seg, static_cast<uint16_t>(off + 2 * i + 1), 0xFF);
            pc98::pokeb(seg_below, static_cast<uint16_t>(off_below + 2 * i + 1), 0xFF);
            advance_plane_cursor(1);
        }
    }
}

} // namespace

// Compiled whole, as the full redraws are: a strip of one byte a row is mostly the set-up a
// row that draw_zoom_view_span makes, which this makes once.
[[gnu::flatten]] void draw_zoom_view_strip(uint16_t x, uint16_t y, uint16_t width, uint16_t rows) {
    if (width == 0 || rows == 0) {
        return;
    }
    const Backdrop backdrop = current_backdrop();
    set_write_mode(kRmw);
    set_plane_mask(0);
    const unsigned first = x / 8u;
    const unsigned bytes = width / 8u;
    switch (renderer.display_source) {
    case kSourceLayer1:
        draw_zoom_strip_rows<kSourceLayer1>(backdrop, first, bytes, y, rows);
        break;
    case kSourceLayer0:
        draw_zoom_strip_rows<kSourceLayer0>(backdrop, first, bytes, y, rows);
        break;
    default:
        draw_zoom_strip_rows<kSourceComposite>(backdrop, first, bytes, y, rows);
        break;
    }
    grcg_off();
}

} // namespace editor
