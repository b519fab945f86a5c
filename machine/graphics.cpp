#include "machine/graphics.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace pc98 {

namespace {

// EGC register indexes, from the ports (ports.h says what each holds).
constexpr unsigned egc_index(io_port_t port) {
    return (port - kPortEgcFirst) / 2u;
}
constexpr unsigned kEgcPlaneAccess = egc_index(kPortEgcPlaneAccess);
constexpr unsigned kEgcReadSource = egc_index(kPortEgcReadPlane);
constexpr unsigned kEgcMode = egc_index(kPortEgcMode);
constexpr unsigned kEgcForeground = egc_index(kPortEgcForeground);
constexpr unsigned kEgcMask = egc_index(kPortEgcMask);
constexpr unsigned kEgcBackground = egc_index(kPortEgcBackground);
constexpr unsigned kEgcBitAddress = egc_index(kPortEgcBitAddress);
constexpr unsigned kEgcBitLength = egc_index(kPortEgcBitLength);

// A 16-bit CPU word covers 16 pixels: the byte at the lower address holds the left eight, and
// within each byte the most significant bit is the leftmost pixel. Inside the model a word of
// pixels keeps pixel 0 (leftmost) in bit 15, so that shifting follows the screen.
uint16_t cpu_to_pixels(uint16_t cpu) {
    return static_cast<uint16_t>((cpu << 8) | (cpu >> 8));
}
uint16_t pixels_to_cpu(uint16_t pixels) {
    return cpu_to_pixels(pixels);
}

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
        const uint16_t tp = (i & 2) ? p : static_cast<uint16_t>(~p);
        const uint16_t td = (i & 1) ? d : static_cast<uint16_t>(~d);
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

// memmove of `bytes` (even) inside one plane that also keeps what it moved in `kept`, in one
// pass of 16 bytes at a time: a row of a copy is about a hundred bytes, where a library call
// for each of the two and each plane costs as much as the bytes. It goes away from the
// destination, as memmove does; the 16 bytes at the far end are read before anything is
// written and written last, over bytes that get the same values.
void move_plane_bytes(uint8_t* plane, uint32_t to, uint32_t from, uint32_t bytes) {
    const uint8_t* const src = plane + from;
    uint8_t* const dst = plane + to;
    if (bytes < 16) {
        std::memmove(dst, src, bytes);
        return;
    }
    const bool up = to <= from;
    const uint32_t chunks = (bytes - 1) / 16; // before the one at the far end
    const uint32_t far = up ? bytes - 16 : 0;
    uint8_t end[16];
    std::memcpy(end, src + far, 16);
    for (uint32_t i = 0; i < chunks; ++i) {
        const uint32_t at = up ? 16 * i : bytes - 16 - 16 * i;
        uint8_t c[16];
        std::memcpy(c, src + at, 16);
        std::memcpy(dst + at, c, 16);
    }
    std::memcpy(dst + far, end, 16);
}

static_assert(Graphics::kBase == hot::kVramBase && Graphics::kPlaneBytes == hot::kVramPlaneBytes);
static_assert(Graphics::kWriteBlockShift == hot::kVramBlockShift &&
              Graphics::Written::kBlocks == hot::kVramBlocks);

} // namespace

Graphics::Graphics() : own_planes_(std::make_unique<PlaneArray[]>(4)), planes_(own_planes_.get()) {}

void Graphics::keep_in_hot_state() {
    if (planes_ == hot::vram) {
        return;
    }
    settle_queue();
    hot::vram_owed_from = 0;
    hot::vram_owed_bytes = 0;
    std::memcpy(hot::vram, planes_, sizeof(hot::vram));
    planes_ = hot::vram;
    own_planes_.reset();
    written_.keep_in(&hot::vram_generation, hot::vram_stamps);
    hot::grcg = *grcg_;
    grcg_ = &hot::grcg;
    hot::egc_mode = *egc_mode_;
    egc_mode_ = &hot::egc_mode;
}

