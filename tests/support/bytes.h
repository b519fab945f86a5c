// A comparison of two runs of bytes (files, planes, screens) that says where they part: the
// offset of the first differing byte with its expected and actual values, how many bytes differ
// and the two sizes. A plain EXPECT_TRUE(a == b) says only "false", and EXPECT_EQ prints every
// byte of both.
//
//   EXPECT_SAME_BYTES(actual, expected) << "what was compared";
//
// Either side may be anything with data() and size() over one-byte elements: std::vector of
// uint8_t or char, std::string, std::array.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace testsupport {

::testing::AssertionResult compare_bytes(const char* actual_expr, const char* expected_expr,
                                         const uint8_t* actual, size_t actual_size,
                                         const uint8_t* expected, size_t expected_size);

template <typename A, typename B>
::testing::AssertionResult same_bytes(const char* actual_expr, const char* expected_expr,
                                      const A& actual, const B& expected) {
    static_assert(sizeof(*std::data(actual)) == 1 && sizeof(*std::data(expected)) == 1,
                  "compares runs of bytes");
    return compare_bytes(actual_expr, expected_expr,
                         reinterpret_cast<const uint8_t*>(std::data(actual)), std::size(actual),
                         reinterpret_cast<const uint8_t*>(std::data(expected)),
                         std::size(expected));
}

} // namespace testsupport

#define EXPECT_SAME_BYTES(actual, expected)                                                        \
    EXPECT_PRED_FORMAT2(::testsupport::same_bytes, actual, expected)
#define ASSERT_SAME_BYTES(actual, expected)                                                        \
    ASSERT_PRED_FORMAT2(::testsupport::same_bytes, actual, expected)
