// The image reader as the program runs it: the input is IMAGE.VEL in the DOS current directory
// of a fresh machine, and the whole program starts from its entry. It must either refuse the
// file (exit code 15 with its message, the display never started) or reach its main loop with
// every palette component within 0..15, the hardware palette equal to the resident block, and
// none of the machine's rules broken. The host switches the machine off at the first idle point.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "editor/frame/startup.h"
#include "tools/soak/driver.h"

namespace {

struct FirstIdle : pc98::HostHooks {
    bool reached = false;
    std::string console;
    void idle(pc98::IdleKind) override {
        reached = true;
        pc98::power_off();
    }
    void console_output(uint8_t byte) override { console.push_back(static_cast<char>(byte)); }
};

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "image_reader_fuzz: %s\n", what);
    std::abort();
}

const std::filesystem::path& work_dir() {
    static const std::filesystem::path dir = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "maskpaint-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            fault("no temporary directory");
        }
        return std::filesystem::path(pattern);
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path& dir = work_dir();
    soak::write_file(dir / "IMAGE.VEL", soak::Bytes(data, data + size));
    pc98::MachineConfig config;
    config.dir = dir.string();
    auto machine = std::make_unique<pc98::Machine>(config);
    FirstIdle hooks;
    machine->hooks = &hooks;
    const pc98::RunResult result = pc98::run_program(*machine, editor::program_entry);
    machine->hooks = nullptr;

    if (result.terminated) {
        if (result.exit_code != 15) {
            fault("the program ended with an exit code other than 15");
        }
        if (hooks.reached || machine->gfx.display_on()) {
            fault("a refused image got as far as the display");
        }
        if (hooks.console.find("Failed to load image\r\n") == std::string::npos) {
            fault("a refused image without its message");
        }
        return 0;
    }
    if (!hooks.reached) {
        fault("switched off without reaching an idle point");
    }
    if (size != soak::kImageBytes) {
        fault("an image of the wrong size was accepted");
    }
    const soak::Bytes triples = soak::resident_triples(*machine);
    for (int i = 0; i < 16; ++i) {
        const pc98::Graphics::Rgb4 hw = machine->gfx.palette(i);
        const uint8_t* t = triples.data() + 3 * i;
        if (t[0] > 15 || t[1] > 15 || t[2] > 15) {
            fault("a palette component above 15 in the resident block");
        }
        if (hw.g != t[0] || hw.r != t[1] || hw.b != t[2]) {
            fault("the hardware palette differs from the resident block");
        }
    }
    if (soak::document_planes(*machine) !=
        soak::Bytes(data + soak::kImageHeaderBytes, data + size)) {
        fault("the planes in memory are not the file's");
    }
    if (machine->counters.graphics_writes_cursor_shown != 0 || machine->counters.grcg_left_on) {
        fault("a machine rule was broken during start-up");
    }
    return 0;
}
