// The memory map, the port bus, the DOS memory layout and the checks the machine counts.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <vector>

#include "machine/loader.h"
#include "machine/machine.h"
#include "machine/pages.h"
#include "machine/ports.h"
#include "machine/services.h"

namespace {

std::unique_ptr<pc98::Machine> make(pc98::MachineConfig config = {}) {
    return std::make_unique<pc98::Machine>(config);
}

struct Mcb {
    uint16_t seg;
    char type;
    uint16_t owner, size;
};

// Walks the chain as a DOS program does: from the word below the list of lists.
std::vector<Mcb> walk(pc98::Machine& m) {
    pc98::MachineScope scope(m);
    const pc98::FarPointer lol = pc98::int21_list_of_lists();
    uint16_t seg = pc98::peekw(lol.seg, static_cast<uint16_t>(lol.off - 2));
    std::vector<Mcb> chain;
    for (int guard = 0; guard < 64; ++guard) {
        const Mcb b{seg, static_cast<char>(pc98::peekb(seg, 0)), pc98::peekw(seg, 1),
                    pc98::peekw(seg, 3)};
        chain.push_back(b);
        if (b.type != 'M') {
            break;
        }
        seg = static_cast<uint16_t>(seg + b.size + 1);
    }
    return chain;
}

uint32_t free_paragraphs(pc98::Machine& m) {
    pc98::MachineScope scope(m);
    const uint16_t psp = pc98::int21_get_psp();
    const uint16_t block = pc98::peekw(static_cast<uint16_t>(psp - 1), 3);
    const uint16_t first_free = pc98::paragraph_after_stack(pc98::cpu_ss(), pc98::cpu_sp());
    return static_cast<uint16_t>(block - (first_free - psp));
}

TEST(Layout, chain_is_well_formed_and_ends_with_program_block_at_a000) {
    for (bool resident : {false, true}) {
        pc98::MachineConfig config;
        config.resident_palette = resident;
        auto m = make(config);
        const std::vector<Mcb> chain = walk(*m);
        ASSERT_GE(chain.size(), 4u);
        EXPECT_EQ(chain.front().owner, 0x0008);
        const Mcb& last = chain.back();
        EXPECT_EQ(last.type, 'Z');
        EXPECT_EQ(last.seg + 1 + last.size, 0xA000);
        EXPECT_EQ(last.owner, m->dos.psp());
        EXPECT_EQ(last.seg + 1, m->dos.psp());
        // The environment named in the PSP is a block owned by the program.
        const uint16_t env = static_cast<uint16_t>(m->ram()[m->dos.psp() * 16 + 0x2C] |
                                                   m->ram()[m->dos.psp() * 16 + 0x2D] << 8);
        bool env_found = false;
        for (const Mcb& b : chain) {
            env_found |= b.seg + 1 == env && b.owner == m->dos.psp();
        }
        EXPECT_TRUE(env_found);
    }
}

TEST(Layout, palette_block_is_found_by_walking_the_chain_when_resident) {
    for (bool resident : {false, true}) {
        pc98::MachineConfig config;
        config.resident_palette = resident;
        auto m = make(config);
        uint16_t found = 0;
        for (const Mcb& b : walk(*m)) {
            if (b.owner != 0 && std::memcmp(m->ram() + (b.seg + 1) * 16, "tinta grb", 10) == 0) {
                found = static_cast<uint16_t>(b.seg + 1);
                EXPECT_GE(b.size * 16, 64);
                EXPECT_NE(b.owner, 0x0008);
                break;
            }
        }
        EXPECT_EQ(found, resident ? m->dos.resident_palette_segment() : 0);
        if (resident) {
            const std::vector<uint8_t> block = m->resident_block();
            ASSERT_EQ(block.size(), 64u);
            for (int i = 16; i < 64; ++i) {
                EXPECT_EQ(block[i], 0) << i;
            }
        } else {
            EXPECT_TRUE(m->resident_block().empty());
        }
    }
}

TEST(Layout, free_paragraphs_follow_the_configuration) {
    auto def = make();
    const uint32_t default_free = free_paragraphs(*def);
    EXPECT_EQ(default_free, 35986u);
    EXPECT_EQ(default_free, pc98::Dos::max_free_paragraphs(def->config()));
    pc98::MachineConfig without_palette;
    without_palette.resident_palette = false;
    EXPECT_EQ(free_paragraphs(*make(without_palette)), 36052u);
    for (uint32_t n : {17999u, 18000u, 0u, default_free - 1, default_free}) {
        pc98::MachineConfig config;
        config.free_paragraphs = n;
        auto m = make(config);
        EXPECT_EQ(free_paragraphs(*m), n);
        const std::vector<Mcb> chain = walk(*m);
        EXPECT_EQ(chain.back().type, 'Z');
        EXPECT_EQ(chain.back().seg + 1 + chain.back().size, 0xA000);
    }
}

TEST(Layout, hires_flag_follows_configuration) {
    pc98::MachineConfig config;
    EXPECT_NE(make(config)->read8(0x0501) & 0x08, 0);
    config.hires = false;
    EXPECT_EQ(make(config)->read8(0x0501) & 0x08, 0);
}

TEST(Layout, ems_vector_segment_names_the_driver_only_when_one_is_loaded) {
    for (pc98::EmsKind kind : {pc98::EmsKind::none, pc98::EmsKind::lim32, pc98::EmsKind::lim40}) {
        pc98::MachineConfig config;
        config.ems = kind;
        auto m = make(config);
        pc98::MachineScope scope(*m);
        const pc98::FarPointer v = pc98::int21_get_vector(0x67);
        std::string name;
        for (uint16_t i = 10; i < 18; ++i) {
            name += static_cast<char>(pc98::peekb(v.seg, i));
        }
        EXPECT_EQ(name == "EMMXXXX0", kind != pc98::EmsKind::none);
    }
}

TEST(Memory, devices_answer_at_their_addresses) {
    auto m = make();
    m->write8(0xE0000 + 2 * 81, 'Q');
    EXPECT_EQ(m->text.cell(1, 1), 'Q');
    m->write8(0xE2000, 0x41);
    EXPECT_EQ(m->text.attribute(0, 0), 0x41);
    m->write8(0xC0000 + 5, 0xA5); // GRCG off: plane 0 is written
    EXPECT_EQ(m->gfx.plane(0)[5], 0xA5);
    EXPECT_EQ(m->read8(0xC0000 + 5), 0xA5);
    // Row 468 starts at CFFF:0000, the same linear byte as C000:FFF0.
    {
        pc98::MachineScope scope(*m);
        pc98::pokeb(0xC000, 0xFFF0, 0x3C);
        EXPECT_EQ(pc98::peekb(0xCFFF, 0x0000), 0x3C);
        EXPECT_EQ(m->gfx.plane(0)[468 * 140], 0x3C);
    }
    // Past the graphics run and between devices: plain RAM.
    m->write8(0xDA000, 0x5A);
    EXPECT_EQ(m->read8(0xDA000), 0x5A);
    m->write8(0x12345, 0x77);
    EXPECT_EQ(m->ram()[0x12345], 0x77);
    // Addresses wrap at 1 MiB.
    m->write8(0x100000 + 0x200, 0x99);
    EXPECT_EQ(m->ram()[0x200], 0x99);
}

TEST(Memory, words_are_little_endian_everywhere) {
    auto m = make();
    pc98::MachineScope scope(*m);
    pc98::pokew(0x2000, 0x10, 0xBEEF);
    EXPECT_EQ(pc98::peekb(0x2000, 0x10), 0xEF);
    EXPECT_EQ(pc98::peekb(0x2000, 0x11), 0xBE);
    EXPECT_EQ(pc98::peekw(0x2000, 0x10), 0xBEEF);
    pc98::pokew(0xE000, 0, 0x0041);
    EXPECT_EQ(m->text.cell(0, 0), 0x0041);
}

// The EGC takes only words wholly inside graphics memory; a word at BFFFFh is a byte of
// conventional memory and a byte access of the EGC (with power-on registers but for 4A4h 0:
// the read returns the shifter's output, plane 0 as read; the write stores the CPU's byte
// into every plane, where the GRCG's RMW would have taken tile 0 for plane 0 alone).
TEST(Memory, a_word_across_the_start_of_graphics_memory_is_one_byte_of_each) {
    auto m = make();
    pc98::MachineScope scope(*m);
    m->gfx.plane(0)[0] = 0x5A;
    pc98::outb(pc98::kPortGrcgMode, pc98::kGrcgEnable | pc98::kGrcgRmw); // tiles 0
    pc98::outb(pc98::kPortModeFlipFlop, pc98::kModeAllowChanges);
    pc98::outb(pc98::kPortModeFlipFlop, pc98::kModeEgc);
    pc98::outb(pc98::kPortModeFlipFlop, pc98::kModeForbidChanges);
    ASSERT_TRUE(m->gfx.egc_enabled());
    pc98::pokeb(0xBFFF, 0x000F, 0x11);
    EXPECT_EQ(pc98::peekw(0xBFFF, 0x000F), 0x5A11);
    pc98::outw(pc98::kPortEgcMode, 0x0000); // the CPU's data written
    pc98::pokew(0xBFFF, 0x000F, 0xF022);
    EXPECT_EQ(m->ram()[0xBFFFF], 0x22);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(m->gfx.plane(k)[0], 0xF0) << "plane " << k;
        EXPECT_EQ(m->gfx.plane(k)[1], 0x00) << "plane " << k;
    }
}

