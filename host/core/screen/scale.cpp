#include "host/core/screen/scale.h"

#include <algorithm>
#include <vector>

namespace host {

bool ScaleLayout::filtered() const {
    return w != source_w * factor || h != source_h * factor;
}

ScaleLayout scale_layout(int source_w, int source_h, int window_w, int window_h,
                         bool integer_only) {
    ScaleLayout l;
    l.source_w = source_w;
    l.source_h = source_h;
    window_w = std::max(window_w, 1);
    window_h = std::max(window_h, 1);
    l.factor = std::max(1, std::min(window_w / source_w, window_h / source_h));
    if (integer_only && window_w >= source_w && window_h >= source_h) {
        l.w = source_w * l.factor;
        l.h = source_h * l.factor;
    } else if (int64_t{window_w} * source_h <= int64_t{window_h} * source_w) {
        l.w = window_w; // as wide as the window, bars above and below
        l.h = std::max(1, static_cast<int>(int64_t{window_w} * source_h / source_w));
    } else {
        l.h = window_h;
        l.w = std::max(1, static_cast<int>(int64_t{window_h} * source_w / source_h));
    }
    l.x = (window_w - l.w) / 2;
    l.y = (window_h - l.h) / 2;
    return l;
}

void window_to_source(const ScaleLayout& l, int wx, int wy, int& sx, int& sy) {
    const int64_t dx = int64_t{wx} - l.x;
    const int64_t dy = int64_t{wy} - l.y;
    sx = dx < 0 ? 0 : static_cast<int>(dx * l.source_w / std::max(l.w, 1));
    sy = dy < 0 ? 0 : static_cast<int>(dy * l.source_h / std::max(l.h, 1));
    sx = std::clamp(sx, 0, l.source_w - 1);
    sy = std::clamp(sy, 0, l.source_h - 1);
}

namespace {

// For each output position along one axis: the two source pixels it covers, and the weight
// (0..256) of the second.
struct Tap {
    int first, second, weight;
};

// Enlarging (out >= source), each output pixel covers 1/s of a source pixel (s = out /
// source), so at most two: its colour is the average of the two by the share of each in it
// (area coverage). A pixel that lies inside one source pixel is that pixel exactly, so only
// the one output pixel that straddles a source pixel's edge blends, the one-pixel dither keeps
// its rhythm at 1.25x instead of beating, and at a whole factor it is the plain enlargement.
// Positions are counted in 1/out of a source pixel, exactly.
std::vector<Tap> area_taps(int out, int source) {
    std::vector<Tap> t(static_cast<size_t>(out));
    for (int i = 0; i < out; ++i) {
        const int64_t start = int64_t{i} * source, end = start + source;
        const int64_t first = start / out;
        const int64_t edge = (first + 1) * out;
        int weight = 0;
        if (end > edge) {
            weight = static_cast<int>(((end - edge) * 256 + source / 2) / source);
        }
        const int second = static_cast<int>(std::min<int64_t>(first + 1, source - 1));
        t[static_cast<size_t>(i)] = {static_cast<int>(first), second, weight};
    }
    return t;
}

// Reducing (a window smaller than the screen): the linear blend of the two source pixels
// around the output pixel's centre, in 1/256ths.
std::vector<Tap> linear_taps(int out, int source) {
    std::vector<Tap> t(static_cast<size_t>(out));
    const int64_t last = source - 1;
    for (int i = 0; i < out; ++i) {
        // Centre of output pixel i in the source, in 1/256ths of its pixels:
        // (i + 1/2) * source / out - 1/2, to the nearest.
        int64_t u = ((2 * int64_t{i} + 1) * source * 256 + out) / (2 * int64_t{out}) - 128;
        u = std::clamp<int64_t>(u, 0, last * 256);
        const int64_t k = u >> 8;
        t[static_cast<size_t>(i)] = {static_cast<int>(k), static_cast<int>(std::min(k + 1, last)),
                                     static_cast<int>(u & 0xFF)};
    }
    return t;
}

std::vector<Tap> taps(int out, int source) {
    return out >= source ? area_taps(out, source) : linear_taps(out, source);
}

inline uint32_t blend(uint32_t a, uint32_t b, uint32_t c, uint32_t d, int wx, int wy) {
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int pa = static_cast<int>((a >> shift) & 0xFF);
        const int pb = static_cast<int>((b >> shift) & 0xFF);
        const int pc = static_cast<int>((c >> shift) & 0xFF);
        const int pd = static_cast<int>((d >> shift) & 0xFF);
        const int top = pa * (256 - wx) + pb * wx;
        const int bottom = pc * (256 - wx) + pd * wx;
        const int v = (top * (256 - wy) + bottom * wy + 32768) >> 16;
        out |= static_cast<uint32_t>(v) << shift;
    }
    return out;
}

} // namespace

void sharp_scale(const uint32_t* source, int source_pitch, const ScaleLayout& l, uint32_t* dest,
                 int dest_pitch) {
    const std::vector<Tap> cols = taps(l.w, l.source_w);
    const std::vector<Tap> rows = taps(l.h, l.source_h);
    for (int y = 0; y < l.h; ++y) {
        const Tap& r = rows[static_cast<size_t>(y)];
        const uint32_t* top = source + static_cast<size_t>(r.first) * source_pitch;
        const uint32_t* bottom = source + static_cast<size_t>(r.second) * source_pitch;
        uint32_t* out = dest + static_cast<size_t>(l.y + y) * dest_pitch + l.x;
        for (int x = 0; x < l.w; ++x) {
            const Tap& c = cols[static_cast<size_t>(x)];
            if (c.weight == 0 && r.weight == 0) {
                out[x] = top[c.first] | 0xFF000000u;
            } else {
                out[x] = blend(top[c.first], top[c.second], bottom[c.first], bottom[c.second],
                               c.weight, r.weight);
            }
        }
    }
}

} // namespace host
