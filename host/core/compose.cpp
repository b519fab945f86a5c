#include "host/core/compose.h"

#include <array>
#include <cstring>

#include "host/core/glyph_atlas.h"
#include "machine/machine.h"

namespace host {

namespace {

constexpr std::array<uint32_t, 256> build_spread() {
    std::array<uint32_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        uint32_t v = 0;
        for (int i = 0; i < 8; ++i) {
            if ((b >> (7 - i)) & 1) {
                v |= 1u << (4 * i);
            }
        }
        t[b] = v;
    }
    return t;
}
constexpr std::array<uint32_t, 256> kSpread = build_spread();

uint32_t argb(int r, int g, int b) {
    return 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
           static_cast<uint32_t>(b);
}

// The mouse driver's arrow: '#' outline (black), '.' fill (white).
const char* const kArrow[] = {
    "#",        "##",       "#.#",       "#..#",       "#...#",       "#....#",
    "#.....#",  "#......#", "#.......#", "#........#", "#.....#####", "#..#..#",
    "#.# #..#", "##  #..#", "#    #..#", "      #..#", "       ##",
};

} // namespace

bool TextFont::load_atlas(const uint8_t* data, size_t size, std::string& error) {
    std::vector<AtlasGlyph> glyphs;
    if (!parse_atlas(data, size, glyphs, error)) {
        return false;
    }
    cache_.clear();
    for (AtlasGlyph& g : glyphs) {
        Glyph& to = cache_[g.key];
        to.width = g.width;
        to.mask = std::move(g.mask);
    }
    from_atlas_ = true;
    return true;
}

const TextFont::Glyph& TextFont::narrow(uint8_t code) {
    auto it = cache_.find(code);
    if (it != cache_.end()) {
        return it->second;
    }
    return from_atlas_ ? blank_ : render(code, false);
}

const TextFont::Glyph& TextFont::wide(uint8_t j1, uint8_t j2) {
    if (j1 < 0x21 || j1 > 0x7E || j2 < 0x21 || j2 > 0x7E) {
        return blank_wide_;
    }
    const uint32_t key = atlas_wide_key(j1, j2);
    auto it = cache_.find(key);
    if (it != cache_.end()) {
        return it->second;
    }
    return from_atlas_ ? blank_wide_ : render(key, true);
}

void compose_screen(const pc98::Machine& machine, TextFont& font, Frame& frame,
                    ComposeOptions options) {
    constexpr int W = Frame::kWidth;
    constexpr int H = Frame::kHeight;
    uint32_t* out = frame.pixels.data();
    const pc98::Graphics& gfx = machine.gfx;

    // Graphics through the palette.
    if (!gfx.display_on()) {
        std::fill(frame.pixels.begin(), frame.pixels.end(), argb(0, 0, 0));
    } else {
        std::array<uint32_t, 16> colour{};
        for (int i = 0; i < 16; ++i) {
            const pc98::Graphics::Rgb4 p = gfx.palette(i);
            colour[i] = argb((p.r & 15) * 17, (p.g & 15) * 17, (p.b & 15) * 17);
        }
        // Two neighbouring pixels at a time: byte j of idx holds the colour indexes of pixels
        // 2j (low nibble) and 2j + 1 (high nibble), and pair[] gives both colours at once.
        std::array<std::array<uint32_t, 2>, 256> pair{};
        for (int b = 0; b < 256; ++b) {
            pair[b] = {colour[b & 15], colour[b >> 4]};
        }
        const uint8_t* p0 = gfx.plane(0);
        const uint8_t* p1 = gfx.plane(1);
        const uint8_t* p2 = gfx.plane(2);
        const uint8_t* p3 = gfx.plane(3);
        for (int i = 0; i < H * pc98::Graphics::kRowBytes; ++i) {
            const uint32_t idx =
                kSpread[p0[i]] | kSpread[p1[i]] << 1 | kSpread[p2[i]] << 2 | kSpread[p3[i]] << 3;
            uint32_t* px = out + i * 8;
            for (int j = 0; j < 4; ++j) {
                std::memcpy(px + 2 * j, pair[(idx >> (8 * j)) & 0xFF].data(), 8);
            }
        }
    }

    // The text screen in front.
    const pc98::TextVram& text = machine.text;
    for (int row = 0; row < pc98::TextVram::kRows; ++row) {
        for (int col = 0; col < pc98::TextVram::kColumns; ++col) {
            const uint8_t attr = text.attribute(col, row);
            if ((attr & 0x01) == 0) {
                continue; // secret: nothing drawn
            }
            const bool reverse = (attr & 0x04) != 0;
            const bool underline = (attr & 0x08) != 0;
            const uint16_t cell = text.cell(col, row);
            const auto first = static_cast<uint8_t>(cell & 0xFF);
            const auto second = static_cast<uint8_t>(cell >> 8);
            const TextFont::Glyph* glyph = nullptr;
            int offset = 0;
            if (second == 0) {
                if ((first == 0x00 || first == 0x20) && !reverse && !underline) {
                    continue;
                }
                glyph = &font.narrow(first);
            } else if (first & 0x80) {
                glyph = &font.wide(static_cast<uint8_t>((first & 0x7F) + 0x20), second);
                offset = kCellWidth;
            } else {
                glyph = &font.wide(static_cast<uint8_t>(first + 0x20), second);
            }
            const uint32_t ink =
                argb(attr & 0x40 ? 255 : 0, attr & 0x80 ? 255 : 0, attr & 0x20 ? 255 : 0);
            const int x0 = col * kCellWidth;
            const int y0 = row * kCellHeight;
            for (int y = 0; y < kCellHeight; ++y) {
                const uint8_t* m = glyph->mask.data() + y * glyph->width + offset;
                uint32_t* px = out + (y0 + y) * W + x0;
                const bool line = underline && y == kGlyphTop + kGlyphHeight - 1;
                for (int x = 0; x < kCellWidth; ++x) {
                    if (((m[x] != 0) || line) != reverse) {
                        px[x] = ink;
                    }
                }
            }
        }
    }

    if (options.mouse_cursor && machine.mouse.cursor_visible()) {
        const int mx = machine.mouse.x();
        const int my = machine.mouse.y();
        for (size_t r = 0; r < std::size(kArrow); ++r) {
            const int y = my + static_cast<int>(r);
            for (int c = 0; kArrow[r][c] != '\0'; ++c) {
                const int x = mx + c;
                if (x >= W || y >= H || kArrow[r][c] == ' ') {
                    continue;
                }
                out[y * W + x] = kArrow[r][c] == '#' ? argb(0, 0, 0) : argb(255, 255, 255);
            }
        }
    }
}

RgbImage frame_to_rgb(const Frame& frame) {
    RgbImage image;
    image.width = Frame::kWidth;
    image.height = Frame::kHeight;
    image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    for (size_t i = 0; i < frame.pixels.size(); ++i) {
        const uint32_t p = frame.pixels[i];
        image.rgb[3 * i] = static_cast<uint8_t>(p >> 16);
        image.rgb[3 * i + 1] = static_cast<uint8_t>(p >> 8);
        image.rgb[3 * i + 2] = static_cast<uint8_t>(p);
    }
    return image;
}

} // namespace host
