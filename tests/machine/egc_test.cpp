// The EGC block copy: word reads feed the shifter with all four planes, word writes store the
// pixels shifted from the source bit address to the destination bit address, only the pixels
// of the bit length change, and every row restarts the shifter when its bit length runs out.
// Each copy is programmed from the EGC's own rules (below) and compared with a per-pixel copy;
// the editor's copies are tested through the editor (tests/editor/views_test.cpp).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "machine/graphics.h"
#include "machine/ports.h"
#include "tests/support/screen_copy.h"

namespace {

using namespace pc98;

constexpr uint16_t kRowBytes = 140;

using Rect = testsupport::CopyRect;
using Planes = testsupport::ScreenPlanes;

// How a copy is programmed. Rows are copied word by word, each word read (feeding the shifter)
// and then written. Left to right, the bit addresses are the pixel offsets of the source and
// destination in their first words. Right to left (a copy onto itself moving right), they are
// measured from the right ends of the rows, and the copy starts at the rightmost source word
// and at the rightmost destination word, or one further right when the shifter needs priming
// (a source that starts further into its word than the destination fills the shifter one
// word late, so one more word is read than written).
class EgcCopier {
  public:
    explicit EgcCopier(Graphics& g) : g_(g) {}

    void copy(const Rect& r) {
        if (r.w == 0 || r.h == 0 || (r.sx == r.dx && r.sy == r.dy)) {
            return;
        }
        // GRCG on (TDW, all planes), then EGC mode.
        g_.port_write8(kPortGrcgMode, kGrcgEnable);
        for (int k = 0; k < 4; ++k) {
            g_.port_write8(kPortGrcgTile, 0x00);
        }
        g_.port_write8(kPortModeFlipFlop, kModeAllowChanges);
        g_.port_write8(kPortModeFlipFlop, kModeEgc);
        g_.port_write8(kPortModeFlipFlop, kModeForbidChanges);

        g_.port_write16(kPortEgcPlaneAccess, kEgcAllPlanes);
        g_.port_write16(kPortEgcReadPlane, kEgcReadPlane0);
        g_.port_write16(kPortEgcMode, kEgcCopyMode);
        g_.port_write16(kPortEgcForeground, 0x0000);
        g_.port_write16(kPortEgcMask, kEgcAllBits);
        g_.port_write16(kPortEgcBackground, 0x000F);
        g_.port_write16(kPortEgcBitLength, static_cast<uint16_t>(r.w - 1));

        uint16_t count = static_cast<uint16_t>((r.sx % 16 + r.w + 15) / 16);
        uint16_t dest_byte = static_cast<uint16_t>(2 * (r.dx / 16));
        auto src_byte = static_cast<uint16_t>(2 * (r.sx / 16));
        const bool descending = r.dy == r.sy && r.sx < r.dx && r.dx < r.sx + r.w;
        int db = r.dx % 16;
        int sb = r.sx % 16;
        if (descending) {
            db = (16 - (r.dx + r.w) % 16) % 16;
            sb = (16 - (r.sx + r.w) % 16) % 16;
        }
        const int nd = (r.w + db - 1) / 16;
        const int ns = (r.w + sb - 1) / 16;
        if (sb < db) {
            count = static_cast<uint16_t>(count + nd - ns);
        } else if (sb > db) {
            count = static_cast<uint16_t>(count + nd + 1 - ns);
            dest_byte = static_cast<uint16_t>(descending ? dest_byte + 2 : dest_byte - 2);
        }
        if (descending) {
            // The row copy starts at byte + 2 x count - 2.
            const int src_right = (r.sx + r.w - 1) / 16;
            const int dest_right = (r.dx + r.w - 1) / 16 + (sb > db ? 1 : 0);
            src_byte = static_cast<uint16_t>(2 * (src_right + 1 - count));
            dest_byte = static_cast<uint16_t>(2 * (dest_right + 1 - count));
        }
        g_.port_write16(kPortEgcBitAddress,
                        static_cast<uint16_t>(sb | db << 4 | (descending ? kEgcDescending : 0)));

        const auto flagged = static_cast<uint16_t>(count | (descending ? 0x8000 : 0));
        if (r.dy <= r.sy) {
            for (uint16_t i = 0; i < r.h; ++i) {
                copy_row(dest_byte, r.dy + i, src_byte, r.sy + i, flagged);
            }
        } else {
            for (int i = r.h - 1; i >= 0; --i) {
                copy_row(dest_byte, r.dy + i, src_byte, r.sy + i, flagged);
            }
        }

        g_.port_write16(kPortEgcPlaneAccess, kEgcAllPlanes);
        g_.port_write8(kPortModeFlipFlop, kModeAllowChanges);
        g_.port_write8(kPortModeFlipFlop, kModeGrcgCompatible);
        g_.port_write8(kPortModeFlipFlop, kModeForbidChanges);
        g_.port_write8(kPortGrcgMode, 0x00);
    }

  private:
    // A row is reached through its 64 KiB window: segment C000h up to row 467, CFFFh from row
    // 468 on; offsets wrap inside the window.
    static uint32_t window_segment(int row) { return row < 468 ? 0xC000u : 0xCFFFu; }
    static uint16_t window_offset(int row, uint16_t byte) {
        const int base = row < 468 ? row * kRowBytes : (row - 468) * kRowBytes;
        return static_cast<uint16_t>(base + byte);
    }
    static uint32_t vram_offset(uint32_t segment, uint16_t offset) {
        return segment * 16 + offset - Graphics::kBase;
    }

