// The EGC: eight 16-bit registers at the even ports 4A0h..4AEh and a shifter between graphics
// memory (or the CPU's data) and the four planes, for accesses of graphics memory while EGC
// mode is selected (port 6Ah) and the GRCG is on. graphics.h decides when an access comes
// here; docs/platform.md gives the sources of what follows.
//
// Choices of this model where the machine leaves something open (programs are not expected to
// depend on them):
// - The shifter: a word read feeds it the 16 pixels of all four planes, less the first ones up
//   to the source bit address after a restart; a word write stores pixels from the
//   destination bit address on (whole words after the first), and only while the bit length
//   lasts. Ascending, bit addresses count from the left end of a word and pixels go left to
//   right; descending (4ACh bit 12), they count from the right end and pixels go right to left.
//   When the bit length is used up the shifter restarts by itself for the next row, as does
//   every write of 4ACh or 4AEh.
// - The shifter holds the pixels of one output (the next write's) and what the bit addresses
//   carry over to the output after it, no more: a read that would give it more drops the
//   oldest, so of two reads before one write the write takes the second's pixels.
// - The shifter's output is the pixels the next write takes, those outside the write's part
//   of the word 0, formed as soon as the shifter holds them all (by a read, or by a write's
//   data fed to it) and kept until the next is formed. A word read returns the output, for the
//   plane 4A2h bits 9..8 choose. A write of the raster operation's result takes it; one that
//   finds the shifter empty writes the last output again; one that finds fewer pixels than its
//   output needs stores nothing (how a copy whose source starts further into its word than
//   the destination primes the shifter).
// - A byte access is the word access at the even address below it, with only the byte's eight
//   pixels stored, and a byte read returns its byte of the word read's value.
// The registers as docs/platform.md describes them: 4A4h's low byte the raster operation
// (minterms of source S, destination D and pattern P, bit 7 = S.D.P down to bit 0 = ~S.~D.~P:
// F0h the source, CCh the destination, AAh the pattern), bits 9..8 when the pattern register
// is loaded (01 by word reads, from the four planes read; 10 by word writes, from the four
// planes written, before the store), bit 10 the shifter input (clear: word reads of graphics
// memory; set: the data of word writes), bits 12..11 what a write stores (00 the CPU's data,
// 01 the raster operation's result, 10 the pattern), bit 13 compare reads; 4A2h bits 14..13
// the pattern (00 the pattern register, 01 the background colour 4AAh, 10 the foreground
// colour 4A6h), and while they are not 00 the mask register 4A8h ignores writes.
//
// Further choices of this model where the documents found are silent:
// - 4A4h bits 12..11 both set store the pattern, 4A2h bits 14..13 both set choose the pattern
//   register, and 4A4h bits 9..8 both set load nothing.
// - Bit 13 (compare read) changes nothing yet: a read returns the shifter's output either way.
#pragma once

#include <array>
#include <cstdint>

#include "machine/grcg.h"
#include "machine/ports.h"
#include "machine/services.h"
#include "machine/write_stamps.h"

namespace pc98 {

class Egc {
  public:
    // Longest row the shifter can hold: the bit length register has 12 bits.
    static constexpr uint32_t kMaxBits = 4096;
    // Graphics memory in blocks of 512 bytes of plane offset (graphics.h).
    using Written = WriteStamps<hot::kVramBlocks>;

    // The planes and their stamps belong to the graphics side, which tells the EGC where the
    // planes are kept whenever they move.
    Egc(GraphicsPlane* planes, Written& written) : planes_(planes), written_(written) {}
    void planes_moved(GraphicsPlane* planes) { planes_ = planes; }
    Egc(const Egc&) = delete;
    Egc& operator=(const Egc&) = delete;

    // The registers as after power-on, and the shifter restarted.
    void reset();
    uint16_t reg(io_port_t port) const { return regs_[(port - kPortEgcFirst) / 2 & 7]; }
    // A write of register (port - 4A0h) / 2, in EGC mode (graphics.h checks).
    void write_register(unsigned index, uint16_t value);

    // Word accesses at even offsets below kGraphicsPlaneBytes - 1.
    uint16_t read16(uint32_t offset);
    void write16(uint32_t offset, uint16_t value);
    // Byte accesses at offsets below kGraphicsPlaneBytes. Out of line: the program draws
    // through the EGC only a word at a time, and the machine's byte path is compiled into every
    // drawing loop that can reach it (the full redraws are flattened); inlined there, these two
    // made the zoom view's redraw 2 KB larger and 3..5 % slower. The write is cold as well,
    // which the zoom view's loop gains from; a cold read cost the whole view's 4..7 %.
    [[gnu::noinline]] uint8_t read8(uint32_t offset);
    [[gnu::noinline, gnu::cold]] void write8(uint32_t offset, uint8_t value);
    // A string move through the EGC, and rows of them (Graphics::egc_move_words and
    // egc_move_rows say what they do).
    uint32_t move_words(uint32_t dst, uint32_t src, uint32_t words, bool down);
    uint32_t move_rows(uint32_t dst, uint32_t src, uint32_t words, bool down, uint32_t rows,
                       int32_t step);

    // What a block move owes the queue, put in before anything looks at the queue or before a
    // plane byte at `offset` changes (graphics.h).
    void settle_queue() const {
        if (owed_words_ != 0) {
            pay_queue();
        }
    }
    void settle_queue_at(uint32_t offset) const {
        if (owed_words_ != 0 && offset - owed_from_ < 2 * owed_words_) {
            pay_queue();
        }
    }
    // After the shifter's state was loaded from a machine state: the shorter ways to it are
    // gone.
    void forget_shortcuts() {
        last_at_ = kNoLastPush;
        forget_owed();
    }

