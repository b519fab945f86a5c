// Rewind: what the window pays for each step it keeps (recorded before a press or key reaches
// the program), for one rewind and for one step forward again, and the memory a step holds,
// for the kinds of step a session is made of:
// - key: f·1, the next pen colour (a panel marker and a record or two change);
// - stroke: a pen stroke across the whole picture (press, drag, release; one row of the
//   document and of the screen);
// - redraw: f·3, whole-picture view to zoom view (the whole canvas is drawn again);
// - snapshot: CTRL+F9, the picture into an empty slot of expanded memory (18 pages) and the
//   restore list;
// - restore: the yes to "Restore?", a snapshot of another picture back into the document
//   (288,000 bytes) and the canvas redrawn.
//
// Each kind is taken on the suite's sample picture (its layer 1 is noise, the worst case for
// coding what changed) and on a painted picture of flat areas.
//
// Each iteration does the step (not timed), records it, rewinds it, goes forward again and
// rewinds once more (not timed), so that every iteration starts from the same machine and
// the history stays two steps long. The baseline is what a host without page stamps would
// pay for a step: a copy of every memory the machine has (conventional memory, graphics
// memory, text VRAM and every allocated expanded memory page).
//
// Counters beyond the usual ones: step_bytes, what the history holds for one step (its coded
// pages and the devices' registers); copy_bytes, the copy of the current state kept beside
// the history; steps_in_budget, how many such steps the default budget keeps.
#include <algorithm>
#include <cstring>

#include "bench/bench_session.h"
#include "editor/frame/records.h"
#include "editor/inspect.h"
#include "host/core/session/rewind.h"

