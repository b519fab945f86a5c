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

// CIELAB (D65, divided by 100), from linear sRGB and back: distances there follow what the eye
// sees far better than in RGB. Its straight segment near black keeps the darkest colours as
// close as they look; a pure cube root (as Oklab has) pulls them apart, and a palette chosen
// there spends its colours on near-blacks.
constexpr float kLabEdge = 6.0f / 29.0f;

float lab_f(float t) {
    return t > kLabEdge * kLabEdge * kLabEdge ? std::cbrt(t)
                                              : t / (3 * kLabEdge * kLabEdge) + 4.0f / 29.0f;
}

float lab_f_inverse(float f) {
    return f > kLabEdge ? f * f * f : 3 * kLabEdge * kLabEdge * (f - 4.0f / 29.0f);
}

Vec3 lab_of(const Vec3& c) {
    const float r = std::clamp(c[0], 0.0f, 1.0f);
    const float g = std::clamp(c[1], 0.0f, 1.0f);
    const float b = std::clamp(c[2], 0.0f, 1.0f);
    // XYZ over the white point's.
    const float x = lab_f((0.4124564f * r + 0.3575761f * g + 0.1804375f * b) / 0.95047f);
    const float y = lab_f(0.2126729f * r + 0.7151522f * g + 0.0721750f * b);
    const float z = lab_f((0.0193339f * r + 0.1191920f * g + 0.9503041f * b) / 1.08883f);
    return {1.16f * y - 0.16f, 5.0f * (x - y), 2.0f * (y - z)};
}

Vec3 linear_of_lab(const Vec3& lab) {
    const float fy = (lab[0] + 0.16f) / 1.16f;
    const float x = lab_f_inverse(fy + lab[1] / 5.0f) * 0.95047f;
    const float y = lab_f_inverse(fy);
    const float z = lab_f_inverse(fy - lab[2] / 2.0f) * 1.08883f;
    return {3.2404542f * x - 1.5371385f * y - 0.4985314f * z,
            -0.9692660f * x + 1.8760108f * y + 0.0415560f * z,
            0.0556434f * x - 0.2040259f * y + 1.0572252f * z};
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
            t.lab[size_t(i)] = lab_of(t.linear[size_t(i)]);
        }
        return t;
    }();
    return table;
}

int lattice_index(int r, int g, int b) {
    return r * 256 + g * 16 + b;
}