// A word at an odd address is two byte accesses on the CPU's bus, with the EGC on as well:
// here two byte accesses of the EGC, by word stores, word loads and a string move alike. The
// EGC writes the CPU's data (4A4h 0) over 16 pixels (4AEh 15): a byte write stores its byte
// into every plane, the GRCG's tiles play no part, the bytes beside it keep their AAh/55h; a
// byte read returns its byte of the shifter's output, plane 0 as read.
TEST(Memory, a_word_at_an_odd_address_in_egc_mode_is_two_byte_accesses) {
    auto m = make();
    pc98::MachineScope scope(*m);
    for (int k = 0; k < 4; ++k) {
        for (uint32_t at = 0x0D11; at <= 0x0D15; ++at) {
            m->gfx.plane(k)[at] = 0xAA;
        }
        for (uint32_t at = 0x0300; at <= 0x0303; ++at) {
            m->gfx.plane(k)[at] = 0x55;
        }
    }
    pc98::grcg_load(false, pc98::kGrcgEnable, 0x12, 0x34, 0x56, 0x78);
    pc98::outb(pc98::kPortModeFlipFlop, pc98::kModeAllowChanges);
    pc98::outb(pc98::kPortModeFlipFlop, pc98::kModeEgc);
    pc98::outb(pc98::kPortModeFlipFlop, pc98::kModeForbidChanges);
    ASSERT_TRUE(m->gfx.egc_enabled());
    pc98::outw(pc98::kPortEgcMode, 0x0000);
    pc98::outw(pc98::kPortEgcBitLength, 15);
    pc98::pokew(0xC000, 0x0D13, 0x3506);
    EXPECT_EQ(pc98::peekw(0xC000, 0x0D13), 0x3506);
    EXPECT_EQ(pc98::peekw(0xC000, 0x0D11), 0xAAAA);
    pc98::rep_movsw(0xC000, 0x0D13, 0xC000, 0x0301, 1, false);
    for (int k = 0; k < 4; ++k) {
        const struct {
            uint32_t at;
            uint8_t expected;
        } bytes[] = {{0x0D12, 0xAA}, {0x0D13, 0x06}, {0x0D14, 0x35}, {0x0D15, 0xAA},
                     {0x0300, 0x55}, {0x0301, 0x06}, {0x0302, 0x35}, {0x0303, 0x55}};
        for (const auto& b : bytes) {
            EXPECT_EQ(m->gfx.plane(k)[b.at], b.expected)
                << "plane " << k << " at " << std::hex << b.at;
        }
    }
}

