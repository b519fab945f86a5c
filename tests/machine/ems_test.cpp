// The EMS driver model: the function table with its status codes under LIM 3.2 and 4.0, handle
// names, the page frame, fault injection, and the saved state with its rejection of damaged,
// truncated and foreign bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "machine/crc32.h"
#include "machine/ems.h"
#include "machine/state_bytes.h"

namespace {

using pc98::Ems;
using pc98::EmsKind;
using pc98::EmsRegs;
using pc98::MachineConfig;

// Names are fixed fields of eight bytes, not C strings. This one fills the field and has no
// terminating zero; a shorter name such as kOther is padded with zeros. Eight zeros mean that the
// handle has no name.
const uint8_t kName[8] = {'T', 'O', 'V', 'A', 'R', 'B', 'U', 'F'};
const uint8_t kOther[8] = {'O', 'T', 'H', 'E', 'R', 0, 0, 0};
const uint8_t kUnnamed[8] = {};

// The default of 300 pages does not fit in one byte, so counts that go through the driver or the
// saved state have to keep their high byte: 300 is stored as 44, 1.
MachineConfig config(EmsKind kind, uint16_t pages = 300) {
    MachineConfig c;
    c.ems = kind;
    c.ems_pages = pages;
    return c;
}

// The driver takes its kind, page total and fault points from reset, so a new object is reset
// before a test makes any call on it.
std::unique_ptr<Ems> make_ems(const MachineConfig& c) {
    auto ems = std::make_unique<Ems>();
    ems->reset(c);
    return ems;
}

uint16_t allocate(Ems& ems, uint16_t pages) {
    const EmsRegs r = ems.allocate(pages);
    EXPECT_EQ(r.ah, 0);
    return r.dx;
}

TEST(EmsTest, status_frame_and_version_answer_per_driver_version) {
    struct Case {
        EmsKind kind;
        uint8_t version;
    };
    for (const Case c : {Case{EmsKind::lim32, 0x32}, Case{EmsKind::lim40, 0x40}}) {
        auto ems = make_ems(config(c.kind));
        EXPECT_EQ(ems->get_status().ah, 0);
        const EmsRegs frame = ems->page_frame();
        EXPECT_EQ(frame.ah, 0);
        // The frame is reported as a segment, not as a byte address: 0xE400 stands for address
        // 0xE4000. Its four pages of 16384 bytes are then reached through frame offsets 0 to
        // 65535.
        EXPECT_EQ(frame.bx, 0xE400);
        const EmsRegs v = ems->version();
        EXPECT_EQ(v.ah, 0);
        // The version byte carries one digit in each half, so 3.2 is 0x32 and 4.0 is 0x40.
        EXPECT_EQ(v.al, c.version);
        const EmsRegs counts = ems->page_counts();
        EXPECT_EQ(counts.bx, 300);
        EXPECT_EQ(counts.dx, 300);
    }
}

TEST(EmsTest, every_function_is_undefined_without_a_driver) {
    // A driver of kind none is still an object that can be reset and called. Calls answer 0x84
    // instead of crashing, and the frame has no bytes to point to.
    auto ems = make_ems(config(EmsKind::none));
    EXPECT_FALSE(ems->installed());
    EXPECT_EQ(ems->get_status().ah, 0x84);
    EXPECT_EQ(ems->allocate(1).ah, 0x84);
    EXPECT_EQ(ems->map(0, 0, 1).ah, 0x84);
    EXPECT_EQ(ems->find_handle(kName).ah, 0x84);
    EXPECT_EQ(ems->frame_byte(0), nullptr);
}

TEST(EmsTest, forced_get_status_and_unallocated_limit_are_reported) {
    MachineConfig c = config(EmsKind::lim40);
    // The fault is tied to function 0x40, the status call, and lasts from its first call on. The
    // page counts and the allocation below are other functions and go on working.
    c.ems_faults = {{.at = 1, .status = 0x80, .persistent = true, .function = 0x40}};
    c.ems_unallocated_limit = 144;
    auto ems = make_ems(c);
    EXPECT_EQ(ems->get_status().ah, 0x80);
    // The limit caps only the number reported as free, min(300, 144) = 144, while the total in dx
    // stays 300. It does not restrict allocation: the 200 pages taken next exceed 144 and are
    // still granted, which leaves 100 to report.
    EXPECT_EQ(ems->page_counts().bx, 144);
    EXPECT_EQ(ems->page_counts().dx, 300);
    allocate(*ems, 200);
    EXPECT_EQ(ems->page_counts().bx, 100); // below the limit the real count shows
}

TEST(EmsTest, allocation_refusals_have_their_status_codes) {
    for (EmsKind kind : {EmsKind::lim32, EmsKind::lim40}) {
        auto ems = make_ems(config(kind, 300));
        EXPECT_EQ(ems->allocate(0).ah, 0x89);
        // More than the machine's total and more than what is free are different refusals. 301 can
        // never be met with 300 pages and gives 0x87; 101 could be met on an idle machine but not
        // with 100 pages left, and gives 0x88.
        EXPECT_EQ(ems->allocate(301).ah, 0x87);
        allocate(*ems, 200);
        EXPECT_EQ(ems->allocate(101).ah, 0x88);
        EXPECT_EQ(ems->page_counts().bx, 100);
    }
}

TEST(EmsTest, allocation_runs_out_of_handles_at_254) {
    // With 1000 pages and one page for each handle, 746 pages are still free when the handles run
    // out, so the refusal can only come from the handle table.
    auto ems = make_ems(config(EmsKind::lim40, 1000));
    for (int i = 1; i <= 254; ++i) {
        // Numbers are handed out from 1 upwards, because handle 0 belongs to the system and exists
        // from the start.
        ASSERT_EQ(allocate(*ems, 1), i);
    }
    EXPECT_EQ(ems->allocate(1).ah, 0x85);
    EXPECT_EQ(ems->deallocate(17).ah, 0);
    // A freed number goes back into use. 17 is the only free one here, so the next allocation has
    // to return it.
    EXPECT_EQ(allocate(*ems, 1), 17);
}

TEST(EmsTest, new_pages_hold_the_fresh_page_pattern) {
    auto ems = make_ems(config(EmsKind::lim40));
    const uint16_t h = allocate(*ems, 2);
    ASSERT_EQ(ems->map(3, 1, h).ah, 0);
    // Frame offsets run through the four physical pages in order: 3 * 16384 + 100 = 49252 is byte
    // 100 of physical page 3, which now shows logical page 1.
    uint8_t* p = ems->frame_byte(3 * 16384 + 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, Ems::kFreshPageByte);
    // If the pattern were zero, a page nobody has written could not be told from one that was
    // cleared.
    EXPECT_NE(Ems::kFreshPageByte, 0);
}

TEST(EmsTest, mapping_refusals_have_their_status_codes) {
    auto ems = make_ems(config(EmsKind::lim40));
    const uint16_t h = allocate(*ems, 3);
    EXPECT_EQ(ems->map(0, 0, 99).ah, 0x83);
    EXPECT_EQ(ems->map(0, 0, 0).ah, 0x8A); // the system's handle owns no pages
    // Physical pages are numbered 0 to 3, so 4 is the first one outside the frame. The handle owns
    // logical pages 0 to 2, so 3 is the first one past its end, and that has a status of its own.
    EXPECT_EQ(ems->map(4, 0, h).ah, 0x8B);
    EXPECT_EQ(ems->map(0, 3, h).ah, 0x8A);
    EXPECT_EQ(ems->map(0, 2, h).ah, 0);
    // Refused calls count as well: four refusals and one success make five.
    EXPECT_EQ(ems->map_calls(), 5u);
}

TEST(EmsTest, frame_shows_the_mapped_page_and_nothing_when_unmapped) {
    auto ems = make_ems(config(EmsKind::lim40));
    const uint16_t h = allocate(*ems, 4);
    EXPECT_EQ(ems->frame_byte(0), nullptr);
    ASSERT_EQ(ems->map(1, 2, h).ah, 0);
    *ems->frame_byte(16384 + 5) = 0x42;
    // The frame is a view of the handle's own storage and not a copy, so a write at frame offset
    // 16384 + 5 shows up at byte 5 of logical page 2.
    EXPECT_EQ(ems->handles()[h].page(2)[5], 0x42);
    ASSERT_EQ(ems->map(2, 2, h).ah, 0); // the same page in two places
    EXPECT_EQ(*ems->frame_byte(2 * 16384 + 5), 0x42);
    // Unmapping acts on one physical page. The same logical page stays visible through physical
    // page 2, as the last check shows.
    EXPECT_EQ(ems->map(1, Ems::kUnmapPage, h).ah, 0);
    EXPECT_EQ(ems->frame_byte(16384 + 5), nullptr);
    EXPECT_NE(ems->frame_byte(2 * 16384 + 5), nullptr);
}

// A fresh page holds no bytes until a CPU write lands in it; until then every physical page
// that shows it reads the shared fresh page, and after it every one of them shows the written
// bytes, however it was mapped: directly, again after an unmap, or by a machine state's layout.
TEST(EmsTest, a_fresh_page_gets_its_bytes_at_the_first_write_wherever_it_is_shown) {
    struct Case {
        const char* name;
        uint16_t write_at; // the frame offset written, inside physical page 1
    };
    // The two ends of physical page 1: offset 16384 is byte 0 of the page and 32767 is byte 16383.
    // A slip in the page arithmetic would land in a neighbouring physical page.
    for (const Case c : {Case{"first byte", 16384}, Case{"last byte", 2 * 16384 - 1}}) {
        SCOPED_TRACE(c.name);
        auto ems = make_ems(config(EmsKind::lim40));
        const uint16_t h = allocate(*ems, 3);
        // Logical page 1 is shown three times, in physical pages 0, 1 and 3. Physical page 2 shows
        // a different logical page, which must not change when page 1 gets its bytes.
        ASSERT_EQ(ems->map(0, 1, h).ah, 0);
        ASSERT_EQ(ems->map(1, 1, h).ah, 0);
        ASSERT_EQ(ems->map(3, 1, h).ah, 0);
        ASSERT_EQ(ems->map(2, 2, h).ah, 0);
        pc98::StateBytes layout;
        // The layout is taken while logical page 1 still holds no bytes. Loading it after the
        // write must lead to the page's present bytes, so a layout may not bring back the shared
        // fresh page.
        ems->save_layout(layout);
        EXPECT_EQ(*ems->frame_read_byte(c.write_at), Ems::kFreshPageByte);
        EXPECT_TRUE(ems->handles()[h].fresh(1)) << "reading and mapping allocate nothing";

        *ems->frame_write_byte(c.write_at) = 0x5A;
        const uint16_t in_page = c.write_at % 16384;
        EXPECT_FALSE(ems->handles()[h].fresh(1));
        EXPECT_TRUE(ems->handles()[h].fresh(2));
        for (const int physical : {0, 1, 3}) {
            EXPECT_EQ(*ems->frame_read_byte(static_cast<uint16_t>(physical * 16384 + in_page)),
                      0x5A)
                << "physical page " << physical;
        }
        EXPECT_EQ(*ems->frame_read_byte(static_cast<uint16_t>(2 * 16384 + in_page)),
                  Ems::kFreshPageByte)
            << "another logical page, still fresh";
        // All fresh pages read from this one block. A write that reached it would change each
        // untouched page of each handle at once.
        EXPECT_EQ(Ems::fresh_page()[in_page], Ems::kFreshPageByte) << "the shared page is intact";

        // Unmapped and mapped again, and the layout loaded again, the page keeps its bytes.
        ASSERT_EQ(ems->map(0, Ems::kUnmapPage, h).ah, 0);
        ASSERT_EQ(ems->map(0, 1, h).ah, 0);
        EXPECT_EQ(*ems->frame_read_byte(in_page), 0x5A);
        // Physical page 1 is moved to logical page 0 first, so that the load below has something
        // to put back; without this the check after it would pass even if load_layout did nothing.
        ASSERT_EQ(ems->map(1, 0, h).ah, 0);
        pc98::StateReader in(layout.bytes());
        ems->load_layout(in);
        EXPECT_EQ(*ems->frame_read_byte(static_cast<uint16_t>(16384 + in_page)), 0x5A);
        *ems->frame_write_byte(static_cast<uint16_t>(3 * 16384 + in_page)) = 0x66;
        // The write went in through physical page 3. Reading it from the handle and through
        // physical page 0 proves that the views still share one storage after the reload.
        EXPECT_EQ(ems->handles()[h].page(1)[in_page], 0x66);
        EXPECT_EQ(*ems->frame_read_byte(in_page), 0x66);
    }
}

TEST(EmsTest, a_page_written_then_deallocated_comes_back_fresh) {
    // The machine has only four pages and the handle takes them all, so the second allocation must
    // get the same pages back, and old contents would show.
    auto ems = make_ems(config(EmsKind::lim40, 4));
    const uint16_t h = allocate(*ems, 4);
    ASSERT_EQ(ems->map(0, 3, h).ah, 0);
    ASSERT_EQ(ems->map(1, 3, h).ah, 0);
    *ems->frame_write_byte(100) = 0x11;
    ASSERT_EQ(ems->deallocate(h).ah, 0);
    // Deallocation clears both physical pages that showed the page, so neither reading nor writing
    // finds a byte behind them.
    EXPECT_EQ(ems->frame_read_byte(100), nullptr);
    EXPECT_EQ(ems->frame_write_byte(16384 + 100), nullptr) << "a write to the frame is dropped";
    const uint16_t again = allocate(*ems, 4);
    ASSERT_EQ(ems->map(1, 3, again).ah, 0);
    EXPECT_EQ(*ems->frame_read_byte(16384 + 100), Ems::kFreshPageByte);
    EXPECT_TRUE(ems->handles()[again].fresh(3));
}

TEST(EmsTest, unmapping_with_ffff_is_refused_by_a_32_driver_and_the_page_stays) {
    auto ems = make_ems(config(EmsKind::lim32));
    const uint16_t h = allocate(*ems, 1);
    ASSERT_EQ(ems->map(0, 0, h).ah, 0);
    // A 3.2 driver does not know the unmap value and takes it for an ordinary logical page number,
    // far beyond the one page this handle owns: hence 0x8A, the status for a bad logical page.
    EXPECT_EQ(ems->map(0, Ems::kUnmapPage, h).ah, 0x8A);
    EXPECT_NE(ems->frame_byte(0), nullptr);
}

TEST(EmsTest, nth_mapping_call_fails_with_the_injected_status) {
    struct Case {
        bool sticky;
        uint8_t expected[5];
    };
    // The third call is the first to fail in both cases. A fault that is not persistent strikes
    // once, and calls four and five succeed; a persistent one goes on failing.
    for (const Case c : {Case{false, {0, 0, 0xFF, 0, 0}}, Case{true, {0, 0, 0xFF, 0xFF, 0xFF}}}) {
        MachineConfig cfg = config(EmsKind::lim40);
        // Counting is limited to function 0x44, the mapping call, and begins at 1, so the
        // allocation below does not use up one of the three.
        cfg.ems_faults = {{.at = 3, .status = 0xFF, .persistent = c.sticky, .function = 0x44}};
        auto ems = make_ems(cfg);
        const uint16_t h = allocate(*ems, 2);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(ems->map(1, static_cast<uint16_t>(i % 2), h).ah, c.expected[i])
                << "call " << i + 1 << (c.sticky ? " sticky" : "");
        }
        EXPECT_EQ(ems->map_calls(), 5u);
    }
}

