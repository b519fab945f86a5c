// The program's records in this process: every namespace-scope and static variable of editor/,
// which on the machine would lie in the program's data segment. host/program_records.ld
// gathers them between two symbols; an executable linked without that script has none, and a
// host that needs them (rewind) says so.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

struct ProgramRecords {
    uint8_t* data = nullptr;
    size_t size = 0;
};

ProgramRecords program_records();

// Copies bytes from or to the records. The records hold the guard bytes a sanitizer puts
// between variables; this copy reads and writes them as plain memory.
void copy_record_bytes(uint8_t* to, const uint8_t* from, size_t n);
bool record_bytes_equal(const uint8_t* a, const uint8_t* b, size_t n);

} // namespace host