// With the EGC on, a byte access of graphics memory goes through the EGC, by the inline store
// as well: the word access at the even address below, storing only the byte's eight pixels.
// GRCG RMW with tiles C5h 65h 67h 99h, every plane holding 55h at 0C52h..0C53h and 1234h at
// 0000h; the EGC's registers as after power-on (eight pixels a row) but for the case's 4A4h,
// 4A2h and 4AEh. The GRCG would have stored (55h & ~7Ch) | (tile & 7Ch) into every plane.
TEST(Memory, byte_accesses_with_the_egc_on_go_through_the_egc) {
    struct Case {
        const char* what;
        uint16_t mode;                   // 4A4h
        uint16_t read_plane;             // 4A2h
        uint16_t bit_length;             // 4AEh
        bool read_first;                 // a word read of 0000h feeds the shifter first
        uint16_t offset;                 // of the byte written (7Ch)
        std::array<uint8_t, 4> expected; // planes 0..3 at `offset`
        uint8_t beside;                  // the other byte of the word, every plane
    };
    const Case cases[] = {
        // Nothing read since power-on: the shifter's last output (0) over eight pixels.
        {.what = "power-on",
         .mode = pc98::kEgcCopyMode,
         .read_plane = 0x0000,
         .bit_length = 0x0007,
         .read_first = false,
         .offset = 0x0C52,
         .expected = {0x00, 0x00, 0x00, 0x00},
         .beside = 0x55},
        {.what = "CPU data, even byte",
         .mode = 0x0000,
         .read_plane = 0x0000,
         .bit_length = 15,
         .read_first = false,
         .offset = 0x0C52,
         .expected = {0x7C, 0x7C, 0x7C, 0x7C},
         .beside = 0x55},
        {.what = "CPU data, odd byte",
         .mode = 0x0000,
         .read_plane = 0x0000,
         .bit_length = 15,
         .read_first = false,
         .offset = 0x0C53,
         .expected = {0x7C, 0x7C, 0x7C, 0x7C},
         .beside = 0x55},
        // Foreground 0101b: planes 0 and 2 set.
        {.what = "foreground pattern",
         .mode = pc98::kEgcWritePattern,
         .read_plane = pc98::kEgcPatternForeground,
         .bit_length = 15,
         .read_first = false,
         .offset = 0x0C53,
         .expected = {0xFF, 0x00, 0xFF, 0x00},
         .beside = 0x55},
        // The copy: the word read's left eight pixels (34h, at the lower address) at an even
        // address, its right ones (12h) at an odd one.
        {.what = "shifter output, even byte",
         .mode = pc98::kEgcCopyMode,
         .read_plane = 0x0000,
         .bit_length = 15,
         .read_first = true,
         .offset = 0x0C52,
         .expected = {0x34, 0x34, 0x34, 0x34},
         .beside = 0x55},
        {.what = "shifter output, odd byte",
         .mode = pc98::kEgcCopyMode,
         .read_plane = 0x0000,
         .bit_length = 15,
         .read_first = true,
         .offset = 0x0C53,
         .expected = {0x12, 0x12, 0x12, 0x12},
         .beside = 0x55},
    };
    for (const Case& c : cases) {
        auto m = make();
        pc98::MachineScope scope(*m);
        for (int k = 0; k < 4; ++k) {
            m->gfx.plane(k)[0x0C52] = 0x55;
            m->gfx.plane(k)[0x0C53] = 0x55;
            m->gfx.plane(k)[0x0000] = 0x34;
            m->gfx.plane(k)[0x0001] = 0x12;
        }
        pc98::grcg_load(false, pc98::kGrcgEnable | pc98::kGrcgRmw, 0xC5, 0x65, 0x67, 0x99);
        pc98::outb(pc98::kPortModeFlipFlop, pc98::kModeAllowChanges);
        pc98::outb(pc98::kPortModeFlipFlop, pc98::kModeEgc);
        pc98::outw(pc98::kPortEgcMode, c.mode);
        pc98::outw(pc98::kPortEgcReadPlane, c.read_plane);
        pc98::outw(pc98::kPortEgcForeground, 0x0005);
        pc98::outw(pc98::kPortEgcBitLength, c.bit_length);
        if (c.read_first) {
            (void)pc98::peekw(0xC000, 0x0000);
        }
        pc98::pokeb(0xC000, c.offset, 0x7C);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(m->gfx.plane(k)[c.offset], c.expected[k]) << c.what << ", plane " << k;
            EXPECT_EQ(m->gfx.plane(k)[c.offset ^ 1u], c.beside) << c.what << ", plane " << k;
        }
    }
}

