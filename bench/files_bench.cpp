// The files: reading and writing IMAGE.VEL and the bitmap export, each beside the same bytes
// moved with plain stdio in the same directory.
//
// Two stdio baselines: `stdio` (fopen, one fwrite or fread, fclose) and, for the writes,
// `stdio_sync` which also makes the data durable as the machine's DOS does (fsync before the
// file is closed; for the image, a temporary file renamed over the old one as the writer
// does), so that the ratio to it is the cost of the model and not of the disk.
#include <cstdio>
#include <unistd.h>

#include "bench/bench_session.h"
#include "editor/inspect.h"

namespace bench {
namespace {

std::vector<uint8_t> read_all(const fs::path& p) {
    std::vector<uint8_t> bytes(fs::file_size(p));
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (f != nullptr) {
        const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
        bytes.resize(n);
        std::fclose(f);
    }
    return bytes;
}

void stdio_write(const fs::path& p, const std::vector<uint8_t>& bytes, bool sync,
                 const fs::path* rename_to) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (f == nullptr) {
        return;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    if (sync) {
        std::fflush(f);
        fsync(fileno(f));
    }
    std::fclose(f);
    if (rename_to != nullptr) {
        std::rename(p.c_str(), rename_to->c_str());
    }
}

void stdio_read(const fs::path& p, std::vector<uint8_t>& into) {
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (f == nullptr) {
        return;
    }
    const size_t n = std::fread(into.data(), 1, into.size(), f);
    benchmark::DoNotOptimize(n);
    std::fclose(f);
}

void image_write(benchmark::State& state) {
    Session s;
    if (!started(state, s)) {
        return;
    }
    if (editor::write_image("IMAGE.VEL") == 0) {
        state.SkipWithError("write_image failed");
        return;
    }
    const std::vector<uint8_t> bytes = read_all(s.file("IMAGE.VEL"));
    const fs::path plain = s.file("PLAIN.VEL");
    const fs::path temp = s.file("SYNC.TMP");
    const fs::path synced = s.file("SYNC.VEL");
    Ratio r;
    double sync_sum = 0;
    for (auto _ : state) {
        const double base = time_mean([&] { stdio_write(plain, bytes, false, nullptr); });
        sync_sum += time_mean([&] { stdio_write(temp, bytes, true, &synced); });
        r.iteration(
            state, [] { editor::write_image("IMAGE.VEL"); }, base);
    }
    r.report(state, "stdio");
    state.counters["x_stdio_sync"] = r.op / sync_sum;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(image_write)->UseManualTime()->Unit(benchmark::kMillisecond);

void image_read(benchmark::State& state) {
    Session s;
    if (!started(state, s)) {
        return;
    }
    std::vector<uint8_t> into(editor::kImageFileBytes);
    const fs::path p = s.file("IMAGE.VEL");
    Ratio r;
    uint16_t ok = 1;
    for (auto _ : state) {
        const double base = time_mean([&] { stdio_read(p, into); });
        r.iteration(
            state, [&] { ok &= editor::read_image("IMAGE.VEL"); }, base);
    }
    if (ok == 0) {
        state.SkipWithError("read_image failed");
        return;
    }
    r.report(state, "stdio");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * into.size()));
}
BENCHMARK(image_read)->UseManualTime()->Unit(benchmark::kMillisecond);

void bmp_export(benchmark::State& state) {
    Session s;
    if (!started(state, s)) {
        return;
    }
    if (editor::export_bmp("IMAGE.BMP") == 0) {
        state.SkipWithError("export_bmp failed");
        return;
    }
    const std::vector<uint8_t> bytes = read_all(s.file("IMAGE.BMP"));
    const fs::path plain = s.file("PLAIN.BMP");
    const fs::path synced = s.file("SYNC.BMP");
    Ratio r;
    double sync_sum = 0;
    for (auto _ : state) {
        const double base = time_mean([&] { stdio_write(plain, bytes, false, nullptr); });
        sync_sum += time_mean([&] { stdio_write(synced, bytes, true, nullptr); });
        r.iteration(
            state, [] { editor::export_bmp("IMAGE.BMP"); }, base);
    }
    r.report(state, "stdio");
    state.counters["x_stdio_sync"] = r.op / sync_sum;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(bmp_export)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace bench
