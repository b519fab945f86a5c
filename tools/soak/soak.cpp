#include "tools/soak/soak.h"

#include <memory>
#include <optional>
#include <random>

#include "editor/frame/startup.h"
#include "editor/inspect.h"
#include "host/core/input/keys.h"
#include "host/core/storage/state.h"
#include "tools/soak/checks.h"

namespace soak {

namespace detail {
namespace {

struct Run {
    pc98::MachineConfig config;
    bool faulty = false;
};

// The player: a seeded user at the machine's idle points, who holds the machine to its checks
// (checks.h) between the events it plays.
class SoakHost : public pc98::HostHooks, public SoakChecks {
  public:
    SoakHost(const SoakOptions& options, SoakFigures& figures)
        : SoakChecks(options, figures), random_(options.seed) {}

    std::mt19937_64& random() { return random_; }

    void begin_run(pc98::Machine& machine) {
        m_ = &machine;
        first_pass_ = true;
        pending_ = Pending::none;
        held_ = {false, false};
        quit_answered_ = false;
    }

    bool quit_answered() const { return quit_answered_ || burst_; }
    bool out_of_events() const { return figures_.events >= options_.events; }

    void idle(pc98::IdleKind kind) override {
        if (kind == pc98::IdleKind::key_wait) {
            answer_prompt();
            return;
        }
        ++figures_.passes;
        if (first_pass_) {
            start_checks();
            first_pass_ = false;
        }
        check_pending();
        check_always();
        if (out_of_events()) {
            pc98::power_off();
        }
        next_event();
    }

  private:
    uint32_t pick(uint32_t bound) { return static_cast<uint32_t>(random_() % bound); }
    bool chance(uint32_t per_thousand) { return pick(1000) < per_thousand; }

    void count_event() { ++figures_.events; }

    void push_key(uint16_t word) {
        trace("key %04x", word);
        figures_.scan_codes_fed[word >> 8] = true;
        m_->keyboard.push(word);
        ++figures_.keys;
        count_event();
    }

    // A key as the keyboard BIOS would buffer it: any key number in any shift state, or now
    // and then a key word the BIOS never makes.
    uint16_t random_key() {
        if (chance(100)) {
            ++figures_.raw_keys;
            return static_cast<uint16_t>(pick(0x10000));
        }
        for (;;) {
            host::ShiftState shift;
            const uint32_t s = pick(8);
            shift.shift = (s & 1) != 0;
            shift.ctrl = (s & 2) != 0;
            shift.caps = (s & 4) != 0;
            uint16_t word = 0;
            if (host::key_word_for(static_cast<uint8_t>(pick(0x80)), shift, word)) {
                return word;
            }
        }
    }

    // Quitting is kept rare (about one run in a few thousand events), so that runs are long
    // enough to build up a history.
    uint16_t command_key() {
        if (chance(3)) {
            return key::q;
        }
        static constexpr uint16_t kCommands[] = {
            key::f1,   key::f2,      key::f3,      key::f4,       key::f9, key::f9,
            key::f10,  key::ctrl_f4, key::ctrl_f9, key::ctrl_f10, key::up, key::down,
            key::left, key::right,   key::up,      key::down,     key::esc};
        return kCommands[pick(sizeof kCommands / sizeof kCommands[0])];
    }

    // The document as a command that must not change it finds it. With the left button held
    // the pen still paints on the pass that follows this idle point, before the command runs,
    // so then there is nothing to compare with.
    void note_document_before() {
        document_before_.clear();
        if (!held_[0]) {
            document_before_ = document_planes(*m_);
        }
    }