    void copy_row(uint16_t dest_byte, int dest_row, uint16_t src_byte, int src_row,
                  uint16_t count_and_direction) {
        const uint16_t count = count_and_direction & 0x7FFF;
        if (count == 0) {
            return;
        }
        const uint32_t dseg = window_segment(dest_row);
        const uint32_t sseg = window_segment(src_row);
        uint16_t d = window_offset(dest_row, dest_byte);
        uint16_t s = window_offset(src_row, src_byte);
        const bool descending = (count_and_direction & 0x8000) != 0;
        if (descending) {
            d = static_cast<uint16_t>(d + 2 * count - 2);
            s = static_cast<uint16_t>(s + 2 * count - 2);
        }
        for (uint16_t i = 0; i < count; ++i) {
            const uint16_t word = g_.cpu_read16(vram_offset(sseg, s));
            g_.cpu_write16(vram_offset(dseg, d), word);
            const int step = descending ? -2 : 2;
            d = static_cast<uint16_t>(d + step);
            s = static_cast<uint16_t>(s + step);
        }
    }

    Graphics& g_;
};

Planes snapshot(const Graphics& g) {
    Planes p;
    for (int k = 0; k < 4; ++k) {
        p[k].assign(g.plane(k), g.plane(k) + Graphics::kPlaneBytes);
    }
    return p;
}

class EgcCopyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g = std::make_unique<Graphics>();
        g->reset();
    }
    void fill_random(std::mt19937& rng) {
        for (int k = 0; k < 4; ++k) {
            uint8_t* p = g->plane(k);
            for (uint32_t i = 0; i + 4 <= Graphics::kPlaneBytes; i += 4) {
                const auto v = static_cast<uint32_t>(rng());
                p[i] = static_cast<uint8_t>(v);
                p[i + 1] = static_cast<uint8_t>(v >> 8);
                p[i + 2] = static_cast<uint8_t>(v >> 16);
                p[i + 3] = static_cast<uint8_t>(v >> 24);
            }
        }
    }
    std::string check_copy(const Rect& r) {
        const Planes before = snapshot(*g);
        EgcCopier(*g).copy(r);
        const std::string diff =
            testsupport::first_plane_difference(testsupport::pixel_copy(before, r), snapshot(*g));
        if (diff.empty()) {
            return "";
        }
        return "copy " + testsupport::describe(r) + ": first wrong pixels at " + diff;
    }
    std::unique_ptr<Graphics> g;
};

TEST_F(EgcCopyTest, every_copy_in_either_direction_matches_a_pixel_copy) {
    std::mt19937 rng(99);
    int descending = 0;
    for (const Rect& r : testsupport::random_copy_rects(rng, 700)) {
        descending += testsupport::is_right_to_left(r) ? 1 : 0;
        fill_random(rng);
        const std::string failure = check_copy(r);
        ASSERT_TRUE(failure.empty()) << failure;
    }
    EXPECT_GT(descending, 50);
}

TEST_F(EgcCopyTest, empty_or_identical_rectangles_change_nothing) {
    std::mt19937 rng(3);
    fill_random(rng);
    const Planes before = snapshot(*g);
    EgcCopier copier(*g);
    copier.copy({10, 10, 30, 10, 0, 5});
    copier.copy({10, 10, 30, 10, 5, 0});
    copier.copy({30, 10, 30, 10, 50, 5});
    EXPECT_EQ(testsupport::first_plane_difference(before, snapshot(*g)), "");
}

// ---- Register-level behaviour -------------------------------------------------------------

class EgcRegisterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g = std::make_unique<Graphics>();
        g->reset();
    }
    void egc_mode_on() {
        g->port_write8(kPortGrcgMode, kGrcgEnable);
        g->port_write8(kPortModeFlipFlop, kModeAllowChanges);
        g->port_write8(kPortModeFlipFlop, kModeEgc);
        g->port_write8(kPortModeFlipFlop, kModeForbidChanges);
        g->port_write16(kPortEgcPlaneAccess, kEgcAllPlanes);
        g->port_write16(kPortEgcMode, kEgcCopyMode);
        g->port_write16(kPortEgcMask, kEgcAllBits);
    }
    void set_word(int k, uint32_t offset, uint16_t left_to_right) {
        g->plane(k)[offset] = static_cast<uint8_t>(left_to_right >> 8);
        g->plane(k)[offset + 1] = static_cast<uint8_t>(left_to_right);
    }
    uint16_t word(int k, uint32_t offset) const {
        return static_cast<uint16_t>(g->plane(k)[offset] << 8 | g->plane(k)[offset + 1]);
    }
    std::unique_ptr<Graphics> g;
};

TEST_F(EgcRegisterTest, aligned_word_copy_moves_all_four_planes) {
    egc_mode_on();
    for (int k = 0; k < 4; ++k) {
        set_word(k, 0, static_cast<uint16_t>(0x1234 * (k + 1)));
    }
    g->port_write16(kPortEgcBitLength, 15);
    g->port_write16(kPortEgcBitAddress, 0x0000);
    g->cpu_write16(200, g->cpu_read16(0));
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(word(k, 200), static_cast<uint16_t>(0x1234 * (k + 1))) << "plane " << k;
    }
}