    // The machine state held here: every member below but the last push and the owed queue
    // bytes, which are shorter ways to state held here. A new member goes into this list too.
    template <class Self, class Visit> static void registers(Self& e, Visit& v) {
        v(e.regs_);
        v(e.queue_);
        v(e.queue_head_);
        v(e.queue_count_);
        v(e.src_skip_);
        v(e.dst_skip_);
        v(e.dst_started_);
        v(e.descending_);
        v(e.remaining_);
        v(e.pattern_);
        v(e.output_);
    }

  private:
    // The shifter queue holds one pixel (a colour index, bit k from plane k) per entry, in the
    // order the EGC meets them: left to right when ascending, right to left when descending.
    static constexpr uint32_t kQueueCapacity = kMaxBits + 32;

    static constexpr unsigned kBitAddressIndex = (kPortEgcBitAddress - kPortEgcFirst) / 2;

    uint16_t plane_word(int k, uint32_t offset) const;
    void store_plane_word(int k, uint32_t offset, uint16_t word, uint16_t mask);
    void restart();
    // The pixels the first write after a restart leaves out (destination bit address), and the
    // most the shifter holds before the next write: that write's output and what the bit
    // addresses carry over from it to the next.
    unsigned next_skip() const { return dst_started_ ? 0u : dst_skip_; }
    uint32_t shifter_room() const {
        const uint16_t address = regs_[kBitAddressIndex];
        const uint32_t carried = ((address >> 4) - address) & 0x0Fu;
        return 16u - next_skip() + carried;
    }
    void push(const std::array<uint16_t, 4>& words, uint16_t skip);
    // The shifter's output for the next write: the pixels it takes from the shifter, 0 outside
    // its part of the word. Only while the shifter holds them all.
    std::array<uint16_t, 4> next_output() const;
    // What a word read returns: the next output once the shifter holds it (formed now), else
    // the last one formed.
    [[gnu::noinline]] uint16_t read_value();
    // Everything the copy's fast paths leave: out of line, so that those stay small. `lane` is
    // the pixels of the word an access may store (byte accesses: one byte's).
    [[gnu::noinline]] uint16_t read16_slow(uint32_t offset);
    [[gnu::noinline]] void write16_slow(uint32_t offset, uint16_t value, uint16_t lane = 0xFFFF);
    [[gnu::noinline]] void pay_queue() const;
    // How many words from the start of a string move the shifter carries across whole, as one
    // block (0: the first needs the word accesses); and the move of such blocks, `n` words in
    // each of `rows` rows `step` bytes apart, leaving what the word accesses would.
    uint32_t block_words(uint32_t dst, uint32_t src, uint32_t words, bool down) const;
    void move_blocks(uint32_t dst, uint32_t src, uint32_t n, bool down, uint32_t rows,
                     int32_t step);
    void forget_owed() const;

    GraphicsPlane* planes_; // hot::vram while resident (graphics.h)
    Written& written_;

    // Registers 4A0h..4AEh, index (port - 4A0h) / 2.
    std::array<uint16_t, 8> regs_{};
    // Shifter state, restarted by every write of 4ACh or 4AEh.
    // Pixels queue_head_ .. head + count - 1 are queued; the store is twice the capacity so
    // that the queue moves back to the start only now and then.
    // (Mutable: a look at the registers may first have to put in what a block move owes.)
    mutable std::array<uint8_t, 2 * kQueueCapacity + 16> queue_{};
    uint32_t queue_head_ = 0;
    uint32_t queue_count_ = 0;
    uint16_t src_skip_ = 0;    // pixels of the next word read left out (source bit address)
    uint16_t dst_skip_ = 0;    // pixels of the first written word kept (destination bit address)
    bool dst_started_ = false; // a write has stored pixels since the restart
    bool descending_ = false;
    uint32_t remaining_ = 0; // pixels still to be written in this row
    // The pattern register: one pixel word per plane, loaded by reads or writes as the mode
    // register's bits 9..8 say.
    std::array<uint16_t, 4> pattern_{};
    // The shifter's last output formed, one pixel word per plane (leftmost pixel in bit 15);
    // what a write stores again when the shifter holds nothing new.
    // (Mutable: the last block move owes it with the queue.)
    mutable std::array<uint16_t, 4> output_{};
    // The queue bytes the last block move still owes, and with them the shifter's last output:
    // the pixels of owed_words_ words, spread into the queue from owed_at_ only when something
    // reads or writes the queue. Until then they are where the move left them: the plane bytes
    // from owed_from_ on (in memory order, read from the top when down), and whatever writes a
    // plane byte there puts them in first (while resident, the hot state's owed range tells the
    // inline writes). Every row of a copy puts its pixels over the last row's, so most are
    // never spread. Not machine state, only a later way to the same bytes.
    mutable uint32_t owed_words_ = 0;
    uint32_t owed_at_ = 0;
    uint32_t owed_from_ = 0;
    bool owed_descending_ = false; // the shifter's direction when they were fed
    bool owed_down_ = false;       // the string move's direction

    // The last whole word fed to the shifter (one pixel word per plane) and where its 16
    // pixels start in the queue; not machine state, only a shorter way to what the queue holds
    // there, forgotten whenever the queue is restarted or loaded.
    static constexpr uint32_t kNoLastPush = ~0u;
    std::array<uint16_t, 4> last_words_{};
    uint32_t last_at_ = kNoLastPush;
};

} // namespace pc98
