// The screen as a person sees it: the four graphics planes through the analog palette (a 4-bit
// intensity v shows as v x 17), black while the graphics display is stopped, and the text
// screen in front of them with the machine's 24-dot font size: 80 x 25 cells of 14 x 30 pixels,
// double-width characters across two cells. Cells holding code 0 or a space let the graphics
// show. The same composition serves the runner's screenshots and the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "picture/png.h"

namespace pc98 {
class Machine;
}

namespace host {

constexpr int kCellWidth = 14;
constexpr int kCellHeight = 30;
constexpr int kGlyphHeight = 24; // the 24-dot font, centred in the 30-pixel row
constexpr int kArrowHeight = 17; // rows of the mouse driver's arrow from its hot spot down
constexpr int kGlyphTop = (kCellHeight - kGlyphHeight) / 2;

// The text font: a packaged monospaced font for single-width characters and a Japanese gothic
// for double-width ones, rendered monochrome so that it is crisp at 1:1. The hosts on this
// computer render the glyphs with FreeType on first use (font.cpp); the page, which has no
// FreeType, takes the same glyphs from an atlas rendered at build time (glyph_atlas.h).
class TextFont {
  public:
    TextFont();
    ~TextFont();
    TextFont(const TextFont&) = delete;
    TextFont& operator=(const TextFont&) = delete;

    // Finds and opens both fonts. False with a one-line reason naming the Debian packages when
    // a font is missing. MASKPAINT_FONT and MASKPAINT_WIDE_FONT override the search.
    bool load(std::string& error);
    // Takes every glyph from an atlas instead (glyph_atlas.h); codes it leaves out are blank.
    // False with a one-line reason when the atlas is damaged.
    bool load_atlas(const uint8_t* data, size_t size, std::string& error);
    // The window's start: the single-width cells from the atlas built into it, and FreeType with
    // the Japanese font only when the first double-width character is drawn. The fonts are
    // looked for as load() does (the same errors); with MASKPAINT_FONT or MASKPAINT_WIDE_FONT
    // set it is load().
    bool load_with_atlas(const uint8_t* data, size_t size, std::string& error);
    bool loaded() const { return narrow_ != nullptr || from_atlas_; }
    const std::string& narrow_path() const { return narrow_path_; }
    const std::string& wide_path() const { return wide_path_; }

    // A glyph as a cell mask: kCellHeight rows of `width` bytes, 1 where the glyph is set.
    // width is kCellWidth for single-width glyphs and 2 x kCellWidth for double-width ones.
    struct Glyph {
        int width = kCellWidth;
        std::vector<uint8_t> mask;
    };
    // Single-width character of the cell code `code` (ASCII, JIS X 0201 katakana).
    const Glyph& narrow(uint8_t code);
    // Double-width character by its JIS code (j1, j2 in 21h..7Eh).
    const Glyph& wide(uint8_t j1, uint8_t j2);

  private:
    struct Face;
    // Renders the glyph of a cache key (the cell code, or 10000h | j1 << 8 | j2) into the cache.
    const Glyph& render(uint32_t key, bool wide);
    bool find_fonts(std::string& error);
    bool start_freetype(std::string& error);
    bool open_face(const std::string& path, int pixel_size, std::unique_ptr<Face>& out,
                   std::string& error);

    std::unique_ptr<Face> narrow_;
    std::unique_ptr<Face> wide_face_;
    std::string narrow_path_;
    std::string wide_path_;
    void* library_ = nullptr;
    bool from_atlas_ = false;
    bool wide_on_first_use_ = false; // the atlas's, and FreeType for double-width characters
    std::unordered_map<uint32_t, Glyph> cache_;
    Glyph blank_{kCellWidth, std::vector<uint8_t>(kCellWidth* kCellHeight)};
    Glyph blank_wide_{2 * kCellWidth, std::vector<uint8_t>(2 * kCellWidth * kCellHeight)};
};

// The Unicode character of a double-width JIS code, 0 when it has none.
uint32_t jis_to_unicode(uint8_t j1, uint8_t j2);

// A composed frame: 1120 x 750 pixels as 0xFFRRGGBB words, top row first.
struct Frame {
    static constexpr int kWidth = 1120;
    static constexpr int kHeight = 750;
    std::vector<uint32_t> pixels = std::vector<uint32_t>(kWidth * kHeight);
};

struct ComposeOptions {
    bool mouse_cursor = false; // draw the driver's arrow while the driver shows it
    // A line of the host's own (a recording that could not be written), drawn over text row
    // kHostLineRow in reverse video, in front of whatever the program shows there; the
    // machine's text screen is not touched. Printable ASCII, cut at 80 columns.
    const char* host_line = nullptr;
    // A card of the host's own (the window's help on Alt+H): up to kHostCardRows lines of up to
    // kHostCardColumns characters, drawn in a box from text row kHostCardRow and column
    // kHostCardColumn, in front of everything but the arrow; the machine is not touched.
    const std::vector<std::string>* host_card = nullptr;
};
constexpr int kHostLineRow = 23; // above the program's status line
constexpr int kHostCardRow = 1, kHostCardRows = 21;
constexpr int kHostCardColumn = 2, kHostCardColumns = 76;

// Composes the machine's screen into frame. font must be loaded.
void compose_screen(const pc98::Machine& machine, TextFont& font, Frame& frame,
                    ComposeOptions options = {});
// Composes rows row_begin..row_end - 1 of the screen into out, whose rows of Frame::kWidth
// pixels lie `pitch` pixels apart (out is row 0). The window composes straight into what it
// shows, and only the rows that changed.
void compose_rows(const pc98::Machine& machine, TextFont& font, uint32_t* out, int pitch,
                  int row_begin, int row_end, ComposeOptions options = {});

// The frame as 8-bit RGB for the image writers.
picture::RgbImage frame_to_rgb(const Frame& frame);

} // namespace host