TEST_F(EgcRegisterTest, only_the_bit_length_from_the_destination_bit_address_changes) {
    egc_mode_on();
    for (int k = 0; k < 4; ++k) {
        set_word(k, 0, 0xFFFF);
        set_word(k, 200, 0x0000);
    }
    g->port_write16(kPortEgcBitLength, 5 - 1);   // five pixels
    g->port_write16(kPortEgcBitAddress, 0x0030); // source bit 0, destination bit 3
    g->cpu_write16(200, g->cpu_read16(0));
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(word(k, 200), 0x1F00) << "pixels 3..7 only, plane " << k;
    }
}

TEST_F(EgcRegisterTest, a_write_with_too_few_pixels_in_the_shifter_stores_nothing) {
    egc_mode_on();
    for (int k = 0; k < 4; ++k) {
        set_word(k, 0, 0xFFFF);
        set_word(k, 2, 0xFFFF);
    }
    g->port_write16(kPortEgcBitLength, 15);
    g->port_write16(kPortEgcBitAddress,
                    0x000C);               // source starts at pixel 12, destination at pixel 0
    g->cpu_write16(200, g->cpu_read16(0)); // four pixels in hand, sixteen needed
    EXPECT_EQ(word(0, 200), 0x0000);
    g->cpu_write16(202, g->cpu_read16(2));
    EXPECT_EQ(word(0, 202), 0xFFFF);
}

TEST_F(EgcRegisterTest, descending_bit_addresses_count_from_the_right_end_of_the_word) {
    egc_mode_on();
    set_word(0, 0, 0x0001);                      // rightmost pixel of the source word set
    g->port_write16(kPortEgcBitLength, 0);       // one pixel
    g->port_write16(kPortEgcBitAddress, 0x1020); // descending, source bit 0, destination bit 2
    g->cpu_write16(200, g->cpu_read16(0));
    EXPECT_EQ(word(0, 200), 0x0004); // third pixel from the right
}

TEST_F(EgcRegisterTest, shifter_restarts_for_the_next_row_when_the_bit_length_runs_out) {
    egc_mode_on();
    set_word(0, 0, 0x8001);
    set_word(0, 2, 0xF000);
    g->port_write16(kPortEgcBitLength, 3);       // four pixels per row
    g->port_write16(kPortEgcBitAddress, 0x000E); // source from pixel 14
    g->cpu_write16(300, g->cpu_read16(0));       // two pixels in hand: waits
    g->cpu_write16(302, g->cpu_read16(2));       // 0, 1, 1, 1 -> the row is done
    EXPECT_EQ(word(0, 302), 0x7000);
    // A new row starts at the source bit address again: pixel 14 of the next word read.
    g->cpu_write16(400, g->cpu_read16(0));
    g->cpu_write16(402, g->cpu_read16(2));
    EXPECT_EQ(word(0, 400), 0x0000);
    EXPECT_EQ(word(0, 402), 0x7000);
}

TEST_F(EgcRegisterTest, writing_the_bit_address_restarts_the_shifter) {
    egc_mode_on();
    set_word(0, 0, 0xAAAA);
    set_word(0, 2, 0xFFFF);
    g->port_write16(kPortEgcBitLength, 15);
    g->port_write16(kPortEgcBitAddress, 0x0000);
    g->cpu_read16(0); // left in the shifter, then dropped by the restart
    g->port_write16(kPortEgcBitAddress, 0x0000);
    g->cpu_write16(200, g->cpu_read16(2));
    EXPECT_EQ(word(0, 200), 0xFFFF);
}

TEST_F(EgcRegisterTest, plane_access_and_write_mask_keep_pixels) {
    egc_mode_on();
    for (int k = 0; k < 4; ++k) {
        set_word(k, 0, 0xFFFF);
    }
    g->port_write16(kPortEgcPlaneAccess, 0xFFF5); // planes 0 and 2 left out
    g->port_write16(kPortEgcMask, 0x00FF);        // only the left byte (lower address)
    g->port_write16(kPortEgcBitLength, 15);
    g->port_write16(kPortEgcBitAddress, 0x0000);
    g->cpu_write16(200, g->cpu_read16(0));
    EXPECT_EQ(word(0, 200), 0x0000);
    EXPECT_EQ(word(1, 200), 0xFF00);
    EXPECT_EQ(word(2, 200), 0x0000);
    EXPECT_EQ(word(3, 200), 0xFF00);
}

// The registers change only in EGC mode with the GRCG on.
TEST_F(EgcRegisterTest, registers_ignore_writes_outside_egc_mode) {
    g->port_write16(kPortEgcBitLength, 99);
    EXPECT_EQ(g->egc_register(kPortEgcBitLength), 0x0007) << "as after power-on";
    egc_mode_on();
    g->port_write8(kPortEgcBitLength, 0x34);
    g->port_write8(kPortEgcBitLength + 1, 0x02);
    EXPECT_EQ(g->egc_register(kPortEgcBitLength), 0x0234);
    g->port_write8(kPortGrcgMode, 0x00);
    g->port_write16(kPortEgcBitLength, 0x0056);
    EXPECT_EQ(g->egc_register(kPortEgcBitLength), 0x0234) << "GRCG off";
}