namespace bench {
namespace {

enum Kind { kKey, kStroke, kRedraw, kSnapshot, kRestore };
constexpr const char* kKindNames[] = {"key f-1", "stroke", "redraw f-3", "snapshot", "restore"};

enum Part { kRecord, kBack, kForward };

// The key words of the keys used (the keyboard BIOS's, README's key table; f·1 and f·3 in
// bench_session.h).
constexpr uint16_t kCtrlF9 = 0x9A00;

// A pen stroke across the picture in the whole-picture view: press, drag, let go.
void stroke_across() {
    editor::MouseState m{320, 408, 0, 1};
    editor::edit_drag(m);
    m.x = 959;
    editor::edit_drag(m);
    m.buttons = 0;
    editor::edit_drag(m);
}

// Every memory of the machine copied whole, as a host without stamps would keep a step.
struct WholeCopy {
    std::vector<uint8_t> bytes;
    void take(const pc98::Machine& m) {
        size_t at = 0;
        auto put = [&](const uint8_t* p, size_t n) {
            if (bytes.size() < at + n) {
                bytes.resize(at + n);
            }
            std::memcpy(bytes.data() + at, p, n);
            at += n;
        };
        put(m.ram(), pc98::Machine::kMemoryBytes);
        for (int k = 0; k < 4; ++k) {
            put(m.gfx.plane(k), pc98::Graphics::kPlaneBytes);
        }
        put(m.text.codes(), pc98::TextVram::kBytes);
        put(m.text.attributes(), pc98::TextVram::kBytes);
        for (const auto& handle : m.ems.handles()) {
            for (size_t l = 0; l < handle.page_count(); ++l) {
                put(handle.page(l).data(), pc98::Ems::kPageBytes);
            }
        }
        benchmark::DoNotOptimize(bytes.data());
    }
};

// A painted picture in place of the suite's sample, whose layer 1 is noise: flat areas, as a
// painter leaves them. Layer 0 in bands of 25 rows of one colour each with a bar of another
// colour across them, layer 1 in four large rectangles, the mask showing layer 0 in the
// middle of the picture.
void paint_flat_picture(const Session& s) {
    for (uint32_t y = 0; y < 400; ++y) {
        for (uint32_t xb = 0; xb < 80; ++xb) {
            const uint32_t at = y * 80 + xb;
            const uint32_t band = (xb >= 30 && xb < 36) ? 15 - y / 25 : y / 25;
            const uint32_t box = (y < 200 ? 0 : 2) + (xb < 40 ? 0 : 1) + 4;
            for (int k = 0; k < 4; ++k) {
                s.doc_plane(k)[at] = (band >> k & 1) != 0 ? 0xFF : 0x00;
                s.doc_plane(4 + k)[at] = (box >> k & 1) != 0 ? 0xFF : 0x00;
            }
            s.doc_plane(8)[at] = (y >= 100 && y < 300 && xb >= 20 && xb < 60) ? 0xFF : 0x00;
        }
    }
    editor::redraw_canvas();
}

// Sets the program up so that the step can be done again and again from the same machine.
bool prepare(benchmark::State& state, Session& s, Kind kind) {
    const bool buffer = (editor::restore_flags() & editor::kRestoreUsable) != 0;
    if ((kind == kSnapshot || kind == kRestore) && !buffer) {
        state.SkipWithError("the restore buffer is not usable");
        return false;
    }
    switch (kind) {
    case kKey:
    case kRedraw:
    case kSnapshot:
        break;
    case kStroke:
        editor::set_pen_colour(12);
        break;
    case kRestore: {
        // A snapshot of the picture, then another picture on the screen (every plane moved
        // down by eight rows), and the snapshot the newest in the restore list.
        editor::take_snapshot();
        editor::draw_restore_list();
        for (int i = 0; i < 9; ++i) {
            uint8_t* plane = s.doc_plane(i);
            std::rotate(plane, plane + editor::kPlaneBytes - 8 * 80, plane + editor::kPlaneBytes);
        }
        editor::redraw_canvas();
        break;
    }
    }
    return true;
}

void step(Kind kind) {
    switch (kind) {
    case kKey:
        editor::dispatch_key(kF1);
        break;
    case kStroke:
        stroke_across();
        break;
    case kRedraw:
        editor::dispatch_key(kF3);
        break;
    case kSnapshot:
        editor::dispatch_key(kCtrlF9);
        break;
    case kRestore:
        // What the yes to "Restore?" does (the prompt itself waits for its key).
        editor::restore_snapshot();
        editor::redraw_canvas();
        break;
    }
}

void rewind_part(benchmark::State& state, Part part) {
    Session s;
    if (!started(state, s)) {
        return;
    }
    const auto kind = static_cast<Kind>(state.range(0));
    const bool painted = state.range(1) != 0;
    if (painted) {
        paint_flat_picture(s);
    }
    if (!prepare(state, s, kind)) {
        return;
    }
    pc98::Machine& m = *s.machine;
    host::Rewind rewind(host::ProgramRecords::of(editor::kRecordGroups));
    rewind.record(m); // the start: the copy of every memory
    const size_t start_bytes = rewind.history_bytes();
    WholeCopy whole;
    Ratio r;
    size_t step_bytes = 0;
    bool ok = true;
    for (auto _ : state) {
        step(kind);
        const double base = time_mean([&] { whole.take(m); });
        const Clock::time_point t0 = Clock::now();
        rewind.record(m);
        const double record = seconds_since(t0);
        step_bytes = rewind.history_bytes() - start_bytes;
        const Clock::time_point t1 = Clock::now();
        ok = rewind.back(m) && ok;
        const double back = seconds_since(t1);
        const Clock::time_point t2 = Clock::now();
        ok = rewind.forward(m) && ok;
        const double forward = seconds_since(t2);
        ok = rewind.back(m) && ok;
        const double t = part == kRecord ? record : part == kBack ? back : forward;
        state.SetIterationTime(t);
        r.op += t;
        r.base += base;
        ++r.n;
    }
    if (!ok || rewind.steps_back() != 0) {
        state.SkipWithError("a rewind or redo found no step");
        return;
    }
    r.report(state, "memcpy");
    state.counters["step_bytes"] = static_cast<double>(step_bytes);
    state.counters["copy_bytes"] = static_cast<double>(rewind.current_copy_bytes());
    state.counters["steps_in_budget"] =
        step_bytes == 0 ? 0 : static_cast<double>(host::Rewind::kDefaultBudget / step_bytes);
    state.SetLabel(std::string(kKindNames[kind]) + (painted ? ", painted picture" : ", sample"));
}

void rewind_record(benchmark::State& state) {
    rewind_part(state, kRecord);
}
void rewind_back(benchmark::State& state) {
    rewind_part(state, kBack);
}
void rewind_forward(benchmark::State& state) {
    rewind_part(state, kForward);
}
BENCHMARK(rewind_record)
    ->ArgNames({"step", "painted"})
    ->ArgsProduct({{kKey, kStroke, kRedraw, kSnapshot, kRestore}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(rewind_back)
    ->ArgNames({"step", "painted"})
    ->ArgsProduct({{kKey, kStroke, kRedraw, kSnapshot, kRestore}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(rewind_forward)
    ->ArgNames({"step", "painted"})
    ->ArgsProduct({{kKey, kStroke, kRedraw, kSnapshot, kRestore}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The depth the default budget gives: 256 steps of f·3 in a row (each a full redraw, whole
// picture and zoom view in turn) recorded as the window records them. Counters: steps_kept,
// how many of them are kept whole; steps_reachable, how many can be reached (the others by a
// re-run); history_mib, what the history holds then. Not timed.
void rewind_depth(benchmark::State& state) {
    Session s;
    if (!started(state, s)) {
        return;
    }
    if (state.range(0) != 0) {
        paint_flat_picture(s);
    }
    pc98::Machine& m = *s.machine;
    host::Rewind rewind(host::ProgramRecords::of(editor::kRecordGroups));
    constexpr int kSteps = 256;
    for (auto _ : state) {
        rewind.record(m);
        for (int i = 0; i < kSteps; ++i) {
            rewind.note_idle(pc98::IdleKind::main_loop_pass); // as a host tells its passes
            editor::dispatch_key(kF3);
            rewind.record(m);
        }
        state.SetIterationTime(1e-3);
    }
    state.counters["steps_kept"] = static_cast<double>(rewind.kept_steps() - 1);
    state.counters["steps_reachable"] = static_cast<double>(rewind.recorded_steps());
    state.counters["history_mib"] = static_cast<double>(rewind.history_bytes()) / (1 << 20);
    state.counters["budget_mib"] = static_cast<double>(host::Rewind::kDefaultBudget) / (1 << 20);
    state.SetLabel(state.range(0) != 0 ? "f-3, painted picture" : "f-3, sample");
}
BENCHMARK(rewind_depth)->ArgName("painted")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime();

} // namespace
} // namespace bench
