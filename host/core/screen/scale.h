// How the window fits the 1120 x 750 screen into a window of any size, and the scaler that
// does it on the CPU:
// - the picture keeps its proportions and is centred, with black bars where the window's
//   proportions differ (letterbox);
// - enlarged, each window pixel is the average of the screen pixels it covers, by the share of
//   each (area coverage): at most two a side, so a window pixel inside one screen pixel is that
//   pixel exactly and only the one at each pixel edge blends. Single-pixel dither and the panel
//   digits stay whole at every size, at 1.25x as at 2x, and a whole factor is the plain
//   enlargement;
// - reduced (a window smaller than the screen), the linear blend around each pixel's centre.
// The largest whole factor that fits is the GPU path's first step (a nearest-neighbour copy),
// and with integer-only scaling the picture is shown at that factor alone, the rest bars.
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
// Bars are not touched. Fixed point throughout, weights in 1/256ths: the same input gives the
// same pixels on every machine.
void sharp_scale(const uint32_t* source, int source_pitch, const ScaleLayout& layout,
                 uint32_t* dest, int dest_pitch);

} // namespace host
