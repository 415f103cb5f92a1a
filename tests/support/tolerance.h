// Float comparisons shared by the test suites.
//
// ExpectExact: the same float bit for bit (what a rounding rule fixes).
// ExpectNear: within a few units in the last place, for results the code may
// evaluate in another order than the test's own formula.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kyntest {

// Distance between two floats in units in the last place (ULPs).
inline int64_t UlpDistance(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return INT64_MAX;
    auto key = [](float f) {
        int32_t i;
        std::memcpy(&i, &f, sizeof i);
        return i < 0 ? int64_t{INT32_MIN} - i : int64_t{i};
    };
    int64_t d = key(a) - key(b);
    return d < 0 ? -d : d;
}

inline ::testing::AssertionResult FloatsWithinUlps(float actual, float expected, int64_t ulps) {
    if (actual == expected || UlpDistance(actual, expected) <= ulps)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << actual << " differs from " << expected << " by " << UlpDistance(actual, expected)
           << " ulps (allowed " << ulps << ")";
}

// Within float rounding: a few ULPs, or an absolute 1e-6 near zero.
inline ::testing::AssertionResult WithinFloatRounding(float actual, float expected) {
    if (std::fabs(actual - expected) <= 1e-6f) return ::testing::AssertionSuccess();
    return FloatsWithinUlps(actual, expected, 4);
}

}  // namespace kyntest

#define EXPECT_FLOAT_EXACT(actual, expected) \
    EXPECT_TRUE(::kyntest::FloatsWithinUlps((actual), (expected), 0))
#define EXPECT_FLOAT_ROUNDING(actual, expected) \
    EXPECT_TRUE(::kyntest::WithinFloatRounding((actual), (expected)))
