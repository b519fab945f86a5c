// The text screen in front of the graphics: direct writes into text VRAM at E000h for everything
// that stays in place, DOS console output (INT 29h) for start-up messages, the status line and
// the scan-code echo, and the console's escape sequences.
#pragma once

#include <cstdint>

namespace editor {

void put_char(uint16_t column, uint16_t row, uint16_t code);
void put_string(uint16_t column, uint16_t row, const char* text);
void put_number(uint16_t column, uint16_t row, uint16_t value);
void clear_area(uint16_t column, uint16_t row, uint16_t width, uint16_t height);
void fill_screen(uint8_t character);
void sjis_to_jis(uint8_t s1, uint8_t s2, uint8_t& j1, uint8_t& j2);

void console_write(const char* text);
void console_write_hex_byte(uint8_t value);
void console_write_hex_word(uint16_t value);
void console_move_cursor(uint8_t row, uint8_t column); // both counted from 1
void hide_function_row();
void show_function_row();

// The status line: row 24 from column 3 on, written through the console at its cursor.
void clear_status_line(); // blank, the cursor at column 3
void show_status_message(const char* text);
// Two hex digits for a key's scan code behind what the status line shows.
void echo_scan_code(uint8_t code);

} // namespace editor