// Without a function a fault point counts every call of the driver, whatever its function.
TEST(EmsTest, a_fault_point_without_a_function_counts_every_call) {
    MachineConfig cfg = config(EmsKind::lim40);
    // Here persistent is left out, so the fault strikes once: the status call is the first, the
    // page frame the second and the allocation the third.
    cfg.ems_faults = {{.at = 3, .status = 0x80}};
    auto ems = make_ems(cfg);
    EXPECT_EQ(ems->get_status().ah, 0);
    EXPECT_EQ(ems->page_frame().ah, 0);
    EXPECT_EQ(ems->allocate(1).ah, 0x80); // the third call fails and allocates nothing
    EXPECT_EQ(ems->free_pages(), 300);
    EXPECT_EQ(ems->allocate(1).ah, 0);
}

TEST(EmsTest, failed_mapping_leaves_the_frame_as_it_was) {
    MachineConfig cfg = config(EmsKind::lim40);
    cfg.ems_faults = {{.at = 2, .status = 0x80, .function = 0x44}};
    auto ems = make_ems(cfg);
    const uint16_t h = allocate(*ems, 2);
    ASSERT_EQ(ems->map(0, 0, h).ah, 0);
    *ems->frame_byte(0) = 7;
    // The refused call asks for logical page 1 where page 0 is shown. Had the driver switched
    // before failing, the byte read next would be the fresh pattern and not 7.
    EXPECT_EQ(ems->map(0, 1, h).ah, 0x80);
    EXPECT_EQ(*ems->frame_byte(0), 7);
}

