// The program reaches graphics memory through the service calls, which take short paths for the
// accesses it makes most (GRCG writes of all four planes, the EGC's copy words) on the resident
// machine's state. The same accesses made on a graphics object of its own, through its plain
// port and memory entry points, must leave the same planes, registers, write stamps and read
// values, whatever the order, the registers in force, the cursor, or another machine taking its
// turn in between.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "machine/graphics.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "machine/services.h"

namespace {

using namespace pc98;

constexpr uint16_t kVramSeg = 0xC000;

struct Rng {
    std::mt19937 engine;
    uint32_t operator()() { return static_cast<uint32_t>(engine()); }
};

// Offsets that every access may take, weighted to the ends of the planes and of the first
// 64 KiB window.
uint32_t pick_offset(Rng& rng, bool word) {
    const uint32_t last = Graphics::kPlaneBytes - (word ? 2 : 1);
    switch (rng() % 6) {
    case 0:
        return last - rng() % 4;
    case 1:
        return 0xFFF0 + rng() % 16;
    default:
        return rng() % (last + 1);
    }
}

// Either window's segment:offset for a plane offset, as the program addresses it.
void address(uint32_t offset, uint16_t& seg, uint16_t& off) {
    seg = offset < 0xFFF0 ? kVramSeg : 0xCFFF;
    off = static_cast<uint16_t>(offset - (uint32_t{seg} - kVramSeg) * 16);
}

std::string registers_of(const Graphics& g) {
    StateBytes out;
    g.save_registers(out);
    return std::string(out.bytes().begin(), out.bytes().end());
}

// EGC register values: mostly the copy's, sometimes anything.
uint16_t egc_value(Rng& rng, io_port_t port) {
    if (rng() % 3 == 0) {
        return static_cast<uint16_t>(rng());
    }
    switch (port) {
    case kPortEgcPlaneAccess:
        return rng() % 4 == 0 ? static_cast<uint16_t>(0xFFF0 | (rng() & 15)) : kEgcAllPlanes;
    case kPortEgcMode:
        return rng() % 4 == 0 ? static_cast<uint16_t>(kEgcCopyMode & ~kEgcCompareRead)
                              : kEgcCopyMode;
    case kPortEgcMask:
        return kEgcAllBits;
    case kPortEgcBitAddress:
        return static_cast<uint16_t>((rng() % 4 == 0 ? rng() & 0xFF : 0) |
                                     (rng() % 2 ? kEgcDescending : 0u));
    case kPortEgcBitLength:
        return static_cast<uint16_t>(16 * (1 + rng() % 64) - 1 - (rng() % 4 == 0 ? rng() % 16 : 0));
    default:
        return static_cast<uint16_t>(rng());
    }
}

TEST(GraphicsPaths, service_calls_and_the_graphics_entry_points_agree) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Rng rng{std::mt19937(seed)};
        auto machine = std::make_unique<Machine>();
        auto other = std::make_unique<Machine>();
        auto reference = std::make_unique<Graphics>();
        reference->reset();
        MachineScope scope(*machine);
        ASSERT_EQ(int33_reset().ax, 0xFFFF);
        uint64_t writes_shown = 0;
        bool shown = false;
        const uint32_t machine_seen = machine->gfx.next_write_generation();
        const uint32_t reference_seen = reference->next_write_generation();

