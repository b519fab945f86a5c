// Thin wrappers over the DOS file services shared by the image file and the bitmap export. Each
// maps onto one INT 21h call; a call fails when DOS returns with the carry flag set.
#pragma once

#include <cstdint>

namespace editor {

constexpr uint8_t kOpenRead = 0;   // function 3Dh, access code 00h
constexpr uint8_t kOpenCreate = 1; // function 3Ch, attribute word 0

uint16_t open_file(uint16_t& handle, const char* name, uint8_t mode);
uint16_t close_file(uint16_t handle);
uint16_t read_file(uint16_t handle, void* buffer, uint16_t count);
uint16_t read_file_far(uint16_t handle, uint16_t seg, uint16_t off, uint16_t count);
uint16_t write_file(uint16_t handle, const void* buffer, uint16_t count);
uint16_t write_file_far(uint16_t handle, uint16_t seg, uint16_t off, uint16_t count);
uint16_t seek_file(uint16_t handle, uint8_t method, uint16_t low, uint16_t high);
uint16_t tell_file(uint16_t handle, uint16_t position[2]);        // low word, then high word
uint16_t commit_file(uint16_t handle);                            // 68h, DOS 3.30 and later
uint16_t duplicate_file(uint16_t handle, uint16_t& duplicate);    // 45h
uint16_t file_attributes(const char* name, uint16_t& attributes); // 43h
uint16_t rename_file(const char* from, const char* to);           // the new name must not exist
uint16_t delete_file(const char* name);

// Writing a file that takes the place of another, so that the old one is never lost. DOS
// cannot rename over an existing name, so the new contents go to a file of their own first:
//   begin:  the target must not be read-only; a stale old copy is deleted; the new copy is
//           created (3Ch) and its handle given to the caller, who writes it;
//   finish: the new copy is flushed (68h, or a duplicate handle closed before DOS 3.30) and
//           closed; the target is renamed to the old copy's name, the new copy to the target's,
//           and the old copy is deleted. A failure at any step puts back what the steps before
//           did, so the target keeps its old contents and nothing is left beside it.
// The two names come from the target's by one rule: its last character becomes '$' for the new
// copy (IMAGE.VE$) and '~' for the old one (IMAGE.VE~).
// Only one replacement is under way at a time; its state is reset with the document's.
uint16_t begin_replacement(const char* target, uint16_t& handle);
uint16_t finish_replacement();
void abandon_replacement(); // after a failed write: closes and deletes the new copy
// At start-up: when the target is missing but a complete copy of an interrupted replacement is
// there (the expected size, starting with the magic bytes), that copy becomes the target,
// preferring the new one. 1 when a copy was taken.
uint16_t recover_replacement(const char* target, uint32_t size, const char* magic,
                             uint16_t magic_bytes);
// After a recovery that took nothing: the DOS error that refused renaming a complete copy to the
// target (a read-only directory gives access denied), with the copy's name; 0 when there was
// no complete copy to take. The copy is left as it was.
uint16_t unrecovered_copy(const char*& name);
void reset_replacement_state();

} // namespace editor
