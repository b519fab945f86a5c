// The write stamps the window redraws by: every way the program changes what the screen shows
// must stamp the part it changed, and nothing else may, or frames go stale or cost a full
// composition.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "machine/loader.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "machine/services.h"

namespace {

constexpr uint16_t kGraphicsSeg = 0xC000;
constexpr uint16_t kTextSeg = 0xE000;
constexpr uint16_t kAttrSeg = 0xE200;

std::vector<size_t> blocks_written(const pc98::Machine& m, uint32_t seen) {
    std::vector<size_t> out;
    for (size_t b = 0; b < pc98::Graphics::Written::kBlocks; ++b) {
        if (m.gfx.written().written_since(b, seen)) {
            out.push_back(b);
        }
    }
    return out;
}

std::vector<size_t> text_rows_written(const pc98::Machine& m, uint32_t seen) {
    std::vector<size_t> out;
    for (size_t r = 0; r < pc98::TextVram::Written::kBlocks; ++r) {
        if (m.text.written().written_since(r, seen)) {
            out.push_back(r);
        }
    }
    return out;
}

TEST(WriteStamps, graphics_writes_stamp_their_block_and_palette_changes_stamp_everything) {
    auto m = std::make_unique<pc98::Machine>();
    pc98::MachineScope scope(*m);
    EXPECT_TRUE(m->gfx.written().all_written_since(0)); // a reader's first look: everything

    uint32_t seen = m->gfx.next_write_generation();
    EXPECT_TRUE(blocks_written(*m, seen).empty());
    pc98::pokeb(kGraphicsSeg, 700, 0x55); // GRCG off: plane 0
    EXPECT_EQ(blocks_written(*m, seen), std::vector<size_t>{1});

    seen = m->gfx.next_write_generation();
    pc98::outb(pc98::kPortGrcgMode, 0x80);                        // all planes, tile data
    pc98::pokeb(kGraphicsSeg + (104999 >> 4), 104999 & 15, 0xFF); // the last byte of the planes
    pc98::outb(pc98::kPortGrcgMode, 0x00);
    EXPECT_EQ(blocks_written(*m, seen), std::vector<size_t>{104999 >> 9});
    EXPECT_FALSE(m->gfx.written().all_written_since(seen));

    // Reads and writes past the planes stamp nothing.
    seen = m->gfx.next_write_generation();
    (void)pc98::peekb(kGraphicsSeg, 500);
    pc98::pokeb(kGraphicsSeg + (105000 >> 4), 8, 1);
    EXPECT_TRUE(blocks_written(*m, seen).empty());

    // The same palette value again changes nothing; another one recolours the screen.
    pc98::outb(pc98::kPortPaletteIndex, 3);
    pc98::outb(pc98::kPortPaletteGreen, m->gfx.palette(3).g);
    EXPECT_FALSE(m->gfx.written().all_written_since(seen));
    pc98::outb(pc98::kPortPaletteGreen, static_cast<uint8_t>(m->gfx.palette(3).g ^ 1));
    EXPECT_TRUE(m->gfx.written().all_written_since(seen));

    seen = m->gfx.next_write_generation();
    pc98::outb(pc98::kPortGdcCommand, m->gfx.display_on() ? 0x0C : 0x0D);
    EXPECT_TRUE(m->gfx.written().all_written_since(seen));
}

TEST(WriteStamps, text_writes_stamp_their_row_and_two_readers_keep_their_own_marks) {
    auto m = std::make_unique<pc98::Machine>();
    pc98::MachineScope scope(*m);
    const uint32_t first = m->text.next_write_generation();
    pc98::pokeb(kTextSeg, 160 * 3 + 10, 'A');  // row 3
    pc98::pokew(kAttrSeg, 160 * 24 + 2, 0xE1); // row 24
    const uint32_t second = m->text.next_write_generation();
    pc98::pokeb(kTextSeg, 160 * 7, 'B'); // row 7
    EXPECT_EQ(text_rows_written(*m, first), (std::vector<size_t>{3, 7, 24}));
    EXPECT_EQ(text_rows_written(*m, second), std::vector<size_t>{7});
    // The console writes through the whole area: every row counts.
    const uint32_t third = m->text.next_write_generation();
    pc98::int29_putc('x');
    EXPECT_TRUE(m->text.written().all_written_since(third));
}

} // namespace
