#include "host/core/storage/program_records.h"

#include <cstring>

namespace host {

void ProgramRecords::add(void* bytes, size_t size) {
    spans_.push_back({static_cast<uint8_t*>(bytes), size});
    size_ += size;
}

void ProgramRecords::gather(uint8_t* to) const {
    for (const Span& s : spans_) {
        std::memcpy(to, s.bytes, s.size);
        to += s.size;
    }
}

void ProgramRecords::scatter(const uint8_t* from) const {
    for (const Span& s : spans_) {
        std::memcpy(s.bytes, from, s.size);
        from += s.size;
    }
}

} // namespace host
