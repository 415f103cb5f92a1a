// SPDX-License-Identifier: MIT
// Float comparisons shared by the test suites.
//
// EXPECT_SAME_BITS: the same bits, any NaN equal to any NaN (what two paths that
// must compute alike give, or what a file gives back). Floats, vectors and
// quaternions (anything with float members x, y, z and maybe w), and vectors of
// them.
// EXPECT_FLOAT_EXACT: the same value (0 ULPs apart; +0 equals -0), for what a
// rounding rule fixes; per component for vectors and quaternions.
// EXPECT_FLOAT_ROUNDING: within a few units in the last place, for results the
// code may evaluate in another order than the test's own formula; per component
// for vectors and quaternions.
// EXPECT_COMPONENTS_NEAR: every component within an absolute tolerance.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kyntest {

// Vectors (x, y, z) and quaternions (x, y, z, w) of floats.
template <class T>
concept FloatComponents = requires(const T& v) {
    float{v.x};
    float{v.y};
    float{v.z};
};

template <FloatComponents T>
auto Components(const T& v) {
    if constexpr (requires { float{v.w}; })
        return std::array<float, 4>{v.x, v.y, v.z, v.w};
    else
        return std::array<float, 3>{v.x, v.y, v.z};
}

inline const char* ComponentName(std::size_t c) {
    static const char* const names[] = {"x", "y", "z", "w"};
    return names[c];
}

inline uint32_t BitsOf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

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

inline ::testing::AssertionResult SameBits(float actual, float expected) {
    if (BitsOf(actual) == BitsOf(expected) || (std::isnan(actual) && std::isnan(expected)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << actual << " (bits 0x" << std::hex << BitsOf(actual) << ") is not " << expected
           << " (bits 0x" << BitsOf(expected) << std::dec << ")";
}

template <FloatComponents T>
::testing::AssertionResult SameBits(const T& actual, const T& expected) {
    const auto a = Components(actual), e = Components(expected);
    for (std::size_t c = 0; c < a.size(); ++c)
        if (::testing::AssertionResult same = SameBits(a[c], e[c]); !same)
            return ::testing::AssertionFailure() << ComponentName(c) << ": " << same.message();
    return ::testing::AssertionSuccess();
}

// Element for element; the failure names the first element that differs and how many do.
template <FloatComponents T>
::testing::AssertionResult SameBits(const std::vector<T>& actual, const std::vector<T>& expected) {
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure()
               << actual.size() << " elements instead of " << expected.size();
    std::size_t differing = 0;
    ::testing::AssertionResult first = ::testing::AssertionSuccess();
    for (std::size_t i = 0; i < actual.size(); ++i)
        if (::testing::AssertionResult same = SameBits(actual[i], expected[i]); !same) {
            if (differing++ == 0)
                first = ::testing::AssertionFailure() << "element " << i << ", " << same.message();
        }
    if (differing == 0) return first;
    return first << " (" << differing << " of " << actual.size() << " elements differ)";
}

inline ::testing::AssertionResult FloatsWithinUlps(float actual, float expected, int64_t ulps) {
    if (actual == expected || UlpDistance(actual, expected) <= ulps)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << actual << " differs from " << expected << " by " << UlpDistance(actual, expected)
           << " ulps (allowed " << ulps << ")";
}

template <FloatComponents T>
::testing::AssertionResult FloatsWithinUlps(const T& actual, const T& expected, int64_t ulps) {
    const auto a = Components(actual), e = Components(expected);
    for (std::size_t c = 0; c < a.size(); ++c)
        if (::testing::AssertionResult near = FloatsWithinUlps(a[c], e[c], ulps); !near)
            return ::testing::AssertionFailure() << ComponentName(c) << ": " << near.message();
    return ::testing::AssertionSuccess();
}

// Within float rounding: a few ULPs, or an absolute 1e-6 near zero.
inline ::testing::AssertionResult WithinFloatRounding(float actual, float expected) {
    if (std::fabs(actual - expected) <= 1e-6f) return ::testing::AssertionSuccess();
    return FloatsWithinUlps(actual, expected, 4);
}

template <FloatComponents T>
::testing::AssertionResult WithinFloatRounding(const T& actual, const T& expected) {
    const auto a = Components(actual), e = Components(expected);
    for (std::size_t c = 0; c < a.size(); ++c)
        if (::testing::AssertionResult near = WithinFloatRounding(a[c], e[c]); !near)
            return ::testing::AssertionFailure() << ComponentName(c) << ": " << near.message();
    return ::testing::AssertionSuccess();
}

template <FloatComponents T>
::testing::AssertionResult ComponentsNear(const T& actual, const T& expected, float tolerance) {
    const auto a = Components(actual), e = Components(expected);
    // In double, as EXPECT_NEAR measures.
    for (std::size_t c = 0; c < a.size(); ++c)
        if (const double d = std::fabs(double(a[c]) - double(e[c])); !(d <= double(tolerance)))
            return ::testing::AssertionFailure()
                   << ComponentName(c) << ": " << a[c] << " differs from " << e[c] << " by " << d
                   << " (allowed " << tolerance << ")";
    return ::testing::AssertionSuccess();
}

}  // namespace kyntest

#define EXPECT_SAME_BITS(actual, expected) EXPECT_TRUE(::kyntest::SameBits((actual), (expected)))
#define ASSERT_SAME_BITS(actual, expected) ASSERT_TRUE(::kyntest::SameBits((actual), (expected)))
#define EXPECT_FLOAT_EXACT(actual, expected) \
    EXPECT_TRUE(::kyntest::FloatsWithinUlps((actual), (expected), 0))
#define EXPECT_FLOAT_ROUNDING(actual, expected) \
    EXPECT_TRUE(::kyntest::WithinFloatRounding((actual), (expected)))
#define EXPECT_COMPONENTS_NEAR(actual, expected, tolerance) \
    EXPECT_TRUE(::kyntest::ComponentsNear((actual), (expected), (tolerance)))