// A byte read with the EGC on returns its byte of the shifter's output for the plane 4A2h bits
// 9..8 choose (here plane 2, which holds 9Ah 0Bh at 0010h; 16 pixels a row), not a GRCG
// compare read of the tiles.
TEST(Memory, byte_reads_with_the_egc_on_return_the_shifters_output) {
    auto m = make();
    pc98::MachineScope scope(*m);
    m->gfx.plane(2)[0x0010] = 0x9A;
    m->gfx.plane(2)[0x0011] = 0x0B;
    pc98::grcg_load(false, pc98::kGrcgEnable, 0, 0, 0, 0);
    pc98::outb(pc98::kPortModeFlipFlop, pc98::kModeAllowChanges);
    pc98::outb(pc98::kPortModeFlipFlop, pc98::kModeEgc);
    pc98::outw(pc98::kPortEgcReadPlane, 0x0200);
    pc98::outw(pc98::kPortEgcBitLength, 15);
    EXPECT_EQ(pc98::peekb(0xC000, 0x0010), 0x9A);
    EXPECT_EQ(pc98::peekb(0xC000, 0x0011), 0x0B);
}

// The GRCG's mode port reads back the mode last written to it.
TEST(Ports, the_grcg_mode_port_reads_back_its_mode) {
    auto m = make();
    pc98::MachineScope scope(*m);
    EXPECT_EQ(pc98::inb(pc98::kPortGrcgMode), 0x00);
    for (const uint8_t mode : {uint8_t{0x80}, uint8_t{0xC3}, uint8_t{0x4F}, uint8_t{0x00}}) {
        pc98::outb(pc98::kPortGrcgMode, mode);
        EXPECT_EQ(pc98::inb(pc98::kPortGrcgMode), mode);
    }
    pc98::grcg_load(false, 0xC5, 1, 2, 3, 4);
    EXPECT_EQ(pc98::inb(pc98::kPortGrcgMode), 0xC5);
}

