// The back door. The program is a DOS program: it has one entry point (frame/startup.h), and
// nothing outside it reads its records. Four things outside it do on purpose, and come in
// here, through this header alone:
// - the picture tool (tools/vel) loads and saves pictures with the program's own reader and
//   writers and reads the resident palette, so the files it makes are the program's files;
// - the long random session (tools/soak) checks the program's records against the machine at
//   every idle point;
// - the benchmarks (bench/) time the program's drawing, restore and file operations one by one;
// - the window and the page (host/) read where the planes and the resident palette block lie,
//   to tell whether the picture in memory still is IMAGE.VEL's; they read nothing else and write
//   nothing.
// It declares what they read and nothing more, and includes only the records and constants
// those declarations name. Anything else that wants the editor's insides is a test
// (tests/editor/), which may include any editor header. The layer check
// (scripts/check-layers.sh) holds tools/, bench/ and the host programs to this header, the entry
// point and the table of records. Each declaration here is the subsystem header's own, and a
// test of the editor includes both, so the two cannot drift apart.
#pragma once

#include <cstdint>

#include "editor/display/point.h"
#include "editor/document/file_sizes.h"
#include "editor/document/plane_set.h"
#include "editor/frame/startup.h"
#include "editor/input/mouse_state.h"
#include "editor/restore/layout.h"

namespace editor {

struct ModeHandlers;

// Where the picture lies, for the window's and the page's changed mark (and the tools').
PlaneSet& plane_set();
uint16_t resident_palette_segment();

// The picture tool: the program's own reader and writers, and its palette. Before a load,
// reset_program_state and initialise_before_image (startup.h) stand the program where a run
// would read the file.
void reset_program_state();
uint16_t read_image(const char* name);
uint16_t write_image(const char* name);
uint16_t export_bmp(const char* name);
uint8_t palette_component(uint8_t entry, uint8_t component);
void set_palette_entry(uint8_t entry, uint16_t packed, uint8_t redraw);

// The long random session's checks: the mode, what the canvas shows and the snapshot store.
extern const ModeHandlers edit_mode;
const ModeHandlers& current_mode();
uint8_t get_display_source();
uint16_t screen_to_picture(Point& point);
uint8_t selected_slot();
uint8_t restore_flags();

// The benchmarks: the operations they time, one by one.
uint16_t dispatch_key(uint16_t key_word);
uint16_t edit_drag(MouseState& current);
void set_pen_colour(uint8_t colour);
uint8_t get_backdrop_colour();
void set_display_source(uint8_t value);
void set_view_mode(uint8_t mode);
uint16_t get_scroll_x();
uint16_t get_scroll_y();
void scroll_right(uint8_t n);
void scroll_left(uint8_t n);
void scroll_down(uint8_t n);
void scroll_up(uint8_t n);
void redraw_canvas();
void redraw_span(uint16_t x, uint16_t y, uint16_t width);
void mouse_show();
void mouse_hide();
uint16_t take_snapshot();
uint16_t restore_snapshot();
void draw_restore_list();
void preview_slot(uint8_t slot);
uint16_t restore_handle();
uint16_t restore_frame_segment();
uint16_t ems_map_page(uint16_t handle, uint8_t physical, uint16_t logical);

} // namespace editor
