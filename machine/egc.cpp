#include "machine/egc.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace pc98 {

namespace {

// EGC register indexes, from the ports (ports.h says what each holds).
constexpr unsigned egc_index(io_port_t port) {
    return (port - kPortEgcFirst) / 2u;
}
constexpr unsigned kPlaneAccess = egc_index(kPortEgcPlaneAccess);
constexpr unsigned kReadSource = egc_index(kPortEgcReadPlane);
constexpr unsigned kMode = egc_index(kPortEgcMode);
constexpr unsigned kForeground = egc_index(kPortEgcForeground);
constexpr unsigned kMask = egc_index(kPortEgcMask);
constexpr unsigned kBackground = egc_index(kPortEgcBackground);
constexpr unsigned kBitAddress = egc_index(kPortEgcBitAddress);
constexpr unsigned kBitLength = egc_index(kPortEgcBitLength);

// The mode of the copy's fast paths (kEgcCopyMode but for the compare read, which concerns
// only what reads return): the raster operation's result written, F0h (the source), the
// shifter fed by reads of graphics memory, the pattern register left alone.
constexpr uint16_t kFastModeBits = 0x1FFF;
constexpr uint16_t kFastMode = kEgcWriteRop | 0xF0;
static_assert((kEgcCopyMode & kFastModeBits) == kFastMode);
constexpr uint16_t kLoadPattern = kEgcLoadPatternOnRead | kEgcLoadPatternOnWrite;

// A 16-bit CPU word covers 16 pixels: the byte at the lower address holds the left eight, and
// within each byte the most significant bit is the leftmost pixel. Inside the model a word of
// pixels keeps pixel 0 (leftmost) in bit 15, so that shifting follows the screen.
uint16_t cpu_to_pixels(uint16_t cpu) {
    return static_cast<uint16_t>((cpu << 8) | (cpu >> 8));
}
uint16_t pixels_to_cpu(uint16_t pixels) {
    return cpu_to_pixels(pixels);
}

// Bit i of the raster operation is the result where source, destination and pattern are bits
// 2, 1 and 0 of i: F0h gives the source, CCh the destination, AAh the pattern.
uint16_t raster_op(uint8_t rop, uint16_t s, uint16_t p, uint16_t d) {
    if (rop == 0xF0) {
        return s; // the copy's raster operation: the source as it is
    }
    uint16_t result = 0;
    for (unsigned i = 0; i < 8; ++i) {
        if ((rop >> i & 1) == 0) {
            continue;
        }
        const uint16_t ts = (i & 4) ? s : static_cast<uint16_t>(~s);
        const uint16_t td = (i & 2) ? d : static_cast<uint16_t>(~d);
        const uint16_t tp = (i & 1) ? p : static_cast<uint16_t>(~p);
        result = static_cast<uint16_t>(result | (ts & tp & td));
    }
    return result;
}

// The shifter holds one colour index per pixel. Between pixel words (one per plane, leftmost
// pixel in bit 15) and colour indexes the conversion goes eight pixels at a time: byte j of
// kPixelSpread[b] is bit 7 - j of b, so OR-ing the spreads of the four planes, each shifted
// by its plane number, gives eight colour indexes leftmost first.
constexpr std::array<uint64_t, 256> build_pixel_spread() {
    std::array<uint64_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        uint64_t v = 0;
        for (unsigned j = 0; j < 8; ++j) {
            v |= uint64_t{(b >> (7 - j)) & 1u} << (8 * j);
        }
        t[b] = v;
    }
    return t;
}
constexpr std::array<uint64_t, 256> kPixelSpread = build_pixel_spread();

constexpr std::array<uint8_t, 256> build_reverse8() {
    std::array<uint8_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned r = 0;
        for (unsigned i = 0; i < 8; ++i) {
            r |= ((b >> i) & 1u) << (7 - i);
        }
        t[b] = static_cast<uint8_t>(r);
    }
    return t;
}
constexpr std::array<uint8_t, 256> kReverse8 = build_reverse8();

