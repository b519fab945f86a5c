// The byte comparison the tests use for files and planes: what it says when two runs part.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string message(const Bytes& actual, const Bytes& expected) {
    const ::testing::AssertionResult r = testsupport::compare_bytes(
        "actual", "expected", actual.data(), actual.size(), expected.data(), expected.size());
    return r ? "same" : r.message();
}

TEST(SameBytes, names_the_first_differing_byte_and_the_sizes) {
    const struct {
        Bytes actual;
        Bytes expected;
        const char* says;
    } cases[] = {
        {{1, 2, 3}, {1, 2, 3}, "same"},
        {{}, {}, "same"},
        {{1, 0xAB, 3, 0},
         {1, 0x0C, 3, 9},
         "actual differs from expected: first at offset 1 (0x1): expected 0x0c, actual 0xab; 2 "
         "of 4 bytes differ"},
        {{1, 2},
         {1, 2, 3},
         "actual differs from expected: the same up to offset 2, then actual "
         "has 2 bytes, expected 3"},
        {{7, 2, 3},
         {1, 2},
         "actual differs from expected: first at offset 0 (0x0): expected "
         "0x01, actual 0x07; 1 of 2 bytes differ, and actual has 3 bytes, "
         "expected 2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message(c.actual, c.expected), c.says);
    }
}

TEST(SameBytes, takes_strings_arrays_and_vectors_alike) {
    const std::string text = "QUIL";
    const Bytes bytes = {'Q', 'U', 'I', 'L'};
    const std::array<uint8_t, 4> array = {'Q', 'U', 'I', 'L'};
    EXPECT_SAME_BYTES(text, bytes);
    EXPECT_SAME_BYTES(array, text);
    EXPECT_FALSE(testsupport::same_bytes("a", "b", text, std::string("QUIX")));
}

} // namespace