    // One key on its own, with what to check once it has been handled.
    void single_key(uint16_t word) {
        const uint8_t scan = static_cast<uint8_t>(word >> 8);
        const bool edit = edit_mode();
        if (edit) {
            switch (scan) {
            case 0x6B:
                ++figures_.saves;
                note_document_before();
                pending_ = Pending::save;
                break;
            case 0x9B:
                ++figures_.exports;
                note_document_before();
                pending_ = Pending::bmp;
                break;
            case 0x9A:
                ++figures_.snapshots;
                pending_ = Pending::snapshot;
                break;
            case 0x64:
                ++figures_.view_changes;
                pending_ = Pending::redraw;
                break;
            case 0x65:
            case 0x95:
                ++figures_.source_changes;
                pending_ = Pending::redraw;
                break;
            case 0x3A:
            case 0x3B:
            case 0x3C:
            case 0x3D:
                ++figures_.scrolls;
                if (chance(250)) {
                    pending_ = Pending::redraw;
                }
                break;
            default:
                break;
            }
        } else if (scan == 0x00) {
            pending_ = Pending::redraw; // leaving restore mode redraws the canvas
        }
        push_key(word);
    }

    void move_mouse() {
        int x = 0, y = 0;
        switch (pick(4)) {
        case 0: // anywhere
            x = static_cast<int>(pick(1120));
            y = static_cast<int>(pick(750));
            break;
        case 1: // the canvas
            x = static_cast<int>(pick(960));
            y = static_cast<int>(pick(608));
            break;
        case 2: // the panels
            x = static_cast<int>(pick(1120));
            y = 608 + static_cast<int>(pick(142));
            break;
        default: // a short step, as a hand moves
            x = std::clamp(m_->mouse.x() + static_cast<int>(pick(61)) - 30, 0, 1119);
            y = std::clamp(m_->mouse.y() + static_cast<int>(pick(61)) - 30, 0, 749);
            break;
        }
        m_->mouse.move_to(x, y);
        trace("move %d %d", x, y);
        ++figures_.moves;
        count_event();
    }

    void change_button() {
        const int b = chance(700) ? 0 : 1;
        held_[static_cast<size_t>(b)] = !held_[static_cast<size_t>(b)];
        m_->mouse.set_button(b, held_[static_cast<size_t>(b)]);
        trace("%s %s", held_[static_cast<size_t>(b)] ? "down" : "up", b == 0 ? "left" : "right");
        ++figures_.button_changes;
        count_event();
        if (!held_[static_cast<size_t>(b)] && chance(150)) {
            pending_ = Pending::redraw; // a stroke ended: the canvas must show it exactly
        }
    }

    void next_event() {
        // Run ends: the user quits now and then; the power goes rarely.
        if (chance(1) && figures_.events > 0) {
            trace("power off");
            ++figures_.power_offs;
            pc98::power_off();
        }
        const bool holding = held_[0] || held_[1];
        const uint32_t r = pick(1000);
        if (holding ? r < 700 : r < 300) {
            move_mouse();
        } else if (holding ? r < 850 : r < 400) {
            change_button();
        } else if (r < 430) {
            // A burst typed while the program was busy.
            const uint32_t n = 2 + pick(5);
            for (uint32_t i = 0; i < n; ++i) {
                push_key(chance(500) ? command_key() : random_key());
            }
            burst_ = true;
        } else if (r < 700) {
            single_key(command_key());
        } else {
            single_key(random_key());
        }
    }

    void answer_prompt() {
        const std::string status = status_line(*m_);
        const bool restore = starts_with(status, "Restore?");
        const uint32_t r = pick(10);
        uint16_t word = 0;
        if (r < 4) {
            word = key::y;
        } else if (r < 8) {
            word = key::n;
        } else {
            word = random_key();
        }
        const auto ch = static_cast<uint8_t>(word & 0xFF);
        const bool yes = ch == 'y' || ch == 'Y';
        if (restore && yes && !burst_) {
            ++figures_.restores;
            restore_slot_ = editor::selected_slot();
            restore_before_ = document_planes(*m_);
            pending_ = Pending::restore;
        }
        if (!restore && yes && starts_with(status, "Quit?")) {
            quit_answered_ = true;
        }
        trace("answer %04x to [%s]", word, status.c_str());
        figures_.scan_codes_fed[word >> 8] = true;
        m_->keyboard.push(word);
        ++figures_.prompt_answers;
        count_event();
    }

  public:
    // Called at every main-loop pass before anything else, so a burst's effects are checked
    // before the next event.
    void settle_burst() {
        if (burst_) {
            burst_ = false;
            after_burst();
        }
    }

