// vel run in this process with a command line, as a shell runs it (header only: only the tests
// that link vel include it).
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tools/vel/vel.h"

namespace testsupport {

// Its exit status and what it wrote to standard output and standard error.
struct VelRun {
    int status = -1;
    std::string out, err;
};

// args are the words after "vel".
inline VelRun run_vel(std::vector<std::string> args) {
    args.insert(args.begin(), "vel");
    std::vector<const char*> argv;
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    std::ostringstream out, err;
    VelRun run;
    run.status = vel::vel_main(static_cast<int>(argv.size()), argv.data(), out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

} // namespace testsupport
