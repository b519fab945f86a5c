// A maskpaint picture as the vel tool holds it on this computer: the 16 palette triples and the
// nine planes exactly as the editor keeps them (planes 0..3 layer 0, 4..7 layer 1, 8 the mask;
// 400 rows of 80 bytes, most significant bit = leftmost pixel). Files are read and written only
// by the editor's own code running on the machine model (model.h); this is what goes in and out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace picture {

constexpr int kWidth = 640;
constexpr int kHeight = 400;
constexpr int kPixels = kWidth * kHeight;
constexpr int kPlanes = 9;
constexpr int kMask = 8;
constexpr int kPlaneBytes = 32000;
constexpr int kColours = 16;

// Entry i is green, red, blue, each an intensity 0..15, at 3 x i.
using Triples = std::array<uint8_t, kColours * 3>;
// One 8-bit RGB colour.
using Rgb = std::array<uint8_t, 3>;

struct Document {
    Triples palette{};
    std::array<std::array<uint8_t, kPlaneBytes>, kPlanes> planes{};

    // Colour index 0..15 of a pixel of layer 0 or 1.
    uint8_t colour(int layer, int x, int y) const;
    void set_colour(int layer, int x, int y, uint8_t colour);
    // Mask bit: true where the picture shows layer 0.
    bool mask(int x, int y) const;
    void set_mask(int x, int y, bool on);
    // The packed colour 0GRBh of entry i.
    uint16_t packed(int entry) const;
    // Entry i widened to 8 bits per component (v x 17), red, green, blue.
    Rgb rgb(int entry) const;
};

// The packed colour 0GRBh of a green, red, blue triple.
constexpr uint16_t pack(uint8_t green, uint8_t red, uint8_t blue) {
    return static_cast<uint16_t>(green * 256 + red * 16 + blue);
}

} // namespace picture