uint16_t reverse16(uint16_t v) {
    return static_cast<uint16_t>(kReverse8[v >> 8] | (kReverse8[v & 0xFF] << 8));
}

// Byte j of v to out[j], or to out[7 - j] when reversed.
void store_bytes(uint8_t* out, uint64_t v, bool reversed) {
    if constexpr (std::endian::native == std::endian::little) {
        const uint64_t x = reversed ? __builtin_bswap64(v) : v;
        std::memcpy(out, &x, sizeof x);
    } else {
        for (unsigned j = 0; j < 8; ++j) {
            out[reversed ? 7 - j : j] = static_cast<uint8_t>(v >> (8 * j));
        }
    }
}

uint64_t load_bytes(const uint8_t* in, bool reversed) {
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t x = 0;
        std::memcpy(&x, in, sizeof x);
        return reversed ? __builtin_bswap64(x) : x;
    } else {
        uint64_t v = 0;
        for (unsigned j = 0; j < 8; ++j) {
            v |= uint64_t{in[reversed ? 7 - j : j]} << (8 * j);
        }
        return v;
    }
}

// Bit k of eight colour indexes (byte j of v) as a byte with byte 0 in bit 7: the multiplier
// moves byte j's bit to bit 63 - j with no two partial products meeting.
uint8_t gather_plane(uint64_t v, unsigned k) {
    return static_cast<uint8_t>((((v >> k) & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56);
}

// The 16 pixels of a word as colour indexes in the order the EGC meets them: left to right
// when ascending, right to left when descending.
[[gnu::always_inline]] inline void pixels_in_travel_order(const std::array<uint16_t, 4>& words,
                                                          bool descending, uint8_t steps[16]) {
    // Pixels 0..7 and 8..15; the four planes spelled out, as this runs for every word a copy
    // moves.
    const uint64_t left = kPixelSpread[words[0] >> 8] | kPixelSpread[words[1] >> 8] << 1 |
                          kPixelSpread[words[2] >> 8] << 2 | kPixelSpread[words[3] >> 8] << 3;
    const uint64_t right = kPixelSpread[words[0] & 0xFF] | kPixelSpread[words[1] & 0xFF] << 1 |
                           kPixelSpread[words[2] & 0xFF] << 2 | kPixelSpread[words[3] & 0xFF] << 3;
    store_bytes(steps, descending ? right : left, descending);
    store_bytes(steps + 8, descending ? left : right, descending);
}

// The reverse: colour indexes in travel order back to one pixel word per plane.
void pixel_words(const uint8_t steps[16], bool descending, std::array<uint16_t, 4>& words) {
    const uint64_t left = descending ? load_bytes(steps + 8, true) : load_bytes(steps, false);
    const uint64_t right = descending ? load_bytes(steps, true) : load_bytes(steps + 8, false);
    for (unsigned k = 0; k < 4; ++k) {
        words[k] = static_cast<uint16_t>((gather_plane(left, k) << 8) | gather_plane(right, k));
    }
}

// memmove of `bytes` (even) inside one plane: a row of a copy is about a hundred bytes, where a
// library call for each plane costs as much as the bytes.
//
// A row of up to 144 bytes (every row a scroll moves) is read whole into registers, in chunks
// from the start and one that ends at the row's end, and then written, whatever the overlap:
// straight-line code built for each chunk count, so that the CPU never waits on a loop's branch
// or on the order of the row's bytes.
constexpr uint32_t kHeldRowBytes = 144;

template <typename Chunk, uint32_t Chunks>
[[gnu::always_inline]] inline void move_held_rows(uint8_t* plane, uint32_t to, uint32_t from,
                                                  uint32_t bytes, uint32_t rows, uint32_t next) {
    constexpr uint32_t kSize = sizeof(Chunk);
    for (uint32_t r = 0; r < rows; ++r, to += next, from += next) {
        const uint8_t* const src = plane + from;
        uint8_t* const dst = plane + to;
        Chunk c[Chunks + 1];
#pragma GCC unroll 16
        for (uint32_t i = 0; i < Chunks; ++i) {
            std::memcpy(&c[i], src + kSize * i, kSize);
        }
        std::memcpy(&c[Chunks], src + bytes - kSize, kSize);
#pragma GCC unroll 16
        for (uint32_t i = 0; i < Chunks; ++i) {
            std::memcpy(dst + kSize * i, &c[i], kSize);
        }
        std::memcpy(dst + bytes - kSize, &c[Chunks], kSize);
    }
}

using RowMover = void (*)(uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);

// Chunks of 16 bytes, one register each, on every processor.
struct NarrowRows {
    template <uint32_t Chunks>
    static void move(uint8_t* plane, uint32_t to, uint32_t from, uint32_t bytes, uint32_t rows,
                     uint32_t next) {
        using Chunk = uint8_t __attribute__((vector_size(16)));
        move_held_rows<Chunk, Chunks>(plane, to, from, bytes, rows, next);
    }
};

// Each mover by its chunks before the last: (bytes - 1) / chunk size.
template <typename Rows, size_t... Chunks>
constexpr std::array<RowMover, sizeof...(Chunks)> row_movers(std::index_sequence<Chunks...>) {
    return {&Rows::template move<Chunks>...};
}
constexpr auto kNarrowRowMovers = row_movers<NarrowRows>(std::make_index_sequence<9>{});
static_assert((kHeldRowBytes - 1) / 16 < kNarrowRowMovers.size());

#if defined(__x86_64__)
// Where the processor has 32-byte moves (AVX2), chunks of 32 bytes: half the loads and stores.
// The build is for every x86-64, so the machine looks once which it has.
struct WideRows {
    template <uint32_t Chunks>
    [[gnu::target("avx2")]] static void move(uint8_t* plane, uint32_t to, uint32_t from,
                                             uint32_t bytes, uint32_t rows, uint32_t next) {
        using Chunk = uint8_t __attribute__((vector_size(32)));
        move_held_rows<Chunk, Chunks>(plane, to, from, bytes, rows, next);
    }
};
constexpr auto kWideRowMovers = row_movers<WideRows>(std::make_index_sequence<5>{});
static_assert((kHeldRowBytes - 1) / 32 < kWideRowMovers.size());
#endif

// The mover of rows of `bytes` (16..kHeldRowBytes).
RowMover held_row_mover(uint32_t bytes) {
#if defined(__x86_64__)
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide && bytes >= 32) {
        return kWideRowMovers[(bytes - 1) / 32];
    }
#endif
    return kNarrowRowMovers[(bytes - 1) / 16];
}

// Longer rows in one pass going away from the destination, as memmove does; the 16 bytes at
// the far end are read before anything is written and written last, over bytes that get the
// same values. The direction is fixed before the loop, which then only copies.
template <bool Up> void move_plane_chunks(uint8_t* dst, const uint8_t* src, uint32_t bytes) {
    const uint32_t chunks = (bytes - 1) / 16; // before the one at the far end
    const uint32_t far = Up ? bytes - 16 : 0;
    uint8_t end[16];
    std::memcpy(end, src + far, 16);
    for (uint32_t i = 0; i < chunks; ++i) {
        const uint32_t at = Up ? 16 * i : bytes - 16 - 16 * i;
        uint8_t c[16];
        std::memcpy(c, src + at, 16);
        std::memcpy(dst + at, c, 16);
    }
    std::memcpy(dst + far, end, 16);
}

// memmove of `bytes` (even) in each of `rows` rows of one plane, `step` bytes apart, one after
// the other. Out of line, so that the loops keep their pointers and bounds in registers
// wherever the caller is compiled whole.
[[gnu::noinline]] void move_plane_rows(uint8_t* plane, uint32_t to, uint32_t from, uint32_t bytes,
                                       uint32_t rows, int32_t step) {
    const auto next = static_cast<uint32_t>(step);
    if (bytes < 16) {
        for (uint32_t r = 0; r < rows; ++r, to += next, from += next) {
            std::memmove(plane + to, plane + from, bytes);
        }
        return;
    }
    if (bytes <= kHeldRowBytes) {
        held_row_mover(bytes)(plane, to, from, bytes, rows, next);
        return;
    }
    for (uint32_t r = 0; r < rows; ++r, to += next, from += next) {
        if (to <= from) {
            move_plane_chunks<true>(plane + to, plane + from, bytes);
        } else {
            move_plane_chunks<false>(plane + to, plane + from, bytes);
        }
    }
}

} // namespace

