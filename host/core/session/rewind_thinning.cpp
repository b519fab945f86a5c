// Thinning old history: two neighbouring old steps joined into one, chosen by age.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "host/core/session/rewind.h"
#include "host/core/session/rewind_coding.h"

namespace host {

using namespace rewind_coding;
constexpr uint32_t kPage = pc98::PageStamps::kPageBytes;

size_t Rewind::page_size(uint8_t area, uint32_t page) const {
    if (area == kEmsArea) {
        return pc98::Ems::kPageBytes;
    }
    const size_t size = area < copy_.size() ? copy_[area].size() : 0;
    const size_t off = size_t{page} * kPage;
    return off < size ? std::min<size_t>(kPage, size - off) : 0;
}

namespace {

// Calls f(entry) for each page's entry of a delta (area, page, coded length, runs).
template <class F> void each_entry_of(const std::vector<uint8_t>& delta, F&& f) {
    size_t pos = 0;
    while (pos + kEntryHeader <= delta.size()) {
        const uint32_t length = get32(delta.data() + pos + 5);
        if (length > delta.size() - pos - kEntryHeader) {
            return;
        }
        f(delta.data() + pos, kEntryHeader + length);
        pos += kEntryHeader + length;
    }
}

uint64_t entry_key(const uint8_t* e) {
    return uint64_t{e[0]} << 32 | get32(e + 1);
}

} // namespace

const std::vector<uint8_t>& Rewind::Step::entries(std::vector<uint8_t>& buffer) const {
    if (shared == nullptr) {
        return delta;
    }
    std::vector<std::pair<const uint8_t*, size_t>> list;
    auto add = [&](const uint8_t* e, size_t n) { list.emplace_back(e, n); };
    each_entry_of(delta, add);
    each_entry_of(*shared, add);
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return entry_key(a.first) < entry_key(b.first);
    });
    buffer.clear();
    buffer.reserve(delta.size() + shared->size());
    for (const auto& [e, n] : list) {
        buffer.insert(buffer.end(), e, e + n);
    }
    return buffer;
}

void Rewind::share_with_previous(size_t i) {
    // A view drawn and drawn back, again and again, changes the same pages by the same
    // exclusive-or at every step: kept once, a run of such steps holds little more than one.
    if (i < 2 || i >= steps_.size()) {
        return; // steps_[0] is the start, which holds no entries
    }
    Step& before = steps_[i - 1];
    Step& step = steps_[i];
    std::map<uint64_t, std::pair<const uint8_t*, size_t>> earlier;
    auto note = [&](const uint8_t* e, size_t n) { earlier.emplace(entry_key(e), std::pair{e, n}); };
    each_entry_of(before.delta, note);
    if (before.shared != nullptr) {
        each_entry_of(*before.shared, note);
    }
    std::vector<uint8_t> own, same;
    std::map<uint64_t, bool> taken; // the entries of the step before that this one shares
    each_entry_of(step.delta, [&](const uint8_t* e, size_t n) {
        const auto it = earlier.find(entry_key(e));
        const bool alike = it != earlier.end() && it->second.second == n &&
                           std::memcmp(it->second.first, e, n) == 0;
        (alike ? same : own).insert((alike ? same : own).end(), e, e + n);
        if (alike) {
            taken[entry_key(e)] = true;
        }
    });
    // Below a few pages' worth the bookkeeping is not worth it.
    if (same.size() < 4096) {
        return;
    }
    history_bytes_ -= before.bytes() + step.bytes();
    if (before.shared != nullptr && *before.shared == same) {
        step.shared = before.shared;
    } else {
        // The step before keeps what it does not share with this one as its own.
        std::vector<uint8_t> rest;
        auto keep = [&](const uint8_t* e, size_t n) {
            if (taken.count(entry_key(e)) == 0) {
                rest.insert(rest.end(), e, e + n);
            }
        };
        each_entry_of(before.delta, keep);
        if (before.shared != nullptr) {
            each_entry_of(*before.shared, keep);
        }
        rest.shrink_to_fit();
        before.delta = std::move(rest);
        before.shared = std::make_shared<const std::vector<uint8_t>>(std::move(same));
        step.shared = before.shared;
    }
    own.shrink_to_fit();
    step.delta = std::move(own);
    history_bytes_ += before.bytes() + step.bytes();
}

