#include "tools/soak/checks.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace soak::detail {

void SoakChecks::trace(const char* format, ...) {
    if (options_.trace == nullptr) {
        return;
    }
    std::fprintf(options_.trace, "%llu ", static_cast<unsigned long long>(figures_.events));
    va_list args;
    va_start(args, format);
    std::vfprintf(options_.trace, format, args);
    va_end(args);
    std::fputc('\n', options_.trace);
}

void SoakChecks::fail(const std::string& what) {
    trace("FAIL %s", what.c_str());
    ++figures_.failure_count;
    if (figures_.failures.size() < options_.max_failures) {
        figures_.failures.push_back("event " + std::to_string(figures_.events) + " (run " +
                                    std::to_string(figures_.runs) + "): " + what);
    }
}

// The restore buffer the program uses: its own handle while the buffer is usable (a
// LIM 3.2 driver cannot name it), else the handle named TOVARBUF if there is one.
const pc98::Ems::Handle* SoakChecks::program_buffer() const {
    if (buffer_usable()) {
        const auto& handles = m_->ems.handles();
        const size_t h = editor::restore_handle();
        return h < handles.size() && handles[h].allocated ? &handles[h] : nullptr;
    }
    return restore_buffer(*m_);
}

void SoakChecks::start_checks() {
    // A handle this session has not seen before starts with nothing in it.
    const int handle = buffer_usable() ? static_cast<int>(editor::restore_handle()) : -1;
    if (handle >= 0 && handle != shadow_handle_) {
        shadow = {};
        shadow_handle_ = handle;
    }
    counters_ = m_->counters;
    if (counters_.graphics_writes_cursor_shown != 0 || counters_.grcg_left_on != 0) {
        fail("rule counters non-zero after start-up");
    }
    if (expected_image(*m_) != last_image) {
        fail("the document loaded at start-up is not the file saved last");
    }
    check_snapshots("start-up");
    check_canvas("start-up");
}

void SoakChecks::check_always() {
    const pc98::Counters& c = m_->counters;
    if (c.graphics_writes_cursor_shown != counters_.graphics_writes_cursor_shown) {
        fail("graphics memory written with the cursor shown");
    }
    if (c.grcg_left_on != counters_.grcg_left_on) {
        fail("the GRCG was left on");
    }
    if (!buffer_usable() && c.ems_calls != counters_.ems_calls) {
        fail("EMS called while the restore buffer is not usable");
    }
    counters_ = c;
    if (figures_.events % 64 == 0) {
        check_palette();
    }
    if (figures_.events - last_canvas_check_ >= options_.check_every) {
        check_canvas("interval");
    }
}

void SoakChecks::check_palette() {
    const Bytes t = resident_triples(*m_);
    for (int i = 0; i < 16; ++i) {
        const pc98::Graphics::Rgb4 hw = m_->gfx.palette(i);
        const size_t at = static_cast<size_t>(3 * i);
        if (t[at] > 15 || t[at + 1] > 15 || t[at + 2] > 15) {
            fail("resident palette component above 15 in entry " + std::to_string(i));
            return;
        }
        if (hw.g != t[at] || hw.r != t[at + 1] || hw.b != t[at + 2]) {
            fail("hardware palette entry " + std::to_string(i) + " differs from the block");
            return;
        }
    }
}

void SoakChecks::check_canvas(const char* why, bool any_mode) {
    last_canvas_check_ = figures_.events;
    if (!any_mode && !edit_mode()) {
        return;
    }
    ++figures_.canvas_checks;
    std::string where;
    switch (canvas_against_redraw(*m_, where, any_mode)) {
    case CanvasResult::same:
        break;
    case CanvasResult::unshown_layer1_paint:
        ++figures_.unshown_layer1_paint;
        if (options_.strict_canvas) {
            fail(std::string(why) + ": paint in layer 1 not shown: " + where);
        }
        break;
    case CanvasResult::differs:
        fail(std::string(why) + ": " + where);
        break;
    }
}

