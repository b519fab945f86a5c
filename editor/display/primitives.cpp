// Drawing primitives in one colour through the GRCG in RMW mode: the written byte is a pixel
// mask, so everything outside the shape keeps its colour in all four planes.
#include "editor/display/primitives.h"

#include "editor/display/graphics.h"

namespace editor {

namespace {

constexpr uint8_t kRmw = 0x40;

constexpr int kGlyphHeight = 7;

struct Glyph {
    uint8_t character;
    uint8_t rows[kGlyphHeight];
};

// Every glyph uses the middle six pixels (bits 6..1), so glyphs drawn 7 pixels apart keep a
// blank pixel between them.
constexpr Glyph kGlyphs[] = {
    {'0', {0x3C, 0x42, 0x42, 0x5A, 0x42, 0x42, 0x3C}},
    {'1', {0x08, 0x18, 0x28, 0x08, 0x08, 0x08, 0x3C}},
    {'2', {0x3C, 0x42, 0x42, 0x04, 0x18, 0x20, 0x7E}},
    {'3', {0x3C, 0x42, 0x02, 0x1C, 0x02, 0x42, 0x3C}},
    {'4', {0x04, 0x0C, 0x14, 0x24, 0x44, 0x7E, 0x04}},
    {'5', {0x7E, 0x40, 0x40, 0x7C, 0x02, 0x42, 0x3C}},
    {'6', {0x3C, 0x42, 0x40, 0x7C, 0x42, 0x42, 0x3C}},
    {'7', {0x7E, 0x42, 0x04, 0x08, 0x08, 0x10, 0x10}},
    {'8', {0x3C, 0x42, 0x42, 0x3C, 0x42, 0x42, 0x3C}},
    {'9', {0x3C, 0x42, 0x42, 0x3E, 0x02, 0x42, 0x3C}},
    {'A', {0x18, 0x24, 0x42, 0x7E, 0x42, 0x42, 0x42}},
    {'B', {0x7C, 0x42, 0x42, 0x7C, 0x42, 0x42, 0x7C}},
    {'D', {0x78, 0x44, 0x42, 0x42, 0x42, 0x44, 0x78}},
    {'G', {0x3C, 0x42, 0x40, 0x40, 0x5E, 0x46, 0x3A}},
    {'R', {0x7C, 0x42, 0x42, 0x7C, 0x48, 0x44, 0x42}},
    {'S', {0x3C, 0x40, 0x40, 0x3C, 0x02, 0x02, 0x7C}},
    {'T', {0x7E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08}},
};

// The 128-entry glyph table indexed by character code, built from the list above.
struct GlyphTable {
    const uint8_t* entry[128];
    constexpr GlyphTable() : entry{} {
        for (const Glyph& g : kGlyphs) {
            entry[g.character] = g.rows;
        }
    }
};
constexpr GlyphTable kGlyphTable{};

// Icon bitmaps: one row of two bytes per pixel row, left eight pixels first. The 14-pixel-wide
// icons leave the two rightmost bits of every row clear.
#define ICON_ROW(w) static_cast<uint8_t>((w) >> 8), static_cast<uint8_t>((w)&0xFF)

constexpr uint8_t kIcon0A[] = {
    ICON_ROW(0x0000), ICON_ROW(0x0700), ICON_ROW(0x0880), ICON_ROW(0x1000), ICON_ROW(0x1000),
    ICON_ROW(0xFE40), ICON_ROW(0x7CE0), ICON_ROW(0x39F0), ICON_ROW(0x13F8), ICON_ROW(0x0040),
    ICON_ROW(0x0040), ICON_ROW(0x0880), ICON_ROW(0x0700), ICON_ROW(0x0000)};
constexpr uint8_t kIcon0B[] = {
    ICON_ROW(0x0000), ICON_ROW(0x0080), ICON_ROW(0x0440), ICON_ROW(0x0800), ICON_ROW(0x0800),
    ICON_ROW(0x0120), ICON_ROW(0x0210), ICON_ROW(0x0408), ICON_ROW(0x0804), ICON_ROW(0x0020),
    ICON_ROW(0x0020), ICON_ROW(0x0440), ICON_ROW(0x0080), ICON_ROW(0x0000)};
constexpr uint8_t kIcon1A[] = {
    ICON_ROW(0x0000), ICON_ROW(0x0000), ICON_ROW(0x27F8), ICON_ROW(0x2088), ICON_ROW(0x3888),
    ICON_ROW(0xE088), ICON_ROW(0x2088), ICON_ROW(0x2488), ICON_ROW(0x3908), ICON_ROW(0x0110),
    ICON_ROW(0x0110), ICON_ROW(0x0210), ICON_ROW(0x0460), ICON_ROW(0x0000)};
constexpr uint8_t kIcon1B[] = {
    ICON_ROW(0x0000), ICON_ROW(0x0000), ICON_ROW(0x1004), ICON_ROW(0x1044), ICON_ROW(0x0444),
    ICON_ROW(0x1044), ICON_ROW(0x1044), ICON_ROW(0x1244), ICON_ROW(0x0484), ICON_ROW(0x0088),
    ICON_ROW(0x0088), ICON_ROW(0x0108), ICON_ROW(0x0210), ICON_ROW(0x0000)};
constexpr uint8_t kIcon2A[] = {
    ICON_ROW(0x0000), ICON_ROW(0x0000), ICON_ROW(0x0FF8), ICON_ROW(0x1FF0), ICON_ROW(0x2FE0),
    ICON_ROW(0x57C0), ICON_ROW(0xAB80), ICON_ROW(0x0000), ICON_ROW(0x0000), ICON_ROW(0x0000),
    ICON_ROW(0x0000), ICON_ROW(0x0000), ICON_ROW(0x0000), ICON_ROW(0x0000)};
constexpr uint8_t kIcon2B[] = {
    ICON_ROW(0x0000), ICON_ROW(0x0000), ICON_ROW(0x0004), ICON_ROW(0x0008), ICON_ROW(0x0010),
    ICON_ROW(0x0020), ICON_ROW(0x0040), ICON_ROW(0x0000), ICON_ROW(0x0FFC), ICON_ROW(0x1FF8),
    ICON_ROW(0x3FF0), ICON_ROW(0x7FE0), ICON_ROW(0xFFC0), ICON_ROW(0x0000)};
// Pen nib, with its shadow line in bitmap B.
constexpr uint8_t kIcon3A[] = {
    ICON_ROW(0x0D20), ICON_ROW(0x0D20), ICON_ROW(0x0D20), ICON_ROW(0x0D20),
    ICON_ROW(0x0D20), ICON_ROW(0x0D20), ICON_ROW(0x0D20), ICON_ROW(0x0D20),
    ICON_ROW(0x0D20), ICON_ROW(0x0D60), ICON_ROW(0x0BA0), ICON_ROW(0x0820),
    ICON_ROW(0x0440), ICON_ROW(0x0380), ICON_ROW(0x0100), ICON_ROW(0x0000)};
constexpr uint8_t kIcon3B[] = {
    ICON_ROW(0x0010), ICON_ROW(0x0010), ICON_ROW(0x0010), ICON_ROW(0x0010),
    ICON_ROW(0x0010), ICON_ROW(0x0010), ICON_ROW(0x0010), ICON_ROW(0x0010),
    ICON_ROW(0x0010), ICON_ROW(0x0010), ICON_ROW(0x0010), ICON_ROW(0x0010),
    ICON_ROW(0x0020), ICON_ROW(0x0040), ICON_ROW(0x0080), ICON_ROW(0x01FF)};
// Eraser, with its shadow line in bitmap B.
constexpr uint8_t kIcon4A[] = {
    ICON_ROW(0x0000), ICON_ROW(0x0000), ICON_ROW(0x0040), ICON_ROW(0x00A0),
    ICON_ROW(0x0110), ICON_ROW(0x0208), ICON_ROW(0x0404), ICON_ROW(0x0802),
    ICON_ROW(0x1004), ICON_ROW(0x3808), ICON_ROW(0x7C10), ICON_ROW(0x3E20),
    ICON_ROW(0x1F40), ICON_ROW(0x0F80), ICON_ROW(0x0700), ICON_ROW(0x0000)};
constexpr uint8_t kIcon4B[] = {
    ICON_ROW(0x0000), ICON_ROW(0x0000), ICON_ROW(0x0000), ICON_ROW(0x0000),
    ICON_ROW(0x0000), ICON_ROW(0x0000), ICON_ROW(0x0000), ICON_ROW(0x0000),
    ICON_ROW(0x0002), ICON_ROW(0x0004), ICON_ROW(0x0008), ICON_ROW(0x0010),
    ICON_ROW(0x0020), ICON_ROW(0x0040), ICON_ROW(0x0080), ICON_ROW(0x03FF)};

#undef ICON_ROW

struct Icon {
    const uint8_t* bitmap_a;
    const uint8_t* bitmap_b;
    uint8_t width;
    uint8_t height;
};

constexpr uint8_t kIconCount = 5;
constexpr Icon kIcons[kIconCount] = {
    {kIcon0A, kIcon0B, 14, 14}, {kIcon1A, kIcon1B, 14, 14}, {kIcon2A, kIcon2B, 14, 14},
    {kIcon3A, kIcon3B, 16, 16}, {kIcon4A, kIcon4B, 16, 16},
};

void set_up_rmw(uint8_t colour) {
    set_tile_colour(colour);
    set_write_mode(kRmw);
    set_plane_mask(0);
}

// A 16-bit pixel mask lands as two bytes, the left eight pixels at the lower address.
void write_mask_word(uint16_t row, uint16_t word, uint16_t mask) {
    const uint16_t column = static_cast<uint16_t>(word * 2);
    vram_write_byte(row, column, static_cast<uint8_t>(mask >> 8));
    vram_write_byte(row, static_cast<uint16_t>(column + 1), static_cast<uint8_t>(mask & 0xFF));
}

} // namespace

const uint8_t* glyph_rows(uint8_t character) {
    if (character >= 128) {
        return nullptr;
    }
    return kGlyphTable.entry[character];
}

void draw_glyph(uint16_t x, uint16_t y, uint8_t colour, uint8_t character) {
    const uint8_t* rows = glyph_rows(character);
    if (rows == nullptr) {
        return;
    }
    set_up_rmw(colour);
    const unsigned s = x % 8;
    const uint16_t column = static_cast<uint16_t>(x / 8);
    for (uint16_t i = 0; i < kGlyphHeight; ++i) {
        const uint8_t g = rows[i];
        const uint8_t left = static_cast<uint8_t>(g >> s);
        const uint8_t right = s == 0 ? uint8_t{0} : static_cast<uint8_t>(g << (8 - s));
        const uint16_t row = static_cast<uint16_t>(y + i);
        grcg_on();
        vram_write_byte(row, column, left);
        grcg_on();
        vram_write_byte(row, static_cast<uint16_t>(column + 1), right);
    }
    grcg_off();
}

void draw_hline(uint16_t x, uint16_t y, uint16_t length, uint8_t colour) {
    if (length == 0) {
        return;
    }
    set_up_rmw(colour);
    grcg_on();
    const unsigned end = x + length; // one past the last pixel
    const uint16_t first = static_cast<uint16_t>(x / 16);
    const uint16_t last = static_cast<uint16_t>((end - 1) / 16);
    const uint16_t left_mask = static_cast<uint16_t>(0xFFFFu >> (x % 16));
    const uint16_t right_mask =
        end % 16 == 0 ? uint16_t{0xFFFF} : static_cast<uint16_t>(0xFFFFu << (16 - end % 16));
    if (first == last) {
        write_mask_word(y, first, static_cast<uint16_t>(left_mask & right_mask));
    } else {
        write_mask_word(y, first, left_mask);
        for (uint16_t w = static_cast<uint16_t>(first + 1); w < last; ++w) {
            write_mask_word(y, w, 0xFFFF);
        }
        write_mask_word(y, last, right_mask);
    }
    grcg_off();
}

void draw_vline(uint16_t x, uint16_t y, uint16_t length, uint8_t colour) {
    if (length == 0) {
        return;
    }
    set_up_rmw(colour);
    grcg_on();
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (x % 8));
    const uint16_t column = static_cast<uint16_t>(x / 8);
    const unsigned end = y + length;
    for (unsigned row = y; row < end; ++row) {
        vram_write_byte(static_cast<uint16_t>(row), column, mask);
    }
    grcg_off();
}

