// Command-line options shared by the scripted runner and the window: which machine to build
// (processor, DOS version, drivers, memory, disk space), where its DOS current directory is and
// where state that outlives a run is kept.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "machine/config.h"

namespace host {

enum class HostKind { headless, window };

struct Options {
    pc98::MachineConfig config;
    bool help = false;
    // PICTURE, a picture file opened by name, as given; empty with --dir. The configuration's
    // directory is then its directory, and the drive shows it as IMAGE.VEL.
    std::string picture;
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

// What an option takes after its name.
enum class OptionKind : uint8_t {
    flag,    // nothing
    text,    // any word but the empty one
    number,  // a decimal number from `low` to `high`
    choice,  // one of `choices`
    version, // a DOS version M.mm
    fault,   // N:HH, a call number from 1 and a status in hex of at most as many digits as `high`
};

// The hosts that take an option.
enum class OptionHosts : uint8_t { both, headless, window };

struct OptionChoice {
    std::string_view word;
    uint64_t value; // what `store` is given
};

// An option's value once read: the text as given, and for a number or a choice the number, for
// a version its two parts, for a fault the point.
struct OptionValue {
    std::string_view text = {};
    uint64_t number = 0;
    uint8_t major = 0, minor = 0;
    pc98::FaultPoint fault = {};
};

// One row of the options table, which parse_options reads and the --help text is written from;
// README's option table is held to the same rows by a test.
struct OptionRow {
    std::string_view name = {}; // "--ems-pages"
    OptionKind kind = OptionKind::flag;
    OptionHosts hosts = OptionHosts::both;
    std::string_view value =
        {}; // the value's name in --help ("N", "DIR"); a choice shows its words
    uint64_t low = 0, high = 0;
    std::span<const OptionChoice> choices = {};
    std::string_view expected = {}; // what a refused value is told it should be
    std::string_view help = {};     // the --help text, its lines separated by '\n'
    void (*store)(Options&, const OptionValue&) = nullptr;
};

// Every option of both hosts, in the order --help lists them. An option whose help differs
// between the hosts has a row for each.
std::span<const OptionRow> option_rows();

// The option as --help names it, with its value: "--ems none|3.2|4.0", "--dir DIR".
std::string option_synopsis(const OptionRow& row);

// Reads a decimal number of at most `digits` digits, no sign or blank, that is at most `limit`.
bool parse_decimal(std::string_view s, size_t digits, uint64_t limit, uint64_t& value);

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
// directory's real path (readable, then a hash of it). Empty when neither variable is an
// absolute path (a relative one would put the state under the working directory, away from the
// picture) or the directory has no real path.
// A picture opened by name (`maskpaint FILE`) has one of its own, named from its directory's
// real path and its name.
std::string default_state_dir(const std::string& picture_dir, const std::string& picture_name = {});

} // namespace host