void Egc::reset() {
    regs_.fill(0);
    pattern_.fill(0);
    regs_[kPlaneAccess] = kEgcAllPlanes;
    regs_[kMask] = kEgcAllBits;
    regs_[kMode] = kEgcCopyMode;
    // Eight pixels a row: no document gives the power-on values; docs/platform.md says why
    // eight.
    regs_[kBitLength] = 0x0007;
    output_.fill(0);
    restart();
}

uint16_t Egc::plane_word(int k, uint32_t offset) const {
    const uint8_t left = offset < kGraphicsPlaneBytes ? planes_[k][offset] : 0xFF;
    const uint8_t right = offset + 1 < kGraphicsPlaneBytes ? planes_[k][offset + 1] : 0xFF;
    return static_cast<uint16_t>((left << 8) | right);
}

void Egc::store_plane_word(int k, uint32_t offset, uint16_t word, uint16_t mask) {
    if (offset < kGraphicsPlaneBytes) {
        written_.mark(offset >> hot::kVramBlockShift); // a word at an even offset: one block
    }
    if (offset + 1 < kGraphicsPlaneBytes) {
        written_.mark((offset + 1) >> hot::kVramBlockShift);
    }
    if (offset < kGraphicsPlaneBytes) {
        uint8_t& left = planes_[k][offset];
        const auto m = static_cast<uint8_t>(mask >> 8);
        left = static_cast<uint8_t>((left & ~m) | ((word >> 8) & m));
    }
    if (offset + 1 < kGraphicsPlaneBytes) {
        uint8_t& right = planes_[k][offset + 1];
        const auto m = static_cast<uint8_t>(mask);
        right = static_cast<uint8_t>((right & ~m) | (word & m));
    }
}