TEST(EmsTest, deallocation_frees_pages_clears_the_name_and_unmaps) {
    auto ems = make_ems(config(EmsKind::lim40, 300));
    const uint16_t h = allocate(*ems, 145);
    ASSERT_EQ(ems->set_handle_name(h, kName).ah, 0);
    ASSERT_EQ(ems->map(0, 0, h).ah, 0);
    EXPECT_EQ(ems->deallocate(h).ah, 0);
    EXPECT_EQ(ems->page_counts().bx, 300);
    EXPECT_EQ(ems->frame_byte(0), nullptr);
    EXPECT_EQ(ems->find_handle(kName).ah, 0xA0);
    // Once freed, the number is no longer a valid handle, so a second release and a page query
    // both answer 0x83 until it is allocated again.
    EXPECT_EQ(ems->deallocate(h).ah, 0x83);
    EXPECT_EQ(ems->handle_pages(h).ah, 0x83);
    EXPECT_EQ(ems->deallocate(0).ah, 0); // the system's handle stays
    EXPECT_EQ(ems->handle_pages(0).bx, 0);
}

TEST(EmsTest, handle_pages_reports_the_count) {
    auto ems = make_ems(config(EmsKind::lim32));
    const uint16_t h = allocate(*ems, 145);
    const EmsRegs r = ems->handle_pages(h);
    EXPECT_EQ(r.ah, 0);
    EXPECT_EQ(r.bx, 145);
    // 200 lies within the range of handle numbers but was never handed out, and that alone makes
    // it invalid.
    EXPECT_EQ(ems->handle_pages(200).ah, 0x83);
}

