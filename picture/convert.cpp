#include "picture/convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace picture {

namespace {

using Vec3 = std::array<float, 3>;

float srgb_to_linear(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float linear_to_srgb(float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

const std::array<float, 256>& linear_of_byte() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (size_t i = 0; i < t.size(); ++i) {
            t[i] = srgb_to_linear(static_cast<float>(i) / 255.0f);
        }
        return t;
    }();
    return table;
}

// Oklab, from linear sRGB and back: distances there follow what the eye sees far better than
// in RGB, at the cost of three cube roots.
Vec3 oklab(const Vec3& c) {
    const float r = std::clamp(c[0], 0.0f, 1.0f);
    const float g = std::clamp(c[1], 0.0f, 1.0f);
    const float b = std::clamp(c[2], 0.0f, 1.0f);
    const float l = std::cbrt(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
    const float m = std::cbrt(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
    const float s = std::cbrt(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
    return {0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
            1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
            0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
}

Vec3 linear_of_oklab(const Vec3& lab) {
    const float l = lab[0] + 0.3963377774f * lab[1] + 0.2158037573f * lab[2];
    const float m = lab[0] - 0.1055613458f * lab[1] - 0.0638541728f * lab[2];
    const float s = lab[0] - 0.0894841775f * lab[1] - 1.2914855480f * lab[2];
    const float l3 = l * l * l, m3 = m * m * m, s3 = s * s * s;
    return {4.0767416621f * l3 - 3.3077115913f * m3 + 0.2309699292f * s3,
            -1.2684380046f * l3 + 2.6097574011f * m3 - 0.3413193965f * s3,
            -0.0041960863f * l3 - 0.7034186147f * m3 + 1.7076147010f * s3};
}

float distance2(const Vec3& a, const Vec3& b) {
    const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// The 4,096 colours, numbered red x 256 + green x 16 + blue (4-bit intensities).
constexpr int kLattice = 4096;

struct Lattice {
    std::array<Vec3, kLattice> linear;
    std::array<Vec3, kLattice> lab;
};

const Lattice& lattice() {
    static const Lattice table = [] {
        Lattice t{};
        const auto& lin = linear_of_byte();
        for (int i = 0; i < kLattice; ++i) {
            t.linear[size_t(i)] = {lin[size_t((i >> 8) * 17)], lin[size_t(((i >> 4) & 15) * 17)],
                                   lin[size_t((i & 15) * 17)]};
            t.lab[size_t(i)] = oklab(t.linear[size_t(i)]);
        }
        return t;
    }();
    return table;
}

int lattice_index(int r, int g, int b) {
    return r * 256 + g * 16 + b;
}

// The lattice colour nearest to an Oklab point and not in `used`: the rounding of the point
// in 4-bit sRGB and its neighbours, the whole lattice if they are all taken.
int nearest_lattice(const Vec3& lab, const std::vector<int>& used) {
    const Lattice& t = lattice();
    const Vec3 lin = linear_of_oklab(lab);
    int centre[3];
    for (size_t c = 0; c < 3; ++c) {
        centre[c] = static_cast<int>(std::lround(linear_to_srgb(lin[c]) * 15.0f));
    }
    const auto taken = [&](int i) { return std::find(used.begin(), used.end(), i) != used.end(); };
    int best = -1;
    float best_d = std::numeric_limits<float>::max();
    for (int radius = 1; radius <= 2 && best < 0; ++radius) {
        for (int dr = -radius; dr <= radius; ++dr) {
            for (int dg = -radius; dg <= radius; ++dg) {
                for (int db = -radius; db <= radius; ++db) {
                    const int r = centre[0] + dr, g = centre[1] + dg, b = centre[2] + db;
                    if (r < 0 || r > 15 || g < 0 || g > 15 || b < 0 || b > 15) {
                        continue;
                    }
                    const int i = lattice_index(r, g, b);
                    const float d = distance2(t.lab[size_t(i)], lab);
                    if (d < best_d && !taken(i)) {
                        best_d = d;
                        best = i;
                    }
                }
            }
        }
    }
    for (int i = 0; best < 0 && i < kLattice; ++i) {
        if (!taken(i)) {
            best = i;
        }
    }
    return best;
}

// ---- Sizing ------------------------------------------------------------------------------------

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

struct Placement {
    int scaled_w, scaled_h, offset_x, offset_y;
};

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

// The frame in linear light, premultiplied by coverage: red, green, blue, alpha a pixel.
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

// ---- The palette -------------------------------------------------------------------------------

struct Bin {
    Vec3 lab;
    float weight;
};

// Distinct colours of the frame, gathered at 5 bits a channel with the mean of what fell in.
std::vector<Bin> histogram(const std::vector<Vec3>& linear) {
    constexpr int kBits = 5;
    std::vector<Bin> sums(size_t{1} << (3 * kBits), Bin{{0, 0, 0}, 0});
    for (const Vec3& c : linear) {
        size_t key = 0;
        for (size_t k = 0; k < 3; ++k) {
            const auto q =
                static_cast<size_t>(std::lround(linear_to_srgb(c[k]) * float((1 << kBits) - 1)));
            key = key << kBits | q;
        }
        const Vec3 lab = oklab(c);
        Bin& b = sums[key];
        for (size_t k = 0; k < 3; ++k) {
            b.lab[k] += lab[k];
        }
        b.weight += 1;
    }
    std::vector<Bin> bins;
    for (const Bin& b : sums) {
        if (b.weight > 0) {
            bins.push_back(
                {{b.lab[0] / b.weight, b.lab[1] / b.weight, b.lab[2] / b.weight}, b.weight});
        }
    }
    return bins;
}

// kept: a lattice colour the palette must hold as it is (the bars' colour), or -1.
std::vector<int> choose_lattice_palette(const std::vector<Vec3>& linear, int colours, int kept) {
    const Lattice& t = lattice();
    const std::vector<Bin> bins = histogram(linear);
    std::vector<int> centres;
    // The heaviest colour, then each time the colour that the palette so far serves worst,
    // weighted by how much of the picture it is.
    std::vector<float> nearest(bins.size(), std::numeric_limits<float>::max());
    if (kept >= 0) {
        centres.push_back(kept);
        for (size_t i = 0; i < bins.size(); ++i) {
            nearest[i] = distance2(bins[i].lab, t.lab[size_t(kept)]);
        }
    }
    while (static_cast<int>(centres.size()) < colours) {
        size_t pick = 0;
        float pick_score = -1;
        for (size_t i = 0; i < bins.size(); ++i) {
            const float score = centres.empty() ? bins[i].weight : bins[i].weight * nearest[i];
            if (score > pick_score) {
                pick_score = score;
                pick = i;
            }
        }
        if (!centres.empty() && pick_score <= 0) {
            break; // every colour of the picture is in the palette already
        }
        const int c = nearest_lattice(bins[pick].lab, centres);
        centres.push_back(c);
        for (size_t i = 0; i < bins.size(); ++i) {
            nearest[i] = std::min(nearest[i], distance2(bins[i].lab, t.lab[size_t(c)]));
        }
    }
    // Lloyd's iterations with each centre kept on the lattice: a cluster's best lattice colour
    // is the one nearest its mean, in the space the distances are measured in.
    std::vector<size_t> owner(bins.size(), 0);
    for (int round = 0; round < 24; ++round) {
        std::vector<Vec3> sum(centres.size(), Vec3{0, 0, 0});
        std::vector<float> weight(centres.size(), 0);
        for (size_t i = 0; i < bins.size(); ++i) {
            float best = std::numeric_limits<float>::max();
            for (size_t k = 0; k < centres.size(); ++k) {
                const float d = distance2(bins[i].lab, t.lab[size_t(centres[k])]);
                if (d < best) {
                    best = d;
                    owner[i] = k;
                }
            }
            for (size_t c = 0; c < 3; ++c) {
                sum[owner[i]][c] += bins[i].weight * bins[i].lab[c];
            }
            weight[owner[i]] += bins[i].weight;
        }
        std::vector<int> next;
        for (size_t k = 0; k < centres.size(); ++k) {
            if (weight[k] <= 0 || (k == 0 && kept >= 0)) {
                next.push_back(centres[k]);
                continue;
            }
            const Vec3 mean = {sum[k][0] / weight[k], sum[k][1] / weight[k], sum[k][2] / weight[k]};
            std::vector<int> others = next;
            others.insert(others.end(), centres.begin() + long(k) + 1, centres.end());
            next.push_back(nearest_lattice(mean, others));
        }
        if (next == centres) {
            break;
        }
        centres = next;
    }
    std::sort(centres.begin(), centres.end(), [&](int a, int b) {
        return t.lab[size_t(a)][0] < t.lab[size_t(b)][0] ||
               (t.lab[size_t(a)][0] == t.lab[size_t(b)][0] && a < b);
    });
    return centres;
}

// ---- Mapping and dithering ---------------------------------------------------------------------

struct Mapper {
    std::vector<Vec3> linear, lab;

    size_t nearest(const Vec3& c) const {
        const Vec3 l = oklab(c);
        size_t best = 0;
        float best_d = std::numeric_limits<float>::max();
        for (size_t k = 0; k < lab.size(); ++k) {
            const float d = distance2(l, lab[k]);
            if (d < best_d) {
                best_d = d;
                best = k;
            }
        }
        return best;
    }
};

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
            const size_t pick = bar ? bar_pick : map.nearest(want);
            out[i] = static_cast<uint8_t>(pick);
            for (size_t s = 0; s < count; ++s) {
                const int tx = x + shares[s].dx * dir;
                if (tx < 0 || tx >= kWidth || y + shares[s].dy >= kHeight) {
                    continue;
                }
                Vec3& e = error[size_t(shares[s].dy)][size_t(tx + kMargin)];
                for (size_t k = 0; k < 3; ++k) {
                    e[k] += (want[k] - map.linear[pick][k]) * shares[s].part * strength;
                }
            }
        }
        std::rotate(error.begin(), error.begin() + 1, error.end());
        std::fill(error[2].begin(), error[2].end(), Vec3{});
    }
    return out;
}

// bars: 1 where the picture does not reach at all; those pixels take bar_pick, undithered, so
// that the bars are the background colour and nothing else.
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

} // namespace

std::vector<std::array<uint8_t, 3>> choose_palette(const std::vector<std::array<float, 3>>& linear,
                                                   int colours) {
    std::vector<std::array<uint8_t, 3>> out;
    for (const int c : choose_lattice_palette(linear, std::clamp(colours, 1, kColours), -1)) {
        out.push_back({uint8_t(c >> 8), uint8_t((c >> 4) & 15), uint8_t(c & 15)});
    }
    return out;
}

bool convert_picture(const PngPicture& picture, const ImportOptions& o, const Triples& base,
                     Converted& converted, std::string& error) {
    const RgbImage& image = picture.image;
    if (image.width <= 0 || image.height <= 0 ||
        image.rgb.size() != size_t(image.width) * size_t(image.height) * 3 ||
        (picture.has_alpha && picture.alpha.size() != size_t(image.width) * size_t(image.height))) {
        error = "pixel data does not match the picture size";
        return false;
    }
    Placement at{};
    if (!place(picture, o, at, error)) {
        return false;
    }
    const std::vector<float> premultiplied = resample(picture, at, o.upscale);

    // Over the background: the bars, and what shows through translucent pixels.
    const auto& lin = linear_of_byte();
    const Vec3 background = {lin[o.background[0]], lin[o.background[1]], lin[o.background[2]]};
    std::vector<Vec3> frame(size_t{kPixels});
    converted.covered.assign(size_t{kPixels}, 0);
    std::vector<uint8_t> bars(size_t{kPixels}, 0);
    bool any_bar = false;
    for (size_t i = 0; i < size_t{kPixels}; ++i) {
        const float* p = premultiplied.data() + i * 4;
        const float a = std::clamp(p[3], 0.0f, 1.0f);
        bars[i] = p[3] <= 0.0f && p[0] <= 0.0f && p[1] <= 0.0f && p[2] <= 0.0f ? 1 : 0;
        any_bar = any_bar || bars[i] != 0;
        for (size_t k = 0; k < 3; ++k) {
            frame[i][k] = std::clamp(p[k] + background[k] * (1 - a), 0.0f, 1.0f);
        }
        converted.covered[i] = a >= 0.5f ? 1 : 0;
    }

    const Lattice& t = lattice();
    Mapper map;
    std::vector<int> entries; // the palette entry of each colour the mapper has
    Layer& layer = converted.layer;
    layer.palette = base;
    if (o.fixed_count > 0) {
        layer.palette = o.fixed;
        for (int k = 0; k < o.fixed_count && k < kColours; ++k) {
            const uint8_t g = o.fixed[size_t(k) * 3], r = o.fixed[size_t(k) * 3 + 1],
                          b = o.fixed[size_t(k) * 3 + 2];
            const int c =
                lattice_index(std::min<int>(r, 15), std::min<int>(g, 15), std::min<int>(b, 15));
            map.linear.push_back(t.linear[size_t(c)]);
            map.lab.push_back(t.lab[size_t(c)]);
            entries.push_back(k);
        }
    } else {
        // The bars' colour, on the lattice, is one of the palette's when there are bars.
        const int kept = any_bar
                             ? lattice_index((o.background[0] + 8) / 17, (o.background[1] + 8) / 17,
                                             (o.background[2] + 8) / 17)
                             : -1;
        const std::vector<int> chosen =
            choose_lattice_palette(frame, std::clamp(o.colours, 2, kColours), kept);
        for (size_t k = 0; k < chosen.size(); ++k) {
            const int c = chosen[k];
            map.linear.push_back(t.linear[size_t(c)]);
            map.lab.push_back(t.lab[size_t(c)]);
            entries.push_back(static_cast<int>(k));
            layer.palette[k * 3] = uint8_t((c >> 4) & 15);
            layer.palette[k * 3 + 1] = uint8_t(c >> 8);
            layer.palette[k * 3 + 2] = uint8_t(c & 15);
        }
    }
    const size_t bar_pick = map.nearest(background);
    const std::vector<uint8_t> picks = map_pixels(frame, map, o, bars, bar_pick);
    layer.indices.resize(size_t{kPixels});
    for (size_t i = 0; i < picks.size(); ++i) {
        layer.indices[i] = static_cast<uint8_t>(entries[picks[i]]);
    }
    return true;
}

} // namespace picture
