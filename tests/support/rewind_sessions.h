// What the rewind tests share: a picture directory, the runner run in this process with
// rewind's steps kept at a budget of the test's, and the first difference between two
// machines by area.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include "editor/document/planes.h"
#include "editor/frame/records.h"
#include "editor/frame/startup.h"
#include "host/core/session/rewind.h"
#include "host/core/session/runner.h"
#include "host/core/session/script.h"
#include "host/core/storage/program_records.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "tests/support/support.h"

namespace rewind_sessions {

using testsupport::TempDir;

inline host::ProgramRecords program_records() {
    return host::ProgramRecords::of(editor::kRecordGroups);
}

// What a session's rewind kept, for the tests that thin it.
struct Kept {
    size_t kept_steps = 0;
    size_t recorded_steps = 0;
    size_t reruns_failed = 0;
    size_t steps_back = 0;
    size_t steps_forward = 0;
    size_t history_bytes = 0;
};

// Runs a script in this process and gives back the machine as the script left it.
inline std::unique_ptr<pc98::Machine> run_session(const TempDir& dir, const std::string& script,
                                                  size_t budget = host::Rewind::kDefaultBudget,
                                                  Kept* kept = nullptr) {
    const auto path = dir / "session.txt";
    testsupport::write_bytes(path, std::vector<uint8_t>(script.begin(), script.end()));
    std::string error;
    auto reader = host::ScriptReader::open(path.string(), error);
    EXPECT_NE(reader, nullptr) << error;
    pc98::MachineConfig config;
    config.dir = dir.path().string();
    auto machine = std::make_unique<pc98::Machine>(config);
    std::FILE* sink = std::fopen("/dev/null", "w");
    host::ScriptRunner runner(std::move(reader), "session.txt", nullptr, sink, stderr,
                              program_records(), budget);
    runner.attach(*machine);
    machine->hooks = &runner;
    const pc98::RunResult result = pc98::run_program(*machine, editor::program_entry);
    machine->hooks = nullptr;
    if (kept != nullptr) {
        *kept = {.kept_steps = runner.rewind().kept_steps(),
                 .recorded_steps = runner.rewind().recorded_steps(),
                 .reruns_failed = runner.rewind().reruns_failed(),
                 .steps_back = runner.rewind().steps_back(),
                 .steps_forward = runner.rewind().steps_forward(),
                 .history_bytes = runner.rewind().history_bytes()};
    }
    std::fclose(sink);
    EXPECT_FALSE(result.terminated) << "the program ended with " << int(result.exit_code);
    return machine;
}

// The first difference between two machines, by area, or "" when they are alike.
inline std::string first_difference(const pc98::Machine& a, const pc98::Machine& b) {
    auto bytes = [](const char* what, const uint8_t* x, const uint8_t* y, size_t n) -> std::string {
        for (size_t i = 0; i < n; ++i) {
            if (x[i] != y[i]) {
                std::ostringstream s;
                s << what << " byte " << i << ": " << int(x[i]) << " vs " << int(y[i]);
                return s.str();
            }
        }
        return "";
    };
    std::string d;
    for (int k = 0; k < 4 && d.empty(); ++k) {
        d = bytes(k == 0   ? "graphics plane 0"
                  : k == 1 ? "graphics plane 1"
                  : k == 2 ? "graphics plane 2"
                           : "graphics plane 3",
                  a.gfx.plane(k), b.gfx.plane(k), pc98::Graphics::kPlaneBytes);
    }
    for (int i = 0; i < 16 && d.empty(); ++i) {
        const auto p = a.gfx.palette(i), q = b.gfx.palette(i);
        if (p.g != q.g || p.r != q.r || p.b != q.b) {
            d = "palette entry " + std::to_string(i);
        }
    }
    if (d.empty()) {
        // The document: nine planes where the program put them.
        const pc98::MachineScope scope(const_cast<pc98::Machine&>(a));
        const uint32_t base = uint32_t{editor::plane_set().entry[0].seg} << 4;
        d = bytes("document planes", a.ram() + base, b.ram() + base, 9 * 32000);
    }
    if (d.empty()) {
        d = bytes("memory", a.ram(), b.ram(), pc98::Machine::kMemoryBytes);
    }
    if (d.empty()) {
        d = bytes("text codes", a.text.codes(), b.text.codes(), pc98::TextVram::kBytes);
    }
    if (d.empty()) {
        d = bytes("text attributes", a.text.attributes(), b.text.attributes(),
                  pc98::TextVram::kBytes);
    }
    const auto& ha = a.ems.handles();
    const auto& hb = b.ems.handles();
    for (size_t h = 0; h < ha.size() && d.empty(); ++h) {
        if (ha[h].allocated != hb[h].allocated || ha[h].name != hb[h].name ||
            ha[h].page_count() != hb[h].page_count()) {
            d = "EMS handle " + std::to_string(h);
            break;
        }
        for (size_t l = 0; l < ha[h].page_count() && d.empty(); ++l) {
            if (!std::ranges::equal(ha[h].page(l), hb[h].page(l))) {
                d = "EMS handle " + std::to_string(h) + " page " + std::to_string(l);
            }
        }
    }
    if (d.empty()) {
        pc98::StateBytes x, y;
        a.save_devices(x);
        b.save_devices(y);
        d = bytes("device registers", x.bytes().data(), y.bytes().data(),
                  std::min(x.bytes().size(), y.bytes().size()));
        if (d.empty() && x.bytes().size() != y.bytes().size()) {
            d = "device registers differ in size";
        }
    }
    return d;
}

inline std::string repeat(const std::string& line, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += line;
    }
    return s;
}

// A byte of conventional memory the program leaves alone (the top of 640 KiB): a test's own
// change that is more than the key echo.
inline constexpr uint32_t kSpareByte = 0x9FFF0;

class RewindTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::Picture picture;
        for (int x = 0; x < 640; ++x) {
            picture.set_pixel(0, x, x % 400, static_cast<uint8_t>(x % 16));
            picture.set_mask(x, (x * 3) % 400, true);
        }
        testsupport::write_image_file(dir_.path(), picture);
    }
    TempDir dir_{"rewind"};
};

// The start: the program waiting, the mouse moved to where the first stroke begins.
inline const std::string kStart = "rewind-on\nrun\nmove 400 300\n";

} // namespace rewind_sessions