TEST(EmsTest, names_need_a_40_driver) {
    auto ems = make_ems(config(EmsKind::lim32));
    const uint16_t h = allocate(*ems, 1);
    EXPECT_EQ(ems->set_handle_name(h, kName).ah, 0x84);
    EXPECT_EQ(ems->find_handle(kName).ah, 0x84);
}

TEST(EmsTest, names_are_found_and_kept_unique) {
    auto ems = make_ems(config(EmsKind::lim40));
    const uint16_t a = allocate(*ems, 1);
    const uint16_t b = allocate(*ems, 1);
    EXPECT_EQ(ems->find_handle(kName).ah, 0xA0);
    EXPECT_EQ(ems->set_handle_name(a, kName).ah, 0);
    EXPECT_EQ(ems->set_handle_name(a, kName).ah, 0); // renaming to its own name is fine
    EXPECT_EQ(ems->set_handle_name(b, kName).ah, 0xA1);
    // The refused naming before this left b without a name, so it can still take another one.
    EXPECT_EQ(ems->set_handle_name(b, kOther).ah, 0);
    // By now kOther belongs to b, so this call is wrong in two ways. 0x83 shows that the handle is
    // checked before the name is compared with others.
    EXPECT_EQ(ems->set_handle_name(99, kOther).ah, 0x83);
    const EmsRegs found = ems->find_handle(kName);
    EXPECT_EQ(found.ah, 0);
    EXPECT_EQ(found.dx, a);
    EXPECT_EQ(ems->find_handle(kOther).dx, b);
    // Both handles have names at this point, yet the answer is 0xA1 and not 0xA0: a search for the
    // empty name is refused as such, not reported as finding nothing.
    EXPECT_EQ(ems->find_handle(kUnnamed).ah, 0xA1);
    // Unnamed is not a name: several handles may be unnamed.
    EXPECT_EQ(ems->set_handle_name(a, kUnnamed).ah, 0);
    EXPECT_EQ(ems->set_handle_name(b, kUnnamed).ah, 0);
}