size_t Rewind::shared_bytes() const {
    // The steps holding one vector lie together (but for steps joined since, which hold none).
    size_t total = 0;
    const std::vector<uint8_t>* last = nullptr;
    for (const Step& s : steps_) {
        if (s.shared != nullptr && s.shared.get() != last) {
            last = s.shared.get();
            total += last->size();
        }
    }
    return total;
}

void Rewind::join(size_t j) {
    // Each page's entries in the two deltas, by area and page; a page in one delta only keeps
    // its entry as it is, a page in both is turned by both (their exclusive-ors, one after
    // the other) and coded again.
    struct Entries {
        const uint8_t* first = nullptr;
        const uint8_t* second = nullptr;
    };
    std::map<uint64_t, Entries> pages;
    const Step& older = steps_[j];
    Step& newer = steps_[j + 1];
    std::vector<uint8_t> older_buffer, newer_buffer;
    const std::vector<uint8_t>& older_entries = older.entries(older_buffer);
    const std::vector<uint8_t>& newer_entries = newer.entries(newer_buffer);
    each_entry_of(older_entries, [&](const uint8_t* e, size_t) { pages[entry_key(e)].first = e; });
    each_entry_of(newer_entries, [&](const uint8_t* e, size_t) { pages[entry_key(e)].second = e; });
    std::vector<uint8_t> delta;
    std::array<uint8_t, kMaxRun> x;
    static const std::array<uint8_t, kMaxRun> zeros{};
    for (const auto& [key, e] : pages) {
        if (e.first == nullptr || e.second == nullptr) {
            const uint8_t* only = e.first != nullptr ? e.first : e.second;
            delta.insert(delta.end(), only, only + 9 + get32(only + 5));
            continue;
        }
        const auto area = static_cast<uint8_t>(key >> 32);
        const auto page = static_cast<uint32_t>(key);
        const size_t n = page_size(area, page);
        std::memset(x.data(), 0, n);
        apply_runs(e.first + 9, get32(e.first + 5), x.data(), n);
        apply_runs(e.second + 9, get32(e.second + 5), x.data(), n);
        code_page(area, page, zeros.data(), x.data(), n, delta);
    }
    delta.shrink_to_fit();
    history_bytes_ -= older.bytes() + newer.bytes();
    newer.delta = std::move(delta);
    newer.shared.reset();
    newer.joined += older.joined;
    // The inputs of both, one after the other: the recorded steps between are reached by
    // re-running them from the kept step before.
    std::vector<uint8_t> log;
    log.reserve(older.log.size() + newer.log.size());
    log.insert(log.end(), older.log.begin(), older.log.end());
    log.insert(log.end(), newer.log.begin(), newer.log.end());
    newer.log = std::move(log);
    newer.cost += older.cost;
    history_bytes_ += newer.bytes();
    steps_.erase(steps_.begin() + static_cast<std::ptrdiff_t>(j));
    if (pos_ >= j + 1) {
        --pos_;
    }
    note_undoes(j);
    note_undoes(j + 1);
}

namespace {

// The bytes of a's page entries that b holds the same (both in the order of area and page):
// where the second of two steps changed a page back as the first changed it, joined they
// leave nothing of that page.
size_t same_entries_bytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t i = 0, k = 0, same = 0;
    auto key = [](const std::vector<uint8_t>& d, size_t at) {
        return uint64_t{d[at]} << 32 | get32(d.data() + at + 1);
    };
    auto next = [](const std::vector<uint8_t>& d, size_t at) {
        return at + 9 + get32(d.data() + at + 5);
    };
    while (i + 9 <= a.size() && k + 9 <= b.size() && next(a, i) <= a.size() &&
           next(b, k) <= b.size()) {
        const uint64_t ka = key(a, i), kb = key(b, k);
        if (ka == kb) {
            const size_t n = next(a, i) - i;
            if (next(b, k) - k == n && std::memcmp(a.data() + i, b.data() + k, n) == 0) {
                same += n;
            }
        }
        if (ka <= kb) {
            i = next(a, i);
        }
        if (kb <= ka) {
            k = next(b, k);
        }
    }
    return same;
}

} // namespace

