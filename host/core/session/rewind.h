// Rewind: undo for the whole machine, as emulators give it. Before the program sees each mouse
// press and each key, at a main-loop pass, the host records a step; rewinding puts back the
// machine (memory, graphics memory, text VRAM, palette and every device's registers, expanded
// memory) and the program's own records exactly as they were before that press or key, and
// going forward again puts back what was rewound.
//
// A step keeps only what changed: the pages written since the step before (found by the
// machine's page stamps, and for the program's records and text VRAM by comparison), each as
// the exclusive-or of its old and new bytes, which one exclusive-or turns either way, coded
// as alike bytes skipped, literals, fills of one value and copies of a stretch before; and
// the devices' registers (12 KiB, mostly zeros) coded the same way against zeros. One copy
// of every memory as it stood at the current kept step tells what changed. Beside the steps
// is the log of the inputs the pump handed the program between them. When the steps outgrow
// the budget, old history is thinned: two neighbouring old kept steps become one (the
// exclusive-or of their deltas, which for a view drawn and drawn back costs nothing), and the
// recorded steps between are reached by re-running their inputs from the kept step before
// (rewind_rerun.cpp). The latest steps stay one by one and older ones are kept further apart
// the older they are, as far as a re-run stays within its budget; only when nothing old may be
// joined is the oldest step forgotten.
//
// Steps are recorded and restored only at main-loop passes, where the program's stack is
// always the same, so that its records alone say where it is. Files on the disk are not the
// machine's and are never rewound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/core/storage/program_records.h"
#include "machine/machine.h"

namespace host {

class Rewind {
  public:
    static constexpr size_t kDefaultBudget = size_t{32} << 20;
    // The latest steps are never joined: a painter stepping back through the last few
    // presses and keys finds every one.
    static constexpr size_t kWholeSteps = 32;

    // records: the program's, which a step keeps beside the machine's memories.
    explicit Rewind(ProgramRecords records, size_t budget = kDefaultBudget);

    // False when no records were handed over: nothing can be rewound then.
    bool available() const { return !records_.empty(); }

    // At a main-loop pass, before a press or key reaches the program. Steps that went forward
    // again after a rewind are forgotten. A step that changed nothing is not a step.
    void record(pc98::Machine& m);
    // Before the first record(), when the host has time to spare (the program waiting, its
    // screen shown): takes the copy of every memory now (megabytes), so that the first
    // record() only brings the pages written since up to date. The steps are the same as
    // without it; what changed in between is no step.
    void prepare(pc98::Machine& m);
    // One step back / forward; false (and nothing changes) when there is none. Changes since
    // the step last recorded or restored are kept as a step of their own before going back,
    // so that going forward returns to them; after a rewind they are dropped.
    bool back(pc98::Machine& m);
    bool forward(pc98::Machine& m);

    // Recorded steps behind and ahead of the machine.
    size_t steps_back() const { return step_number(); }
    size_t steps_forward() const { return recorded_steps() - step_number(); }
    // Which recorded step the machine is at, counted from the oldest kept (the first record()
    // until anything is forgotten).
    size_t step_number() const;
    size_t recorded_steps() const;
    // The steps kept whole (a state coded against the one before); the recorded steps between
    // two are reached by re-running.
    size_t kept_steps() const { return steps_.size(); }
    // Whether the machine is at a kept step (no re-run took it past one).
    bool at_kept_step() const { return offset_ == 0 && !rerun_.active; }

    // ---- the input log: every recorded step can be reached ----
    // What the pump hands the program, told as it goes in: each of the program's idle points,
    // each input, and how long the program worked since the last input (what re-running it
    // costs). A recorded step that thinning joined into the kept step after it is reached by
    // putting back the kept step before it and handing the program the same inputs at the
    // same idle points again: the machine and the program are deterministic, as the headless
    // replay of a recording shows. A re-run never crosses a step in which the program called
    // a DOS file service (what it read from the disk then may be gone, and what it wrote must
    // not be written twice): such a step is never joined into the one after it.
    void note_idle(pc98::IdleKind kind);
    void note_move(int x, int y);
    void note_button(int button, bool down);
    void note_key(uint16_t word);
    void note_work(double seconds);
    // While a rewind or step forward re-runs the inputs to the step it goes to: the host hands
    // the program nothing else, records nothing, shows nothing, and calls rerun_idle at each
    // idle point.
    bool rerunning() const { return rerun_.active; }
    // At an idle point of a re-run: hands the program what it was given there at first. When
    // the program is not where it was then (which a deterministic machine never does), the
    // re-run ends at the kept step it started from.
    void rerun_idle(pc98::Machine& m, pc98::IdleKind kind);
    // The longest time from a rewind or step forward to the machine at its step, re-run
    // included, and the last one's.
    double slowest_reach_seconds() const { return slowest_reach_; }
    double last_reach_seconds() const { return last_reach_; }
    // Re-runs that found the program elsewhere than it was (none, on a deterministic machine).
    size_t reruns_failed() const { return reruns_failed_; }
    // The program's work a re-run between two kept steps may take at most.
    static constexpr double kRerunBudget = 0.009;
    // Bytes the steps hold (the budget's measure); the copy of the current state comes on top.
    size_t history_bytes() const { return history_bytes_ + shared_bytes(); }
    size_t current_copy_bytes() const;

