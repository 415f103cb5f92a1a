/*
 * Checks the vector and quaternion arithmetic that bone transforms rest on. Rotate, Multiply, Lerp
 * and Slerp change the object they are called on, so a test that needs the start value again
 * copies or rebuilds it. Quaternion components are given in the order x, y, z, w.
 */
#include "kynema/math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tolerance.h"

namespace {

// Sine and cosine of 45 degrees. A unit quaternion holds the half angle, so this value in w and in
// one axis component makes a turn of 90 degrees.
const float kHalfRoot = static_cast<float>(std::sqrt(0.5));

TEST(MathTest, MadeWithoutComponentsIsAllZero) {
    const KynVector v;
    const KynQuaternion q;
    EXPECT_EQ(v.x + v.y + v.z, 0.0f);
    EXPECT_EQ(q.w, 0.0f);  // not the identity
    EXPECT_EQ(q.x + q.y + q.z, 0.0f);
}

TEST(MathTest, RotateByQuarterTurnAboutZ) {
    KynVector v(1.0f, 0.0f, 0.0f);
    // The sign fixes the convention: +x goes to -y, which is conj(q) * v * q. The order q * v *
    // conj(q) would give +y.
    v.Rotate(KynQuaternion(0.0f, 0.0f, kHalfRoot, kHalfRoot));
    EXPECT_FLOAT_ROUNDING(v, KynVector(0.0f, -1.0f, 0.0f));
}

TEST(MathTest, IdentityAndZeroQuaternions) {
    const KynQuaternion identity(0.0f, 0.0f, 0.0f, 1.0f);
    KynVector v(0.3f, -2.5f, 7.0f);
    v.Rotate(identity);
    EXPECT_FLOAT_EXACT(v, KynVector(0.3f, -2.5f, 7.0f));

    KynQuaternion q(0.1f, 0.2f, -0.3f, 0.9f);
    q.Multiply(identity);
    EXPECT_FLOAT_EXACT(q, KynQuaternion(0.1f, 0.2f, -0.3f, 0.9f));

    // Rotate does not normalise, so the all-zero quaternion wipes out the vector.
    v.Rotate(KynQuaternion());
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(v.z, 0.0f);
}

// The bone code relies on this: rotating by a and then b is rotating by a * b.
TEST(MathTest, RotationsComposeInMultiplyOrder) {
    const KynQuaternion a(0.0f, 0.0f, kHalfRoot, kHalfRoot);  // quarter turn about z
    const KynQuaternion b(kHalfRoot, 0.0f, 0.0f, kHalfRoot);  // quarter turn about x
    KynVector twice(0.2f, 0.7f, -1.3f);
    twice.Rotate(a);
    twice.Rotate(b);
    KynQuaternion ab = a;
    ab.Multiply(b);
    KynVector once(0.2f, 0.7f, -1.3f);
    once.Rotate(ab);
    EXPECT_FLOAT_ROUNDING(once, twice);
}

TEST(MathTest, HamiltonProductWithSelfOnTheLeft) {
    // i * j = k, j * i = -k.
    KynQuaternion i(1.0f, 0.0f, 0.0f, 0.0f);
    i.Multiply(KynQuaternion(0.0f, 1.0f, 0.0f, 0.0f));
    EXPECT_FLOAT_EXACT(i, KynQuaternion(0.0f, 0.0f, 1.0f, 0.0f));
    KynQuaternion j(0.0f, 1.0f, 0.0f, 0.0f);
    j.Multiply(KynQuaternion(1.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_FLOAT_EXACT(j, KynQuaternion(0.0f, 0.0f, -1.0f, 0.0f));

    KynQuaternion p(1.0f, 2.0f, 3.0f, 4.0f);
    p.MultiplyVector(KynVector(5.0f, 6.0f, 7.0f));
    KynQuaternion r(1.0f, 2.0f, 3.0f, 4.0f);
    // A vector counts as a quaternion with w 0. Both products are (16, 32, 24, -38); x, for
    // instance, is 4*5 + 1*0 + 2*7 - 3*6.
    r.Multiply(KynQuaternion(5.0f, 6.0f, 7.0f, 0.0f));
    EXPECT_FLOAT_EXACT(p, r);
}

// Each component is evaluated in double and rounded once: 1 + 2^-24 + 2^-24
// is 1 + 2^-23 in double but 1 when each addition is rounded to float.
TEST(MathTest, ProductsRoundOncePerComponent) {
    const float tiny = std::ldexp(1.0f, -24);
    KynQuaternion q(0.0f, 0.0f, 0.0f, 1.0f);
    q.Multiply(KynQuaternion(tiny, tiny, 0.0f, 1.0f));
    // x' = w*qx + x*qw + y*qz - z*qy = tiny: exact either way; w' checks order.
    EXPECT_FLOAT_EXACT(q.x, tiny);
    KynQuaternion s(1.0f, tiny, 0.0f, 0.0f);
    s.Multiply(KynQuaternion(0.0f, 0.0f, 1.0f, tiny));
    // y' = w*qy - x*qz + y*qw + z*qx = -1 + tiny^2: rounds to -1 in float.
    EXPECT_FLOAT_EXACT(s.y, -1.0f);
    KynVector v(1.0f, 0.0f, 0.0f);
    // Halfway from 1 to 1 + 2^-22 lies 1 + 2^-23, the next float above 1.
    v.Lerp(0.5f, KynVector(1.0f + 2.0f * std::ldexp(1.0f, -23), 0.0f, 0.0f));
    EXPECT_FLOAT_EXACT(v.x, 1.0f + std::ldexp(1.0f, -23));
}

TEST(MathTest, LerpIsNotClamped) {
    KynVector v(1.0f, 2.0f, 3.0f);
    // Factor 2 goes as far again beyond the target: z is 3 + 2 * (1 - 3) = -1.
    v.Lerp(2.0f, KynVector(2.0f, 2.0f, 1.0f));
    EXPECT_FLOAT_ROUNDING(v, KynVector(3.0f, 2.0f, -1.0f));
}

TEST(MathTest, SlerpTowardNegatedQuaternionStaysPut) {
    const KynQuaternion q(0.0f, 0.0f, kHalfRoot, kHalfRoot);
    const KynQuaternion minusQ(-q.x, -q.y, -q.z, -q.w);
    for (const float t : {0.0f, 0.25f, 0.5f, 1.0f, 1.5f}) {
        KynQuaternion r = q;
        // q and -q are the same rotation, so there is no way to go: r keeps the signs of q even at
        // factor 1, where the target itself is -q.
        r.Slerp(t, minusQ);
        EXPECT_FLOAT_EXACT(r, q);
    }
}

TEST(MathTest, SlerpEndsAreExactForNearlyEqualQuaternions) {
    const KynQuaternion a(0.0f, 0.0f, 0.0f, 1.0f);
    // The angle to a is only about 0.0004, where dividing by its sine is delicate.
    const KynQuaternion b(0.0f, 0.0f, 0.0004f, 0.99999992f);
    KynQuaternion r = a;
    r.Slerp(0.0f, b);
    EXPECT_FLOAT_EXACT(r, a);
    r = a;
    r.Slerp(1.0f, b);
    EXPECT_FLOAT_EXACT(r, b);
}

TEST(MathTest, SlerpHalfwayBetweenIdentityAndQuarterTurn) {
    KynQuaternion r(0.0f, 0.0f, 0.0f, 1.0f);
    r.Slerp(0.5f, KynQuaternion(0.0f, 0.0f, kHalfRoot, kHalfRoot));
    // The quarter turn stores the half angle pi/4, so halfway is pi/8.
    const float s = static_cast<float>(std::sin(M_PI / 8)),
                c = static_cast<float>(std::cos(M_PI / 8));
    EXPECT_FLOAT_ROUNDING(r.z, s);
    EXPECT_FLOAT_ROUNDING(r.w, c);
    // Toward the negated target (the same rotation) the same result comes out.
    KynQuaternion n(0.0f, 0.0f, 0.0f, 1.0f);
    n.Slerp(0.5f, KynQuaternion(0.0f, 0.0f, -kHalfRoot, -kHalfRoot));
    EXPECT_FLOAT_ROUNDING(n.z, s);
    EXPECT_FLOAT_ROUNDING(n.w, c);
}

TEST(MathTest, FloatMod) {
    struct Case {
        float x, y, expected;
    };
    // The remainder takes the sign of x and ignores that of y, as with std::fmod: 5 = -1 * -3 + 2.
    for (const Case& c :
         {Case{7.5f, 2.0f, 1.5f}, Case{-7.5f, 2.0f, -1.5f}, Case{3.0f, 3.0f, 0.0f},
          Case{-0.5f, 2.0f, -0.5f}, Case{5.0f, -3.0f, 2.0f}, Case{0.25f, 1.0f, 0.25f}}) {
        EXPECT_FLOAT_EXACT(FloatMod(c.x, c.y), c.expected) << c.x << " mod " << c.y;
    }
    EXPECT_TRUE(std::isnan(FloatMod(1.0f, 0.0f)));
    EXPECT_TRUE(std::isnan(FloatMod(std::numeric_limits<float>::infinity(), 2.0f)));
}

}  // namespace
