// SPDX-License-Identifier: MIT
// The shared float matchers tell apart what the suites rely on them to tell apart:
// the sign of zero and single bits, but not one NaN from another.
#include "tolerance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kynema/math.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(ToleranceTest, SameBitsTellsZerosAndNeighboursApartButNotNaNs) {
    EXPECT_TRUE(kyntest::SameBits(1.5f, 1.5f));
    // Negating a NaN flips its sign bit and nanf("7") may set another payload, so these pairs can
    // differ in bits and must still match.
    EXPECT_TRUE(kyntest::SameBits(kNaN, -kNaN));
    EXPECT_TRUE(kyntest::SameBits(kNaN, std::nanf("7")));
    // These two compare equal under ==, so a matcher built on that operator alone would fail here.
    EXPECT_FALSE(kyntest::SameBits(0.0f, -0.0f));
    EXPECT_FALSE(kyntest::SameBits(1.0f, std::nextafter(1.0f, 2.0f)));
    // NaN is tried on either side, since a check of only one argument would pass one of these.
    EXPECT_FALSE(kyntest::SameBits(kNaN, 1.0f));
    EXPECT_FALSE(kyntest::SameBits(1.0f, kNaN));
}

TEST(ToleranceTest, VectorsAndQuaternionsCompareEveryComponent) {
    const KynQuaternion q(0.1f, 0.2f, 0.3f, 0.9f);
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        // A fresh copy each round keeps the difference in component c alone; the pointers below
        // write into this copy.
        KynQuaternion other = q;
        float* component[] = {&other.x, &other.y, &other.z, &other.w};
        *component[c] = std::nextafter(*component[c], 1.0f);
        EXPECT_FALSE(kyntest::SameBits(other, q));
        EXPECT_FALSE(kyntest::FloatsWithinUlps(other, q, 0));
        EXPECT_TRUE(kyntest::WithinFloatRounding(other, q));
        *component[c] += 0.01f;
        // The component is now off by about 0.01, between the two tolerances below.
        EXPECT_FALSE(kyntest::WithinFloatRounding(other, q));
        EXPECT_FALSE(kyntest::ComponentsNear(other, q, 0.005f));
        EXPECT_TRUE(kyntest::ComponentsNear(other, q, 0.02f));
    }
    const std::vector<KynVector> vectors = {{1, 2, 3}, {4, 5, 6}};
    std::vector<KynVector> other = vectors;
    EXPECT_TRUE(kyntest::SameBits(other, vectors));
    other[1].z = std::nextafter(other[1].z, 0.0f);
    EXPECT_FALSE(kyntest::SameBits(other, vectors));
    // What remains equals vectors[0], so only the length differs.
    other.pop_back();
    EXPECT_FALSE(kyntest::SameBits(other, vectors));
}

}  // namespace
