// Text VRAM cells and DOS console output. Text VRAM is written by character code only: the
// attribute area keeps whatever the system put there, so the console's colours stay as they are.
#include "editor/text/text.h"

#include "editor/frame/records.h"
#include "editor/frame/state.h"
#include "editor/text/prompt.h"
#include "machine/services.h"

namespace editor {

namespace {

constexpr uint16_t kTextSegment = 0xE000;
constexpr uint16_t kTextColumns = 80;
constexpr uint16_t kTextCells = 80 * 25;
constexpr uint8_t kRightHalf = 0x80; // bit 7 of a cell's first byte marks a right half

constexpr char kHexDigits[] = "0123456789abcdef";

// ESC [ row ; column H, three digits each. Both digit fields are rewritten on every move.
struct CursorTemplate {
    char text[11];
};
constexpr CursorTemplate kCursorTemplate = {
    {'\x1b', '[', '0', '0', '0', ';', '0', '0', '0', 'H', '\0'}};
constexpr int kRowDigits = 2;
constexpr int kColumnDigits = 6;

CursorTemplate cursor_template = kCursorTemplate;

// The status line's text starts at column 3 of row 24. The console wraps as soon as it has
// written column 79, and on the bottom row a wrap scrolls the whole text screen up, taking the
// labels, the mouse readout and the restore list with it; so the echo keeps to columns 3..78.
constexpr uint16_t kStatusRow = 24;
constexpr uint16_t kStatusColumn = 3;
constexpr uint16_t kStatusWidth = 77;
constexpr uint16_t kLastEchoColumn = 78;

// Where the console cursor stands on the status line: set by a message, moved on by each echo.
struct StatusLine {
    uint16_t column;
};

StatusLine status_line{};

uint16_t cell_offset(uint16_t column, uint16_t row) {
    return static_cast<uint16_t>(row * kTextColumns * 2 + column * 2);
}

void write_cell(uint16_t offset, uint8_t first, uint8_t second) {
    pc98::pokeb(kTextSegment, offset, first);
    pc98::pokeb(kTextSegment, static_cast<uint16_t>(offset + 1), second);
}

// A single-width character must not leave the right half of a double-width one behind it
// without its left half.
void mend_orphaned_right_half(uint16_t offset) {
    if ((pc98::peekb(kTextSegment, offset) & kRightHalf) != 0) {
        write_cell(offset, ' ', 0);
    }
}

void write_double_width(uint16_t offset, uint8_t lead, uint8_t trail) {
    uint8_t j1 = 0;
    uint8_t j2 = 0;
    sjis_to_jis(lead, trail, j1, j2);
    const auto first = static_cast<uint8_t>(j1 - 0x20);
    write_cell(offset, first, j2);
    write_cell(static_cast<uint16_t>(offset + 2), static_cast<uint8_t>(first | kRightHalf), j2);
}

bool is_lead_byte(uint8_t b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF);
}

void format_three_digits(int at, uint8_t value) {
    cursor_template.text[at] = static_cast<char>('0' + value / 100);
    cursor_template.text[at + 1] = static_cast<char>('0' + value / 10 % 10);
    cursor_template.text[at + 2] = static_cast<char>('0' + value % 10);
}

} // namespace

const ProgramRecord kCursorTemplateRecord{"cursor_template", &cursor_template,
                                          sizeof cursor_template};
const ProgramRecord kStatusLineRecord{"status_line", &status_line, sizeof status_line};

void reset_text_state() {
    cursor_template = kCursorTemplate;
    status_line = StatusLine{};
    reset_prompt_state();
}

void sjis_to_jis(uint8_t s1, uint8_t s2, uint8_t& j1, uint8_t& j2) {
    if (s1 >= 0xE0) {
        s1 = static_cast<uint8_t>(s1 - 0x40);
    }
    j1 = static_cast<uint8_t>((s1 - 0x81) * 2 + 0x21);
    if (s2 >= 0x9F) {
        j1 = static_cast<uint8_t>(j1 + 1);
        j2 = static_cast<uint8_t>(s2 - 0x7E);
    } else {
        if (s2 >= 0x80) {
            s2 = static_cast<uint8_t>(s2 - 1);
        }
        j2 = static_cast<uint8_t>(s2 - 0x1F);
    }
}

