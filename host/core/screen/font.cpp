// The text font through FreeType, for the hosts on this computer: glyphs rendered on first use
// from the packaged fonts, monochrome so that they are crisp at 1:1. The page has no FreeType;
// it takes the same glyphs from the atlas maskpaint-glyphs renders here at build time.
#include <cstdlib>
#include <dlfcn.h>
#include <iconv.h>
#include <string>
#include <type_traits>
#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "host/core/screen/compose.h"

namespace host {

namespace {

// FreeType is opened with the first font, not linked: the window, whose single-width cells
// come from its atlas, then never maps it (nor the compression and PNG libraries it brings
// along) unless a double-width character is drawn. These calls and the library's soname have
// stayed the same since FreeType 2.0.
struct FreeType {
    decltype(&FT_Init_FreeType) init_freetype;
    decltype(&FT_Done_FreeType) done_freetype;
    decltype(&FT_New_Face) new_face;
    decltype(&FT_Done_Face) done_face;
    decltype(&FT_Set_Pixel_Sizes) set_pixel_sizes;
    decltype(&FT_Get_Char_Index) get_char_index;
    decltype(&FT_Load_Char) load_char;
};

// The library's calls, or null with the reason (once: the library stays open).
const FreeType* freetype(std::string& error) {
    static FreeType calls{};
    static std::string failure = [] {
        constexpr const char* kSoname = "libfreetype.so.6";
        void* lib = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            const char* why = dlerror();
            return std::string("FreeType could not be loaded: ") +
                   (why != nullptr ? why : kSoname) + " (the Debian package libfreetype6)";
        }
        bool all = true;
        auto take = [&](auto& call, const char* name) {
            call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(dlsym(lib, name));
            all = all && call != nullptr;
        };
        take(calls.init_freetype, "FT_Init_FreeType");
        take(calls.done_freetype, "FT_Done_FreeType");
        take(calls.new_face, "FT_New_Face");
        take(calls.done_face, "FT_Done_Face");
        take(calls.set_pixel_sizes, "FT_Set_Pixel_Sizes");
        take(calls.get_char_index, "FT_Get_Char_Index");
        take(calls.load_char, "FT_Load_Char");
        return all ? std::string() : std::string("FreeType (") + kSoname + ") lacks a call it has";
    }();
    if (!failure.empty()) {
        error = failure;
        return nullptr;
    }
    return &calls;
}

// Only called once FreeType is started (a face exists).
const FreeType& started_freetype() {
    std::string unused;
    return *freetype(unused);
}

} // namespace

struct TextFont::Face {
    FT_Face face = nullptr;
    int baseline = 0;   // row of the baseline within the cell
    int pixel_size = 0; // the em in pixels
    ~Face() {
        if (face != nullptr) {
            started_freetype().done_face(face);
        }
    }
};

namespace {

// The em sizes that give glyphs about 24 pixels from ascender to descender: the narrow font
// then advances 13 pixels in the 14-pixel cell, the wide one 24 in its 28.
constexpr int kNarrowPixelSize = 22;
constexpr int kWidePixelSize = 24;

const char* const kNarrowFonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/TTF/DejaVuSansMono.ttf",
    "/usr/share/fonts/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/dejavu-sans-mono-fonts/DejaVuSansMono.ttf",
    "/usr/local/share/fonts/DejaVuSansMono.ttf",
};
const char* const kWideFonts[] = {
    "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf",
    "/usr/share/fonts/truetype/fonts-japanese-gothic.ttf",
    "/usr/share/fonts/OTF/ipag.ttf",
    "/usr/share/fonts/ipa-gothic/ipag.ttf",
    "/usr/share/fonts/opentype/ipafont/ipag.ttf",
    "/usr/local/share/fonts/ipag.ttf",
};

std::string find_font(const char* env, const char* const* paths, size_t count) {
    const char* over = std::getenv(env);
    if (over != nullptr && over[0] != '\0') {
        return over;
    }
    for (size_t i = 0; i < count; ++i) {
        if (access(paths[i], R_OK) == 0) {
            return paths[i];
        }
    }
    return {};
}

// Single-byte cell codes: ASCII as the JIS X 0201 Roman set (5Ch is the yen sign), A1h..DFh
// the half-width katakana. The graphic symbols of the other codes are not drawn.
uint32_t narrow_codepoint(uint8_t code) {
    if (code == 0x5C) {
        return 0x00A5;
    }
    if (code > 0x20 && code < 0x7F) {
        return code;
    }
    if (code >= 0xA1 && code <= 0xDF) {
        return 0xFF61u + (code - 0xA1u);
    }
    return 0;
}

} // namespace

uint32_t jis_to_unicode(uint8_t j1, uint8_t j2) {
    if (j1 < 0x21 || j1 > 0x7E || j2 < 0x21 || j2 > 0x7E) {
        return 0;
    }
    static iconv_t cd = [] {
        iconv_t c = iconv_open("UTF-32LE", "EUC-JP-MS");
        if (c == reinterpret_cast<iconv_t>(-1)) {
            c = iconv_open("UTF-32LE", "EUC-JP");
        }
        return c;
    }();
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return 0;
    }
    char in[2] = {static_cast<char>(j1 | 0x80), static_cast<char>(j2 | 0x80)};
    unsigned char out[8] = {};
    char* inp = in;
    char* outp = reinterpret_cast<char*>(out);
    size_t inleft = 2, outleft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<size_t>(-1) ||
        outleft != sizeof out - 4) {
        return 0;
    }
    return static_cast<uint32_t>(out[0]) | static_cast<uint32_t>(out[1]) << 8 |
           static_cast<uint32_t>(out[2]) << 16 | static_cast<uint32_t>(out[3]) << 24;
}

