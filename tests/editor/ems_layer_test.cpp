// The EMS access layer against the machine's EMS driver: detection by the device name, how each
// wrapper reads the driver's status, and what it stores.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "editor/frame/state.h"
#include "editor/restore/ems.h"
#include "editor_session.h"
#include "machine/loader.h"
#include "machine/machine.h"

namespace {

using namespace editor;

constexpr uint8_t kName[8] = {'T', 'O', 'V', 'A', 'R', 'B', 'U', 'F'};
constexpr uint8_t kOtherName[8] = {'N', 'O', 'B', 'O', 'D', 'Y', 0, 0};

class EmsLayer : public ::testing::Test, protected test_session::FreshProgram {
  protected:
    void boot(pc98::MachineConfig config = {}) { FreshProgram::boot(config); }
    uint16_t allocate(uint16_t pages) {
        uint16_t h = 0;
        EXPECT_EQ(ems_allocate(pages, h), 1);
        return h;
    }
};

TEST_F(EmsLayer, no_driver_is_absent_without_any_int67_call) {
    pc98::MachineConfig config;
    config.ems = pc98::EmsKind::none;
    boot(config);
    EXPECT_EQ(ems_present(), 0);
    EXPECT_EQ(m->counters.ems_calls, 0u);
}

TEST_F(EmsLayer, device_name_differing_in_any_byte_is_absent_without_any_int67_call) {
    for (uint16_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        boot();
        const pc98::FarPointer vector = pc98::int21_get_vector(0x67);
        const uint32_t at = uint32_t{vector.seg} * 16 + 10 + i;
        m->write8(at, static_cast<uint8_t>(m->read8(at) ^ 0x20)); // "emmXXXX0" is not it
        EXPECT_EQ(ems_present(), 0);
        EXPECT_EQ(m->counters.ems_calls, 0u);
    }
}

TEST_F(EmsLayer, present_reads_get_status_by_complement) {
    struct Case {
        bool forced;
        uint8_t status;
        bool present;
    };
    for (const Case c : {Case{false, 0, true}, Case{true, 0x80, true}, Case{true, 0x84, true},
                         Case{true, 0xFF, false}}) {
        SCOPED_TRACE(c.status);
        pc98::MachineConfig config;
        if (c.forced) {
            config.ems_faults = {
                {.at = 1, .status = c.status, .persistent = true, .function = 0x40}};
        }
        boot(config);
        EXPECT_EQ(ems_present() != 0, c.present);
        EXPECT_EQ(m->counters.ems_calls, 1u);
    }
}

TEST_F(EmsLayer, version_frame_and_free_pages_come_from_the_driver) {
    pc98::MachineConfig config;
    config.ems = pc98::EmsKind::lim32;
    config.ems_unallocated_limit = 100;
    boot(config);
    EXPECT_EQ(ems_version(), 0x32);
    EXPECT_EQ(ems_page_frame(), pc98::Ems::kFrameSegment);
    EXPECT_EQ(ems_unallocated_pages(), 100);

    boot();
    EXPECT_EQ(ems_version(), 0x40);
}

TEST_F(EmsLayer, refused_calls_store_nothing) {
    pc98::MachineConfig config;
    config.ems_pages = 100;
    boot(config);
    uint16_t handle = 0xBEEF;
    EXPECT_EQ(ems_allocate(145, handle), 0);
    EXPECT_EQ(handle, 0xBEEF);
    EXPECT_EQ(ems_find_handle(kName, handle), 0);
    EXPECT_EQ(handle, 0xBEEF);
    uint16_t pages = 0xBEEF;
    EXPECT_EQ(ems_handle_pages(0x7777, pages), 0);
    EXPECT_EQ(pages, 0xBEEF);
}

TEST_F(EmsLayer, named_handle_is_found_with_its_page_count) {
    boot();
    const uint16_t h = allocate(145);
    ASSERT_NE(ems_set_handle_name(h, kName), 0);
    uint16_t found = 0xBEEF;
    EXPECT_EQ(ems_find_handle(kOtherName, found), 0);
    ASSERT_EQ(ems_find_handle(kName, found), 1);
    EXPECT_EQ(found, h);
    uint16_t pages = 0;
    ASSERT_EQ(ems_handle_pages(h, pages), 1);
    EXPECT_EQ(pages, 145);
}

TEST_F(EmsLayer, unmap_unmaps_under_4_0_and_its_refusal_passes_under_3_2) {
    for (const pc98::EmsKind kind : {pc98::EmsKind::lim40, pc98::EmsKind::lim32}) {
        pc98::MachineConfig config;
        config.ems = kind;
        boot(config);
        const uint16_t h = allocate(4);
        ASSERT_NE(ems_map_page(h, 2, 3), 0);
        ASSERT_NE(m->ems.frame_byte(2 * 16384), nullptr);
        EXPECT_NE(ems_map_page(h, 2, kUnmapPage), 0);
        if (kind == pc98::EmsKind::lim40) {
            EXPECT_EQ(m->ems.frame_byte(2 * 16384), nullptr);
        } else {
            EXPECT_NE(m->ems.frame_byte(2 * 16384), nullptr) << "the page stays mapped";
        }
    }
}

// A refused mapping of a real page leaves the frame showing another page; the caller must learn
// of it whatever the status, or it copies into the wrong memory.
TEST_F(EmsLayer, refused_mapping_of_a_real_page_gives_zero_whatever_the_status) {
    for (uint8_t status : {uint8_t{0x80}, uint8_t{0x8A}, uint8_t{0x8B}, uint8_t{0xFF}}) {
        SCOPED_TRACE(status);
        pc98::MachineConfig config;
        config.ems_faults = {{.at = 1, .status = status, .function = 0x44}};
        boot(config);
        const uint16_t h = allocate(4);
        EXPECT_EQ(ems_map_page(h, 1, 2), 0);
        EXPECT_NE(ems_map_page(h, 1, 2), 0) << "the next mapping works";
    }
    boot();
    const uint16_t h = allocate(4);
    EXPECT_EQ(ems_map_page(h, 1, 4), 0) << "a page the handle does not own";
}

TEST_F(EmsLayer, refused_unmap_gives_zero_only_for_status_ff) {
    for (uint8_t status : {uint8_t{0x80}, uint8_t{0xFF}}) {
        SCOPED_TRACE(status);
        pc98::MachineConfig config;
        config.ems_faults = {{.at = 1, .status = status, .function = 0x44}};
        boot(config);
        const uint16_t h = allocate(4);
        EXPECT_EQ(ems_map_page(h, 1, kUnmapPage) != 0, status != 0xFF);
    }
}

TEST_F(EmsLayer, deallocate_and_set_name_fail_only_for_status_ff) {
    for (uint8_t status : {uint8_t{0xA1}, uint8_t{0xFF}}) {
        SCOPED_TRACE(status);
        pc98::MachineConfig config;
        config.ems_faults = {{.at = 1, .status = status, .persistent = true, .function = 0x53}};
        boot(config);
        const uint16_t h = allocate(1);
        EXPECT_EQ(ems_set_handle_name(h, kName) != 0, status != 0xFF);
    }
    boot();
    const uint16_t h = allocate(1);
    EXPECT_NE(ems_deallocate(h), 0);
    EXPECT_FALSE(m->ems.handles().at(h).allocated);
    EXPECT_NE(ems_deallocate(h), 0) << "an invalid handle (83h) is not status FFh";
}

} // namespace