// The lattice colour nearest to a CIELAB point and not in `used`: the rounding of the point
// in 4-bit sRGB and its neighbours, the whole lattice if they are all taken. A grey point
// (a grey photo's colours, a pencil sketch's) takes the nearest free grey even where a tinted
// colour lies nearer: between two greys of the lattice there are tinted colours of the
// lightness between, and a grey picture given those shows a cast the eye catches at once.
int nearest_lattice(const Vec3& lab, const std::vector<int>& used) {
    const Lattice& t = lattice();
    const auto taken = [&](int i) { return std::find(used.begin(), used.end(), i) != used.end(); };
    constexpr float kGrey = 0.015f; // chroma (CIELAB over 100) the eye takes for no tint
    if (lab[1] * lab[1] + lab[2] * lab[2] < kGrey * kGrey) {
        int best = -1;
        float best_d = std::numeric_limits<float>::max();
        for (int v = 0; v < 16; ++v) {
            const int i = lattice_index(v, v, v);
            const float d = distance2(t.lab[size_t(i)], lab);
            if (d < best_d && !taken(i)) {
                best_d = d;
                best = i;
            }
        }
        if (best >= 0) {
            return best;
        }
    }
    const Vec3 lin = linear_of_lab(lab);
    int centre[3];
    for (size_t c = 0; c < 3; ++c) {
        centre[c] = static_cast<int>(std::lround(linear_to_srgb(lin[c]) * 15.0f));
    }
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
        const Vec3 lab = lab_of(c);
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

struct Box {
    size_t begin, end; // a run of the bins, which are sorted within it along its split axis
    double error;      // the weighted squared distance of its bins from their mean
};

Vec3 weighted_mean(const std::vector<Bin>& bins, size_t begin, size_t end, float& weight) {
    double sum[3] = {0, 0, 0}, w = 0;
    for (size_t i = begin; i < end; ++i) {
        for (size_t c = 0; c < 3; ++c) {
            sum[c] += double(bins[i].weight) * bins[i].lab[c];
        }
        w += bins[i].weight;
    }
    weight = static_cast<float>(w);
    if (w <= 0) {
        return {0, 0, 0};
    }
    return {float(sum[0] / w), float(sum[1] / w), float(sum[2] / w)};
}

double box_error(const std::vector<Bin>& bins, size_t begin, size_t end) {
    float w = 0;
    const Vec3 m = weighted_mean(bins, begin, end, w);
    double e = 0;
    for (size_t i = begin; i < end; ++i) {
        e += double(bins[i].weight) * distance2(bins[i].lab, m);
    }
    return e;
}

// The first centres: the colours cut into boxes, each time the box with the largest error cut
// across its widest axis where the two halves' errors add up least (variance-minimising cuts
// give k-means a start near its best, and the same start every time).
std::vector<Vec3> split_boxes(std::vector<Bin> bins, size_t count) {
    std::vector<Box> boxes = {{0, bins.size(), box_error(bins, 0, bins.size())}};
    while (boxes.size() < count) {
        size_t worst = 0;
        for (size_t b = 1; b < boxes.size(); ++b) {
            if (boxes[b].error > boxes[worst].error) {
                worst = b;
            }
        }
        Box& box = boxes[worst];
        if (box.end - box.begin < 2 || box.error <= 0) {
            break;
        }
        // The axis of the largest weighted variance.
        float w = 0;
        const Vec3 m = weighted_mean(bins, box.begin, box.end, w);
        double spread[3] = {0, 0, 0};
        for (size_t i = box.begin; i < box.end; ++i) {
            for (size_t c = 0; c < 3; ++c) {
                const double d = bins[i].lab[c] - m[c];
                spread[c] += bins[i].weight * d * d;
            }
        }
        const size_t axis = spread[0] >= spread[1] && spread[0] >= spread[2] ? 0
                            : spread[1] >= spread[2]                         ? 1
                                                                             : 2;
        std::stable_sort(bins.begin() + long(box.begin), bins.begin() + long(box.end),
                         [axis](const Bin& a, const Bin& b) { return a.lab[axis] < b.lab[axis]; });
        // Along that axis, the cut whose halves have the least error: with prefix sums of
        // weight, weighted value and weighted square of all three channels.
        const size_t n = box.end - box.begin;
        std::vector<double> pw(n + 1, 0), pv(3 * (n + 1), 0), pq(n + 1, 0);
        for (size_t i = 0; i < n; ++i) {
            const Bin& b = bins[box.begin + i];
            pw[i + 1] = pw[i] + b.weight;
            double q = 0;
            for (size_t c = 0; c < 3; ++c) {
                pv[3 * (i + 1) + c] = pv[3 * i + c] + double(b.weight) * b.lab[c];
                q += double(b.lab[c]) * b.lab[c];
            }
            pq[i + 1] = pq[i] + b.weight * q;
        }
        const auto part_error = [&](size_t from, size_t to) {
            const double wt = pw[to] - pw[from];
            double e = pq[to] - pq[from];
            for (size_t c = 0; c < 3; ++c) {
                const double v = pv[3 * to + c] - pv[3 * from + c];
                e -= v * v / wt;
            }
            return std::max(0.0, e);
        };
        size_t cut = 1;
        double best = std::numeric_limits<double>::max();
        for (size_t k = 1; k < n; ++k) {
            const double e = part_error(0, k) + part_error(k, n);
            if (e < best) {
                best = e;
                cut = k;
            }
        }
        const Box low = {box.begin, box.begin + cut, part_error(0, cut)};
        const Box high = {box.begin + cut, box.end, part_error(cut, n)};
        box = low;
        boxes.push_back(high);
    }
    std::vector<Vec3> centres;
    for (const Box& b : boxes) {
        float w = 0;
        centres.push_back(weighted_mean(bins, b.begin, b.end, w));
    }
    return centres;
}

// Lloyd's iterations: each bin to its nearest centre, each centre to the mean of its bins; the
// first `fixed` centres stay where they are. owner gets each bin's centre.
void lloyd(const std::vector<Bin>& bins, std::vector<Vec3>& centres, size_t fixed, int rounds,
           std::vector<size_t>& owner) {
    owner.assign(bins.size(), 0);
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::array<double, 3>> sum(centres.size(), {0, 0, 0});
        std::vector<double> weight(centres.size(), 0);
        for (size_t i = 0; i < bins.size(); ++i) {
            float best = std::numeric_limits<float>::max();
            for (size_t k = 0; k < centres.size(); ++k) {
                const float d = distance2(bins[i].lab, centres[k]);
                if (d < best) {
                    best = d;
                    owner[i] = k;
                }
            }
            for (size_t c = 0; c < 3; ++c) {
                sum[owner[i]][c] += double(bins[i].weight) * bins[i].lab[c];
            }
            weight[owner[i]] += bins[i].weight;
        }
        float moved = 0;
        for (size_t k = fixed; k < centres.size(); ++k) {
            if (weight[k] <= 0) {
                continue;
            }
            const Vec3 mean = {float(sum[k][0] / weight[k]), float(sum[k][1] / weight[k]),
                               float(sum[k][2] / weight[k])};
            moved = std::max(moved, distance2(mean, centres[k]));
            centres[k] = mean;
        }
        if (moved < 1e-10f) {
            break;
        }
    }
}

