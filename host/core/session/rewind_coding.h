// The coding of rewind's deltas: what changed in a page, as the exclusive-or of its old and new
// bytes in runs (alike bytes skipped, literals, fills of one value, copies of a stretch
// before), and the devices' registers as runs against zeros. The same runs turn a page either
// way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host::rewind_coding {

// The area byte of an entry for a page of expanded memory (its page is handle << 16 | logical).
constexpr uint8_t kEmsArea = 0xFF;
// Pages are at most this long.
constexpr size_t kMaxRun = 16384;

void put32(std::vector<uint8_t>& out, uint32_t v);
uint32_t get32(const uint8_t* p);
// The first place from i on where x is not zero, or n.
size_t first_nonzero(const uint8_t* x, size_t i, size_t n);
// Applies runs to bytes (exclusive-or: the same runs turn either way).
void apply_runs(const uint8_t* coded, size_t length, uint8_t* bytes, size_t n);
// Appends one page's entry: area, page, coded length, then the runs from a to b. Nothing
// when the two are alike. An entry's header is kEntryHeader bytes.
constexpr size_t kEntryHeader = 9;
void code_page(uint8_t area, uint32_t page, const uint8_t* a, const uint8_t* b, size_t n,
               std::vector<uint8_t>& out);
void apply_page(const uint8_t* coded, size_t length, uint8_t* bytes, size_t n);
// The devices' registers, mostly zeros, coded and decoded.
std::vector<uint8_t> code_devices(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> decode_devices(const std::vector<uint8_t>& coded);

} // namespace host::rewind_coding