void Egc::write_register(unsigned index, uint16_t value) {
    if (index == kMask && (regs_[kReadSource] & kEgcPatternChoice) != 0) {
        return; // the mask register listens only while the pattern register is chosen
    }
    regs_[index & 7] = value;
    if (index == kBitAddress || index == kBitLength) {
        restart();
    }
}

void Egc::restart() {
    const uint16_t address = regs_[kBitAddress];
    src_skip_ = address & 0x0F;
    dst_skip_ = address >> 4 & 0x0F;
    descending_ = (address & kEgcDescending) != 0;
    remaining_ = (regs_[kBitLength] & 0x0FFFu) + 1;
    queue_head_ = 0;
    queue_count_ = 0;
    dst_started_ = false;
    last_at_ = kNoLastPush;
}

// Feeds the 16 pixels of one word (one pixel word per plane) into the shifter, leaving out the
// first `skip` pixels in the direction of travel. Pixels that find the queue full are lost.
void Egc::push(const std::array<uint16_t, 4>& words, uint16_t first) {
    settle_queue();
    // The shifter keeps only what the next write and the one after it take from here: the
    // oldest pixels beyond that are dropped, and of a word read before the first write of a
    // row takes the first word's pixels, no more than the first word read gave.
    const uint32_t room = shifter_room();
    uint32_t skip = first;
    if (16u - skip > room) {
        skip = 16u - room;
    }
    const uint32_t n = 16u - skip;
    if (queue_count_ + n > room) {
        const uint32_t dropped = queue_count_ + n - room;
        queue_head_ += dropped;
        queue_count_ -= dropped;
    }
    if (queue_head_ + queue_count_ + 16 > queue_.size()) {
        std::memmove(queue_.data(), queue_.data() + queue_head_, queue_count_);
        queue_head_ = 0;
    }
    uint8_t* at = queue_.data() + queue_head_ + queue_count_;
    if (skip == 0 && n == 16) {
        // A whole word, as every word of a copy between equal bit addresses is: the write that
        // takes these 16 pixels out again can take its pixel words from here.
        pixels_in_travel_order(words, descending_, at);
        last_words_ = words;
        last_at_ = queue_head_ + queue_count_;
    } else {
        uint8_t steps[16];
        pixels_in_travel_order(words, descending_, steps);
        std::memcpy(at, steps + skip, n);
        last_at_ = kNoLastPush;
    }
    queue_count_ += n;
}

