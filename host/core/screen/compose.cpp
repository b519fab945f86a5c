#include "host/core/screen/compose.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "host/core/screen/glyph_atlas.h"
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
static_assert(std::size(kArrow) == kArrowHeight);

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
    return from_atlas_ && !wide_on_first_use_ ? blank_wide_ : render(key, true);
}

void compose_screen(const pc98::Machine& machine, TextFont& font, Frame& frame,
                    ComposeOptions options) {
    compose_rows(machine, font, frame.pixels.data(), Frame::kWidth, 0, Frame::kHeight, options);
}

void compose_rows(const pc98::Machine& machine, TextFont& font, uint32_t* out, int pitch,
                  int row_begin, int row_end, ComposeOptions options) {
    constexpr int W = Frame::kWidth;
    constexpr int H = Frame::kHeight;
    row_begin = std::max(row_begin, 0);
    row_end = std::min(row_end, H);
    if (row_begin >= row_end) {
        return;
    }
    const pc98::Graphics& gfx = machine.gfx;
    auto row = [&](int y) { return out + static_cast<ptrdiff_t>(y) * pitch; };

    // Graphics through the palette.
    if (!gfx.display_on()) {
        for (int y = row_begin; y < row_end; ++y) {
            std::fill(row(y), row(y) + W, argb(0, 0, 0));
        }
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
        constexpr int kRowBytes = pc98::Graphics::kRowBytes;
        for (int y = row_begin; y < row_end; ++y) {
            const uint8_t* p0 = gfx.plane(0) + y * kRowBytes;
            const uint8_t* p1 = gfx.plane(1) + y * kRowBytes;
            const uint8_t* p2 = gfx.plane(2) + y * kRowBytes;
            const uint8_t* p3 = gfx.plane(3) + y * kRowBytes;
            uint32_t* line = row(y);
            for (int i = 0; i < kRowBytes; ++i) {
                const uint32_t idx = kSpread[p0[i]] | kSpread[p1[i]] << 1 | kSpread[p2[i]] << 2 |
                                     kSpread[p3[i]] << 3;
                uint32_t* px = line + i * 8;
                for (int j = 0; j < 4; ++j) {
                    std::memcpy(px + 2 * j, pair[(idx >> (8 * j)) & 0xFF].data(), 8);
                }
            }
        }
    }

    // The text screen in front, in the cell rows that meet the rows composed.
    const pc98::TextVram& text = machine.text;
    const int first_cell_row = row_begin / kCellHeight;
    const int end_cell_row = std::min(pc98::TextVram::kRows, (row_end - 1) / kCellHeight + 1);
    for (int cell_row = first_cell_row; cell_row < end_cell_row; ++cell_row) {
        const int y0 = cell_row * kCellHeight;
        const int y_begin = std::max(row_begin - y0, 0);
        const int y_end = std::min(row_end - y0, kCellHeight);
        for (int col = 0; col < pc98::TextVram::kColumns; ++col) {
            const uint8_t attr = text.attribute(col, cell_row);
            if ((attr & 0x01) == 0) {
                continue; // secret: nothing drawn
            }
            const bool reverse = (attr & 0x04) != 0;
            const bool underline = (attr & 0x08) != 0;
            const uint16_t cell = text.cell(col, cell_row);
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
            for (int y = y_begin; y < y_end; ++y) {
                const uint8_t* m = glyph->mask.data() + y * glyph->width + offset;
                uint32_t* px = row(y0 + y) + x0;
                const bool line = underline && y == kGlyphTop + kGlyphHeight - 1;
                for (int x = 0; x < kCellWidth; ++x) {
                    if (((m[x] != 0) || line) != reverse) {
                        px[x] = ink;
                    }
                }
            }
        }
    }

    // The host's own text: one text row's cells from column col0 on, `columns` wide, each
    // glyph in ink on paper, clipped to the rows asked for.
    auto host_text = [&](int text_row, int col0, int columns, const std::string& line, uint32_t ink,
                         uint32_t paper) {
        const int y0 = text_row * kCellHeight;
        const int top = std::max(row_begin, y0), bottom = std::min(row_end, y0 + kCellHeight);
        for (int col = 0; col < columns && top < bottom; ++col) {
            const auto c = static_cast<size_t>(col) < line.size()
                               ? static_cast<uint8_t>(line[static_cast<size_t>(col)])
                               : uint8_t{' '};
            const TextFont::Glyph& glyph = font.narrow(c >= 0x20 && c < 0x7F ? c : '?');
            for (int y = top; y < bottom; ++y) {
                const uint8_t* m = glyph.mask.data() + (y - y0) * glyph.width;
                uint32_t* px = row(y) + (col0 + col) * kCellWidth;
                for (int x = 0; x < kCellWidth; ++x) {
                    px[x] = m[x] != 0 ? ink : paper;
                }
            }
        }
    };
    if (options.host_line != nullptr) {
        host_text(kHostLineRow, 0, pc98::TextVram::kColumns, options.host_line, argb(255, 255, 0),
                  argb(170, 0, 0));
    }
    if (options.host_card != nullptr) {
        // A blank row above and below the lines and a blank column each side, in the card's
        // paper, so it stands clear of the picture.
        const uint32_t ink = argb(255, 255, 255), paper = argb(0, 0, 136);
        const int lines =
            std::min<int>(static_cast<int>(options.host_card->size()), kHostCardRows - 2);
        for (int r = 0; r < lines + 2; ++r) {
            const std::string card_line =
                r == 0 || r == lines + 1
                    ? std::string()
                    : " " + (*options.host_card)[static_cast<size_t>(r - 1)].substr(
                                0, kHostCardColumns - 2);
            host_text(kHostCardRow + r, kHostCardColumn, kHostCardColumns, card_line, ink, paper);
        }
    }

    if (options.mouse_cursor && machine.mouse.cursor_visible()) {
        const int mx = machine.mouse.x();
        const int my = machine.mouse.y();
        for (size_t r = 0; r < std::size(kArrow); ++r) {
            const int y = my + static_cast<int>(r);
            if (y < row_begin || y >= row_end) {
                continue;
            }
            for (int c = 0; kArrow[r][c] != '\0'; ++c) {
                const int x = mx + c;
                if (x >= W || kArrow[r][c] == ' ') {
                    continue;
                }
                row(y)[x] = kArrow[r][c] == '#' ? argb(0, 0, 0) : argb(255, 255, 255);
            }
        }
    }
}

picture::RgbImage frame_to_rgb(const Frame& frame) {
    picture::RgbImage image;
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