TEST(EmsTest, injected_naming_failure_names_nothing) {
    MachineConfig cfg = config(EmsKind::lim40);
    cfg.ems_faults = {{.at = 1, .status = 0x80, .persistent = true, .function = 0x53}};
    auto ems = make_ems(cfg);
    const uint16_t h = allocate(*ems, 1);
    EXPECT_EQ(ems->set_handle_name(h, kName).ah, 0x80);
    // The fault covers only naming, function 0x53, so the search runs normally and reports that no
    // handle got the name.
    EXPECT_EQ(ems->find_handle(kName).ah, 0xA0);
}

// ---- Saved state ----------------------------------------------------------------------------

TEST(Crc32, is_the_zlib_one) {
    const std::string s = "123456789";
    // 0xCBF43926 is the well-known check value of this CRC for the nine digits. With no bytes the
    // initial and final inversions cancel out, so the result is 0 and the null pointer is not
    // read.
    EXPECT_EQ(pc98::crc32(reinterpret_cast<const uint8_t*>(s.data()), s.size()), 0xCBF43926u);
    EXPECT_EQ(pc98::crc32(nullptr, 0), 0u);
}

// Eight bytes at a time with a byte-wise tail: every length around the eight-byte steps, from
// every alignment, against the plain bit-by-bit definition.
TEST(Crc32, matches_the_bitwise_definition_at_every_length_and_alignment) {
    // The reference takes the low bit first: the register starts with all bits set, is shifted
    // right once per bit with the polynomial mixed in when a 1 drops out, and is inverted at the
    // end.
    auto bitwise = [](const uint8_t* p, size_t n) {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; ++i) {
            c ^= p[i];
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
        }
        return c ^ 0xFFFFFFFFu;
    };
    // The largest offset, 7, plus the largest length, 64, ends at byte 71, inside these 72.
    std::vector<uint8_t> bytes(64 + 8);
    uint32_t x = 12345;
    for (uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        // The top byte is used because the low bits of such a generator repeat after very few
        // steps.
        b = static_cast<uint8_t>(x >> 24);
    }
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t n = 0; n <= 64; ++n) {
            EXPECT_EQ(pc98::crc32(bytes.data() + offset, n), bitwise(bytes.data() + offset, n))
                << "offset " << offset << ", " << n << " bytes";
        }
    }
}