void SoakChecks::check_no_strays() {
    for (const std::string& name : directory_names(options_.dir)) {
        if (name != kImageName && name != kBmpName) {
            fail("stray file " + name + " after a save or export");
        }
    }
}

void SoakChecks::check_image_after_save() {
    ++figures_.file_checks;
    const std::string status = status_line(*m_);
    const Bytes file = read_file(options_.dir / kImageName);
    if (const std::string p = image_file_problem(file); !p.empty()) {
        fail("after a save: " + p);
    }
    if (status == "Saved.6b") {
        if (file != expected_image(*m_)) {
            fail("\"Saved.\" but IMAGE.VEL is not the document");
        }
        last_image = file;
    } else if (status == "Failed to save.6b") {
        ++figures_.saves_failed;
        if (file != last_image) {
            fail("a failed save changed IMAGE.VEL");
        }
    } else {
        fail("status after a save: " + status);
    }
    check_no_strays();
}

void SoakChecks::check_bmp_after_export() {
    ++figures_.file_checks;
    const std::string status = status_line(*m_);
    const fs::path path = options_.dir / kBmpName;
    // A flag beside the bytes, not an optional: GCC 12 at -O3 takes an optional vector's
    // copy for a read of uninitialised memory and fails the Release build.
    const bool exists = fs::exists(path);
    const Bytes file = exists ? read_file(path) : Bytes{};
    if (status == "BMP Saved.9b") {
        if (!exists || file != expected_bmp(*m_)) {
            fail("\"BMP Saved.\" but IMAGE.BMP is not the picture");
        }
        if (exists) {
            last_bmp.emplace(file);
        } else {
            last_bmp.reset();
        }
    } else if (status == "Failed to save BMP.9b") {
        ++figures_.exports_failed;
        if (exists != last_bmp.has_value() || (exists && file != *last_bmp)) {
            fail("a failed export changed IMAGE.BMP");
        }
    } else {
        fail("status after an export: " + status);
    }
    check_no_strays();
}

// Every listed snapshot holds the document it was taken of; ages run 1..n.
void SoakChecks::check_snapshots(const char* why) {
    const pc98::Ems::Handle* h = program_buffer();
    if (h == nullptr || !buffer_usable()) {
        return;
    }
    ++figures_.snapshot_checks;
    std::vector<int> ages;
    for (int s = 0; s < kSlots; ++s) {
        if ((slot_flags(*h, s) & 1) == 0) {
            continue;
        }
        ages.push_back(slot_age(*h, s));
        if (!shadow[static_cast<size_t>(s)]) {
            fail(std::string(why) + ": slot " + std::to_string(s) +
                 " is listed but no snapshot was taken into it");
        } else if (slot_document(*h, s) != *shadow[static_cast<size_t>(s)]) {
            fail(std::string(why) + ": slot " + std::to_string(s) +
                 " does not hold the document it was taken of");
        }
    }
    // Ages 1..n; after a snapshot failed on a full buffer the other seven keep 2..8 until
    // the next one fills the emptied slot.
    std::sort(ages.begin(), ages.end());
    for (size_t i = 0; i < ages.size(); ++i) {
        if (ages[i] != ages[0] + static_cast<int>(i) || ages[0] < 1 || ages[0] > 2) {
            fail(std::string(why) + ": snapshot ages are not consecutive from 1");
            break;
        }
    }
}