// Each colour in turn tried at its 26 lattice neighbours, kept where the picture's colours,
// each at its nearest palette colour, lie nearer in all: the last step that putting means on
// the lattice cannot take, since the best lattice colour for a cluster need not be the one
// nearest its mean once the pixels it would take from its neighbours count.
void refine_on_lattice(const std::vector<Bin>& bins, std::vector<int>& centres, size_t fixed) {
    const Lattice& t = lattice();
    const size_t n = centres.size();
    // Each bin's nearest colour, its distance and the next nearest's, found again only after a
    // colour moved; then each bin's distance to the palette without colour k is one of the two.
    std::vector<float> first(bins.size()), second(bins.size()), without(bins.size());
    std::vector<size_t> nearest(bins.size()), near;
    bool stale = true;
    for (int pass = 0; pass < 2; ++pass) {
        bool changed = false;
        for (size_t k = fixed; k < n; ++k) {
            for (size_t i = 0; stale && i < bins.size(); ++i) {
                first[i] = second[i] = std::numeric_limits<float>::max();
                for (size_t j = 0; j < n; ++j) {
                    const float d = distance2(bins[i].lab, t.lab[size_t(centres[j])]);
                    if (d < first[i]) {
                        second[i] = first[i];
                        first[i] = d;
                        nearest[i] = j;
                    } else if (d < second[i]) {
                        second[i] = d;
                    }
                }
            }
            stale = false;
            // Only the bins some neighbour of colour k could take count (by the triangle
            // inequality, those less than the farthest neighbour's distance further from k than
            // from the rest of the palette); the others add the same to every neighbour's cost.
            const int r0 = centres[k] >> 8, g0 = (centres[k] >> 4) & 15, b0 = centres[k] & 15;
            const Vec3& at = t.lab[size_t(centres[k])];
            float reach = 0;
            for (int r = std::max(0, r0 - 1); r <= std::min(15, r0 + 1); ++r) {
                for (int g = std::max(0, g0 - 1); g <= std::min(15, g0 + 1); ++g) {
                    for (int b = std::max(0, b0 - 1); b <= std::min(15, b0 + 1); ++b) {
                        reach =
                            std::max(reach, distance2(at, t.lab[size_t(lattice_index(r, g, b))]));
                    }
                }
            }
            reach = std::sqrt(reach);
            near.clear();
            for (size_t i = 0; i < bins.size(); ++i) {
                const float rest = nearest[i] == k ? second[i] : first[i];
                if (std::sqrt(distance2(bins[i].lab, at)) - reach < std::sqrt(rest)) {
                    near.push_back(i);
                    without[near.size() - 1] = rest;
                }
            }
            const auto cost = [&](int c) {
                double e = 0;
                for (size_t m = 0; m < near.size(); ++m) {
                    const Bin& bin = bins[near[m]];
                    e += double(bin.weight) *
                         std::min(without[m], distance2(bin.lab, t.lab[size_t(c)]));
                }
                return e;
            };
            double best = cost(centres[k]);
            int best_c = centres[k];
            for (int r = std::max(0, r0 - 1); r <= std::min(15, r0 + 1); ++r) {
                for (int g = std::max(0, g0 - 1); g <= std::min(15, g0 + 1); ++g) {
                    for (int b = std::max(0, b0 - 1); b <= std::min(15, b0 + 1); ++b) {
                        const int c = lattice_index(r, g, b);
                        if (std::find(centres.begin(), centres.end(), c) != centres.end()) {
                            continue;
                        }
                        const double e = cost(c);
                        if (e < best) {
                            best = e;
                            best_c = c;
                        }
                    }
                }
            }
            if (best_c != centres[k]) {
                centres[k] = best_c;
                changed = stale = true;
            }
        }
        if (!changed) {
            break;
        }
    }
}

