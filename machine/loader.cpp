// Running the program, and the one machine the service calls act on while it runs.
#include "machine/loader.h"

#include <cstdio>
#include <cstdlib>

#include "machine/machine.h"

namespace pc98 {

namespace {
Machine* g_current = nullptr;
} // namespace

Machine& current_machine() {
    if (g_current == nullptr) {
        std::fputs("pc98: a service was called with no machine current\n", stderr);
        std::abort();
    }
    return *g_current;
}

bool has_current_machine() {
    return g_current != nullptr;
}

MachineScope::MachineScope(Machine& machine) : previous_(g_current) {
    g_current = &machine;
    machine.make_resident(); // the service calls' fast paths act on the resident machine
}

MachineScope::~MachineScope() {
    g_current = previous_;
    if (previous_ != nullptr) {
        previous_->make_resident();
    }
}

void power_off() {
    throw Unwind{Unwind::Reason::power_off, 0};
}

RunResult run_program(Machine& machine, void (*entry)()) {
    MachineScope scope(machine);
    machine.cpu.reset(machine.config().cpu, machine.dos.program_ss(), machine.dos.program_sp());
    RunResult result{true, 0, false};
    try {
        entry();
        // Falling off the end is a return to the PSP's INT 20h: exit code 0.
    } catch (const Unwind& unwind) {
        result.terminated = unwind.reason == Unwind::Reason::terminate;
        result.exit_code = result.terminated ? unwind.exit_code : 0;
        result.power_cut = unwind.reason == Unwind::Reason::power_cut;
    }
    // DOS closes the files of a process that ends.
    machine.drive.close_all();
    return result;
}

} // namespace pc98
