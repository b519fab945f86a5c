// What the page has in place of FreeType and libpng: the text font comes only from the glyph
// atlas (TextFont::load_atlas); pictures are decoded by the browser (page.js), which hands
// their pixels to picture/import_layer.h.
#include "host/core/screen/compose.h"
#include "picture/png.h"

namespace host {

struct TextFont::Face {};

TextFont::TextFont() = default;
TextFont::~TextFont() = default;

bool TextFont::load(std::string& error) {
    error = "the page has no FreeType: its glyphs come from the atlas";
    return false;
}

const TextFont::Glyph& TextFont::render(uint32_t key, bool wide) {
    (void)key;
    return wide ? blank_wide_ : blank_;
}

} // namespace host

namespace picture {

bool decode_png(const uint8_t* data, size_t size, PngPicture& picture, std::string& error) {
    (void)data;
    (void)size;
    picture = PngPicture{};
    error = "the page reads pictures through the browser's decoders";
    return false;
}

} // namespace picture
