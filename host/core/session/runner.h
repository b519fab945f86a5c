// The scripted runner: drives one run of the program from a script it reads as it goes. It is
// the machine's host: at every idle point (a main-loop pass, or a prompt polling an empty
// keyboard) it either lets the program go on with the run in progress or carries out the next
// commands, so input always arrives between passes exactly as a person's would, and screen
// dumps show the screen as it stands at that moment. When the script is used up while the
// program still runs, when a line is malformed, or when a stop signal comes, the runner switches
// the machine off.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include "host/core/input/pump.h"
#include "host/core/screen/compose.h"
#include "host/core/session/rewind.h"
#include "host/core/session/script.h"
#include "machine/machine.h"

namespace host {

// Exit statuses of the hosts besides the program's own exit codes. They stay clear of the
// program's own (0..15), so a status alone says who ended the run.
// The host cannot start: a bad option, an unusable --dir, --state or script, a state or picture
// directory in use by another run, no text font. The window uses it for the same failures.
constexpr int kExitCannotStart = 69;
constexpr int kExitScriptEnded = 64;     // the script ended while the program still ran
constexpr int kExitScriptMalformed = 65; // a script line could not be parsed
constexpr int kExitOutputFailed = 66;    // an output could not be written, or a check failed
constexpr int kExitPowerCut = 67;        // --power-cut: the machine lost power in a DOS call
// A run ended by SIGINT, SIGTERM or SIGHUP ends with this plus the signal's number, as a shell
// reports a process the signal killed.
constexpr int kExitSignalBase = 128;

class ScriptRunner : public pc98::HostHooks {
  public:
    // Why the runner switched the machine off (none: it did not; the program ended the run).
    enum class Stop {
        none,
        script_ended,  // the script was used up: exit 64
        malformed,     // a malformed line: exit 65
        output_failed, // an output could not be written or a check failed: exit 66
        cannot_go_on,  // the script could not be read, or no font for a shot: exit 69
        signal,        // a stop signal came: exit 128 + the signal
    };

    // script: where the commands come from, `script_name` as messages name it; null to run
    // until the program first waits for input. The font is loaded at the first shot. The
    // records are the program's, for the script's rewind.
    ScriptRunner(std::unique_ptr<ScriptReader> script, std::string script_name, TextFont* font,
                 std::FILE* console_out, std::FILE* messages, ProgramRecords records,
                 size_t rewind_budget = Rewind::kDefaultBudget);

    void attach(pc98::Machine& machine) { machine_ = &machine; }

    void idle(pc98::IdleKind kind) override;
    void console_output(uint8_t byte) override;

    // After the program has ended: carries out what is left of the script that needs no
    // running program (text, vram, shot, expect-text, counters). Input commands are skipped with a
    // note.
    void finish_after_exit(uint8_t exit_code);

    Stop stop() const { return stop_; }
    // The exit status for a stop other than none.
    int stop_status() const;

    // What watches a replay's screen (vel timelapse): told at every idle point, before the
    // script's next input goes in, so it sees the screen as each pass left it.
    class Watcher {
      public:
        virtual ~Watcher() = default;
        virtual void at_idle(pc98::Machine& machine, pc98::IdleKind kind) = 0;
    };
    void watch(Watcher* watcher) { watcher_ = watcher; }
    // A replay that makes a film of the session, not the script's files: its text, vram, shot
    // and counters are not written, and its expect-text checks are passed over.
    void pass_over_outputs() { outputs_ = false; }

  private:
    enum class MicroKind {
        key,
        move,
        button,
        run,
        text,
        vram,
        shot,
        expect_text,
        counters,
        rewind,
        redo
    };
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

    enum class Pull { command, ended, stopped };
    // Reads the next command into current_ and queues its steps.
    Pull pull();
    [[noreturn]] void switch_off(Stop why);
    void expand(const ScriptCommand& cmd);
    // Carries out one micro step at an idle point. A run only starts here (the idle loop then
    // lets the program go on until it is finished); an output that cannot be written switches off
    // the machine (the run then ends with exit 66) and does not return.
    void execute(const Micro& m, pc98::IdleKind kind);
    bool run_finished(pc98::IdleKind kind) const;
    bool pending_input(pc98::IdleKind kind) const;
    void note_mouse_change(pc98::IdleKind kind);
    bool write_output(const Micro& m);
    void hand_over(const Micro& m, pc98::IdleKind kind);
    // Says how many keys a full keyboard buffer dropped since the first was noted, if more.
    void end_of_flood();

    std::unique_ptr<ScriptReader> script_;
    std::string script_name_;
    ScriptCommand current_; // the command whose steps are queued
    bool no_script_run_done_ = false;
    std::deque<Micro> micro_;
    TextFont* font_;
    std::FILE* console_out_;
    std::FILE* messages_;
    pc98::Machine* machine_ = nullptr;

    bool run_active_ = false;
    uint32_t run_passes_left_ = 0;
    bool mouse_unread_ = false;          // a mouse change no status read has seen yet
    bool mouse_changed_at_pass_ = false; // ... made at a main-loop pass (read right after it)
    int passes_seen_ = 0;                // main-loop passes begun, counted up to 2
    uint32_t dropped_keys_ = 0;          // keys the full buffer refused since it last took one
    int first_dropped_line_ = 0, last_dropped_line_ = 0;
    Stop stop_ = Stop::none;
    // The steps the script's rewind and redo move over, kept from its rewind-on on: a script
    // is read as it runs, so the runner cannot know whether a rewind is coming, and steps
    // kept for every script would make a long one's memory grow with its length.
    bool keep_steps_ = false;
    Rewind rewind_;
    InputPump pump_{InputPump::Pacing::script};

  public:
    // The script's rewind, for what a test or benchmark measures of it.
    const Rewind& rewind() const { return rewind_; }

  private:
    Watcher* watcher_ = nullptr;
    bool outputs_ = true;
};

} // namespace host
