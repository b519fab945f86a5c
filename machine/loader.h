// Running the program on a machine. run_program makes the machine current (the service calls of
// services.h act on it), calls the program's entry, and comes back when the program terminates
// through INT 21h 4Ch or when the host powers the machine off from one of its hooks. Either way
// the stack unwinds to here: that is the only exception in the code base, and the program never
// catches it.
#pragma once

#include <cstdint>

namespace pc98 {

class Machine;

struct Unwind {
    // power_cut: the machine lost power in the middle of a DOS call, so the host must not
    // write anything more either.
    enum class Reason { terminate, power_off, power_cut };
    Reason reason;
    uint8_t exit_code;
};

struct RunResult {
    bool terminated;        // false when the host powered off while the program still ran
    uint8_t exit_code;      // the program's exit code when terminated
    bool power_cut = false; // the configured power cut ended the run
};

RunResult run_program(Machine& machine, void (*entry)());

// The machine the service calls act on. Unit tests that call editor operations directly make a
// machine current with MachineScope.
Machine& current_machine();
bool has_current_machine();

class MachineScope {
  public:
    explicit MachineScope(Machine& machine);
    ~MachineScope();
    MachineScope(const MachineScope&) = delete;
    MachineScope& operator=(const MachineScope&) = delete;

  private:
    Machine* previous_;
};

// For host hooks: ends the run as if the power were switched off.
[[noreturn]] void power_off();

} // namespace pc98
