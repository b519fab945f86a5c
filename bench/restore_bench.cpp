// The restore buffer: taking a snapshot with 0..8 slots already filled, restoring one, and the
// preview drawn straight from expanded memory, each beside a plain copy of the same bytes.
#include <array>
#include <cstring>

#include "bench/bench_session.h"
#include "editor/inspect.h"

namespace bench {
namespace {

constexpr size_t kDocumentBytes = 9 * editor::kPlaneBytes; // 288,000

// The nine planes lie back to back behind the program.
uint8_t* document(const Session& s) {
    return s.doc_plane(0);
}

bool usable() {
    return (editor::restore_flags() & editor::kRestoreUsable) != 0;
}

// The program started and its restore buffer is usable; otherwise the benchmark is skipped.
bool started_with_buffer(benchmark::State& state, const Session& s) {
    if (!started(state, s)) {
        return false;
    }
    if (!usable()) {
        state.SkipWithError("the restore buffer is not usable");
        return false;
    }
    return true;
}

// Marks a slot empty again, as if it had never been taken, without timing it.
void empty_slot(uint8_t slot) {
    const uint16_t handle = editor::restore_handle();
    editor::ems_map_page(handle, editor::kDirectoryPhysical, 0);
    pc98::pokeb(editor::restore_frame_segment(),
                static_cast<uint16_t>(editor::kEntryBytes * slot + editor::kEntryFlagsOffset), 0);
    editor::ems_map_page(handle, editor::kDirectoryPhysical, pc98::Ems::kUnmapPage);
}

// The baselines: the document's bytes copied out, as a snapshot moves them, and copied back
// in, as a restore does.
class DocumentCopy {
  public:
    explicit DocumentCopy(const Session& s)
        : doc_(document(s)), copy_(document(s), document(s) + kDocumentBytes) {}

    void out() {
        std::memcpy(copy_.data(), doc_, kDocumentBytes);
        benchmark::DoNotOptimize(copy_.data());
    }
    void in() {
        std::memcpy(doc_, copy_.data(), kDocumentBytes);
        benchmark::DoNotOptimize(doc_);
    }

  private:
    uint8_t* doc_;
    std::vector<uint8_t> copy_;
};

// Times `op` on every iteration beside one run of `baseline`, runs `untimed` after each, and
// reports the ratio to the baseline.
template <typename Op, typename Baseline, typename Untimed>
void against(benchmark::State& state, Op&& op, Baseline&& baseline, const char* baseline_name,
             Untimed&& untimed) {
    Ratio r;
    for (auto _ : state) {
        r.iteration(state, op, time_mean(baseline));
        untimed();
    }
    r.report(state, baseline_name);
}

template <typename Op, typename Baseline>
void against(benchmark::State& state, Op&& op, Baseline&& baseline, const char* baseline_name) {
    against(state, op, baseline, baseline_name, [] {});
}

void take(benchmark::State& state) {
    Session s;
    if (!started_with_buffer(state, s)) {
        return;
    }
    const auto filled = static_cast<uint8_t>(state.range(0));
    for (uint8_t i = 0; i < filled; ++i) {
        editor::take_snapshot();
    }
    DocumentCopy copy(s);
    against(
        state, [] { editor::take_snapshot(); }, [&] { copy.out(); }, "memcpy",
        [&] {
            // Below a full buffer the new snapshot went to the lowest empty slot; empty it again
            // so that every take finds the same number filled. A full buffer stays full by itself.
            if (filled < editor::kSlotCount) {
                empty_slot(filled);
            }
        });
}
BENCHMARK(take)->ArgName("filled")->DenseRange(0, 8)->UseManualTime()->Unit(
    benchmark::kMillisecond);

void restore(benchmark::State& state) {
    Session s;
    if (!started_with_buffer(state, s)) {
        return;
    }
    editor::take_snapshot();
    editor::draw_restore_list(); // the row table: row 0 is the newest snapshot
    DocumentCopy copy(s);
    against(
        state, [] { editor::restore_snapshot(); }, [&] { copy.in(); }, "memcpy");
}
BENCHMARK(restore)->UseManualTime()->Unit(benchmark::kMillisecond);

// What a person waits for after the keys: the snapshot key takes a snapshot and redraws the
// restore list; the restore key (answered yes) restores and redraws the canvas.
void snapshot_key(benchmark::State& state) {
    Session s;
    if (!started_with_buffer(state, s)) {
        return;
    }
    DocumentCopy copy(s);
    against(
        state,
        [] {
            editor::take_snapshot();
            editor::draw_restore_list();
        },
        [&] { copy.out(); }, "memcpy");
}
BENCHMARK(snapshot_key)->UseManualTime()->Unit(benchmark::kMillisecond);

void restore_key(benchmark::State& state) {
    Session s;
    if (!started_with_buffer(state, s)) {
        return;
    }
    editor::take_snapshot();
    editor::draw_restore_list();
    DocumentCopy copy(s);
    against(
        state,
        [] {
            editor::restore_snapshot();
            editor::redraw_canvas();
        },
        [&] { copy.in(); }, "memcpy");
}
BENCHMARK(restore_key)->UseManualTime()->Unit(benchmark::kMillisecond);

// The preview: 16,000 groups read from expanded memory, composed, and written at 1:1 into the
// top-left 640 x 400 pixels. Baseline: the same 4 x 400 x 80 bytes stored straight into the
// graphics planes.
void preview(benchmark::State& state) {
    Session s;
    if (!started_with_buffer(state, s)) {
        return;
    }
    editor::take_snapshot();
    editor::draw_restore_list();
    editor::mouse_hide(); // the key routine hides the cursor around the preview
    editor::preview_slot(0);
    std::array<std::vector<uint8_t>, 4> scratch;
    for (auto& p : scratch) {
        p.assign(pc98::Graphics::kPlaneBytes, 0);
    }
    const pc98::Machine& m = *s.machine;
    auto run_direct = [&] {
        for (int k = 0; k < 4; ++k) {
            for (int row = 0; row < 400; ++row) {
                std::memcpy(scratch[k].data() + row * pc98::Graphics::kRowBytes,
                            m.gfx.plane(k) + row * pc98::Graphics::kRowBytes, 80);
            }
        }
        benchmark::DoNotOptimize(scratch[0].data());
    };
    Ratio r;
    for (auto _ : state) {
        r.iteration(
            state, [] { editor::preview_slot(0); }, time_mean(run_direct, 4));
    }
    editor::mouse_show();
    r.report(state, "direct");
}
BENCHMARK(preview)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace bench