// Rewrites the trailing checksum, so that a test reaches the structural checks behind it.
void reseal(std::vector<uint8_t>& bytes) {
    // The buffer must hold at least four bytes; with fewer, this unsigned subtraction would wrap
    // round to a huge length.
    const size_t body = bytes.size() - 4;
    const uint32_t crc = pc98::crc32(bytes.data(), body);
    for (int i = 0; i < 4; ++i) {
        // The checksum is stored low byte first, like the other numbers of the format.
        bytes[body + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
}

// Holds two drivers with different contents: source gives the bytes to load, and target has live
// handles, a name, a mapping and a written byte, so that damage done by a refused load can be
// seen.
class EmsStateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        source = make_ems(config(EmsKind::lim40, 300));
        const uint16_t a = allocate(*source, 3);
        const uint16_t b = allocate(*source, 2);
        const uint16_t c = allocate(*source, 1);
        source->set_handle_name(a, kName);
        source->set_handle_name(c, kOther);
        source->deallocate(b); // leaves a gap: handles 1 and 3
        source->map(0, 2, a);
        for (uint16_t i = 0; i < 16384; ++i) {
            // Writes a pattern through the frame into logical page 2 of handle 1. It repeats after
            // 256 bytes, and byte 1000 holds 7000 mod 256 = 88, which the round trip reads back.
            source->frame_byte(i)[0] = static_cast<uint8_t>(i * 7);
        }
        saved = source->save_state();

        target = make_ems(config(EmsKind::lim40, 300));
        const uint16_t t = allocate(*target, 5);
        target->set_handle_name(t, kOther);
        target->map(1, 4, t);
        *target->frame_byte(16384) = 0x99;
        // Taken last, after the name and the written byte, because expect_refused compares the
        // target with these bytes.
        target_before = target->save_state();
    }

    // A refused load names its reason on one line and leaves the target exactly as it was.
    void expect_refused(const std::vector<uint8_t>& bytes, const std::string& what) {
        std::string error;
        EXPECT_FALSE(target->load_state(bytes, error)) << what;
        EXPECT_FALSE(error.empty()) << what;
        EXPECT_EQ(error.find('\n'), std::string::npos) << what;
        EXPECT_EQ(target->save_state(), target_before) << what;
        // The saved bytes say nothing about mappings, so comparing them would miss a load that
        // unmapped the frame before failing. The mapping and its byte are therefore checked
        // directly.
        ASSERT_NE(target->frame_byte(16384), nullptr) << what;
        EXPECT_EQ(*target->frame_byte(16384), 0x99) << what;
    }

    std::unique_ptr<Ems> source;
    std::unique_ptr<Ems> target;
    std::vector<uint8_t> saved;
    std::vector<uint8_t> target_before;
};

TEST_F(EmsStateTest, round_trip_restores_handles_names_and_pages_unmapped) {
    std::string error;
    ASSERT_TRUE(target->load_state(saved, error)) << error;
    EXPECT_EQ(target->save_state(), saved);
    const EmsRegs found = target->find_handle(kName);
    ASSERT_EQ(found.ah, 0);
    EXPECT_EQ(found.dx, 1);
    EXPECT_EQ(target->find_handle(kOther).dx, 3);
    EXPECT_EQ(target->handle_pages(1).bx, 3);
    EXPECT_EQ(target->handle_pages(2).ah, 0x83);
    // Three pages for handle 1 and one for handle 3 leave 300 - 4 = 296. The five pages the target
    // owned before the load are gone, not added.
    EXPECT_EQ(target->page_counts().bx, 296);
    EXPECT_EQ(target->frame_byte(16384), nullptr); // mappings are not saved
    ASSERT_EQ(target->map(0, 2, 1).ah, 0);
    EXPECT_EQ(target->frame_byte(0)[1000], static_cast<uint8_t>(1000 * 7));
    // The next allocation takes the free handle 2.
    EXPECT_EQ(allocate(*target, 1), 2);
}