void Graphics::keep_here() {
    if (planes_ != hot::vram) {
        return;
    }
    settle_queue();
    // Left uninitialised, as make_unique_for_overwrite would: the copy fills it.
    own_planes_ = std::unique_ptr<PlaneArray[]>(new PlaneArray[4]);
    std::memcpy(own_planes_.get(), hot::vram, sizeof(hot::vram));
    planes_ = own_planes_.get();
    written_.keep_here();
    own_grcg_ = *grcg_;
    grcg_ = &own_grcg_;
    own_egc_mode_ = *egc_mode_;
    egc_mode_ = &own_egc_mode_;
}

void Graphics::reset() {
    settle_queue();
    for (int k = 0; k < 4; ++k) {
        std::memset(planes_[k], 0, kPlaneBytes);
    }
    palette_.fill(Rgb4{0, 0, 0});
    display_on_ = false;
    written_.mark_all();
    grcg_->mode = 0;
    grcg_->tiles.fill(0);
    grcg_->tile_index = 0;
    palette_index_ = 0;
    mode_change_allowed_ = false;
    *egc_mode_ = false;
    analog_mode_ = false;
    egc_regs_.fill(0);
    egc_regs_[kEgcPlaneAccess] = kEgcAllPlanes;
    egc_regs_[kEgcMask] = kEgcAllBits;
    egc_regs_[kEgcMode] = kEgcCopyMode;
    egc_restart();
}

bool Graphics::owns_port(io_port_t port) {
    switch (port) {
    case kPortModeFlipFlop:
    case kPortGdcCommand:
    case kPortGrcgMode:
    case kPortGrcgTile:
    case kPortPaletteIndex:
    case kPortPaletteGreen:
    case kPortPaletteRed:
    case kPortPaletteBlue:
        return true;
    default:
        return port >= kPortEgcFirst && port <= kPortEgcLast;
    }
}

uint8_t Graphics::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) {
        return 0;
    }
    const uint32_t offset = static_cast<uint32_t>(y * kRowBytes + x / 8);
    const unsigned shift = 7u - static_cast<unsigned>(x % 8);
    uint8_t colour = 0;
    for (int k = 0; k < 4; ++k) {
        colour = static_cast<uint8_t>(colour | ((planes_[k][offset] >> shift & 1) << k));
    }
    return colour;
}

// ---- Ports ----------------------------------------------------------------------------------

// A palette change recolours every pixel; the same value again changes nothing on the screen.
void Graphics::set_palette_part(uint8_t& part, uint8_t value) {
    const auto v = static_cast<uint8_t>(value & 15);
    if (part != v) {
        part = v;
        written_.mark_all();
    }
}

