// REP MOVSW through the EGC moves whole blocks of words at once where the shifter would only
// carry each word across, and a loop of them, one a row, moves all its rows at once where each
// row would leave the shifter as the next finds it. Whatever the EGC's registers and shifter, the
// memory the move meets and the way source and destination overlap, the service must leave what the
// same word reads and writes leave one at a time: planes, write stamps, registers and the shifter's
// queue, everything a host saves, the cursor counter, conventional memory, and SI and DI.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "machine/graphics.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "machine/services.h"

namespace {

using namespace pc98;

constexpr uint16_t kVramSeg = 0xC000;
constexpr uint16_t kRowBytes = 140;
constexpr uint16_t kRamSeg = 0x3000; // plain conventional memory

struct Rng {
    std::mt19937 engine;
    uint32_t operator()() { return static_cast<uint32_t>(engine()); }
};

enum class Mover { block_service, word_loop };

StringMove word_loop(uint16_t ds, uint16_t si, uint16_t es, uint16_t di, uint16_t cx, bool down) {
    for (; cx != 0; --cx) {
        pokew(es, di, peekw(ds, si));
        si = static_cast<uint16_t>(down ? si - 2 : si + 2);
        di = static_cast<uint16_t>(down ? di - 2 : di + 2);
    }
    return StringMove{si, di};
}

// The window the program addresses a plane offset through: C000h up to FFF0h, then CFFFh.
void address(uint32_t offset, uint16_t& seg, uint16_t& off) {
    seg = offset < 0xFFF0 ? kVramSeg : 0xCFFF;
    off = static_cast<uint16_t>(offset - (uint32_t{seg} - kVramSeg) * 16);
}

// Mostly graphics memory, even or odd, and now and then the ends of a window and of the
// planes, conventional memory, or a word straddling the start of graphics memory.
void pick_address(Rng& rng, uint16_t& seg, uint16_t& off) {
    switch (rng() % 12) {
    case 0:
        seg = rng() % 2 ? kVramSeg : 0xCFFF;
        off = static_cast<uint16_t>(0xFFF0 + rng() % 16);
        return;
    case 1:
        address(Graphics::kPlaneBytes - 1 - rng() % 64, seg, off);
        return;
    case 2:
        seg = kRamSeg;
        off = static_cast<uint16_t>(rng());
        return;
    case 3:
        seg = 0xBFFF;
        off = static_cast<uint16_t>(rng() % 64);
        return;
    default:
        address(rng() % (Graphics::kPlaneBytes - 1) & (rng() % 8 ? ~1u : ~0u), seg, off);
        return;
    }
}

// EGC register values: mostly what a copy writes, sometimes anything.
uint16_t egc_value(Rng& rng, io_port_t port) {
    if (rng() % 4 == 0) {
        return static_cast<uint16_t>(rng());
    }
    switch (port) {
    case kPortEgcPlaneAccess:
        return rng() % 6 == 0 ? static_cast<uint16_t>(0xFFF0 | (rng() & 15)) : kEgcAllPlanes;
    case kPortEgcMode: {
        static constexpr uint16_t kModes[] = {kEgcCopyMode, kEgcCopyMode,
                                              kEgcCopyMode & ~kEgcCompareRead, 0x28CC, 0x2CF0};
        return kModes[rng() % 5];
    }
    case kPortEgcMask:
        return rng() % 6 == 0 ? static_cast<uint16_t>(rng()) : kEgcAllBits;
    case kPortEgcBitAddress:
        return static_cast<uint16_t>((rng() % 5 == 0 ? rng() & 0xFF : 0) |
                                     (rng() % 2 ? kEgcDescending : 0u));
    case kPortEgcBitLength:
        return static_cast<uint16_t>(16 * (1 + rng() % 80) - 1 - (rng() % 5 == 0 ? rng() % 16 : 0));
    default:
        return static_cast<uint16_t>(rng());
    }
}

std::string saved_devices(const Machine& mc) {
    StateBytes out;
    mc.save_devices(out);
    return std::string(out.bytes().begin(), out.bytes().end());
}

// What a host can see of the machine at one point: the devices' saved bytes and the graphics
// blocks written since the last look (hashed: a session takes a few thousand looks).
std::string look(Machine& mc, uint32_t& seen) {
    std::string s = saved_devices(mc);
    for (size_t b = 0; b < Graphics::Written::kBlocks; ++b) {
        s += mc.gfx.written().written_since(b, seen) ? 'w' : '.';
    }
    seen = mc.gfx.next_write_generation();
    return "look " + std::to_string(std::hash<std::string>{}(s));
}

// One random session of port writes, word and byte accesses, string moves and copies of
// rectangles programmed as a program programs them, on the current machine; what a host would
// see goes into the trace.
void run_session(uint32_t seed, Mover mover, Machine& mc, std::vector<std::string>& trace) {
    Rng rng{std::mt19937(seed)};
    for (int k = 0; k < 4; ++k) {
        uint8_t* plane = mc.gfx.plane(k);
        for (uint32_t i = 0; i < Graphics::kPlaneBytes; ++i) {
            plane[i] = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
        }
    }
    for (uint32_t i = 0; i < 0x10000; ++i) {
        mc.ram()[(uint32_t{kRamSeg} << 4) + i] = static_cast<uint8_t>(rng());
    }
    uint32_t seen = mc.gfx.next_write_generation();
    struct LastMove {
        uint16_t ds, si, es, di, cx;
        bool down;
    } last_move{};
    auto move = [&](uint16_t ds, uint16_t si, uint16_t es, uint16_t di, uint16_t cx, bool down) {
        last_move = {ds, si, es, di, cx, down};
        const StringMove r = mover == Mover::block_service ? rep_movsw(ds, si, es, di, cx, down)
                                                           : word_loop(ds, si, es, di, cx, down);
        trace.push_back("moved to " + std::to_string(r.si) + " " + std::to_string(r.di));
        if (rng() % 50 == 0) {
            trace.push_back(look(mc, seen));
        }
    };
    // Anywhere, or often the destination a little way off the source.
    auto pick_source_and_destination = [&](uint16_t& ds, uint16_t& si, uint16_t& es, uint16_t& di) {
        pick_address(rng, ds, si);
        if (rng() % 2) {
            static constexpr int kDeltas[] = {1, 2, 3, 4, 16, 140, 2240};
            int delta = rng() % 3 == 0 ? static_cast<int>(rng() % 300) : kDeltas[rng() % 7];
            delta = rng() % 2 ? delta : -delta;
            es = ds;
            di = static_cast<uint16_t>(si + delta);
        } else {
            pick_address(rng, es, di);
        }
    };
    // A loop of string moves, one a row, each row's SI and DI `step` on from the last's: one
    // call of the rows service, or the moves one by one.
    auto move_rows = [&](uint16_t ds, uint16_t si, uint16_t es, uint16_t di, uint16_t cx, bool down,
                         uint16_t rows, int16_t step) {
        if (mover == Mover::block_service) {
            rep_movsw_rows(ds, si, es, di, cx, down, rows, step);
        } else {
            for (uint16_t row = 0; row < rows; ++row) {
                const auto at = static_cast<uint16_t>(row * step);
                word_loop(ds, static_cast<uint16_t>(si + at), es, static_cast<uint16_t>(di + at),
                          cx, down);
            }
        }
        if (rows != 0) {
            last_move = {ds, static_cast<uint16_t>(si + (rows - 1) * step),
                         es, static_cast<uint16_t>(di + (rows - 1) * step),
                         cx, down};
        }
        trace.push_back("moved rows");
        if (rng() % 20 == 0) {
            trace.push_back(look(mc, seen));
        }
    };
    auto enter_egc = [&] {
        outb(kPortGrcgMode, kGrcgEnable);
        outb(kPortModeFlipFlop, kModeAllowChanges);
        outb(kPortModeFlipFlop, kModeEgc);
        outb(kPortModeFlipFlop, kModeForbidChanges);
    };
    enter_egc();
    bool shown = false;

    for (int step = 0; step < 1500; ++step) {
        const unsigned what = rng() % 100;
        if (what < 3) { // the GRCG off, or on in either mode with some planes left out
            outb(kPortGrcgMode, rng() % 4 == 0   ? 0
                                : rng() % 3 == 0 ? static_cast<uint8_t>(rng())
                                                 : kGrcgEnable);
        } else if (what < 5) { // EGC mode off or on again
            outb(kPortModeFlipFlop, kModeAllowChanges);
            outb(kPortModeFlipFlop, rng() % 3 == 0 ? kModeGrcgCompatible : kModeEgc);
            outb(kPortModeFlipFlop, kModeForbidChanges);
        } else if (what < 8) {
            enter_egc();
        } else if (what < 18) {
            const auto port = static_cast<io_port_t>(kPortEgcFirst + 2 * (rng() % 8));
            outw(port, egc_value(rng, port));
        } else if (what < 20) { // the cursor shown or hidden: its writes are counted
            if (shown) {
                int33_hide();
            } else {
                int33_show();
            }
            shown = !shown;
        } else if (what < 27) { // a word through the shifter, leaving pixels queued or not
            uint16_t seg = 0;
            uint16_t off = 0;
            pick_address(rng, seg, off);
            const uint16_t word = peekw(seg, off);
            trace.push_back("read " + std::to_string(word));
            if (rng() % 2) {
                pick_address(rng, seg, off);
                pokew(seg, off, word);
            }
        } else if (what < 30) {
            uint16_t seg = 0;
            uint16_t off = 0;
            pick_address(rng, seg, off);
            pokeb(seg, off, static_cast<uint8_t>(rng()));
        } else if (what < 31) {
            trace.push_back(look(mc, seen));
        } else if (what < 35) { // a byte or word into what the last move read or wrote, then a
                                // look: the shifter may hold its pixels only as those bytes
            const bool into_source = rng() % 2 == 0;
            const uint16_t seg = into_source ? last_move.ds : last_move.es;
            const uint16_t start = into_source ? last_move.si : last_move.di;
            const uint32_t span = 2u * last_move.cx + 2;
            // Often the first or last byte, where a range taken one short would show.
            const uint32_t edges[] = {0, 1, span - 4, span - 3, span - 2};
            const auto j = static_cast<uint16_t>(rng() % 2 ? rng() % span : edges[rng() % 5]);
            const auto off = static_cast<uint16_t>(last_move.down ? start + 1 - j : start + j);
            switch (rng() % 4) {
            case 0: // as a composed byte is drawn: all planes, read-modify-write or tiles
                outb(kPortGrcgMode, rng() % 2 ? kGrcgEnable | kGrcgRmw : kGrcgEnable);
                pokeb(seg, off, static_cast<uint8_t>(rng()));
                break;
            case 1: // whatever the GRCG and the cursor are now
                pokeb(seg, off, static_cast<uint8_t>(rng()));
                break;
            case 2:
                pokew(seg, off, static_cast<uint16_t>(rng()));
                break;
            default: { // through the pointer a host writes by
                const uint32_t g = (uint32_t{seg} << 4) + off - Graphics::kBase;
                const auto value = static_cast<uint8_t>(rng());
                if (g < Graphics::kPlaneBytes) {
                    mc.gfx.plane(static_cast<int>(rng() % 4))[g] = value;
                }
                break;
            }
            }
            if (rng() % 2) {
                trace.push_back(look(mc, seen));
            }
        } else if (what < 62) { // any string move; often onto itself, a little way off
            uint16_t ds = 0;
            uint16_t si = 0;
            uint16_t es = 0;
            uint16_t di = 0;
            pick_source_and_destination(ds, si, es, di);
            const auto cx = static_cast<uint16_t>(rng() % 10 == 0 ? rng() % 700 : rng() % 80);
            move(ds, si, es, di, cx, rng() % 2 == 0);
        } else if (what < 70) { // any loop of rows: anywhere, any step, wrapping or not
            uint16_t ds = 0;
            uint16_t si = 0;
            uint16_t es = 0;
            uint16_t di = 0;
            pick_source_and_destination(ds, si, es, di);
            static constexpr int16_t kSteps[] = {kRowBytes, -kRowBytes, 16 * kRowBytes, 0, 2, -2};
            const int16_t row_step =
                rng() % 4 == 0 ? static_cast<int16_t>(rng()) : kSteps[rng() % 6];
            const auto cx = static_cast<uint16_t>(rng() % 10 == 0 ? rng() % 300 : rng() % 80);
            move_rows(ds, si, es, di, cx, rng() % 2 == 0, static_cast<uint16_t>(rng() % 40),
                      row_step);
        } else { // a rectangle of whole words, row by row, as a scroll copies the canvas
            const bool keep_registers = rng() % 5 == 0; // or the copy's registers first
            if (!keep_registers) {
                outw(kPortEgcPlaneAccess, kEgcAllPlanes);
                outw(kPortEgcReadPlane, kEgcReadPlane0);
                outw(kPortEgcMode, rng() % 4 == 0 ? kEgcCopyMode & ~kEgcCompareRead : kEgcCopyMode);
                outw(kPortEgcMask, kEgcAllBits);
            }
            const uint32_t words = 1 + rng() % 70;
            const uint32_t sx = rng() % (71 - words);
            uint32_t dx = rng() % (71 - words);
            const uint32_t h = 1 + rng() % 40;
            const uint32_t sy = rng() % (751 - h);
            uint32_t dy = rng() % 3 == 0 ? sy : rng() % (751 - h);
            if (rng() % 2) { // a scroll's neighbour: one word or a few rows away
                dx = sx + 1 <= 70 - words ? sx + 1 : sx;
                dy = rng() % 2 ? sy : (sy + 16 <= 750 - h ? sy + 16 : sy);
            }
            const bool down = dy == sy && sx < dx && dx < sx + words;
            if (!keep_registers) {
                outw(kPortEgcBitLength, static_cast<uint16_t>(16 * words - 1));
                outw(kPortEgcBitAddress, down ? kEgcDescending : 0);
            }
            // Row by row, or (as the program copies) in runs of rows whose source and
            // destination stay in one window, a loop of string moves each.
            const bool bottom_first = dy > sy;
            const bool in_runs = rng() % 2 == 0;
            for (uint32_t done = 0; done < h;) {
                const uint32_t i = bottom_first ? h - 1 - done : done;
                uint16_t ds = 0;
                uint16_t si = 0;
                uint16_t es = 0;
                uint16_t di = 0;
                const uint32_t last = down ? 2 * (words - 1) : 0;
                address((sy + i) * kRowBytes + 2 * sx + last, ds, si);
                address((dy + i) * kRowBytes + 2 * dx + last, es, di);
                uint32_t rows = 1;
                while (in_runs && rows < h - done) {
                    const uint32_t next = bottom_first ? i - rows : i + rows;
                    uint16_t seg = 0;
                    uint16_t off = 0;
                    address((sy + next) * kRowBytes, seg, off);
                    const bool same_source = seg == ds;
                    address((dy + next) * kRowBytes, seg, off);
                    if (!same_source || seg != es) {
                        break;
                    }
                    ++rows;
                }
                if (in_runs) {
                    move_rows(ds, si, es, di, static_cast<uint16_t>(words), down,
                              static_cast<uint16_t>(rows),
                              static_cast<int16_t>(bottom_first ? -kRowBytes : kRowBytes));
                } else {
                    move(ds, si, es, di, static_cast<uint16_t>(words), down);
                }
                done += rows;
            }
        }
    }
    trace.push_back(look(mc, seen));
    trace.push_back("cursor writes " + std::to_string(mc.counters.graphics_writes_cursor_shown));
}

TEST(StringMove, block_service_leaves_what_the_word_loop_leaves) {
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        auto block = std::make_unique<Machine>();
        auto words = std::make_unique<Machine>();
        std::vector<std::string> block_trace;
        std::vector<std::string> word_trace;
        {
            MachineScope scope(*block);
            ASSERT_EQ(int33_reset().ax, 0xFFFF);
            run_session(seed, Mover::block_service, *block, block_trace);
        }
        {
            MachineScope scope(*words);
            ASSERT_EQ(int33_reset().ax, 0xFFFF);
            run_session(seed, Mover::word_loop, *words, word_trace);
        }
        ASSERT_EQ(block_trace.size(), word_trace.size());
        for (size_t i = 0; i < block_trace.size(); ++i) {
            ASSERT_EQ(block_trace[i], word_trace[i]) << "trace entry " << i;
        }
        for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(std::memcmp(std::as_const(block->gfx).plane(k),
                                  std::as_const(words->gfx).plane(k), Graphics::kPlaneBytes),
                      0)
                << "plane " << k;
        }
        ASSERT_EQ(std::memcmp(block->ram(), words->ram(), Machine::kMemoryBytes), 0);
    }
}