TextFont::TextFont() = default;

TextFont::~TextFont() {
    narrow_.reset();
    wide_face_.reset();
    if (library_ != nullptr) {
        started_freetype().done_freetype(static_cast<FT_Library>(library_));
    }
}

bool TextFont::find_fonts(std::string& error) {
    narrow_path_ = find_font("MASKPAINT_FONT", kNarrowFonts, std::size(kNarrowFonts));
    wide_path_ = find_font("MASKPAINT_WIDE_FONT", kWideFonts, std::size(kWideFonts));
    if (narrow_path_.empty()) {
        error = "no text font: install the Debian package fonts-dejavu-core "
                "(DejaVuSansMono.ttf), or name a font file in MASKPAINT_FONT";
        return false;
    }
    if (wide_path_.empty()) {
        error = "no Japanese text font: install the Debian package fonts-ipafont-gothic "
                "(ipag.ttf), or name a font file in MASKPAINT_WIDE_FONT";
        return false;
    }
    return true;
}

bool TextFont::start_freetype(std::string& error) {
    if (library_ != nullptr) {
        return true;
    }
    const FreeType* ft = freetype(error);
    if (ft == nullptr) {
        return false;
    }
    FT_Library lib = nullptr;
    if (ft->init_freetype(&lib) != 0) {
        error = "FreeType could not be started";
        return false;
    }
    library_ = lib;
    return true;
}

bool TextFont::load(std::string& error) {
    if (loaded()) {
        return true;
    }
    if (!find_fonts(error) || !start_freetype(error)) {
        return false;
    }
    std::unique_ptr<Face> narrow, wide;
    if (!open_face(narrow_path_, kNarrowPixelSize, narrow, error) ||
        !open_face(wide_path_, kWidePixelSize, wide, error)) {
        return false;
    }
    wide_face_ = std::move(wide);
    narrow_ = std::move(narrow);
    return true;
}

bool TextFont::load_with_atlas(const uint8_t* data, size_t size, std::string& error) {
    // A font named in the environment is rendered as named, not the atlas of the packaged ones.
    for (const char* name : {"MASKPAINT_FONT", "MASKPAINT_WIDE_FONT"}) {
        const char* over = std::getenv(name);
        if (over != nullptr && over[0] != '\0') {
            return load(error);
        }
    }
    if (loaded()) {
        return true;
    }
    if (!find_fonts(error) || !load_atlas(data, size, error)) {
        return false;
    }
    wide_on_first_use_ = true;
    return true;
}

bool TextFont::open_face(const std::string& path, int pixel_size, std::unique_ptr<Face>& out,
                         std::string& error) {
    auto f = std::make_unique<Face>();
    const FreeType& ft = started_freetype();
    if (ft.new_face(static_cast<FT_Library>(library_), path.c_str(), 0, &f->face) != 0) {
        error = "cannot open the font " + path;
        return false;
    }
    if (ft.set_pixel_sizes(f->face, 0, static_cast<FT_UInt>(pixel_size)) != 0) {
        error = "the font " + path + " has no usable size";
        return false;
    }
    f->pixel_size = pixel_size;
    const long asc = f->face->ascender;
    const long desc = -static_cast<long>(f->face->descender);
    const long total = asc + desc > 0 ? asc + desc : 1;
    f->baseline = kGlyphTop + static_cast<int>((kGlyphHeight * asc + total / 2) / total);
    out = std::move(f);
    return true;
}

const TextFont::Glyph& TextFont::render(uint32_t key, bool wide) {
    const uint32_t codepoint =
        wide ? jis_to_unicode(static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key))
             : narrow_codepoint(static_cast<uint8_t>(key));
    Glyph g = wide ? blank_wide_ : blank_;
    if (wide && wide_on_first_use_ && library_ == nullptr) {
        // The atlas holds the single-width cells; the Japanese font is opened for the first
        // double-width character. A font that cannot be opened then leaves such cells blank.
        std::string error;
        if (start_freetype(error)) {
            open_face(wide_path_, kWidePixelSize, wide_face_, error);
        }
    }
    Face* face = wide ? wide_face_.get() : narrow_.get();
    if (face != nullptr && codepoint != 0) {
        const FreeType& ft = started_freetype();
        if (ft.get_char_index(face->face, codepoint) == 0 && !wide) {
            face = wide_face_.get(); // half-width katakana and the like
        }
        const FT_Int32 flags = FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME;
        if (face != nullptr && ft.get_char_index(face->face, codepoint) != 0 &&
            ft.load_char(face->face, codepoint, flags) == 0) {
            const FT_GlyphSlot slot = face->face->glyph;
            const FT_Bitmap& bm = slot->bitmap;
            const int advance = static_cast<int>(slot->advance.x >> 6);
            const int left = (g.width - advance) / 2 + slot->bitmap_left;
            const int top = face->baseline - slot->bitmap_top;
            for (unsigned row = 0; row < bm.rows; ++row) {
                const int y = top + static_cast<int>(row);
                if (y < 0 || y >= kCellHeight) {
                    continue;
                }
                const unsigned char* src = bm.buffer + static_cast<long>(row) * bm.pitch;
                for (unsigned col = 0; col < bm.width; ++col) {
                    const int x = left + static_cast<int>(col);
                    if (x < 0 || x >= g.width) {
                        continue;
                    }
                    bool set = false;
                    if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
                        set = (src[col >> 3] >> (7 - (col & 7))) & 1;
                    } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
                        set = src[col] >= 128;
                    }
                    if (set) {
                        g.mask[y * g.width + x] = 1;
                    }
                }
            }
        }
    }
    return cache_.emplace(key, std::move(g)).first->second;
}

} // namespace host