// A page nothing wrote is saved as its fresh bytes; loaded, it holds no bytes of its own, and
// saved again it gives the same file. A page written with the fresh byte is saved alike.
TEST(EmsStateFreshTest, untouched_pages_save_as_fresh_bytes_and_load_without_bytes) {
    auto source = make_ems(config(EmsKind::lim40, 300));
    const uint16_t h = allocate(*source, 3);
    source->set_handle_name(h, kName);
    source->map(0, 1, h);
    *source->frame_write_byte(7) = 0x33;
    source->map(1, 2, h);
    *source->frame_write_byte(16384 + 9) = Ems::kFreshPageByte;
    const std::vector<uint8_t> saved = source->save_state();

    // The expected file is built by hand so that the format cannot drift unnoticed: eight bytes of
    // magic, version 1 as a word, the driver kind, and a zero byte.
    std::vector<uint8_t> expected = {'E', 'M', 'S', 'S', 'T', 'A', 'T', 'E', 1, 0, 2, 0};
    // The header ends with the total, 44 + 256 = 300, and the number of handles, 1. The record
    // then begins with its handle number, 1.
    expected.insert(expected.end(), {44, 1, 1, 0, 1, 0});
    expected.insert(expected.end(), kName, kName + 8);
    expected.insert(expected.end(), {3, 0});
    expected.resize(expected.size() + 3 * 16384, Ems::kFreshPageByte);
    // 16 header bytes, 12 for the record's fixed part and one whole page come before logical page
    // 1, so its byte 7 is at 16419.
    expected[16 + 12 + 16384 + 7] = 0x33;
    const uint32_t crc = pc98::crc32(expected.data(), expected.size());
    for (int i = 0; i < 4; ++i) {
        expected.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    }
    EXPECT_EQ(saved, expected);

    auto target = make_ems(config(EmsKind::lim40, 300));
    std::string error;
    ASSERT_TRUE(target->load_state(saved, error)) << error;
    EXPECT_TRUE(target->handles()[h].fresh(0));
    EXPECT_FALSE(target->handles()[h].fresh(1));
    // Page 2 had bytes of its own in the source, but they all equalled the pattern. The file
    // cannot show the difference, so loading makes such a page fresh.
    EXPECT_TRUE(target->handles()[h].fresh(2));
    EXPECT_EQ(target->save_state(), saved);
    ASSERT_EQ(target->map(2, 2, h).ah, 0);
    EXPECT_EQ(*target->frame_read_byte(2 * 16384 + 9), Ems::kFreshPageByte);
}

TEST_F(EmsStateTest, empty_state_round_trips) {
    auto empty = make_ems(config(EmsKind::lim40, 300));
    std::string error;
    // The target owned five pages and a name before this. Loading replaces its contents, so a
    // state without handles gives all 300 pages back.
    ASSERT_TRUE(target->load_state(empty->save_state(), error)) << error;
    EXPECT_EQ(target->page_counts().bx, 300);
    EXPECT_EQ(target->find_handle(kOther).ah, 0xA0);
}

TEST_F(EmsStateTest, truncated_states_are_refused) {
    // The cuts fall at the format's edges: 8 ends the magic, 16 the header, 28 the first record's
    // fixed part, and 19 is one byte short of a header with a checksum. The last two take off the
    // checksum with a data byte, and a single byte.
    for (size_t n :
         {size_t{0}, size_t{1}, size_t{8}, size_t{15}, size_t{16}, size_t{19}, size_t{27},
          size_t{28}, saved.size() / 2, saved.size() - 5, saved.size() - 1}) {
        expect_refused(std::vector<uint8_t>(saved.begin(), saved.begin() + n),
                       "truncated to " + std::to_string(n));
    }
}

TEST_F(EmsStateTest, any_changed_byte_is_refused) {
    std::mt19937 rng(12);
    std::vector<size_t> positions;
    // The first 64 bytes are covered one by one: the header, the first record's fixed part and 36
    // bytes of page data. Random positions then sample the large rest.
    for (size_t i = 0; i < 64; ++i) {
        positions.push_back(i);
    }
    for (int i = 0; i < 64; ++i) {
        positions.push_back(rng() % saved.size());
    }
    positions.push_back(saved.size() - 1);
    for (size_t pos : positions) {
        std::vector<uint8_t> bad = saved;
        // XOR with a value from 1 to 255 always changes the byte; a plain random value could equal
        // the old one and leave the state valid.
        bad[pos] ^= static_cast<uint8_t>(1 + rng() % 255);
        expect_refused(bad, "byte " + std::to_string(pos) + " changed");
    }
}

TEST_F(EmsStateTest, foreign_bytes_are_refused) {
    std::mt19937 rng(4);
    std::vector<uint8_t> noise(5000);
    for (auto& b : noise) {
        b = static_cast<uint8_t>(rng());
    }
    expect_refused(noise, "noise");
    std::vector<uint8_t> text = {'E', 'M', 'S', 'S', 'T', 'A', 'T', 'E', '\n'};
    expect_refused(text, "magic only");
    std::vector<uint8_t> appended = saved;
    appended.push_back(0);
    expect_refused(appended, "a byte appended");
}

