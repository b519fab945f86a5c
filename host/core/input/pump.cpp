#include "host/core/input/pump.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "host/core/session/record.h"
#include "host/core/session/rewind.h"

namespace host {
namespace {

// The program's work, which is what re-running its inputs costs: this thread's CPU time, so
// that the time the system gave other processes on a busy machine is not counted as work (it
// would make the same steps look dearer there and join them differently). The page's runtime
// keeps no CPU time of its own: the steady clock there.
double work_seconds() {
#if defined(CLOCK_THREAD_CPUTIME_ID) && !defined(__EMSCRIPTEN__)
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) == 0) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
#endif
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void InputPump::move(int x, int y) {
    InputEvent in{InputEvent::Kind::move};
    in.x = x;
    in.y = y;
    if (!queue_.empty() && queue_.back().kind == InputEvent::Kind::move) {
        queue_.back() = in;
    } else {
        queue(in);
    }
}

void InputPump::button_at(int button, bool down, int x, int y) {
    InputEvent in{InputEvent::Kind::move};
    in.x = x;
    in.y = y;
    queue(in);
    this->button(button, down);
}

void InputPump::button(int button, bool down) {
    InputEvent in{InputEvent::Kind::button};
    in.button = button;
    in.down = down;
    held_[button != 0 ? 1 : 0] = down;
    queue(in);
}

void InputPump::key(uint16_t word) {
    InputEvent in{InputEvent::Kind::key};
    in.word = word;
    queue(in);
}

void InputPump::rewind() {
    queue(InputEvent{InputEvent::Kind::rewind});
}

void InputPump::redo() {
    queue(InputEvent{InputEvent::Kind::redo});
}

void InputPump::queue_steps(bool back, int steps) {
    for (int i = 0; i < steps; ++i) {
        if (back) {
            rewind();
        } else {
            redo();
        }
    }
}

bool InputPump::steps_queued() const {
    return std::any_of(queue_.begin(), queue_.end(), [](const InputEvent& in) {
        return in.kind == InputEvent::Kind::rewind || in.kind == InputEvent::Kind::redo;
    });
}

InputPump::KeyDown InputPump::host_key_down(HostKey key, ShiftState shift, bool alt, bool repeat,
                                            bool swap_roll) {
    const HostKeyPresses::Use use = host_keys_.key_down(key, alt, repeat);
    const bool step = use == HostKeyPresses::Use::rewind || use == HostKeyPresses::Use::redo;
    if (!step || !repeat || key != held_key_.key) {
        // Another key, or the held key's repeat without Alt: the keyboard repeats only the
        // last key pressed, and Alt was let go.
        held_key_ = Held{};
    }
    if (step) {
        if (!repeat) {
            // With SHIFT the step is ten, to cross a long history quickly: ten rewinds, one a
            // pass.
            held_key_ = Held{.key = key,
                             .steps = shift.shift ? kRewindJump : 1,
                             .back = use == HostKeyPresses::Use::rewind};
            queue_steps(held_key_.back, held_key_.steps);
        } else if (held_key_.key == key && !held_key_.stepping) {
            // The first repeat: held on, it steps at the host's rate from now.
            held_key_.stepping = true;
            held_key_.next_ms = now_ms_;
            tick(now_ms_);
        }
        return KeyDown::rewind;
    }
    switch (use) {
    case HostKeyPresses::Use::rewind:
    case HostKeyPresses::Use::redo:
        return KeyDown::rewind;
    case HostKeyPresses::Use::help:
        return KeyDown::help;
    case HostKeyPresses::Use::none:
        return KeyDown::host;
    case HostKeyPresses::Use::program:
        break;
    }
    const uint8_t number = pc98_key_number(key, swap_roll);
    if (number == kNoKeyNumber) {
        return KeyDown::neither;
    }
    uint16_t word = 0;
    if (key_word_for(number, shift, word)) {
        this->key(word); // held keys repeat, as the keyboard's typematic does
    }
    return KeyDown::machine;
}

void InputPump::host_key_up(HostKey key) {
    host_keys_.key_up(key);
    // The held key or Alt (left or right, as the window's keyboard names them) let go.
    const auto u = static_cast<uint16_t>(key);
    if (key == held_key_.key || u == 0xE2 || u == 0xE6) {
        held_key_ = Held{};
    }
}

void InputPump::tick(uint64_t now_ms) {
    now_ms_ = now_ms;
    if (!held_key_.stepping || now_ms < held_key_.next_ms || steps_queued()) {
        return;
    }
    queue_steps(held_key_.back, held_key_.steps);
    // Steady from the step before, but never a burst to catch up after a slow pass.
    held_key_.next_ms = std::max(held_key_.next_ms + kHeldStepMs, now_ms + kHeldStepMs / 2);
}

int64_t InputPump::ms_to_held_step(uint64_t now_ms) const {
    if (!held_key_.stepping) {
        return -1;
    }
    return held_key_.next_ms > now_ms ? static_cast<int64_t>(held_key_.next_ms - now_ms) : 0;
}

void InputPump::wheel(int notches, int sideways, bool shift) {
    const uint8_t number = wheel_arrow_key(notches, sideways, shift);
    uint16_t word = 0;
    if (number != kNoKeyNumber && key_word_for(number, ShiftState{}, word)) {
        for (int n = std::min(std::abs(notches != 0 ? notches : sideways), 8); n > 0; --n) {
            key(word);
        }
    }
}

void InputPump::release_held() {
    host_keys_.release_all();
    held_key_ = Held{};
    for (int b = 0; b < 2; ++b) {
        if (held_[b]) {
            button(b, false);
        }
    }
}

void InputPump::idle_point(pc98::IdleKind kind) {
    if (rerunning()) {
        // A re-run's idle points are the program's first ones again: nothing records them.
        rerun_idle_due_ = true;
        return;
    }
    if (recorder_ != nullptr) {
        recorder_->idle(kind == pc98::IdleKind::main_loop_pass);
    }
    if (rewind_ != nullptr) {
        if (fed_at_ >= 0) {
            rewind_->note_work(work_seconds() - fed_at_);
            fed_at_ = -1;
        }
        rewind_->note_idle(kind);
    }
}

bool InputPump::rerunning() const {
    return rewind_ != nullptr && rewind_->rerunning();
}

bool InputPump::program_has_work(const pc98::Machine& machine, pc98::IdleKind kind) {
    if (machine.keyboard.pending() > 0) {
        return true;
    }
    return kind == pc98::IdleKind::main_loop_pass &&
           (machine.mouse.presses(0) != 0 || machine.mouse.presses(1) != 0);
}

// Steps are recorded and put back only at main-loop passes: at a prompt nothing is rewound. A
// person's rewind also waits for no button held, as a stroke in progress has no step of its
// own to go back to.
bool InputPump::rewind_or_redo(const InputEvent& in, pc98::Machine& machine, bool at_pass,
                               Fed& fed) {
    if (!at_pass) {
        fed.rewind_at_prompt = true;
        return false;
    }
    if (pacing_ == Pacing::person && (held_[0] || held_[1])) {
        return false;
    }
    const bool back = in.kind == InputEvent::Kind::rewind;
    fed.rewind_taken = true;
    fed.rewind_back = back;
    if (recorder_ != nullptr) {
        if (back) {
            recorder_->rewind();
        } else {
            recorder_->redo();
        }
    }
    return back ? rewind_->back(machine) : rewind_->forward(machine);
}

InputPump::Fed InputPump::feed(pc98::Machine& machine, pc98::IdleKind kind) {
    Fed fed = feed_queue(machine, kind);
    if (rewind_ != nullptr && !rerunning()) {
        // The program works from here to its next idle point, fed or not: a re-run takes it
        // through the same passes.
        fed_at_ = work_seconds();
    }
    return fed;
}

InputPump::Fed InputPump::feed_queue(pc98::Machine& machine, pc98::IdleKind kind) {
    Fed fed;
    const bool at_pass = kind == pc98::IdleKind::main_loop_pass;
    const bool person = pacing_ == Pacing::person;
    if (rerunning()) {
        // A rewind or step forward re-runs the inputs to its step, one idle point at a time;
        // what is queued waits.
        if (rerun_idle_due_) {
            rerun_idle_due_ = false;
            rewind_->rerun_idle(machine, kind);
        }
        fed.any = true;
        fed.machine_replaced = true;
        return fed;
    }
    while (!queue_.empty()) {
        const InputEvent in = queue_.front();
        if (in.kind == InputEvent::Kind::rewind || in.kind == InputEvent::Kind::redo) {
            if (rewind_ == nullptr) {
                queue_.pop_front(); // no steps kept: nothing to go back or forward to
                continue;
            }
            if (person && fed.any) {
                return fed;
            }
            fed.machine_replaced |= rewind_or_redo(in, machine, at_pass, fed);
            queue_.pop_front();
            fed.any = true;
            if (person || rerunning()) {
                return fed;
            }
            continue;
        }
        // Each press and key the program sees is a step of rewind, recorded before it goes in.
        // For a person, one a pass: it waits for the next pass when something went in before
        // it in this one, so a press behind the move that brings the pointer there is recorded
        // once, at the pass it reaches the program, as a script's press is.
        const bool step =
            rewind_ != nullptr && at_pass &&
            (in.kind == InputEvent::Kind::key || (in.kind == InputEvent::Kind::button && in.down));
        if (step) {
            if (person && fed.any) {
                return fed;
            }
            rewind_->record(machine);
        }
        if (in.kind == InputEvent::Kind::move) {
            machine.mouse.move_to(in.x, in.y);
            if (recorder_ != nullptr) {
                recorder_->move(in.x, in.y);
            }
            if (rewind_ != nullptr) {
                rewind_->note_move(in.x, in.y);
            }
            fed.mouse = true;
        } else if (in.kind == InputEvent::Kind::button) {
            // A person's button change goes alone, so that the program's next status read sees
            // the button where it was pressed or released, and the pass before it saw the
            // pointer arrive there with the buttons as they were.
            if (person && fed.any) {
                return fed;
            }
            machine.mouse.set_button(in.button, in.down);
            if (recorder_ != nullptr) {
                recorder_->button(in.button, in.down);
            }
            if (rewind_ != nullptr) {
                rewind_->note_button(in.button, in.down);
            }
            fed.mouse = true;
            fed.any = true;
            queue_.pop_front();
            if (person) {
                return fed;
            }
            continue;
        } else if (!machine.keyboard.push(in.word)) {
            fed.any = true;
            if (person) {
                return fed; // the rest waits for the program to read
            }
            ++fed.keys_dropped;
            queue_.pop_front();
            continue;
        } else {
            if (recorder_ != nullptr) {
                recorder_->key(in.word);
            }
            if (rewind_ != nullptr) {
                rewind_->note_key(in.word);
            }
        }
        queue_.pop_front();
        fed.any = true;
    }
    return fed;
}

} // namespace host
