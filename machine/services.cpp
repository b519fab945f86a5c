// The interrupt services and hardware accesses of the program, on the current machine.
#include "machine/services.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "machine/loader.h"
#include "machine/machine.h"

namespace pc98 {

namespace {
Machine& m() {
    return current_machine();
}

uint32_t linear(uint16_t seg, uint16_t off) {
    return (uint32_t{seg} << 4) + off;
}

// The longest string function 09h writes: one segment's worth, so a missing '$' cannot run
// through all of memory.
constexpr uint32_t kMaxPrintString = 0x10000;

constexpr uint8_t kEmsUndefinedFunction = 0x84;

// INT 67h entry: every call is counted; with no driver loaded nothing is there to answer.
bool ems_enter(Machine& mc) {
    ++mc.counters.ems_calls;
    mc.note_other_service();
    return mc.ems.installed();
}

EmsRegs ems_absent(uint8_t al = 0, uint16_t bx = 0, uint16_t dx = 0) {
    return EmsRegs{kEmsUndefinedFunction, al, bx, dx};
}
} // namespace

// ---- Memory ---------------------------------------------------------------------------------

uint8_t detail::read8(uint32_t linear) {
    return m().read8(linear);
}

// Everything the inline store leaves: graphics memory as the GRCG, the cursor and the EGC's
// shifter have it, and the rest of the memory map.
void detail::write8(uint32_t linear, uint8_t value) {
    m().write8(linear, value);
}

// The inline paths have checked that the EGC is active and that the word lies in the planes.
uint16_t detail::egc_read16(uint32_t offset) {
    return m().gfx.egc_read16(offset);
}
void detail::egc_write16(uint32_t offset, uint16_t value) {
    m().gfx.egc_write16(offset, value);
}

uint16_t detail::peekw(uint16_t seg, uint16_t off) {
    Machine& mc = m();
    if (off == 0xFFFF) { // the high byte wraps to the start of the segment
        return static_cast<uint16_t>(mc.read8(linear(seg, off)) | (mc.read8(linear(seg, 0)) << 8));
    }
    return mc.read16(linear(seg, off));
}

void detail::pokew(uint16_t seg, uint16_t off, uint16_t value) {
    Machine& mc = m();
    if (off == 0xFFFF) {
        mc.write8(linear(seg, off), static_cast<uint8_t>(value));
        mc.write8(linear(seg, 0), static_cast<uint8_t>(value >> 8));
        return;
    }
    mc.write16(linear(seg, off), value);
}

// ---- String moves ---------------------------------------------------------------------------

namespace {
// How many of the words a string move meets from seg:off on, in its direction, lie in graphics
// memory with neither the offset wrapping inside the segment nor a word straddling its end.
[[gnu::always_inline]] inline uint32_t words_in_planes(uint16_t seg, uint16_t off, uint32_t words,
                                                       bool down) {
    if (off == 0xFFFF) {
        return 0;
    }
    const uint32_t g = (uint32_t{seg} << 4) + off - hot::kVramBase; // wraps below C0000h
    if (g >= hot::kVramPlaneBytes - 1) {
        return 0;
    }
    const uint32_t in_segment = down ? uint32_t{off} / 2 + 1 : (0xFFFEu - off) / 2 + 1;
    const uint32_t in_planes = down ? g / 2 + 1 : (hot::kVramPlaneBytes - 2 - g) / 2 + 1;
    return std::min({words, in_segment, in_planes});
}

// The EGC on and no cursor shown (every write would be counted).
bool egc_takes_blocks() {
    return hot::egc_mode && (hot::grcg.mode & kGrcgEnable) != 0 && !hot::cursor_shown;
}

// The words at the start of a string move that the EGC can take as one block: both ranges in
// graphics memory, and the EGC as above. The EGC moves as many as it carries whole and gives
// how many (0: none).

uint32_t egc_block_move(uint16_t ds, uint16_t si, uint16_t es, uint16_t di, uint32_t words,
                        bool down) {
    if (!egc_takes_blocks()) {
        return 0;
    }
    words = std::min(words_in_planes(ds, si, words, down), words_in_planes(es, di, words, down));
    if (words == 0) {
        return 0;
    }
    const uint32_t src = (uint32_t{ds} << 4) + si - hot::kVramBase;
    const uint32_t dst = (uint32_t{es} << 4) + di - hot::kVramBase;
    return m().gfx.egc_move_words(dst, src, words, down);
}

// The rows of a copy the EGC can take as blocks, all of them at once (0: none): each row
// wholly in graphics memory, with no offset wrapping inside its segment from the first row to
// the last, so that checking those two checks every row.
uint32_t egc_block_rows(uint16_t ds, uint16_t si, uint16_t es, uint16_t di, uint16_t cx, bool down,
                        uint16_t rows, int16_t step) {
    if (rows == 0 || cx == 0 || !egc_takes_blocks()) {
        return 0;
    }
    const int32_t last = (rows - 1) * int32_t{step};
    const int32_t si_last = si + last;
    const int32_t di_last = di + last;
    if (si_last < 0 || si_last > 0xFFFF || di_last < 0 || di_last > 0xFFFF) {
        return 0;
    }
    if (words_in_planes(ds, si, cx, down) != cx || words_in_planes(es, di, cx, down) != cx ||
        words_in_planes(ds, static_cast<uint16_t>(si_last), cx, down) != cx ||
        words_in_planes(es, static_cast<uint16_t>(di_last), cx, down) != cx) {
        return 0;
    }
    const uint32_t src = (uint32_t{ds} << 4) + si - hot::kVramBase;
    const uint32_t dst = (uint32_t{es} << 4) + di - hot::kVramBase;
    return m().gfx.egc_move_rows(dst, src, cx, down, rows, step);
}
} // namespace

StringMove rep_movsw(uint16_t ds, uint16_t si, uint16_t es, uint16_t di, uint16_t cx,
                     bool direction_down) {
    while (cx != 0) {
        uint32_t moved = egc_block_move(ds, si, es, di, cx, direction_down);
        if (moved == 0) {
            pokew(es, di, peekw(ds, si));
            moved = 1;
        }
        const auto step = static_cast<uint16_t>(2 * moved);
        si = static_cast<uint16_t>(direction_down ? si - step : si + step);
        di = static_cast<uint16_t>(direction_down ? di - step : di + step);
        cx = static_cast<uint16_t>(cx - moved);
    }
    return StringMove{si, di};
}

void rep_movsw_rows(uint16_t ds, uint16_t si, uint16_t es, uint16_t di, uint16_t cx,
                    bool direction_down, uint16_t rows, int16_t step) {
    for (uint32_t row = egc_block_rows(ds, si, es, di, cx, direction_down, rows, step); row < rows;
         ++row) {
        const auto at = static_cast<uint16_t>(row * static_cast<uint32_t>(step));
        rep_movsw(ds, static_cast<uint16_t>(si + at), es, static_cast<uint16_t>(di + at), cx,
                  direction_down);
    }
}

// ---- I/O ports ------------------------------------------------------------------------------

void detail::out8(io_port_t port, uint8_t value) {
    m().out8(port, value);
}
void outw(io_port_t port, uint16_t value) {
    m().out16(port, value);
}
uint8_t inb(io_port_t port) {
    return m().in8(port);
}

// ---- Processor -------------------------------------------------------------------------------

uint16_t cpu_sp() {
    return m().cpu.sp();
}
uint16_t cpu_ss() {
    return m().cpu.ss();
}
uint16_t cpu_push_sp_pop() {
    return m().cpu.push_sp_pop();
}
uint16_t cpu_smsw() {
    return m().cpu.smsw();
}
uint16_t cpu_flags_roundtrip(uint16_t value) {
    return m().cpu.flags_roundtrip(value);
}

// ---- DOS, INT 21h ----------------------------------------------------------------------------

void int21_print_string(const char* text) {
    Machine& mc = m();
    mc.note_other_service();
    // The text is a host string: its NUL ends it too, so a string without '$' cannot lead the
    // console through memory behind it.
    for (uint32_t i = 0; i < kMaxPrintString && text[i] != '$' && text[i] != '\0'; ++i) {
        mc.console_put(static_cast<uint8_t>(text[i]));
    }
}

DosVersion int21_get_version() {
    Machine& mc = m();
    mc.note_other_service();
    return DosVersion{mc.config().dos_major, mc.config().dos_minor};
}

uint16_t int21_get_psp() {
    Machine& mc = m();
    mc.note_other_service();
    return mc.dos.psp();
}

FarPointer int21_list_of_lists() {
    Machine& mc = m();
    mc.note_other_service();
    return mc.dos.list_of_lists();
}

FarPointer int21_get_vector(uint8_t n) {
    Machine& mc = m();
    mc.note_other_service();
    const uint8_t* ivt = mc.ram() + uint32_t{n} * 4;
    return FarPointer{static_cast<uint16_t>(ivt[0] | (ivt[1] << 8)),
                      static_cast<uint16_t>(ivt[2] | (ivt[3] << 8))};
}

DosResult int21_create(const char* name, uint16_t attributes) {
    Machine& mc = m();
    mc.note_other_service();
    return mc.drive.create(name, attributes);
}

DosResult int21_open(const char* name, uint8_t access) {
    Machine& mc = m();
    mc.note_other_service();
    return mc.drive.open(name, access);
}

DosResult int21_close(uint16_t handle) {
    Machine& mc = m();
    mc.note_other_service();
    return mc.drive.close(handle);
}

DosResult int21_read(uint16_t handle, void* buffer, uint16_t count) {
    Machine& mc = m();
    mc.note_other_service();
    return mc.drive.read(handle, static_cast<uint8_t*>(buffer), count);
}

DosResult int21_read_far(uint16_t handle, uint16_t seg, uint16_t off, uint16_t count) {
    Machine& mc = m();
    mc.note_other_service();
    // Through the memory map, so a far buffer in graphics memory or the EMS frame gets the
    // bytes as the CPU would store them; the offset wraps within the segment.
    std::vector<uint8_t> bytes(count);
    const DosResult r = mc.drive.read(handle, bytes.data(), count);
    const uint32_t at = linear(seg, off);
    if (!r.carry && uint32_t{off} + r.ax <= 0x10000 && at + r.ax <= Graphics::kBase) {
        // All in conventional memory, where the CPU's stores are plain stores: one copy, and
        // each page written stamped (a picture file is read this way at every start).
        std::memcpy(mc.ram() + at, bytes.data(), r.ax);
        constexpr uint32_t kPage = PageStamps::kPageBytes;
        for (uint32_t p = at & ~(kPage - 1); p < at + r.ax; p += kPage) {
            mc.ram_pages.mark(p);
        }
    } else if (!r.carry) {
        for (uint16_t i = 0; i < r.ax; ++i) {
            mc.write8(linear(seg, static_cast<uint16_t>(off + i)), bytes[i]);
        }
    }
    return r;
}

// CON (handles 0..2) shows what DOS accepted for it.
static DosResult dos_write(Machine& mc, uint16_t handle, const uint8_t* bytes, uint16_t count) {
    const DosResult r = mc.drive.write(handle, bytes, count);
    if (!r.carry && handle <= 2) {
        for (uint16_t i = 0; i < r.ax; ++i) {
            mc.console_put(bytes[i]);
        }
    }
    return r;
}

DosResult int21_write(uint16_t handle, const void* buffer, uint16_t count) {
    Machine& mc = m();
    mc.note_other_service();
    return dos_write(mc, handle, static_cast<const uint8_t*>(buffer), count);
}

DosResult int21_write_far(uint16_t handle, uint16_t seg, uint16_t off, uint16_t count) {
    Machine& mc = m();
    mc.note_other_service();
    std::vector<uint8_t> bytes(count);
    for (uint16_t i = 0; i < count; ++i) {
        bytes[i] = mc.read8(linear(seg, static_cast<uint16_t>(off + i)));
    }
    return dos_write(mc, handle, bytes.data(), count);
}

DosResult int21_delete(const char* name) {
    Machine& mc = m();
    mc.note_other_service();
    return mc.drive.remove(name);
}

DosSeekResult int21_seek(uint16_t handle, uint8_t method, uint32_t distance) {
    Machine& mc = m();
    mc.note_other_service();
    return mc.drive.seek(handle, method, distance);
}

DosResult int21_get_attributes(const char* name) {
    Machine& mc = m();
    mc.note_other_service();
    return mc.drive.get_attributes(name);
}

DosResult int21_duplicate(uint16_t handle) {
    Machine& mc = m();
    mc.note_other_service();
    return mc.drive.duplicate(handle);
}

DosResult int21_commit(uint16_t handle) {
    Machine& mc = m();
    mc.note_other_service();
    return mc.drive.commit(handle);
}

DosResult int21_rename(const char* from, const char* to) {
    Machine& mc = m();
    mc.note_other_service();
    return mc.drive.rename(from, to);
}

void int21_terminate(uint8_t code) {
    m().note_other_service();
    throw Unwind{Unwind::Reason::terminate, code};
}

void int29_putc(uint8_t ch) {
    Machine& mc = m();
    mc.note_other_service();
    mc.console_put(ch);
}

// ---- Keyboard BIOS, INT 18h ------------------------------------------------------------------

KeyPoll int18_read_key_nowait() {
    uint16_t word = 0;
    const bool found = m().poll_key(word);
    return KeyPoll{found, word};
}

// ---- Mouse driver, INT 33h -------------------------------------------------------------------

MouseRegs int33_reset() {
    Machine& mc = m();
    mc.note_other_service();
    const uint16_t ax = mc.mouse.fn_reset();
    // Two buttons: BX FFFFh.
    return MouseRegs{ax, static_cast<uint16_t>(ax != 0 ? 0xFFFF : 0), 0, 0};
}

void int33_show() {
    Machine& mc = m();
    mc.note_other_service();
    mc.check_grcg_off();
    mc.mouse.fn_show();
}

void int33_hide() {
    Machine& mc = m();
    mc.note_other_service();
    mc.mouse.fn_hide();
}

MouseRegs int33_status() {
    Machine& mc = m();
    mc.note_mouse_status_read();
    if (!mc.mouse.installed()) {
        return MouseRegs{3, 0, 0, 0};
    }
    return MouseRegs{3, mc.mouse.buttons(), mc.mouse.x(), mc.mouse.y()};
}

MouseRegs int33_press_info(uint16_t button) {
    Machine& mc = m();
    mc.note_other_service();
    if (!mc.mouse.installed()) {
        return MouseRegs{5, button, 0, 0};
    }
    uint16_t x = 0, y = 0;
    const uint16_t count = mc.mouse.take_presses(button, x, y);
    return MouseRegs{mc.mouse.buttons(), count, x, y};
}

// ---- EMS driver, INT 67h ---------------------------------------------------------------------

EmsRegs int67_get_status() {
    Machine& mc = m();
    return ems_enter(mc) ? mc.ems.get_status() : ems_absent();
}

EmsRegs int67_page_frame() {
    Machine& mc = m();
    return ems_enter(mc) ? mc.ems.page_frame() : ems_absent();
}

EmsRegs int67_page_counts() {
    Machine& mc = m();
    return ems_enter(mc) ? mc.ems.page_counts() : ems_absent();
}

EmsRegs int67_allocate(uint16_t pages) {
    Machine& mc = m();
    return ems_enter(mc) ? mc.ems.allocate(pages) : ems_absent(0, pages);
}

EmsRegs int67_map(uint8_t physical, uint16_t logical, uint16_t handle) {
    Machine& mc = m();
    return ems_enter(mc) ? mc.ems.map(physical, logical, handle)
                         : ems_absent(physical, logical, handle);
}

EmsRegs int67_deallocate(uint16_t handle) {
    Machine& mc = m();
    return ems_enter(mc) ? mc.ems.deallocate(handle) : ems_absent(0, 0, handle);
}

EmsRegs int67_version() {
    Machine& mc = m();
    return ems_enter(mc) ? mc.ems.version() : ems_absent();
}

EmsRegs int67_handle_pages(uint16_t handle) {
    Machine& mc = m();
    return ems_enter(mc) ? mc.ems.handle_pages(handle) : ems_absent(0, 0, handle);
}

EmsRegs int67_set_handle_name(uint16_t handle, const uint8_t* name8) {
    Machine& mc = m();
    return ems_enter(mc) ? mc.ems.set_handle_name(handle, name8) : ems_absent(0x01, 0, handle);
}

EmsRegs int67_find_handle(const uint8_t* name8) {
    Machine& mc = m();
    return ems_enter(mc) ? mc.ems.find_handle(name8) : ems_absent(0x01);
}

} // namespace pc98
