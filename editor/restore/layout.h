// The snapshot store's flags and the layout of its EMS handle, apart from its operations
// (store.h).
#pragma once

#include <cstdint>

namespace editor {

constexpr uint8_t kRestoreUsable = 0x01;
constexpr uint8_t kRestoreKeep = 0x02;
constexpr uint8_t kRestoreMarkerShown = 0x04;

// Layout of the handle. It outlives the run and is found again by later runs, so these values
// are frozen: logical page 0 is the slot directory, slot s fills logical pages 18 s + 1 ..
// 18 s + 18 with 16,000 plane groups of 18 bytes (nine words, one per plane, for 16 pixels).
constexpr uint16_t kRestoreBufferPages = 145;
constexpr uint8_t kSlotCount = 8;
constexpr uint16_t kPagesPerSlot = 18;
constexpr uint16_t kGroupsPerPage = 910; // 16,380 bytes; the last 4 bytes of a page stay unused
constexpr uint16_t kGroupCount = 16000;
constexpr uint16_t kGroupBytes = 18;
constexpr uint16_t kEmsPageBytes = 16384;
constexpr uint16_t kEntryBytes = 10; // directory entry of slot s at byte 10 s
constexpr uint16_t kEntryFlagsOffset = 7;
constexpr uint16_t kEntryAgeOffset = 8; // 1 = oldest, meaningful while the has-data bit is set
constexpr uint8_t kSlotHasData = 0x01;
constexpr uint8_t kSlotReserved = 0x02;   // set aside by someone else; left out of the ages
constexpr uint8_t kDirectoryPhysical = 0; // frame page that shows the directory
constexpr uint8_t kDataPhysical = 1;      // frame page that shows the data pages in turn

// First logical page of slot s.
constexpr uint16_t slot_first_page(uint8_t slot) {
    return static_cast<uint16_t>(kPagesPerSlot * slot + 1);
}

} // namespace editor