TEST_F(EgcRegisterTest, word_accesses_bypass_the_egc_when_the_grcg_is_off) {
    egc_mode_on();
    g->port_write8(kPortGrcgMode, 0x00);
    g->cpu_write16(10, 0xBBAA);
    EXPECT_EQ(g->plane(0)[10], 0xAA);
    EXPECT_EQ(g->plane(0)[11], 0xBB);
    EXPECT_EQ(g->plane(1)[10], 0x00);
}

// A CPU word written through the shifter is the source S of every plane; the pattern P is the
// foreground or background register's bit for the plane (4A2h bits 14..13), all 16 pixels
// alike; D is what the plane holds. Bit i of the raster operation gives the result where
// (S, D, P) spell i in binary, S the highest bit: S alone is F0h, D alone CCh, P alone AAh.
TEST_F(EgcRegisterTest, raster_operations_combine_source_destination_and_pattern_per_pixel) {
    using Rop = uint16_t (*)(uint16_t s, uint16_t d, uint16_t p);
    struct Case {
        uint8_t rop;
        const char* what;
        Rop rule;
    };
    const Case cases[] = {
        {0x00, "0", [](uint16_t, uint16_t, uint16_t) -> uint16_t { return 0; }},
        {0xFF, "1", [](uint16_t, uint16_t, uint16_t) -> uint16_t { return 0xFFFF; }},
        {0xF0, "S", [](uint16_t s, uint16_t, uint16_t) { return s; }},
        {0xCC, "D", [](uint16_t, uint16_t d, uint16_t) { return d; }},
        {0xAA, "P", [](uint16_t, uint16_t, uint16_t p) { return p; }},
        {0x0F, "not S", [](uint16_t s, uint16_t, uint16_t) { return uint16_t(~s); }},
        {0x33, "not D", [](uint16_t, uint16_t d, uint16_t) { return uint16_t(~d); }},
        {0x55, "not P", [](uint16_t, uint16_t, uint16_t p) { return uint16_t(~p); }},
        {0xC0, "S and D", [](uint16_t s, uint16_t d, uint16_t) { return uint16_t(s & d); }},
        {0xA0, "S and P", [](uint16_t s, uint16_t, uint16_t p) { return uint16_t(s & p); }},
        {0xFC, "S or D", [](uint16_t s, uint16_t d, uint16_t) { return uint16_t(s | d); }},
        {0x3C, "S xor D", [](uint16_t s, uint16_t d, uint16_t) { return uint16_t(s ^ d); }},
        {0x66, "D xor P", [](uint16_t, uint16_t d, uint16_t p) { return uint16_t(d ^ p); }},
        {0x0C, "D and not S", [](uint16_t s, uint16_t d, uint16_t) { return uint16_t(d & ~s); }},
        {0xCA, "S ? D : P",
         [](uint16_t s, uint16_t d, uint16_t p) { return uint16_t((s & d) | (~s & p)); }},
        {0x96, "S xor D xor P",
         [](uint16_t s, uint16_t d, uint16_t p) { return uint16_t(s ^ d ^ p); }},
    };
    const uint16_t source = 0x0FF0 ^ 0x3355; // left to right
    const uint16_t dest[4] = {0x3C5A, 0xA5C3, 0x0F0F, 0xF00F};
    // The foreground's planes 1 and 3 and the background's planes 0 and 1 are set.
    const uint16_t foreground = 0x000A;
    const uint16_t background = 0x0003;
    for (const uint16_t choice : {kEgcPatternForeground, kEgcPatternBackground}) {
        for (const Case& c : cases) {
            egc_mode_on();
            for (int k = 0; k < 4; ++k) {
                set_word(k, 200, dest[k]);
            }
            g->port_write16(kPortEgcMode,
                            static_cast<uint16_t>(kEgcShiftCpuData | kEgcWriteRop | c.rop));
            g->port_write16(kPortEgcReadPlane, static_cast<uint16_t>(choice | kEgcReadPlane0));
            g->port_write16(kPortEgcForeground, foreground);
            g->port_write16(kPortEgcBackground, background);
            g->port_write16(kPortEgcBitLength, 15);
            g->port_write16(kPortEgcBitAddress, 0);
            // The CPU word's lower byte holds the left eight pixels.
            g->cpu_write16(200, static_cast<uint16_t>(source >> 8 | source << 8));
            const uint16_t pattern_bits = choice == kEgcPatternForeground ? foreground : background;
            for (int k = 0; k < 4; ++k) {
                const uint16_t p = (pattern_bits >> k & 1) ? 0xFFFF : 0x0000;
                EXPECT_EQ(word(k, 200), c.rule(source, dest[k], p))
                    << c.what << " (" << std::hex << int{c.rop} << "), plane " << k
                    << (choice == kEgcPatternForeground ? ", foreground" : ", background");
            }
        }
    }
}