        for (int step = 0; step < 3000; ++step) {
            const unsigned what = rng() % 100;
            if (what < 6) { // the GRCG mode: on in either write mode, some planes disabled or not
                const uint8_t mode =
                    rng() % 5 == 0 ? static_cast<uint8_t>(rng())
                                   : static_cast<uint8_t>(kGrcgEnable | (rng() % 2 ? kGrcgRmw : 0) |
                                                          (rng() % 3 == 0 ? rng() & 15 : 0));
                outb(kPortGrcgMode, mode);
                reference->port_write8(kPortGrcgMode, mode);
            } else if (what < 14) {
                const auto tile = static_cast<uint8_t>(rng());
                outb(kPortGrcgTile, tile);
                reference->port_write8(kPortGrcgTile, tile);
            } else if (what < 17) { // EGC mode on or off, changes allowed or not
                static constexpr uint8_t kFlips[] = {kModeAllowChanges, kModeEgc,
                                                     kModeGrcgCompatible, kModeForbidChanges};
                const uint8_t flip = kFlips[rng() % 4];
                outb(kPortModeFlipFlop, flip);
                reference->port_write8(kPortModeFlipFlop, flip);
            } else if (what < 24) {
                const auto port = static_cast<io_port_t>(kPortEgcFirst + 2 * (rng() % 8));
                const uint16_t value = egc_value(rng, port);
                outw(port, value);
                reference->port_write16(port, value);
            } else if (what < 50) {
                const uint32_t offset = pick_offset(rng, false);
                const auto value = static_cast<uint8_t>(rng() % 3 == 0 ? 0xFF : rng());
                uint16_t seg = 0;
                uint16_t off = 0;
                address(offset, seg, off);
                pokeb(seg, off, value);
                reference->cpu_write8(offset, value);
                writes_shown += shown ? 1 : 0;
            } else if (what < 58) {
                const uint32_t offset = pick_offset(rng, false);
                uint16_t seg = 0;
                uint16_t off = 0;
                address(offset, seg, off);
                ASSERT_EQ(peekb(seg, off), reference->cpu_read8(offset)) << "step " << step;
            } else if (what < 78) {
                // Word copies as the program makes them: read a word, write one nearby.
                const uint32_t from = pick_offset(rng, true);
                const uint32_t to = rng() % 2 ? from : pick_offset(rng, true);
                uint16_t seg = 0;
                uint16_t off = 0;
                address(from, seg, off);
                const uint16_t word = peekw(seg, off);
                ASSERT_EQ(word, reference->cpu_read16(from)) << "step " << step;
                address(to, seg, off);
                pokew(seg, off, word);
                reference->cpu_write16(to, word);
                writes_shown += shown ? 1 : 0;
            } else if (what < 98) {
                // A run of copy words along a row, as a scroll moves them.
                uint32_t at = pick_offset(rng, true) & ~1u;
                const int words = 1 + static_cast<int>(rng() % 70);
                const bool down = rng() % 2 == 0;
                for (int i = 0; i < words && at + 1 < Graphics::kPlaneBytes; ++i) {
                    uint16_t seg = 0;
                    uint16_t off = 0;
                    address(at, seg, off);
                    const uint16_t word = peekw(seg, off);
                    ASSERT_EQ(word, reference->cpu_read16(at)) << "step " << step;
                    const uint32_t to = at >= 2 ? at - 2 : at;
                    address(to, seg, off);
                    pokew(seg, off, word);
                    reference->cpu_write16(to, word);
                    writes_shown += shown ? 1 : 0;
                    if (down) {
                        if (at < 2) {
                            break;
                        }
                        at -= 2;
                    } else {
                        at += 2;
                    }
                }
            } else if (what < 99) { // the cursor shown or hidden: counted writes take the long way
                if (shown) {
                    int33_hide();
                } else {
                    int33_show();
                }
                shown = !shown;
            } else { // another machine runs for a while, and this one comes back
                const MachineScope turn(*other);
                pokeb(kVramSeg, static_cast<uint16_t>(rng()), 0x5A);
                outb(kPortGrcgMode, 0xC0);
            }
        }

        EXPECT_EQ(machine->counters.graphics_writes_cursor_shown, writes_shown);
        for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(std::memcmp(std::as_const(machine->gfx).plane(k),
                                  std::as_const(*reference).plane(k), Graphics::kPlaneBytes),
                      0)
                << "plane " << k;
        }
        EXPECT_EQ(registers_of(machine->gfx), registers_of(*reference));
        for (size_t b = 0; b < Graphics::Written::kBlocks; ++b) {
            ASSERT_EQ(machine->gfx.written().written_since(b, machine_seen),
                      reference->written().written_since(b, reference_seen))
                << "block " << b;
        }
    }
}