// kept: a lattice colour the palette must hold as it is (the bars' colour), or -1.
std::vector<int> choose_lattice_palette(const std::vector<Vec3>& linear, int colours, int kept) {
    const Lattice& t = lattice();
    const std::vector<Bin> bins = histogram(linear);
    const size_t fixed = kept >= 0 ? 1 : 0;
    const size_t wanted = std::min(size_t(colours), bins.size() + fixed);
    // Free k-means in CIELAB first: on the lattice alone, centres get stuck where a cluster's
    // mean rounds to a colour a neighbour holds.
    std::vector<Vec3> free_centres;
    if (kept >= 0) {
        free_centres.push_back(t.lab[size_t(kept)]);
    }
    for (const Vec3& c : split_boxes(bins, wanted - fixed)) {
        free_centres.push_back(c);
    }
    std::vector<size_t> owner;
    lloyd(bins, free_centres, fixed, 16, owner);

    // Then onto the lattice, the heaviest cluster choosing first.
    std::vector<float> weight(free_centres.size(), 0);
    for (size_t i = 0; i < bins.size(); ++i) {
        weight[owner[i]] += bins[i].weight;
    }
    std::vector<size_t> order(free_centres.size());
    for (size_t k = 0; k < order.size(); ++k) {
        order[k] = k;
    }
    std::stable_sort(order.begin() + long(fixed), order.end(),
                     [&](size_t a, size_t b) { return weight[a] > weight[b]; });
    std::vector<int> centres(free_centres.size(), -1);
    std::vector<int> used;
    for (const size_t k : order) {
        centres[k] = k < fixed ? kept : nearest_lattice(free_centres[k], used);
        used.push_back(centres[k]);
    }
    // Lloyd's iterations with each centre kept on the lattice: a cluster's best lattice colour
    // is the one nearest its mean, in the space the distances are measured in.
    for (int round = 0; round < 8; ++round) {
        std::vector<Vec3> at(centres.size());
        for (size_t k = 0; k < centres.size(); ++k) {
            at[k] = t.lab[size_t(centres[k])];
        }
        std::vector<Vec3> means = at;
        lloyd(bins, means, fixed, 1, owner);
        std::vector<int> next = centres;
        for (size_t k = fixed; k < centres.size(); ++k) {
            std::vector<int> others;
            for (size_t j = 0; j < centres.size(); ++j) {
                if (j != k) {
                    others.push_back(next[j]);
                }
            }
            next[k] = nearest_lattice(means[k], others);
        }
        if (next == centres) {
            break;
        }
        centres = next;
    }
    refine_on_lattice(bins, centres, fixed);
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
        const Vec3 l = lab_of(c);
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