// Mode register bits 12..11 say what a write stores, whatever the raster operation says: the
// CPU's word (00), the raster operation's result (01) or the pattern (10). The shifter is fed
// by one word read of a source word whose planes hold 00FFh; the CPU writes 1234h (left byte
// 34h); the destination holds F0F0h; the foreground colour 0101b sets planes 0 and 2; the
// raster operation is 3Ch, source xor destination.
TEST_F(EgcRegisterTest, mode_bits_12_and_11_choose_what_a_write_stores) {
    struct Case {
        const char* what;
        uint16_t write_source;
        std::array<uint16_t, 4> expected; // left to right, planes 0..3
    };
    const Case cases[] = {
        {.what = "CPU data", .write_source = 0x0000, .expected = {0x3412, 0x3412, 0x3412, 0x3412}},
        {.what = "raster operation",
         .write_source = kEgcWriteRop,
         .expected = {0xF00F, 0xF00F, 0xF00F, 0xF00F}},
        {.what = "pattern",
         .write_source = kEgcWritePattern,
         .expected = {0xFFFF, 0x0000, 0xFFFF, 0x0000}},
    };
    for (const Case& c : cases) {
        egc_mode_on();
        for (int k = 0; k < 4; ++k) {
            set_word(k, 0, 0x00FF);
            set_word(k, 200, 0xF0F0);
        }
        g->port_write16(kPortEgcMode, static_cast<uint16_t>(c.write_source | 0x3C));
        g->port_write16(kPortEgcReadPlane, static_cast<uint16_t>(kEgcPatternForeground | 0xFF));
        g->port_write16(kPortEgcForeground, 0x0005);
        g->port_write16(kPortEgcBitLength, 15);
        g->port_write16(kPortEgcBitAddress, 0);
        g->cpu_read16(0);
        g->cpu_write16(200, 0x1234);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(word(k, 200), c.expected[k]) << c.what << ", plane " << k;
        }
    }
}

// A write of the CPU's data or of the pattern does not wait for the shifter: with nothing read
// it stores the bit length's pixels from the destination bit address (here 4 pixels from
// pixel 2: 3C00h), where a write of the raster operation's result stores nothing.
TEST_F(EgcRegisterTest, only_writes_of_the_shifters_output_wait_for_the_shifter) {
    struct Case {
        const char* what;
        uint16_t mode;
        uint16_t expected;
    };
    const Case cases[] = {
        {.what = "CPU data", .mode = 0x00F0, .expected = 0x3C00},
        {.what = "pattern", .mode = kEgcWritePattern, .expected = 0x3C00},
        {.what = "raster operation", .mode = kEgcWriteRop | 0xF0, .expected = 0x0000},
    };
    for (const Case& c : cases) {
        egc_mode_on();
        set_word(0, 200, 0x0000);
        g->port_write16(kPortEgcMode, c.mode);
        g->port_write16(kPortEgcReadPlane, static_cast<uint16_t>(kEgcPatternForeground | 0xFF));
        g->port_write16(kPortEgcForeground, 0x000F);
        g->port_write16(kPortEgcBitLength, 3);
        g->port_write16(kPortEgcBitAddress, 0x0020); // destination from pixel 2
        g->cpu_write16(200, 0xFFFF);
        EXPECT_EQ(word(0, 200), c.expected) << c.what;
    }
}

// 4A2h bits 14..13 choose the pattern: 00 the pattern register, which mode bits 9..8 load
// from the four planes a word read reads (01) or a word write meets before it stores (10);
// 01 the background colour; 10 the foreground colour. Each case writes the pattern (mode bits
// 12..11 = 10) at 200, after one word read at 0; planes 0..3 hold 1111h, 2222h, 4444h, 8888h
// at 0 and 0101h, 0202h, 0404h, 0808h at 200; the foreground colour is 0011b, the background
// 1100b. Where nothing loads the pattern register it keeps its power-on 0.
TEST_F(EgcRegisterTest, the_pattern_comes_from_the_colour_or_the_pattern_register) {
    struct Case {
        const char* what;
        uint16_t choice; // 4A2h bits 14..13
        uint16_t load;   // 4A4h bits 9..8
        std::array<uint16_t, 4> expected;
    };
    const Case cases[] = {
        {.what = "foreground",
         .choice = kEgcPatternForeground,
         .load = 0,
         .expected = {0xFFFF, 0xFFFF, 0x0000, 0x0000}},
        {.what = "background",
         .choice = kEgcPatternBackground,
         .load = 0,
         .expected = {0x0000, 0x0000, 0xFFFF, 0xFFFF}},
        {.what = "pattern register, never loaded", .choice = 0, .load = 0, .expected = {}},
        {.what = "pattern register, loaded by the read",
         .choice = 0,
         .load = kEgcLoadPatternOnRead,
         .expected = {0x1111, 0x2222, 0x4444, 0x8888}},
        // The write loads what it meets, but stores the register as it was before.
        {.what = "pattern register, loaded by the write",
         .choice = 0,
         .load = kEgcLoadPatternOnWrite,
         .expected = {}},
    };
    for (const Case& c : cases) {
        g->reset();
        egc_mode_on();
        for (int k = 0; k < 4; ++k) {
            set_word(k, 0, static_cast<uint16_t>(0x1111 << k));
            set_word(k, 200, static_cast<uint16_t>(0x0101 << k));
        }
        g->port_write16(kPortEgcMode, static_cast<uint16_t>(kEgcWritePattern | c.load));
        g->port_write16(kPortEgcReadPlane, static_cast<uint16_t>(c.choice | 0xFF));
        g->port_write16(kPortEgcForeground, 0x0003);
        g->port_write16(kPortEgcBackground, 0x000C);
        g->port_write16(kPortEgcBitLength, 15);
        g->port_write16(kPortEgcBitAddress, 0);
        g->cpu_read16(0);
        g->cpu_write16(200, 0);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(word(k, 200), c.expected[k]) << c.what << ", plane " << k;
        }
    }
    // A second write after the one that loaded: the register now holds what the first met.
    g->cpu_write16(202, 0);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(word(k, 202), static_cast<uint16_t>(0x0101 << k)) << "plane " << k;
    }
}

