// The document: nine bit planes of 32,000 bytes (400 rows of 80 bytes, most significant bit =
// leftmost pixel) in conventional memory behind the program, reached through the PlaneSet of
// nine far pointers whose shared offset is the plane cursor.
#pragma once

#include <cstdint>

#include "editor/document/plane_set.h"

namespace editor {

PlaneSet& plane_set();
void reset_plane_set(); // part of reset_document_state

uint16_t document_size();
void assign_planes(uint16_t base_paragraph);
void fill_initial_planes();
void set_plane_cursor(uint16_t offset);
void advance_plane_cursor(uint16_t n);
void retreat_plane_cursor(uint16_t n);

// The byte at entry i's far pointer (the plane cursor), and a store there.
uint8_t plane_byte(int i);
void set_plane_byte(int i, uint8_t value);

} // namespace editor