void SoakChecks::check_snapshot_taken() {
    const std::string status = status_line(*m_);
    const pc98::Ems::Handle* h = program_buffer();
    if (!buffer_usable() || h == nullptr) {
        if (status != "No restore function9a") {
            fail("status of a snapshot without a buffer: " + status);
        }
        return;
    }
    if (status == "EMS error9a") {
        ++figures_.snapshots_failed;
        // The slot chosen may have lost its old snapshot; if the failure came after the
        // copy (unmapping the directory, redrawing the list), it holds the document.
        // Whatever else is listed must be as it was.
        const Bytes doc = document_planes(*m_);
        for (int s = 0; s < kSlots; ++s) {
            std::optional<Bytes>& expected = shadow[static_cast<size_t>(s)];
            if ((slot_flags(*h, s) & 1) == 0) {
                expected.reset();
            } else if (s == newest_slot(*h) && slot_document(*h, s) == doc) {
                expected = doc;
            }
        }
        check_snapshots("after a failed snapshot");
        return;
    }
    const int newest = newest_slot(*h);
    if (newest < 0) {
        fail("a snapshot reported no error and none is listed");
        return;
    }
    if (slot_document(*h, newest) != document_planes(*m_)) {
        fail("the newest snapshot is not the document");
    }
    shadow[static_cast<size_t>(newest)] = document_planes(*m_);
    check_snapshots("after a snapshot");
}

void SoakChecks::check_restored() {
    const std::string status = status_line(*m_);
    const size_t slot = static_cast<size_t>(restore_slot_);
    const Bytes doc = document_planes(*m_);
    if (!shadow[slot]) {
        fail("restored a slot that holds no snapshot");
    } else if (starts_with(status, "EMS error")) {
        ++figures_.restores_failed;
        size_t g = 0;
        while (g < kGroups && same_group(doc, *shadow[slot], g)) {
            ++g;
        }
        for (; g < kGroups; ++g) {
            if (!same_group(doc, restore_before_, g)) {
                fail("a failed restore left a group neither restored nor as it was");
                break;
            }
        }
    } else if (doc != *shadow[slot]) {
        fail("the restored document is not the snapshot");
    }
    check_snapshots("after a restore");
    check_canvas("after a restore", true);
}

bool SoakChecks::same_group(const Bytes& a, const Bytes& b, size_t g) {
    for (size_t j = 0; j < kPlanes; ++j) {
        const size_t at = j * kPlaneBytes + 2 * g;
        if (a[at] != b[at] || a[at + 1] != b[at + 1]) {
            return false;
        }
    }
    return true;
}

void SoakChecks::check_pending() {
    const Pending p = pending_;
    pending_ = Pending::none;
    switch (p) {
    case Pending::none:
        break;
    case Pending::save:
        if (!document_before_.empty() && document_before_ != document_planes(*m_)) {
            fail("a save changed the document");
        }
        check_image_after_save();
        break;
    case Pending::bmp:
        if (!document_before_.empty() && document_before_ != document_planes(*m_)) {
            fail("an export changed the document");
        }
        check_bmp_after_export();
        break;
    case Pending::snapshot:
        check_snapshot_taken();
        break;
    case Pending::restore:
        check_restored();
        break;
    case Pending::redraw:
        check_canvas("after a redrawing command");
        break;
    }
}

// After a burst of keys nothing precise can be said of the files but that they are well
// formed; the last good files become whatever the burst left.
void SoakChecks::after_burst() {
    // A burst may have taken snapshots: what is listed now is what the next checks hold
    // the buffer to.
    if (const pc98::Ems::Handle* h = program_buffer()) {
        for (int s = 0; s < kSlots; ++s) {
            shadow[static_cast<size_t>(s)].reset();
            if ((slot_flags(*h, s) & 1) != 0) {
                shadow[static_cast<size_t>(s)] = slot_document(*h, s);
            }
        }
    }
    const Bytes file = read_file(options_.dir / kImageName);
    if (const std::string p = image_file_problem(file); !p.empty()) {
        fail("after a burst of keys: " + p);
    }
    last_image = file;
    const fs::path bmp = options_.dir / kBmpName;
    if (fs::exists(bmp)) {
        const Bytes b = read_file(bmp);
        if (b.size() != kBmpBytes || b[0] != 'B' || b[1] != 'M') {
            fail("after a burst of keys: IMAGE.BMP is not a whole bitmap");
        }
        last_bmp = b;
    }
    check_no_strays();
}

} // namespace soak::detail
