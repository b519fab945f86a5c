// The resident palette block and the analog hardware palette. The block belongs to the resident
// palette program and outlives this one; the program only keeps its segment and writes every
// colour change to the block and to the palette ports together, so the two never disagree.
#include "editor/palette/resident.h"

#include "editor/display/graphics.h"
#include "editor/frame/records.h"
#include "editor/frame/state.h"
#include "editor/palette/panel.h"
#include "machine/ports.h"
#include "machine/services.h"

namespace editor {

namespace {

constexpr char kSignature[10] = {'t', 'i', 'n', 't', 'a', ' ', 'g', 'r', 'b', '\0'};
constexpr uint16_t kSignatureBytes = sizeof kSignature;
constexpr uint16_t kLoadedWordOffset = 10;
constexpr uint16_t kLoadedWordValue = 100;
constexpr uint8_t kEntries = 16;

constexpr uint8_t kMcbMore = 'M'; // another block follows; 'Z' marks the last one
constexpr uint16_t kMcbOwner = 1;
constexpr uint16_t kMcbSize = 3;

constexpr uint16_t kDefaultPalette[kEntries] = {
    0x000, 0x007, 0x070, 0x077, 0x700, 0x707, 0x770, 0x777,
    0x444, 0x00F, 0x0F0, 0x0FF, 0xF00, 0xF0F, 0xFF0, 0xFFF,
};

struct ResidentPalette {
    uint16_t segment; // the block's first paragraph, 0 until found
};

ResidentPalette resident{};

bool has_signature(uint16_t segment) {
    for (uint16_t i = 0; i < kSignatureBytes; ++i) {
        if (pc98::peekb(segment, i) != static_cast<uint8_t>(kSignature[i])) {
            return false;
        }
    }
    return true;
}

uint16_t triple_offset(uint8_t entry) {
    return static_cast<uint16_t>(pc98::kResidentPaletteTriples + 3 * entry);
}

} // namespace

const ProgramRecord kResidentRecord{"resident", &resident, sizeof resident};

void reset_palette_state() {
    resident = ResidentPalette{};
}

uint16_t resident_palette_segment() {
    return resident.segment;
}

void set_resident_palette_segment(uint16_t segment) {
    resident.segment = segment;
}

// Walks the DOS memory control blocks from the first one that the list of lists names. A block
// whose type byte is neither 'M' nor 'Z', or whose size would carry the walk past the top of
// the address space, means the chain is damaged; the walk stops there as at the end of the
// chain rather than wander through memory that holds no control blocks.
uint16_t find_resident_palette() {
    const pc98::FarPointer lol = pc98::int21_list_of_lists();
    uint16_t mcb = pc98::peekw(lol.seg, static_cast<uint16_t>(lol.off - 2));
    for (;;) {
        const uint8_t type = pc98::peekb(mcb, 0);
        const uint16_t owner = pc98::peekw(mcb, kMcbOwner);
        const uint16_t size = pc98::peekw(mcb, kMcbSize);
        const auto block = static_cast<uint16_t>(mcb + 1);
        if (owner != 0 && has_signature(block)) {
            resident.segment = block;
            return block;
        }
        if (type != kMcbMore) {
            break;
        }
        const uint32_t next = static_cast<uint32_t>(mcb) + size + 1;
        if (next > 0xFFFF) {
            break;
        }
        mcb = static_cast<uint16_t>(next);
    }
    resident.segment = 0;
    return 0;
}

void set_palette_entry(uint8_t entry, uint16_t packed, uint8_t redraw) {
    if (entry >= kEntries) {
        return;
    }
    const auto green = static_cast<uint8_t>(packed >> 8);
    const auto red = static_cast<uint8_t>((packed >> 4) & 0x0F);
    const auto blue = static_cast<uint8_t>(packed & 0x0F);
    port_out_byte(pc98::kPortPaletteIndex, entry);
    port_out_byte(pc98::kPortPaletteGreen, green);
    port_out_byte(pc98::kPortPaletteRed, red);
    port_out_byte(pc98::kPortPaletteBlue, blue);
    const uint16_t at = triple_offset(entry);
    pc98::pokeb(resident.segment, at, green);
    pc98::pokeb(resident.segment, static_cast<uint16_t>(at + 1), red);
    pc98::pokeb(resident.segment, static_cast<uint16_t>(at + 2), blue);
    if (redraw != 0) {
        draw_swatch(entry);
    }
}

uint16_t get_palette_entry(uint8_t entry) {
    if (entry >= kEntries) {
        return 0;
    }
    return static_cast<uint16_t>(palette_component(entry, 0) * 256 +
                                 palette_component(entry, 1) * 16 + palette_component(entry, 2));
}

uint8_t palette_component(uint8_t entry, uint8_t component) {
    return pc98::peekb(resident.segment, static_cast<uint16_t>(triple_offset(entry) + component));
}

void load_default_palette() {
    for (uint8_t entry = 0; entry < kEntries; ++entry) {
        set_palette_entry(entry, kDefaultPalette[entry], 1);
    }
    pc98::pokew(resident.segment, kLoadedWordOffset, kLoadedWordValue);
}

} // namespace editor
