// The picture sized to the 640 x 400 frame: placed as the options say, shrunk by area and
// grown by the chosen filter, in linear light.
#include "picture/convert_steps.h"

#include <algorithm>
#include <cmath>

namespace picture::convert_steps {

namespace {

struct Tap {
    int source;
    float weight;
};

// For each position 0..length-1 of one axis of the frame, the source pixels it is made of and
// their weights; none where the picture does not reach. The picture's n pixels are scaled to
// `scaled` and its first lands at `offset`.
std::vector<std::vector<Tap>> axis_taps(int n, int scaled, int offset, int length, Upscale filter) {
    std::vector<std::vector<Tap>> taps(static_cast<size_t>(length));
    const double s = double(scaled) / n;
    const auto clamp_source = [n](long i) {
        return static_cast<int>(std::clamp(i, 0L, long(n) - 1));
    };
    for (int x = 0; x < length; ++x) {
        const long u = long(x) - offset;
        if (u < 0 || u >= scaled) {
            continue;
        }
        std::vector<Tap>& out = taps[size_t(x)];
        if (scaled == n) {
            out.push_back({static_cast<int>(u), 1.0f});
        } else if (scaled < n) {
            // The area of the picture this pixel covers, each source pixel by its overlap.
            const double a = double(u) / s, b = double(u + 1) / s;
            double total = 0;
            for (long i = static_cast<long>(std::floor(a)); double(i) < b; ++i) {
                const double w = std::min(b, double(i + 1)) - std::max(a, double(i));
                if (w > 0) {
                    out.push_back({clamp_source(i), static_cast<float>(w)});
                    total += w;
                }
            }
            for (Tap& t : out) {
                t.weight = static_cast<float>(t.weight / total);
            }
        } else if (filter == Upscale::nearest) {
            out.push_back(
                {clamp_source(static_cast<long>(std::floor((double(u) + 0.5) / s))), 1.0f});
        } else {
            const double c = (double(u) + 0.5) / s - 0.5;
            const long i0 = static_cast<long>(std::floor(c));
            if (filter == Upscale::bilinear) {
                const double t = c - double(i0);
                out.push_back({clamp_source(i0), static_cast<float>(1 - t)});
                out.push_back({clamp_source(i0 + 1), static_cast<float>(t)});
            } else {
                // Catmull-Rom: sharp, and exact at the source pixels' centres.
                for (long k = i0 - 1; k <= i0 + 2; ++k) {
                    const double d = std::fabs(c - double(k));
                    const double w = d < 1   ? (1.5 * d - 2.5) * d * d + 1
                                     : d < 2 ? ((-0.5 * d + 2.5) * d - 4) * d + 2
                                             : 0;
                    out.push_back({clamp_source(k), static_cast<float>(w)});
                }
            }
        }
    }
    return taps;
}

} // namespace

bool place(const PngPicture& p, const ImportOptions& o, Placement& at, std::string& error) {
    const int w = p.image.width, h = p.image.height;
    switch (o.sizing) {
    case Sizing::stretch:
        at = {kWidth, kHeight, 0, 0};
        return true;
    case Sizing::crop:
        if (o.crop_x < 0 || o.crop_y < 0 || o.crop_x >= w || o.crop_y >= h) {
            error = "--crop " + std::to_string(o.crop_x) + "," + std::to_string(o.crop_y) +
                    " lies outside the " + std::to_string(w) + " x " + std::to_string(h) +
                    " picture";
            return false;
        }
        at = {w, h, -o.crop_x, -o.crop_y};
        return true;
    case Sizing::fit:
    case Sizing::fill: {
        const double sx = double(kWidth) / w, sy = double(kHeight) / h;
        const double s = o.sizing == Sizing::fit ? std::min(sx, sy) : std::max(sx, sy);
        at.scaled_w = std::max(1, static_cast<int>(std::lround(w * s)));
        at.scaled_h = std::max(1, static_cast<int>(std::lround(h * s)));
        at.offset_x = static_cast<int>(std::lround((kWidth - at.scaled_w) * o.gravity_x));
        at.offset_y = static_cast<int>(std::lround((kHeight - at.scaled_h) * o.gravity_y));
        return true;
    }
    }
    return false;
}

std::vector<float> resample(const PngPicture& p, const Placement& at, Upscale filter) {
    const int w = p.image.width, h = p.image.height;
    const auto columns = axis_taps(w, at.scaled_w, at.offset_x, kWidth, filter);
    const auto rows = axis_taps(h, at.scaled_h, at.offset_y, kHeight, filter);
    const auto& lin = linear_of_byte();
    std::vector<float> frame(size_t{kPixels} * 4, 0.0f);

    // A few source rows, each resampled across once and kept while the next frame rows use it.
    constexpr size_t kCached = 8;
    std::array<int, kCached> cached_row;
    cached_row.fill(-1);
    std::vector<std::vector<float>> cache(kCached, std::vector<float>(size_t{kWidth} * 4));
    std::vector<float> source(size_t(w) * 4);
    const auto across = [&](int r) -> const std::vector<float>& {
        const size_t slot = size_t(r) % kCached;
        if (cached_row[slot] == r) {
            return cache[slot];
        }
        const uint8_t* rgb = p.image.rgb.data() + size_t(r) * size_t(w) * 3;
        const uint8_t* alpha = p.has_alpha ? p.alpha.data() + size_t(r) * size_t(w) : nullptr;
        for (size_t x = 0; x < size_t(w); ++x) {
            const float a = alpha != nullptr ? alpha[x] / 255.0f : 1.0f;
            source[x * 4] = lin[rgb[x * 3]] * a;
            source[x * 4 + 1] = lin[rgb[x * 3 + 1]] * a;
            source[x * 4 + 2] = lin[rgb[x * 3 + 2]] * a;
            source[x * 4 + 3] = a;
        }
        std::vector<float>& out = cache[slot];
        std::fill(out.begin(), out.end(), 0.0f);
        for (size_t x = 0; x < size_t{kWidth}; ++x) {
            for (const Tap& t : columns[x]) {
                for (size_t c = 0; c < 4; ++c) {
                    out[x * 4 + c] += t.weight * source[size_t(t.source) * 4 + c];
                }
            }
        }
        cached_row[slot] = r;
        return out;
    };
    for (size_t y = 0; y < size_t{kHeight}; ++y) {
        float* out = frame.data() + y * size_t{kWidth} * 4;
        for (const Tap& t : rows[y]) {
            const std::vector<float>& row = across(t.source);
            for (size_t i = 0; i < size_t{kWidth} * 4; ++i) {
                out[i] += t.weight * row[i];
            }
        }
    }
    return frame;
}

} // namespace picture::convert_steps
