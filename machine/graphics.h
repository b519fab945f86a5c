// The graphics side of the hi-res machine: four planes of 750 rows x 140 bytes, the GRCG (mode
// port A4h, tile port A6h), the EGC (ports 4A0h..4AEh) with the mode register at 6Ah, the
// graphics display controller's start/stop commands (A2h) and the analog palette (A8h..AEh).
//
// Choices of this model where the machine leaves something open (programs are not expected to
// depend on them):
// - With the GRCG off a CPU write stores its byte into plane 0 only and a read gives plane 0.
// - GRCG reads in TDW mode are tile compare reads (1 where every enabled plane equals its tile
//   bit; FFh when every plane is disabled); in RMW mode a read gives plane 0.
// - Tile writes after the fourth one following a mode write wrap round to plane 0 again.
// - The EGC registers take writes only while EGC mode is selected (port 6Ah), as on the
//   machine. Byte accesses to graphics memory in EGC mode bypass the EGC and act as GRCG
//   accesses; only word accesses go through the shifter.
// - The EGC shifter: a word read feeds it the 16 pixels of all four planes, less the first
//   ones up to the source bit address after a restart; a word write stores pixels from the
//   destination bit address on (whole words after the first), and only while the bit length
//   lasts. Ascending, bit addresses count from the left end of a word and pixels go left to
//   right; descending (4ACh bit 12), they count from the right end and pixels go right to left.
//   A write that finds fewer pixels in the shifter than its word needs stores nothing. When
//   the bit length is used up the shifter restarts by itself for the next row, as does every
//   write of 4ACh or 4AEh. It holds at most kEgcMaxBits + 32 pixels; reads beyond that are lost.
// - EGC register 4A4h: low byte the raster operation (minterms of source S, pattern P and
//   destination D, bit 7 = S.P.D down to bit 0 = ~S.~P.~D; F0h = source), bit 13 set to use it
//   (clear: the source is stored as it is), bits 11..12 the pattern (1 foreground colour 4A6h,
//   2 background colour 4AAh, otherwise 0), bit 10 the shifter input (clear: word reads of
//   graphics memory; set: the data of word writes).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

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

    // Longest row the EGC shifter can hold: the bit length register has 12 bits.
    static constexpr uint32_t kEgcMaxBits = 4096;

    struct Rgb4 {
        uint8_t g, r, b; // 4-bit intensities
    };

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
    using Written = WriteStamps<(kPlaneBytes >> kWriteBlockShift) + 1>;
    const Written& written() const { return written_; }
    uint32_t next_write_generation() { return written_.next_generation(); }
    bool display_on() const { return display_on_; }
    Rgb4 palette(int entry) const { return palette_[entry & 15]; }
    bool grcg_enabled() const { return (grcg_->mode & 0x80) != 0; }
    bool egc_enabled() const { return *egc_mode_; }
    bool mode_change_allowed() const { return mode_change_allowed_; }
    bool analog_palette_mode() const { return analog_mode_; }
    uint8_t grcg_mode() const { return grcg_->mode; }
    uint8_t tile(int k) const { return grcg_->tiles[k & 3]; }
    // Where the planes, their write stamps, the GRCG's registers and the EGC mode are kept: in
    // the graphics object itself, or in the hot state while its machine is the resident one
    // (services.h). They move with the call.
    void keep_in_hot_state();
    void keep_here();
    uint16_t egc_register(io_port_t port) const {
        return egc_regs_[(port - kPortEgcFirst) / 2 & 7];
    }

    // Everything but the planes, for a host's machine states.
    void save_registers(StateBytes& out) const {
        settle_queue();
        registers(*this, out);
    }
    void load_registers(StateReader& in) {
        registers(*this, in);
        egc_last_at_ = kNoLastPush;
        forget_owed();
    }

    // Word accesses in EGC mode with the GRCG on, at offsets below kPlaneBytes - 1.
    uint16_t egc_read16(uint32_t offset);
    void egc_write16(uint32_t offset, uint16_t value);
    // A string move through the EGC: `words` word reads at plane offsets src, src + 2, ... (src,
    // src - 2, ... when `down`), each followed by a word write at dst, dst + 2, ... (or down),
    // as REP MOVSW makes them with the EGC active and no cursor shown; every word lies below
    // kPlaneBytes - 1. Where the shifter would carry each word across whole (the copy's
    // registers: all planes, all bits, the source as it is, bit addresses 0, an empty queue),
    // moves the first words of the run at once, as many as it can before the row's bit length
    // runs out, the queue's store moves back to its start or a write would meet a word still
    // to be read, leaving planes, stamps and registers as the word accesses would; gives how
    // many it moved, 0 when the first word needs the word accesses.
    uint32_t egc_move_words(uint32_t dst, uint32_t src, uint32_t words, bool down);

  private:
    // The shifter queue holds one pixel (a colour index, bit k from plane k) per entry, in the
    // order the EGC meets them: left to right when ascending, right to left when descending.
    static constexpr uint32_t kQueueCapacity = kEgcMaxBits + 32;

    bool egc_active() const { return *egc_mode_ && grcg_enabled(); }
    void set_palette_part(uint8_t& part, uint8_t value);
    void grcg_write(uint32_t offset, uint8_t value);
    uint8_t grcg_read(uint32_t offset) const;
    uint16_t plane_word(int k, uint32_t offset) const;
    void store_plane_word(int k, uint32_t offset, uint16_t word, uint16_t mask);
    void egc_register_write(unsigned index, uint16_t value);
    void egc_restart();
    void egc_push(const std::array<uint16_t, 4>& words, uint16_t skip);
    // Everything the copy's fast paths above leave: out of line, so that those stay small.
    [[gnu::noinline]] uint16_t egc_read16_slow(uint32_t offset);
    [[gnu::noinline]] void egc_write16_slow(uint32_t offset, uint16_t value);
    using PlaneArray = uint8_t[kPlaneBytes];
    std::unique_ptr<PlaneArray[]> own_planes_; // while not resident
    PlaneArray* planes_ = nullptr;             // hot::vram while resident, else own_planes_
    std::array<Rgb4, 16> palette_{};
    bool display_on_ = false;
    Written written_;
    GrcgRegisters own_grcg_;
    GrcgRegisters* grcg_ = &own_grcg_;
    uint8_t palette_index_ = 0;
    bool mode_change_allowed_ = false;
    bool own_egc_mode_ = false;
    bool* egc_mode_ = &own_egc_mode_;
    bool analog_mode_ = false;
    // EGC registers 4A0h..4AEh, index (port - 4A0h) / 2.
    std::array<uint16_t, 8> egc_regs_{};
    // Shifter state, restarted by every write of 4ACh or 4AEh.
    // Pixels egc_queue_head_ .. head + count - 1 are queued; the store is twice the capacity
    // so that the queue moves back to the start only now and then.
    // (Mutable: a look at the registers may first have to put in what a block move owes.)
    mutable std::array<uint8_t, 2 * kQueueCapacity + 16> egc_queue_{};
    uint32_t egc_queue_head_ = 0;
    uint32_t egc_queue_count_ = 0;
    uint16_t egc_src_skip_ = 0; // pixels of the next word read left out (source bit address)
    uint16_t egc_dst_skip_ = 0; // pixels of the first written word kept (destination bit address)
    bool egc_dst_started_ = false; // a write has stored pixels since the restart
    bool egc_descending_ = false;
    uint32_t egc_remaining_ = 0; // pixels still to be written in this row
    // The queue bytes the last block move still owes: the pixels of egc_owed_words_ words,
    // spread into the queue from egc_owed_at_ only when something reads or writes the queue.
    // Until then they are where the move left them: the plane bytes from egc_owed_from_ on
    // (in memory order, read from the top when down), and whatever writes a plane byte there
    // puts them in first (while resident, the hot state's owed range tells the inline writes).
    // Every row of a copy puts its pixels over the last row's, so most are never spread. Not
    // machine state, only a later way to the same bytes.
    mutable uint32_t egc_owed_words_ = 0;
    uint32_t egc_owed_at_ = 0;
    uint32_t egc_owed_from_ = 0;
    bool egc_owed_descending_ = false; // the shifter's direction when they were fed
    bool egc_owed_down_ = false;       // the string move's direction
    void settle_queue() const {
        if (egc_owed_words_ != 0) {
            pay_queue();
        }
    }
    // Before a plane byte at `offset` changes.
    void settle_queue_at(uint32_t offset) const {
        if (egc_owed_words_ != 0 && offset - egc_owed_from_ < 2 * egc_owed_words_) {
            pay_queue();
        }
    }
    [[gnu::noinline]] void pay_queue() const;
    void forget_owed() const;

    // The last whole word fed to the shifter (one pixel word per plane) and where its 16
    // pixels start in the queue; not machine state, only a shorter way to what the queue holds
    // there, forgotten whenever the queue is restarted or loaded.
    static constexpr uint32_t kNoLastPush = ~0u;
    std::array<uint16_t, 4> egc_last_words_{};
    uint32_t egc_last_at_ = kNoLastPush;

    // Every member above but the planes, the last push and the owed queue bytes, which are
    // shorter ways to state held here: a new member goes into this list too.
    template <class Self, class Visit> static void registers(Self& g, Visit& v) {
        v(g.palette_);
        v(g.display_on_);
        v(*g.grcg_);
        v(g.palette_index_);
        v(g.mode_change_allowed_);
        v(*g.egc_mode_);
        v(g.analog_mode_);
        v(g.egc_regs_);
        v(g.egc_queue_);
        v(g.egc_queue_head_);
        v(g.egc_queue_count_);
        v(g.egc_src_skip_);
        v(g.egc_dst_skip_);
        v(g.egc_dst_started_);
        v(g.egc_descending_);
        v(g.egc_remaining_);
    }
};

} // namespace pc98
