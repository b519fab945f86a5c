// Text VRAM and the DOS console that writes into it. The console only ever writes character
// codes: the attributes keep what the system set at power-on (E1h, white and shown).
#include "machine/text.h"

#include <algorithm>

namespace pc98 {

namespace {
constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kSpace = 0x20;
// Longest escape sequence the console collects before it gives up on it; real sequences are
// a dozen bytes at most.
constexpr std::size_t kMaxEscape = 32;
// A numeric parameter larger than this is held at it: every position gets clamped anyway.
constexpr int kMaxParameter = 9999;

// A0h..DFh are left out between the two lead ranges: these are single-byte codes, which put()
// writes as one cell.
bool is_sjis_lead(uint8_t b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF);
}
bool is_sjis_trail(uint8_t b) {
    return b >= 0x40 && b <= 0xFC && b != 0x7F;
}
} // namespace

// Fills every two-byte cell with a space in its low byte and zero in its high byte. The stores go
// straight into the arrays, so the whole of them is marked as written afterwards.
void TextVram::reset() {
    for (uint32_t i = 0; i < kBytes; i += 2) {
        codes_[i] = kSpace;
        codes_[i + 1] = 0;
        attrs_[i] = kDefaultAttribute;
        attrs_[i + 1] = 0;
    }
    written_.mark_all();
}

// The caller must keep column and row inside the grid, as the offset is not checked. The low byte
// of the code comes first.
uint16_t TextVram::cell(int column, int row) const {
    const int off = (row * kColumns + column) * 2;
    return static_cast<uint16_t>(codes_[off] | (codes_[off + 1] << 8));
}

// Looks only at the low byte of each cell. Zero prints as a blank, and codes outside printable
// ASCII as '?'. Each row ends in a newline, hence kColumns + 1 in the reservation.
std::string TextVram::dump() const {
    std::string out;
    out.reserve(static_cast<std::size_t>(kRows * (kColumns + 1)));
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            const uint8_t code = codes_[(r * kColumns + c) * 2];
            if (code == 0) {
                out += ' ';
            } else if (code >= 0x20 && code <= 0x7E) {
                out += static_cast<char>(code);
            } else {
                out += '?';
            }
        }
        out += '\n';
    }
    return out;
}

void Console::reset() {
    row_ = 0;
    column_ = 0;
    saved_row_ = 0;
    saved_column_ = 0;
    function_row_shown_ = true;
    cursor_shown_ = true;
    escape_.clear();
    in_escape_ = false;
    sjis_lead_ = 0;
}

// The bottom row of the scroll region: the function-key row takes the last row while shown.
int Console::last_row() const {
    return function_row_shown_ ? TextVram::kRows - 2 : TextVram::kRows - 1;
}

void Console::set_cell(int column, int row, uint8_t first, uint8_t second) {
    uint8_t* codes = vram_.codes();
    const int off = (row * TextVram::kColumns + column) * 2;
    codes[off] = first;
    codes[off + 1] = second;
}

// Wraps as soon as the last column is filled, not at the next character, so column_ stays below
// kColumns. Filling the last cell of the bottom row therefore scrolls at once.
void Console::advance() {
    ++column_;
    if (column_ >= TextVram::kColumns) {
        column_ = 0;
        line_feed();
    }
}

void Console::write_char(uint8_t ch) {
    set_cell(column_, row_, ch, 0);
    advance();
}

void Console::write_double(uint8_t lead, uint8_t trail) {
    // Shift-JIS to JIS, then the two halves as the text VRAM holds them.
    int s1 = lead, s2 = trail;
    // Closes the gap between the lead ranges: E0h becomes A0h, the value right after 9Fh.
    if (s1 >= 0xE0) {
        s1 -= 0x40;
    }
    // Each lead byte covers two JIS rows; a trail byte from 9Fh on selects the second. Example:
    // 82h A0h gives j1 = 23h, raised to 24h, and j2 = A0h - 7Eh = 22h, so JIS 2422h. The cells
    // then hold 04h 22h and 84h 22h.
    int j1 = (s1 - 0x81) * 2 + 0x21;
    int j2;
    if (s2 >= 0x9F) {
        ++j1;
        j2 = s2 - 0x7E;
    } else {
        // 7Fh is no trail byte, so the values above it move down by one to keep j2 contiguous: 7Eh
        // gives 5Fh and 80h gives 60h.
        if (s2 >= 0x80) {
            --s2;
        }
        j2 = s2 - 0x1F;
    }
    // Both halves must sit on one row. With only the last column left, that cell keeps its
    // contents and the character starts the next row.
    if (column_ >= TextVram::kColumns - 1) {
        column_ = 0;
        line_feed();
    }
    const uint8_t first = static_cast<uint8_t>(j1 - 0x20);
    set_cell(column_, row_, first, static_cast<uint8_t>(j2));
    set_cell(column_ + 1, row_, static_cast<uint8_t>(first | 0x80), static_cast<uint8_t>(j2));
    advance();
    advance();
}

