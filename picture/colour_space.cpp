// The colour spaces of the conversion and the 4,096 colours of the lattice.
#include "picture/convert_steps.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace picture::convert_steps {

namespace {

float lab_f_inverse(float f) {
    return f > kLabEdge ? f * f * f : 3 * kLabEdge * kLabEdge * (f - 4.0f / 29.0f);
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

} // namespace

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

} // namespace picture::convert_steps