// The copy's read: a whole word into a shifter with room for it, fed by graphics memory.
uint16_t Egc::read16(uint32_t offset) {
    const uint32_t end = queue_head_ + queue_count_;
    // An empty shifter always has room for a whole word once the source bit address is used.
    if (offset + 1 < kGraphicsPlaneBytes && src_skip_ == 0 &&
        (regs_[kMode] & (kEgcShiftCpuData | kEgcLoadPatternOnRead)) == 0 &&
        end + 16 <= queue_.size() && (queue_count_ == 0 || queue_count_ + 16 <= shifter_room())) {
        settle_queue();
        const GraphicsPlane* const p = planes_;
        const std::array<uint16_t, 4> words = {
            static_cast<uint16_t>((p[0][offset] << 8) | p[0][offset + 1]),
            static_cast<uint16_t>((p[1][offset] << 8) | p[1][offset + 1]),
            static_cast<uint16_t>((p[2][offset] << 8) | p[2][offset + 1]),
            static_cast<uint16_t>((p[3][offset] << 8) | p[3][offset + 1])};
        pixels_in_travel_order(words, descending_, queue_.data() + end);
        last_words_ = words;
        last_at_ = end;
        const bool whole = queue_count_ == 0 && remaining_ >= 16 && next_skip() == 0;
        queue_count_ += 16;
        if (whole) {
            // The next output is this word as it was read.
            output_ = words;
            return pixels_to_cpu(words[regs_[kReadSource] >> 8 & 3]);
        }
        return read_value();
    }
    return read16_slow(offset);
}

std::array<uint16_t, 4> Egc::next_output() const {
    settle_queue();
    const unsigned skip = next_skip();
    const uint32_t count = std::min<uint32_t>(16u - skip, remaining_);
    uint8_t steps[16] = {};
    std::memcpy(steps + skip, queue_.data() + queue_head_, count);
    std::array<uint16_t, 4> words{};
    pixel_words(steps, descending_, words);
    return words;
}

uint16_t Egc::read_value() {
    settle_queue(); // a block move owes the last output
    if (queue_count_ >= 16u - next_skip()) {
        output_ = next_output();
    }
    return pixels_to_cpu(output_[regs_[kReadSource] >> 8 & 3]);
}

uint8_t Egc::read8(uint32_t offset) {
    const uint16_t word = read16_slow(offset & ~1u);
    return static_cast<uint8_t>((offset & 1) ? word >> 8 : word);
}

void Egc::write8(uint32_t offset, uint8_t value) {
    // The byte at the lower address holds the word's left eight pixels.
    const auto lane = static_cast<uint16_t>((offset & 1) ? 0x00FF : 0xFF00);
    write16_slow(offset & ~1u, static_cast<uint16_t>(value | value << 8), lane);
}