// The mask register takes writes, word or byte, only while 4A2h bits 14..13 choose the
// pattern register.
TEST_F(EgcRegisterTest, the_mask_register_listens_only_while_the_pattern_register_is_chosen) {
    struct Case {
        uint16_t read_plane;
        uint16_t expected;
    };
    const Case cases[] = {
        {.read_plane = 0x00FF, .expected = 0x1234},
        {.read_plane = 0x20FF, .expected = kEgcAllBits},
        {.read_plane = 0x40FF, .expected = kEgcAllBits},
        {.read_plane = 0x60FF, .expected = kEgcAllBits},
        {.read_plane = 0x9FFF, .expected = 0x1234}, // the bits around 14..13 do not matter
    };
    for (const Case& c : cases) {
        egc_mode_on();
        g->port_write16(kPortEgcReadPlane, c.read_plane);
        g->port_write16(kPortEgcMask, 0x1234);
        EXPECT_EQ(g->egc_register(kPortEgcMask), c.expected) << std::hex << c.read_plane;
        g->port_write16(kPortEgcReadPlane, 0x00FF);
        g->port_write16(kPortEgcMask, kEgcAllBits);
        g->port_write16(kPortEgcReadPlane, c.read_plane);
        g->port_write8(kPortEgcMask, 0x34);
        g->port_write8(kPortEgcMask + 1, 0x12);
        EXPECT_EQ(g->egc_register(kPortEgcMask), c.expected)
            << std::hex << c.read_plane << ", byte writes";
    }
}

// The shifter keeps one write's output and what the bit addresses carry over to the next, no
// more: of several reads before a write the write takes the last ones'. Plane 0 holds F00Fh,
// 1234h, ABCDh at 0, 2, 4 (left to right), the destination 0; the reads go in that order.
// Source bit 4: the output is the second word's pixels 4..15 and the third's 0..3, 234Ah.
// Destination bit 4 over 12 pixels: the second word's pixels 0..11 from pixel 4, 0123h.
TEST_F(EgcRegisterTest, of_several_reads_before_a_write_the_write_takes_the_last) {
    struct Case {
        const char* what;
        uint16_t bit_address;
        uint16_t bit_length;
        int reads;
        uint16_t expected;
    };
    const Case cases[] = {
        {.what = "bit addresses 0",
         .bit_address = 0x00,
         .bit_length = 15,
         .reads = 2,
         .expected = 0x1234},
        {.what = "source bit 4",
         .bit_address = 0x04,
         .bit_length = 15,
         .reads = 3,
         .expected = 0x234A},
        {.what = "destination bit 4",
         .bit_address = 0x40,
         .bit_length = 11,
         .reads = 2,
         .expected = 0x0123},
    };
    for (const Case& c : cases) {
        g->reset();
        egc_mode_on();
        set_word(0, 0, 0xF00F);
        set_word(0, 2, 0x1234);
        set_word(0, 4, 0xABCD);
        g->port_write16(kPortEgcBitLength, c.bit_length);
        g->port_write16(kPortEgcBitAddress, c.bit_address);
        for (int i = 0; i < c.reads; ++i) {
            (void)g->cpu_read16(static_cast<uint32_t>(2 * i));
        }
        g->cpu_write16(200, 0);
        EXPECT_EQ(word(0, 200), c.expected) << c.what;
    }
}

// A write of the shifter's output that finds the shifter empty writes the last output again:
// straight after power-on that is 0, over the eight pixels of the power-on bit length (55h
// at 0960h becomes 00h, 55h at 0961h stays); after a copied word (1234h in plane 0, 8421h in
// plane 3) the next write without a read stores that word once more.
TEST_F(EgcRegisterTest, a_write_with_nothing_new_in_the_shifter_writes_the_last_output) {
    egc_mode_on();
    for (int k = 0; k < 4; ++k) {
        set_word(k, 0x0960, 0x5555);
    }
    g->cpu_write16(0x0960, 0x0196);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(word(k, 0x0960), 0x0055) << "plane " << k;
    }

    set_word(0, 0, 0x1234);
    set_word(3, 0, 0x8421);
    g->port_write16(kPortEgcBitLength, 47); // three words a row
    g->port_write16(kPortEgcBitAddress, 0);
    g->cpu_write16(200, g->cpu_read16(0));
    g->cpu_write16(202, 0);
    g->cpu_write16(204, 0);
    for (const uint32_t at : {200u, 202u, 204u}) {
        EXPECT_EQ(word(0, at), 0x1234) << at;
        EXPECT_EQ(word(1, at), 0x0000) << at;
        EXPECT_EQ(word(3, at), 0x8421) << at;
    }
}