// Also returns to column 0, so a lone 0Ah acts as carriage return plus line feed.
void Console::line_feed() {
    column_ = 0;
    if (row_ >= last_row()) {
        row_ = last_row();
        scroll_up();
    } else {
        ++row_;
    }
}

// Takes cell numbers counted row by row from the top left, with to excluded; an empty range clears
// nothing.
void Console::clear_cells(int from, int to) {
    for (int i = from; i < to; ++i) {
        set_cell(i % TextVram::kColumns, i / TextVram::kColumns, kSpace, 0);
    }
}

// Moves the rows up to last_row() only, so a shown function-key row stays in place.
void Console::scroll_up() {
    uint8_t* codes = vram_.codes();
    const int row_bytes = TextVram::kColumns * 2;
    const int bottom = last_row();
    std::copy(codes + row_bytes, codes + (bottom + 1) * row_bytes, codes);
    clear_cells(bottom * TextVram::kColumns, (bottom + 1) * TextVram::kColumns);
}

void Console::scroll_down() {
    uint8_t* codes = vram_.codes();
    const int row_bytes = TextVram::kColumns * 2;
    const int bottom = last_row();
    // Source and destination overlap with the destination higher up, so the copy must run from the
    // end; a forward copy would overwrite rows before they were read.
    std::copy_backward(codes, codes + bottom * row_bytes, codes + (bottom + 1) * row_bytes);
    clear_cells(0, TextVram::kColumns);
}

void Console::clear_screen() {
    clear_cells(0, (last_row() + 1) * TextVram::kColumns);
    row_ = 0;
    column_ = 0;
}

void Console::move_to(int row, int column) {
    row_ = std::clamp(row, 0, last_row());
    column_ = std::clamp(column, 0, TextVram::kColumns - 1);
}

// A pending escape sequence takes the byte first, then a pending lead byte, and only then do
// control codes count. A byte that cannot be a trail is still handled normally after the lead has
// been written.
void Console::put(uint8_t ch) {
    if (in_escape_) {
        escape_byte(ch);
        return;
    }
    if (sjis_lead_ != 0) {
        const uint8_t lead = sjis_lead_;
        sjis_lead_ = 0;
        if (is_sjis_trail(ch)) {
            write_double(lead, ch);
            return;
        }
        write_char(lead); // a lone lead byte shows as itself
    }
    switch (ch) {
    case kEsc:
        in_escape_ = true;
        escape_.clear();
        return;
    case 0x07: // BEL: the beeper is not modelled
        return;
    case 0x08:
        if (column_ > 0) {
            --column_;
        }
        return;
    case 0x09:
        // Writes at least one space, overwriting what is there: from column 5 three spaces reach
        // column 8. A wrap to column 0 also ends the loop.
        do {
            write_char(kSpace);
        } while (column_ % 8 != 0);
        return;
    case 0x0A:
        line_feed();
        return;
    case 0x0D:
        column_ = 0;
        return;
    case 0x1A:
        clear_screen();
        return;
    case 0x1E:
        row_ = 0;
        column_ = 0;
        return;
    default:
        break;
    }
    if (is_sjis_lead(ch)) {
        sjis_lead_ = ch;
        return;
    }
    write_char(ch);
}

void Console::abandon_escape() {
    in_escape_ = false;
    escape_.clear();
}

// An empty escape_ means that ESC has just arrived. '[' and '=' are stored as its first character
// and decide how later bytes are read; the other kinds finish with this one byte.
void Console::escape_byte(uint8_t ch) {
    if (escape_.empty()) {
        // The byte after ESC picks the kind of sequence.
        switch (ch) {
        case '[':
        case '=':
            escape_ += static_cast<char>(ch);
            return;
        case '*':
            clear_screen();
            break;
        // Unlike line_feed(), this keeps the column.
        case 'D':
            if (row_ >= last_row()) {
                scroll_up();
            } else {
                ++row_;
            }
            break;
        case 'M':
            if (row_ == 0) {
                scroll_down();
            } else {
                --row_;
            }
            break;
        case 'E':
            line_feed();
            break;
        default:
            break; // unknown: dropped
        }
        abandon_escape();
        return;
    }
    if (escape_[0] == '=') {
        // ESC = row column, each a byte offset by 20h.
        escape_ += static_cast<char>(ch);
        // The size includes the '='. Bytes 25h 2Ah give row 5, column 10, counted from 0; values
        // outside the screen are clamped by move_to().
        if (escape_.size() == 3) {
            move_to(static_cast<uint8_t>(escape_[1]) - 0x20,
                    static_cast<uint8_t>(escape_[2]) - 0x20);
            abandon_escape();
        }
        return;
    }
    // Control sequence: parameter bytes 20h..3Fh, then one final byte 40h..7Eh. Anything else
    // ends the sequence unexecuted; an ESC starts a new one.
    if (ch >= 0x40 && ch <= 0x7E) {
        // Must run before abandon_escape(), which empties the parameters it reads.
        run_control_sequence(static_cast<char>(ch));
        abandon_escape();
        return;
    }
    if (ch >= 0x20 && ch <= 0x3F) {
        if (escape_.size() >= kMaxEscape) {
            abandon_escape();
            return;
        }
        escape_ += static_cast<char>(ch);
        return;
    }
    // The state is cleared first, so that put() treats the byte as ordinary input instead of
    // passing it back here.
    abandon_escape();
    put(ch);
}

