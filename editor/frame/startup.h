// Program entry: machine checks, initialisation in its fixed order with an exit code for each
// step that can fail, the initial screen, the main loop, and closing.
#pragma once

#include <cstdint>

namespace editor {

// Exit codes, passed to DOS on termination.
constexpr uint8_t kExitQuit = 0;
constexpr uint8_t kExitUnsupportedCpu = 1;
constexpr uint8_t kExitUnsupportedDos = 2;
constexpr uint8_t kExitNotHires = 5;
constexpr uint8_t kExitNoMemory = 11;
constexpr uint8_t kExitNoMouse = 12;
constexpr uint8_t kExitNoResidentPalette = 13;
constexpr uint8_t kExitNoRestore = 14;
constexpr uint8_t kExitNoImage = 15;

// The one entry point the loader calls. It starts from zeroed program state, as a DOS loader
// zeroes the program's BSS, so one process can run the program many times.
void program_entry();
uint8_t main_routine();
// main_routine up to its main loop: initialise, start the graphics display, build the screen,
// show the mouse cursor and enter the current mode. 0, or the exit code initialise gave (the
// display is then never started). Whatever runs the program without its main loop (tests,
// benchmarks, tools) starts it here, so that it stands exactly where the loop would begin.
uint8_t start_up();
uint8_t initialise();
// initialise up to loading the image: memory, planes, mouse, resident palette, restore buffer,
// initial planes and default palette. 0 or the failing step's exit code.
uint8_t initialise_before_image();
void set_up_screen();

// The first whole paragraph after the top of the program's stack, where the document planes
// start, and the paragraphs of the program's memory block from there on.
uint16_t first_free_paragraph();
uint16_t free_paragraphs();

} // namespace editor