TEST(Memory, ems_frame_reads_ff_unmapped_and_shows_the_mapped_page) {
    auto m = make();
    pc98::MachineScope scope(*m);
    EXPECT_EQ(pc98::peekb(0xE400, 0), 0xFF);
    pc98::pokeb(0xE400, 0, 0x12);
    EXPECT_EQ(pc98::peekb(0xE400, 0), 0xFF);
    const pc98::EmsRegs a = pc98::int67_allocate(4);
    ASSERT_EQ(a.ah, 0);
    ASSERT_EQ(pc98::int67_map(1, 2, a.dx).ah, 0);
    pc98::pokeb(0xE400, 0x4000 + 7, 0x34);
    EXPECT_EQ(pc98::peekb(0xE400, 0x4000 + 7), 0x34);
    EXPECT_EQ(m->ems.handles()[a.dx].page(2)[7], 0x34);
    EXPECT_EQ(m->counters.ems_calls, 2u);
}

TEST(Memory, without_ems_int67_answers_84h_counts_and_changes_nothing) {
    pc98::MachineConfig config;
    config.ems = pc98::EmsKind::none;
    auto m = make(config);
    pc98::MachineScope scope(*m);
    const uint8_t name[8] = {'T', 'E', 'S', 'T', 0, 0, 0, 0};
    const pc98::EmsRegs results[] = {pc98::int67_get_status(),
                                     pc98::int67_page_frame(),
                                     pc98::int67_page_counts(),
                                     pc98::int67_allocate(3),
                                     pc98::int67_map(0, 0, 1),
                                     pc98::int67_deallocate(1),
                                     pc98::int67_version(),
                                     pc98::int67_handle_pages(1),
                                     pc98::int67_set_handle_name(1, name),
                                     pc98::int67_find_handle(name)};
    for (const pc98::EmsRegs& r : results) {
        EXPECT_EQ(r.ah, 0x84);
    }
    EXPECT_EQ(m->counters.ems_calls, 10u);
    // The frame's addresses are ordinary memory on this machine.
    pc98::pokeb(0xE400, 0, 0x12);
    EXPECT_EQ(pc98::peekb(0xE400, 0), 0x12);
}