// A drawing routine's GRCG load in one call must leave what its accesses made one by one leave:
// the chip's registers (the tile sequence too, whatever it was in the middle of), the BIOS
// work area and its page's stamp, and the interrupt flag; a write then puts the same tiles in.
TEST(GraphicsPaths, a_grcg_load_leaves_what_its_accesses_one_by_one_leave) {
    struct Case {
        const char* name;
        bool reset_first;
        uint8_t mode_before; // 0: the GRCG off
        int stray_tiles;     // tile writes after that mode: the sequence left part way
        uint8_t mode;
    };
    static constexpr Case kCases[] = {
        {.name = "off, tile data",
         .reset_first = false,
         .mode_before = 0,
         .stray_tiles = 0,
         .mode = kGrcgEnable},
        {.name = "on, reset first",
         .reset_first = true,
         .mode_before = kGrcgEnable | kGrcgRmw,
         .stray_tiles = 4,
         .mode = kGrcgEnable},
        {.name = "sequence part way",
         .reset_first = true,
         .mode_before = kGrcgEnable,
         .stray_tiles = 2,
         .mode = kGrcgEnable | kGrcgRmw},
        {.name = "planes disabled",
         .reset_first = false,
         .mode_before = kGrcgEnable,
         .stray_tiles = 3,
         .mode = kGrcgEnable | 0x05},
    };
    constexpr uint8_t kTiles[4] = {0x12, 0xC3, 0x00, 0xFF};
    constexpr uint16_t kAt = 0x1234; // a byte of the first window
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto one_by_one = std::make_unique<Machine>();
        auto at_once = std::make_unique<Machine>();
        uint32_t seen[2] = {};
        Machine* machines[2] = {one_by_one.get(), at_once.get()};
        for (int i = 0; i < 2; ++i) {
            MachineScope scope(*machines[i]);
            outb(kPortGrcgMode, c.mode_before);
            for (int t = 0; t < c.stray_tiles; ++t) {
                outb(kPortGrcgTile, static_cast<uint8_t>(0x40 + t));
            }
            seen[i] = machines[i]->write_clock.moment();
            if (i == 0) {
                cli();
                if (c.reset_first) {
                    outb(kPortGrcgMode, 0);
                }
                pokeb(0, kBiosGrcgMode, c.mode);
                outb(kPortGrcgMode, c.mode);
                for (int k = 0; k < 4; ++k) {
                    pokeb(0, static_cast<uint16_t>(kBiosGrcgTiles + k), kTiles[k]);
                    outb(kPortGrcgTile, kTiles[k]);
                }
                sti();
            } else {
                grcg_load(c.reset_first, c.mode, kTiles[0], kTiles[1], kTiles[2], kTiles[3]);
            }
            pokeb(kVramSeg, kAt, 0x5A);
        }
        EXPECT_EQ(registers_of(at_once->gfx), registers_of(one_by_one->gfx));
        EXPECT_EQ(std::memcmp(at_once->ram(), one_by_one->ram(), 0x500), 0);
        EXPECT_EQ(at_once->ram()[kBiosGrcgMode], c.mode);
        EXPECT_TRUE(at_once->ram_pages.written_since(0, seen[1]));
        EXPECT_EQ(at_once->ram_pages.written_since(0, seen[1]),
                  one_by_one->ram_pages.written_since(0, seen[0]));
        EXPECT_TRUE(at_once->cpu.interrupts_enabled());
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(std::as_const(at_once->gfx).plane(k)[kAt],
                      std::as_const(one_by_one->gfx).plane(k)[kAt])
                << "plane " << k;
        }
    }
}

} // namespace
