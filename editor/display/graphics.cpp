// The GRCG and EGC as the program drives them. The program keeps its own copy of the GRCG
// settings in GraphicsState and sends them all at once on grcg_on; the BIOS work-area copies at
// 0000:0495h..0499h are kept equal to what the chip was last told, so that BIOS graphics
// services and anything else that reads them see the real state.
#include "editor/display/graphics.h"

#include "editor/display/renderer.h"
#include "editor/display/views.h"
#include "editor/frame/records.h"
#include "editor/frame/state.h"
#include "machine/ports.h"
#include "machine/services.h"

namespace editor {

namespace {

constexpr uint8_t kFlagGrcgOn = 0x01;
constexpr uint8_t kFlagEgcOn = 0x02;

GraphicsState graphics;

} // namespace

const GraphicsState& graphics_state() {
    return graphics;
}

void set_tile_colour(uint8_t colour) {
    for (int k = 0; k < 4; ++k) {
        graphics.tiles[k] = (colour >> k) & 1 ? uint8_t{0xFF} : uint8_t{0x00};
    }
}

void set_tiles(uint8_t t0, uint8_t t1, uint8_t t2, uint8_t t3) {
    graphics.tiles[0] = t0;
    graphics.tiles[1] = t1;
    graphics.tiles[2] = t2;
    graphics.tiles[3] = t3;
}

void set_write_mode(uint8_t mode) {
    graphics.write_mode = mode & pc98::kGrcgRmw;
}

void set_plane_mask(uint8_t mask) {
    graphics.plane_mask = mask & 0x0F;
}

void grcg_on() {
    // While the EGC runs, the GRCG must stay as it was when the EGC was switched on.
    if (graphics.flags & kFlagEgcOn) {
        return;
    }
    const uint8_t mode =
        static_cast<uint8_t>(pc98::kGrcgEnable | graphics.write_mode | graphics.plane_mask);
    // The mode write and the four tile writes form one sequence on the chip; an interrupt
    // handler that touched the GRCG in between would leave the tiles out of step. The service
    // disables interrupts for it and, while the GRCG is on, first writes 0 to the mode port;
    // it stores the mode and then each of plane 0..3's tiles in the BIOS work area just before
    // the chip takes it.
    pc98::grcg_load((graphics.flags & kFlagGrcgOn) != 0, mode, graphics.tiles[0], graphics.tiles[1],
                    graphics.tiles[2], graphics.tiles[3]);
    graphics.flags |= kFlagGrcgOn;
}

void grcg_on_with_tiles(uint8_t t0, uint8_t t1, uint8_t t2, uint8_t t3) {
    set_tiles(t0, t1, t2, t3);
    grcg_on();
}

void grcg_off() {
    if (graphics.flags & kFlagEgcOn) {
        return;
    }
    pc98::cli();
    port_out_byte(pc98::kPortGrcgMode, 0);
    pc98::pokeb(0, pc98::kBiosGrcgMode, 0);
    pc98::sti();
    graphics.flags &= static_cast<uint8_t>(~kFlagGrcgOn);
}

void egc_on() {
    // The EGC works on top of an enabled GRCG.
    if (!(graphics.flags & kFlagGrcgOn)) {
        return;
    }
    port_out_byte(pc98::kPortModeFlipFlop, pc98::kModeAllowChanges);
    port_out_byte(pc98::kPortModeFlipFlop, pc98::kModeEgc);
    port_out_byte(pc98::kPortModeFlipFlop, pc98::kModeForbidChanges);
    graphics.flags |= kFlagEgcOn;
}

void egc_off() {
    port_out_word(pc98::kPortEgcPlaneAccess, pc98::kEgcAllPlanes);
    port_out_byte(pc98::kPortModeFlipFlop, pc98::kModeAllowChanges);
    port_out_byte(pc98::kPortModeFlipFlop, pc98::kModeGrcgCompatible);
    port_out_byte(pc98::kPortModeFlipFlop, pc98::kModeForbidChanges);
    graphics.flags &= static_cast<uint8_t>(~kFlagEgcOn);
}

void port_out_byte(uint16_t port, uint8_t value) {
    pc98::outb(port, value);
}

void port_out_word(uint16_t port, uint16_t value) {
    pc98::outw(port, value);
}

void vram_address(uint16_t row, uint16_t column, uint16_t& seg, uint16_t& off) {
    // 468 rows of 140 bytes fill 65,520 bytes of the first window; the second window starts
    // one paragraph short of 64 KiB later, so its offset 0 is the first byte of row 468.
    if (row < kVramWindowSplitRow) {
        seg = kVramLowSegment;
        off = static_cast<uint16_t>(row * kVramRowBytes + column);
    } else {
        seg = kVramHighSegment;
        off = static_cast<uint16_t>((row - kVramWindowSplitRow) * kVramRowBytes + column);
    }
}

void vram_write_byte(uint16_t row, uint16_t column, uint8_t value) {
    uint16_t seg = 0;
    uint16_t off = 0;
    vram_address(row, column, seg, off);
    pc98::pokeb(seg, off, value);
}

const ProgramRecord kGraphicsRecord{"graphics", &graphics, sizeof graphics};

void reset_display_state() {
    graphics = GraphicsState{};
    reset_renderer_state();
    reset_views_state();
}

} // namespace editor
