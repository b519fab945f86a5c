// The palette chosen for a frame: k-means in CIELAB, then kept on the 4-bit lattice.
#include "picture/convert_steps.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace picture {

namespace convert_steps {

namespace {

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

} // namespace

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

} // namespace convert_steps

std::vector<std::array<uint8_t, 3>> choose_palette(const std::vector<std::array<float, 3>>& linear,
                                                   int colours) {
    std::vector<std::array<uint8_t, 3>> out;
    for (const int c :
         convert_steps::choose_lattice_palette(linear, std::clamp(colours, 1, kColours), -1)) {
        out.push_back({uint8_t(c >> 8), uint8_t((c >> 4) & 15), uint8_t(c & 15)});
    }
    return out;
}

} // namespace picture
