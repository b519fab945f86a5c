// The glyph atlas: every glyph the text screen can show, rendered once from the packaged fonts
// by maskpaint-glyphs at build time, for a host that cannot run FreeType (the page). A host
// composing from the atlas shows exactly the pixels of one rendering on first use.
//
// File format (little-endian; a new layout takes a new version):
//   0   8  magic "MPGLYPH\x1a"
//   8   4  format version, 1
//   12  4  number of glyphs N
//   16  .. N glyphs, each: 4 key (the cell code 00h..FFh, or 10000h | j1 << 8 | j2 for a
//          double-width character), 1 width (14, or 28 for a double-width key), then
//          kCellHeight rows of (width + 7) / 8 bytes, the leftmost pixel in bit 7.
// Glyphs with no pixel set are left out: a missing key is a blank cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

constexpr uint32_t kAtlasVersion = 1;

constexpr uint32_t atlas_wide_key(uint8_t j1, uint8_t j2) {
    return 0x10000u | static_cast<uint32_t>(j1) << 8 | j2;
}

struct AtlasGlyph {
    uint32_t key = 0;
    int width = 0;             // 14 or 28
    std::vector<uint8_t> mask; // kCellHeight rows of width bytes, 1 where set
};

std::vector<uint8_t> serialise_atlas(const std::vector<AtlasGlyph>& glyphs);
// Pure: checks magic, version, every key, width and length. On failure returns false with a
// one-line reason.
bool parse_atlas(const uint8_t* data, size_t size, std::vector<AtlasGlyph>& glyphs,
                 std::string& error);

} // namespace host