void Graphics::port_write8(io_port_t port, uint8_t value) {
    // The GRCG ports take four or five writes for every byte the program draws.
    if (port == kPortGrcgTile) {
        grcg_->tiles[grcg_->tile_index] = value;
        grcg_->tile_index = static_cast<uint8_t>((grcg_->tile_index + 1) & 3);
        return;
    }
    if (port == kPortGrcgMode) {
        grcg_->mode = value;
        grcg_->tile_index = 0;
        return;
    }
    if (port >= kPortEgcFirst && port <= kPortEgcLast) {
        const unsigned index = egc_index(port);
        uint16_t reg = egc_regs_[index];
        if ((port & 1) == 0) {
            reg = static_cast<uint16_t>((reg & 0xFF00) | value);
        } else {
            reg = static_cast<uint16_t>((reg & 0x00FF) | (value << 8));
        }
        egc_register_write(index, reg);
        return;
    }
    switch (port) {
    case kPortModeFlipFlop:
        switch (value) {
        case kModeAllowChanges:
            mode_change_allowed_ = true;
            break;
        case kModeForbidChanges:
            mode_change_allowed_ = false;
            break;
        case kModeEgc:
            if (mode_change_allowed_) {
                *egc_mode_ = true;
            }
            break;
        case kModeGrcgCompatible:
            if (mode_change_allowed_) {
                *egc_mode_ = false;
            }
            break;
        case kModeAnalogPalette:
            analog_mode_ = true;
            break;
        case 0x00:
            analog_mode_ = false;
            break;
        default:
            break; // other mode flip-flops have no effect on this model
        }
        break;
    case kPortGdcCommand:
        if (value == kGdcStart) {
            if (display_on_ != true) {
                display_on_ = true;
                written_.mark_all();
            }
        } else if (value == kGdcStop) {
            if (display_on_ != false) {
                display_on_ = false;
                written_.mark_all();
            }
        }
        break; // other GDC commands and parameters do not concern the model
    case kPortGrcgMode:
        grcg_->mode = value;
        grcg_->tile_index = 0;
        break;
    case kPortGrcgTile:
        grcg_->tiles[grcg_->tile_index] = value;
        grcg_->tile_index = static_cast<uint8_t>((grcg_->tile_index + 1) & 3);
        break;
    case kPortPaletteIndex:
        palette_index_ = value & 15;
        break;
    case kPortPaletteGreen:
        set_palette_part(palette_[palette_index_].g, value);
        break;
    case kPortPaletteRed:
        set_palette_part(palette_[palette_index_].r, value);
        break;
    case kPortPaletteBlue:
        set_palette_part(palette_[palette_index_].b, value);
        break;
    default:
        break;
    }
}

void Graphics::port_write16(io_port_t port, uint16_t value) {
    if (port >= kPortEgcFirst && port <= kPortEgcLast && (port & 1) == 0) {
        egc_register_write(egc_index(port), value);
        return;
    }
    // A word OUT puts the low byte on the port and the high byte on the next one.
    port_write8(port, static_cast<uint8_t>(value));
    const auto next = static_cast<io_port_t>(port + 1);
    if (owns_port(next)) {
        port_write8(next, static_cast<uint8_t>(value >> 8));
    }
}

uint8_t Graphics::port_read8(io_port_t port) const {
    switch (port) {
    case kPortPaletteIndex:
        return palette_index_;
    case kPortPaletteGreen:
        return palette_[palette_index_].g;
    case kPortPaletteRed:
        return palette_[palette_index_].r;
    case kPortPaletteBlue:
        return palette_[palette_index_].b;
    default:
        return 0xFF;
    }
}

// ---- Graphics memory ------------------------------------------------------------------------

void Graphics::grcg_write(uint32_t offset, uint8_t value) {
    settle_queue_at(offset);
    written_.mark(offset >> kWriteBlockShift);
    const bool rmw = (grcg_->mode & kGrcgRmw) != 0;
    if ((grcg_->mode & 0x0F) == 0) {
        // All four planes enabled, as for every composed byte.
        if (rmw) {
            const auto keep = static_cast<uint8_t>(~value);
            for (int k = 0; k < 4; ++k) {
                uint8_t& byte = planes_[k][offset];
                byte = static_cast<uint8_t>((byte & keep) | (grcg_->tiles[k] & value));
            }
        } else {
            planes_[0][offset] = grcg_->tiles[0];
            planes_[1][offset] = grcg_->tiles[1];
            planes_[2][offset] = grcg_->tiles[2];
            planes_[3][offset] = grcg_->tiles[3];
        }
        return;
    }
    for (int k = 0; k < 4; ++k) {
        if (grcg_->mode >> k & 1) {
            continue; // plane disabled
        }
        uint8_t& byte = planes_[k][offset];
        if (rmw) {
            byte = static_cast<uint8_t>((byte & ~value) | (grcg_->tiles[k] & value));
        } else {
            byte = grcg_->tiles[k];
        }
    }
}

