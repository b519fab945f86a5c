// The snapshot store: set-up and release of the restore buffer's EMS handle, the slot
// directory, and the copies between the nine document planes and one slot.
//
// While the usable flag is clear nothing here touches the EMS driver: there may be none, and the
// handle and frame segment are then not valid. Taking a snapshot then only says so on the
// status line ("No restore function") and gives 1, as for a full buffer: the user has been told
// and 0 stays reserved for an EMS failure. Restoring gives 1 with the document unchanged, as for
// an empty slot.
#include "editor/restore/store.h"

#include "editor/document/planes.h"
#include "editor/frame/records.h"
#include "editor/frame/state.h"
#include "editor/restore/ems.h"
#include "editor/restore/mode.h"
#include "editor/text/text.h"
#include "machine/services.h"

namespace editor {

namespace {

struct RestoreState {
    uint16_t handle;
    uint16_t frame_segment;
    uint8_t flags; // kRestoreUsable, kRestoreKeep, kRestoreMarkerShown
};

RestoreState restore_state;

constexpr uint8_t kBufferName[8] = {'T', 'O', 'V', 'A', 'R', 'B', 'U', 'F'};

bool usable() {
    return (restore_state.flags & kRestoreUsable) != 0;
}

uint16_t map_page(uint8_t physical, uint16_t logical) {
    return ems_map_page(restore_state.handle, physical, logical);
}

uint16_t unmap_page(uint8_t physical) {
    return map_page(physical, kUnmapPage);
}

uint16_t entry_offset(uint8_t slot, uint16_t field) {
    return static_cast<uint16_t>(kEntryBytes * slot + field);
}

void set_slot_flags(uint8_t slot, uint8_t value) {
    pc98::pokeb(restore_state.frame_segment, entry_offset(slot, kEntryFlagsOffset), value);
}

void set_slot_age(uint8_t slot, uint8_t value) {
    pc98::pokeb(restore_state.frame_segment, entry_offset(slot, kEntryAgeOffset), value);
}

bool counts_for_age(uint8_t slot) {
    return (slot_flags(slot) & (kSlotHasData | kSlotReserved)) == kSlotHasData;
}

// Offset in the frame of word j of the i-th group of the data page on physical page 1.
uint16_t group_word_offset(uint16_t group_in_page, int word) {
    return static_cast<uint16_t>(kEmsPageBytes * kDataPhysical + kGroupBytes * group_in_page +
                                 2 * word);
}

uint16_t groups_in_page(uint16_t k) {
    return k + 1 < kPagesPerSlot ? kGroupsPerPage
                                 : static_cast<uint16_t>(kGroupCount - kGroupsPerPage * k);
}

uint16_t ems_error() {
    show_status_message("EMS error");
    return 0;
}

enum class Copy { planes_to_slot, slot_to_planes };

// Between the planes and a slot, page by page: each of the slot's 18 data pages is mapped once,
// in order. A failed mapping leaves the groups copied so far.
uint16_t copy_slot(const PlaneSet& planes, uint8_t slot, Copy direction) {
    for (uint16_t k = 0; k < kPagesPerSlot; ++k) {
        if (map_page(kDataPhysical, static_cast<uint16_t>(slot_first_page(slot) + k)) == 0) {
            unmap_page(kDataPhysical);
            return 0;
        }
        const uint16_t count = groups_in_page(k);
        for (uint16_t i = 0; i < count; ++i) {
            const uint16_t byte = static_cast<uint16_t>(2 * (kGroupsPerPage * k + i));
            for (int j = 0; j < kPlaneCount; ++j) {
                const FarPtr& p = planes.entry[j];
                const uint16_t plane_off = static_cast<uint16_t>(p.off + byte);
                const uint16_t frame_off = group_word_offset(i, j);
                if (direction == Copy::planes_to_slot) {
                    pc98::pokew(restore_state.frame_segment, frame_off,
                                pc98::peekw(p.seg, plane_off));
                } else {
                    pc98::pokew(p.seg, plane_off,
                                pc98::peekw(restore_state.frame_segment, frame_off));
                }
            }
        }
    }
    return 1;
}

// The lowest empty slot; with none, the highest whose age byte is 1, whatever its flags.
// kSlotCount when neither exists.
uint8_t choose_slot() {
    for (uint8_t s = 0; s < kSlotCount; ++s) {
        if ((slot_flags(s) & kSlotHasData) == 0) {
            return s;
        }
    }
    for (uint8_t s = kSlotCount; s-- > 0;) {
        if (slot_age(s) == 1) {
            return s;
        }
    }
    return kSlotCount;
}

// Gives the new snapshot the next age. When the oldest left is 2 (the age-1 snapshot was just
// overwritten, or a failed take emptied it) every age moves down by one, so the unreserved
// snapshots keep the ages 1..n. Reserved entries neither count nor move.
void update_ages(uint8_t chosen) {
    uint8_t smallest = 0xFF;
    uint8_t largest = 0;
    for (uint8_t s = 0; s < kSlotCount; ++s) {
        if (s == chosen || !counts_for_age(s)) {
            continue;
        }
        const uint8_t age = slot_age(s);
        if (age < smallest) {
            smallest = age;
        }
        if (age > largest) {
            largest = age;
        }
    }
    set_slot_flags(chosen, kSlotHasData);
    if (smallest == 0xFF) {
        set_slot_age(chosen, 1);
        return;
    }
    set_slot_age(chosen, static_cast<uint8_t>(largest + 1));
    if (smallest == 2) {
        for (uint8_t s = 0; s < kSlotCount; ++s) {
            if (counts_for_age(s)) {
                set_slot_age(s, static_cast<uint8_t>(slot_age(s) - 1));
            }
        }
    }
}

} // namespace

uint8_t slot_flags(uint8_t slot) {
    return pc98::peekb(restore_state.frame_segment, entry_offset(slot, kEntryFlagsOffset));
}

uint8_t slot_age(uint8_t slot) {
    return pc98::peekb(restore_state.frame_segment, entry_offset(slot, kEntryAgeOffset));
}

uint16_t restore_buffer_init() {
    restore_state.flags = 0;
    // Without a driver, or one that cannot say its version or frame, the program runs on
    // without the restore function.
    if (ems_present() == 0) {
        return 1;
    }
    const uint8_t version = ems_version();
    if (version == 0) {
        return 1;
    }
    restore_state.frame_segment = ems_page_frame();
    if (restore_state.frame_segment == 0) {
        return 1;
    }
    const bool named_handles = version >= 0x40;
    if (named_handles && ems_find_handle(kBufferName, restore_state.handle) != 0) {
        uint16_t pages = 0;
        if (ems_handle_pages(restore_state.handle, pages) == 0) {
            return 0;
        }
        if (pages >= kRestoreBufferPages) {
            // An earlier run's buffer: its snapshots are offered again as they stand.
            restore_state.flags = kRestoreKeep | kRestoreUsable;
            return 1;
        }
        if (ems_deallocate(restore_state.handle) == 0) {
            return 0;
        }
    }
    if (ems_unallocated_pages() < kRestoreBufferPages) {
        return 1;
    }
    if (ems_allocate(kRestoreBufferPages, restore_state.handle) == 0) {
        return 1;
    }
    if (named_handles && ems_set_handle_name(restore_state.handle, kBufferName) == 0) {
        return ems_deallocate(restore_state.handle) != 0 ? 1 : 0;
    }
    // Kept at exit under every version; a 3.2 driver's handle has no name and no later run can
    // find it, but it stays allocated all the same.
    restore_state.flags |= kRestoreKeep;
    if (map_page(kDirectoryPhysical, 0) == 0) {
        // The directory of the fresh handle could not be cleared. Kept, the named handle
        // would be found by the next run with whatever the new pages hold in its flags bytes:
        // slots listed as snapshots that were never taken, and restored as garbage. Give the
        // pages back instead; the program runs on without the restore function either way.
        if (ems_deallocate(restore_state.handle) != 0) {
            restore_state.flags = 0;
        }
        return 1;
    }
    // Fresh pages hold whatever the driver left in them; only the flags bytes decide whether a
    // slot holds a snapshot, so clearing those is enough.
    for (uint8_t s = 0; s < kSlotCount; ++s) {
        set_slot_flags(s, 0);
    }
    if (unmap_page(kDirectoryPhysical) == 0) {
        return 1;
    }
    restore_state.flags |= kRestoreUsable;
    return 1;
}

void restore_buffer_shutdown() {
    if (!usable()) {
        return;
    }
    for (uint8_t physical = 0; physical < 4; ++physical) {
        unmap_page(physical);
    }
    if ((restore_state.flags & kRestoreKeep) == 0) {
        ems_deallocate(restore_state.handle);
    }
}

uint16_t take_snapshot() {
    if (!usable()) {
        show_status_message("No restore function");
        return 1;
    }
    set_plane_cursor(0);
    if (map_page(kDirectoryPhysical, 0) == 0) {
        return ems_error();
    }
    const uint8_t slot = choose_slot();
    if (slot == kSlotCount) {
        show_status_message("Restore buffer is full");
        return 1;
    }
    // Until the copy is complete the slot counts as empty, so a failure cannot leave a torn
    // snapshot marked as complete.
    set_slot_flags(slot, 0);
    if (copy_slot(plane_set(), slot, Copy::planes_to_slot) == 0) {
        return ems_error();
    }
    update_ages(slot);
    if (unmap_page(kDirectoryPhysical) == 0) {
        return ems_error();
    }
    return 1;
}

uint16_t restore_snapshot() {
    if (!usable()) {
        return 1;
    }
    set_plane_cursor(0);
    if (map_page(kDirectoryPhysical, 0) == 0) {
        return ems_error();
    }
    const uint8_t slot = selected_slot();
    if ((slot_flags(slot) & kSlotHasData) != 0 &&
        copy_slot(plane_set(), slot, Copy::slot_to_planes) == 0) {
        return ems_error();
    }
    if (unmap_page(kDirectoryPhysical) == 0) {
        return ems_error();
    }
    return 1;
}

uint8_t restore_flags() {
    return restore_state.flags;
}
void set_restore_flags(uint8_t flags) {
    restore_state.flags = flags;
}
uint16_t restore_handle() {
    return restore_state.handle;
}
uint16_t restore_frame_segment() {
    return restore_state.frame_segment;
}

const ProgramRecord kRestoreRecord{"restore_state", &restore_state, sizeof restore_state};

void reset_restore_state() {
    restore_state = RestoreState{};
    reset_restore_mode_state();
}

} // namespace editor