void Console::run_control_sequence(char final_byte) {
    // escape_ holds "[" and the parameter bytes.
    bool private_gt = false;
    std::size_t i = 1;
    if (i < escape_.size() && escape_[i] == '>') {
        private_gt = true;
        ++i;
    }
    int params[8] = {};
    // Tells an omitted parameter from a typed 0.
    bool given[8] = {};
    int count = 0;
    bool any = false;
    for (; i < escape_.size(); ++i) {
        const char c = escape_[i];
        if (c >= '0' && c <= '9') {
            if (count < 8) {
                params[count] = std::min(params[count] * 10 + (c - '0'), kMaxParameter);
                given[count] = true;
            }
            any = true;
        } else if (c == ';') {
            if (count < 8) {
                ++count;
            }
            any = true;
        } else {
            return; // a parameter byte this console does not know: ignore the sequence
        }
    }
    // count has so far counted separators; the last parameter has none after it. "5;3" gives 2,
    // and an empty list stays at 0.
    if (any && count < 8) {
        ++count;
    }
    // An omitted or zero parameter takes the fallback, so "[H", "[0;0H" and "[1;1H" all go to the
    // top left.
    auto param = [&](int k, int fallback) {
        return (k < count && given[k] && params[k] != 0) ? params[k] : fallback;
    };

    if (private_gt) {
        const int mode = param(0, 0);
        if (final_byte == 'h' || final_byte == 'l') {
            const bool set = final_byte == 'h';
            if (mode == 1) {
                // Setting mode 1 hides the function-key row, which adds a row to the scroll
                // region. Resetting it takes that row back, so a cursor standing there is moved
                // up.
                function_row_shown_ = !set;
                if (row_ > last_row()) {
                    row_ = last_row();
                }
            } else if (mode == 5) {
                cursor_shown_ = !set;
            }
        }
        return;
    }
    switch (final_byte) {
    case 'H':
    case 'f':
        move_to(param(0, 1) - 1, param(1, 1) - 1);
        break;
    case 'A':
        // The cursor movements stop at the edges and never scroll.
        row_ = std::max(0, row_ - param(0, 1));
        break;
    case 'B':
        row_ = std::min(last_row(), row_ + param(0, 1));
        break;
    case 'C':
        column_ = std::min(TextVram::kColumns - 1, column_ + param(0, 1));
        break;
    case 'D':
        column_ = std::max(0, column_ - param(0, 1));
        break;
    // Mode 0 clears from the cursor to the end of the scroll region, mode 1 from the top through
    // the cursor's cell. Only mode 2 moves the cursor, to the top left.
    case 'J': {
        const int mode = (count > 0 && given[0]) ? params[0] : 0;
        const int here = row_ * TextVram::kColumns + column_;
        const int end = (last_row() + 1) * TextVram::kColumns;
        if (mode == 2) {
            clear_screen();
        } else if (mode == 1) {
            clear_cells(0, here + 1);
        } else if (mode == 0) {
            clear_cells(here, end);
        }
        break;
    }
    case 'K': {
        const int mode = (count > 0 && given[0]) ? params[0] : 0;
        const int start = row_ * TextVram::kColumns;
        if (mode == 0) {
            clear_cells(start + column_, start + TextVram::kColumns);
        } else if (mode == 1) {
            clear_cells(start, start + column_ + 1);
        } else if (mode == 2) {
            clear_cells(start, start + TextVram::kColumns);
        }
        break;
    }
    case 's':
        saved_row_ = row_;
        saved_column_ = column_;
        break;
    case 'u':
        // Goes through move_to() because the scroll region may have shrunk since the position was
        // saved.
        move_to(saved_row_, saved_column_);
        break;
    default:
        break; // SGR and the rest: consumed; the console never changes attributes
    }
}

} // namespace pc98