uint16_t Egc::read16_slow(uint32_t offset) {
    std::array<uint16_t, 4> words{};
    for (int k = 0; k < 4; ++k) {
        words[k] = plane_word(k, offset);
    }
    if ((regs_[kMode] & kLoadPattern) == kEgcLoadPatternOnRead) {
        pattern_ = words;
    }
    if ((regs_[kMode] & kEgcShiftCpuData) == 0) {
        const uint16_t skip = src_skip_;
        src_skip_ = 0;
        push(words, skip);
    }
    return read_value();
}

// The copy's write: the 16 pixels of the last word read, taken whole from the shifter and
// stored into every plane.
void Egc::write16(uint32_t offset, uint16_t value) {
    const uint16_t mode = regs_[kMode];
    if (queue_head_ == last_at_ && queue_count_ >= 16 && (dst_started_ || dst_skip_ == 0) &&
        remaining_ >= 16 && offset + 1 < kGraphicsPlaneBytes &&
        (mode & kFastModeBits) == kFastMode && (regs_[kPlaneAccess] & 0x0F) == 0 &&
        regs_[kMask] == kEgcAllBits) {
        // Only a push since the last block move makes the head the last push's, and every
        // push has put in what that move owed.
        settle_queue();
        queue_head_ += 16;
        queue_count_ -= 16;
        remaining_ -= 16;
        dst_started_ = true;
        // The read that pushed them formed the output from them.
        const std::array<uint16_t, 4> source = last_words_;
        if (remaining_ == 0) {
            restart();
        }
        written_.mark(offset >> hot::kVramBlockShift);
        written_.mark((offset + 1) >> hot::kVramBlockShift);
        // A byte store may alias any member: the plane pointer is read once.
        GraphicsPlane* const p = planes_;
        p[0][offset] = static_cast<uint8_t>(source[0] >> 8);
        p[0][offset + 1] = static_cast<uint8_t>(source[0]);
        p[1][offset] = static_cast<uint8_t>(source[1] >> 8);
        p[1][offset + 1] = static_cast<uint8_t>(source[1]);
        p[2][offset] = static_cast<uint8_t>(source[2] >> 8);
        p[2][offset + 1] = static_cast<uint8_t>(source[2]);
        p[3][offset] = static_cast<uint8_t>(source[3] >> 8);
        p[3][offset + 1] = static_cast<uint8_t>(source[3]);
        return;
    }
    write16_slow(offset, value);
}

