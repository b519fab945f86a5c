// The expanded memory driver (LIM EMS 3.2 or 4.0): 16 KiB logical pages owned by handles, a page
// frame of four physical pages in the real-mode address space, 8-byte handle names, and the
// documented status codes. Expanded memory outlives the program: its state can be written out
// and read back by the host between runs.
//
// Choices of this model:
// - Handle 0 belongs to the operating system and owns no pages; programs get handles 1..254
//   (255 handles in all). Releasing handle 0 succeeds and changes nothing.
// - Allocating zero pages is refused with 89h by both versions.
// - Freshly allocated pages are filled with kFreshPageByte, not zero, so that a program that
//   counts on zeroed expanded memory shows its fault. A page holds no bytes of its own until
//   something writes it: until then it reads as one shared page of that byte (a program
//   typically allocates far more pages than it fills).
// - Every function answers 84h (undefined function) when no driver is installed.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "machine/config.h"
#include "machine/fault.h"
#include "machine/pages.h"
#include "machine/services.h"
#include "machine/state_bytes.h"

namespace pc98 {

// Driver status codes (AH).
namespace ems_status {
constexpr uint8_t kOk = 0x00;
constexpr uint8_t kInternalError = 0x80;
constexpr uint8_t kInvalidHandle = 0x83;
constexpr uint8_t kUndefinedFunction = 0x84;
constexpr uint8_t kNoFreeHandles = 0x85;
constexpr uint8_t kMoreThanTotal = 0x87;
constexpr uint8_t kMoreThanFree = 0x88;
constexpr uint8_t kZeroPages = 0x89;
constexpr uint8_t kInvalidLogicalPage = 0x8A;
constexpr uint8_t kInvalidPhysicalPage = 0x8B;
constexpr uint8_t kNameNotFound = 0xA0;
constexpr uint8_t kNameExists = 0xA1; // also: the search was for the all-zero (unnamed) name
} // namespace ems_status

class Ems {
  public:
    static constexpr uint32_t kPageBytes = 16384;
    static constexpr uint16_t kFrameSegment = 0xE400; // 64 KiB frame at E4000h..F3FFFh
    static constexpr int kPhysicalPages = 4;
    static constexpr int kHandleSlots = 255; // handle 0 (the system's) and 1..254
    static constexpr uint16_t kUnmapPage = 0xFFFF;
    static constexpr uint8_t kFreshPageByte = 0xE5;

    // Saved-state format (frozen; a change needs a new version): "EMSSTATE", version word,
    // kind byte (1 LIM 3.2, 2 LIM 4.0), a zero byte, total pages, allocated handle count, then
    // for each allocated handle other than 0, in increasing order: handle number, 8-byte name,
    // page count and the pages' bytes; last a CRC-32 of everything before it. Words and the
    // CRC are little-endian.
    static constexpr uint16_t kStateVersion = 1;

    Ems() = default;
    // The frame points into this object's own pages.
    Ems(const Ems&) = delete;
    Ems& operator=(const Ems&) = delete;

    void reset(const MachineConfig& config);
    bool installed() const { return kind_ != EmsKind::none; }
    EmsKind kind() const { return kind_; }

    EmsRegs get_status();
    EmsRegs page_frame();
    EmsRegs page_counts();
    EmsRegs allocate(uint16_t pages);
    EmsRegs map(uint8_t physical, uint16_t logical, uint16_t handle);
    EmsRegs deallocate(uint16_t handle);
    EmsRegs version();
    EmsRegs handle_pages(uint16_t handle);
    EmsRegs set_handle_name(uint16_t handle, const uint8_t* name8);
    EmsRegs find_handle(const uint8_t* name8);

    // The bytes a CPU read of the page frame reaches: offset 0..65535 in the frame. nullptr
    // when that physical page is unmapped (reads then give FFh).
    const uint8_t* frame_read_byte(uint16_t offset) const {
        const uint8_t* page = frame_read_[offset / kPageBytes];
        return page != nullptr ? page + offset % kPageBytes : nullptr;
    }
    // The same for a CPU write, nullptr when unmapped (the write is dropped): a fresh page is
    // given its own bytes first, and the logical page the byte lies in is stamped.
    uint8_t* frame_write_byte(uint16_t offset) {
        const unsigned physical = offset / kPageBytes;
        uint8_t* page = frame_bytes_[physical];
        if (page == nullptr) {
            if (frame_read_[physical] == nullptr) {
                return nullptr;
            }
            page = own_frame_page(physical);
        }
        *frame_stamps_[physical] = stamp_now();
        return page + offset % kPageBytes;
    }
    // For a host or a test that reads or writes the frame itself: the byte, in a page given its
    // own bytes, not stamped; nullptr when unmapped.
    uint8_t* frame_byte(uint16_t offset) {
        const unsigned physical = offset / kPageBytes;
        if (frame_read_[physical] == nullptr) {
            return nullptr;
        }
        uint8_t* page = frame_bytes_[physical];
        return (page != nullptr ? page : own_frame_page(physical)) + offset % kPageBytes;
    }
    // The kPageBytes bytes of kFreshPageByte every fresh page reads as.
    static const uint8_t* fresh_page();

