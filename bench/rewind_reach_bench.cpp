// A whole session of the heaviest steps, as the window records them, and every step of it
// reached again: the program runs its main loop on the suite's sample (layer 1 is noise) and
// is handed f·3 (whole-picture view to zoom view and back, the whole canvas drawn again) at
// each main-loop pass, through the input pump with rewind's steps kept at the default budget;
// then it is rewound one step a pass over the whole history to the first step, and taken
// forward again over the first 2,000 steps, each step timed from the rewind to the machine at
// it (a joined step re-run from the kept step before it included). With pen:1 every other key
// is f·1, the next pen colour, so that no step undoes the one before it.
//
// Counters: history_mib, what the history holds at the end of the session; recorded_steps and
// kept_steps; first_reached, the step the last rewind reached (0: the window's first);
// back_median_ms, back_p99_ms, back_max_ms and forward_max_ms over every reach, wall-clock, and
// the same with _cpu_ as this thread's CPU time (a reach slower by the wall clock than by its
// CPU time waited for the core: the machine's load, not the reach's work); record_cpu_max_ms,
// the dearest pass that recorded a step (its joins included); reruns_failed, re-runs that
// found the program elsewhere than it was (none on a deterministic machine).
#include <algorithm>
#include <ctime>

#include "bench/bench_session.h"
#include "editor/frame/records.h"
#include "host/core/input/pump.h"
#include "host/core/session/rewind.h"

namespace bench {
namespace {

// The work this thread did, apart from the time others took the core from it.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

class ReachHost : public pc98::HostHooks {
  public:
    // pen: every other key is f-1 (the next pen colour) rather than f-3.
    ReachHost(pc98::Machine& m, host::Rewind& rewind, int steps, int steps_forward, bool pen)
        : m_(m), rewind_(rewind), keys_(steps), pen_(pen), forward_(steps_forward) {
        pump_.keep_steps(&rewind_);
    }
    void idle(pc98::IdleKind kind) override {
        pump_.idle_point(kind);
        if (pump_.rerunning()) {
            pump_.feed(m_, kind);
            reached();
            return;
        }
        if (kind != pc98::IdleKind::main_loop_pass) {
            return;
        }
        if (keys_ > 0) {
            --keys_;
            pump_.key(pen_ && keys_ % 2 == 1 ? kF1 : kF3);
            const double cpu = thread_cpu_seconds();
            pump_.feed(m_, kind);
            record_cpu_max = std::max(record_cpu_max, thread_cpu_seconds() - cpu);
            return;
        }
        if (!rewinding_ && !forwarding_) {
            recorded = rewind_.recorded_steps() + 1; // the last f-3 is a step once rewound
            rewinding_ = true;
        }
        if (rewinding_ && rewind_.step_number() == 0 && !back.empty()) {
            first_reached = rewind_.step_number();
            rewinding_ = false;
            forwarding_ = true;
        }
        if (forwarding_ && forward_-- <= 0) {
            pc98::power_off();
        }
        cpu_started_ = thread_cpu_seconds();
        if (rewinding_) {
            pump_.rewind();
        } else {
            pump_.redo();
        }
        pump_.feed(m_, kind);
        if (back.empty() && forward.empty()) {
            history_mib = static_cast<double>(rewind_.history_bytes()) / (1 << 20);
            kept = rewind_.kept_steps();
        }
        reached();
    }

    double history_mib = 0;
    double record_cpu_max = 0; // the dearest step recorded (joins included), CPU seconds
    size_t recorded = 0, kept = 0, first_reached = 0;
    // Wall-clock and CPU seconds of each reach.
    std::vector<double> back, forward, back_cpu, forward_cpu;

  private:
    // A rewind or step forward is timed once the machine is at its step.
    void reached() {
        if (!pump_.rerunning()) {
            (rewinding_ ? back : forward).push_back(rewind_.last_reach_seconds());
            (rewinding_ ? back_cpu : forward_cpu).push_back(thread_cpu_seconds() - cpu_started_);
        }
    }

    pc98::Machine& m_;
    host::Rewind& rewind_;
    host::InputPump pump_{host::InputPump::Pacing::script};
    int keys_;
    bool pen_;
    int forward_;
    bool rewinding_ = false, forwarding_ = false;
    double cpu_started_ = 0;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void rewind_session(benchmark::State& state) {
    for (auto _ : state) {
        TempDir dir;
        {
            const std::vector<uint8_t> image = sample_image();
            std::ofstream out(dir.path / "IMAGE.VEL", std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(image.data()),
                      static_cast<std::streamsize>(image.size()));
        }
        pc98::MachineConfig config;
        config.dir = dir.path.string();
        pc98::Machine m(config);
        host::Rewind rewind(host::ProgramRecords::of(editor::kRecordGroups));
        ReachHost host(m, rewind, static_cast<int>(state.range(0)), 2000, state.range(1) != 0);
        m.hooks = &host;
        pc98::run_program(m, editor::program_entry);
        m.hooks = nullptr;
        state.counters["history_mib"] = host.history_mib;
        state.counters["recorded_steps"] = static_cast<double>(host.recorded);
        state.counters["kept_steps"] = static_cast<double>(host.kept);
        state.counters["first_reached"] = static_cast<double>(host.first_reached);
        state.counters["reaches_back"] = static_cast<double>(host.back.size());
        state.counters["back_median_ms"] = percentile(host.back, 0.5) * 1e3;
        state.counters["back_p99_ms"] = percentile(host.back, 0.99) * 1e3;
        state.counters["back_max_ms"] = percentile(host.back, 1.0) * 1e3;
        state.counters["forward_max_ms"] = percentile(host.forward, 1.0) * 1e3;
        state.counters["back_cpu_median_ms"] = percentile(host.back_cpu, 0.5) * 1e3;
        state.counters["back_cpu_p99_ms"] = percentile(host.back_cpu, 0.99) * 1e3;
        state.counters["back_cpu_max_ms"] = percentile(host.back_cpu, 1.0) * 1e3;
        state.counters["forward_cpu_max_ms"] = percentile(host.forward_cpu, 1.0) * 1e3;
        state.counters["record_cpu_max_ms"] = host.record_cpu_max * 1e3;
        state.counters["reruns_failed"] = static_cast<double>(rewind.reruns_failed());
        state.SetIterationTime(1e-3);
    }
    state.SetLabel(state.range(1) != 0 ? "f-3 and f-1 in turn, sample" : "f-3, sample");
}
BENCHMARK(rewind_session)
    ->ArgNames({"steps", "pen"})
    ->Args({2000, 0})
    ->Args({20000, 0})
    ->Args({20000, 1})
    ->Iterations(1)
    ->UseManualTime();

} // namespace
} // namespace bench
