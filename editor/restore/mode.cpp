// Restore mode: the restore list in text rows 4..11, columns 69..79, the full-size preview of a
// snapshot drawn straight from expanded memory, and the keys that browse and restore.
//
// While the restore buffer is not usable nothing here calls the EMS driver. The list then reads
// "NO_RESTORE" on every row (the marker column still follows the selection), the preview draws
// nothing, and the arrow keys and f.9 do nothing beyond the scan-code echo; the mode can still be
// entered and left.
#include "editor/restore/mode.h"

#include "editor/display/graphics.h"
#include "editor/display/renderer.h"
#include "editor/document/planes.h"
#include "editor/frame/modes.h"
#include "editor/frame/records.h"
#include "editor/restore/ems.h"
#include "editor/restore/store.h"
#include "editor/text/prompt.h"
#include "editor/text/text.h"
#include "machine/services.h"

namespace editor {

namespace {

constexpr uint16_t kListRow = 4;
constexpr uint16_t kMarkerColumn = 69;
constexpr uint16_t kLabelColumn = 70;
constexpr uint16_t kAgeColumn = 79;

constexpr uint8_t kScanEsc = 0x00;
constexpr uint8_t kScanUp = 0x3A;
constexpr uint8_t kScanDown = 0x3D;
constexpr uint8_t kScanF9 = 0x6A;

struct RestoreModeState {
    uint8_t selected_row;
    uint8_t row_slot[kSlotCount]; // slot shown on each list row
};

RestoreModeState mode_state;

bool usable() {
    return (restore_flags() & kRestoreUsable) != 0;
}

uint16_t map_page(uint8_t physical, uint16_t logical) {
    return ems_map_page(restore_handle(), physical, logical);
}

uint16_t list_row(uint16_t row) {
    return static_cast<uint16_t>(kListRow + row);
}

void put_row(uint8_t& row, uint8_t slot, const char* label, uint8_t last) {
    put_string(kLabelColumn, list_row(row), label);
    put_char(kAgeColumn, list_row(row), last);
    mode_state.row_slot[row] = slot;
    ++row;
}

bool counts_for_age(uint8_t slot) {
    return (slot_flags(slot) & (kSlotHasData | kSlotReserved)) == kSlotHasData;
}

// Composes the 16 pixels of one plane group (layer 0 where the mask bit is 1, layer 1 where it
// is 0) and writes them as two TDW bytes: the tiles carry the colour bits, the written value is
// irrelevant.
void draw_group(uint16_t frame, uint16_t group_offset, uint16_t group) {
    uint16_t w[kPlaneCount];
    for (int j = 0; j < kPlaneCount; ++j) {
        w[j] = pc98::peekw(frame, static_cast<uint16_t>(group_offset + 2 * j));
    }
    uint16_t p[4];
    for (int k = 0; k < 4; ++k) {
        p[k] = static_cast<uint16_t>((w[k] & w[8]) | (w[k + 4] & ~w[8]));
    }
    const uint16_t row = static_cast<uint16_t>(group / 40);
    const uint16_t offset = static_cast<uint16_t>(row * kVramRowBytes + 2 * (group % 40));
    set_tiles(static_cast<uint8_t>(p[0]), static_cast<uint8_t>(p[1]), static_cast<uint8_t>(p[2]),
              static_cast<uint8_t>(p[3]));
    grcg_on();
    pc98::pokeb(kVramLowSegment, offset, 0xFF);
    set_tiles(static_cast<uint8_t>(p[0] >> 8), static_cast<uint8_t>(p[1] >> 8),
              static_cast<uint8_t>(p[2] >> 8), static_cast<uint8_t>(p[3] >> 8));
    grcg_on();
    pc98::pokeb(kVramLowSegment, static_cast<uint16_t>(offset + 1), 0xFF);
    grcg_off();
}

} // namespace

void draw_restore_list() {
    const bool marker = (restore_flags() & kRestoreMarkerShown) != 0;
    for (uint8_t r = 0; r < kSlotCount; ++r) {
        put_char(kMarkerColumn, list_row(r), marker && r == mode_state.selected_row ? '*' : ' ');
    }
    if (!usable()) {
        for (uint8_t r = 0; r < kSlotCount; ++r) {
            put_string(kLabelColumn, list_row(r), "NO_RESTORE");
            mode_state.row_slot[r] = r;
        }
        return;
    }
    if (map_page(kDirectoryPhysical, 0) == 0) {
        show_status_message("EMS error");
        return;
    }
    uint8_t largest = 0;
    for (uint8_t s = 0; s < kSlotCount; ++s) {
        if (counts_for_age(s) && slot_age(s) > largest) {
            largest = slot_age(s);
        }
    }
    // Newest first, then reserved snapshots, then empty slots, each group in slot order. An
    // unreserved snapshot with age 0 lands on no row; the rows left over keep what they showed.
    uint8_t row = 0;
    for (uint8_t age = largest; age >= 1; --age) {
        for (uint8_t s = 0; s < kSlotCount; ++s) {
            if (counts_for_age(s) && slot_age(s) == age) {
                put_row(row, s, "HAS_DATA", static_cast<uint8_t>('0' + age));
            }
        }
    }
    for (uint8_t s = 0; s < kSlotCount; ++s) {
        if ((slot_flags(s) & (kSlotHasData | kSlotReserved)) == (kSlotHasData | kSlotReserved)) {
            put_row(row, s, "RESERVED", '-');
        }
    }
    for (uint8_t s = 0; s < kSlotCount; ++s) {
        if ((slot_flags(s) & kSlotHasData) == 0) {
            put_row(row, s, "NO_DATA", '-');
        }
    }
    if (map_page(kDirectoryPhysical, kUnmapPage) == 0) {
        show_status_message("EMS error");
    }
}

void show_restore_list(uint8_t on) {
    const uint8_t flags = restore_flags();
    set_restore_flags(on != 0 ? static_cast<uint8_t>(flags | kRestoreMarkerShown)
                              : static_cast<uint8_t>(flags & ~kRestoreMarkerShown));
    draw_restore_list();
    if (on != 0) {
        preview_slot(selected_slot());
    }
}

void preview_slot(uint8_t slot) {
    if (slot >= kSlotCount || !usable()) {
        return;
    }
    if (map_page(kDirectoryPhysical, 0) == 0) {
        show_status_message("EMS error");
        return;
    }
    set_write_mode(0);
    set_plane_mask(0);
    if ((slot_flags(slot) & kSlotHasData) == 0) {
        if (map_page(kDirectoryPhysical, kUnmapPage) == 0) {
            show_status_message("EMS error");
        }
        return;
    }
    const uint16_t frame = restore_frame_segment();
    uint16_t page = slot_first_page(slot);
    uint16_t in_page = 0;
    if (map_page(kDataPhysical, page) == 0) {
        map_page(kDataPhysical, kUnmapPage);
        show_status_message("EMS error");
        return;
    }
    for (uint16_t g = 0; g < kGroupCount; ++g) {
        draw_group(frame,
                   static_cast<uint16_t>(kEmsPageBytes * kDataPhysical + kGroupBytes * in_page), g);
        if (++in_page == kGroupsPerPage) {
            in_page = 0;
            ++page;
            if (map_page(kDataPhysical, page) == 0) {
                map_page(kDataPhysical, kUnmapPage);
                show_status_message("EMS error");
                return;
            }
        }
    }
    if (map_page(kDirectoryPhysical, kUnmapPage) == 0) {
        show_status_message("EMS error");
    }
}

uint16_t selected_slot_has_data() {
    if (!usable()) {
        return 0;
    }
    if (map_page(kDirectoryPhysical, 0) == 0) {
        show_status_message("EMS error");
        return 0;
    }
    const uint16_t has_data = slot_flags(selected_slot()) & kSlotHasData;
    if (map_page(kDirectoryPhysical, kUnmapPage) == 0) {
        show_status_message("EMS error");
        return 0;
    }
    return has_data;
}

void select_next_row() {
    if (!usable()) {
        return;
    }
    if (mode_state.selected_row < kSlotCount - 1) {
        ++mode_state.selected_row;
    }
    draw_restore_list();
    preview_slot(selected_slot());
}

void select_previous_row() {
    if (!usable()) {
        return;
    }
    if (mode_state.selected_row > 0) {
        --mode_state.selected_row;
    }
    draw_restore_list();
    preview_slot(selected_slot());
}

uint8_t selected_slot() {
    return mode_state.row_slot[mode_state.selected_row];
}

uint8_t selected_row() {
    return mode_state.selected_row;
}

uint8_t row_slot(uint8_t row) {
    return mode_state.row_slot[row & (kSlotCount - 1)];
}

uint16_t restore_mode_key(uint16_t key_word) {
    mouse_hide();
    const uint8_t scan = static_cast<uint8_t>(key_word >> 8);
    uint16_t result = 0;
    switch (scan) {
    case kScanEsc:
        switch_mode(edit_mode);
        result = 2;
        break;
    case kScanUp:
        select_previous_row();
        break;
    case kScanDown:
        select_next_row();
        break;
    case kScanF9:
        if (selected_slot_has_data() == 1 && ask_yes_no(0, "Restore?") == 1) {
            // The canvas is redrawn even after a failed restore: part of the document may
            // already have been replaced.
            restore_snapshot();
            redraw_canvas();
        }
        break;
    default:
        break;
    }
    echo_scan_code(scan);
    mouse_show();
    return result;
}

void restore_mode_enter() {
    put_char(0, 24, 'R');
    show_restore_list(1);
}

void restore_mode_leave() {
    show_restore_list(0);
    redraw_canvas();
}

uint16_t restore_mode_ignore(MouseState& state) {
    (void)state;
    return 0;
}

const ProgramRecord kRestoreModeRecord{"mode_state", &mode_state, sizeof mode_state};

void reset_restore_mode_state() {
    mode_state = RestoreModeState{};
}

} // namespace editor