TEST_F(EmsStateTest, states_for_another_driver_or_size_are_refused) {
    struct Case {
        const char* what;
        EmsKind kind;
        uint16_t pages;
    };
    const Case cases[] = {
        {"other total", EmsKind::lim40, 299},
        {"version 3.2", EmsKind::lim32, 300},
        {"no driver", EmsKind::none, 300},
    };
    for (const Case& c : cases) {
        auto other = make_ems(config(c.kind, c.pages));
        // Saving works even without a driver, which lets the same before-and-after comparison
        // serve all three cases.
        const std::vector<uint8_t> before = other->save_state();
        std::string error;
        EXPECT_FALSE(other->load_state(saved, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ(other->save_state(), before) << c.what;
    }
}

// Bytes with a correct checksum that still do not describe a possible driver state.
TEST_F(EmsStateTest, sealed_but_impossible_states_are_refused) {
    // Layout: header 16 bytes; first record at 16: handle word, name 8, page count word.
    auto with = [&](size_t pos, std::initializer_list<uint8_t> bytes) {
        // Overwrites bytes in place, so the length stays as it was, and then corrects the
        // checksum. What refuses the load is then the altered field and not the CRC.
        std::vector<uint8_t> v = saved;
        size_t i = pos;
        for (uint8_t b : bytes) {
            v[i++] = b;
        }
        reseal(v);
        return v;
    };
    // The second record starts after the header, the first record's 12 bytes and its three pages,
    // at 49180. It belongs to handle 3, as handle 2 was freed.
    const size_t second = 16 + 12 + 3 * 16384;
    expect_refused(with(8, {2, 0}), "unknown version");
    expect_refused(with(10, {7}), "unknown kind");
    expect_refused(with(11, {1}), "reserved byte set");
    expect_refused(with(14, {0xFF, 0}), "too many handles");
    // The count word is at 14 and really holds 2. One more would need a record that is not there;
    // one less would leave bytes over after the last record.
    expect_refused(with(14, {3, 0}), "more handles than records");
    expect_refused(with(14, {1, 0}), "fewer handles than records");
    expect_refused(with(16, {0, 0}), "handle 0");
    expect_refused(with(16, {0xFF, 0}), "handle 255");
    expect_refused(with(second, {1, 0}), "handle twice");
    expect_refused(with(16 + 10, {0xFF, 0xFF}), "65535 pages");
    expect_refused(with(16 + 10, {4, 0}), "more pages than the bytes hold");
    expect_refused(with(second + 2, {'T', 'O', 'V', 'A', 'R', 'B', 'U', 'F'}), "same name");

    // A sealed state whose handles own more pages than the machine has.
    auto big = make_ems(config(EmsKind::lim40, 300));
    allocate(*big, 300);
    std::vector<uint8_t> over = big->save_state();
    over[12] = 44; // total pages 300 -> 300 - 256 = 44
    over[13] = 0;
    reseal(over);
    // This machine has 44 pages, the same as the altered total, so the comparison of totals passes
    // and only the 300 pages owned by the handle can cause the refusal.
    auto small = make_ems(config(EmsKind::lim40, 44));
    const std::vector<uint8_t> before = small->save_state();
    std::string error;
    EXPECT_FALSE(small->load_state(over, error));
    EXPECT_EQ(small->save_state(), before);
}

// Random damage, resealed or not: every load either succeeds or leaves the state alone.
TEST_F(EmsStateTest, mutated_states_never_crash_or_half_load) {
    std::mt19937 rng(77);
    const std::vector<uint8_t> header(saved.begin(), saved.begin() + 64);
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> v = saved;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // Edits stay within the first 40 bytes, where the header and the first record's fields
            // lie; spread over the whole file they would mostly hit page data.
            v[rng() % 40] = static_cast<uint8_t>(rng());
        }
        if (rng() % 3 == 0) {
            // The new length is between 16 and one less than the old one, so the header remains
            // but the checksum may be cut off.
            v.resize(16 + rng() % (v.size() - 16));
        }
        if (v.size() >= 20 && rng() % 2 == 0) {
            reseal(v);
        }
        std::string error;
        if (target->load_state(v, error)) {
            // Some edits give a valid state, for instance a resealed change to page data alone.
            // The target is then rebuilt just as SetUp made it, so target_before holds for the
            // next round.
            target = make_ems(config(EmsKind::lim40, 300));
            const uint16_t t = allocate(*target, 5);
            target->set_handle_name(t, kOther);
            target->map(1, 4, t);
            *target->frame_byte(16384) = 0x99;
        } else {
            ASSERT_EQ(target->save_state(), target_before);
        }
    }
}

} // namespace
