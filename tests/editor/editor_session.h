// Helpers for tests that need the program as start-up leaves it: a temporary directory standing
// for the DOS current directory with the striped picture as IMAGE.VEL in it, a machine over it,
// and the console bytes the program writes.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/display/graphics.h"
#include "editor/frame/modes.h"
#include "editor/frame/startup.h"
#include "editor/frame/state.h"
#include "editor/input/input.h"
#include "editor/text/text.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "tests/support/support.h"

namespace test_session {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using testsupport::TempDir;

// Console bytes, and an optional action at each idle point.
struct Hooks : pc98::HostHooks {
    std::string console;
    void (*on_idle)(pc98::IdleKind, void*) = nullptr;
    void* context = nullptr;
    void idle(pc98::IdleKind kind) override {
        if (on_idle != nullptr) {
            on_idle(kind, context);
        }
    }
    void console_output(uint8_t byte) override { console.push_back(static_cast<char>(byte)); }
};

// The program after start-up, just before its main loop: initialise and the steps of the main
// routine up to entering the current mode.
class Session {
  public:
    explicit Session(pc98::MachineConfig config = {}) {
        config.dir = dir.path().string();
        testsupport::write_image_file(dir.path(), testsupport::striped_picture());
        m = std::make_unique<pc98::Machine>(config);
        m->hooks = &hooks;
        scope = std::make_unique<pc98::MachineScope>(*m);
        editor::reset_program_state();
        init_code = editor::start_up();
        if (init_code != 0) {
            return;
        }
        hooks.console.clear();
    }
    ~Session() {
        scope.reset();
        if (m) {
            m->hooks = nullptr;
        }
    }

    // First bytes of the cells of a text row, code 0 shown as a space.
    std::string row_text(int row, int from = 0, int to = 79) const {
        std::string s;
        for (int c = from; c <= to; ++c) {
            const uint8_t b = m->text.codes()[(row * 80 + c) * 2];
            s.push_back(b == 0 ? ' ' : static_cast<char>(b));
        }
        return s;
    }
    std::string status_line() const { return row_text(24, 3, 79); }
    Bytes text_codes() const { return Bytes(m->text.codes(), m->text.codes() + 4000); }
    Bytes graphics() const {
        Bytes g;
        for (int k = 0; k < 4; ++k) {
            g.insert(g.end(), m->gfx.plane(k), m->gfx.plane(k) + pc98::Graphics::kPlaneBytes);
        }
        return g;
    }
    fs::path file(const char* name) const { return dir / name; }

    TempDir dir;
    Hooks hooks;
    std::unique_ptr<pc98::Machine> m;
    std::unique_ptr<pc98::MachineScope> scope;
    uint8_t init_code = 0xFF;
};

// A machine powered on with the program's records reset and nothing of the program run: the
// ground of the tests of one subsystem's operations, each of which then sets up only what it
// needs. boot() again powers on a fresh machine (the records reset once more).
class FreshProgram {
  public:
    FreshProgram() = default;
    ~FreshProgram() { scope_.reset(); }
    FreshProgram(const FreshProgram&) = delete;
    FreshProgram& operator=(const FreshProgram&) = delete;

    void boot(pc98::MachineConfig config = {}) {
        scope_.reset();
        m = std::make_unique<pc98::Machine>(config);
        scope_.emplace(*m);
        editor::reset_program_state();
    }
    // The four graphics planes, one after the other.
    Bytes vram() const {
        Bytes bytes;
        for (int k = 0; k < 4; ++k) {
            const uint8_t* p = m->gfx.plane(k);
            bytes.insert(bytes.end(), p, p + pc98::Graphics::kPlaneBytes);
        }
        return bytes;
    }
    int pixel(int x, int y) const { return m->gfx.pixel(x, y); }

    std::unique_ptr<pc98::Machine> m;

  private:
    std::optional<pc98::MachineScope> scope_;
};

} // namespace test_session