void Rewind::note_undoes(size_t i) {
    if (i >= 1 && i < steps_.size()) {
        Step& s = steps_[i];
        std::vector<uint8_t> now_buffer, before_buffer;
        const std::vector<uint8_t>& now = s.entries(now_buffer);
        const std::vector<uint8_t>& before = steps_[i - 1].entries(before_buffer);
        s.undoes_previous =
            !now.empty() && 4 * same_entries_bytes(now, before) >= now.size() + before.size();
    }
}

size_t Rewind::pair_to_join() const {
    // Steps 1..pos_ - kWholeSteps may be joined (step 0 is the start, the latest stay whole,
    // and steps ahead of the machine are not touched). The pair joined is the one that
    // stands for the fewest recorded steps for how long ago it was: kept that way, the steps
    // left lie further apart the older they are, about as many for each doubling of age.
    if (pos_ < kWholeSteps + 2) {
        return 0;
    }
    const size_t last = pos_ - kWholeSteps;
    size_t age = 0; // recorded steps from steps_[j + 1] to the machine's step
    for (size_t k = pos_; k > last; --k) {
        age += steps_[k].joined;
    }
    // A re-run never crosses a step that cannot be re-run, and stays within its budget where
    // any pair does; where none does, the pair cheapest to re-run, rather than forgetting.
    // Within the budget, two recorded steps of which the second undoes the first (a view
    // drawn and drawn back) go before any other pair: joined they give back both steps'
    // pages for one kept step, where another pair may give back little more than a step's
    // registers, and leave the pairs that would free memory to be joined later, past the
    // budget. Steps already joined are thinned by age alone.
    size_t best = 0, cheapest = 0, best_undoing = 0;
    double best_score = 0, cheapest_cost = 0, best_undoing_score = 0;
    for (size_t j = last - 1; j >= 1; --j) {
        age += steps_[j + 1].joined;
        if (steps_[j].barrier) {
            continue;
        }
        const double cost = steps_[j].cost + steps_[j + 1].cost;
        if (cheapest == 0 || cost < cheapest_cost) {
            cheapest = j;
            cheapest_cost = cost;
        }
        if (cost > kRerunBudget) {
            continue;
        }
        const double score =
            static_cast<double>(steps_[j].joined + steps_[j + 1].joined) / static_cast<double>(age);
        if (best == 0 || score < best_score) {
            best = j;
            best_score = score;
        }
        if (steps_[j + 1].undoes_previous && steps_[j].joined + steps_[j + 1].joined == 2 &&
            (best_undoing == 0 || score < best_undoing_score)) {
            best_undoing = j;
            best_undoing_score = score;
        }
    }
    return best_undoing != 0 ? best_undoing : best != 0 ? best : cheapest;
}

void Rewind::trim() {
    // Old steps are joined while the budget is exceeded; when none are left to join, the
    // oldest step goes, and the next one's delta with it, as long as the machine is not at
    // the oldest step.
    while (history_bytes() > budget_) {
        if (const size_t j = pair_to_join(); j != 0) {
            join(j);
            continue;
        }
        if (pos_ == 0 || steps_.size() < 2) {
            break;
        }
        history_bytes_ -= steps_[0].bytes() + steps_[1].bytes();
        steps_.pop_front();
        std::vector<uint8_t>().swap(steps_[0].delta);
        steps_[0].shared.reset();
        std::vector<uint8_t>().swap(steps_[0].log);
        history_bytes_ += steps_[0].bytes();
        --pos_;
        note_undoes(1);
    }
}

} // namespace host