// A word read returns the shifter's output for the plane 4A2h bits 9..8 choose: the pixels the
// next write takes, 0 outside its part of the word, once the shifter holds them all, and
// otherwise the last output formed. Planes 0..3 hold DE03h, 1111h, 2222h, 4444h at 6
// and 8 (left to right; as a CPU word, DE03h reads 03DEh); plane 0 holds 00FFh at 0Ah.
TEST_F(EgcRegisterTest, a_word_read_returns_the_shifters_output) {
    struct Case {
        const char* what;
        uint16_t mode;                 // 4A4h
        uint16_t read_plane;           // 4A2h
        uint16_t bit_address;          // 4ACh
        uint16_t bit_length;           // 4AEh, 0xFFFF: as after power-on
        std::array<uint32_t, 2> reads; // 0: none
        uint16_t expected;             // the last read's value, as a CPU word
    };
    const Case cases[] = {
        // Eight pixels a row after power-on: the left byte of plane 0's word.
        {.what = "power-on bit length",
         .mode = 0x08F0,
         .read_plane = 0x0000,
         .bit_address = 0,
         .bit_length = 0xFFFF,
         .reads = {6, 0},
         .expected = 0x00DE},
        {.what = "plane 0, whole word",
         .mode = 0x08F0,
         .read_plane = 0x0000,
         .bit_address = 0,
         .bit_length = 15,
         .reads = {6, 0},
         .expected = 0x03DE},
        {.what = "plane 2",
         .mode = 0x08F0,
         .read_plane = 0x0200,
         .bit_address = 0,
         .bit_length = 15,
         .reads = {6, 0},
         .expected = 0x2222},
        // Destination bit 4: pixels 0..11 of the word from pixel 4, 0DE0h left to right.
        {.what = "destination bit 4",
         .mode = 0x08F0,
         .read_plane = 0x0000,
         .bit_address = 0x40,
         .bit_length = 15,
         .reads = {6, 0},
         .expected = 0xE00D},
        // Source bit 4: the first read gives 12 pixels, too few: the last output (power-on 0);
        // the second completes it, pixels 4..15 of DE03h and 0..3 of 00FFh: E030h.
        {.what = "source bit 4, first read",
         .mode = 0x08F0,
         .read_plane = 0x0000,
         .bit_address = 0x04,
         .bit_length = 31,
         .reads = {6, 0},
         .expected = 0x0000},
        {.what = "source bit 4, second read",
         .mode = 0x08F0,
         .read_plane = 0x0000,
         .bit_address = 0x04,
         .bit_length = 31,
         .reads = {6, 0x0A},
         .expected = 0x30E0},
        // The shifter fed by the CPU's data: a read feeds nothing and returns the last output.
        {.what = "shifter fed by the CPU",
         .mode = 0x0CF0,
         .read_plane = 0x0000,
         .bit_address = 0,
         .bit_length = 15,
         .reads = {6, 0},
         .expected = 0x0000},
    };
    for (const Case& c : cases) {
        g->reset();
        egc_mode_on();
        for (int k = 0; k < 4; ++k) {
            const auto w = static_cast<uint16_t>(k == 0 ? 0xDE03 : 0x1111 << (k - 1));
            set_word(k, 6, w);
            set_word(k, 8, w);
        }
        set_word(0, 0x0A, 0x00FF);
        g->port_write16(kPortEgcMode, c.mode);
        g->port_write16(kPortEgcReadPlane, c.read_plane);
        if (c.bit_length != 0xFFFF) {
            g->port_write16(kPortEgcBitLength, c.bit_length);
        }
        g->port_write16(kPortEgcBitAddress, c.bit_address);
        uint16_t value = 0xFFFF;
        for (const uint32_t at : c.reads) {
            if (at != 0) {
                value = g->cpu_read16(at);
            }
        }
        EXPECT_EQ(value, c.expected) << c.what;
    }
}

// The registers after power-on: all planes written (4A0h FFF0h), plane 0 read and the pattern
// register chosen (4A2h 0), the copy's mode (4A4h 28F0h), every pixel written (4A8h FFFFh),
// bit addresses 0 and eight pixels a row (4AEh 7). So a string move straight after EGC mode
// is selected copies the word's left eight pixels in every plane and leaves the right eight.
TEST_F(EgcRegisterTest, a_move_straight_after_power_on_copies_eight_pixels) {
    const std::array<std::pair<io_port_t, uint16_t>, 8> registers = {{{kPortEgcPlaneAccess, 0xFFF0},
                                                                      {kPortEgcReadPlane, 0x0000},
                                                                      {kPortEgcMode, 0x28F0},
                                                                      {kPortEgcForeground, 0x0000},
                                                                      {kPortEgcMask, 0xFFFF},
                                                                      {kPortEgcBackground, 0x0000},
                                                                      {kPortEgcBitAddress, 0x0000},
                                                                      {kPortEgcBitLength, 0x0007}}};
    for (const auto& [port, value] : registers) {
        EXPECT_EQ(g->egc_register(port), value) << std::hex << port;
    }
    for (int k = 0; k < 4; ++k) {
        set_word(k, 0x0100, static_cast<uint16_t>(0x0D5A + k));
        set_word(k, 0x0300, 0x1A1A);
    }
    g->port_write8(kPortGrcgMode, kGrcgEnable);
    g->port_write8(kPortModeFlipFlop, kModeAllowChanges);
    g->port_write8(kPortModeFlipFlop, kModeEgc);
    g->cpu_write16(0x0300, g->cpu_read16(0x0100));
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(word(k, 0x0300), 0x0D1A) << "plane " << k;
    }
}