void Egc::write16_slow(uint32_t offset, uint16_t value, uint16_t lane) {
    settle_queue();
    const uint16_t mode = regs_[kMode];
    if (mode & kEgcShiftCpuData) {
        const uint16_t data = cpu_to_pixels(value);
        const uint16_t skip = src_skip_;
        src_skip_ = 0;
        push({data, data, data, data}, skip);
    }

    // What the write stores: the CPU's data, the raster operation's result (the only one that
    // takes the shifter's output), or the pattern (bits 12..11 both set taken as the pattern).
    const unsigned write_source = (mode & kEgcWriteSource) >> 11;
    const bool takes_source = write_source == 1;

    // The first word of a row starts at the destination bit address; the rest are whole. A
    // write takes its output from the shifter when the shifter holds pixels for the whole
    // word from there on (even where the bit length ends sooner). With fewer, a write of the
    // raster operation's result (the only one that uses the shifter's output) stores nothing
    // and takes nothing, and with none it stores the last output again; a write of anything
    // else takes what the shifter holds of its pixels and stores them all.
    const unsigned skip = next_skip();
    const bool whole_output = queue_count_ >= 16u - skip;
    if (takes_source && !whole_output && queue_count_ != 0) {
        return;
    }
    const uint32_t count = std::min<uint32_t>(16u - skip, remaining_);
    std::array<uint16_t, 4> source = output_;
    if (whole_output) {
        source = next_output();
        output_ = source;
        queue_head_ += count;
        queue_count_ -= count;
    } else if (!takes_source) {
        // The next pixels of the queue take the steps skip .. skip + count - 1 of this word.
        const uint32_t shifted = std::min(count, queue_count_);
        uint8_t steps[16] = {};
        std::memcpy(steps + skip, queue_.data() + queue_head_, shifted);
        queue_head_ += shifted;
        queue_count_ -= shifted;
        pixel_words(steps, descending_, source);
    }
    const uint32_t taken = (1u << (skip + count)) - (1u << skip); // bit s: step s placed
    const auto placed =
        static_cast<uint16_t>(descending_ ? taken : reverse16(static_cast<uint16_t>(taken)));
    remaining_ -= count;
    dst_started_ = true;
    if (remaining_ == 0) {
        // The row is complete: the EGC reloads its bit addresses and bit length by itself, so
        // the next row needs no register writes, and what is left in the shifter is dropped.
        restart();
    }

    const uint16_t mask = static_cast<uint16_t>(placed & lane & cpu_to_pixels(regs_[kMask]));
    const auto rop = static_cast<uint8_t>(mode);
    const uint16_t choice = regs_[kReadSource] & kEgcPatternChoice;
    std::array<uint16_t, 4> dest{};
    for (int k = 0; k < 4; ++k) {
        dest[k] = plane_word(k, offset);
    }
    // The pattern this write uses is the register as it was before the write loads it.
    const std::array<uint16_t, 4> pattern_register = pattern_;
    if ((mode & kLoadPattern) == kEgcLoadPatternOnWrite) {
        pattern_ = dest;
    }
    for (int k = 0; k < 4; ++k) {
        if (regs_[kPlaneAccess] >> k & 1) {
            continue;
        }
        uint16_t pattern = pattern_register[k];
        if (choice == kEgcPatternBackground) {
            pattern = (regs_[kBackground] >> k & 1) ? 0xFFFF : 0;
        } else if (choice == kEgcPatternForeground) {
            pattern = (regs_[kForeground] >> k & 1) ? 0xFFFF : 0;
        }
        uint16_t result = pattern;
        if (write_source == 0) {
            result = cpu_to_pixels(value);
        } else if (write_source == 1) {
            result = raster_op(rop, source[k], pattern, dest[k]);
        }
        store_plane_word(k, offset, result, mask);
    }
}

// What the copy's reads and writes do to each word, for a whole run of them: the read feeds
// the word's 16 pixels into an empty queue, the write takes them straight out again and stores
// them whole into every plane, so the planes see a memmove wherever no write lands on a word
// still to be read, and the queue ends holding the pixels of the words read.
uint32_t Egc::block_words(uint32_t dst, uint32_t src, uint32_t words, bool down) const {
    const uint16_t mode = regs_[kMode];
    // Words at odd addresses are byte accesses, each word of them.
    if (((dst | src) & 1) != 0 || queue_count_ != 0 || src_skip_ != 0 ||
        (!dst_started_ && dst_skip_ != 0) || (mode & kFastModeBits) != kFastMode ||
        (regs_[kPlaneAccess] & 0x0F) != 0 || regs_[kMask] != kEgcAllBits) {
        return 0;
    }
    // The reads feed the queue from its head on. Where the store would run out (only from
    // registers loaded so; a row's bit length keeps the head far below), the word accesses
    // move the queue back to its start first.
    const uint32_t at = queue_head_;
    const auto store = static_cast<uint32_t>(queue_.size());
    uint32_t n = std::min(words, remaining_ / 16);
    n = std::min(n, at + 16 <= store ? (store - at) / 16 : 0u);
    // A write must not land on a word the run has still to read: moving up, a destination
    // above the source ends the block below it, and moving down the other way round.
    if (!down && dst > src) {
        n = std::min(n, (dst - src) / 2);
    } else if (down && dst < src) {
        n = std::min(n, (src - dst) / 2);
    }
    return n;
}

uint32_t Egc::move_words(uint32_t dst, uint32_t src, uint32_t words, bool down) {
    const uint32_t n = block_words(dst, src, words, down);
    if (n != 0) {
        move_blocks(dst, src, n, down, 1, 0);
    }
    return n;
}

