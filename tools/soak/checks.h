// What the long random session's player holds the machine to between its events: the files as
// the last good save and export left them, what each listed snapshot must hold, the rule
// counters at the last look, the command whose outcome is still to be checked, and the checks
// themselves. The player (soak.cpp) derives from it and plays the events; soak.h says what is
// checked.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "editor/inspect.h"
#include "tools/soak/driver.h"
#include "tools/soak/soak.h"

namespace soak::detail {

// A command whose outcome the next main-loop pass checks.
enum class Pending { none, save, bmp, snapshot, restore, redraw };

class SoakChecks {
  public:
    SoakChecks(const SoakOptions& options, SoakFigures& figures)
        : options_(options), figures_(figures) {}

    // Everything that outlives one run.
    Bytes last_image;                                // IMAGE.VEL as the last good save left it
    std::optional<Bytes> last_bmp;                   // IMAGE.BMP likewise
    std::array<std::optional<Bytes>, kSlots> shadow; // what each listed snapshot must hold

    // The user said yes to "Quit?", or keys of a burst may have.
    // Expanded memory starts empty in the next run.
    void forget_snapshots() {
        shadow = {};
        shadow_handle_ = -1;
    }

    // One line of the trace, printf-style, after the number of the event.
    __attribute__((format(printf, 2, 3))) void trace(const char* format, ...);
    void fail(const std::string& what);

  protected:
    bool edit_mode() const { return &editor::current_mode() == &editor::edit_mode; }
    bool buffer_usable() const { return (editor::restore_flags() & editor::kRestoreUsable) != 0; }

    const pc98::Ems::Handle* program_buffer() const;
    void start_checks();
    void check_always();
    void check_palette();
    void check_canvas(const char* why, bool any_mode = false);
    void check_no_strays();
    void check_image_after_save();
    void check_bmp_after_export();
    void check_snapshots(const char* why);
    void check_snapshot_taken();
    void check_restored();
    static bool same_group(const Bytes& a, const Bytes& b, size_t g);
    void check_pending();
    void after_burst();

    const SoakOptions& options_;
    SoakFigures& figures_;
    pc98::Machine* m_ = nullptr;
    pc98::Counters counters_{};
    Pending pending_ = Pending::none;
    Bytes document_before_;
    int restore_slot_ = -1;
    Bytes restore_before_;
    uint64_t last_canvas_check_ = 0;
    int shadow_handle_ = -1;
};

} // namespace soak::detail