  private:
    std::mt19937_64 random_;
    bool first_pass_ = true;
    std::array<bool, 2> held_{};
    bool burst_ = false;
    bool quit_answered_ = false;
};

// The machine of the next run: mostly the standard one, sometimes another EMS driver, and with
// faults on, sometimes a disk that fills or fails or a driver that refuses mappings.
// "dos 40h@12:1D ems 44h@300:80+" for the trace: function, call, status, + when persistent.
std::string describe_faults(const pc98::MachineConfig& config) {
    std::string out;
    const auto add = [&out](const char* device, const pc98::FaultPoints& points) {
        for (const pc98::FaultPoint& p : points) {
            char one[48];
            std::snprintf(one, sizeof one, "%s%s %02Xh@%u:%02X%s", out.empty() ? "" : " ", device,
                          p.function, p.at, p.status, p.persistent ? "+" : "");
            out += one;
        }
    };
    add("dos", config.dos_faults);
    add("ems", config.ems_faults);
    return out.empty() ? "none" : out;
}

Run next_run(std::mt19937_64& random, const SoakOptions& options) {
    Run run;
    run.config.dir = options.dir.string();
    auto pick = [&random](uint64_t bound) { return random() % bound; };
    if (pick(10) == 0) {
        run.config.ems = pick(2) == 0 ? pc98::EmsKind::none : pc98::EmsKind::lim32;
    }
    if (!options.faults || pick(4) != 0) {
        return run;
    }
    run.faulty = true;
    switch (pick(5)) {
    case 0:
        run.config.disk_free = pick(3 * kImageBytes);
        break;
    case 1:
        run.config.dos_faults.push_back({.at = static_cast<uint32_t>(1 + pick(3000)),
                                         .status = pc98::dos_error::write_fault,
                                         .function = 0x40});
        break;
    case 2:
        run.config.dos_faults.push_back({.at = static_cast<uint32_t>(1 + pick(6)),
                                         .status = pc98::dos_error::access_denied,
                                         .function = 0x3C});
        break;
    default:
        run.config.ems_faults.push_back(
            {.at = static_cast<uint32_t>(1 + pick(400)),
             .status = static_cast<uint16_t>(pick(2) == 0 ? 0x80 : 0xFF),
             .persistent = pick(4) == 0,
             .function = 0x44});
        break;
    }
    return run;
}

} // namespace
} // namespace detail

SoakFigures run_soak(const SoakOptions& options) {
    SoakFigures figures;
    detail::SoakHost player(options, figures);
    player.last_image = sample_image(static_cast<uint32_t>(options.seed));
    if (!write_file(options.dir / kImageName, player.last_image)) {
        player.fail("cannot write the first IMAGE.VEL");
    }

    // What the hosts keep between runs, carried through the saved-state format.
    std::optional<Bytes> state;
    pc98::EmsKind state_kind = pc98::EmsKind::lim40;

    struct Settler : pc98::HostHooks {
        detail::SoakHost* player = nullptr;
        void idle(pc98::IdleKind kind) override {
            if (kind == pc98::IdleKind::main_loop_pass) {
                player->settle_burst();
            }
            player->idle(kind);
        }
    } hooks;
    hooks.player = &player;

    while (!player.out_of_events()) {
        const detail::Run run = detail::next_run(player.random(), options);
        auto machine = std::make_unique<pc98::Machine>(run.config);
        // Expanded memory is carried only to a driver of the same kind, as the hosts do; the
        // resident palette block always.
        const bool carry_ems =
            state && run.config.ems == state_kind && run.config.ems != pc98::EmsKind::none;
        if (state) {
            host::SavedState saved;
            std::string error;
            if (!host::parse_state(*state, saved, error) ||
                (carry_ems && !machine->ems.load_state(saved.ems, error))) {
                player.fail("the saved state did not load: " + error);
            }
            machine->set_resident_block(saved.resident_block);
        }
        if (!carry_ems) {
            player.forget_snapshots();
        }
        player.begin_run(*machine);
        player.trace("run %llu: ems %d disk_free %llu faults %s state %s",
                     static_cast<unsigned long long>(figures.runs + 1),
                     static_cast<int>(run.config.ems),
                     static_cast<unsigned long long>(run.config.disk_free),
                     detail::describe_faults(run.config).c_str(), carry_ems ? "carried" : "fresh");
        machine->hooks = &hooks;
        ++figures.runs;
        figures.faulty_runs += run.faulty;
        const pc98::RunResult result = pc98::run_program(*machine, editor::program_entry);
        machine->hooks = nullptr;
        player.trace("end of run: %s %d", result.terminated ? "exit" : "power off",
                     result.exit_code);
        if (result.terminated) {
            if (result.exit_code != 0) {
                player.fail("the program ended with exit code " + std::to_string(result.exit_code));
            } else if (!player.quit_answered()) {
                player.fail("the program ended without being asked to quit");
            } else {
                ++figures.quits;
            }
        }
        player.settle_burst();
        // Whatever ended the run, the files are the last good ones and nothing else is there.
        if (read_file(options.dir / kImageName) != player.last_image) {
            player.fail("IMAGE.VEL after the run is not the last saved file");
        }
        for (const std::string& name : directory_names(options.dir)) {
            if (name != kImageName && name != kBmpName) {
                player.fail("stray file " + name + " after a run");
            }
        }
        host::SavedState saved;
        saved.resident_block = machine->resident_block();
        saved.ems = machine->ems.save_state();
        state = host::serialise_state(saved);
        state_kind = run.config.ems;
    }
    return figures;
}

void print_figures(const SoakFigures& f, std::FILE* out) {
    std::fprintf(out,
                 "events %llu: keys %llu (raw words %llu), moves %llu, button changes %llu, "
                 "prompt answers %llu; main-loop passes %llu\n",
                 static_cast<unsigned long long>(f.events), static_cast<unsigned long long>(f.keys),
                 static_cast<unsigned long long>(f.raw_keys),
                 static_cast<unsigned long long>(f.moves),
                 static_cast<unsigned long long>(f.button_changes),
                 static_cast<unsigned long long>(f.prompt_answers),
                 static_cast<unsigned long long>(f.passes));
    std::fprintf(
        out, "runs %llu (with faults %llu): quits %llu, power cuts %llu\n",
        static_cast<unsigned long long>(f.runs), static_cast<unsigned long long>(f.faulty_runs),
        static_cast<unsigned long long>(f.quits), static_cast<unsigned long long>(f.power_offs));
    std::fprintf(out,
                 "saves %llu (failed %llu), exports %llu (failed %llu), snapshots %llu "
                 "(failed %llu), restores %llu (failed %llu)\n",
                 static_cast<unsigned long long>(f.saves),
                 static_cast<unsigned long long>(f.saves_failed),
                 static_cast<unsigned long long>(f.exports),
                 static_cast<unsigned long long>(f.exports_failed),
                 static_cast<unsigned long long>(f.snapshots),
                 static_cast<unsigned long long>(f.snapshots_failed),
                 static_cast<unsigned long long>(f.restores),
                 static_cast<unsigned long long>(f.restores_failed));
    std::fprintf(out, "view changes %llu, source changes %llu, scrolls %llu\n",
                 static_cast<unsigned long long>(f.view_changes),
                 static_cast<unsigned long long>(f.source_changes),
                 static_cast<unsigned long long>(f.scrolls));
    int codes = 0;
    for (bool b : f.scan_codes_fed) {
        codes += b ? 1 : 0;
    }
    std::fprintf(out, "scan codes fed: %d of 256\n", codes);
    std::fprintf(out, "canvas checks that found layer-1 paint not shown yet: %llu\n",
                 static_cast<unsigned long long>(f.unshown_layer1_paint));
    std::fprintf(out, "checks: canvas %llu, files %llu, snapshots %llu; failures %llu\n",
                 static_cast<unsigned long long>(f.canvas_checks),
                 static_cast<unsigned long long>(f.file_checks),
                 static_cast<unsigned long long>(f.snapshot_checks),
                 static_cast<unsigned long long>(f.failure_count));
    for (const std::string& s : f.failures) {
        std::fprintf(out, "  %s\n", s.c_str());
    }
}

} // namespace soak
