// Every subsystem owns its global records in its own .cpp and offers a reset that gives them the
// values a freshly loaded program has. program_entry calls them all first.
#pragma once

namespace editor {

void reset_frame_state();
void reset_document_state();
void reset_display_state();
void reset_text_state();
void reset_input_state();
void reset_editing_state();
void reset_palette_state();       // resident block segment
void reset_palette_panel_state(); // pen and backdrop colour
void reset_restore_state();

// All of them, in this order.
void reset_program_state();

} // namespace editor
