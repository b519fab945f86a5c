// The page composes its text screen from the glyph atlas maskpaint-glyphs renders at build time,
// the window its single-width cells; the runner renders with FreeType on first use. All must give
// the same pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/core/screen/compose.h"
#include "host/core/screen/glyph_atlas.h"
#include "host/core/storage/files.h"
#include "machine/machine.h"
#include "tests/support/support.h"

namespace {

// Written into a directory of its own: a fixed name in the shared temporary directory was one
// file for every run of the tests at once, and left behind.
std::vector<uint8_t> atlas_from_tool() {
    const testsupport::TempDir dir("glyphs");
    const std::string path = (dir / "glyphs.bin").string();
    const std::string cmd = std::string(MASKPAINT_BIN_DIR) + "/maskpaint-glyphs " + path;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(host::read_whole_file(path, 1 << 20, bytes, error)) << error;
    return bytes;
}

void expect_same_screen(const pc98::Machine& m, host::TextFont& one, host::TextFont& other) {
    host::Frame a, b;
    host::compose_screen(m, one, a);
    host::compose_screen(m, other, b);
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        ASSERT_EQ(a.pixels[i], b.pixels[i])
            << "first difference at x " << i % 1120 << ", y " << i / 1120;
    }
}

// Every single-width cell code on the screen, plain, reversed and underlined, with the
// attributes' colours, composed once through FreeType and once from the atlas.
TEST(GlyphAtlas, screen_from_the_atlas_equals_the_screen_through_freetype) {
    const std::vector<uint8_t> bytes = atlas_from_tool();
    host::TextFont freetype, atlas;
    std::string error;
    ASSERT_TRUE(freetype.load(error)) << error;
    ASSERT_TRUE(atlas.load_atlas(bytes.data(), bytes.size(), error)) << error;

    auto m = std::make_unique<pc98::Machine>();
    m->out8(0xA2, 0x0D);
    const uint8_t attrs[] = {0xE1, 0x45, 0x29, 0xA1, 0x65};
    for (int cell = 0; cell < 80 * 25; ++cell) {
        m->text.codes()[cell * 2] = static_cast<uint8_t>(cell % 256);
        m->text.codes()[cell * 2 + 1] = 0;
        m->text.attributes()[cell * 2] = attrs[(cell / 256) % std::size(attrs)];
    }
    expect_same_screen(*m, freetype, atlas);
}

// The window takes the single-width cells from the atlas built into it and opens FreeType for
// the first double-width character: a screen of both, the double-width ones first drawn after
// single-width ones, is the screen FreeType draws alone.
TEST(GlyphAtlas, window_font_from_the_atlas_draws_double_width_characters_through_freetype) {
    const std::vector<uint8_t> bytes = atlas_from_tool();
    host::TextFont freetype, window;
    std::string error;
    ASSERT_TRUE(freetype.load(error)) << error;
    ASSERT_TRUE(window.load_with_atlas(bytes.data(), bytes.size(), error)) << error;

    auto m = std::make_unique<pc98::Machine>();
    m->out8(0xA2, 0x0D);
    for (int cell = 0; cell < 80 * 25; ++cell) {
        m->text.attributes()[cell * 2] = 0xE1;
    }
    for (int cell = 0; cell < 256; ++cell) {
        m->text.codes()[cell * 2] = static_cast<uint8_t>(cell);
    }
    host::Frame first;
    host::compose_screen(*m, window, first); // single-width only: no FreeType yet
    // JIS rows of symbols, kana and kanji, each character as its left and right half.
    const uint8_t rows[] = {0x21, 0x24, 0x25, 0x30, 0x48, 0x74};
    int cell = 400;
    for (uint8_t j1 : rows) {
        for (uint8_t j2 = 0x21; j2 <= 0x7E; j2 = static_cast<uint8_t>(j2 + 7)) {
            m->text.codes()[cell * 2] = static_cast<uint8_t>(j1 - 0x20);
            m->text.codes()[cell * 2 + 1] = j2;
            m->text.codes()[cell * 2 + 2] = static_cast<uint8_t>((j1 - 0x20) | 0x80);
            m->text.codes()[cell * 2 + 3] = j2;
            cell += 2;
        }
    }
    expect_same_screen(*m, freetype, window);
}

TEST(GlyphAtlas, glyphs_survive_a_round_trip_including_double_width_ones) {
    host::AtlasGlyph narrow{0x41, 14, std::vector<uint8_t>(14 * 30)};
    host::AtlasGlyph wide{host::atlas_wide_key(0x30, 0x21), 28, std::vector<uint8_t>(28 * 30)};
    narrow.mask[0] = narrow.mask[13] = narrow.mask[14 * 29 + 7] = 1;
    wide.mask[27] = wide.mask[28 * 15 + 8] = 1;
    const std::vector<uint8_t> bytes = host::serialise_atlas({narrow, wide});
    std::vector<host::AtlasGlyph> back;
    std::string error;
    ASSERT_TRUE(host::parse_atlas(bytes.data(), bytes.size(), back, error)) << error;
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].key, narrow.key);
    EXPECT_EQ(back[0].mask, narrow.mask);
    EXPECT_EQ(back[1].key, wide.key);
    EXPECT_EQ(back[1].width, 28);
    EXPECT_EQ(back[1].mask, wide.mask);
}

TEST(GlyphAtlas, a_damaged_atlas_is_refused_with_a_reason) {
    host::AtlasGlyph g{0x41, 14, std::vector<uint8_t>(14 * 30, 1)};
    const std::vector<uint8_t> good = host::serialise_atlas({g});
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, "not a glyph atlas"});
    auto v = good;
    v[0] = 'X';
    cases.push_back({"magic", v, "not a glyph atlas"});
    v = good;
    v[8] = 2;
    cases.push_back({"version", v, "glyph atlas version 2, expected 1"});
    v = good;
    v.resize(v.size() - 1);
    cases.push_back({"truncated", v, "glyph atlas ends inside glyph 0"});
    v = good;
    v[16 + 4] = 28; // a single-width key with a double width
    cases.push_back({"width", v, "glyph atlas has a bad key or width at glyph 0"});
    v = good;
    v[16 + 2] = 2; // key 20041h: neither a cell code nor a JIS code
    cases.push_back({"key", v, "glyph atlas has a bad key or width at glyph 0"});
    v = good;
    v.push_back(0);
    cases.push_back({"trailing", v, "glyph atlas has 1 bytes after its last glyph"});
    v = good;
    v[12] = 0xFF; // claims 255 glyphs
    cases.push_back({"count", v, "glyph atlas ends inside glyph 1"});
    for (const Case& c : cases) {
        std::vector<host::AtlasGlyph> out;
        std::string error;
        EXPECT_FALSE(host::parse_atlas(c.bytes.data(), c.bytes.size(), out, error)) << c.what;
        EXPECT_EQ(error, c.reason) << c.what;
    }
}

} // namespace
