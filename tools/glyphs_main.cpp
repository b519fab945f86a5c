// maskpaint-glyphs OUT: renders the glyphs the program can show from the packaged fonts, with
// FreeType exactly as the window and the runner do, into a glyph atlas (glyph_atlas.h) for the
// page, which composes its text screen from it. The program writes single-width text only (its
// messages, numbers, the scan-code echo), so the atlas holds every single-width cell code;
// double-width characters, 7,000 glyphs the program never writes, stay out of the page.
#include <cstdio>
#include <string>
#include <vector>

#include "host/core/screen/compose.h"
#include "host/core/screen/glyph_atlas.h"
#include "host/core/session/runner.h"
#include "host/core/storage/files.h"

namespace {

bool blank(const host::TextFont::Glyph& g) {
    for (uint8_t v : g.mask) {
        if (v != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: maskpaint-glyphs OUT\n");
        return host::kExitCannotStart;
    }
    host::TextFont font;
    std::string error;
    if (!font.load(error)) {
        std::fprintf(stderr, "maskpaint-glyphs: %s\n", error.c_str());
        return host::kExitCannotStart;
    }
    std::vector<host::AtlasGlyph> glyphs;
    for (int code = 0; code < 256; ++code) {
        const host::TextFont::Glyph& g = font.narrow(static_cast<uint8_t>(code));
        if (!blank(g)) {
            glyphs.push_back({static_cast<uint32_t>(code), g.width, g.mask});
        }
    }
    const std::vector<uint8_t> bytes = host::serialise_atlas(glyphs);
    if (!host::write_file_atomically(argv[1], bytes.data(), bytes.size(), error)) {
        std::fprintf(stderr, "maskpaint-glyphs: %s: %s\n", argv[1], error.c_str());
        return host::kExitOutputFailed;
    }
    return 0;
}
