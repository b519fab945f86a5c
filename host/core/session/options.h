// Command-line options shared by the scripted runner and the window: which machine to build
// (processor, DOS version, drivers, memory, disk space), where its DOS current directory is and
// where state that outlives a run is kept.
#pragma once

#include <string>

#include "machine/config.h"

namespace host {

enum class HostKind { headless, window };

struct Options {
    pc98::MachineConfig config;
    bool help = false;
    // Runner only.
    bool has_script = false;
    std::string script; // "-" for standard input
    // Saved state. The runner keeps none unless --state is given; the window uses the
    // per-user default unless --state or --no-state is given.
    bool has_state = false;
    std::string state_dir;
    bool no_state = false;
    // Window only.
    bool fullscreen = false;
    bool swap_roll_keys = false;
    bool integer_scale = false; // whole factors and bars only, no linear step
    // --record FILE: the session written as a runner script; an existing FILE only with --force.
    std::string record;
    bool force = false;
};

// Parses argv[1..argc-1]. On failure returns false with a one-line reason (without the program
// name). --dir defaults to ".", the process's working directory.
bool parse_options(int argc, const char* const* argv, HostKind kind, Options& options,
                   std::string& error);

// Whether `dir` (the --dir value) can stand for the DOS current directory: false with a one-line
// reason naming it when it does not exist, is not a directory or cannot be opened.
bool check_dos_directory(const std::string& dir, std::string& error);

// The --help text.
std::string usage_text(HostKind kind);

// The window's state directory for the pictures in picture_dir: one per picture directory,
// under $XDG_STATE_HOME/maskpaint (else $HOME/.local/state/maskpaint), named from the
// directory's real path (readable, then a hash of it). Empty when neither variable is set or
// the directory has no real path.
std::string default_state_dir(const std::string& picture_dir);

} // namespace host
