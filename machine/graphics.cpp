/*
 * Sends CPU accesses to graphics memory down one of three paths, and handles the ports that choose
 * the path. With EGC mode and the GRCG both on, the EGC takes the access; with the GRCG alone, the
 * GRCG does; otherwise plane 0 is used directly. Planes, GRCG registers and EGC mode are reached
 * through pointers, so the same code runs whether they live in the object or in the hot state. The
 * EGC may hold queued work, which is settled before planes are changed or moved from here, and
 * changes to the picture are marked in the write stamps.
 */
#include "machine/graphics.h"

#include <cstring>

namespace pc98 {

// The planes and stamps move between the object and the hot state whole, so both sides must agree
// on plane size and block layout.
static_assert(Graphics::kBase == hot::kVramBase && Graphics::kPlaneBytes == hot::kVramPlaneBytes);
static_assert(Graphics::kWriteBlockShift == hot::kVramBlockShift &&
              Graphics::Written::kBlocks == hot::kVramBlocks);

Graphics::Graphics()
    : own_planes_(zero_pages::zeroed<PlaneArray>(4)), planes_(own_planes_.get()),
      egc_(planes_, written_) {}

// Does nothing when already resident. The queue is settled while planes_ still names the old
// storage, so that the copy includes its result.
void Graphics::keep_in_hot_state(bool both_zero) {
    if (planes_ == hot::vram) {
        return;
    }
    settle_queue();
    hot::vram_owed_from = 0;
    hot::vram_owed_bytes = 0;
    if (!both_zero) {
        zero_pages::put(&hot::vram[0][0], &planes_[0][0], sizeof(hot::vram));
    }
    planes_ = hot::vram;
    egc_.planes_moved(planes_);
    // Freed only now that the bytes are copied and the EGC has the new pointer.
    own_planes_.reset();
    written_.keep_in(&hot::vram_generation, hot::vram_stamps);
    // The value is copied before the pointer is turned; the other way round the register would be
    // assigned to itself and its contents lost.
    hot::grcg = *grcg_;
    grcg_ = &hot::grcg;
    hot::egc_mode = *egc_mode_;
    egc_mode_ = &hot::egc_mode;
}

// The mirror of keep_in_hot_state, in the same order: settle, copy, then redirect. The object's
// own planes were freed on the way in, so they are allocated again.
void Graphics::keep_here() {
    if (planes_ != hot::vram) {
        return;
    }
    settle_queue();
    own_planes_ = zero_pages::zeroed<PlaneArray>(4);
    zero_pages::put(&own_planes_[0][0], &hot::vram[0][0], sizeof(hot::vram));
    planes_ = own_planes_.get();
    egc_.planes_moved(planes_);
    written_.keep_here();
    own_grcg_ = *grcg_;
    grcg_ = &own_grcg_;
    own_egc_mode_ = *egc_mode_;
    egc_mode_ = &own_egc_mode_;
}

void Graphics::reset() {
    settle_queue();
    // planes_ is a pointer, so the size of all four planes is spelled out; sizeof(planes_) would
    // give the pointer's size.
    zero_pages::put(&planes_[0][0], nullptr, 4 * sizeof(PlaneArray));
    palette_.reset();
    display_on_ = false;
    written_.mark_all();
    *grcg_ = GrcgRegisters{};
    mode_change_allowed_ = false;
    *egc_mode_ = false;
    analog_mode_ = false;
    egc_.reset();
}

bool Graphics::owns_port(io_port_t port) {
    switch (port) {
    case kPortModeFlipFlop:
    case kPortGdcCommand:
    case kPortGrcgMode:
    case kPortGrcgTile:
        return true;
    default:
        return Palette::owns_port(port) || (port >= kPortEgcFirst && port <= kPortEgcLast);
    }
}

uint8_t Graphics::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) {
        return 0;
    }
    // The leftmost pixel of a byte is bit 7. For x = 10, y = 2 the offset is 2 * 140 + 1 = 281 and
    // the shift 7 - 2 = 5; if only planes 0 and 2 have that bit set, the colour is 5.
    const uint32_t offset = static_cast<uint32_t>(y * kRowBytes + x / 8);
    const unsigned shift = 7u - static_cast<unsigned>(x % 8);
    uint8_t colour = 0;
    for (int k = 0; k < 4; ++k) {
        colour = static_cast<uint8_t>(colour | ((planes_[k][offset] >> shift & 1) << k));
    }
    return colour;
}

// ---- Ports ----------------------------------------------------------------------------------

