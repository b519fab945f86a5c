// The input log beside rewind's steps, and the re-run that reaches a recorded step from the
// kept step before it.
#include <algorithm>
#include <chrono>

#include "host/core/session/rewind.h"

namespace host {
namespace {

// The log's tokens: an idle point of the program (and its kind), a move to x, y, a button
// change, a key word buffered, and the end of a recorded step (its record point). Numbers are
// little-endian.
enum Token : uint8_t { kIdle = 1, kMove = 2, kButton = 3, kKey = 4, kMark = 5 };

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

} // namespace

double Rewind::seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Rewind::note_idle(pc98::IdleKind kind) {
    if (!started_ || rerun_.active) {
        return;
    }
    log_now_.push_back(kIdle);
    log_now_.push_back(static_cast<uint8_t>(kind));
    inputs_told_ = true;
}

void Rewind::note_move(int x, int y) {
    if (started_ && !rerun_.active) {
        log_now_.push_back(kMove);
        put16(log_now_, static_cast<uint32_t>(x));
        put16(log_now_, static_cast<uint32_t>(y));
    }
}

void Rewind::note_button(int button, bool down) {
    if (started_ && !rerun_.active) {
        log_now_.insert(log_now_.end(), {kButton, static_cast<uint8_t>(button),
                                         static_cast<uint8_t>(down ? 1 : 0)});
    }
}

void Rewind::note_key(uint16_t word) {
    if (started_ && !rerun_.active) {
        log_now_.push_back(kKey);
        put16(log_now_, word);
    }
}

void Rewind::note_work(double seconds) {
    if (started_ && !rerun_.active) {
        cost_now_ += seconds;
    }
}

void Rewind::begin_interval(const pc98::Machine& m) {
    log_now_.clear();
    cost_now_ = 0;
    inputs_told_ = false;
    offset_ = 0;
    drive_calls_at_ = m.drive.calls();
}

void Rewind::end_interval(const pc98::Machine& m, Step& step) {
    step.log = std::move(log_now_);
    step.log.push_back(kMark);
    step.log.shrink_to_fit();
    step.joined = offset_ + 1;
    step.cost = cost_now_;
    // A step whose program called a DOS file service is re-run never, nor one whose inputs
    // were not told (changes made by something else than the program fed by the pump).
    step.barrier = !inputs_told_ || m.drive.calls() != drive_calls_at_;
    log_now_.clear();
}

void Rewind::start_rerun(pc98::Machine& m, const std::vector<uint8_t>& log, size_t target,
                         double cost) {
    rerun_ = Rerun{.active = true, .log = log, .at = 0, .marks = 0, .target = target, .cost = cost};
    rerun_inputs(m);
}

void Rewind::rerun_inputs(pc98::Machine& m) {
    std::vector<uint8_t>& log = rerun_.log;
    size_t& at = rerun_.at;
    while (at < log.size()) {
        const uint8_t token = log[at];
        if (token == kIdle) {
            return; // the rest at the program's next idle point
        }
        if (token == kMark) {
            ++at;
            if (++rerun_.marks == rerun_.target) {
                rerun_reached(m);
                return;
            }
            continue;
        }
        const size_t size = token == kButton ? 3 : token == kKey ? 3 : 5;
        if (at + size > log.size()) {
            break;
        }
        const uint8_t* p = log.data() + at;
        if (token == kMove) {
            m.mouse.move_to(get16(p + 1), get16(p + 3));
        } else if (token == kButton) {
            m.mouse.set_button(p[1], p[2] != 0);
        } else if (!m.keyboard.push(get16(p + 1))) {
            break; // it went in the first time: the program is not where it was
        }
        at += size;
    }
    rerun_failed(m);
}

void Rewind::rerun_idle(pc98::Machine& m, pc98::IdleKind kind) {
    if (!rerun_.active) {
        return;
    }
    const std::vector<uint8_t>& log = rerun_.log;
    if (rerun_.at + 2 > log.size() || log[rerun_.at] != kIdle ||
        log[rerun_.at + 1] != static_cast<uint8_t>(kind)) {
        rerun_failed(m);
        return;
    }
    rerun_.at += 2;
    rerun_inputs(m);
}

void Rewind::rerun_reached(const pc98::Machine& m) {
    // The machine is at the recorded step: what went in since the kept step is the log so far.
    log_now_.assign(rerun_.log.begin(), rerun_.log.begin() + static_cast<ptrdiff_t>(rerun_.at));
    offset_ = rerun_.target;
    cost_now_ = rerun_.cost;
    inputs_told_ = true;
    drive_calls_at_ = m.drive.calls();
    rerun_ = Rerun{};
    last_reach_ = seconds_now() - reach_started_;
    slowest_reach_ = std::max(slowest_reach_, last_reach_);
}

void Rewind::rerun_failed(pc98::Machine& m) {
    rerun_ = Rerun{};
    drop_changes(m);
    begin_interval(m);
    ++reruns_failed_;
}

size_t Rewind::step_number() const {
    // During a re-run, the step it goes to.
    size_t n = rerun_.active ? rerun_.target : offset_;
    for (size_t k = 1; k <= pos_ && k < steps_.size(); ++k) {
        n += steps_[k].joined;
    }
    return n;
}

size_t Rewind::recorded_steps() const {
    size_t n = 0;
    for (size_t k = 1; k < steps_.size(); ++k) {
        n += steps_[k].joined;
    }
    // Re-run past the newest kept step (the steps ahead forgotten by a new input since): the
    // recorded steps re-run are still the machine's history.
    if (pos_ + 1 == steps_.size()) {
        n += rerun_.active ? rerun_.target : offset_;
    }
    return n;
}

} // namespace host
