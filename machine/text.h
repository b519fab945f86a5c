// Text VRAM of the hi-res mode (80 x 25 cells of 16 bits at E000h, attributes at E200h) and the
// DOS console that writes into it at its cursor, with the escape sequences a PC-98 MS-DOS
// console interprets (cursor placement, function-key row and cursor on/off), wrap at column 80
// and scroll at the bottom row.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "machine/state_bytes.h"
#include "machine/write_stamps.h"

namespace pc98 {

class TextVram {
  public:
    static constexpr int kColumns = 80;
    static constexpr int kRows = 25;
    static constexpr uint32_t kCodeBase = 0xE0000;
    static constexpr uint32_t kAttrBase = 0xE2000;
    static constexpr uint32_t kBytes = kColumns * kRows * 2; // 4,000 bytes per area
    static constexpr uint8_t kDefaultAttribute = 0xE1;       // white, shown

    void reset();
    // Byte access, offset from the start of the code area (E0000h) / attribute area (E2000h).
    // Writes through the pointers are not told apart: every row counts as written.
    uint8_t* codes() {
        written_.mark_all();
        return codes_.data();
    }
    const uint8_t* codes() const { return codes_.data(); }
    uint8_t* attributes() {
        written_.mark_all();
        return attrs_.data();
    }
    const uint8_t* attributes() const { return attrs_.data(); }
    // One byte stored by the CPU, stamped with its row.
    void write_code(uint32_t offset, uint8_t value) {
        codes_[offset] = value;
        written_.mark(offset / (kColumns * 2));
    }
    void write_attribute(uint32_t offset, uint8_t value) {
        attrs_[offset] = value;
        written_.mark(offset / (kColumns * 2));
    }
    // Which rows were written (see write_stamps.h).
    using Written = WriteStamps<kRows>;
    const Written& written() const { return written_; }
    uint32_t next_write_generation() { return written_.next_generation(); }
    // The 16-bit cell: first byte in the low half, second byte in the high half.
    uint16_t cell(int column, int row) const;
    uint8_t attribute(int column, int row) const { return attrs_[(row * kColumns + column) * 2]; }
    // 25 lines of 80 characters: code 0 as a space, 20h..7Eh as themselves, anything else '?'.
    std::string dump() const;

  private:
    std::array<uint8_t, kBytes> codes_{};
    std::array<uint8_t, kBytes> attrs_{};
    Written written_;
};

class Console {
  public:
    explicit Console(TextVram& vram) : vram_(vram) {}
    void reset();
    void put(uint8_t ch); // one byte of INT 29h / INT 21h 09h output

    int row() const { return row_; }       // 0-based
    int column() const { return column_; } // 0-based
    bool function_row_shown() const { return function_row_shown_; }
    bool cursor_shown() const { return cursor_shown_; }

    // The bottom row of the scroll region: 24 with the function-key row hidden, 23 with it
    // shown (0-based).
    int last_row() const;

    // The cursor, modes and parser state, for a host's machine states.
    void save_registers(StateBytes& out) const { registers(*this, out); }
    void load_registers(StateReader& in) { registers(*this, in); }

  private:
    void write_char(uint8_t ch);
    void write_double(uint8_t lead, uint8_t trail);
    void set_cell(int column, int row, uint8_t first, uint8_t second);
    void advance();
    void line_feed();
    void scroll_up();
    void scroll_down();
    void clear_cells(int from, int to); // cell indices row x 80 + column, end excluded
    void clear_screen();
    void move_to(int row, int column); // 0-based, clamped to the screen
    void escape_byte(uint8_t ch);
    void abandon_escape();
    void run_control_sequence(char final_byte);

    TextVram& vram_;
    int row_ = 0;
    int column_ = 0;
    int saved_row_ = 0;
    int saved_column_ = 0;
    bool function_row_shown_ = true;
    bool cursor_shown_ = true;
    // Escape-sequence parser: the bytes after ESC, bounded by the parser.
    std::string escape_;
    bool in_escape_ = false;
    // The first byte of a double-byte (Shift-JIS) character waiting for its second.
    uint8_t sjis_lead_ = 0;

    // Every member above but the VRAM it writes into: a new member goes into this list too.
    template <class Self, class Visit> static void registers(Self& c, Visit& v) {
        v(c.row_);
        v(c.column_);
        v(c.saved_row_);
        v(c.saved_column_);
        v(c.function_row_shown_);
        v(c.cursor_shown_);
        v(c.escape_);
        v(c.in_escape_);
        v(c.sjis_lead_);
    }
};

} // namespace pc98
