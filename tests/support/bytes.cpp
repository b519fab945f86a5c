#include "tests/support/bytes.h"

#include <cstdio>
#include <string>

namespace testsupport {

namespace {

std::string hex_byte(uint8_t b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", b);
    return text;
}

} // namespace

::testing::AssertionResult compare_bytes(const char* actual_expr, const char* expected_expr,
                                         const uint8_t* actual, size_t actual_size,
                                         const uint8_t* expected, size_t expected_size) {
    const size_t common = actual_size < expected_size ? actual_size : expected_size;
    size_t first = common;
    size_t differing = 0;
    for (size_t i = 0; i < common; ++i) {
        if (actual[i] != expected[i]) {
            if (differing == 0) {
                first = i;
            }
            ++differing;
        }
    }
    if (differing == 0 && actual_size == expected_size) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << actual_expr << " differs from " << expected_expr << ": ";
    if (differing == 0) {
        failure << "the same up to offset " << common << ", then ";
    } else {
        char offset[24];
        std::snprintf(offset, sizeof offset, "%zu (0x%zx)", first, first);
        failure << "first at offset " << offset << ": expected " << hex_byte(expected[first])
                << ", actual " << hex_byte(actual[first]) << "; " << differing << " of " << common
                << " bytes differ";
        if (actual_size != expected_size) {
            failure << ", and ";
        }
    }
    if (actual_size != expected_size) {
        failure << "actual has " << actual_size << " bytes, expected " << expected_size;
    }
    return failure;
}

} // namespace testsupport