  private:
    struct Step {
        std::vector<uint8_t> delta; // coded pages from the step before to this one
        // Pages this step changed exactly as a neighbour did (a view drawn and drawn back
        // changes the same pages by the same exclusive-or both ways): their entries, kept
        // once for the steps that hold them, beside the step's own entries in delta.
        std::shared_ptr<const std::vector<uint8_t>> shared;
        std::vector<uint8_t> devices; // the devices' registers at this step, coded
        size_t joined = 1;            // recorded steps this one stands for
        // The inputs from the step before to this one, a mark at the end of each recorded
        // step; the program's work over them; whether the last recorded step cannot be
        // re-run (a DOS file call, or inputs not told), so that it is never joined.
        std::vector<uint8_t> log;
        double cost = 0;
        bool barrier = false;
        // Whether this step changed pages back as the one before changed them (a view drawn
        // and drawn back), entry for entry, for at least half of the two steps' bytes: joined,
        // the two hold little more than the rest.
        bool undoes_previous = false;
        // The step's own bytes; entries shared are counted once (shared_bytes()).
        size_t bytes() const { return delta.size() + devices.size() + log.size(); }
        // Its entries, own and shared, in the order of area and page: delta itself when it
        // shares none, else gathered into buffer.
        const std::vector<uint8_t>& entries(std::vector<uint8_t>& buffer) const;
    };
    // A memory kept page by page.
    enum class Kind { ram, plane, text_codes, text_attributes, records };
    struct Area {
        Kind kind;
        int plane;
        const uint8_t* live;
        uint32_t size;
    };

    void areas(const pc98::Machine& m, std::vector<Area>& out) const;
    // Whether page p of an area may have been written since the last moment (the program's
    // records carry no stamps: always). The records' area is their bytes gathered in one
    // piece: gathered before it is read, scattered back after it is written.
    bool maybe_written(const pc98::Machine& m, const Area& a, uint32_t p) const;
    // Where to put bytes back into an area; the page counts as written for other readers.
    uint8_t* writable(pc98::Machine& m, const Area& a, uint32_t p);
    // Calls f(area index, area, page, offset, length) for each page of the areas that may have
    // been written since the last moment, the records gathered first.
    template <class F> void each_written_page(pc98::Machine& m, F&& f);
    void take_moment(pc98::Machine& m);
    // Whether more changed since the last moment than the program's key echo and position
    // readout on its text screen (and the records and devices behind them, which show nothing
    // of their own): the picture, anything else on the screen, the palette or the display's
    // start, memory, expanded memory.
    bool more_than_quiet_changes(pc98::Machine& m);
    // The registers that show on the screen: the palette and the display's start.
    static std::vector<uint8_t> shown_registers(const pc98::Machine& m);
    void start(pc98::Machine& m);
    // Codes what changed since the current copy into a delta and brings the copy up to date.
    // True when anything changed (devices included).
    bool take_changes(pc98::Machine& m, Step& step);
    // Puts the machine back to the current copy, dropping changes since.
    void drop_changes(pc98::Machine& m);
    // Moves the machine and the copy across one step's delta to the given devices.
    void cross(pc98::Machine& m, const Step& step, const std::vector<uint8_t>& devices);
    void cross_entries(pc98::Machine& m, const std::vector<uint8_t>& delta,
                       const std::vector<uint8_t>& devices);
    // Moves the entries steps_[i] has the same as steps_[i - 1] into one vector both share.
    void share_with_previous(size_t i);
    // The bytes of the entries shared, each vector once.
    size_t shared_bytes() const;
    void trim();
    // The input log of the interval now: begun afresh where the machine is put at a step.
    void begin_interval(const pc98::Machine& m);
    // Ends the interval now into a new step's log, cost and barrier.
    void end_interval(const pc98::Machine& m, Step& step);
    // With the machine at steps_[pos_]: re-runs log up to its target-th mark (from 1), or
    // nothing for 0.
    void start_rerun(pc98::Machine& m, const std::vector<uint8_t>& log, size_t target, double cost);
    // Hands the program the re-run's inputs up to its next idle point or its end.
    void rerun_inputs(pc98::Machine& m);
    void rerun_reached(const pc98::Machine& m);
    // The re-run went astray: the machine goes back to the kept step it started from.
    void rerun_failed(pc98::Machine& m);
    // Back or forward to recorded step `target` (from the oldest kept).
    bool reach(pc98::Machine& m, size_t target);
    static double seconds_now();
    // Joins steps_[j] into steps_[j + 1]: the delta from steps_[j - 1] to steps_[j + 1].
    void join(size_t j);
    // The neighbouring old steps to join first, or 0 when none may be.
    size_t pair_to_join() const;
    // Brings steps_[i].undoes_previous up to date (nothing past the ends).
    void note_undoes(size_t i);
    // Size of page p of an area (the last page of an area may be short).
    size_t page_size(uint8_t area, uint32_t page) const;