LineWalk start_line_walk(int x0, int y0, int x1, int y1) {
    LineWalk walk{};
    walk.x = x0;
    walk.y = y0;
    walk.x1 = x1;
    walk.y1 = y1;
    walk.dx = x1 > x0 ? x1 - x0 : x0 - x1;
    walk.dy = y1 > y0 ? y1 - y0 : y0 - y1;
    walk.step_x = x0 < x1 ? 1 : -1;
    walk.step_y = y0 < y1 ? 1 : -1;
    walk.err = walk.dx - walk.dy;
    return walk;
}

uint16_t step_line_walk(LineWalk& walk) {
    if (walk.x == walk.x1 && walk.y == walk.y1) {
        return 0;
    }
    const int e2 = 2 * walk.err;
    if (e2 > -walk.dy) {
        walk.err -= walk.dy;
        walk.x += walk.step_x;
    }
    if (e2 < walk.dx) {
        walk.err += walk.dx;
        walk.y += walk.step_y;
    }
    return 1;
}

void draw_line(int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint8_t colour) {
    set_up_rmw(colour);
    grcg_on();
    LineWalk walk = start_line_walk(x0, y0, x1, y1);
    do {
        vram_write_byte(static_cast<uint16_t>(walk.y), static_cast<uint16_t>(walk.x >> 3),
                        static_cast<uint8_t>(0x80u >> (walk.x & 7)));
    } while (step_line_walk(walk) != 0);
    grcg_off();
}

