// The vel tool: create, inspect, export and import maskpaint pictures (IMAGE.VEL files) from
// the command line. vel_main is the whole tool; the executable only hands it the process's
// arguments and streams, so tests run it in-process.
#pragma once

#include <ostream>

namespace vel {

// Exit codes a script can rely on.
constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1; // a file is missing, unreadable or not what it should be
constexpr int kExitUsage = 2;    // the command line is wrong
// Another run (a window, a runner, a writing vel command) holds the directory the output goes
// into: the number the hosts end with when they cannot start for the same reason.
constexpr int kExitDirectoryInUse = 69;

int vel_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

} // namespace vel
