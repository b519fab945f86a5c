#include "host/core/storage/program_records.h"

// Defined by host/program_records.ld; weak, so that executables linked without it still link
// and find no records.
extern "C" {
extern uint8_t maskpaint_program_records_start[] __attribute__((weak));
extern uint8_t maskpaint_program_records_end[] __attribute__((weak));
}

namespace host {

ProgramRecords program_records() {
    ProgramRecords r;
    uint8_t* start = maskpaint_program_records_start;
    uint8_t* end = maskpaint_program_records_end;
    if (start != nullptr && end != nullptr && end > start) {
        r.data = start;
        r.size = static_cast<size_t>(end - start);
    }
    return r;
}

// Word by word through volatile pointers, so that no compiler turns the loops into a library
// call that a sanitizer checks.
__attribute__((no_sanitize("address"))) void copy_record_bytes(uint8_t* to, const uint8_t* from,
                                                               size_t n) {
    volatile uint8_t* t = to;
    const volatile uint8_t* f = from;
    for (size_t i = 0; i < n; ++i) {
        t[i] = f[i];
    }
}

__attribute__((no_sanitize("address"))) bool record_bytes_equal(const uint8_t* a, const uint8_t* b,
                                                                size_t n) {
    const volatile uint8_t* x = a;
    const volatile uint8_t* y = b;
    for (size_t i = 0; i < n; ++i) {
        if (x[i] != y[i]) {
            return false;
        }
    }
    return true;
}

} // namespace host
