// How the window fits the 1120 x 750 screen into a window of any size, and the scaler that
// does it on the CPU. The rule ("sharp bilinear"):
// - the picture keeps its proportions and is centred, with black bars where the window's
//   proportions differ (letterbox);
// - it is first enlarged by the largest whole factor that fits, each pixel a factor x factor
//   block (nearest neighbour), so single-pixel dither and the panel digits stay whole;
// - what remains of the window's size is bridged by linear filtering of that enlarged image,
//   which blurs at most a one-pixel seam between blocks instead of doubling some columns.
// With integer-only scaling the second step is left out: the picture is shown at the whole
// factor, and the rest of the window is bars. A window smaller than the screen gets the
// linear step alone (factor 1), in both modes.
#pragma once

#include <cstdint>

namespace host {

struct ScaleLayout {
    int factor = 1;        // the whole enlargement, 1 or more
    int x = 0, y = 0;      // the picture's top left corner in the window's pixels
    int w = 0, h = 0;      // the picture's size in the window's pixels
    bool filtered() const; // whether the linear step is needed (w, h not factor times the source)
    int source_w = 0, source_h = 0;
};

// Where a source_w x source_h picture goes in a window_w x window_h drawable.
ScaleLayout scale_layout(int source_w, int source_h, int window_w, int window_h, bool integer_only);

// A window pixel as the source pixel under it, clamped to the picture (a position on a bar
// goes to the nearest edge).
void window_to_source(const ScaleLayout& layout, int wx, int wy, int& sx, int& sy);

// Scales source (source_w x source_h pixels 0xAARRGGBB, `source_pitch` pixels apart) into the
// layout's rectangle of dest (`dest_pitch` pixels apart; dest points at the window's pixel 0,0).
// Bars are not touched. Fixed point throughout: the same input gives the same pixels on every
// machine. Each output pixel is the linear blend of the enlarged image at the output pixel's
// centre, with 8-bit weights; when the picture is exactly factor times the source, the blend
// weights are all whole and the result is the plain enlargement.
void sharp_scale(const uint32_t* source, int source_pitch, const ScaleLayout& layout,
                 uint32_t* dest, int dest_pitch);

} // namespace host