// Everything of the graphics side's registers that a port write could change.
std::vector<int> graphics_registers(const pc98::Graphics& g) {
    std::vector<int> r = {g.display_on(),          g.grcg_mode(),
                          g.egc_enabled(),         g.mode_change_allowed(),
                          g.analog_palette_mode(), g.port_read8(pc98::kPortPaletteIndex)};
    for (int k = 0; k < 4; ++k) {
        r.push_back(g.tile(k));
    }
    for (int e = 0; e < 16; ++e) {
        r.insert(r.end(), {g.palette(e).g, g.palette(e).r, g.palette(e).b});
    }
    for (int p = pc98::kPortEgcFirst; p < pc98::kPortEgcLast; p += 2) {
        r.push_back(g.egc_register(static_cast<pc98::io_port_t>(p)));
    }
    return r;
}

TEST(Ports, unmapped_ports_ignore_writes_and_read_ff) {
    auto m = make();
    pc98::MachineScope scope(*m);
    // Bytes beside the graphics side's ports and far from them; words only where neither of
    // the word's two ports is the graphics side's.
    struct Case {
        pc98::io_port_t port;
        bool word;
    };
    const Case cases[] = {{0x0069, false}, {0x006B, true},  {0x00A3, false}, {0x00A5, false},
                          {0x00A7, false}, {0x00A9, false}, {0x00AF, true},  {0x049F, false},
                          {0x04B0, true},  {0x0000, true},  {0x1234, true},  {0xFFFE, true}};
    for (const Case& c : cases) {
        const std::vector<int> before = graphics_registers(m->gfx);
        pc98::outb(c.port, 0x55);
        pc98::outb(c.port, 0x07);
        if (c.word) {
            pc98::outw(c.port, 0x5555);
            pc98::outw(c.port, 0x8007);
        }
        EXPECT_EQ(graphics_registers(m->gfx), before) << std::hex << c.port;
        EXPECT_EQ(pc98::inb(c.port), 0xFF) << std::hex << c.port;
    }
    pc98::outb(0xA2, 0x0D);
    EXPECT_TRUE(m->gfx.display_on());
    pc98::outb(0xA2, 0x0C);
    EXPECT_FALSE(m->gfx.display_on());
}

TEST(Resident, block_round_trips_and_ignores_wrong_sizes) {
    auto m = make();
    std::vector<uint8_t> block = m->resident_block();
    block[16] = 7;
    block[63] = 9;
    m->set_resident_block(block);
    EXPECT_EQ(m->resident_block(), block);
    m->set_resident_block(std::vector<uint8_t>(10, 0xAA));
    EXPECT_EQ(m->resident_block(), block);
}

// A machine in scope whose host logs the idle points it is told of.
class IdleLog : public ::testing::Test {
  protected:
    struct Log : pc98::HostHooks {
        std::vector<pc98::IdleKind> calls;
        void idle(pc98::IdleKind kind) override { calls.push_back(kind); }
    };
    void SetUp() override { m->hooks = &log; }

    std::unique_ptr<pc98::Machine> m = make();
    Log log;
    pc98::MachineScope scope{*m};
};

TEST_F(IdleLog, every_mouse_status_read_is_a_main_loop_pass) {
    pc98::int33_status();
    pc98::int33_status();
    EXPECT_EQ(log.calls.size(), 2u);
    EXPECT_EQ(log.calls[0], pc98::IdleKind::main_loop_pass);
    EXPECT_EQ(m->counters.passes, 2u);
}

