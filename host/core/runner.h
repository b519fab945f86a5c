// The scripted runner: drives one run of the program from a parsed script. It is the machine's
// host: at every idle point (a main-loop pass, or a prompt polling an empty keyboard) it either
// lets the program go on with the run in progress or carries out the next commands, so input
// always arrives between passes exactly as a person's would, and screen dumps show the screen
// as it stands at that moment. When the script is used up while the program still runs, the
// runner switches the machine off.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "host/core/compose.h"
#include "host/core/script.h"
#include "machine/machine.h"

namespace host {

// Exit statuses of the runner besides the program's own exit codes.
constexpr int kExitUsage = 2;            // bad option, unreadable script, unusable state, no font
constexpr int kExitScriptEnded = 64;     // the script ended while the program still ran
constexpr int kExitScriptMalformed = 65; // a script line could not be parsed
constexpr int kExitOutputFailed = 66;    // an output could not be written, or a check failed

class ScriptRunner : public pc98::HostHooks {
  public:
    // commands: the parsed script; with no script at all, pass `script_given` false and the
    // program runs until it first waits for input. font may be null when no shot is asked for.
    ScriptRunner(std::vector<ScriptCommand> commands, bool script_given, TextFont* font,
                 std::FILE* console_out, std::FILE* messages);

    void attach(pc98::Machine& machine) { machine_ = &machine; }

    void idle(pc98::IdleKind kind) override;
    void console_output(uint8_t byte) override;

    // After the program has ended: carries out what is left of the script that needs no
    // running program (text, vram, shot, expect-text, counters). Input commands are skipped with a
    // note.
    void finish_after_exit(uint8_t exit_code);

    // Why the machine was switched off.
    bool script_exhausted() const { return exhausted_; }
    bool failed() const { return failed_; } // an output or a check failed: exit 66

  private:
    enum class MicroKind { key, move, button, run, text, vram, shot, expect_text, counters };
    struct Micro {
        MicroKind kind;
        int line;
        uint16_t key = 0;
        int x = 0, y = 0;
        MouseButton button = MouseButton::left;
        bool down = false;
        uint32_t count = 0;
        const ScriptCommand* command = nullptr;
    };

    void expand(const ScriptCommand& cmd);
    // Carries out one micro step at an idle point. A run only starts here (the idle loop then
    // lets the program go on until it is finished); an output that cannot be written switches off
    // the machine (the run then ends with exit 66) and does not return.
    void execute(const Micro& m, pc98::IdleKind kind);
    bool run_finished(pc98::IdleKind kind) const;
    bool pending_input(pc98::IdleKind kind) const;
    void note_mouse_change(pc98::IdleKind kind);
    bool write_output(const Micro& m);
    [[noreturn]] void stop_failed();

    std::vector<ScriptCommand> commands_;
    size_t next_command_ = 0;
    std::deque<Micro> micro_;
    bool script_given_;
    TextFont* font_;
    std::FILE* console_out_;
    std::FILE* messages_;
    pc98::Machine* machine_ = nullptr;

    bool run_active_ = false;
    uint32_t run_passes_left_ = 0;
    bool mouse_unread_ = false;          // a mouse change no status read has seen yet
    bool mouse_changed_at_pass_ = false; // ... made at a main-loop pass (read right after it)
    int passes_seen_ = 0;                // main-loop passes begun, counted up to 2
    bool exhausted_ = false;
    bool failed_ = false;
};

} // namespace host