    // Writes through the frame are stamped with the write clock's periods (see pages.h);
    // fresh pages count as written when they appear.
    // A logical page for a host's machine states: its bytes to write (given their own storage
    // if the page was fresh), to read (fresh_page() while fresh; neither allocates), both
    // nullptr when the handle has no such page, and whether it was written since a moment of
    // the clock. A host that writes a page itself stamps it with stamp_page.
    uint8_t* page_bytes(uint16_t handle, uint16_t logical);
    const uint8_t* page_view(uint16_t handle, uint16_t logical) const;
    bool page_written_since(uint16_t handle, uint16_t logical, uint32_t moment) const {
        return handles_[handle].stamps[logical] >= moment;
    }
    void stamp_page(uint16_t handle, uint16_t logical) {
        handles_[handle].stamps[logical] = stamp_now();
    }
    // The driver's registers and its handles' allocation, names and page counts, without the
    // pages' bytes. Loading gives every handle the page count saved (dropping pages beyond it,
    // adding fresh ones) and maps the frame as it was.
    void save_layout(StateBytes& out) const;
    void load_layout(StateReader& in);

    // Persistent state: handles, their names and pages. The format is the model's own.
    std::vector<uint8_t> save_state() const;
    // The largest save_state() this driver can give: every handle allocated, every page in use.
    // A state file larger than this cannot be for this machine.
    size_t max_state_bytes() const;
    // Replaces the state; on failure returns false with a one-line reason and changes nothing.
    // A state written for another driver version or another total page count is refused. The
    // loaded handles start unmapped.
    bool load_state(const std::vector<uint8_t>& bytes, std::string& error);

    // Test view. handles()[n] is handle n.
    class Handle {
      public:
        bool allocated = false;
        std::array<uint8_t, 8> name{};
        std::vector<uint32_t> stamps; // one per page, see frame_write_byte

        size_t page_count() const { return pages_.size(); }
        // A page's bytes as the program sees them (the shared fresh page while fresh).
        std::span<const uint8_t, kPageBytes> page(size_t logical) const {
            const std::vector<uint8_t>& own = pages_.at(logical);
            return std::span<const uint8_t, kPageBytes>(own.empty() ? fresh_page() : own.data(),
                                                        kPageBytes);
        }
        // Whether a page still holds no bytes of its own.
        bool fresh(size_t logical) const { return pages_.at(logical).empty(); }

      private:
        friend class Ems;
        std::vector<std::vector<uint8_t>> pages_; // empty while fresh, else kPageBytes
    };
    const std::vector<Handle>& handles() const { return handles_; }
    uint32_t map_calls() const { return map_calls_; }
    uint16_t free_pages() const;
    uint16_t total_pages() const { return total_pages_; }

    struct Mapping {
        int32_t handle = -1;
        uint16_t logical = 0;
    };

  private:
    bool valid_handle(uint16_t handle) const;
    static uint32_t stamp_now() { return hot::write_period; }

    EmsKind kind_ = EmsKind::none;
    uint16_t total_pages_ = 0;
    // Counts one call of `function` of the installed driver; true with r the status of an
    // injected failure.
    bool injected(uint8_t function, EmsRegs& r);
    FaultCounter faults_;
    int32_t unallocated_limit_ = -1;
    std::vector<Handle> handles_;
    std::array<Mapping, 4> frame_{};
    // The bytes of the page each physical page shows, kept with frame_ so that a CPU access
    // to the frame is one lookup: to read (the fresh page while fresh) and to write (nullptr
    // while fresh), both nullptr while unmapped.
    std::array<const uint8_t*, 4> frame_read_{};
    std::array<uint8_t*, 4> frame_bytes_{};
    std::array<uint32_t*, 4> frame_stamps_{};
    void set_mapping(int physical, Mapping mapping);
    // Gives a logical page its own bytes (kFreshPageByte) if it is fresh, and every physical
    // page that shows it the new bytes.
    uint8_t* own_page(uint16_t handle, uint16_t logical);
    uint8_t* own_frame_page(unsigned physical);
    void clear_mappings();
    uint32_t map_calls_ = 0;
};

} // namespace pc98