TEST_F(IdleLog, key_wait_comes_on_the_second_empty_read_in_a_row_only) {
    pc98::int18_read_key_nowait();
    EXPECT_TRUE(log.calls.empty());
    pc98::int18_read_key_nowait();
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0], pc98::IdleKind::key_wait);
    pc98::int18_read_key_nowait();
    EXPECT_EQ(log.calls.size(), 2u);
    // Another service in between starts the count again.
    pc98::int29_putc('x');
    pc98::int18_read_key_nowait();
    EXPECT_EQ(log.calls.size(), 2u);
    // A key found also breaks the run.
    m->keyboard.push(pc98::key_words::q);
    EXPECT_TRUE(pc98::int18_read_key_nowait().waiting);
    pc98::int18_read_key_nowait();
    EXPECT_EQ(log.calls.size(), 2u);
    EXPECT_EQ(m->counters.key_polls, 6u);
}

TEST(Idle, keys_fed_at_the_key_wait_point_are_returned_by_that_read) {
    struct Feeder : pc98::HostHooks {
        pc98::Machine* m = nullptr;
        void idle(pc98::IdleKind kind) override {
            if (kind == pc98::IdleKind::key_wait) {
                m->keyboard.push(pc98::key_words::y);
            }
        }
    } feeder;
    auto m = make();
    feeder.m = m.get();
    m->hooks = &feeder;
    pc98::MachineScope scope(*m);
    EXPECT_FALSE(pc98::int18_read_key_nowait().waiting);
    const pc98::KeyPoll k = pc98::int18_read_key_nowait();
    EXPECT_TRUE(k.waiting);
    EXPECT_EQ(k.word, pc98::key_words::y);
}

TEST(Counters, graphics_writes_are_counted_only_while_the_cursor_shows) {
    auto m = make();
    pc98::MachineScope scope(*m);
    pc98::int33_reset();
    pc98::pokeb(0xC000, 0, 1);
    EXPECT_EQ(m->counters.graphics_writes_cursor_shown, 0u);
    pc98::int33_show();
    pc98::pokeb(0xC000, 0, 1);
    pc98::pokew(0xC000, 2, 1);
    pc98::pokeb(0xE000, 0, 'a'); // text VRAM is not graphics memory
    EXPECT_EQ(m->counters.graphics_writes_cursor_shown, 2u);
    pc98::int33_hide();
    pc98::pokeb(0xC000, 0, 1);
    EXPECT_EQ(m->counters.graphics_writes_cursor_shown, 2u);
}

TEST(Counters, grcg_left_on_is_counted_at_show_and_idle_points) {
    auto m = make();
    pc98::MachineScope scope(*m);
    pc98::int33_reset();
    pc98::outb(0xA4, 0x80); // GRCG on, tile mode
    pc98::int33_show();
    pc98::int33_status();
    pc98::int18_read_key_nowait();
    pc98::int18_read_key_nowait(); // the idle point of a spinning prompt
    EXPECT_EQ(m->counters.grcg_left_on, 3u);
    pc98::outb(0xA4, 0x00);
    pc98::int33_status();
    EXPECT_EQ(m->counters.grcg_left_on, 3u);
}

TEST(Machine, many_machines_in_one_process_are_independent) {
    auto a = make();
    auto b = make();
    a->write8(0x30000, 1);
    EXPECT_EQ(b->read8(0x30000), 0);
    pc98::MachineScope sa(*a);
    {
        pc98::MachineScope sb(*b);
        EXPECT_EQ(&pc98::current_machine(), b.get());
    }
    EXPECT_EQ(&pc98::current_machine(), a.get());
}

