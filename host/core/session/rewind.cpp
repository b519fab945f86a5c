#include "host/core/session/rewind.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/core/session/rewind_coding.h"

namespace host {
using namespace rewind_coding;
namespace {

using pc98::PageStamps;
constexpr uint32_t kPage = PageStamps::kPageBytes;

uint32_t ems_key(uint16_t handle, uint16_t logical) {
    return uint32_t{handle} << 16 | logical;
}

template <class F> void each_ems_page(pc98::Machine& m, F&& f) {
    const auto& handles = m.ems.handles();
    for (size_t h = 0; h < handles.size(); ++h) {
        for (size_t l = 0; l < handles[h].page_count(); ++l) {
            f(static_cast<uint16_t>(h), static_cast<uint16_t>(l));
        }
    }
}

std::vector<uint8_t> save_devices(const pc98::Machine& m) {
    pc98::StateBytes out;
    m.save_devices(out);
    return code_devices(out.bytes());
}

void load_devices(pc98::Machine& m, const std::vector<uint8_t>& coded) {
    const std::vector<uint8_t> bytes = decode_devices(coded);
    pc98::StateReader in(bytes);
    m.load_devices(in);
}

} // namespace

Rewind::Copy::Copy(size_t size) : size_(size) {
    if (size == 0) {
        return;
    }
    void* p = std::calloc(size, 1);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    bytes_ = static_cast<uint8_t*>(p);
}

Rewind::Copy::Copy(Copy&& other) noexcept : bytes_(other.bytes_), size_(other.size_) {
    other.bytes_ = nullptr;
    other.size_ = 0;
}

Rewind::Copy& Rewind::Copy::operator=(Copy&& other) noexcept {
    if (this != &other) {
        if (bytes_ != nullptr) {
            std::free(bytes_);
        }
        bytes_ = other.bytes_;
        size_ = other.size_;
        other.bytes_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

Rewind::Copy::~Copy() {
    if (bytes_ != nullptr) {
        std::free(bytes_);
    }
}

const uint8_t* Rewind::ems_bytes(const std::vector<uint8_t>& kept) {
    return kept.empty() ? pc98::Ems::fresh_page() : kept.data();
}

void Rewind::keep_ems(std::vector<uint8_t>& kept, const uint8_t* live) {
    const uint8_t* fresh = pc98::Ems::fresh_page();
    if (!kept.empty()) {
        std::memcpy(kept.data(), live, pc98::Ems::kPageBytes);
    } else if (live != fresh && std::memcmp(live, fresh, pc98::Ems::kPageBytes) != 0) {
        kept.assign(live, live + pc98::Ems::kPageBytes);
    }
}

Rewind::Rewind(ProgramRecords records, size_t budget)
    : budget_(budget), records_(std::move(records)), records_now_(records_.size()) {}

void Rewind::areas(const pc98::Machine& m, std::vector<Area>& out) const {
    out.clear();
    out.push_back({Kind::ram, 0, m.ram(), pc98::Machine::kMemoryBytes});
    for (int k = 0; k < 4; ++k) {
        out.push_back({Kind::plane, k, m.gfx.plane(k), pc98::Graphics::kPlaneBytes});
    }
    out.push_back({Kind::text_codes, 0, m.text.codes(), pc98::TextVram::kBytes});
    out.push_back({Kind::text_attributes, 0, m.text.attributes(), pc98::TextVram::kBytes});
    out.push_back(
        {Kind::records, 0, records_now_.data(), static_cast<uint32_t>(records_now_.size())});
}

bool Rewind::maybe_written(const pc98::Machine& m, const Area& a, uint32_t p) const {
    switch (a.kind) {
    case Kind::ram:
        return m.ram_pages.written_since(p, memory_moment_);
    case Kind::plane: {
        constexpr uint32_t kBlocks = kPage >> pc98::Graphics::kWriteBlockShift;
        for (uint32_t b = p * kBlocks; b < (p + 1) * kBlocks && b < m.gfx.written().kBlocks; ++b) {
            if (m.gfx.written().written_since(b, graphics_seen_)) {
                return true;
            }
        }
        return false;
    }
    case Kind::text_codes:
    case Kind::text_attributes:
        for (size_t row = 0; row < m.text.written().kBlocks; ++row) {
            if (m.text.written().written_since(row, text_seen_)) {
                return true;
            }
        }
        return false;
    case Kind::records:
        return true;
    }
    return true;
}

uint8_t* Rewind::writable(pc98::Machine& m, const Area& a, uint32_t p) {
    switch (a.kind) {
    case Kind::ram:
        m.ram_pages.mark(p * kPage);
        return m.ram();
    case Kind::plane:
        return m.gfx.plane(a.plane); // the whole screen counts as written
    case Kind::text_codes:
        return m.text.codes();
    case Kind::text_attributes:
        return m.text.attributes();
    case Kind::records:
        break;
    }
    return records_now_.data();
}

std::vector<uint8_t> Rewind::shown_registers(const pc98::Machine& m) {
    std::vector<uint8_t> out;
    for (int i = 0; i < 16; ++i) {
        const auto c = m.gfx.palette(i);
        out.insert(out.end(), {c.g, c.r, c.b});
    }
    out.push_back(m.gfx.display_on() ? 1 : 0);
    out.push_back(m.gfx.analog_palette_mode() ? 1 : 0);
    return out;
}

namespace {

// The cells of the program's text screen that input alone changes: its status line (row 24
// from column 3), where each key's scan code is echoed and prompts ask, and its position
// readout (row 1, columns 69..79). Each cell is two bytes, codes and attributes alike.
struct Cells {
    uint32_t row, first, last;
};
constexpr Cells kQuietCells[] = {{24, 3, 79}, {1, 69, 79}};

bool quiet_cell(uint32_t offset) {
    const uint32_t row = offset / (pc98::TextVram::kColumns * 2);
    const uint32_t column = offset % (pc98::TextVram::kColumns * 2) / 2;
    for (const Cells& c : kQuietCells) {
        if (row == c.row && column >= c.first && column <= c.last) {
            return true;
        }
    }
    return false;
}

} // namespace

bool Rewind::more_than_quiet_changes(pc98::Machine& m) {
    if (shown_registers(m) != shown_registers_) {
        return true;
    }
    bool more = false;
    each_written_page(m, [&](size_t i, const Area& a, uint32_t, uint32_t off, uint32_t n) {
        const uint8_t* kept = copy_[i].data() + off;
        const uint8_t* live = a.live + off;
        if (more || a.kind == Kind::records || std::memcmp(kept, live, n) == 0) {
            return;
        }
        if (a.kind != Kind::text_codes && a.kind != Kind::text_attributes) {
            more = true;
            return;
        }
        for (uint32_t k = 0; k < n && !more; ++k) {
            more = kept[k] != live[k] && !quiet_cell(off + k);
        }
    });
    if (more) {
        return true;
    }
    size_t pages = 0;
    each_ems_page(m, [&](uint16_t h, uint16_t l) {
        ++pages;
        const auto it = ems_copy_.find(ems_key(h, l));
        if (more || it == ems_copy_.end()) {
            more = more || it == ems_copy_.end();
            return;
        }
        if (m.ems.page_written_since(h, l, memory_moment_) &&
            std::memcmp(ems_bytes(it->second), m.ems.page_view(h, l), pc98::Ems::kPageBytes) != 0) {
            more = true;
        }
    });
    return more || pages != ems_copy_.size();
}

void Rewind::take_moment(pc98::Machine& m) {
    shown_registers_ = shown_registers(m);
    memory_moment_ = m.write_clock.moment();
    graphics_seen_ = m.gfx.next_write_generation();
    text_seen_ = m.text.next_write_generation();
}

size_t Rewind::current_copy_bytes() const {
    size_t n = 0;
    for (const auto& c : copy_) {
        n += c.size();
    }
    for (const auto& [key, kept] : ems_copy_) {
        n += kept.size();
    }
    return n;
}

void Rewind::start(pc98::Machine& m) {
    records_.gather(records_now_.data());
    std::vector<Area> list;
    areas(m, list);
    copy_.clear();
    for (const Area& a : list) {
        copy_.emplace_back(a.size);
        uint8_t* kept = copy_.back().data();
        // Pages of zeros are left as the mapping's zeros.
        for (uint32_t off = 0; off < a.size; off += kPage) {
            const uint32_t n = std::min(kPage, a.size - off);
            if (first_nonzero(a.live + off, 0, n) != n) {
                std::memcpy(kept + off, a.live + off, n);
            }
        }
    }
    ems_copy_.clear();
    each_ems_page(m, [&](uint16_t h, uint16_t l) {
        keep_ems(ems_copy_[ems_key(h, l)], m.ems.page_view(h, l));
    });
    steps_.clear();
    Step first;
    first.devices = save_devices(m);
    steps_.push_back(std::move(first));
    history_bytes_ = steps_.back().bytes();
    pos_ = 0;
    take_moment(m);
    begin_interval(m);
    started_ = true;
}

template <class F> void Rewind::each_written_page(pc98::Machine& m, F&& f) {
    records_.gather(records_now_.data());
    std::vector<Area> list;
    areas(m, list);
    for (size_t i = 0; i < list.size(); ++i) {
        const Area& a = list[i];
        for (uint32_t off = 0, p = 0; off < a.size; off += kPage, ++p) {
            if (maybe_written(m, a, p)) {
                f(i, a, p, off, std::min(kPage, a.size - off));
            }
        }
    }
}

bool Rewind::take_changes(pc98::Machine& m, Step& step) {
    each_written_page(m, [&](size_t i, const Area& a, uint32_t p, uint32_t off, uint32_t n) {
        uint8_t* kept = copy_[i].data() + off;
        const uint8_t* live = a.live + off;
        code_page(static_cast<uint8_t>(i), p, kept, live, n, step.delta);
        std::memcpy(kept, live, n);
    });
    // Expanded memory: pages written or new, and pages gone (coded against a fresh page,
    // which is what a page that comes back holds before the delta is applied).
    each_ems_page(m, [&](uint16_t h, uint16_t l) {
        const uint32_t key = ems_key(h, l);
        auto it = ems_copy_.find(key);
        if (it != ems_copy_.end() && !m.ems.page_written_since(h, l, memory_moment_)) {
            return;
        }
        const uint8_t* live = m.ems.page_view(h, l);
        if (it == ems_copy_.end()) {
            it = ems_copy_.emplace(key, std::vector<uint8_t>()).first;
        }
        code_page(kEmsArea, key, ems_bytes(it->second), live, pc98::Ems::kPageBytes, step.delta);
        keep_ems(it->second, live);
    });
    for (auto it = ems_copy_.begin(); it != ems_copy_.end();) {
        if (m.ems.page_view(static_cast<uint16_t>(it->first >> 16),
                            static_cast<uint16_t>(it->first & 0xFFFF)) != nullptr) {
            ++it;
            continue;
        }
        code_page(kEmsArea, it->first, ems_bytes(it->second), pc98::Ems::fresh_page(),
                  pc98::Ems::kPageBytes, step.delta);
        it = ems_copy_.erase(it);
    }
    // What the history counts is what it holds.
    step.delta.shrink_to_fit();
    step.devices = save_devices(m);
    take_moment(m);
    return !step.delta.empty() || step.devices != steps_[pos_].devices;
}

void Rewind::drop_changes(pc98::Machine& m) {
    load_devices(m, steps_[pos_].devices);
    each_written_page(m, [&](size_t i, const Area& a, uint32_t p, uint32_t off, uint32_t n) {
        if (std::memcmp(a.live + off, copy_[i].data() + off, n) != 0) {
            std::memcpy(writable(m, a, p) + off, copy_[i].data() + off, n);
        }
    });
    records_.scatter(records_now_.data());
    each_ems_page(m, [&](uint16_t h, uint16_t l) {
        if (!m.ems.page_written_since(h, l, memory_moment_)) {
            return;
        }
        const auto it = ems_copy_.find(ems_key(h, l));
        const uint8_t* kept =
            it != ems_copy_.end() ? ems_bytes(it->second) : pc98::Ems::fresh_page();
        // A page fresh on both sides stays without bytes of its own.
        if (kept != pc98::Ems::fresh_page() || m.ems.page_view(h, l) != kept) {
            std::memcpy(m.ems.page_bytes(h, l), kept, pc98::Ems::kPageBytes);
        }
        m.ems.stamp_page(h, l);
    });
    take_moment(m);
}

void Rewind::cross(pc98::Machine& m, const Step& step, const std::vector<uint8_t>& devices) {
    std::vector<uint8_t> buffer;
    cross_entries(m, step.entries(buffer), devices);
}

void Rewind::cross_entries(pc98::Machine& m, const std::vector<uint8_t>& delta,
                           const std::vector<uint8_t>& devices) {
    load_devices(m, devices);
    records_.gather(records_now_.data());
    std::vector<Area> list;
    areas(m, list);
    size_t pos = 0;
    while (pos + 9 <= delta.size()) {
        const uint8_t area = delta[pos];
        const uint32_t page = get32(delta.data() + pos + 1);
        const uint32_t length = get32(delta.data() + pos + 5);
        const uint8_t* coded = delta.data() + pos + 9;
        pos += 9 + length;
        if (area == kEmsArea) {
            const auto h = static_cast<uint16_t>(page >> 16);
            const auto l = static_cast<uint16_t>(page & 0xFFFF);
            uint8_t* live = m.ems.page_bytes(h, l);
            if (live == nullptr) {
                continue; // the page is gone on this side
            }
            apply_page(coded, length, live, pc98::Ems::kPageBytes);
            m.ems.stamp_page(h, l);
            continue;
        }
        const Area& a = list[area];
        const uint32_t off = page * kPage;
        const uint32_t n = std::min(kPage, a.size - off);
        uint8_t* kept = copy_[area].data() + off;
        apply_page(coded, length, kept, n);
        std::memcpy(writable(m, a, page) + off, kept, n);
    }
    records_.scatter(records_now_.data());
    // The copy of expanded memory follows the pages as they now are.
    std::map<uint32_t, std::vector<uint8_t>> ems;
    each_ems_page(m, [&](uint16_t h, uint16_t l) {
        const uint8_t* p = m.ems.page_view(h, l);
        const uint32_t key = ems_key(h, l);
        auto it = ems_copy_.find(key);
        std::vector<uint8_t> kept;
        if (it != ems_copy_.end()) {
            kept = std::move(it->second);
        }
        keep_ems(kept, p);
        ems.emplace(key, std::move(kept));
    });
    ems_copy_ = std::move(ems);
    take_moment(m);
}

void Rewind::prepare(pc98::Machine& m) {
    if (!available() || started_ || prepared_) {
        return;
    }
    start(m);
    started_ = false;
    prepared_ = true;
}

void Rewind::record(pc98::Machine& m) {
    if (!available()) {
        return;
    }
    if (prepared_) {
        // The start is this moment: the copy brought up to it, the changes dropped.
        Step step;
        take_changes(m, step);
        steps_.front().devices = std::move(step.devices);
        history_bytes_ = steps_.front().bytes();
        prepared_ = false;
        started_ = true;
        begin_interval(m);
        return;
    }
    if (!started_) {
        start(m);
        return;
    }
    while (steps_.size() > pos_ + 1) {
        history_bytes_ -= steps_.back().bytes();
        steps_.pop_back();
    }
    // Changes that only the key echo and the position readout show join the next step.
    if (!more_than_quiet_changes(m)) {
        return;
    }
    Step step;
    if (take_changes(m, step)) {
        end_interval(m, step);
        history_bytes_ += step.bytes();
        steps_.push_back(std::move(step));
        ++pos_;
        share_with_previous(pos_);
        note_undoes(pos_);
        begin_interval(m);
        trim();
    }
}

bool Rewind::back(pc98::Machine& m) {
    if (!started_ || rerun_.active) {
        return false;
    }
    reach_started_ = seconds_now();
    if (pos_ + 1 == steps_.size()) {
        // Changes that only the key echo and the position readout show are no step: they
        // join the latest one (and stay as they are at the oldest). Past a kept step by a
        // re-run, the changes since are a step after the ones re-run.
        const bool quiet = offset_ == 0 && !more_than_quiet_changes(m);
        if (quiet && pos_ == 0) {
            return false;
        }
        Step step;
        if (take_changes(m, step)) {
            end_interval(m, step);
            step.joined -= quiet ? 1 : 0;
            history_bytes_ += step.bytes();
            steps_.push_back(std::move(step));
            ++pos_;
            share_with_previous(pos_);
            note_undoes(pos_);
            begin_interval(m);
            if (quiet) {
                // The latest step's last mark goes: its inputs and these are one step.
                Step& latest = steps_[pos_ - 1];
                latest.log.pop_back();
                history_bytes_ -= 1;
                steps_[pos_].barrier = steps_[pos_].barrier || latest.barrier;
                join(pos_ - 1);
            }
            trim(); // the step taken here counts against the budget as a recorded one
        }
    }
    const size_t at = step_number();
    return at != 0 && reach(m, at - 1);
}

bool Rewind::forward(pc98::Machine& m) {
    if (!started_ || rerun_.active) {
        return false;
    }
    reach_started_ = seconds_now();
    const size_t at = step_number();
    return at < recorded_steps() && reach(m, at + 1);
}

bool Rewind::reach(pc98::Machine& m, size_t target) {
    // The kept step at or before the target, and the recorded steps from it to the target.
    size_t k = 0;
    size_t number = 0;
    while (k + 1 < steps_.size() && number + steps_[k + 1].joined <= target) {
        ++k;
        number += steps_[k].joined;
    }
    drop_changes(m);
    while (pos_ > k) {
        cross(m, steps_[pos_], steps_[pos_ - 1].devices);
        --pos_;
    }
    while (pos_ < k) {
        cross(m, steps_[pos_ + 1], steps_[pos_ + 1].devices);
        ++pos_;
    }
    begin_interval(m);
    const size_t left = target - number;
    if (left == 0) {
        last_reach_ = seconds_now() - reach_started_;
        slowest_reach_ = std::max(slowest_reach_, last_reach_);
        return true;
    }
    const Step& next = steps_[pos_ + 1];
    start_rerun(m, next.log, left,
                next.cost * static_cast<double>(left) / static_cast<double>(next.joined));
    return true;
}

std::string rewind_place(const Rewind& rewind) {
    const size_t ahead = rewind.steps_forward();
    if (ahead == 0) {
        return "";
    }
    return "back " + std::to_string(ahead) + " of " + std::to_string(ahead + rewind.steps_back());
}

std::string title_with_rewind_place(const std::string& title, const Rewind& rewind) {
    const std::string place = rewind_place(rewind);
    return place.empty() ? title : title + " (" + place + ")";
}

std::string rewind_note(const Rewind& rewind, bool back, bool moved) {
    const std::string place = rewind_place(rewind);
    if (moved && !place.empty()) {
        return place;
    }
    if (back && !moved) {
        return "at the oldest step";
    }
    return "at the newest step";
}

} // namespace host