// Mode bit 13 (compare read) changes no write: what a move stores is what bits 12..11 choose,
// with the pattern register loaded (bits 9..8) and the shifter fed by the read as without it.
// Page copies through the pattern register (3100h) and the scrolls' copy (28F0h) are programmed
// with it set. Straight after power-on (all planes, all pixels, 4A2h 0) with the GRCG in its
// read-modify-write mode C0h, one word moves from 08E4h, planes 0..3 1111h, 2222h, 4444h,
// 8888h, to 1110h, 5AA5h in every plane; the pattern register keeps its power-on 0 unless a
// read loads it. Eight pixels a row after power-on; "whole word" sets sixteen.
TEST_F(EgcRegisterTest, the_compare_read_bit_changes_no_write) {
    struct Case {
        const char* what;
        uint16_t mode; // 4A4h
        bool whole_word;
        std::array<uint16_t, 4> expected; // at 1110h, left to right, planes 0..3
    };
    constexpr std::array<uint16_t, 4> kSource = {0x1111, 0x2222, 0x4444, 0x8888};
    const Case cases[] = {
        {.what = "the pattern register, never loaded",
         .mode = 0x30F0,
         .whole_word = false,
         .expected = {0x00A5, 0x00A5, 0x00A5, 0x00A5}},
        {.what = "the pattern register, never loaded, no compare",
         .mode = 0x10F0,
         .whole_word = false,
         .expected = {0x00A5, 0x00A5, 0x00A5, 0x00A5}},
        {.what = "the pattern register loaded by the read",
         .mode = 0x3100,
         .whole_word = true,
         .expected = kSource},
        {.what = "the pattern register loaded by the read, no compare",
         .mode = 0x1100,
         .whole_word = true,
         .expected = kSource},
        {.what = "the shifter's source", .mode = 0x28F0, .whole_word = true, .expected = kSource},
        {.what = "the shifter's source, no compare",
         .mode = 0x08F0,
         .whole_word = true,
         .expected = kSource},
        {.what = "the shifter's source, eight pixels",
         .mode = 0x28F0,
         .whole_word = false,
         .expected = {0x11A5, 0x22A5, 0x44A5, 0x88A5}},
    };
    for (const Case& c : cases) {
        g->reset();
        for (int k = 0; k < 4; ++k) {
            set_word(k, 0x08E4, kSource[k]);
            set_word(k, 0x1110, 0x5AA5);
        }
        g->port_write8(kPortGrcgMode, 0xC0);
        g->port_write8(kPortModeFlipFlop, kModeAllowChanges);
        g->port_write8(kPortModeFlipFlop, kModeEgc);
        g->port_write16(kPortEgcMode, c.mode);
        if (c.whole_word) {
            g->port_write16(kPortEgcBitLength, 15);
        }
        g->cpu_write16(0x1110, g->cpu_read16(0x08E4));
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(word(k, 0x1110), c.expected[k]) << c.what << ", plane " << k;
        }
    }
}

TEST_F(EgcRegisterTest, random_register_values_and_accesses_stay_inside_the_model) {
    egc_mode_on();
    std::mt19937 rng(5);
    for (int i = 0; i < 2000; ++i) {
        const auto port = static_cast<uint16_t>(kPortEgcFirst + 2 * (rng() % 8));
        g->port_write16(port, static_cast<uint16_t>(rng()));
        const auto offset = static_cast<uint32_t>(rng() % (Graphics::kPlaneBytes + 100));
        if (rng() & 1) {
            g->cpu_write16(offset, static_cast<uint16_t>(rng()));
        } else {
            (void)g->cpu_read16(offset);
        }
    }
    // Reads without writes fill the shifter to its limit and no further: a write after them
    // still stores one word's worth. (The mask register listens once the pattern register is
    // chosen again.)
    g->port_write16(kPortEgcMode, kEgcCopyMode);
    g->port_write16(kPortEgcReadPlane, kEgcReadPlane0);
    g->port_write16(kPortEgcMask, kEgcAllBits);
    g->port_write16(kPortEgcPlaneAccess, kEgcAllPlanes);
    g->port_write16(kPortEgcBitLength, 0x0FFF);
    g->port_write16(kPortEgcBitAddress, 0);
    for (int k = 0; k < 4; ++k) {
        set_word(k, 0, 0xA5A5);
        set_word(k, 300, 0x0000);
    }
    for (int i = 0; i < 1000; ++i) {
        (void)g->cpu_read16(0);
    }
    g->cpu_write16(300, 0);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(word(k, 300), 0xA5A5) << "plane " << k;
    }
}

} // namespace
