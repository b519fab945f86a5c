// maskpaint, the window: from the options to the exit status, with the state directory, the
// picture directory's lock, the recording and a lost display around the run of the program on
// the modelled machine in the window (host/window/window.h).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "editor/frame/startup.h"
#include "host/core/screen/hints.h"
#include "host/core/screen/notice.h"
#include "host/core/screen/screenshot.h"
#include "host/core/session/options.h"
#include "host/core/session/runner.h"
#include "host/core/session/signals.h"
#include "host/core/storage/dir_lock.h"
#include "host/core/storage/files.h"
#include "host/core/storage/first_picture.h"
#include "host/core/storage/picture_file.h"
#include "host/core/storage/state.h"
#include "host/window/display_watch.h"
#include "host/window/window.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "picture/import_layer.h"

namespace {

using host::Window;
constexpr const char* kName = Window::kName;

// What a lost display leaves to do: write the state of the machine as it stands, and put the
// recording in place (a replay of it ends with the program still running, as after a hangup).
struct LastStep {
    host::StateStore* store;
    pc98::Machine* machine;
    Window* window;
};

void write_state_when_display_lost(void* context) {
    const auto* last = static_cast<const LastStep*>(context);
    last->window->finish_recording(false);
    std::string error;
    if (last->store != nullptr && !last->store->save_from(*last->machine, error)) {
        std::fprintf(stderr, "%s: the state was not saved: %s\n", kName, error.c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    host::install_stop_signals();
    // Writing to a display that has gone raises SIGPIPE, which would end the window before Xlib
    // can report the lost connection; ignored, the write fails and Xlib reports it.
    std::signal(SIGPIPE, SIG_IGN);
    // Past a file size limit (ulimit -f) a write fails with EFBIG, which the writer reports,
    // instead of SIGXFSZ ending the window with the session unsaved.
    std::signal(SIGXFSZ, SIG_IGN);
    host::Options options;
    std::string error;
    if (!host::parse_options(argc, argv, host::HostKind::window, options, error)) {
        std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
        return host::kExitCannotStart;
    }
    if (options.help) {
        std::fputs(host::usage_text(host::HostKind::window).c_str(), stdout);
        return 0;
    }
    if (!host::check_dos_directory(options.config.dir, error)) {
        std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
        return host::kExitCannotStart;
    }
    host::DirectoryLock lock;
    if (!lock.acquire(options.config.dir, error)) {
        std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
        return host::kExitCannotStart;
    }

    Window window(options);
    if (!options.record.empty() &&
        !window.recorder().open(host::whole_path(options.record), options.force, error)) {
        std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
        return host::kExitCannotStart;
    }
    if (!window.open(error)) {
        std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
        return host::kExitCannotStart;
    }
    auto machine = std::make_unique<pc98::Machine>(options.config);
    window.attach(*machine);
    // From here on a lost display still leaves the state written.
    LastStep last{nullptr, machine.get(), &window};
    host::watch_display_connection(write_state_when_display_lost, &last,
                                   host::kExitSignalBase + SIGHUP);
    host::watch_window(window.x_window());

    // Two host files under one DOS name: the program cannot use that name, and would only say
    // that it failed; this says why, before it starts.
    for (const std::string& warning : host::shared_dos_name_warnings(options.config.dir)) {
        if (window.notice(warning, "go on") != Window::Dismissed::by_key) {
            return host::stop_signal() != 0 ? host::kExitSignalBase + host::stop_signal() : 0;
        }
        host::clear_notice(*machine);
    }

    // The state directory's troubles are told in the window as well as on standard error: a
    // window started from a menu has no terminal to read them on.
    std::unique_ptr<host::StateStore> store;
    if (!options.no_state) {
        std::string dir = options.has_state
                              ? options.state_dir
                              : host::default_state_dir(options.config.dir,
                                                        host::picture_host_name(options.config));
        if (dir.empty()) {
            if (window.notice("no HOME or XDG_STATE_HOME: nothing is kept between runs", "go on") !=
                Window::Dismissed::by_key) {
                return host::stop_signal() != 0 ? host::kExitSignalBase + host::stop_signal() : 0;
            }
            host::clear_notice(*machine);
        } else {
            store = std::make_unique<host::StateStore>(dir);
            if (!store->open(error)) {
                window.notice(error, "close the window");
                return host::kExitCannotStart;
            }
            std::string report;
            if (!store->load_into(*machine, report, error)) {
                window.notice(error, "close the window");
                return host::kExitCannotStart;
            }
            if (!report.empty()) {
                if (window.notice(report, "go on") != Window::Dismissed::by_key) {
                    // Closed before the program started: nothing ran, nothing to keep.
                    return host::stop_signal() != 0 ? host::kExitSignalBase + host::stop_signal()
                                                    : 0;
                }
                host::clear_notice(*machine);
            }
        }
    }
    last.store = store.get();

    // No picture to start on: the window offers to make one there first.
    if (!host::holds_picture_or_copy(options.config)) {
        const std::string picture =
            options.picture.empty() ? host::picture_file_name(options.config.dir) : options.picture;
        const host::HostKey key =
            window.ask("there is no " + picture + ".",
                       "N: a new picture, S: the sample, any other key: close");
        if (key != host::kNewPictureKey && key != host::kSamplePictureKey) {
            return host::stop_signal() != 0 ? host::kExitSignalBase + host::stop_signal()
                                            : editor::kExitNoImage;
        }
        if (!host::write_first_picture(host::picture_path(options.config),
                                       key == host::kSamplePictureKey, error)) {
            window.notice("no picture made: " + error, "close the window");
            return host::kExitOutputFailed;
        }
        host::clear_notice(*machine);
    }

    machine->hooks = &window;
    pc98::RunResult result = pc98::run_program(*machine, editor::program_entry);
    // A dropped picture the user took: the run was stopped at an idle point; the picture file
    // is written between runs and the program starts again on it, as it reads the file only at
    // its start. Its saved state goes on to the new run as it would to the next session.
    for (std::unique_ptr<picture::PngPicture> picture;
         (picture = window.take_import()) != nullptr;) {
        machine->hooks = nullptr;
        std::vector<uint8_t> file;
        if (store && !store->save_from(*machine, error)) {
            std::fprintf(stderr, "%s: the state was not saved: %s\n", kName, error.c_str());
        }
        if (!picture::imported_picture_file(*picture, picture::ImportOptions{}, file, error) ||
            !host::write_file_atomically(host::picture_path(options.config), file.data(),
                                         file.size(), error)) {
            // The file as it was: the new run starts on it.
            std::fprintf(stderr, "%s: the picture was not imported: %s\n", kName, error.c_str());
        }
        machine = std::make_unique<pc98::Machine>(options.config);
        last.machine = machine.get();
        std::string report;
        if (store && !store->load_into(*machine, report, error)) {
            std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
        }
        window.new_run(*machine);
        machine->hooks = &window;
        result = pc98::run_program(*machine, editor::program_entry);
    }
    window.end_console_lines();
    std::fflush(stdout);
    if (result.power_cut) {
        window.finish_recording(false);
        // Nothing more reaches the disk, the saved state neither.
        std::fprintf(stderr, "%s: the power was cut at DOS file-service call %u\n", kName,
                     machine->drive.calls());
        return host::kExitPowerCut;
    }

    int status = result.terminated ? result.exit_code : host::kExitSignalBase + host::stop_signal();
    if (result.terminated && result.exit_code != 0 && !window.reached_main_loop()) {
        const std::string hint = result.exit_code == editor::kExitNoImage
                                     ? host::missing_image_hint(options.config.dir, options.picture)
                                     : std::string();
        if (hint.empty()) {
            window.hold_until_dismissed();
        } else {
            window.notice(hint, "close the window");
        }
    }
    machine->hooks = nullptr;
    // After a quit a recording that is not whole fails the run, as a state not saved does; a
    // run that ended otherwise keeps its own status.
    if (!window.finish_recording(result.terminated) && status == 0) {
        status = host::kExitOutputFailed;
    }
    if (store && !store->save_from(*machine, error)) {
        const std::string message = "the state was not saved: " + error;
        if (host::stop_signal() == 0) {
            window.notice(message, "close the window");
        } else {
            std::fprintf(stderr, "%s: %s\n", kName, message.c_str());
        }
        if (status == 0) {
            status = host::kExitOutputFailed;
        }
    }
    return status;
}