// The machine's memories are copied and cleared a page at a time, leaving alone every page
// that is zero on both sides, so that what nothing wrote stays the system's zero page. Each
// page of the destination here is one case; those that must not be written are made
// read-only, so that a write to them ends the test. The last page is a partial one.
TEST(ZeroPages, a_copy_or_a_clearing_writes_no_page_that_is_zero_on_both_sides) {
    enum class Bytes { zero, ones, absent };
    struct Case {
        Bytes from, to;
    };
    const Case cases[] = {
        {.from = Bytes::zero, .to = Bytes::zero},   {.from = Bytes::absent, .to = Bytes::zero},
        {.from = Bytes::ones, .to = Bytes::zero},   {.from = Bytes::zero, .to = Bytes::ones},
        {.from = Bytes::absent, .to = Bytes::ones}, {.from = Bytes::ones, .to = Bytes::ones},
    };
    constexpr size_t kPage = pc98::zero_pages::kBytes;
    for (const size_t tail : {kPage, size_t{100}}) {
        for (const Case& c : cases) {
            const size_t n = kPage + tail; // one whole page, then the case's page
            void* map = ::mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            ASSERT_NE(map, MAP_FAILED);
            auto* to = static_cast<uint8_t*>(map);
            std::vector<uint8_t> from(n, 0x5A);
            std::fill(from.begin() + kPage, from.end(), c.from == Bytes::ones ? 0x11 : 0x00);
            std::memset(to, 0x77, kPage);
            std::memset(to + kPage, c.to == Bytes::ones ? 0x22 : 0x00, tail);
            const bool untouched = c.from != Bytes::ones && c.to == Bytes::zero;
            if (untouched) {
                ASSERT_EQ(::mprotect(to + kPage, kPage, PROT_READ), 0);
            }
            const bool absent = c.from == Bytes::absent;
            pc98::zero_pages::put(to, absent ? nullptr : from.data(), n);
            for (size_t i = 0; i < n; ++i) {
                const uint8_t want = absent ? 0 : from[i];
                ASSERT_EQ(to[i], want) << "byte " << i << ", tail " << tail;
            }
            ::munmap(map, 2 * kPage);
        }
    }
    // A fresh allocation reads as zeros.
    const auto fresh = pc98::zero_pages::zeroed<uint32_t>(3000);
    for (size_t i = 0; i < 3000; ++i) {
        ASSERT_EQ(fresh[i], 0u);
    }
}

} // namespace

// The service calls act on the resident machine's memory, GRCG registers and interrupt flag in
// place; each machine must still keep its own, whichever was current last and in whatever
// order scopes open and close.
TEST(HotState, each_machine_keeps_its_memory_grcg_and_interrupt_flag_across_scopes) {
    auto a = make();
    auto b = make();
    {
        pc98::MachineScope scope(*a);
        pc98::pokeb(0x1000, 0x10, 0xAA);
        pc98::outb(pc98::kPortGrcgMode, 0x80);
        pc98::outb(pc98::kPortGrcgTile, 0x11);
        pc98::cli();
        {
            pc98::MachineScope inner(*b);
            EXPECT_EQ(pc98::peekb(0x1000, 0x10), 0x00);
            pc98::pokeb(0x1000, 0x10, 0xBB);
            pc98::outb(pc98::kPortGrcgMode, 0xC0);
            pc98::outb(pc98::kPortGrcgTile, 0x22);
            pc98::outb(pc98::kPortGrcgTile, 0x33);
            EXPECT_TRUE(b->cpu.interrupts_enabled());
            // The machine not current reads its own state, not the resident one's.
            EXPECT_EQ(a->ram()[0x10010], 0xAA);
            EXPECT_EQ(a->gfx.grcg_mode(), 0x80);
            EXPECT_EQ(a->gfx.tile(0), 0x11);
            EXPECT_FALSE(a->cpu.interrupts_enabled());
        }
        EXPECT_EQ(pc98::peekb(0x1000, 0x10), 0xAA);
        pc98::outb(pc98::kPortGrcgTile, 0x44); // the tile index came back with the machine
        EXPECT_EQ(a->gfx.tile(1), 0x44);
        EXPECT_FALSE(a->cpu.interrupts_enabled());
    }
    EXPECT_EQ(b->ram()[0x10010], 0xBB);
    EXPECT_EQ(b->gfx.grcg_mode(), 0xC0);
    EXPECT_EQ(b->gfx.tile(0), 0x22);
    EXPECT_EQ(b->gfx.tile(1), 0x33);
    EXPECT_TRUE(b->cpu.interrupts_enabled());
    {
        pc98::MachineScope scope(*b);
        EXPECT_EQ(pc98::peekb(0x1000, 0x10), 0xBB);
        EXPECT_EQ(a->ram()[0x10010], 0xAA);
    }
    // A machine built while another is resident starts from zeroed memory of its own.
    auto c = make();
    EXPECT_EQ(c->ram()[0x10010], 0x00);
}
