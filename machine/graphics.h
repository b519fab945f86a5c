// The graphics side of the hi-res machine: four planes of 750 rows x 140 bytes, the mode
// register at 6Ah, the graphics display controller's start/stop commands (A2h), and the
// dispatch of CPU accesses and ports to the GRCG (grcg.h), the EGC (egc.h) and the analog
// palette (palette.h).
//
// Choices of this model where the machine leaves something open (programs are not expected to
// depend on them):
// - With the GRCG off a CPU write stores its byte into plane 0 only and a read gives plane 0.
// - The EGC registers take writes only while EGC mode is selected (port 6Ah) and the GRCG is
//   on, as on the machine. Every access of graphics memory in EGC mode with the GRCG on goes
//   through the EGC, byte accesses as well (egc.h says how); a word at an odd address is two
//   byte accesses.
// - The GRCG's mode port reads back what was last written to it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "machine/egc.h"
#include "machine/grcg.h"
#include "machine/pages.h"
#include "machine/palette.h"
#include "machine/ports.h"
#include "machine/services.h"
#include "machine/state_bytes.h"
#include "machine/write_stamps.h"

namespace pc98 {

class Graphics {
  public:
    static constexpr int kWidth = 1120;
    static constexpr int kHeight = 750;
    static constexpr int kRowBytes = 140;
    static constexpr uint32_t kPlaneBytes = 105000;
    static constexpr uint32_t kBase = 0xC0000; // linear address of the first byte

    using Rgb4 = pc98::Rgb4;

    Graphics();
    Graphics(const Graphics&) = delete; // the storage pointers must not be shared
    Graphics& operator=(const Graphics&) = delete;

    void reset();

    // CPU accesses to graphics memory; offset is linear address - C0000h. Offsets at or past
    // kPlaneBytes hit no memory: writes are dropped, reads give FFh.
    void cpu_write8(uint32_t offset, uint8_t value);
    void cpu_write16(uint32_t offset, uint16_t value);
    uint8_t cpu_read8(uint32_t offset);
    uint16_t cpu_read16(uint32_t offset);

    void port_write8(io_port_t port, uint8_t value);
    void port_write16(io_port_t port, uint16_t value);
    uint8_t port_read8(io_port_t port) const;
    static bool owns_port(io_port_t port);

    // Writes through this pointer are not told apart: the whole screen counts as written.
    // Pointers stay valid until the machine stops or starts being the resident one (machine.h).
    uint8_t* plane(int k) {
        settle_queue();
        written_.mark_all();
        return planes_[k];
    }
    const uint8_t* plane(int k) const { return planes_[k]; }
    // Colour index of screen pixel (x, y), bit k from plane k; 0 off the screen.
    uint8_t pixel(int x, int y) const;
    // Graphics memory in blocks of 512 bytes of plane offset (all four planes together; a
    // block is 3 2/3 rows); the palette and the display's start and stop count as every block.
    static constexpr uint32_t kWriteBlockShift = 9;
    using Written = Egc::Written;
    const Written& written() const { return written_; }
    uint32_t next_write_generation() { return written_.next_generation(); }
    bool display_on() const { return display_on_; }
    Rgb4 palette(int entry) const { return palette_.entries[entry & 15]; }
    bool grcg_enabled() const { return (grcg_->mode & 0x80) != 0; }
    bool egc_enabled() const { return *egc_mode_; }
    bool mode_change_allowed() const { return mode_change_allowed_; }
    bool analog_palette_mode() const { return analog_mode_; }
    uint8_t grcg_mode() const { return grcg_->mode; }
    uint8_t tile(int k) const { return grcg_->tiles[k & 3]; }
    // Where the planes, their write stamps, the GRCG's registers and the EGC mode are kept: in
    // the graphics object itself, or in the hot state while its machine is the resident one
    // (services.h). They move with the call. both_zero: the planes and the hot ones are all
    // zeros (a new machine's, the first to be resident), so there is nothing to copy.
    void keep_in_hot_state(bool both_zero = false);
    void keep_here();
    uint16_t egc_register(io_port_t port) const { return egc_.reg(port); }

    // Everything but the planes, for a host's machine states.
    void save_registers(StateBytes& out) const {
        settle_queue();
        registers(*this, out);
    }
    void load_registers(StateReader& in) {
        registers(*this, in);
        egc_.forget_shortcuts();
    }

    // Word accesses in EGC mode with the GRCG on, at even offsets below kPlaneBytes - 1.
    uint16_t egc_read16(uint32_t offset) { return egc_.read16(offset); }
    void egc_write16(uint32_t offset, uint16_t value) { egc_.write16(offset, value); }
    // A string move through the EGC: `words` word reads at plane offsets src, src + 2, ... (src,
    // src - 2, ... when `down`), each followed by a word write at dst, dst + 2, ... (or down),
    // as REP MOVSW makes them with the EGC active and no cursor shown; every word lies below
    // kPlaneBytes - 1. Where the shifter would carry each word across whole (the copy's
    // registers: all planes, all bits, the source as it is, bit addresses 0, an empty queue),
    // moves the first words of the run at once, as many as it can before the row's bit length
    // runs out, the queue's store moves back to its start or a write would meet a word still
    // to be read, leaving planes, stamps and registers as the word accesses would; gives how
    // many it moved, 0 when the first word needs the word accesses.
    uint32_t egc_move_words(uint32_t dst, uint32_t src, uint32_t words, bool down) {
        return egc_.move_words(dst, src, words, down);
    }
    // `rows` such string moves of `words` words each, the next row's source and destination
    // `step` bytes on from the last's, every word of every row below kPlaneBytes - 1: where
    // each row moves whole as one block and the shifter starts the next as it started this
    // one (restarted, bit addresses 0, the bit length one row), moves them all as the word
    // accesses would and gives `rows`; else 0, with nothing changed.
    uint32_t egc_move_rows(uint32_t dst, uint32_t src, uint32_t words, bool down, uint32_t rows,
                           int32_t step) {
        return egc_.move_rows(dst, src, words, down, rows, step);
    }

  private:
    using PlaneArray = GraphicsPlane;

    bool egc_active() const { return *egc_mode_ && grcg_enabled(); }
    void egc_register_write(io_port_t port, uint16_t value);
    void settle_queue() const { egc_.settle_queue(); }
    // Before a plane byte at `offset` changes.
    void settle_queue_at(uint32_t offset) const { egc_.settle_queue_at(offset); }

    zero_pages::Array<PlaneArray> own_planes_; // while not resident
    PlaneArray* planes_ = nullptr;             // hot::vram while resident, else own_planes_
    Palette palette_;
    bool display_on_ = false;
    Written written_;
    GrcgRegisters own_grcg_;
    GrcgRegisters* grcg_ = &own_grcg_;
    bool mode_change_allowed_ = false;
    bool own_egc_mode_ = false;
    bool* egc_mode_ = &own_egc_mode_;
    bool analog_mode_ = false;
    Egc egc_; // after planes_ and written_, which it works on

    // Every member above but the planes, in the order machine states keep them: a new member
    // goes into this list too.
    template <class Self, class Visit> static void registers(Self& g, Visit& v) {
        v(g.palette_.entries);
        v(g.display_on_);
        v(*g.grcg_);
        v(g.palette_.index);
        v(g.mode_change_allowed_);
        v(*g.egc_mode_);
        v(g.analog_mode_);
        Egc::registers(g.egc_, v);
    }
};

} // namespace pc98