uint8_t Graphics::grcg_read(uint32_t offset) const {
    if (grcg_->mode & kGrcgRmw) {
        return planes_[0][offset];
    }
    uint8_t equal = 0xFF;
    for (int k = 0; k < 4; ++k) {
        if ((grcg_->mode >> k & 1) == 0) {
            equal = static_cast<uint8_t>(equal & ~(planes_[k][offset] ^ grcg_->tiles[k]));
        }
    }
    return equal;
}

void Graphics::cpu_write8(uint32_t offset, uint8_t value) {
    if (offset >= kPlaneBytes) {
        return;
    }
    if (grcg_enabled()) {
        grcg_write(offset, value);
    } else {
        settle_queue_at(offset);
        written_.mark(offset >> kWriteBlockShift);
        planes_[0][offset] = value;
    }
}

uint8_t Graphics::cpu_read8(uint32_t offset) {
    if (offset >= kPlaneBytes) {
        return 0xFF;
    }
    return grcg_enabled() ? grcg_read(offset) : planes_[0][offset];
}

void Graphics::cpu_write16(uint32_t offset, uint16_t value) {
    if (egc_active()) {
        egc_write16(offset, value);
        return;
    }
    cpu_write8(offset, static_cast<uint8_t>(value));
    cpu_write8(offset + 1, static_cast<uint8_t>(value >> 8));
}

uint16_t Graphics::cpu_read16(uint32_t offset) {
    if (egc_active()) {
        return egc_read16(offset);
    }
    const uint8_t lo = cpu_read8(offset);
    const uint8_t hi = cpu_read8(offset + 1);
    return static_cast<uint16_t>(lo | (hi << 8));
}

uint16_t Graphics::plane_word(int k, uint32_t offset) const {
    const uint8_t left = offset < kPlaneBytes ? planes_[k][offset] : 0xFF;
    const uint8_t right = offset + 1 < kPlaneBytes ? planes_[k][offset + 1] : 0xFF;
    return static_cast<uint16_t>((left << 8) | right);
}

void Graphics::store_plane_word(int k, uint32_t offset, uint16_t word, uint16_t mask) {
    if (offset < kPlaneBytes) {
        written_.mark(offset >> kWriteBlockShift); // a word at an even offset: one block
    }
    if (offset + 1 < kPlaneBytes) {
        written_.mark((offset + 1) >> kWriteBlockShift);
    }
    if (offset < kPlaneBytes) {
        uint8_t& left = planes_[k][offset];
        const auto m = static_cast<uint8_t>(mask >> 8);
        left = static_cast<uint8_t>((left & ~m) | ((word >> 8) & m));
    }
    if (offset + 1 < kPlaneBytes) {
        uint8_t& right = planes_[k][offset + 1];
        const auto m = static_cast<uint8_t>(mask);
        right = static_cast<uint8_t>((right & ~m) | (word & m));
    }
}

// ---- EGC ------------------------------------------------------------------------------------

void Graphics::egc_register_write(unsigned index, uint16_t value) {
    if (!*egc_mode_ || index >= egc_regs_.size()) {
        return; // the registers only listen in EGC mode
    }
    egc_regs_[index] = value;
    if (index == kEgcBitAddress || index == kEgcBitLength) {
        egc_restart();
    }
}

void Graphics::egc_restart() {
    const uint16_t address = egc_regs_[kEgcBitAddress];
    egc_src_skip_ = address & 0x0F;
    egc_dst_skip_ = address >> 4 & 0x0F;
    egc_descending_ = (address & kEgcDescending) != 0;
    egc_remaining_ = (egc_regs_[kEgcBitLength] & 0x0FFFu) + 1;
    egc_queue_head_ = 0;
    egc_queue_count_ = 0;
    egc_dst_started_ = false;
    egc_last_at_ = kNoLastPush;
}

