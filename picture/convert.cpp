#include "picture/convert.h"

#include <algorithm>

#include "picture/convert_steps.h"

namespace picture {

using namespace convert_steps;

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