void fill_rect(uint16_t x, uint16_t y, uint16_t width, uint16_t height, uint8_t colour) {
    if (width == 0 || height == 0) {
        return;
    }
    set_up_rmw(colour);
    grcg_on();
    for (uint16_t i = 0; i < height; ++i) {
        draw_hline(x, static_cast<uint16_t>(y + i), width, colour);
    }
    grcg_off();
}

void draw_bitmap(uint16_t x, uint16_t y, uint16_t width, uint16_t height, uint8_t colour,
                 const uint8_t* bitmap) {
    if (width == 0 || height == 0) {
        return;
    }
    // The plane mask stays as recorded; it is 0 throughout the program.
    set_write_mode(kRmw);
    set_tile_colour(colour);
    grcg_on();
    const unsigned n = (width + 7u) / 8;
    const unsigned s = x % 8;
    const uint8_t* src = bitmap;
    for (uint16_t r = 0; r < height; ++r) {
        const uint16_t row = static_cast<uint16_t>(y + r);
        uint16_t column = static_cast<uint16_t>(x / 8);
        if (s == 0) {
            for (unsigned i = 0; i < n; ++i) {
                vram_write_byte(row, column++, *src++);
            }
        } else {
            uint8_t carry = 0;
            for (unsigned i = 0; i < n; ++i) {
                const uint8_t b = *src++;
                vram_write_byte(row, column++, static_cast<uint8_t>((b >> s) | (carry << (8 - s))));
                carry = b;
            }
            vram_write_byte(row, column, static_cast<uint8_t>(carry << (8 - s)));
        }
    }
    grcg_off();
}

void draw_icon(uint16_t x, uint16_t y, uint8_t colour_byte, uint8_t icon) {
    if (icon >= kIconCount) {
        return;
    }
    const Icon& record = kIcons[icon];
    draw_bitmap(x, y, record.width, record.height, static_cast<uint8_t>(colour_byte >> 4),
                record.bitmap_b);
    draw_bitmap(x, y, record.width, record.height, static_cast<uint8_t>(colour_byte & 0x0F),
                record.bitmap_a);
}

} // namespace editor