void Graphics::port_write8(io_port_t port, uint8_t value) {
    // The GRCG ports take four or five writes for every byte the program draws.
    if (port == kPortGrcgTile) {
        grcg_write_tile(*grcg_, value);
        return;
    }
    if (port == kPortGrcgMode) {
        grcg_write_mode(*grcg_, value);
        return;
    }
    if (port >= kPortEgcFirst && port <= kPortEgcLast) {
        // A byte write replaces half of a 16-bit register and keeps the rest: with 1234h held, ABh
        // gives 12ABh at the even port and AB34h at the odd one.
        uint16_t reg = egc_.reg(port);
        if ((port & 1) == 0) {
            reg = static_cast<uint16_t>((reg & 0xFF00) | value);
        } else {
            reg = static_cast<uint16_t>((reg & 0x00FF) | (value << 8));
        }
        egc_register_write(port, reg);
        return;
    }
    if (Palette::owns_port(port)) {
        if (palette_.write(port, value)) {
            written_.mark_all(); // a new colour recolours every pixel
        }
        return;
    }
    switch (port) {
    case kPortModeFlipFlop:
        // The allow/forbid switch guards only the choice between EGC and GRCG-compatible mode; the
        // palette mode changes regardless.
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
            // Only a real change marks the screen, so a repeated start does not make every block
            // count as written.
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
    default:
        break;
    }
}

void Graphics::port_write16(io_port_t port, uint16_t value) {
    if (port >= kPortEgcFirst && port <= kPortEgcLast && (port & 1) == 0) {
        egc_register_write(port, value);
        return;
    }
    // A word OUT puts the low byte on the port and the high byte on the next one.
    port_write8(port, static_cast<uint8_t>(value));
    const auto next = static_cast<io_port_t>(port + 1);
    // The high byte is dropped when the next port is not one of this device's.
    if (owns_port(next)) {
        port_write8(next, static_cast<uint8_t>(value >> 8));
    }
}

uint8_t Graphics::port_read8(io_port_t port) const {
    if (port == kPortGrcgMode) {
        return grcg_->mode; // read back as written (docs/platform.md)
    }
    return palette_.read(port); // FFh for the ports that are not read
}

void Graphics::egc_register_write(io_port_t port, uint16_t value) {
    if (egc_active()) { // the registers only listen in EGC mode with the GRCG on
        egc_.write_register((port - kPortEgcFirst) / 2u, value);
    }
}

// ---- Graphics memory ------------------------------------------------------------------------

void Graphics::cpu_write8(uint32_t offset, uint8_t value) {
    if (offset >= kPlaneBytes) {
        return;
    }
    // This path leaves before the settling and marking below: the EGC keeps its own queue and was
    // given written_ at construction.
    if (egc_active()) {
        egc_.write8(offset, value);
        return;
    }
    // Queued EGC work comes earlier in program order, so it must be settled before this byte
    // changes.
    settle_queue_at(offset);
    written_.mark(offset >> kWriteBlockShift);
    if (grcg_enabled()) {
        grcg_store(planes_, offset, *grcg_, value);
    } else {
        planes_[0][offset] = value;
    }
}

uint8_t Graphics::cpu_read8(uint32_t offset) {
    if (offset >= kPlaneBytes) {
        return 0xFF;
    }
    if (egc_active()) {
        return egc_.read8(offset);
    }
    return grcg_enabled() ? grcg_fetch(planes_, offset, *grcg_) : planes_[0][offset];
}

// A word at an odd address is two byte accesses on the CPU's bus, low byte first: only a
// word at an even address reaches the EGC as a word.
void Graphics::cpu_write16(uint32_t offset, uint16_t value) {
    if (egc_active() && (offset & 1) == 0) {
        egc_write16(offset, value);
        return;
    }
    // Each half is bounds-checked and marked by itself: a word at 104999 stores its low byte and
    // drops the high one.
    cpu_write8(offset, static_cast<uint8_t>(value));
    cpu_write8(offset + 1, static_cast<uint8_t>(value >> 8));
}

uint16_t Graphics::cpu_read16(uint32_t offset) {
    if (egc_active() && (offset & 1) == 0) {
        return egc_read16(offset);
    }
    // Two statements fix the order, low byte first; within a single expression C++ would leave it
    // open, and a read through the EGC is not a const operation.
    const uint8_t lo = cpu_read8(offset);
    const uint8_t hi = cpu_read8(offset + 1);
    return static_cast<uint16_t>(lo | (hi << 8));
}

} // namespace pc98
