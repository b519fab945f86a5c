#include "host/core/screen/glyph_atlas.h"

#include <cstring>

#include "host/core/screen/compose.h"

namespace host {

namespace {

constexpr char kMagic[8] = {'M', 'P', 'G', 'L', 'Y', 'P', 'H', '\x1a'};
constexpr size_t kHeaderBytes = 16;

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int width_of_key(uint32_t key) {
    if (key <= 0xFF) {
        return kCellWidth;
    }
    const uint32_t j1 = (key >> 8) & 0xFF, j2 = key & 0xFF;
    if ((key >> 16) == 1 && j1 >= 0x21 && j1 <= 0x7E && j2 >= 0x21 && j2 <= 0x7E) {
        return 2 * kCellWidth;
    }
    return 0;
}

} // namespace

std::vector<uint8_t> serialise_atlas(const std::vector<AtlasGlyph>& glyphs) {
    std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
    put32(out, kAtlasVersion);
    put32(out, static_cast<uint32_t>(glyphs.size()));
    for (const AtlasGlyph& g : glyphs) {
        put32(out, g.key);
        out.push_back(static_cast<uint8_t>(g.width));
        const int row_bytes = (g.width + 7) / 8;
        for (int y = 0; y < kCellHeight; ++y) {
            for (int b = 0; b < row_bytes; ++b) {
                uint8_t byte = 0;
                for (int i = 0; i < 8 && 8 * b + i < g.width; ++i) {
                    if (g.mask[static_cast<size_t>(y * g.width + 8 * b + i)] != 0) {
                        byte = static_cast<uint8_t>(byte | 0x80 >> i);
                    }
                }
                out.push_back(byte);
            }
        }
    }
    return out;
}

bool parse_atlas(const uint8_t* data, size_t size, std::vector<AtlasGlyph>& glyphs,
                 std::string& error) {
    glyphs.clear();
    if (size < kHeaderBytes || std::memcmp(data, kMagic, sizeof kMagic) != 0) {
        error = "not a glyph atlas";
        return false;
    }
    if (get32(data + 8) != kAtlasVersion) {
        error = "glyph atlas version " + std::to_string(get32(data + 8)) + ", expected " +
                std::to_string(kAtlasVersion);
        return false;
    }
    const uint32_t count = get32(data + 12);
    size_t at = kHeaderBytes;
    for (uint32_t n = 0; n < count; ++n) {
        if (size - at < 5) {
            error = "glyph atlas ends inside glyph " + std::to_string(n);
            return false;
        }
        AtlasGlyph g;
        g.key = get32(data + at);
        g.width = data[at + 4];
        at += 5;
        if (width_of_key(g.key) == 0 || width_of_key(g.key) != g.width) {
            error = "glyph atlas has a bad key or width at glyph " + std::to_string(n);
            return false;
        }
        const size_t row_bytes = static_cast<size_t>(g.width + 7) / 8;
        if (size - at < row_bytes * kCellHeight) {
            error = "glyph atlas ends inside glyph " + std::to_string(n);
            return false;
        }
        g.mask.assign(static_cast<size_t>(g.width * kCellHeight), 0);
        for (int y = 0; y < kCellHeight; ++y) {
            for (int x = 0; x < g.width; ++x) {
                const uint8_t byte = data[at + static_cast<size_t>(y) * row_bytes + x / 8];
                g.mask[static_cast<size_t>(y * g.width + x)] = (byte >> (7 - x % 8)) & 1;
            }
        }
        at += row_bytes * kCellHeight;
        glyphs.push_back(std::move(g));
    }
    if (at != size) {
        error = "glyph atlas has " + std::to_string(size - at) + " bytes after its last glyph";
        return false;
    }
    return true;
}

} // namespace host