    size_t budget_;
    ProgramRecords records_;
    std::vector<uint8_t> records_now_;
    bool started_ = false;
    bool prepared_ = false; // the copy taken ahead of the first record()
    // The last moment of each set of stamps (conventional and expanded memory, graphics
    // memory, text VRAM).
    uint32_t memory_moment_ = 0;
    uint32_t graphics_seen_ = 0;
    uint32_t text_seen_ = 0;
    std::vector<uint8_t> shown_registers_; // at the last moment
    // A memory's copy, zeroed by calloc, which takes a block this large straight from the
    // system: its pages stay the system's one zero page until written. Most of conventional
    // memory is zeros that nothing ever writes, and its copy then holds no memory.
    class Copy {
      public:
        Copy() = default;
        explicit Copy(size_t size);
        Copy(Copy&& other) noexcept;
        Copy& operator=(Copy&& other) noexcept;
        Copy(const Copy&) = delete;
        Copy& operator=(const Copy&) = delete;
        ~Copy();
        uint8_t* data() { return bytes_; }
        const uint8_t* data() const { return bytes_; }
        size_t size() const { return size_; }

      private:
        uint8_t* bytes_ = nullptr;
        size_t size_ = 0;
    };
    // The bytes kept for a page of expanded memory: a page that has been fresh (as allocated,
    // never written) since it was allocated is kept as no bytes, since the program allocates
    // far more than it fills. Once written it keeps its bytes, even when rewound to fresh, so
    // that going back and forth over a step costs no allocation.
    static const uint8_t* ems_bytes(const std::vector<uint8_t>& kept);
    static void keep_ems(std::vector<uint8_t>& kept, const uint8_t* live);

    std::vector<Copy> copy_;                            // per area
    std::map<uint32_t, std::vector<uint8_t>> ems_copy_; // handle << 16 | logical page
    std::vector<uint8_t> copy_devices_;
    std::deque<Step> steps_; // steps_[pos_] is where the machine is
    size_t pos_ = 0;
    size_t history_bytes_ = 0;
    // Recorded steps the machine is past steps_[pos_] by a re-run; the log since steps_[pos_]
    // (the re-run's inputs to there, then what went in since), with its work and DOS calls.
    size_t offset_ = 0;
    std::vector<uint8_t> log_now_;
    double cost_now_ = 0;
    bool inputs_told_ = false;
    uint32_t drive_calls_at_ = 0;
    struct Rerun {
        bool active = false;
        std::vector<uint8_t> log;
        size_t at = 0;
        size_t marks = 0;  // passed so far
        size_t target = 0; // marks to pass
        double cost = 0;   // the work of the inputs re-run, as it was at first
    };
    Rerun rerun_;
    double reach_started_ = 0;
    double slowest_reach_ = 0;
    double last_reach_ = 0;
    size_t reruns_failed_ = 0;
};

// Where the history stands, as the hosts show it: "back 12 of 40" while the machine is rewound
// 12 steps from the newest of 40, and "" at the newest step.
std::string rewind_place(const Rewind& rewind);
// The note a host shows for a rewind (back) or a step forward, moved or not: where the history
// now stands, or "at the oldest step" / "at the newest step" when there was none to take.
std::string rewind_note(const Rewind& rewind, bool back, bool moved);
// A host's title, and while rewound where the history stands: "TITLE (back 12 of 40)".
std::string title_with_rewind_place(const std::string& title, const Rewind& rewind);

} // namespace host
