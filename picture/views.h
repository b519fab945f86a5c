// Pictures going out: what each view of a document shows, as colour indices, and the files
// they are written to. The composite as a bitmap is the editor's own export (model.h); the
// other views use the same 16-colour bitmap layout built here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/document.h"

namespace picture {

enum class ViewKind { composite, layer0, layer1, mask, backdrop };

struct View {
    ViewKind kind = ViewKind::composite;
    uint8_t backdrop = 0; // for ViewKind::backdrop: the colour where the mask hides layer 0
};

// The colour index of every pixel, top row first. The mask view gives 15 where the mask bit is
// 1 (layer 0 shows) and 0 where it is 0.
std::vector<uint8_t> view_indices(const Document& document, const View& view);

// The palette a view is shown in, as 4-bit green, red, blue triples: the document's palette,
// except for the mask view, which is black (entry 0) and white (entry 15) whatever the
// document's colours are.
Triples view_palette(const Document& document, const View& view);

// A 640 x 400, 4-bit bitmap laid out as the editor's export: 54-byte header, colour table of
// the 16 triples widened by 17, bottom row first. 128,118 bytes.
std::vector<uint8_t> build_bmp(const std::vector<uint8_t>& indices, const Triples& palette);

// The 16 entries widened to 8 bits, red, green, blue, for a PNG palette.
std::vector<std::array<uint8_t, 3>> widened_palette(const Triples& palette);

} // namespace picture
