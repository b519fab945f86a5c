// The program's records in this process: the globals the program declares as its records
// (editor/frame/records.h), which on the machine would lie in its data segment. host/core never
// includes the editor: the host program, which calls the program's entry, hands them over, so
// that every host (the window, the runner, the page) keeps the same bytes beside the machine's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

class ProgramRecords {
  public:
    ProgramRecords() = default;

    // From the program's table of groups: each group has `count` and `records`, each record
    // `bytes` and `size`.
    template <class Groups> static ProgramRecords of(const Groups& groups) {
        ProgramRecords r;
        for (const auto& g : groups) {
            for (size_t i = 0; i < g.count; ++i) {
                r.add(g.records[i]->bytes, g.records[i]->size);
            }
        }
        return r;
    }

    void add(void* bytes, size_t size);

    // The records' bytes, one after another in the order added.
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void gather(uint8_t* to) const;
    void scatter(const uint8_t* from) const;

  private:
    struct Span {
        uint8_t* bytes;
        size_t size;
    };
    std::vector<Span> spans_;
    size_t size_ = 0;
};

} // namespace host
