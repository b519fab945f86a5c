// The window title's changed mark: what one look costs after a pen stroke (the pages the stroke
// wrote compared with the file) and after a DOS call (the file read again and the whole picture
// compared), beside comparing the whole picture in memory with the file's bytes (`whole`), which
// is what a look without the page stamps would cost every frame.
#include <cstring>

#include "bench/bench_session.h"
#include "editor/inspect.h"
#include "host/core/screen/title.h"

namespace bench {
namespace {

// Where the picture lies, as the window reads it through the back door.
host::PicturePlace picture_place() {
    host::PicturePlace place;
    place.palette = uint32_t{editor::resident_palette_segment()} * 16 + 16;
    for (int i = 0; i < host::PicturePlace::kPlanes; ++i) {
        place.planes[static_cast<size_t>(i)] = uint32_t{editor::plane_set().entry[i].seg} * 16;
    }
    return place;
}

// The whole picture in memory against the file's bytes.
bool whole_differs(const Session& s, const host::PicturePlace& place,
                   const std::vector<uint8_t>& file) {
    const uint8_t* ram = s.machine->ram();
    bool differs = std::memcmp(ram + place.palette, file.data() + 8, 48) != 0;
    for (size_t i = 0; i < place.planes.size(); ++i) {
        differs = (std::memcmp(ram + place.planes[i], file.data() + 56 + i * 32000, 32000) != 0) ||
                  differs;
    }
    return differs;
}

std::vector<uint8_t> file_of(const Session& s) {
    std::ifstream in(s.file("IMAGE.VEL"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A horizontal stroke of `length` points across the whole-picture view: press, drag, let go.
void stroke_once(uint16_t length) {
    editor::MouseState m{320, 408, 0, 1};
    editor::edit_drag(m);
    m.x = static_cast<uint16_t>(320 + length - 1);
    editor::edit_drag(m);
    m.buttons = 0;
    editor::edit_drag(m);
}

void title_after_stroke(benchmark::State& state) {
    Session s;
    if (!started(state, s)) {
        return;
    }
    editor::set_view_mode(1);
    const auto length = static_cast<uint16_t>(state.range(0));
    const host::PicturePlace place = picture_place();
    const std::vector<uint8_t> file = file_of(s);
    host::PictureChanges watch(s.dir.path.string());
    watch.changed(*s.machine, place);
    Ratio r;
    uint8_t colour = 3;
    bool whole = false, marked = true;
    for (auto _ : state) {
        colour = colour == 3 ? 12 : 3;
        editor::set_pen_colour(colour);
        stroke_once(length);
        const double base = time_mean([&] { whole = whole_differs(s, place, file); });
        benchmark::DoNotOptimize(whole);
        r.iteration(
            state, [&] { marked = watch.changed(*s.machine, place) && marked; }, base);
    }
    if (!marked || !whole) {
        state.SkipWithError("a stroke across the sample picture left no mark");
        return;
    }
    r.report(state, "whole");
}
BENCHMARK(title_after_stroke)
    ->ArgName("length")
    ->Arg(16)
    ->Arg(640)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void title_after_dos_call(benchmark::State& state) {
    Session s;
    if (!started(state, s)) {
        return;
    }
    const host::PicturePlace place = picture_place();
    const std::vector<uint8_t> file = file_of(s);
    host::PictureChanges watch(s.dir.path.string());
    Ratio r;
    bool whole = true, marked = false;
    for (auto _ : state) {
        s.machine->drive.get_attributes("IMAGE.VEL");
        const double base = time_mean([&] { whole = whole_differs(s, place, file); });
        benchmark::DoNotOptimize(whole);
        r.iteration(
            state, [&] { marked = watch.changed(*s.machine, place) || marked; }, base);
    }
    if (marked || whole) {
        state.SkipWithError("the picture as loaded differs from its file");
        return;
    }
    r.report(state, "whole");
}
BENCHMARK(title_after_dos_call)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace bench
