/*
 * Drives the machine from a script, with the program's own idle points as the clock. Each call of
 * idle() takes small steps off a queue, and when the queue is empty pull() reads one more command
 * and expand() cuts it into steps. Input steps go through the pump, output steps write files or
 * check the screen, and a run step makes idle() return so that the program goes on until its
 * passes are used up and its input is read. A stop reason is noted once and turned into an exit
 * status, and finish_after_exit() works through the rest of the script when the program has ended
 * first.
 */
#include "host/core/session/runner.h"

#include <cstdlib>

#include "host/core/session/signals.h"
#include "host/core/storage/picture_files.h"
#include "machine/loader.h"

namespace host {
namespace {

// Indexed by a step's distance from MicroKind::text, so the order here has to follow that
// enumeration.
const char* kOutputNames[] = {"text", "vram", "shot", "expect-text", "counters"};

bool ends_with(const std::string& s, const char* suffix) {
    const size_t n = std::char_traits<char>::length(suffix);
    // The length is tested first: for a string shorter than the suffix, s.size() - n would wrap
    // round and compare would throw.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Creates or overwrites path and fills error on failure. A file that fails half way is left as it
// is.
bool write_bytes(const std::string& path, const void* data, size_t size, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        error = "cannot create " + path;
        return false;
    }
    const bool ok = std::fwrite(data, 1, size, f) == size;
    // Closed even after a short write, so the handle is not lost, and checked because buffered
    // bytes may reach the disk only here.
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// Row `row` of the text screen as the text dump shows it.
std::string text_row(const pc98::TextVram& text, int row) {
    std::string s;
    for (int col = 0; col < pc98::TextVram::kColumns; ++col) {
        // Only the low byte of a cell counts, and each cell gives exactly one character, so a
        // column number is also an index into the string. A cell of 0x0141 gives 'A', 0 a space,
        // 0x1F a '?'.
        const auto c = static_cast<uint8_t>(text.cell(col, row) & 0xFF);
        s += c == 0 ? ' ' : (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '?';
    }
    return s;
}

} // namespace

// script may be null, which pull() treats as one plain run, and font may be null as long as no
// shot is asked for. rewind_ is built here but handed to the pump only once the script says
// rewind-on.
ScriptRunner::ScriptRunner(std::unique_ptr<ScriptReader> script, std::string script_name,
                           TextFont* font, std::FILE* console_out, std::FILE* messages,
                           ProgramRecords records, size_t rewind_budget)
    : script_(std::move(script)), script_name_(std::move(script_name)), font_(font),
      console_out_(console_out), messages_(messages), rewind_(std::move(records), rewind_budget) {}

int ScriptRunner::stop_status() const {
    switch (stop_) {
    case Stop::script_ended:
        return kExitScriptEnded;
    case Stop::malformed:
        return kExitScriptMalformed;
    case Stop::output_failed:
        return kExitOutputFailed;
    case Stop::cannot_go_on:
        return kExitCannotStart;
    case Stop::signal:
        // The signal's number is asked for again here; stop_ only records that there was one.
        return kExitSignalBase + stop_signal();
    case Stop::none:
        break;
    }
    return 0;
}

// Fetches one command into current_ and queues its steps. Both callers come here only with micro_
// empty, which matters because queued steps point into current_. On stopped, stop_ already holds
// the reason; on ended it is left alone, and the caller decides what the end means.
ScriptRunner::Pull ScriptRunner::pull() {
    if (stop_signal() != 0) {
        stop_ = Stop::signal;
        return Pull::stopped;
    }
    if (!script_) {
        // No script: as if it were a single run.
        if (no_script_run_done_) {
            return Pull::ended;
        }
        // The second call without a script then reports the end, so the program gets a single run
        // with the default count of ScriptCommand.
        no_script_run_done_ = true;
        current_ = ScriptCommand{};
        current_.op = ScriptOp::run;
        expand(current_);
        return Pull::command;
    }
    ScriptError error;
    switch (script_->next(current_, error)) {
    case ScriptReader::Status::command:
        // keep_steps_ is set while rewind-on is expanded, and commands are expanded in script
        // order, so this test really means "earlier in the script".
        if ((current_.op == ScriptOp::rewind || current_.op == ScriptOp::redo) && !keep_steps_) {
            // What the program has printed goes out before the message, so the two keep their
            // order when both streams end in one place.
            std::fflush(console_out_);
            std::fprintf(messages_,
                         "maskpaint-headless: %s:%d: %s needs rewind-on earlier in the script "
                         "(no steps are kept without it)\n",
                         script_name_.c_str(), current_.line,
                         current_.op == ScriptOp::rewind ? "rewind" : "redo");
            stop_ = Stop::malformed;
            return Pull::stopped;
        }
        expand(current_);
        return Pull::command;
    case ScriptReader::Status::end:
        return Pull::ended;
    case ScriptReader::Status::malformed:
        std::fflush(console_out_);
        std::fprintf(messages_, "maskpaint-headless: %s:%d: %s\n", script_name_.c_str(), error.line,
                     error.message.c_str());
        stop_ = Stop::malformed;
        return Pull::stopped;
    case ScriptReader::Status::unreadable:
        std::fflush(console_out_);
        std::fprintf(messages_, "maskpaint-headless: %s:%d: %s\n", script_name_.c_str(), error.line,
                     error.message.c_str());
        stop_ = Stop::cannot_go_on;
        return Pull::stopped;
    case ScriptReader::Status::interrupted:
        stop_ = Stop::signal;
        return Pull::stopped;
    }
    return Pull::ended;
}

// Input goes in through the pump as the script gives it, one step at a time: the pump keeps the
// step of rewind before each press and key at a main-loop pass, as the window's does.
void ScriptRunner::hand_over(const Micro& m, pc98::IdleKind kind) {
    // execute() sends only five kinds here, so the default case is a button.
    switch (m.kind) {
    case MicroKind::rewind:
        pump_.rewind();
        break;
    case MicroKind::redo:
        pump_.redo();
        break;
    case MicroKind::key:
        pump_.key(m.key);
        break;
    case MicroKind::move:
        pump_.move(m.x, m.y);
        break;
    default:
        pump_.button(static_cast<int>(m.button), m.down);
        break;
    }
    // Fed after every single step, so the results below belong to this step and its script line.
    const InputPump::Fed fed = pump_.feed(*machine_, kind);
    if (fed.rewind_at_prompt) {
        std::fprintf(messages_,
                     "maskpaint-headless: script line %d: the program is at a prompt; "
                     "nothing is rewound there\n",
                     m.line);
    }
    if (fed.mouse) {
        note_mouse_change(kind);
    }
    if (m.kind != MicroKind::key) {
        return;
    }
    // The first key that goes in without a drop closes the run of lost keys and brings out its
    // total.
    if (fed.keys_dropped == 0) {
        end_of_flood();
        return;
    }
    if (dropped_keys_ == 0) {
        // Said once: a script typing far ahead of the program would otherwise say it for
        // every key it types (hundreds of megabytes a minute); the count comes when the
        // buffer takes a key again or the run ends.
        std::fprintf(messages_,
                     "maskpaint-headless: script line %d: the keyboard buffer is full, "
                     "key %04x dropped\n",
                     m.line, m.key);
        first_dropped_line_ = m.line;
    }
    ++dropped_keys_;
    last_dropped_line_ = m.line;
}

void ScriptRunner::end_of_flood() {
    if (dropped_keys_ > 1) {
        const std::string lines = first_dropped_line_ == last_dropped_line_
                                      ? "line " + std::to_string(first_dropped_line_)
                                      : "lines " + std::to_string(first_dropped_line_) + ".." +
                                            std::to_string(last_dropped_line_);
        std::fprintf(messages_,
                     "maskpaint-headless: script %s: %u keys dropped in all while the keyboard "
                     "buffer was full\n",
                     lines.c_str(), dropped_keys_);
    }
    dropped_keys_ = 0;
}

// The first reason stays: a later call with another one does not change the exit status. The total
// of lost keys and the buffered console output go out before the power does.
void ScriptRunner::switch_off(Stop why) {
    if (stop_ == Stop::none) {
        stop_ = why;
    }
    end_of_flood();
    std::fflush(console_out_);
    pc98::power_off();
}

void ScriptRunner::console_output(uint8_t byte) {
    if (pump_.rerunning()) {
        return; // written the first time
    }
    std::fputc(byte, console_out_);
}

void ScriptRunner::note_mouse_change(pc98::IdleKind kind) {
    mouse_unread_ = true;
    // Where the change was made decides when it counts as read: at a main-loop pass, by the next
    // idle point; at a prompt, only after a main-loop pass has come and gone.
    mouse_changed_at_pass_ = kind == pc98::IdleKind::main_loop_pass;
}

// Whether the program still has something to take in. A run does not end while this is true, even
// with no passes left, which is what makes a run of 0 useful: it waits just until the input before
// it has been read.
bool ScriptRunner::pending_input(pc98::IdleKind kind) const {
    if (InputPump::program_has_work(*machine_, kind)) {
        return true;
    }
    if (kind != pc98::IdleKind::main_loop_pass) {
        // A prompt reads only the keyboard; it throws counted presses away once answered.
        return false;
    }
    // Until the first pass has been made whole, the screen is not yet what the loop shows.
    return passes_seen_ < 2 || mouse_unread_;
}

bool ScriptRunner::run_finished(pc98::IdleKind kind) const {
    if (pending_input(kind)) {
        return false;
    }
    // A prompt waiting for a key makes no main-loop passes: the run ends there.
    return kind != pc98::IdleKind::main_loop_pass || run_passes_left_ == 0;
}

// Called at each idle point of the program; returning lets the program go on. The bookkeeping for
// the pass just reached comes first, then the loop does as many script steps as it can before the
// program has to move.
void ScriptRunner::idle(pc98::IdleKind kind) {
    pump_.idle_point(kind);
    // Returning this early keeps the passes of a re-run out of the counts below and away from the
    // watcher.
    if (pump_.rerunning()) {
        // A rewind re-runs the inputs to its step: the script waits until it is there.
        pump_.feed(*machine_, kind);
        return;
    }
    // A change made at a main-loop pass was read by the status call that followed it.
    if (mouse_unread_ && mouse_changed_at_pass_) {
        mouse_unread_ = false;
    }
    if (kind == pc98::IdleKind::main_loop_pass) {
        if (passes_seen_ < 2) {
            ++passes_seen_;
        }
        if (mouse_unread_) {
            // The clearing above has already been passed for this call, so it takes effect at the
            // next idle point. A press made at a prompt is marked here at the first pass and
            // counted as read at the one after.
            mouse_changed_at_pass_ = true; // made at a prompt: the coming status read sees it
        }
        // Counted before the loop below can start a new run, so the pass at which a run starts is
        // not one of its own. A run of 2 started at one pass has 1 left at the next and 0 at the
        // one after, where it ends if no input is pending.
        if (run_active_ && run_passes_left_ > 0) {
            --run_passes_left_;
        }
    }
    if (watcher_ != nullptr) {
        watcher_->at_idle(*machine_, kind);
    }
    for (;;) {
        // Looked at on every turn, since many steps can be done here without returning to the
        // program.
        if (stop_signal() != 0) {
            switch_off(Stop::signal);
        }
        if (run_active_) {
            if (!run_finished(kind)) {
                return;
            }
            run_active_ = false;
        }
        if (!micro_.empty()) {
            // Copied, because the queue's own element is gone after pop_front.
            const Micro m = micro_.front();
            micro_.pop_front();
            execute(m, kind);
            if (pump_.rerunning()) {
                return; // the program re-runs to the step a rewind went to
            }
            continue;
        }
        switch (pull()) {
        case Pull::command:
            // The command may have queued nothing, as rewind-on does; the next turn then pulls
            // again.
            continue;
        case Pull::ended:
            switch_off(Stop::script_ended);
        case Pull::stopped:
            switch_off(stop_);
        }
    }
}

// Cuts a command into steps. Only a run step gives the program time, so whatever is queued without
// one between goes in at the same idle point.
void ScriptRunner::expand(const ScriptCommand& cmd) {
    auto push = [this, &cmd](MicroKind kind) -> Micro& {
        Micro m{kind, cmd.line};
        // The step keeps a pointer to the command, not a copy. It holds good because current_ is
        // not overwritten until the queue is empty.
        m.command = &cmd;
        micro_.push_back(m);
        return micro_.back();
    };
    auto move = [&](int x, int y) {
        Micro& m = push(MicroKind::move);
        m.x = x;
        m.y = y;
    };
    auto button = [&](bool down) {
        Micro& m = push(MicroKind::button);
        m.button = cmd.button;
        m.down = down;
    };
    auto run = [&](uint32_t n) { push(MicroKind::run).count = n; };
    switch (cmd.op) {
    case ScriptOp::key:
    case ScriptOp::type:
        for (uint16_t word : cmd.keys) {
            // No run stands between the words, so a long text is pushed in at one idle point and
            // can fill the keyboard buffer; the script has to put runs between if the program is
            // to keep up.
            push(MicroKind::key).key = word;
        }
        break;
    case ScriptOp::move:
        move(cmd.x0, cmd.y0);
        break;
    case ScriptOp::down:
    case ScriptOp::up:
        button(cmd.op == ScriptOp::down);
        break;
    case ScriptOp::click:
        move(cmd.x0, cmd.y0);
        button(true);
        // Without this wait the press and the release would go in at the same idle point, before
        // the program had a chance to read the button as down.
        run(0);
        button(false);
        run(0);
        break;
    case ScriptOp::drag: {
        // Every pixel of the line, each one read by a main-loop pass of its own. The steps
        // are the pen's own line rule, so a drag paints the very pixels the program's line
        // walk would give from one end to the other.
        move(cmd.x0, cmd.y0);
        button(true);
        run(0);
        int x = cmd.x0, y = cmd.y0;
        const int dx = std::abs(cmd.x1 - cmd.x0), sx = cmd.x0 < cmd.x1 ? 1 : -1;
        const int dy = std::abs(cmd.y1 - cmd.y0), sy = cmd.y0 < cmd.y1 ? 1 : -1;
        int err = dx - dy;
        // From 0,0 to 3,1: dx is 3, dy is 1 and err starts at 2. The first turn moves x only
        // (1,0), the second moves both (2,1), the third x again (3,1). When both ends are the same
        // the loop does nothing and the drag is a click.
        while (x != cmd.x1 || y != cmd.y1) {
            const int e2 = 2 * err;
            if (e2 > -dy) {
                err -= dy;
                x += sx;
            }
            if (e2 < dx) {
                err += dx;
                y += sy;
            }
            move(x, y);
            run(0);
        }
        button(false);
        run(0);
        break;
    }
    case ScriptOp::run:
        run(cmd.count);
        break;
    case ScriptOp::text:
        push(MicroKind::text);
        break;
    case ScriptOp::vram:
        push(MicroKind::vram);
        break;
    case ScriptOp::shot:
        push(MicroKind::shot);
        break;
    case ScriptOp::expect_text:
        push(MicroKind::expect_text);
        break;
    case ScriptOp::counters:
        push(MicroKind::counters);
        break;
    case ScriptOp::rewind_on:
        // Done at once rather than queued. The steps of all earlier commands have been carried out
        // by then, so steps are kept from this place in the script on.
        keep_steps_ = true;
        pump_.keep_steps(&rewind_);
        break;
    case ScriptOp::rewind:
        push(MicroKind::rewind);
        break;
    case ScriptOp::redo:
        push(MicroKind::redo);
        break;
    }
}

void ScriptRunner::execute(const Micro& m, pc98::IdleKind kind) {
    switch (m.kind) {
    case MicroKind::rewind:
    case MicroKind::redo:
    case MicroKind::key:
    case MicroKind::move:
    case MicroKind::button:
        hand_over(m, kind);
        break;
    case MicroKind::run:
        // Nothing waits here: the loop in idle() sees run_active_ on its next turn and returns to
        // the program if the run is not over.
        run_active_ = true;
        run_passes_left_ = m.count;
        break;
    case MicroKind::text:
    case MicroKind::vram:
    case MicroKind::shot:
    case MicroKind::expect_text:
    case MicroKind::counters:
        std::fflush(console_out_);
        if (!write_output(m)) {
            // A reason set by write_output() itself is kept; any other failure, a text that does
            // not match included, counts as a failed output.
            switch_off(stop_ == Stop::none ? Stop::output_failed : stop_);
        }
        break;
    }
}

// Does one output step and returns false when the run should stop, with the message already
// printed. With outputs_ off each step succeeds unseen, so expected texts are not compared either.
bool ScriptRunner::write_output(const Micro& m) {
    if (!outputs_) {
        return true;
    }
    const ScriptCommand& cmd = *m.command;
    std::string error;
    bool ok = true;
    switch (m.kind) {
    case MicroKind::text: {
        std::string dump = machine_->text.dump();
        if (dump.empty() || dump.back() != '\n') {
            dump += '\n';
        }
        ok = write_bytes(cmd.path, dump.data(), dump.size(), error);
        break;
    }
    case MicroKind::vram: {
        std::vector<uint8_t> bytes;
        bytes.reserve(4 * pc98::Graphics::kPlaneBytes);
        // The planes follow each other in the order 0 to 3, each kPlaneBytes long, with no header.
        for (int k = 0; k < 4; ++k) {
            const uint8_t* p = machine_->gfx.plane(k);
            bytes.insert(bytes.end(), p, p + pc98::Graphics::kPlaneBytes);
        }
        ok = write_bytes(cmd.path, bytes.data(), bytes.size(), error);
        break;
    }
    case MicroKind::shot: {
        // The font is loaded at the first shot: a script without one needs none.
        if (font_ == nullptr || !font_->load(error)) {
            if (font_ == nullptr) {
                error = "no text font";
            }
            std::fprintf(messages_, "maskpaint-headless: script line %d: shot: %s\n", m.line,
                         error.c_str());
            // Set here because both callers fill in output_failed only where no reason stands yet.
            stop_ = Stop::cannot_go_on;
            return false;
        }
        Frame frame;
        compose_screen(*machine_, *font_, frame);
        const picture::RgbImage image = frame_to_rgb(frame);
        // The ending is compared exactly as written: a name in ".png" gives a PNG, anything else,
        // ".PNG" too, a PPM.
        ok = ends_with(cmd.path, ".png") ? write_png_rgb(cmd.path, image, error)
                                         : write_ppm(cmd.path, image, error);
        break;
    }
    case MicroKind::counters: {
        const pc98::Counters& c = machine_->counters;
        const std::string s =
            "graphics_writes_cursor_shown " + std::to_string(c.graphics_writes_cursor_shown) +
            "\n" + "grcg_left_on " + std::to_string(c.grcg_left_on) + "\n" + "ems_calls " +
            std::to_string(c.ems_calls) + "\n" + "passes " + std::to_string(c.passes) + "\n" +
            "key_polls " + std::to_string(c.key_polls) + "\n" + "dos_file_calls " +
            std::to_string(machine_->drive.calls()) + "\n";
        ok = write_bytes(cmd.path, s.data(), s.size(), error);
        break;
    }
    case MicroKind::expect_text: {
        const std::string row = text_row(machine_->text, cmd.row);
        // For this command path holds the expected text. A column past the end of the row would
        // make substr throw; a text running over the right edge is cut short and so does not
        // match.
        const std::string seen = row.substr(static_cast<size_t>(cmd.column), cmd.path.size());
        if (seen != cmd.path) {
            std::fprintf(messages_,
                         "maskpaint-headless: script line %d: expected \"%s\" at row %d column "
                         "%d, the screen shows \"%s\"\n",
                         m.line, cmd.path.c_str(), cmd.row, cmd.column, seen.c_str());
            return false;
        }
        return true;
    }
    default:
        return true;
    }
    if (!ok) {
        std::fprintf(messages_, "maskpaint-headless: script line %d: %s: %s\n", m.line,
                     kOutputNames[static_cast<int>(m.kind) - static_cast<int>(MicroKind::text)],
                     error.c_str());
    }
    return ok;
}

// For a program that ended by itself before the script did. Outputs are still made from the
// machine as it was left, runs have nothing to wait for, and input can no longer be used.
void ScriptRunner::finish_after_exit(uint8_t exit_code) {
    run_active_ = false;
    end_of_flood();
    int skipped_line = 0;
    for (;;) {
        if (micro_.empty()) {
            // An end and a stop both leave the loop; after a stop, stop_ already carries the
            // reason for the exit status.
            if (pull() != Pull::command) {
                break;
            }
            continue;
        }
        const Micro m = micro_.front();
        micro_.pop_front();
        switch (m.kind) {
        case MicroKind::text:
        case MicroKind::vram:
        case MicroKind::shot:
        case MicroKind::expect_text:
        case MicroKind::counters:
            std::fflush(console_out_);
            if (!write_output(m)) {
                if (stop_ == Stop::none) {
                    stop_ = Stop::output_failed;
                }
                // The first failed output ends the work, and the note about unused input is then
                // not given.
                return;
            }
            break;
        case MicroKind::run:
            break;
        default:
            if (skipped_line == 0) {
                // Only the first unused step is remembered, so one message covers all input after
                // it. Rewind and redo count as input here.
                skipped_line = m.line;
            }
            break;
        }
    }
    if (skipped_line != 0 && script_) {
        std::fprintf(messages_,
                     "maskpaint-headless: the program ended with exit code %d before script "
                     "line %d; its input was not used\n",
                     exit_code, skipped_line);
    }
}

} // namespace host
