// The program's GRCG/EGC record against the machine: the setters, what grcg_on and grcg_off
// send to the chip and to the BIOS work-area copies, the EGC switching states, and the two
// graphics memory windows.
#include <gtest/gtest.h>

#include <memory>

#include "editor/display/graphics.h"
#include "editor/frame/state.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "machine/ports.h"

namespace {

using editor::graphics_state;

using pc98::kBiosGrcgMode;
using pc98::kBiosGrcgTiles;

class GraphicsStateTest : public ::testing::Test {
  protected:
    // Declared before the scope, which is built on it and has to end before it does.
    std::unique_ptr<pc98::Machine> m = std::make_unique<pc98::Machine>();
    pc98::MachineScope scope{*m};

    void SetUp() override { editor::reset_program_state(); }

    // Reads memory directly, past the program's own record, so the BIOS copies are checked
    // separately from it.
    uint8_t bios(uint32_t address) const { return m->ram()[address]; }
};

TEST_F(GraphicsStateTest, set_tile_colour_spreads_index_bits_over_the_four_tiles) {
    struct Case {
        uint8_t colour;
        uint8_t tiles[4];
    };
    // Tile k is FFh when bit k of the colour is set: 5 is 0101b and fills tiles 0 and 2. The upper
    // four bits are dropped, so 18h gives the same tiles as 8, and F2h the same as 2.
    const Case cases[] = {
        {8, {0x00, 0x00, 0x00, 0xFF}},  {0, {0x00, 0x00, 0x00, 0x00}},
        {15, {0xFF, 0xFF, 0xFF, 0xFF}}, {0x18, {0x00, 0x00, 0x00, 0xFF}},
        {5, {0xFF, 0x00, 0xFF, 0x00}},  {0xF2, {0x00, 0xFF, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        editor::set_tile_colour(c.colour);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(graphics_state().tiles[k], c.tiles[k])
                << "colour " << int(c.colour) << " plane " << k;
        }
    }
}

TEST_F(GraphicsStateTest, setters_keep_only_their_bits_and_leave_the_hardware_alone) {
    editor::set_write_mode(0xFF);
    EXPECT_EQ(graphics_state().write_mode, 0x40);
    // BFh has every bit except bit 6, so the result 0 shows that no other bit gets through and
    // that the earlier 40h was replaced.
    editor::set_write_mode(0xBF);
    EXPECT_EQ(graphics_state().write_mode, 0x00);
    editor::set_plane_mask(0xFF);
    EXPECT_EQ(graphics_state().plane_mask, 0x0F);
    editor::set_tiles(1, 2, 3, 4);
    EXPECT_EQ(graphics_state().tiles[3], 4);
    EXPECT_EQ(graphics_state().flags, 0);
    // The setters only fill the record. Chip and BIOS copy stay as they are until grcg_on sends
    // it.
    EXPECT_FALSE(m->gfx.grcg_enabled());
    EXPECT_EQ(bios(kBiosGrcgMode), 0);
}

TEST_F(GraphicsStateTest, grcg_on_sends_mode_and_tiles_and_mirrors_them_in_the_bios_area) {
    editor::set_tiles(0x11, 0x22, 0x33, 0x44);
    editor::set_write_mode(0x40);
    editor::set_plane_mask(0x05);
    editor::grcg_on();
    EXPECT_EQ(graphics_state().flags, 1);
    EXPECT_TRUE(m->gfx.grcg_enabled());
    // The mode byte is 80h to enable the GRCG, 40h for the write mode and 05h for the plane mask.
    EXPECT_EQ(bios(kBiosGrcgMode), 0xC5);
    EXPECT_EQ(bios(kBiosGrcgTiles + 0), 0x11);
    EXPECT_EQ(bios(kBiosGrcgTiles + 1), 0x22);
    EXPECT_EQ(bios(kBiosGrcgTiles + 2), 0x33);
    EXPECT_EQ(bios(kBiosGrcgTiles + 3), 0x44);
    // Interrupts must be on again after the call, or the machine would go on without timer,
    // keyboard and mouse.
    EXPECT_TRUE(m->cpu.interrupts_enabled());
    editor::grcg_off();
}

TEST_F(GraphicsStateTest, grcg_off_clears_the_mode_copy_and_keeps_the_tile_copies) {
    editor::set_tile_colour(9);
    editor::grcg_on();
    editor::grcg_off();
    EXPECT_EQ(graphics_state().flags, 0);
    EXPECT_FALSE(m->gfx.grcg_enabled());
    EXPECT_EQ(bios(kBiosGrcgMode), 0);
    // Colour 9 is 1001b, so tiles 0 and 3 are FFh. They stay after the chip is switched off, and
    // only the mode copy goes to 0.
    EXPECT_EQ(bios(kBiosGrcgTiles + 0), 0xFF);
    EXPECT_EQ(bios(kBiosGrcgTiles + 1), 0x00);
    EXPECT_EQ(bios(kBiosGrcgTiles + 2), 0x00);
    EXPECT_EQ(bios(kBiosGrcgTiles + 3), 0xFF);
    EXPECT_TRUE(m->cpu.interrupts_enabled());
}

TEST_F(GraphicsStateTest, grcg_on_while_on_sends_the_new_tiles_before_the_next_write) {
    // The machine keeps no port log; what matters is that the second grcg_on restarts the
    // tile sequence so that the chip holds the new tiles, in the right planes.
    editor::set_tile_colour(3);
    editor::set_write_mode(0);
    editor::set_plane_mask(0);
    editor::grcg_on();
    // The arguments are row, byte column and value. In this write mode the tiles supply the
    // pixels, which is why writing 0 still draws colour 3.
    editor::vram_write_byte(10, 0, 0);
    editor::set_tile_colour(12);
    editor::grcg_on();
    EXPECT_EQ(bios(kBiosGrcgMode), 0x80);
    EXPECT_EQ(bios(kBiosGrcgTiles + 2), 0xFF);
    editor::vram_write_byte(10, 1, 0);
    editor::grcg_off();
    for (int x = 0; x < 8; ++x) {
        // Byte column 0 keeps the first colour and column 1, pixels 8 to 15, has the second. Tiles
        // sent out of step would land in the wrong planes and give some other colour.
        EXPECT_EQ(m->gfx.pixel(x, 10), 3);
        EXPECT_EQ(m->gfx.pixel(8 + x, 10), 12);
    }
}

TEST_F(GraphicsStateTest, grcg_calls_while_the_egc_is_on_change_neither_hardware_nor_flags) {
    editor::set_tile_colour(6);
    editor::grcg_on();
    editor::egc_on();
    // Bit 0 of the flags stands for the GRCG and bit 1 for the EGC. The EGC works on top of the
    // GRCG, so both are set.
    EXPECT_EQ(graphics_state().flags, 3);
    EXPECT_TRUE(m->gfx.egc_enabled());

    // Colour 1 would turn tile 1 from FFh, its value for colour 6, into 0. An unchanged copy
    // therefore proves that nothing was sent, though the record already holds the new colour.
    editor::set_tile_colour(1);
    editor::grcg_on();
    EXPECT_EQ(bios(kBiosGrcgTiles + 1), 0xFF) << "tiles resent while the EGC is on";
    editor::grcg_off();
    EXPECT_EQ(graphics_state().flags, 3);
    EXPECT_TRUE(m->gfx.grcg_enabled());
    EXPECT_EQ(bios(kBiosGrcgMode), 0x80);

    // The order matters: the EGC has to go off first, because grcg_off does nothing while it is
    // on.
    editor::egc_off();
    EXPECT_EQ(graphics_state().flags, 1);
    EXPECT_FALSE(m->gfx.egc_enabled());
    editor::grcg_off();
    EXPECT_EQ(graphics_state().flags, 0);
    EXPECT_FALSE(m->gfx.grcg_enabled());
}

TEST_F(GraphicsStateTest, egc_on_while_the_grcg_is_off_changes_nothing) {
    editor::egc_on();
    EXPECT_EQ(graphics_state().flags, 0);
    EXPECT_FALSE(m->gfx.egc_enabled());
    // With neither bit set, switching the EGC off must not enable the GRCG as a side effect.
    editor::egc_off();
    EXPECT_EQ(graphics_state().flags, 0);
    EXPECT_FALSE(m->gfx.egc_enabled());
    EXPECT_FALSE(m->gfx.grcg_enabled());
}

TEST_F(GraphicsStateTest, vram_address_picks_the_window_that_holds_the_row) {
    struct Case {
        uint16_t row, column, seg, off;
    };
    // A row is 140 bytes, so row 468 begins at 468 * 140 = FFF0h and would cross the end of a 64
    // KiB segment. Segment CFFFh starts at just that byte, so its offsets count from row 468: row
    // 749 is 281 rows into it.
    const Case cases[] = {
        {0, 0, 0xC000, 0x0000},   {1, 5, 0xC000, 145},   {467, 139, 0xC000, 0xFFEF},
        {468, 0, 0xCFFF, 0x0000}, {469, 2, 0xCFFF, 142}, {749, 139, 0xCFFF, 281 * 140 + 139},
    };
    for (const Case& c : cases) {
        uint16_t seg = 0;
        uint16_t off = 0;
        editor::vram_address(c.row, c.column, seg, off);
        EXPECT_EQ(seg, c.seg) << "row " << c.row;
        EXPECT_EQ(off, c.off) << "row " << c.row;
    }
}

TEST_F(GraphicsStateTest, vram_write_byte_reaches_the_byte_of_its_row_on_both_sides_of_468) {
    editor::set_tile_colour(13);
    editor::set_write_mode(0);
    editor::set_plane_mask(0);
    editor::grcg_on();
    editor::vram_write_byte(467, 139, 0);
    editor::vram_write_byte(468, 0, 0);
    editor::vram_write_byte(749, 139, 0);
    editor::grcg_off();
    for (int i = 0; i < 8; ++i) {
        // Byte column 139 holds the last eight pixels of a row, x = 1112 to 1119.
        EXPECT_EQ(m->gfx.pixel(1112 + i, 467), 13);
        EXPECT_EQ(m->gfx.pixel(i, 468), 13);
        EXPECT_EQ(m->gfx.pixel(1112 + i, 749), 13);
        // The opposite ends of the two rows must stay 0. Rows 467 and 468 are adjacent in memory,
        // so an address wrong by one byte would show here.
        EXPECT_EQ(m->gfx.pixel(i, 467), 0);
        EXPECT_EQ(m->gfx.pixel(1112 + i, 468), 0);
    }
}

TEST_F(GraphicsStateTest, reset_display_state_zeroes_the_record) {
    // The record is filled with non-zero values first, so that the zeros below can come only from
    // the reset.
    editor::set_tiles(1, 2, 3, 4);
    editor::set_write_mode(0x40);
    editor::grcg_on();
    editor::grcg_off();
    editor::reset_display_state();
    const editor::GraphicsState& g = graphics_state();
    EXPECT_EQ(g.flags, 0);
    EXPECT_EQ(g.write_mode, 0);
    EXPECT_EQ(g.plane_mask, 0);
    for (uint8_t t : g.tiles) {
        EXPECT_EQ(t, 0);
    }
}

} // namespace
