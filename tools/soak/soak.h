// The long random session: a seeded generator plays a user at the machine's idle points (every
// key number with and without SHIFT, CTRL and CAPS, raw key words, moves and presses anywhere
// on the screen, answers to the prompts, snapshots, restores, saves, exports, view and source
// changes), run after run over one directory, with a saved state carried from each run to the
// next as the hosts carry it. A run ends when the user quits or, now and then, when the power
// goes; some runs get a failing disk or EMS driver.
//
// Throughout, it checks what must always hold:
// - the model's rule counters stay zero: no graphics write with the cursor shown, the GRCG never
//   left on, no EMS call while the restore buffer is not usable;
// - the canvas equals a fresh full redraw of the document (after the commands that redraw or
//   scroll, after strokes, and at intervals);
// - after each save IMAGE.VEL is 288,056 bytes with the magic and palette components 0..15, and
//   either the document (when "Saved.") or exactly the previous file (when it failed); the same
//   for the bitmap export; no temporary file stays behind; a new run loads what was saved last;
// - the snapshots in expanded memory are the documents they were taken of, ages 1..n; a restore
//   brings back the snapshot, or a prefix of it when the driver failed part way;
// - the hardware palette matches the resident block, every component 0..15.
//
// The soak program and the reliability tests run it through this header; the player and its
// checks are in soak.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/soak/driver.h"

namespace soak {

struct SoakOptions {
    uint64_t seed = 1;
    uint64_t events = 100000;
    fs::path dir;               // an empty directory that stands for the DOS current directory
    bool faults = true;         // give some runs a failing disk or EMS driver
    uint64_t check_every = 500; // events between canvas checks made for no other reason
    size_t max_failures = 20;   // failures kept in full; all are counted
    std::FILE* trace = nullptr; // every run and event, for finding what led to a failure
    // Count paint in layer 1 under a shown layer-0 pixel that the canvas (showing layer 1
    // alone) does not show yet as a failure, not only in its own figure.
    bool strict_canvas = false;
};

struct SoakFigures {
    uint64_t events = 0, keys = 0, raw_keys = 0, moves = 0, button_changes = 0;
    uint64_t prompt_answers = 0, passes = 0;
    uint64_t runs = 0, quits = 0, power_offs = 0, faulty_runs = 0;
    uint64_t saves = 0, saves_failed = 0, exports = 0, exports_failed = 0;
    uint64_t snapshots = 0, snapshots_failed = 0, restores = 0, restores_failed = 0;
    uint64_t view_changes = 0, source_changes = 0, scrolls = 0;
    uint64_t canvas_checks = 0, file_checks = 0, snapshot_checks = 0;
    uint64_t unshown_layer1_paint = 0;      // canvas checks that found only such pixels
    std::array<bool, 256> scan_codes_fed{}; // high bytes of the key words given
    uint64_t failure_count = 0;
    std::vector<std::string> failures;
};

// Runs the session; the figures say what was done and what failed.
SoakFigures run_soak(const SoakOptions& options);
void print_figures(const SoakFigures& f, std::FILE* out);

} // namespace soak
