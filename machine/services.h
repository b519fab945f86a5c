// The machine as the DOS program sees it: memory addressed as segment:offset, I/O ports, the
// processor probes, and one typed call per interrupt function the program issues (DOS INT 21h
// and INT 29h, keyboard BIOS INT 18h, mouse driver INT 33h, EMS driver INT 67h). Each call has
// the inputs and outputs of the real function: status bytes, the carry flag, counts.
//
// This and the hardware numbers of ports.h are the only machine headers editor/ includes. The
// calls act on the machine that is currently running the program (see loader.h).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "machine/grcg.h"
#include "machine/ports.h"

namespace pc98 {

// ---- The hot state --------------------------------------------------------------------------
// What the program touches for nearly every byte it draws: conventional memory, the GRCG's
// mode and tile registers, the interrupt flag, and the graphics planes with their write stamps.
// The machine running the program keeps them here, in fixed places rather than behind a
// pointer, so that the accesses below compile to a compare and a load or store, and a store to
// memory does not make the compiler fetch the other registers again. One machine at a time can
// be resident here: making a machine current (loader.h) moves the resident one's state back
// into it and this one's in; every other machine keeps its own copy, so several can exist side
// by side, as the tests build them.
namespace hot {
constexpr uint32_t kRamBytes = 0x100000;
constexpr uint32_t kPlainRamEnd = 0xC0000; // below graphics memory: only RAM answers
extern uint8_t ram[kRamBytes];
// Every store stamps its 4 KiB page with the current write period, for hosts that want to
// know what changed (pages.h). The period is one clock for every machine.
constexpr unsigned kStampShift = 12;
extern uint32_t ram_stamps[kRamBytes >> kStampShift];
extern uint32_t write_period;
extern GrcgRegisters grcg;
extern bool interrupts;

// Graphics memory: four planes of 105,000 bytes from C0000h, and a write stamp for every 512
// bytes of plane offset with the generation it is stamped with (graphics.h says who reads
// them).
constexpr uint32_t kVramBase = kGraphicsBase;
constexpr uint32_t kVramPlaneBytes = kGraphicsPlaneBytes;
constexpr unsigned kVramBlockShift = 9;
constexpr uint32_t kVramBlocks = (kVramPlaneBytes >> kVramBlockShift) + 1;
extern uint8_t vram[4][kVramPlaneBytes];
extern uint32_t vram_stamps[kVramBlocks];
extern uint32_t vram_generation;
// The two flags that send an inline byte store of graphics memory the machine's way, side by
// side so that one 16-bit load tests both: the mouse driver shows its cursor (graphics writes
// are then counted), and EGC mode is selected (port 6Ah; with the GRCG on, every access of
// graphics memory goes through the EGC).
struct StoreDetours {
    bool cursor_shown = false;
    bool egc_mode = false;
};
static_assert(sizeof(StoreDetours) == 2);
extern StoreDetours detours;
inline bool& cursor_shown = detours.cursor_shown;
inline bool& egc_mode = detours.egc_mode;
// Whether either flag is set.
[[gnu::always_inline]] inline bool any_store_detour() {
    uint16_t both = 0;
    std::memcpy(&both, &detours, sizeof both);
    return both != 0;
}
// The plane bytes from vram_owed_from on, vram_owed_bytes of them in each plane, are still the
// only record of the pixels the EGC's shifter took in on its last block move (graphics.h): a
// write there goes the machine's way, which puts those pixels into the shifter first.
extern uint32_t vram_owed_from;
extern uint32_t vram_owed_bytes;
} // namespace hot

// The rest of the memory map and of the port bus, out of line.
namespace detail {
uint8_t read8(uint32_t linear);
void write8(uint32_t linear, uint8_t value);
uint16_t peekw(uint16_t seg, uint16_t off);
void pokew(uint16_t seg, uint16_t off, uint16_t value);
// Word accesses through the EGC at an even plane offset below kVramPlaneBytes - 1, for a
// write with no cursor shown.
uint16_t egc_read16(uint32_t offset);
void egc_write16(uint32_t offset, uint16_t value);
void out8(io_port_t port, uint8_t value);
} // namespace detail

// ---- Memory ---------------------------------------------------------------------------------
// Real-mode addressing: linear = segment x 16 + offset, wrapping at 1 MiB. Graphics memory at
// C000h goes through the GRCG/EGC; text VRAM lies at E000h; the EMS page frame shows whatever
// pages are mapped into it.
inline uint8_t peekb(uint16_t seg, uint16_t off) {
    const uint32_t a = (uint32_t{seg} << 4) + off;
    return a < hot::kPlainRamEnd ? hot::ram[a] : detail::read8(a);
}
// Little-endian, low byte at off; at offset FFFFh the high byte wraps to the segment's start.
inline uint16_t peekw(uint16_t seg, uint16_t off) {
    const uint32_t a = (uint32_t{seg} << 4) + off;
    if (off != 0xFFFF) {
        if (a + 1 < hot::kPlainRamEnd) {
            return static_cast<uint16_t>(hot::ram[a] | (hot::ram[a + 1] << 8));
        }
        // The EGC's copy reads every word of what it moves. Below graphics memory g wraps
        // round to a large value, so a word at BFFFFh takes the machine's own path, as does a
        // word at an odd address (two byte accesses).
        const uint32_t g = a - hot::kVramBase;
        if (g < hot::kVramPlaneBytes - 1 && (g & 1) == 0 && hot::egc_mode &&
            (hot::grcg.mode & kGrcgEnable)) {
            return detail::egc_read16(g);
        }
    }
    return detail::peekw(seg, off);
}
inline void pokeb(uint16_t seg, uint16_t off, uint8_t value) {
    const uint32_t a = (uint32_t{seg} << 4) + off;
    if (a < hot::kPlainRamEnd) {
        hot::ram[a] = value;
        hot::ram_stamps[a >> hot::kStampShift] = hot::write_period;
        return;
    }
    // Graphics memory with the GRCG on, all four planes enabled, no cursor shown and EGC mode
    // off (the EGC takes byte accesses too), as for every composed byte: straight into the
    // resident planes, unless the byte still stands for pixels the EGC's shifter owes.
    const uint32_t g = a - hot::kVramBase;
    if (g < hot::kVramPlaneBytes && (hot::grcg.mode & (kGrcgEnable | 0x0F)) == kGrcgEnable &&
        !hot::any_store_detour() && g - hot::vram_owed_from >= hot::vram_owed_bytes) {
        hot::vram_stamps[g >> hot::kVramBlockShift] = hot::vram_generation;
        grcg_store_all_planes(hot::vram, g, hot::grcg.mode, hot::grcg.tiles, value);
        return;
    }
    detail::write8(a, value);
}
// A 16-bit store. Outside EGC mode it is two byte stores, the low byte at the lower address;
// in EGC mode, at an even address, it is one word access through the EGC.
inline void pokew(uint16_t seg, uint16_t off, uint16_t value) {
    const uint32_t a = (uint32_t{seg} << 4) + off;
    if (off != 0xFFFF) {
        if (a + 1 < hot::kPlainRamEnd) {
            hot::ram[a] = static_cast<uint8_t>(value);
            hot::ram[a + 1] = static_cast<uint8_t>(value >> 8);
            hot::ram_stamps[a >> hot::kStampShift] = hot::write_period;
            hot::ram_stamps[(a + 1) >> hot::kStampShift] = hot::write_period;
            return;
        }
        const uint32_t g = a - hot::kVramBase;
        if (g < hot::kVramPlaneBytes - 1 && (g & 1) == 0 && hot::egc_mode &&
            (hot::grcg.mode & kGrcgEnable) && !hot::cursor_shown) {
            detail::egc_write16(g, value);
            return;
        }
    }
    detail::pokew(seg, off, value);
}

// ---- String moves ---------------------------------------------------------------------------
// REP MOVSW: CX words from DS:SI to ES:DI, each a word read (peekw) and then a word write
// (pokew), SI and DI moving up by 2 after each, or down by 2 with the direction flag set, and
// wrapping inside their segments. Gives SI and DI as the instruction leaves them; CX ends at 0.
struct StringMove {
    uint16_t si;
    uint16_t di;
};
StringMove rep_movsw(uint16_t ds, uint16_t si, uint16_t es, uint16_t di, uint16_t cx,
                     bool direction_down);
// A block copy's loop of string moves, one a row: `rows` times REP MOVSW of CX words from
// DS:SI to ES:DI, as above, each row's SI and DI `step` bytes on from the row's before
// (wrapping inside their segments), DS, ES, CX and the direction the same for every row.
void rep_movsw_rows(uint16_t ds, uint16_t si, uint16_t es, uint16_t di, uint16_t cx,
                    bool direction_down, uint16_t rows, int16_t step);

// ---- I/O ports ------------------------------------------------------------------------------
// The GRCG's mode and tile ports take four or five writes for every byte the program draws.
inline void outb(io_port_t port, uint8_t value) {
    if (port == kPortGrcgTile) {
        grcg_write_tile(hot::grcg, value);
        return;
    }
    if (port == kPortGrcgMode) {
        grcg_write_mode(hot::grcg, value);
        return;
    }
    detail::out8(port, value);
}
void outw(io_port_t port, uint16_t value);
uint8_t inb(io_port_t port);

// ---- Processor -------------------------------------------------------------------------------
inline void cli() {
    hot::interrupts = false;
}
inline void sti() {
    hot::interrupts = true;
}

// ---- Loading the GRCG ------------------------------------------------------------------------
// What a drawing routine does before every byte it draws through the GRCG, with interrupts
// disabled for the whole sequence so that no handler comes between the mode write and the
// tiles: when the GRCG is on, 0 to the mode port A4h; the mode stored at 0000:0495h and written
// to A4h; then for planes 0..3 the tile stored at 0000:0496h + k and written to the tile port
// A6h. One call carries out those accesses in that order, with their effects on memory, its
// write stamps and the chip's registers, as straight-line stores: the five work-area bytes lie
// in conventional memory's first stamp page, and the mode write starts the tile sequence, so
// the four tile writes fill the tiles in order and leave the sequence where the mode write put
// it.
inline void grcg_load(bool reset_first, uint8_t mode, uint8_t t0, uint8_t t1, uint8_t t2,
                      uint8_t t3) {
    static_assert(kBiosGrcgMode + 1 == kBiosGrcgTiles && kBiosGrcgTiles + 3 < hot::kPlainRamEnd &&
                  kBiosGrcgMode >> hot::kStampShift == (kBiosGrcgTiles + 3) >> hot::kStampShift);
    cli();
    if (reset_first) {
        outb(kPortGrcgMode, 0);
    }
    hot::ram[kBiosGrcgMode] = mode;
    hot::ram[kBiosGrcgTiles + 0] = t0;
    hot::ram[kBiosGrcgTiles + 1] = t1;
    hot::ram[kBiosGrcgTiles + 2] = t2;
    hot::ram[kBiosGrcgTiles + 3] = t3;
    hot::ram_stamps[kBiosGrcgMode >> hot::kStampShift] = hot::write_period;
    hot::grcg.mode = mode;
    hot::grcg.tile_index = 0;
    hot::grcg.tiles = {t0, t1, t2, t3};
    sti();
}

uint16_t cpu_sp();
uint16_t cpu_ss();
// The first whole paragraph after the top of a stack at SS:SP. A push lowers SP before it
// writes, so SP 0 stands for a stack that fills its whole 64 KiB segment, its top at
// SS:10000h, not for an empty one at SS:0000.
constexpr uint16_t paragraph_after_stack(uint16_t ss, uint16_t sp) {
    const uint32_t top = uint32_t{ss} * 16 + (sp == 0 ? 0x10000u : uint32_t{sp});
    return static_cast<uint16_t>((top + 15) / 16);
}
// PUSH SP followed by POP AX: the value an 8086/80186 pushes is SP after the decrement, later
// processors push SP as it was before the push.
uint16_t cpu_push_sp_pop();
// SMSW: the machine status word (bit 0 protection enable; set in virtual-8086 mode). On an
// 8086/80186 the instruction does not exist; the model gives 0.
uint16_t cpu_smsw();
// PUSHF; load FLAGS with value; read FLAGS back; restore the saved FLAGS. Gives the value read
// back. An 80286 in real mode always reads bits 12..14 back as 0; an 8086 as 1.
uint16_t cpu_flags_roundtrip(uint16_t value);

// ---- DOS, INT 21h ----------------------------------------------------------------------------
struct DosResult {
    bool carry;  // set on failure
    uint16_t ax; // the handle or byte count on success, the DOS error code on failure
};
struct DosSeekResult {
    bool carry;
    uint16_t error;    // DOS error code when carry is set
    uint32_t position; // DX:AX, the new position, on success
};
struct FarPointer {
    uint16_t off;
    uint16_t seg;
};
struct DosVersion {
    uint8_t major; // AL
    uint8_t minor; // AH
};

void int21_print_string(const char* text);                           // 09h: writes up to the '$'
DosVersion int21_get_version();                                      // 30h
uint16_t int21_get_psp();                                            // 51h
FarPointer int21_list_of_lists();                                    // 52h: ES:BX
FarPointer int21_get_vector(uint8_t n);                              // 35h: ES:BX
DosResult int21_create(const char* name, uint16_t attributes);       // 3Ch
DosResult int21_open(const char* name, uint8_t access);              // 3Dh
DosResult int21_close(uint16_t handle);                              // 3Eh
DosResult int21_read(uint16_t handle, void* buffer, uint16_t count); // 3Fh, near buffer
DosResult int21_read_far(uint16_t handle, uint16_t seg, uint16_t off, uint16_t count);
DosResult int21_write(uint16_t handle, const void* buffer, uint16_t count); // 40h
DosResult int21_write_far(uint16_t handle, uint16_t seg, uint16_t off, uint16_t count);
DosResult int21_delete(const char* name);                                     // 41h
DosSeekResult int21_seek(uint16_t handle, uint8_t method, uint32_t distance); // 42h
DosResult int21_get_attributes(const char* name); // 43h, AL 00h: CX, bit 0 read-only
DosResult int21_duplicate(uint16_t handle);       // 45h: a second handle on the same file
DosResult int21_commit(uint16_t handle); // 68h (DOS 3.30+): flush the file's data to the disk
DosResult int21_rename(const char* from, const char* to); // 56h: the new name must not exist
[[noreturn]] void int21_terminate(uint8_t code);          // 4Ch

void int29_putc(uint8_t ch); // fast console output

// ---- Keyboard BIOS, INT 18h ------------------------------------------------------------------
struct KeyPoll {
    bool waiting;  // BH = 01h
    uint16_t word; // AX: key code in the high byte, key data in the low byte
};
KeyPoll int18_read_key_nowait(); // function 05h

// ---- Mouse driver, INT 33h (Microsoft-compatible) --------------------------------------------
struct MouseRegs {
    uint16_t ax, bx, cx, dx;
};
MouseRegs int33_reset();                     // 0000h: AX FFFFh installed, 0 not
void int33_show();                           // 0001h
void int33_hide();                           // 0002h
MouseRegs int33_status();                    // 0003h: BX buttons, CX x, DX y
MouseRegs int33_press_info(uint16_t button); // 0005h: BX count, CX/DX last press position

// ---- EMS driver, INT 67h ---------------------------------------------------------------------
struct EmsRegs {
    uint8_t ah; // status
    uint8_t al;
    uint16_t bx, dx;
};
EmsRegs int67_get_status();                                             // 40h
EmsRegs int67_page_frame();                                             // 41h: BX
EmsRegs int67_page_counts();                                            // 42h: BX free, DX total
EmsRegs int67_allocate(uint16_t pages);                                 // 43h: DX handle
EmsRegs int67_map(uint8_t physical, uint16_t logical, uint16_t handle); // 44h
EmsRegs int67_deallocate(uint16_t handle);                              // 45h
EmsRegs int67_version();                                                // 46h: AL
EmsRegs int67_handle_pages(uint16_t handle);                            // 4Ch: BX
EmsRegs int67_set_handle_name(uint16_t handle, const uint8_t* name8);   // 5301h
EmsRegs int67_find_handle(const uint8_t* name8);                        // 5401h: DX

} // namespace pc98
