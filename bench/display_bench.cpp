// The canvas: a full redraw in each view and display source, one scroll unit in each direction,
// a one-pixel span, and pen strokes, each beside the same job done without the machine model.
//
// Baselines:
// - direct: the bytes the operation leaves in the four graphics planes copied there with
//   memcpy/memmove, as a program that owned a frame buffer would store them;
// - native: the same composition from the nine document planes in plain C++, stored straight
//   into four plane arrays, with no port, GRCG or service call in between.
#include <array>
#include <cstring>

#include "bench/bench_session.h"
#include "editor/inspect.h"

namespace bench {
namespace {

constexpr uint32_t kPlaneBytes = pc98::Graphics::kPlaneBytes;
constexpr int kRowBytes = pc98::Graphics::kRowBytes;
constexpr int kCanvasRows = 608;
constexpr int kCanvasRowBytes = 120;

constexpr uint8_t kDouble[16] = {0x00, 0x03, 0x0C, 0x0F, 0x30, 0x33, 0x3C, 0x3F,
                                 0xC0, 0xC3, 0xCC, 0xCF, 0xF0, 0xF3, 0xFC, 0xFF};

using Planes = std::array<std::vector<uint8_t>, 4>;

Planes make_planes() {
    Planes p;
    for (auto& v : p) {
        v.assign(kPlaneBytes, 0);
    }
    return p;
}

// The nine document planes and the settings a composition reads.
struct Doc {
    const uint8_t* plane[9];
    uint8_t source;
    uint8_t backdrop[4];
};

Doc doc_of(const Session& s) {
    Doc d{};
    for (int i = 0; i < 9; ++i) {
        d.plane[i] = s.doc_plane(i);
    }
    d.source = editor::get_display_source();
    const uint8_t colour = editor::get_backdrop_colour();
    for (int k = 0; k < 4; ++k) {
        d.backdrop[k] = (colour >> k & 1) != 0 ? 0xFF : 0x00;
    }
    return d;
}

inline void compose(const Doc& d, uint32_t o, uint8_t out[4]) {
    if (d.source == 2) {
        for (int k = 0; k < 4; ++k) {
            out[k] = d.plane[4 + k][o];
        }
        return;
    }
    const uint8_t m = d.plane[8][o];
    for (int k = 0; k < 4; ++k) {
        const uint8_t under = d.source == 1 ? d.backdrop[k] : d.plane[4 + k][o];
        out[k] = static_cast<uint8_t>((d.plane[k][o] & m) | (under & ~m));
    }
}

void native_whole_view(const Doc& d, Planes& out) {
    for (int row = 0; row < kCanvasRows; ++row) {
        const int columns = row < 208 ? kCanvasRowBytes : 40;
        for (int column = 0; column < columns; ++column) {
            const uint8_t c = ((column / 8) + row + (row / 64)) % 2 == 0 ? 8 : 0;
            for (int k = 0; k < 4; ++k) {
                out[k][static_cast<size_t>(row * kRowBytes + column)] =
                    (c >> k & 1) != 0 ? 0xFF : 0x00;
            }
        }
    }
    uint8_t p[4];
    for (uint32_t py = 0; py < 400; ++py) {
        for (uint32_t b = 0; b < 80; ++b) {
            compose(d, py * 80 + b, p);
            const size_t at = (208 + py) * kRowBytes + 40 + b;
            for (int k = 0; k < 4; ++k) {
                out[k][at] = p[k];
            }
        }
    }
}

void native_zoom_view(const Doc& d, uint16_t sx, uint16_t sy, Planes& out) {
    uint8_t p[4];
    for (uint32_t row = 0; row < kCanvasRows; ++row) {
        const uint32_t py = 8u * sy + row / 2;
        for (uint32_t i = 0; i < 60; ++i) {
            compose(d, py * 80 + sx + i, p);
            const size_t at = row * kRowBytes + 2 * i;
            for (int k = 0; k < 4; ++k) {
                out[k][at] = kDouble[p[k] >> 4];
                out[k][at + 1] = kDouble[p[k] & 15];
            }
        }
    }
}

// The canvas part of the four graphics planes, row by row.
void copy_canvas(const uint8_t* const from[4], Planes& to) {
    for (int k = 0; k < 4; ++k) {
        for (int row = 0; row < kCanvasRows; ++row) {
            std::memcpy(to[k].data() + row * kRowBytes, from[k] + row * kRowBytes, kCanvasRowBytes);
        }
    }
}

bool canvas_equal(const pc98::Machine& m, const Planes& p) {
    for (int k = 0; k < 4; ++k) {
        for (int row = 0; row < kCanvasRows; ++row) {
            if (std::memcmp(m.gfx.plane(k) + row * kRowBytes, p[k].data() + row * kRowBytes,
                            kCanvasRowBytes) != 0) {
                return false;
            }
        }
    }
    return true;
}

// ---- Full redraw ----------------------------------------------------------------------------

void redraw(benchmark::State& state) {
    Session s;
    if (!started(state, s)) {
        return;
    }
    const auto view = static_cast<uint8_t>(state.range(0));
    const auto source = static_cast<uint8_t>(state.range(1));
    editor::set_display_source(source);
    editor::set_view_mode(view);
    if (view == 2) {
        editor::scroll_right(7); // somewhere inside the picture, as after a little scrolling
        editor::scroll_down(5);
        editor::redraw_canvas();
    }

    Planes native = make_planes();
    const Doc d = doc_of(s);
    auto run_native = [&] {
        if (view == 1) {
            native_whole_view(d, native);
        } else {
            native_zoom_view(d, editor::get_scroll_x(), editor::get_scroll_y(), native);
        }
        benchmark::DoNotOptimize(native[0].data());
    };
    run_native();
    if (!canvas_equal(*s.machine, native)) {
        state.SkipWithError("the native composition does not match the model's canvas");
        return;
    }
    Planes direct = make_planes();
    const uint8_t* const screen[4] = {s.machine->gfx.plane(0), s.machine->gfx.plane(1),
                                      s.machine->gfx.plane(2), s.machine->gfx.plane(3)};
    auto run_direct = [&] {
        copy_canvas(screen, direct);
        benchmark::DoNotOptimize(direct[0].data());
    };

    Ratio vs_direct;
    double native_sum = 0;
    for (auto _ : state) {
        vs_direct.iteration(
            state, [] { editor::redraw_canvas(); }, time_mean(run_direct, 4));
        native_sum += time_mean(run_native);
    }
    vs_direct.report(state, "direct");
    state.counters["x_native"] = vs_direct.op / native_sum;
    state.SetLabel(view == 1 ? "whole-picture view" : "zoom view");
}
BENCHMARK(redraw)
    ->ArgNames({"view", "source"})
    ->ArgsProduct({{1, 2}, {0, 1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- Scrolling ------------------------------------------------------------------------------

enum Direction { kRight, kLeft, kDown, kUp };

// What one scroll unit does to the planes, done with memmove: the part that stays visible moves
// by 16 pixels (2 bytes) or 16 rows, and the strip that comes into view is stored.
void direct_scroll(Planes& p, Direction dir, const Planes& strip) {
    for (int k = 0; k < 4; ++k) {
        uint8_t* base = p[k].data();
        switch (dir) {
        case kRight:
        case kLeft:
            for (int row = 0; row < kCanvasRows; ++row) {
                uint8_t* r = base + row * kRowBytes;
                if (dir == kRight) {
                    std::memmove(r, r + 2, kCanvasRowBytes - 2);
                    std::memcpy(r + kCanvasRowBytes - 2, strip[k].data() + row * 2, 2);
                } else {
                    std::memmove(r + 2, r, kCanvasRowBytes - 2);
                    std::memcpy(r, strip[k].data() + row * 2, 2);
                }
            }
            break;
        case kDown:
        case kUp:
            for (int i = 0; i < kCanvasRows - 16; ++i) {
                const int row = dir == kDown ? i : kCanvasRows - 1 - i;
                const int from = dir == kDown ? row + 16 : row - 16;
                std::memcpy(base + row * kRowBytes, base + from * kRowBytes, kCanvasRowBytes);
            }
            for (int i = 0; i < 16; ++i) {
                const int row = dir == kDown ? kCanvasRows - 16 + i : i;
                std::memcpy(base + row * kRowBytes, strip[k].data() + i * kCanvasRowBytes,
                            kCanvasRowBytes);
            }
            break;
        }
    }
}

// The strip one scroll unit brings into the zoom view, composed from the document planes in
// plain C++ and stored straight into the plane arrays: two screen bytes of every canvas row
// at the edge scrolled towards (one picture byte, doubled), or 16 canvas rows (8 picture rows).
void native_zoom_strip(const Doc& d, uint16_t sx, uint16_t sy, Direction dir, Planes& out) {
    uint8_t p[4];
    auto put = [&](uint32_t row, uint32_t i) {
        compose(d, (8u * sy + row / 2) * 80 + sx + i, p);
        const size_t at = row * kRowBytes + 2 * i;
        for (int k = 0; k < 4; ++k) {
            out[k][at] = kDouble[p[k] >> 4];
            out[k][at + 1] = kDouble[p[k] & 15];
        }
    };
    if (dir == kRight || dir == kLeft) {
        const uint32_t i = dir == kRight ? 59 : 0;
        for (uint32_t row = 0; row < kCanvasRows; ++row) {
            put(row, i);
        }
        return;
    }
    const uint32_t first = dir == kDown ? kCanvasRows - 16 : 0;
    for (uint32_t row = first; row < first + 16; ++row) {
        for (uint32_t i = 0; i < 60; ++i) {
            put(row, i);
        }
    }
}

void scroll(benchmark::State& state) {
    Session s;
    if (!started(state, s)) {
        return;
    }
    const auto dir = static_cast<Direction>(state.range(0));
    editor::set_view_mode(2);
    // Start in the middle so that both directions have room.
    editor::scroll_right(10);
    editor::scroll_down(6);
    editor::mouse_hide(); // the key handler hides the cursor around scrolling

    Planes scratch = make_planes();
    Planes strip = make_planes();
    const uint8_t* const screen[4] = {s.machine->gfx.plane(0), s.machine->gfx.plane(1),
                                      s.machine->gfx.plane(2), s.machine->gfx.plane(3)};
    copy_canvas(screen, scratch);
    auto run_direct = [&] {
        direct_scroll(scratch, dir, strip);
        benchmark::DoNotOptimize(scratch[0].data());
    };

    const Doc d = doc_of(s);
    Planes strip_out = make_planes();
    auto run_strip = [&] {
        native_zoom_strip(d, editor::get_scroll_x(), editor::get_scroll_y(), dir, strip_out);
        benchmark::DoNotOptimize(strip_out[0].data());
    };

    Ratio r;
    Ratio strip_ratio; // the same operation times against the strip's composition alone
    for (auto _ : state) {
        // At the limit the position goes back to the far end, outside the timed part.
        const uint16_t sx = editor::get_scroll_x();
        const uint16_t sy = editor::get_scroll_y();
        if (dir == kRight && sx == 20) {
            editor::scroll_left(20);
        } else if (dir == kLeft && sx == 0) {
            editor::scroll_right(20);
        } else if (dir == kDown && sy == 12) {
            editor::scroll_up(12);
        } else if (dir == kUp && sy == 0) {
            editor::scroll_down(12);
        }
        r.iteration(
            state,
            [dir] {
                switch (dir) {
                case kRight:
                    editor::scroll_right(1);
                    break;
                case kLeft:
                    editor::scroll_left(1);
                    break;
                case kDown:
                    editor::scroll_down(1);
                    break;
                case kUp:
                    editor::scroll_up(1);
                    break;
                }
            },
            time_mean(run_direct, 4));
        strip_ratio.op = r.op;
        strip_ratio.n = r.n;
        strip_ratio.base += time_mean(run_strip, 16);
    }
    editor::mouse_show();
    r.report(state, "direct");
    if (strip_ratio.n > 0 && strip_ratio.base > 0) {
        state.counters["x_strip"] = strip_ratio.op / strip_ratio.base;
        state.counters["strip_us"] = strip_ratio.base / static_cast<double>(strip_ratio.n) * 1e6;
    }
    static const char* const kNames[] = {"right", "left", "down", "up"};
    state.SetLabel(kNames[dir]);
}
BENCHMARK(scroll)
    ->ArgName("direction")
    ->DenseRange(kRight, kUp)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- One-pixel span -------------------------------------------------------------------------

void span(benchmark::State& state) {
    Session s;
    if (!started(state, s)) {
        return;
    }
    const auto view = static_cast<uint8_t>(state.range(0));
    editor::set_view_mode(view);
    Planes scratch = make_planes();
    const Doc d = doc_of(s);
    uint16_t x = 0;
    const uint16_t y = 150;
    // One picture pixel composed and stored with its edge mask into the four planes: two rows
    // in the zoom view.
    auto run_native = [&] {
        uint8_t p[4];
        const uint32_t o = y * 80u + x / 8u;
        compose(d, o, p);
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
        for (int k = 0; k < 4; ++k) {
            if (view == 1) {
                uint8_t& b = scratch[k][(208 + y) * kRowBytes + 40 + x / 8];
                b = static_cast<uint8_t>((b & ~bit) | (p[k] & bit));
            } else {
                const bool high = (x % 8) < 4;
                const uint8_t m = kDouble[high ? bit >> 4 : bit & 15];
                const uint8_t v = kDouble[high ? p[k] >> 4 : p[k] & 15];
                for (int r = 0; r < 2; ++r) {
                    uint8_t& b = scratch[k][(2 * y + r) * kRowBytes + 2 * (x / 8) + (high ? 0 : 1)];
                    b = static_cast<uint8_t>((b & ~m) | (v & m));
                }
            }
        }
        benchmark::DoNotOptimize(scratch[0].data());
    };
    Ratio r;
    for (auto _ : state) {
        x = static_cast<uint16_t>((x + 37) % 480);
        r.iteration(
            state, [&] { editor::redraw_span(x, y, 1); }, time_mean(run_native, 64));
    }
    r.report(state, "native");
    state.SetLabel(view == 1 ? "whole-picture view" : "zoom view");
}
BENCHMARK(span)->ArgName("view")->DenseRange(1, 2)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- Pen strokes ----------------------------------------------------------------------------

// A horizontal stroke of `length` screen points from (x0, y): press, drag to the end, let go.
void stroke_once(uint16_t x0, uint16_t y, uint16_t length) {
    editor::MouseState m{x0, y, 0, 1};
    editor::edit_drag(m);
    m.x = static_cast<uint16_t>(x0 + length - 1);
    editor::edit_drag(m);
    m.buttons = 0;
    editor::edit_drag(m);
}

// The same stroke painted straight into a copy of the document and the screen planes.
struct NativePen {
    std::array<std::vector<uint8_t>, 9> doc;
    Planes screen = make_planes();
    void paint(uint8_t view, uint16_t sx, uint16_t sy, uint16_t x0, uint16_t y, uint16_t length,
               uint8_t colour) {
        for (uint16_t x = x0; x < x0 + length; ++x) {
            const uint32_t px = view == 1 ? x - 320u : x / 2u + 8u * sx;
            const uint32_t py = view == 1 ? y - 208u : y / 2u + 8u * sy;
            const uint32_t o = py * 80 + px / 8;
            const auto bit = static_cast<uint8_t>(0x80 >> (px % 8));
            for (int k = 0; k < 4; ++k) {
                uint8_t& b = doc[k][o];
                b = static_cast<uint8_t>((colour >> k & 1) != 0 ? b | bit : b & ~bit);
            }
            doc[8][o] |= bit;
            uint8_t p[4];
            for (int k = 0; k < 4; ++k) {
                p[k] = static_cast<uint8_t>((doc[k][o] & doc[8][o]) | (doc[4 + k][o] & ~doc[8][o]));
            }
            for (int k = 0; k < 4; ++k) {
                uint8_t& s = screen[k][(208 + py) * kRowBytes + 40 + px / 8];
                s = static_cast<uint8_t>((s & ~bit) | (p[k] & bit));
            }
        }
        benchmark::DoNotOptimize(screen[0].data());
    }
};

void stroke(benchmark::State& state, uint8_t view) {
    Session s;
    if (!started(state, s)) {
        return;
    }
    const auto length = static_cast<uint16_t>(state.range(0));
    editor::set_view_mode(view);
    // Across the picture: the whole-picture view's picture starts at screen x 320, the zoom
    // view's canvas at 0.
    const uint16_t x0 = view == 1 ? 320 : 0;
    const uint16_t y = view == 1 ? 408 : 300;

    NativePen native;
    for (int i = 0; i < 9; ++i) {
        native.doc[i].assign(s.doc_plane(i), s.doc_plane(i) + editor::kPlaneBytes);
    }
    Ratio r;
    uint8_t colour = 3;
    for (auto _ : state) {
        // Every stroke changes every pixel it crosses: the pen colour alternates.
        colour = colour == 3 ? 12 : 3;
        editor::set_pen_colour(colour);
        const double base = time_mean([&] {
            native.paint(view, editor::get_scroll_x(), editor::get_scroll_y(), x0, y, length,
                         colour);
        });
        r.iteration(
            state, [&] { stroke_once(x0, y, length); }, base);
    }
    r.report(state, "native");
    state.counters["us_per_point"] = r.op / static_cast<double>(r.n) / length * 1e6;
    state.SetComplexityN(length);
}

void stroke_whole(benchmark::State& state) {
    stroke(state, 1);
}
void stroke_zoom(benchmark::State& state) {
    stroke(state, 2);
}
BENCHMARK(stroke_whole)
    ->ArgName("length")
    ->Arg(16)
    ->Arg(64)
    ->Arg(160)
    ->Arg(640)
    ->UseManualTime()
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(stroke_zoom)
    ->ArgName("length")
    ->Arg(16)
    ->Arg(64)
    ->Arg(240)
    ->Arg(960)
    ->UseManualTime()
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace bench