void put_char(uint16_t column, uint16_t row, uint16_t code) {
    const uint16_t offset = cell_offset(column, row);
    const auto low = static_cast<uint8_t>(code & 0xFF);
    const auto high = static_cast<uint8_t>(code >> 8);
    if (high == 0) {
        write_cell(offset, low, 0);
        mend_orphaned_right_half(static_cast<uint16_t>(offset + 2));
    } else {
        write_double_width(offset, low, high);
    }
}

void put_string(uint16_t column, uint16_t row, const char* text) {
    uint16_t offset = cell_offset(column, row);
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    while (*p != 0) {
        if (is_lead_byte(p[0])) {
            // A lead byte with the text ending right behind it has no character to complete;
            // the text ends there rather than reading past its terminator.
            if (p[1] == 0) {
                break;
            }
            write_double_width(offset, p[0], p[1]);
            offset = static_cast<uint16_t>(offset + 4);
            p += 2;
        } else {
            write_cell(offset, p[0], 0);
            offset = static_cast<uint16_t>(offset + 2);
            ++p;
        }
    }
    mend_orphaned_right_half(offset);
}

void put_number(uint16_t column, uint16_t row, uint16_t value) {
    const uint16_t first = cell_offset(column, row);
    uint16_t offset = static_cast<uint16_t>(first + 4 * 2);
    int cells = 0;
    do {
        pc98::pokeb(kTextSegment, offset, static_cast<uint8_t>('0' + value % 10));
        value = static_cast<uint16_t>(value / 10);
        offset = static_cast<uint16_t>(offset - 2);
        ++cells;
    } while (value != 0);
    for (; cells < 5; ++cells) {
        pc98::pokeb(kTextSegment, offset, ' ');
        offset = static_cast<uint16_t>(offset - 2);
    }
}

void clear_area(uint16_t column, uint16_t row, uint16_t width, uint16_t height) {
    for (uint16_t r = 0; r < height; ++r) {
        uint16_t offset = cell_offset(column, static_cast<uint16_t>(row + r));
        for (uint16_t c = 0; c < width; ++c) {
            write_cell(offset, 0, 0);
            offset = static_cast<uint16_t>(offset + 2);
        }
    }
}

void fill_screen(uint8_t character) {
    for (uint16_t cell = 0; cell < kTextCells; ++cell) {
        write_cell(static_cast<uint16_t>(cell * 2), character, 0);
    }
}

void console_write(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        pc98::int29_putc(static_cast<uint8_t>(*p));
    }
}

void console_write_hex_byte(uint8_t value) {
    pc98::int29_putc(static_cast<uint8_t>(kHexDigits[value >> 4]));
    pc98::int29_putc(static_cast<uint8_t>(kHexDigits[value & 0x0F]));
}

void console_write_hex_word(uint16_t value) {
    console_write_hex_byte(static_cast<uint8_t>(value >> 8));
    console_write_hex_byte(static_cast<uint8_t>(value & 0xFF));
}

void console_move_cursor(uint8_t row, uint8_t column) {
    cursor_template = kCursorTemplate;
    format_three_digits(kRowDigits, row);
    format_three_digits(kColumnDigits, column);
    console_write(cursor_template.text);
}

void hide_function_row() {
    console_write("\x1b[>1h\x1b[>5h");
}

void show_function_row() {
    console_write("\x1b[>1l\x1b[>5l");
}

void clear_status_line() {
    clear_area(kStatusColumn, kStatusRow, kStatusWidth, 1);
    console_move_cursor(kStatusRow + 1, kStatusColumn + 1);
    status_line.column = kStatusColumn;
}

void show_status_message(const char* text) {
    clear_status_line();
    console_write(text);
    for (const char* p = text; *p != '\0'; ++p) {
        ++status_line.column;
    }
}

void echo_scan_code(uint8_t code) {
    if (status_line.column + 1 > kLastEchoColumn) {
        clear_status_line(); // the echo starts again at the front
    }
    console_write_hex_byte(code);
    status_line.column = static_cast<uint16_t>(status_line.column + 2);
}

} // namespace editor
