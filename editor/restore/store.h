// The snapshot store: up to eight snapshots of the document in the EMS handle "TOVARBUF" of 145
// pages (a slot directory and eight slots of 18 pages), kept between runs.
#pragma once

#include <cstdint>

#include "editor/restore/layout.h"

namespace editor {

// Directory bytes as the frame shows them; valid only while logical page 0 is mapped to
// physical page 0.
uint8_t slot_flags(uint8_t slot);
uint8_t slot_age(uint8_t slot);

uint16_t restore_buffer_init();
void restore_buffer_shutdown();
uint16_t take_snapshot();
uint16_t restore_snapshot();

uint8_t restore_flags();
void set_restore_flags(uint8_t flags);
uint16_t restore_handle();
uint16_t restore_frame_segment();

} // namespace editor
