// The host's composition of one screen (graphics through the palette, the text screen in front,
// the mouse cursor) into an RGBA frame, beside a memcpy of a frame of the same size.
#include <cstring>

#include "bench/bench_session.h"
#include "host/core/screen/compose.h"

namespace bench {
namespace {

void compose(benchmark::State& state) {
    Session s;
    if (!started(state, s)) {
        return;
    }
    host::TextFont font;
    std::string error;
    if (!font.load(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    host::Frame frame;
    host::Frame copy;
    const host::ComposeOptions options{state.range(0) != 0};
    host::compose_screen(*s.machine, font, frame, options); // glyphs rendered once, then cached
    const size_t bytes = frame.pixels.size() * sizeof(uint32_t);
    auto run_memcpy = [&] {
        std::memcpy(copy.pixels.data(), frame.pixels.data(), bytes);
        benchmark::DoNotOptimize(copy.pixels.data());
    };
    Ratio r;
    for (auto _ : state) {
        r.iteration(
            state, [&] { host::compose_screen(*s.machine, font, frame, options); },
            time_mean(run_memcpy));
    }
    r.report(state, "memcpy");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.SetLabel(options.mouse_cursor ? "with the mouse cursor" : "without the mouse cursor");
}
BENCHMARK(compose)->ArgName("cursor")->DenseRange(0, 1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

} // namespace
} // namespace bench
