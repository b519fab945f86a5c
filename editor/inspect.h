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
// Anything else that wants the editor's insides is a test (tests/editor/), which may include
// any editor header. The layer check (scripts/check-layers.sh) holds tools/, bench/ and the host
// programs to this header and the entry point.
#pragma once

#include "editor/display/graphics.h"
#include "editor/display/renderer.h"
#include "editor/display/views.h"
#include "editor/document/bmp.h"
#include "editor/document/image.h"
#include "editor/document/planes.h"
#include "editor/editing/pen.h"
#include "editor/frame/modes.h"
#include "editor/frame/startup.h"
#include "editor/frame/state.h"
#include "editor/input/input.h"
#include "editor/palette/panel.h"
#include "editor/palette/resident.h"
#include "editor/restore/ems.h"
#include "editor/restore/mode.h"
#include "editor/restore/store.h"
#include "editor/text/text.h"