// A row that starts from a restarted shifter, moves whole and uses up the bit length restarts
// the shifter as it found it, so the next row of the same words moves whole as well: the rows
// of a copy differ only in the bytes they move and the blocks they write.
uint32_t Egc::move_rows(uint32_t dst, uint32_t src, uint32_t words, bool down, uint32_t rows,
                        int32_t step) {
    // The bit length untouched since the restart: no write yet, so the destination bit address
    // is still to come, and it must be 0 as the source's is.
    const uint32_t length = (regs_[kBitLength] & 0x0FFFu) + 1;
    if (rows == 0 || queue_head_ != 0 || (regs_[kBitAddress] & 0xFF) != 0 || remaining_ != length ||
        length != 16 * words || block_words(dst, src, words, down) != words) {
        return 0;
    }
    move_blocks(dst, src, words, down, rows, step);
    return rows;
}

void Egc::move_blocks(uint32_t dst, uint32_t src, uint32_t n, bool down, uint32_t rows,
                      int32_t step) {
    // This run's pixels go over the queue bytes the last one owes where they meet them; each
    // later row's go over the row's before it.
    const uint32_t at = queue_head_;
    if (owed_words_ != 0 && (owed_at_ < at || owed_at_ + 16 * owed_words_ > at + 16 * n)) {
        pay_queue();
    }

    const uint32_t bytes = 2 * n;
    const uint32_t from = down ? src + 2 - bytes : src;
    uint32_t to = down ? dst + 2 - bytes : dst;
    GraphicsPlane* const p = planes_;
    // Plane by plane (the planes share no byte), each plane's rows in the copy's order.
    for (int k = 0; k < 4; ++k) {
        move_plane_rows(p[k], to, from, bytes, rows, step);
    }
    for (uint32_t r = 0;;) {
        const uint32_t first_block = to >> hot::kVramBlockShift;
        const uint32_t last_block = (to + bytes - 1) >> hot::kVramBlockShift;
        written_.mark(first_block);
        if (last_block != first_block) { // a row is far shorter than a block
            for (uint32_t b = first_block + 1; b <= last_block; ++b) {
                written_.mark(b);
            }
        }
        if (++r == rows) {
            break;
        }
        to += static_cast<uint32_t>(step);
    }
    // The bytes written are the bytes read, word for word: the reads fed the queue with them.
    owed_words_ = n;
    owed_at_ = at;
    owed_from_ = to;
    if (p == hot::vram) {
        hot::vram_owed_from = to;
        hot::vram_owed_bytes = bytes;
    }
    owed_descending_ = descending_;
    owed_down_ = down;

    // The last word read has been written, so no later write takes its pixel words from there.
    // They are the shifter's last output, which the queue owes along with its pixels.
    last_at_ = kNoLastPush;
    queue_head_ = at + 16 * n;
    remaining_ -= 16 * n;
    dst_started_ = true;
    if (remaining_ == 0) {
        restart();
    }
}

void Egc::forget_owed() const {
    owed_words_ = 0;
    if (planes_ == hot::vram) {
        hot::vram_owed_from = 0;
        hot::vram_owed_bytes = 0;
    }
}

void Egc::pay_queue() const {
    const uint32_t n = owed_words_;
    forget_owed();
    const GraphicsPlane* const p = planes_;
    for (uint32_t i = 0; i < n; ++i) {
        // The i-th word read
        const uint32_t x = owed_from_ + (owed_down_ ? 2 * (n - 1 - i) : 2 * i);
        std::array<uint16_t, 4> words{};
        for (int k = 0; k < 4; ++k) {
            words[k] = static_cast<uint16_t>((p[k][x] << 8) | p[k][x + 1]);
        }
        pixels_in_travel_order(words, owed_descending_, queue_.data() + owed_at_ + 16 * i);
        output_ = words; // the last word read formed the last output
    }
}

} // namespace pc98
