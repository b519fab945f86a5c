// The frame mapped to the palette: undithered, ordered (Bayer) or by error diffusion.
#include "picture/convert_steps.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace picture::convert_steps {

namespace {

// A Bayer matrix of side n (2, 4 or 8), its thresholds spread over -0.5..0.5.
std::vector<float> bayer(int n) {
    std::vector<int> m = {0};
    for (int side = 1; side < n; side *= 2) {
        std::vector<int> next(size_t(side * side * 4));
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const int v = 4 * m[size_t(y * side + x)];
                next[size_t(y * 2 * side + x)] = v;
                next[size_t(y * 2 * side + x + side)] = v + 2;
                next[size_t((y + side) * 2 * side + x)] = v + 3;
                next[size_t((y + side) * 2 * side + x + side)] = v + 1;
            }
        }
        m = next;
    }
    std::vector<float> t(m.size());
    for (size_t i = 0; i < m.size(); ++i) {
        t[i] = (float(m[i]) + 0.5f) / float(m.size()) - 0.5f;
    }
    return t;
}

// How far apart the palette's colours lie in sRGB: the mean distance from each to its nearest.
float palette_step(const Mapper& map) {
    if (map.linear.size() < 2) {
        return 0;
    }
    float total = 0;
    for (size_t i = 0; i < map.linear.size(); ++i) {
        float best = std::numeric_limits<float>::max();
        for (size_t j = 0; j < map.linear.size(); ++j) {
            if (i == j) {
                continue;
            }
            float d = 0;
            for (size_t c = 0; c < 3; ++c) {
                const float e = linear_to_srgb(map.linear[i][c]) - linear_to_srgb(map.linear[j][c]);
                d += e * e;
            }
            best = std::min(best, std::sqrt(d));
        }
        total += best;
    }
    return total / float(map.linear.size());
}

// How much of a pixel's error diffusion passes on, by how well one palette colour matches the
// pixel as it is. Where one matches well (a flat area of that colour, give or take a little),
// none: the error that reaches the area would otherwise only come out as a sprinkle of other
// colours over it, noise the eye sees and a small shift of the area's colour it does not.
// Where none does, all of it, so that the dither mixes the colour the picture has; between the
// two, a share that grows with the distance, so that no edge appears where it changes.
float error_passed(const Mapper& map, const Vec3& linear) {
    // In CIELAB units over 100: 4 is a difference one sees side by side but not in a texture;
    // 15 lies well beyond the steps of a 16-colour palette's neighbours.
    constexpr float kMatched = 0.04f, kUnmatched = 0.15f;
    const Vec3 l = lab_of(linear);
    float best = std::numeric_limits<float>::max();
    for (const Vec3& c : map.lab) {
        best = std::min(best, distance2(l, c));
    }
    return std::clamp((std::sqrt(best) - kMatched) / (kUnmatched - kMatched), 0.0f, 1.0f);
}

std::vector<uint8_t> map_others(const std::vector<Vec3>& frame, const Mapper& map,
                                const ImportOptions& o, const std::vector<uint8_t>& bars,
                                size_t bar_pick) {
    std::vector<uint8_t> out(size_t{kPixels});
    const float strength = static_cast<float>(std::clamp(o.strength, 0.0, 1.0));
    if (o.dither == Dither::none || strength == 0.0f) {
        for (size_t i = 0; i < out.size(); ++i) {
            out[i] = static_cast<uint8_t>(map.nearest(frame[i]));
        }
        return out;
    }
    if (o.dither == Dither::bayer2 || o.dither == Dither::bayer4 || o.dither == Dither::bayer8) {
        const int n = o.dither == Dither::bayer2 ? 2 : o.dither == Dither::bayer4 ? 4 : 8;
        const std::vector<float> threshold = bayer(n);
        const float spread = strength * palette_step(map);
        for (size_t y = 0; y < size_t{kHeight}; ++y) {
            for (size_t x = 0; x < size_t{kWidth}; ++x) {
                const size_t i = y * size_t{kWidth} + x;
                const float t = threshold[(y % size_t(n)) * size_t(n) + x % size_t(n)] * spread;
                Vec3 c;
                for (size_t k = 0; k < 3; ++k) {
                    c[k] = srgb_to_linear(std::clamp(linear_to_srgb(frame[i][k]) + t, 0.0f, 1.0f));
                }
                out[i] = static_cast<uint8_t>(map.nearest(c));
            }
        }
        return out;
    }
    // Error diffusion in linear light, each row the other way from the last (serpentine), so
    // that the error does not drift to one side.
    struct Share {
        int dx, dy;
        float part;
    };
    static constexpr Share kFloydSteinberg[] = {
        {1, 0, 7.0f / 16}, {-1, 1, 3.0f / 16}, {0, 1, 5.0f / 16}, {1, 1, 1.0f / 16}};
    static constexpr Share kAtkinson[] = {{1, 0, 1.0f / 8}, {2, 0, 1.0f / 8}, {-1, 1, 1.0f / 8},
                                          {0, 1, 1.0f / 8}, {1, 1, 1.0f / 8}, {0, 2, 1.0f / 8}};
    const bool atkinson = o.dither == Dither::atkinson;
    const Share* shares = atkinson ? kAtkinson : kFloydSteinberg;
    const size_t count = atkinson ? std::size(kAtkinson) : std::size(kFloydSteinberg);
    constexpr int kMargin = 2;
    std::vector<std::vector<Vec3>> error(3,
                                         std::vector<Vec3>(size_t{kWidth} + 2 * kMargin, Vec3{}));
    for (int y = 0; y < kHeight; ++y) {
        const int dir = y % 2 == 0 ? 1 : -1;
        for (int step = 0; step < kWidth; ++step) {
            const int x = dir > 0 ? step : kWidth - 1 - step;
            const size_t i = size_t(y) * size_t{kWidth} + size_t(x);
            const bool bar = bars[i] != 0;
            Vec3 want;
            for (size_t k = 0; k < 3; ++k) {
                want[k] = std::clamp(frame[i][k] + (bar ? 0.0f : error[0][size_t(x + kMargin)][k]),
                                     0.0f, 1.0f);
            }
            size_t pick = bar_pick;
            float passed = strength;
            if (!bar) {
                pick = map.nearest(want);
                passed *= error_passed(map, frame[i]);
            }
            out[i] = static_cast<uint8_t>(pick);
            for (size_t s = 0; s < count; ++s) {
                const int tx = x + shares[s].dx * dir;
                if (tx < 0 || tx >= kWidth || y + shares[s].dy >= kHeight) {
                    continue;
                }
                Vec3& e = error[size_t(shares[s].dy)][size_t(tx + kMargin)];
                for (size_t k = 0; k < 3; ++k) {
                    e[k] += (want[k] - map.linear[pick][k]) * shares[s].part * passed;
                }
            }
        }
        std::rotate(error.begin(), error.begin() + 1, error.end());
        std::fill(error[2].begin(), error[2].end(), Vec3{});
    }
    return out;
}

} // namespace

std::vector<uint8_t> map_pixels(const std::vector<Vec3>& frame, const Mapper& map,
                                const ImportOptions& o, const std::vector<uint8_t>& bars,
                                size_t bar_pick) {
    std::vector<uint8_t> out = map_others(frame, map, o, bars, bar_pick);
    for (size_t i = 0; i < out.size(); ++i) {
        if (bars[i] != 0) {
            out[i] = static_cast<uint8_t>(bar_pick);
        }
    }
    return out;
}

} // namespace picture::convert_steps
