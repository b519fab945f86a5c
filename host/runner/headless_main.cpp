// maskpaint-headless: one run of the program on the modelled machine, driven by a script, with
// the program's console output on standard output. README.md describes the interface.
#include <cstdio>
#include <memory>
#include <string>

#include "editor/frame/records.h"
#include "editor/frame/startup.h"
#include "host/core/screen/compose.h"
#include "host/core/screen/hints.h"
#include "host/core/session/options.h"
#include "host/core/session/runner.h"
#include "host/core/session/script.h"
#include "host/core/session/signals.h"
#include "host/core/storage/dir_lock.h"
#include "host/core/storage/state.h"
#include "machine/loader.h"
#include "machine/machine.h"

namespace {

constexpr const char* kName = "maskpaint-headless";

int refuse(const std::string& error) {
    std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
    return host::kExitCannotStart;
}

} // namespace

int main(int argc, char** argv) {
    // First of all, so that a stop signal at any moment is noted and the state still written.
    host::install_stop_signals();

    host::Options options;
    std::string error;
    if (!host::parse_options(argc, argv, host::HostKind::headless, options, error)) {
        return refuse(error);
    }
    if (options.help) {
        std::fputs(host::usage_text(host::HostKind::headless).c_str(), stdout);
        return 0;
    }
    if (!host::check_dos_directory(options.config.dir, error)) {
        return refuse(error);
    }
    for (const std::string& warning : host::shared_dos_name_warnings(options.config.dir)) {
        std::fprintf(stderr, "%s: %s\n", kName, warning.c_str());
    }
    // Before the script is read, so that a second run on the directory is refused at once.
    host::DirectoryLock lock;
    if (!lock.acquire(options.config.dir, error)) {
        return refuse(error);
    }

    std::unique_ptr<host::ScriptReader> script;
    if (options.has_script) {
        script = host::ScriptReader::open(options.script, error);
        if (!script) {
            if (host::stop_signal() != 0) {
                return host::kExitSignalBase + host::stop_signal();
            }
            return refuse(error);
        }
    }

    std::unique_ptr<host::StateStore> store;
    if (options.has_state) {
        store = std::make_unique<host::StateStore>(options.state_dir);
        if (!store->open(error)) {
            return refuse(error);
        }
    }

    static char out_buffer[1 << 16];
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);

    auto machine = std::make_unique<pc98::Machine>(options.config);
    if (store) {
        std::string report;
        if (!store->load_into(*machine, report, error)) {
            return refuse(error);
        }
        if (!report.empty()) {
            std::fprintf(stderr, "%s: %s\n", kName, report.c_str());
        }
    }

    host::TextFont font;
    host::ScriptRunner runner(std::move(script), options.script == "-" ? "<stdin>" : options.script,
                              &font, stdout, stderr,
                              host::ProgramRecords::of(editor::kRecordGroups));
    runner.attach(*machine);
    machine->hooks = &runner;
    const pc98::RunResult result = pc98::run_program(*machine, editor::program_entry);
    if (result.power_cut) {
        // Nothing more reaches the disk: no outputs, and no saved state, since expanded memory
        // does not outlive a power cut either.
        std::fflush(stdout);
        std::fprintf(stderr, "%s: the power was cut at DOS file-service call %u\n", kName,
                     machine->drive.calls());
        return host::kExitPowerCut;
    }

    int status = 0;
    if (result.terminated) {
        runner.finish_after_exit(result.exit_code);
        status = result.exit_code;
    }
    std::fflush(stdout);
    switch (runner.stop()) {
    case host::ScriptRunner::Stop::script_ended:
        std::fprintf(stderr, "%s: %s\n", kName,
                     options.has_script ? "the script ended while the program was still running"
                                        : "the program is waiting for input (no script given)");
        break;
    case host::ScriptRunner::Stop::signal:
        std::fprintf(stderr, "%s: stopped by %s: the machine was switched off\n", kName,
                     host::signal_name(host::stop_signal()));
        break;
    default:
        break;
    }
    if (runner.stop() != host::ScriptRunner::Stop::none) {
        status = runner.stop_status();
    }
    machine->hooks = nullptr;

    if (store && !store->save_from(*machine, error)) {
        std::fprintf(stderr, "%s: the state was not saved: %s\n", kName, error.c_str());
        status = host::kExitOutputFailed;
    }
    return status;
}
