/*
 * Compares doubles by their 64-bit patterns and plugs the result into GoogleTest through two
 * macros, whose failure text shows both values in hex and decimal.
 */
#pragma once
// Bit-exact comparison of doubles that prints the hex bits on failure.

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace strelo_test {

// Seventeen significant digits are enough to tell any two different finite doubles apart.
inline std::string hexBits(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "0x%016llx (%.17g)", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)),
                  v);
    return buf;
}

inline ::testing::AssertionResult assertBitEqual(const char* actualExpr, const char* expectedExpr, double actual,
                                                 double expected) {
    // Unlike ==, this separates 0.0 from -0.0 and accepts two NaNs with the same bits.
    if (std::bit_cast<std::uint64_t>(actual) == std::bit_cast<std::uint64_t>(expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actualExpr << " is " << hexBits(actual) << "\n  but " << expectedExpr
                                         << " is " << hexBits(expected);
}

}  // namespace strelo_test

#define EXPECT_BITEQ(actual, expected) EXPECT_PRED_FORMAT2(::strelo_test::assertBitEqual, actual, expected)
// Ends the current test function on a mismatch, where EXPECT_BITEQ lets it go on.
#define ASSERT_BITEQ(actual, expected) ASSERT_PRED_FORMAT2(::strelo_test::assertBitEqual, actual, expected)
