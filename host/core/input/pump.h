// The input pump: every host's mouse and keyboard input reaches the machine through one of
// these. A host queues what its source gives (the window's SDL events, the page's pointer and
// keys, the runner's script steps) and, at each of the program's idle points, lets the pump
// hand the queue to the mouse driver and the keyboard BIOS. The pump keeps the rules of how
// input goes in: the latest of several moves, a button change alone, a full key buffer, the
// buttons still held when the host loses them, a step of rewind before each press and key, and
// the session recording of what went in. Host keys (Alt and a key) are the pump's too, so every
// host treats them alike.
#pragma once

#include <cstdint>
#include <deque>

#include "host/core/input/host_keys.h"
#include "host/core/input/keys.h"
#include "machine/machine.h"

namespace host {

class Recorder;
class Rewind;

struct InputEvent {
    enum class Kind : uint8_t { move, button, key, rewind, redo };
    Kind kind = Kind::move;
    int x = 0, y = 0;  // move: the screen position
    int button = 0;    // button: 0 left, 1 right
    bool down = false; // button: pressed or released
    uint16_t word = 0; // key: the key word as the keyboard BIOS buffers it
};

// The steps Alt+Shift+Z and Alt+Shift+Y take at once.
constexpr int kRewindJump = 10;
// Alt+Z or Alt+Y held: once the keyboard's first repeat shows the key still down, the host
// steps at its own steady rate, whatever the keyboard's repeat rate is.
constexpr uint64_t kHeldStepMs = 50;

class InputPump {
  public:
    enum class Pacing {
        // As a person's input reaches a program: a button change goes in alone, at most one
        // step of rewind a pass, and keys that find the buffer full wait for the program to
        // read (the window, the page).
        person,
        // Everything queued goes in at the idle point it was queued at, in order; a key that
        // finds the buffer full is dropped, as the BIOS drops it, and said in what feed()
        // returns (the runner, whose script says when each input comes).
        script,
    };

    explicit InputPump(Pacing pacing) : pacing_(pacing) {}

    // ---- the sources ----
    // A move replaces a move queued just before it: only the latest position matters between
    // passes.
    void move(int x, int y);
    // A button change where the pointer is: the move to (x, y) goes in first, never merged, so
    // the recording keeps the pointer's way to the press.
    void button_at(int button, bool down, int x, int y);
    void button(int button, bool down);
    void key(uint16_t word);
    void rewind();
    void redo();
    // A key of the host's keyboard by its place, with the shift state and Alt it went down
    // with (repeat: the keyboard's repeat of a key held). Queues the key word the BIOS would
    // buffer, or the host's rewind or redo, and says whose key it was.
    enum class KeyDown {
        machine, // a PC-98 key (its key word queued, if the BIOS buffers one in that state)
        rewind,  // the host's rewind or redo key: queued
        host,    // another key of the host's, which does nothing
        help,    // the host's help key: the host shows or hides its help
        neither, // no PC-98 key and not the host's
    };
    KeyDown host_key_down(HostKey key, ShiftState shift, bool alt, bool repeat, bool swap_roll);
    void host_key_up(HostKey key);
    // The host's clock in milliseconds, told before each event is handled and at each turn
    // of the host's wait: while Alt+Z or Alt+Y is held, the steps that are due are queued
    // (each once the one before has been taken, so a slow pass never piles them up).
    void tick(uint64_t now_ms);
    // Milliseconds from now_ms to the next held step, or -1 when no key is held: how long
    // the host may wait for input.
    int64_t ms_to_held_step(uint64_t now_ms) const;
    // The mouse wheel types arrow keys (host/core/input/keys.h): each notch (> 0 away from the
    // user; sideways > 0 to the right) one arrow, at most 8 a turn, so the zoom view scrolls.
    void wheel(int notches, int sideways, bool shift);
    // The host lost the pointer and keyboard (the window its focus, the page its tab): the
    // buttons still held are released, and the keys held count as let go.
    void release_held();
    // Forgets what is queued (a new run of the program starts).
    void clear() { queue_.clear(); }
    bool empty() const { return queue_.empty(); }

    // ---- what reads the input as it goes in ----
    // The session recording, told every idle point and every input handed over.
    void record_to(Recorder* recorder) { recorder_ = recorder; }
    // Rewind's steps: one recorded before each press and key handed over at a main-loop pass,
    // and the queued rewind and redo carried out on them. Without them rewind and redo do
    // nothing.
    void keep_steps(Rewind* rewind) { rewind_ = rewind; }

    // At the start of each idle call of the program (for the recording's count of passes).
    void idle_point(pc98::IdleKind kind);

    struct Fed {
        bool any = false;              // input went in (or a rewind or redo was taken)
        bool mouse = false;            // the pointer moved or a button changed
        bool machine_replaced = false; // a rewind or redo put back another machine
        bool rewind_at_prompt = false; // a rewind or redo met a prompt, where nothing rewinds
        // A rewind or redo taken at a pass (moved or not: machine_replaced says), for the
        // host's note of where the history stands.
        bool rewind_taken = false;
        bool rewind_back = false;  // ... and whether it was a rewind
        uint32_t keys_dropped = 0; // script pacing: keys the full buffer refused
    };
    // Hands queued input to the machine at an idle point, by the pacing's rules. While a
    // rewind re-runs the inputs to its step (rerunning()), it hands over the re-run's instead
    // and nothing queued: the host then calls idle_point and feed once at each idle point,
    // and records, shows and writes nothing of its own.
    Fed feed(pc98::Machine& machine, pc98::IdleKind kind);
    bool rerunning() const;

    // Whether the program still has input handed over to work off: keys unread, or (at a
    // main-loop pass) presses it has not counted yet.
    static bool program_has_work(const pc98::Machine& machine, pc98::IdleKind kind);

  private:
    void queue(const InputEvent& event) { queue_.push_back(event); }
    bool rewind_or_redo(const InputEvent& in, pc98::Machine& machine, bool at_pass, Fed& fed);
    Fed feed_queue(pc98::Machine& machine, pc98::IdleKind kind);

    Pacing pacing_;
    std::deque<InputEvent> queue_;
    bool held_[2] = {false, false}; // the buttons as the source last gave them
    HostKeyPresses host_keys_;
    // Alt+Z or Alt+Y held: the key, the steps each time, and from its first repeat on when
    // the next step is due.
    struct Held {
        HostKey key = HostKey::none;
        int steps = 0;
        bool back = false;
        bool stepping = false;
        uint64_t next_ms = 0;
    };
    Held held_key_;
    uint64_t now_ms_ = 0;
    double fed_at_ = -1;          // the work clock when the program was last handed back, or -1
    bool rerun_idle_due_ = false; // an idle point came since the re-run's last
    void queue_steps(bool back, int steps);
    bool steps_queued() const;
    Recorder* recorder_ = nullptr;
    Rewind* rewind_ = nullptr;
};

} // namespace host