// Feeds the 16 pixels of one word (one pixel word per plane) into the shifter, leaving out the
// first `skip` pixels in the direction of travel. Pixels that find the queue full are lost.
void Graphics::egc_push(const std::array<uint16_t, 4>& words, uint16_t skip) {
    settle_queue();
    uint32_t n = 16u - skip;
    if (n > kQueueCapacity - egc_queue_count_) {
        n = kQueueCapacity - egc_queue_count_;
    }
    if (n == 0) {
        return;
    }
    if (egc_queue_head_ + egc_queue_count_ + 16 > egc_queue_.size()) {
        std::memmove(egc_queue_.data(), egc_queue_.data() + egc_queue_head_, egc_queue_count_);
        egc_queue_head_ = 0;
    }
    uint8_t* at = egc_queue_.data() + egc_queue_head_ + egc_queue_count_;
    if (skip == 0 && n == 16) {
        // A whole word, as every word of a copy between equal bit addresses is: the write that
        // takes these 16 pixels out again can take its pixel words from here.
        pixels_in_travel_order(words, egc_descending_, at);
        egc_last_words_ = words;
        egc_last_at_ = egc_queue_head_ + egc_queue_count_;
    } else {
        uint8_t steps[16];
        pixels_in_travel_order(words, egc_descending_, steps);
        std::memcpy(at, steps + skip, n);
        egc_last_at_ = kNoLastPush;
    }
    egc_queue_count_ += n;
}

// The copy's read: a whole word into a shifter with room for it, fed by graphics memory.
uint16_t Graphics::egc_read16(uint32_t offset) {
    const uint32_t end = egc_queue_head_ + egc_queue_count_;
    if (offset + 1 < kPlaneBytes && egc_src_skip_ == 0 &&
        (egc_regs_[kEgcMode] & kEgcShiftCpuData) == 0 && egc_queue_count_ + 16 <= kQueueCapacity &&
        end + 16 <= egc_queue_.size()) {
        settle_queue();
        const PlaneArray* const p = planes_;
        const std::array<uint16_t, 4> words = {
            static_cast<uint16_t>((p[0][offset] << 8) | p[0][offset + 1]),
            static_cast<uint16_t>((p[1][offset] << 8) | p[1][offset + 1]),
            static_cast<uint16_t>((p[2][offset] << 8) | p[2][offset + 1]),
            static_cast<uint16_t>((p[3][offset] << 8) | p[3][offset + 1])};
        pixels_in_travel_order(words, egc_descending_, egc_queue_.data() + end);
        egc_last_words_ = words;
        egc_last_at_ = end;
        egc_queue_count_ += 16;
        return pixels_to_cpu(words[egc_regs_[kEgcReadSource] >> 8 & 3]);
    }
    return egc_read16_slow(offset);
}

uint16_t Graphics::egc_read16_slow(uint32_t offset) {
    std::array<uint16_t, 4> words{};
    for (int k = 0; k < 4; ++k) {
        words[k] = plane_word(k, offset);
    }
    if ((egc_regs_[kEgcMode] & kEgcShiftCpuData) == 0) {
        const uint16_t skip = egc_src_skip_;
        egc_src_skip_ = 0;
        egc_push(words, skip);
    }
    const unsigned read_plane = egc_regs_[kEgcReadSource] >> 8 & 3;
    return pixels_to_cpu(words[read_plane]);
}

