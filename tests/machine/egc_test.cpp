// The EGC block copy: word reads feed the shifter with all four planes, word writes store the
// pixels shifted from the source bit address to the destination bit address, only the pixels
// of the bit length change, and every row restarts the shifter when its bit length runs out.
// The copies are driven exactly as the editor drives them (a local rendition of its row copy
// with the word count and bit address adjustments) and compared with a per-pixel copy.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "machine/graphics.h"
#include "machine/ports.h"

namespace {

using namespace pc98;

constexpr uint16_t kRowBytes = 140;

struct Rect {
    uint16_t dx, dy, sx, sy, w, h;
};

// How the copy is planned. The editor's rule computes the descending bit addresses from the
// left edges, (16 - x mod 16) mod 16, and starts both the source and the destination at the
// adjusted word count; that reaches the right words only when x and the width are multiples
// of 16, which all the editor's copies are. The right-end rule measures the descending bit
// addresses from the right ends of the rows and starts the source at its rightmost word, the
// destination there or (when the shifter needs priming) one word further right; it is right
// for every copy.
enum class Plan { editor_rule, right_end_rule };

class EgcCopier {
  public:
    explicit EgcCopier(Graphics& g) : g_(g) {}

    void copy(const Rect& r, Plan plan = Plan::editor_rule) {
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
        if (descending && plan == Plan::editor_rule) {
            db = (16 - r.dx % 16) % 16;
            sb = (16 - r.sx % 16) % 16;
        } else if (descending) {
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
        if (descending && plan == Plan::right_end_rule) {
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

using Planes = std::array<std::vector<uint8_t>, 4>;

Planes snapshot(const Graphics& g) {
    Planes p;
    for (int k = 0; k < 4; ++k) {
        p[k].assign(g.plane(k), g.plane(k) + Graphics::kPlaneBytes);
    }
    return p;
}

int bit_at(const std::vector<uint8_t>& plane, int x, int y) {
    return plane[static_cast<size_t>(y * kRowBytes + x / 8)] >> (7 - x % 8) & 1;
}

void set_bit(std::vector<uint8_t>& plane, int x, int y, int v) {
    uint8_t& byte = plane[static_cast<size_t>(y * kRowBytes + x / 8)];
    const auto m = static_cast<uint8_t>(0x80 >> (x % 8));
    byte = static_cast<uint8_t>(v ? (byte | m) : (byte & ~m));
}

// What the copy must leave: the destination holds what the source held before, every other
// pixel is unchanged.
Planes reference_copy(const Planes& before, const Rect& r) {
    Planes after = before;
    for (int k = 0; k < 4; ++k) {
        for (int y = 0; y < r.h; ++y) {
            for (int x = 0; x < r.w; ++x) {
                set_bit(after[k], r.dx + x, r.dy + y, bit_at(before[k], r.sx + x, r.sy + y));
            }
        }
    }
    return after;
}

// The first differing pixel, for a readable failure.
std::string first_difference(const Planes& want, const Planes& got) {
    if (want == got) {
        return "";
    }
    for (int k = 0; k < 4; ++k) {
        for (size_t i = 0; i < want[k].size(); ++i) {
            if (want[k][i] != got[k][i]) {
                const int row = static_cast<int>(i / kRowBytes);
                const int col = static_cast<int>(i % kRowBytes);
                return "plane " + std::to_string(k) + " row " + std::to_string(row) + " x " +
                       std::to_string(col * 8) + ".." + std::to_string(col * 8 + 7);
            }
        }
    }
    return "";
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
    std::string check_copy(const Rect& r, Plan plan) {
        const Planes before = snapshot(*g);
        EgcCopier(*g).copy(r, plan);
        const std::string diff = first_difference(reference_copy(before, r), snapshot(*g));
        if (diff.empty()) {
            return "";
        }
        return "copy dx " + std::to_string(r.dx) + " dy " + std::to_string(r.dy) + " sx " +
               std::to_string(r.sx) + " sy " + std::to_string(r.sy) + " w " + std::to_string(r.w) +
               " h " + std::to_string(r.h) + ": first wrong pixels at " + diff;
    }
    std::unique_ptr<Graphics> g;
};

// Rectangles of every kind: apart, overlapping on the same rows in both directions, shifted by
// a row or two, and across the window split at row 468.
std::vector<Rect> random_rects(std::mt19937& rng, int n, bool widths_of_16) {
    std::vector<Rect> rects;
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    while (static_cast<int>(rects.size()) < n) {
        int w = pick(1, 200);
        if (widths_of_16) {
            w = 16 * pick(1, 12);
        }
        const int h = pick(1, 3);
        const int sx = pick(0, Graphics::kWidth - w);
        const int sy = pick(0, 1) ? pick(0, Graphics::kHeight - h) : pick(464, 468);
        int dx = 0;
        int dy = 0;
        switch (pick(0, 3)) {
        case 0: // anywhere
            dx = pick(0, Graphics::kWidth - w);
            dy = pick(0, Graphics::kHeight - h);
            break;
        case 1: // same rows, overlapping
            dy = sy;
            dx = sx + (pick(0, 1) ? 1 : -1) * pick(1, std::max(1, w - 1));
            break;
        case 2: // a row or two up or down, overlapping columns
            dy = sy + pick(-2, 2);
            dx = sx + pick(-20, 20);
            break;
        default: // same columns, other rows
            dx = sx;
            dy = pick(0, Graphics::kHeight - h);
            break;
        }
        if (dx < 0 || dy < 0 || dx + w > Graphics::kWidth || dy + h > Graphics::kHeight) {
            continue;
        }
        rects.push_back(Rect{static_cast<uint16_t>(dx), static_cast<uint16_t>(dy),
                             static_cast<uint16_t>(sx), static_cast<uint16_t>(sy),
                             static_cast<uint16_t>(w), static_cast<uint16_t>(h)});
    }
    return rects;
}

bool is_descending(const Rect& r) {
    return r.dy == r.sy && r.sx < r.dx && r.dx < r.sx + r.w;
}

TEST_F(EgcCopyTest, ascending_copies_at_any_x_and_width_match_a_pixel_copy) {
    std::mt19937 rng(20240611);
    int copies = 0;
    for (const Rect& r : random_rects(rng, 700, false)) {
        if (is_descending(r)) {
            continue;
        }
        ++copies;
        fill_random(rng);
        const std::string failure = check_copy(r, Plan::editor_rule);
        ASSERT_TRUE(failure.empty()) << failure;
    }
    EXPECT_GT(copies, 300);
}

TEST_F(EgcCopyTest, descending_copies_on_whole_words_match_a_pixel_copy) {
    std::mt19937 rng(7);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int i = 0; i < 200; ++i) {
        const int w = 16 * pick(2, 20);
        const int sx = 16 * pick(0, (Graphics::kWidth - w) / 16 - 1);
        const int dx = std::min(sx + 16 * pick(1, w / 16 - 1), Graphics::kWidth - w);
        const int y = pick(0, Graphics::kHeight - 3);
        const Rect r{static_cast<uint16_t>(dx), static_cast<uint16_t>(y), static_cast<uint16_t>(sx),
                     static_cast<uint16_t>(y),  static_cast<uint16_t>(w), 3};
        ASSERT_TRUE(is_descending(r));
        fill_random(rng);
        const std::string failure = check_copy(r, Plan::editor_rule);
        ASSERT_TRUE(failure.empty()) << failure;
    }
}

TEST_F(EgcCopyTest, every_copy_matches_a_pixel_copy_with_right_end_descending_addresses) {
    std::mt19937 rng(99);
    int descending = 0;
    for (const Rect& r : random_rects(rng, 700, false)) {
        descending += is_descending(r) ? 1 : 0;
        fill_random(rng);
        const std::string failure = check_copy(r, Plan::right_end_rule);
        ASSERT_TRUE(failure.empty()) << failure;
    }
    EXPECT_GT(descending, 50);
}

// The editor's own copies: the canvas (960 x 608) moved by whole scroll units.
TEST_F(EgcCopyTest, canvas_scrolls_move_the_canvas_and_nothing_else) {
    struct Case {
        const char* what;
        Rect r;
    };
    const Case cases[] = {
        {"right by 1", {0, 0, 16, 0, 944, 608}}, {"right by 2", {0, 0, 32, 0, 928, 608}},
        {"left by 1", {16, 0, 0, 0, 944, 608}},  {"left by 3", {48, 0, 0, 0, 912, 608}},
        {"down by 1", {0, 0, 0, 16, 960, 592}},  {"up by 1", {0, 16, 0, 0, 960, 592}},
        {"up by 12", {0, 192, 0, 0, 960, 416}},
    };
    std::mt19937 rng(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fill_random(rng);
        EXPECT_EQ(check_copy(c.r, Plan::editor_rule), "");
    }
}

TEST_F(EgcCopyTest, empty_or_identical_rectangles_change_nothing) {
    std::mt19937 rng(3);
    fill_random(rng);
    const Planes before = snapshot(*g);
    EgcCopier copier(*g);
    copier.copy({10, 10, 30, 10, 0, 5});
    copier.copy({10, 10, 30, 10, 5, 0});
    copier.copy({30, 10, 30, 10, 50, 5});
    EXPECT_EQ(first_difference(before, snapshot(*g)), "");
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

TEST_F(EgcRegisterTest, registers_ignore_writes_outside_egc_mode) {
    g->port_write16(kPortEgcBitLength, 99);
    EXPECT_EQ(g->egc_register(kPortEgcBitLength), 0);
    egc_mode_on();
    g->port_write8(kPortEgcBitLength, 0x34);
    g->port_write8(kPortEgcBitLength + 1, 0x02);
    EXPECT_EQ(g->egc_register(kPortEgcBitLength), 0x0234);
}

TEST_F(EgcRegisterTest, word_accesses_bypass_the_egc_when_the_grcg_is_off) {
    egc_mode_on();
    g->port_write8(kPortGrcgMode, 0x00);
    g->cpu_write16(10, 0xBBAA);
    EXPECT_EQ(g->plane(0)[10], 0xAA);
    EXPECT_EQ(g->plane(0)[11], 0xBB);
    EXPECT_EQ(g->plane(1)[10], 0x00);
}

TEST_F(EgcRegisterTest, other_raster_operations_and_sources_do_not_crash) {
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
    // Reads without writes fill the shifter to its limit and no further.
    g->port_write16(kPortEgcBitLength, 0x0FFF);
    for (int i = 0; i < 1000; ++i) {
        (void)g->cpu_read16(0);
    }
    SUCCEED();
}

} // namespace