// A graphics side fresh from reset, in EGC mode with the GRCG on and the copy's mode, bit
// length and bit address.
void enter_copy(Graphics& g, uint16_t bit_length, uint16_t bit_address) {
    g.reset();
    g.port_write8(kPortGrcgMode, kGrcgEnable);
    g.port_write8(kPortModeFlipFlop, kModeAllowChanges);
    g.port_write8(kPortModeFlipFlop, kModeEgc);
    g.port_write8(kPortModeFlipFlop, kModeForbidChanges);
    g.port_write16(kPortEgcMode, kEgcCopyMode);
    g.port_write16(kPortEgcBitLength, bit_length);
    g.port_write16(kPortEgcBitAddress, bit_address);
}

// The rows of a scroll's copy, one string move each, are what the block path is for: each
// moves whole, and the shifter restarts by itself for the next. (The test above passes as well
// when every word takes the word accesses.)
TEST(StringMove, every_row_of_a_scrolls_copy_moves_as_one_block) {
    struct Case {
        const char* what;
        int32_t from; // source start, relative to the row
        int32_t to;   // destination start
        bool down;
    };
    static constexpr uint32_t kWords = 59; // 944 pixels: the canvas less one scroll unit
    const Case cases[] = {
        {.what = "right", .from = 2, .to = 0, .down = false},
        {.what = "left", .from = 2 * (kWords - 1), .to = 2 * kWords, .down = true},
        {.what = "down", .from = 16 * kRowBytes, .to = 0, .down = false},
        {.what = "up", .from = 0, .to = 16 * kRowBytes, .down = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Graphics g;
        enter_copy(g, 16 * kWords - 1, c.down ? kEgcDescending : 0);
        for (uint32_t row = 100; row < 103; ++row) {
            const uint32_t base = row * kRowBytes;
            EXPECT_EQ(g.egc_move_words(base + c.to, base + c.from, kWords, c.down), kWords);
        }
        // And so do the rows of a whole run at once, down the screen or up it.
        EXPECT_EQ(g.egc_move_rows(200 * kRowBytes + c.to, 200 * kRowBytes + c.from, kWords, c.down,
                                  300, kRowBytes),
                  300u);
        EXPECT_EQ(g.egc_move_rows(500 * kRowBytes + c.to, 500 * kRowBytes + c.from, kWords, c.down,
                                  300, -kRowBytes),
                  300u);
    }
}

// Where a row would not leave the shifter as the next row needs it, a run of rows is left to
// the string moves one by one, and nothing changes.
TEST(StringMove, rows_that_do_not_each_move_whole_are_left_to_the_row_by_row_moves) {
    static constexpr uint32_t kWords = 59;
    struct Case {
        const char* what;
        uint16_t bit_length = 16 * kWords - 1;
        uint16_t bit_address = 0;
        uint16_t mask = kEgcAllBits;
        int32_t from = 2; // source start, relative to the row's destination
        bool read_first = false;
        bool moves = false; // the run moves at once
    };
    const Case cases[] = {
        {.what = "rows as a scroll copies them", .moves = true},
        {.what = "a bit length over more than a row", .bit_length = 32 * kWords - 1},
        {.what = "a bit length ending inside a row", .bit_length = 16 * kWords - 9},
        {.what = "a source bit address", .bit_address = 0x0003},
        {.what = "a destination bit address", .bit_address = 0x0030},
        {.what = "a mask", .mask = 0x00FF},
        {.what = "a write onto words still to read", .from = -2},
        {.what = "a row started", .read_first = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Graphics g;
        enter_copy(g, c.bit_length, c.bit_address);
        g.port_write16(kPortEgcMask, c.mask);
        if (c.read_first) {
            g.egc_read16(0);
        }
        StateBytes before;
        g.save_registers(before);
        const uint32_t moved =
            g.egc_move_rows(100 * kRowBytes, static_cast<uint32_t>(100 * kRowBytes + c.from),
                            kWords, false, 10, kRowBytes);
        if (c.moves) {
            EXPECT_EQ(moved, 10u);
            continue;
        }
        EXPECT_EQ(moved, 0u);
        StateBytes after;
        g.save_registers(after);
        EXPECT_EQ(after.bytes(), before.bytes());
    }
}

} // namespace
