// Restore mode against the machine: the restore list on the text screen, the preview drawn from
// expanded memory, the keys of the mode, and what the mode does without a usable buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/display/renderer.h"
#include "editor/document/planes.h"
#include "editor/frame/modes.h"
#include "editor/frame/startup.h"
#include "editor/frame/state.h"
#include "editor/restore/ems.h"
#include "editor/restore/mode.h"
#include "editor/restore/store.h"
#include "editor/text/text.h"
#include "editor_session.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "restore_session.h"

namespace {

namespace key = pc98::key_words;

using namespace editor;

using test_session::kInitMaps;
using test_session::kTakeMaps;

class RestoreMode : public ::testing::Test, protected test_session::FreshRestoreProgram {
  protected:
    void boot(pc98::MachineConfig config = {}) {
        FreshRestoreProgram::boot(config);
        ASSERT_EQ(restore_buffer_init(), 1);
    }

    uint32_t plane_base(int i) const { return uint32_t{plane_set().entry[i].seg} * 16; }
    // Layer 0, layer 1 and the mask all vary from byte to byte, so the composite mixes both
    // layers within every group.
    void fill_planes(int seed) {
        for (int i = 0; i < kPlaneCount; ++i) {
            for (uint32_t b = 0; b < kPlaneBytes; ++b) {
                m->write8(plane_base(i) + b,
                          static_cast<uint8_t>(b * 37 + (b >> 7) * 11 + i * 53 + seed * 97));
            }
        }
    }
    std::vector<uint8_t> planes() {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < kPlaneCount; ++i) {
            for (uint32_t b = 0; b < kPlaneBytes; ++b) {
                bytes.push_back(m->read8(plane_base(i) + b));
            }
        }
        return bytes;
    }
    // Composite colour of picture pixel (x, y) of a document as planes() gives it.
    static uint8_t composite(const std::vector<uint8_t>& doc, int x, int y) {
        const uint32_t b = static_cast<uint32_t>(y * 80 + x / 8);
        const int bit = 7 - x % 8;
        const int layer = ((doc[8 * kPlaneBytes + b] >> bit) & 1) != 0 ? 0 : 1;
        uint8_t colour = 0;
        for (int k = 0; k < 4; ++k) {
            colour = static_cast<uint8_t>(
                colour | (((doc[(4 * layer + k) * kPlaneBytes + b] >> bit) & 1) << k));
        }
        return colour;
    }
    void clear_graphics(uint8_t fill = 0) {
        for (int k = 0; k < 4; ++k) {
            std::fill_n(m->gfx.plane(k), pc98::Graphics::kPlaneBytes, fill);
        }
    }
    std::array<std::vector<uint8_t>, 4> graphics() const {
        std::array<std::vector<uint8_t>, 4> out;
        for (int k = 0; k < 4; ++k) {
            out[k].assign(m->gfx.plane(k), m->gfx.plane(k) + pc98::Graphics::kPlaneBytes);
        }
        return out;
    }
    // Screen pixels 0..639 x 0..399 against the composite of doc.
    void expect_preview_of(const std::vector<uint8_t>& doc) {
        for (int y = 0; y < 400; ++y) {
            for (int x = 0; x < 640; ++x) {
                ASSERT_EQ(m->gfx.pixel(x, y), composite(doc, x, y)) << x << "," << y;
            }
        }
    }

    std::string text(int column, int row, int width) const {
        std::string out;
        for (int c = column; c < column + width; ++c) {
            const uint8_t code = static_cast<uint8_t>(m->text.cell(c, row));
            out.push_back(code == 0 ? ' ' : static_cast<char>(code));
        }
        return out;
    }
    std::string list_row(int r) const { return text(69, 4 + r, 11); }
    std::string status_line() const {
        const std::string line = text(3, 24, 77);
        return line.substr(0, line.find_last_not_of(' ') + 1);
    }
    std::string markers() const {
        std::string out;
        for (int r = 0; r < 8; ++r) {
            out += text(69, 4 + r, 1);
        }
        return out;
    }

    void poke_directory(uint8_t s, uint16_t field, uint8_t value) {
        ASSERT_EQ(m->ems.map(0, 0, restore_handle()).ah, 0);
        *m->ems.frame_byte(static_cast<uint16_t>(10 * s + field)) = value;
        m->ems.map(0, kUnmapPage, restore_handle());
    }
    // Snapshots in slots 0..n-1, seed k in slot k; gives the documents taken.
    std::vector<std::vector<uint8_t>> take_n(int n) {
        std::vector<std::vector<uint8_t>> docs;
        for (int k = 0; k < n; ++k) {
            fill_planes(k);
            docs.push_back(planes());
            EXPECT_EQ(take_snapshot(), 1);
        }
        return docs;
    }
};