// The copy's write: the 16 pixels of the last word read, taken whole from the shifter and
// stored into every plane.
void Graphics::egc_write16(uint32_t offset, uint16_t value) {
    const uint16_t mode = egc_regs_[kEgcMode];
    if (egc_queue_head_ == egc_last_at_ && egc_queue_count_ >= 16 &&
        (egc_dst_started_ || egc_dst_skip_ == 0) && egc_remaining_ >= 16 &&
        offset + 1 < kPlaneBytes && (mode & kEgcShiftCpuData) == 0 &&
        (egc_regs_[kEgcPlaneAccess] & 0x0F) == 0 && egc_regs_[kEgcMask] == kEgcAllBits &&
        ((mode & kEgcUseRop) == 0 || static_cast<uint8_t>(mode) == 0xF0)) {
        // Only a push since the last block move makes the head the last push's, and every
        // push has put in what that move owed.
        settle_queue();
        egc_queue_head_ += 16;
        egc_queue_count_ -= 16;
        egc_remaining_ -= 16;
        egc_dst_started_ = true;
        const std::array<uint16_t, 4> source = egc_last_words_;
        if (egc_remaining_ == 0) {
            egc_restart();
        }
        written_.mark(offset >> kWriteBlockShift);
        written_.mark((offset + 1) >> kWriteBlockShift);
        // A byte store may alias any member: the plane pointer is read once.
        PlaneArray* const p = planes_;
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
    egc_write16_slow(offset, value);
}

void Graphics::egc_write16_slow(uint32_t offset, uint16_t value) {
    settle_queue();
    const uint16_t mode = egc_regs_[kEgcMode];
    if (mode & kEgcShiftCpuData) {
        const uint16_t data = cpu_to_pixels(value);
        const uint16_t skip = egc_src_skip_;
        egc_src_skip_ = 0;
        egc_push({data, data, data, data}, skip);
    }

    // The first word of a row starts at the destination bit address; the rest are whole. A
    // write needs the shifter to hold pixels for the whole word from there on, even where the
    // bit length ends sooner; with fewer it stores nothing and takes nothing. That is how a
    // copy whose source starts further into its word than the destination primes the shifter
    // with one extra word.
    const unsigned skip = egc_dst_started_ ? 0u : egc_dst_skip_;
    if (egc_queue_count_ < 16u - skip) {
        return;
    }
    const uint32_t count = std::min<uint32_t>(16u - skip, egc_remaining_);
    // The next pixels of the queue take the steps skip .. skip + count - 1 of this word.
    uint8_t steps[16] = {};
    std::memcpy(steps + skip, egc_queue_.data() + egc_queue_head_, count);
    egc_queue_head_ += count;
    egc_queue_count_ -= count;
    const uint32_t taken = (1u << (skip + count)) - (1u << skip); // bit s: step s placed
    const auto placed =
        static_cast<uint16_t>(egc_descending_ ? taken : reverse16(static_cast<uint16_t>(taken)));
    std::array<uint16_t, 4> source{};
    pixel_words(steps, egc_descending_, source);
    egc_remaining_ -= count;
    egc_dst_started_ = true;
    if (egc_remaining_ == 0) {
        // The row is complete: the EGC reloads its bit addresses and bit length by itself, so
        // the next row needs no register writes, and what is left in the shifter is dropped.
        egc_restart();
    }

    const uint16_t mask = static_cast<uint16_t>(placed & cpu_to_pixels(egc_regs_[kEgcMask]));
    const auto rop = static_cast<uint8_t>(mode);
    const unsigned pattern_source = mode >> 11 & 3;
    for (int k = 0; k < 4; ++k) {
        if (egc_regs_[kEgcPlaneAccess] >> k & 1) {
            continue;
        }
        uint16_t pattern = 0;
        if (pattern_source == 1) {
            pattern = (egc_regs_[kEgcForeground] >> k & 1) ? 0xFFFF : 0;
        } else if (pattern_source == 2) {
            pattern = (egc_regs_[kEgcBackground] >> k & 1) ? 0xFFFF : 0;
        }
        const uint16_t dest = plane_word(k, offset);
        const uint16_t result =
            (mode & kEgcUseRop) ? raster_op(rop, source[k], pattern, dest) : source[k];
        store_plane_word(k, offset, result, mask);
    }
}

// What the copy's reads and writes do to each word, for a whole run of them: the read feeds
// the word's 16 pixels into an empty queue, the write takes them straight out again and stores
// them whole into every plane, so the planes see a memmove wherever no write lands on a word
// still to be read, and the queue ends holding the pixels of the words read.
uint32_t Graphics::egc_move_words(uint32_t dst, uint32_t src, uint32_t words, bool down) {
    const uint16_t mode = egc_regs_[kEgcMode];
    if (egc_queue_count_ != 0 || egc_src_skip_ != 0 || (!egc_dst_started_ && egc_dst_skip_ != 0) ||
        (mode & kEgcShiftCpuData) != 0 || (egc_regs_[kEgcPlaneAccess] & 0x0F) != 0 ||
        egc_regs_[kEgcMask] != kEgcAllBits ||
        ((mode & kEgcUseRop) != 0 && static_cast<uint8_t>(mode) != 0xF0)) {
        return 0;
    }
    // The reads feed the queue from its head on. Where the store would run out (only from
    // registers loaded so; a row's bit length keeps the head far below), the word accesses
    // move the queue back to its start first.
    const uint32_t at = egc_queue_head_;
    const auto store = static_cast<uint32_t>(egc_queue_.size());
    uint32_t n = std::min(words, egc_remaining_ / 16);
    n = std::min(n, at + 16 <= store ? (store - at) / 16 : 0u);
    // A write must not land on a word the run has still to read: moving up, a destination
    // above the source ends the block below it, and moving down the other way round.
    if (!down && dst > src) {
        n = std::min(n, (dst - src) / 2);
    } else if (down && dst < src) {
        n = std::min(n, (src - dst) / 2);
    }
    if (n == 0) {
        return 0;
    }
    // This run's pixels go over the queue bytes the last one owes where they meet them.
    if (egc_owed_words_ != 0 &&
        (egc_owed_at_ < at || egc_owed_at_ + 16 * egc_owed_words_ > at + 16 * n)) {
        pay_queue();
    }

    const uint32_t bytes = 2 * n;
    const uint32_t from = down ? src + 2 - bytes : src;
    const uint32_t to = down ? dst + 2 - bytes : dst;
    PlaneArray* const p = planes_;
    for (int k = 0; k < 4; ++k) {
        move_plane_bytes(p[k], to, from, bytes);
    }
    for (uint32_t b = to >> kWriteBlockShift; b <= (to + bytes - 1) >> kWriteBlockShift; ++b) {
        written_.mark(b);
    }
    // The bytes written are the bytes read, word for word: the reads fed the queue with them.
    egc_owed_words_ = n;
    egc_owed_at_ = at;
    egc_owed_from_ = to;
    if (p == hot::vram) {
        hot::vram_owed_from = to;
        hot::vram_owed_bytes = bytes;
    }
    egc_owed_descending_ = egc_descending_;
    egc_owed_down_ = down;

    // The last word read has been written, so no later write takes its pixel words from there.
    egc_last_at_ = kNoLastPush;
    egc_queue_head_ = at + 16 * n;
    egc_remaining_ -= 16 * n;
    egc_dst_started_ = true;
    if (egc_remaining_ == 0) {
        egc_restart();
    }
    return n;
}

void Graphics::forget_owed() const {
    egc_owed_words_ = 0;
    if (planes_ == hot::vram) {
        hot::vram_owed_from = 0;
        hot::vram_owed_bytes = 0;
    }
}

void Graphics::pay_queue() const {
    const uint32_t n = egc_owed_words_;
    forget_owed();
    const PlaneArray* const p = planes_;
    for (uint32_t i = 0; i < n; ++i) {
        // The i-th word read
        const uint32_t x = egc_owed_from_ + (egc_owed_down_ ? 2 * (n - 1 - i) : 2 * i);
        std::array<uint16_t, 4> words{};
        for (int k = 0; k < 4; ++k) {
            words[k] = static_cast<uint16_t>((p[k][x] << 8) | p[k][x + 1]);
        }
        pixels_in_travel_order(words, egc_owed_descending_,
                               egc_queue_.data() + egc_owed_at_ + 16 * i);
    }
}

} // namespace pc98
