// The EMS access layer. Each wrapper issues exactly one INT 67h function and folds the driver's
// status byte into a small result; the layer keeps no state.
//
// Two ways of reading a status are used:
//  - A: the call worked exactly when the status is 0 (version, frame, page counts, allocate,
//    find handle, handle pages).
//  - B: the result is the complement of the status byte, so only status FFh reads as failure
//    (present, deallocate, set handle name, and the unmap of a physical page). A LIM 3.2 driver
//    refuses logical page FFFFh; the store relies on that refusal passing as success, the
//    physical page merely staying mapped.
// A mapping of a real logical page is the exception: a refused mapping leaves the frame showing
// some other page, and copying a snapshot through it would write into the wrong memory. Such a
// refusal (any status but 0) gives 0.
#include "editor/restore/ems.h"

#include "machine/services.h"

namespace editor {

namespace {

// The name field of the driver's device header, at offset 10 of the INT 67h handler segment.
constexpr uint8_t kDeviceName[8] = {'E', 'M', 'M', 'X', 'X', 'X', 'X', '0'};
constexpr uint16_t kDeviceNameOffset = 10;

uint16_t convention_b(uint8_t status) {
    return static_cast<uint8_t>(~status);
}

// Convention A for a call that answers with a word: 1 and the word in result, or 0 and result
// as it was.
uint16_t convention_a(uint8_t status, uint16_t word, uint16_t& result) {
    if (status != 0) {
        return 0;
    }
    result = word;
    return 1;
}

} // namespace

uint16_t ems_present() {
    // Looking at the device header first keeps the program from calling into whatever the
    // vector points at when no expanded memory manager is loaded.
    const pc98::FarPointer vector = pc98::int21_get_vector(0x67);
    for (uint16_t i = 0; i < 8; ++i) {
        if (pc98::peekb(vector.seg, static_cast<uint16_t>(kDeviceNameOffset + i)) !=
            kDeviceName[i]) {
            return 0;
        }
    }
    return convention_b(pc98::int67_get_status().ah);
}

uint8_t ems_version() {
    const pc98::EmsRegs r = pc98::int67_version();
    return r.ah == 0 ? r.al : 0;
}

uint16_t ems_page_frame() {
    const pc98::EmsRegs r = pc98::int67_page_frame();
    return r.ah == 0 ? r.bx : 0;
}

uint16_t ems_unallocated_pages() {
    const pc98::EmsRegs r = pc98::int67_page_counts();
    return r.ah == 0 ? r.bx : 0;
}

uint16_t ems_allocate(uint16_t pages, uint16_t& handle) {
    const pc98::EmsRegs r = pc98::int67_allocate(pages);
    return convention_a(r.ah, r.dx, handle);
}

uint16_t ems_deallocate(uint16_t handle) {
    return convention_b(pc98::int67_deallocate(handle).ah);
}

uint16_t ems_map_page(uint16_t handle, uint8_t physical, uint16_t logical) {
    const uint8_t status = pc98::int67_map(physical, logical, handle).ah;
    if (logical == kUnmapPage) {
        return convention_b(status);
    }
    return status == 0 ? convention_b(status) : 0;
}

uint16_t ems_set_handle_name(uint16_t handle, const uint8_t* name8) {
    return convention_b(pc98::int67_set_handle_name(handle, name8).ah);
}

uint16_t ems_find_handle(const uint8_t* name8, uint16_t& handle) {
    const pc98::EmsRegs r = pc98::int67_find_handle(name8);
    return convention_a(r.ah, r.dx, handle);
}

uint16_t ems_handle_pages(uint16_t handle, uint16_t& pages) {
    const pc98::EmsRegs r = pc98::int67_handle_pages(handle);
    return convention_a(r.ah, r.bx, pages);
}

} // namespace editor