// ---- The list -------------------------------------------------------------------------------

TEST_F(RestoreMode, list_shows_newest_first_then_reserved_then_empty_slots) {
    struct Case {
        const char* name;
        std::array<uint8_t, 8> flags;
        std::array<uint8_t, 8> ages;
        std::array<const char*, 8> rows;
        std::array<uint8_t, 8> table;
    };
    const Case cases[] = {
        {"slots 2 and 5",
         {0, 0, 1, 0, 0, 1, 0, 0},
         {0, 0, 1, 0, 0, 2, 0, 0},
         {" HAS_DATA 2", " HAS_DATA 1", " NO_DATA  -", " NO_DATA  -", " NO_DATA  -", " NO_DATA  -",
          " NO_DATA  -", " NO_DATA  -"},
         {5, 2, 0, 1, 3, 4, 6, 7}},
        {"reserved after the ages",
         {3, 1, 0, 3, 1, 1, 0, 1},
         {9, 1, 0, 1, 3, 2, 0, 4},
         {" HAS_DATA 4", " HAS_DATA 3", " HAS_DATA 2", " HAS_DATA 1", " RESERVED -", " RESERVED -",
          " NO_DATA  -", " NO_DATA  -"},
         {7, 4, 5, 1, 0, 3, 2, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boot();
        for (uint8_t s = 0; s < 8; ++s) {
            poke_directory(s, 7, c.flags[s]);
            poke_directory(s, 8, c.ages[s]);
        }
        draw_restore_list();
        for (uint8_t r = 0; r < 8; ++r) {
            EXPECT_EQ(list_row(r), c.rows[r]) << "row " << int{r};
            EXPECT_EQ(row_slot(r), c.table[r]) << "row " << int{r};
        }
        EXPECT_EQ(m->ems.frame_byte(0), nullptr);
    }
}

TEST_F(RestoreMode, row_that_loses_its_snapshot_keeps_the_old_label_s_last_letter) {
    boot();
    take_n(1);
    draw_restore_list();
    ASSERT_EQ(list_row(0), " HAS_DATA 1");
    poke_directory(0, 7, 0);
    draw_restore_list();
    EXPECT_EQ(list_row(0), " NO_DATAA -");
}

TEST_F(RestoreMode, unreserved_snapshot_with_age_zero_is_on_no_row) {
    boot();
    take_n(8);
    draw_restore_list(); // row 7: slot 0, age 1
    poke_directory(0, 8, 0);
    draw_restore_list();
    for (uint8_t r = 0; r < 7; ++r) {
        EXPECT_EQ(list_row(r), std::string(" HAS_DATA ") + static_cast<char>('8' - r));
        EXPECT_EQ(row_slot(r), 7 - r);
    }
    // Only seven rows were drawn; row 7 keeps its earlier text and table entry.
    EXPECT_EQ(list_row(7), " HAS_DATA 1");
    EXPECT_EQ(row_slot(7), 0);
}

// ---- The preview ----------------------------------------------------------------------------

TEST_F(RestoreMode, preview_draws_the_composite_from_expanded_memory_at_one_to_one) {
    boot();
    const std::vector<std::vector<uint8_t>> docs = take_n(2);
    fill_planes(40); // the document no longer matches the snapshot
    clear_graphics(0xFF);
    const uint32_t maps = m->ems.map_calls();
    preview_slot(1);
    EXPECT_EQ(m->ems.map_calls() - maps, 20u) << "directory, each data page once, directory";
    expect_preview_of(docs[1]);
    // Nothing outside 0..639 x 0..399.
    EXPECT_EQ(m->gfx.pixel(640, 0), 15);
    EXPECT_EQ(m->gfx.pixel(0, 400), 15);
    EXPECT_EQ(m->gfx.pixel(959, 607), 15);
    EXPECT_FALSE(m->gfx.grcg_enabled());
    EXPECT_EQ(m->counters.graphics_writes_cursor_shown, 0u);
}

TEST_F(RestoreMode, preview_of_an_empty_or_invalid_slot_draws_nothing) {
    boot();
    take_n(1);
    clear_graphics(0x33);
    const auto before = graphics();
    preview_slot(1);
    preview_slot(8);
    EXPECT_EQ(graphics(), before);
    EXPECT_FALSE(m->gfx.grcg_enabled());
}

TEST_F(RestoreMode, entering_marks_row_zero_and_previews_the_newest_snapshot) {
    boot();
    const std::vector<std::vector<uint8_t>> docs = take_n(3);
    clear_graphics();
    restore_mode_enter();
    EXPECT_EQ(text(0, 24, 1), "R");
    EXPECT_EQ(markers(), "*       ");
    EXPECT_NE(restore_flags() & kRestoreMarkerShown, 0);
    expect_preview_of(docs[2]);
}

// ---- Keys -----------------------------------------------------------------------------------

TEST_F(RestoreMode, arrows_move_the_selection_and_redraw_even_at_the_ends) {
    boot();
    const std::vector<std::vector<uint8_t>> docs = take_n(2);
    restore_mode_enter();

    // Up on row 0: the row stays, list and preview are drawn again.
    m->text.codes()[(4 * 80 + 69) * 2] = 'X';
    clear_graphics();
    show_status_message("");
    EXPECT_EQ(restore_mode_key(key::up), 0);
    EXPECT_EQ(selected_row(), 0);
    EXPECT_EQ(markers(), "*       ");
    expect_preview_of(docs[1]);
    EXPECT_EQ(status_line(), "3a");

    EXPECT_EQ(restore_mode_key(key::down), 0);
    EXPECT_EQ(selected_row(), 1);
    EXPECT_EQ(markers(), " *      ");
    expect_preview_of(docs[0]);
    EXPECT_EQ(status_line(), "3a3d");

    for (int k = 0; k < 8; ++k) {
        restore_mode_key(key::down);
    }
    EXPECT_EQ(selected_row(), 7);
    EXPECT_EQ(markers(), "       *");
    EXPECT_EQ(m->mouse.counter(), -1) << "the key routine shows the cursor as often as it hides it";
}

TEST_F(RestoreMode, f9_answered_yes_restores_the_planes_and_redraws_the_canvas) {
    boot();
    const std::vector<std::vector<uint8_t>> docs = take_n(2);
    switch_mode(restore_mode);
    fill_planes(30);
    clear_graphics();
    m->keyboard.push(key::y);
    EXPECT_EQ(restore_mode_key(key::f9), 0);
    EXPECT_EQ(planes(), docs[1]);
    EXPECT_EQ(&current_mode(), &restore_mode);
    EXPECT_EQ(status_line(), "6a");
    // The canvas shows the restored document as a fresh redraw would.
    const auto after_key = graphics();
    clear_graphics();
    redraw_canvas();
    EXPECT_EQ(graphics(), after_key);
    clear_graphics();
    EXPECT_NE(graphics(), after_key) << "the key drew something";
}

TEST_F(RestoreMode, f9_answered_no_changes_nothing_and_escape_does_not_answer) {
    boot();
    take_n(1);
    restore_mode_enter();
    fill_planes(31);
    const std::vector<uint8_t> document = planes();
    m->keyboard.push(key::esc);
    m->keyboard.push(key::n);
    EXPECT_EQ(restore_mode_key(key::f9), 0);
    EXPECT_EQ(planes(), document);
    EXPECT_EQ(m->keyboard.pending(), 0);
    EXPECT_EQ(status_line(), "6a");
}

TEST_F(RestoreMode, f9_on_a_row_without_snapshot_asks_nothing) {
    boot();
    take_n(1);
    restore_mode_enter();
    restore_mode_key(key::down); // row 1: an empty slot
    show_status_message("");
    m->keyboard.push(key::y);
    EXPECT_EQ(restore_mode_key(key::f9), 0);
    EXPECT_EQ(m->keyboard.pending(), 1) << "no prompt read the key";
    EXPECT_EQ(status_line(), "6a");
}

TEST_F(RestoreMode, escape_returns_to_edit_mode_with_result_two) {
    boot();
    take_n(1);
    switch_mode(restore_mode);
    ASSERT_EQ(markers(), "*       ");
    EXPECT_EQ(restore_mode_key(key::esc), 2);
    EXPECT_EQ(&current_mode(), &edit_mode);
    EXPECT_EQ(text(0, 24, 1), "N");
    EXPECT_EQ(markers(), "        ");
    EXPECT_EQ(restore_flags() & kRestoreMarkerShown, 0);
    EXPECT_EQ(list_row(0), " HAS_DATA 1");

    // The selected row survives leaving and entering again.
    switch_mode(restore_mode);
    restore_mode_key(key::down);
    restore_mode_key(key::esc);
    switch_mode(restore_mode);
    EXPECT_EQ(selected_row(), 1);
    EXPECT_EQ(markers(), " *      ");
}

TEST_F(RestoreMode, clicks_and_drags_do_nothing) {
    boot();
    take_n(1);
    switch_mode(restore_mode);
    const auto screen = graphics();
    const uint64_t calls = m->counters.ems_calls;
    MouseState state{100, 100, 1, 1};
    EXPECT_EQ(restore_mode.click(state), 0);
    EXPECT_EQ(restore_mode.drag(state), 0);
    EXPECT_EQ(restore_mode_ignore(state), 0);
    EXPECT_EQ(graphics(), screen);
    EXPECT_EQ(m->counters.ems_calls, calls);
}

// ---- EMS errors -----------------------------------------------------------------------------

TEST_F(RestoreMode, refused_mappings_show_ems_error) {
    {
        SCOPED_TRACE("list");
        pc98::MachineConfig config;
        config.ems_faults = {{.at = kInitMaps + 1, .status = 0x80, .function = 0x44}};
        boot(config);
        draw_restore_list();
        EXPECT_EQ(status_line(), "EMS error");
    }
    {
        SCOPED_TRACE("has-data test before f9");
        pc98::MachineConfig config;
        config.ems_faults = {{.at = kInitMaps + kTakeMaps + 1, .status = 0x80, .function = 0x44}};
        boot(config);
        take_n(1);
        m->keyboard.push(key::y);
        restore_mode_key(key::f9);
        EXPECT_EQ(status_line(), "EMS error6a");
        EXPECT_EQ(m->keyboard.pending(), 1) << "no prompt";
    }
    {
        SCOPED_TRACE("preview at its third data page");
        pc98::MachineConfig config;
        config.ems_faults = {
            {.at = kInitMaps + kTakeMaps + 1 + 3, .status = 0x80, .function = 0x44}};
        boot(config);
        const std::vector<std::vector<uint8_t>> docs = take_n(1);
        clear_graphics();
        preview_slot(0);
        EXPECT_EQ(status_line(), "EMS error");
        EXPECT_FALSE(m->gfx.grcg_enabled());
        EXPECT_EQ(m->ems.frame_byte(16384), nullptr);
        // Two pages of groups, 1,820 groups: rows 0..44 and half of row 45 are drawn.
        EXPECT_EQ(m->gfx.pixel(639, 44), composite(docs[0], 639, 44));
        EXPECT_EQ(m->gfx.pixel(319, 45), composite(docs[0], 319, 45));
        for (int x = 320; x < 640; ++x) {
            ASSERT_EQ(m->gfx.pixel(x, 45), 0) << x;
        }
    }
}

// ---- Without a usable buffer -----------------------------------------------------------------

TEST_F(RestoreMode, without_a_buffer_the_list_says_so_and_keys_only_echo) {
    pc98::MachineConfig config;
    config.ems = pc98::EmsKind::none;
    boot(config);
    fill_planes(1);
    const std::vector<uint8_t> document = planes();
    draw_restore_list();
    for (int r = 0; r < 8; ++r) {
        EXPECT_EQ(list_row(r), " NO_RESTORE");
    }
    switch_mode(restore_mode);
    EXPECT_EQ(text(0, 24, 1), "R");
    EXPECT_EQ(markers(), "*       ");
    show_status_message("");
    m->keyboard.push(key::y);
    for (uint16_t key : {key::down, key::up, key::f9}) {
        EXPECT_EQ(restore_mode_key(key), 0);
    }
    EXPECT_EQ(selected_row(), 0);
    EXPECT_EQ(m->keyboard.pending(), 1);
    EXPECT_EQ(status_line(), "3d3a6a");
    EXPECT_EQ(planes(), document);
    EXPECT_EQ(restore_mode_key(key::esc), 2);
    EXPECT_EQ(&current_mode(), &edit_mode);
    EXPECT_EQ(take_snapshot(), 1);
    draw_restore_list();
    restore_buffer_shutdown();
    EXPECT_EQ(m->counters.ems_calls, 0u);
}

} // namespace
