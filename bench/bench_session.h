// What every benchmark shares: the program as start-up leaves it (a temporary directory with an
// IMAGE.VEL in it, a machine over it, initialise and the screen built, edit mode entered), and
// the timing helpers that put each operation beside a baseline measured in the same run.
//
// Each benchmark times the operation itself with the steady clock (manual time) and, in the
// same iteration, a baseline that does the same job without the machine model: the ratio of
// the two sums is reported as the counter `x_<baseline>`, and `of_budget` is the operation's
// mean time as a share of a quarter of a 60 Hz frame (4.17 ms), so 1.0 is the limit.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "editor/frame/startup.h"
#include "editor/inspect.h"
#include "machine/loader.h"
#include "machine/machine.h"

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// f·3, the redraw, as the keyboard BIOS gives its key word (README's key table): the heaviest
// step the rewind benchmarks take.
constexpr uint16_t kF3 = 0x6400;
// f·1, the next pen colour: a step of a panel marker and a record or two.
constexpr uint16_t kF1 = 0x6200;

constexpr double kBudgetSeconds = 1.0 / 60.0 / 4.0; // a quarter of a 60 Hz frame

inline double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Runs fn `reps` times and gives the mean seconds of one run. Baselines far shorter than the
// clock's resolution are repeated so that their mean is still meaningful.
template <typename Fn> double time_mean(Fn&& fn, int reps = 1) {
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < reps; ++i) {
        fn();
    }
    return seconds_since(t0) / reps;
}

// Sums of one benchmark's operation and baseline times, turned into counters at the end.
struct Ratio {
    double op = 0;
    double base = 0;
    int64_t n = 0;

    // Times the operation, records it as the iteration's time, and adds a baseline run.
    template <typename Op>
    void iteration(benchmark::State& state, Op&& op_fn, double base_seconds) {
        const Clock::time_point t0 = Clock::now();
        op_fn();
        const double t = seconds_since(t0);
        state.SetIterationTime(t);
        op += t;
        base += base_seconds;
        ++n;
    }

    void report(benchmark::State& state, const char* base_name) const {
        if (n == 0 || base <= 0) {
            return;
        }
        state.counters[std::string("x_") + base_name] = op / base;
        state.counters["base_us"] = base / static_cast<double>(n) * 1e6;
        state.counters["of_budget"] = op / static_cast<double>(n) / kBudgetSeconds;
    }
};

struct TempDir {
    fs::path path;
    TempDir() {
        const char* where = std::getenv("MASKPAINT_BENCH_TMP");
        const fs::path base =
            where != nullptr && where[0] != '\0' ? fs::path(where) : fs::temp_directory_path();
        std::string pattern = (base / "maskpaint-bench-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// A picture with something in every plane, so that every composition and every pen stroke has
// work to do: layer 0 in diagonal bands of all sixteen colours, layer 1 in a scattered pattern,
// the mask in large blocks of either layer.
inline std::vector<uint8_t> sample_image() {
    std::vector<uint8_t> f(288056);
    const char magic[] = "QUIL0000";
    std::copy(magic, magic + 8, f.begin());
    for (int i = 0; i < 16; ++i) {
        f[8 + 3 * i] = static_cast<uint8_t>(i);
        f[9 + 3 * i] = static_cast<uint8_t>(15 - i);
        f[10 + 3 * i] = static_cast<uint8_t>(i * 7 % 16);
    }
    uint32_t seed = 12345;
    for (int y = 0; y < 400; ++y) {
        for (int xb = 0; xb < 80; ++xb) {
            const size_t at = static_cast<size_t>(y * 80 + xb);
            const int band = (xb + y / 8) % 16;
            seed = seed * 1103515245u + 12345u;
            for (int k = 0; k < 4; ++k) {
                f[56 + k * 32000 + at] = (band >> k & 1) != 0 ? 0xF0 : 0x0F;
                f[56 + (4 + k) * 32000 + at] = static_cast<uint8_t>(seed >> (8 + 4 * k));
            }
            f[56 + 8 * 32000 + at] = ((xb / 10 + y / 50) % 2) != 0 ? 0xFF : 0x00;
        }
    }
    return f;
}

struct QuietHooks : pc98::HostHooks {};

// The program after start-up, just before its main loop, as the window would show it first.
class Session {
  public:
    Session() {
        pc98::MachineConfig config;
        config.dir = dir.path.string();
        {
            const std::vector<uint8_t> image = sample_image();
            std::ofstream out(dir.path / "IMAGE.VEL", std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(image.data()),
                      static_cast<std::streamsize>(image.size()));
        }
        machine = std::make_unique<pc98::Machine>(config);
        machine->hooks = &hooks;
        scope = std::make_unique<pc98::MachineScope>(*machine);
        editor::reset_program_state();
        ok = editor::start_up() == 0;
    }
    ~Session() {
        scope.reset();
        machine->hooks = nullptr;
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Document plane i (0..8) as it lies in conventional memory.
    uint8_t* doc_plane(int i) const {
        const editor::FarPtr& p = editor::plane_set().entry[i];
        return machine->ram() + (uint32_t{p.seg} << 4);
    }
    fs::path file(const char* name) const { return dir.path / name; }

    TempDir dir;
    QuietHooks hooks;
    std::unique_ptr<pc98::Machine> machine;
    std::unique_ptr<pc98::MachineScope> scope;
    bool ok = false;
};

// Gives up on a benchmark whose start-up failed, with the reason in the report.
inline bool started(benchmark::State& state, const Session& s) {
    if (!s.ok) {
        state.SkipWithError("the program did not start on the machine");
        return false;
    }
    return true;
}

} // namespace bench
