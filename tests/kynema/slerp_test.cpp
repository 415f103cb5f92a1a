#include "kynema/internal/slerp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "lane_path.h"
#include "tolerance.h"

namespace {

using kyntest::SameBits;

// Distance of two doubles in units in the last place.
uint64_t DoubleUlps(double a, double b) {
    auto key = [](double d) {
        int64_t i;
        std::memcpy(&i, &d, sizeof i);
        return i < 0 ? std::numeric_limits<int64_t>::min() - i : i;
    };
    const int64_t ka = key(a), kb = key(b);
    return ka > kb ? uint64_t(ka) - uint64_t(kb) : uint64_t(kb) - uint64_t(ka);
}

constexpr int kSamples = 1000000;

// Over the arguments the slerp gives them: dot products in [0, 1), angles in
// (0, pi/2] and those angles times factors of -1.5 to 2.5. The kernels stay
// within 2 double ulps of libm, and the floats the slerp rounds from them
// (theta, k, s1, s2) equal libm's.
TEST(SlerpKernelsTest, AgreeWithLibmOverTheSlerpArguments) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> dot(0.0f, 1.0f);
    std::uniform_real_distribution<float> factor(-1.5f, 2.5f);
    uint64_t worstAcos = 0, worstSin = 0;
    int floatMismatches = 0;
    for (int i = 0; i < kSamples; ++i) {
        const float d = dot(random);
        worstAcos = std::max(worstAcos, DoubleUlps(KynAcos(d), std::acos(double(d))));
        const float theta = static_cast<float>(std::acos(double(d)));
        if (!SameBits(static_cast<float>(KynAcos(d)), theta)) ++floatMismatches;
        if (theta == 0.0f) continue;
        worstSin = std::max(worstSin, DoubleUlps(KynSin(theta), std::sin(double(theta))));
        const float k = static_cast<float>(1.0 / std::sin(double(theta)));
        if (!SameBits(static_cast<float>(1.0 / KynSin(theta)), k)) ++floatMismatches;
        const double t = factor(random);
        for (double x : {(1.0 - t) * theta, t * theta}) {
            worstSin = std::max(worstSin, DoubleUlps(KynSin(x), std::sin(x)));
            if (!SameBits(static_cast<float>(KynSin(x) * k), static_cast<float>(std::sin(x) * k)))
                ++floatMismatches;
        }
    }
    EXPECT_LE(worstAcos, 2u);
    EXPECT_LE(worstSin, 2u);
    EXPECT_EQ(floatMismatches, 0) << "of " << 4 * kSamples << " floats";
}

// Where the kernels hand over to libm, and the points of the reduction.
TEST(SlerpKernelsTest, EdgesOfTheRanges) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double x : {0.0, -0.0, 1e-300, -1e-20, 0.785398163397448, 0.7853981633974484,
                     1.5707963267948966, -2.0, 3.141592653589793, 3.1415926, 4.71238898038469,
                     -6.283185307179586, 7.999, 8.0, 1e7, -1e300, inf, -inf}) {
        EXPECT_LE(DoubleUlps(KynSin(x), std::sin(x)), 2u) << x;
    }
    EXPECT_TRUE(std::isnan(KynSin(nan)));
    for (double x :
         {0.0, 0.25, 0.4999999, 0.5, 0.75, 0.999999, 0.9999999999, 1.0, -0.0, -0.5, -1.0, 1.5}) {
        EXPECT_LE(DoubleUlps(KynAcos(x), std::acos(x)), 2u) << x;
    }
    EXPECT_TRUE(std::isnan(KynAcos(nan)));
    EXPECT_TRUE(std::isnan(KynAcos(2.0)));
}

// KynSlerp gives KynQuaternion::Slerp's floats bit for bit: random unit and
// non-unit pairs, equal and opposite pairs, and the factors 0, -0, 1 where it
// skips the sines.
TEST(SlerpKernelsTest, SlerpEqualsTheQuaternionSlerp) {
    std::mt19937 random(12);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> factor(-0.5f, 1.5f);
    auto randomQuaternion = [&](bool normalise) {
        KynQuaternion q(unit(random), unit(random), unit(random), unit(random));
        if (!normalise) return q;
        const double l = std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z +
                                   double(q.w) * q.w);
        return KynQuaternion(float(q.x / l), float(q.y / l), float(q.z / l), float(q.w / l));
    };
    int mismatches = 0;
    for (int i = 0; i < kSamples / 4; ++i) {
        const KynQuaternion from = randomQuaternion(i % 3 != 0);
        KynQuaternion to = randomQuaternion(i % 3 != 0);
        if (i % 50 == 0) to = from;
        if (i % 50 == 1) to = KynQuaternion(-from.x, -from.y, -from.z, -from.w);
        const float factors[] = {factor(random), 0.0f, -0.0f, 1.0f};
        const float f = factors[i % 4];
        KynQuaternion expected = from;
        expected.Slerp(f, to);
        KynQuaternion actual = from;
        KynSlerp(actual, f, to);
        if (!SameBits(actual, expected)) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0) << "of " << kSamples / 4 << " interpolations";
}

// Runs a test on one lane path of the pose pass, and restores the path the
// library chose.
class SlerpPathTest : public ::testing::TestWithParam<KynLanePath> {
  protected:
    void SetUp() override {
        if (!path.Offered()) GTEST_SKIP() << "the processor lacks AVX2 and FMA";
    }

    const LanePathScope path{GetParam()};
};

// A random quaternion, sometimes near `near` (small angles, as between the
// keyframes of a track), sometimes equal, opposite or carrying a NaN.
KynQuaternion RandomRotation(std::mt19937& random, const KynQuaternion& near) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const int kind = static_cast<int>(random() % 40);
    if (kind == 0) return near;
    if (kind == 1) return KynQuaternion(-near.x, -near.y, -near.z, -near.w);
    if (kind == 2) return KynQuaternion(near.x, std::nanf(""), near.z, near.w);
    if (kind < 20) {
        const float e = kind < 10 ? 1e-4f : 0.05f;
        return KynQuaternion(near.x + e * unit(random), near.y + e * unit(random),
                             near.z + e * unit(random), near.w + e * unit(random));
    }
    return KynQuaternion(unit(random), unit(random), unit(random), unit(random));
}

// Factors inside and outside [0, 1], exactly 0 and 1 now and then.
float RandomFactor(std::mt19937& random) {
    std::uniform_real_distribution<float> factor(-2.0f, 3.0f);
    const int kind = static_cast<int>(random() % 20);
    return kind == 0 ? 0.0f : kind == 1 ? 1.0f : kind == 2 ? -0.0f : factor(random);
}

// Groups of every size up to two full ones and a lane give the floats of
// single KynSlerp calls, with lanes that take KynSlerp's shortcuts, NaN, and
// angles whose sines need reducing.
TEST_P(SlerpPathTest, GroupsEqualSingleSlerps) {
    std::mt19937 random(13);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    constexpr int kLongest = 2 * kKynSlerpGroup + 1;
    int mismatches = 0;
    for (int i = 0; i < kSamples / kLongest; ++i) {
        const int count = 1 + i % kLongest;
        KynQuaternion from[kLongest], to[kLongest], expected[kLongest], actual[kLongest];
        KynQuaternion* lanes[kLongest];
        const KynQuaternion* targets[kLongest];
        float f[kLongest];
        for (int l = 0; l < count; ++l) {
            from[l] = KynQuaternion(unit(random), unit(random), unit(random), unit(random));
            to[l] = RandomRotation(random, from[l]);
            f[l] = RandomFactor(random);
            expected[l] = actual[l] = from[l];
            KynSlerp(expected[l], f[l], to[l]);
            lanes[l] = &actual[l];
            targets[l] = &to[l];
        }
        KynSlerpGroup(count, lanes, f, targets);
        for (int l = 0; l < count; ++l)
            if (!SameBits(actual[l], expected[l])) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
}

// Batches of every length give the floats of single KynFinishSlerp calls,
// with nearly equal pairs, NaN and the factors where KynFinishSlerp takes
// its shortcuts.
TEST_P(SlerpPathTest, BatchesEqualSingleFinishes) {
    std::mt19937 random(14);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    constexpr int kLongest = 3 * kKynSlerpGroup + 1;
    int mismatches = 0;
    for (int i = 0; i < kSamples / kLongest; ++i) {
        const int count = 1 + i % kLongest;
        KynQuaternion from[kLongest], to[kLongest], expected[kLongest], actual[kLongest];
        KynSlerpJob jobs[kLongest];
        for (int l = 0; l < count; ++l) {
            from[l] = KynQuaternion(unit(random), unit(random), unit(random), unit(random));
            to[l] = RandomRotation(random, from[l]);
            const KynSlerpSetup setup = KynPrepareSlerp(from[l], to[l]);
            const float f = RandomFactor(random);
            expected[l] = actual[l] = from[l];
            KynFinishSlerp(setup, f, expected[l], to[l]);
            jobs[l] = {setup, f, &actual[l], &to[l]};
        }
        KynFinishSlerps(jobs, static_cast<size_t>(count));
        for (int l = 0; l < count; ++l)
            if (!SameBits(actual[l], expected[l])) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
}

// Pairs on either side of the nearly-equal threshold (1 - d < 1e-6) and
// inside ten times it: d = 1 - k 2^-24, the floats just below 1, so k 16 is
// nearly equal and k 17 is not. The reference and every lane form give the
// floats of the branch the dot product falls in, the linear blend or the
// sines, for both signs of the dot product.
TEST_P(SlerpPathTest, NearlyEqualThresholdOnEveryForm) {
    struct Case {
        int k;
        bool linear;
    };
    const Case cases[] = {{1, true}, {16, true}, {17, false}, {100, false}, {167, false}};
    for (const Case& c : cases) {
        for (float sign : {1.0f, -1.0f}) {
            const float d = 1.0f - static_cast<float>(c.k) * 0x1p-24f;
            const float s = static_cast<float>(std::sqrt(1.0 - double(d) * d));
            ASSERT_EQ(1.0 - double(d) < 0.000001, c.linear) << c.k;
            const KynQuaternion from(0.0f, 0.0f, 0.0f, 1.0f);
            const KynQuaternion to(0.0f, sign * s, 0.0f, sign * d);
            for (float f : {0.25f, 0.5f}) {
                SCOPED_TRACE(testing::Message() << "k " << c.k << ", sign " << sign << ", f " << f);
                double s1 = 1.0 - f, s2 = f;
                if (!c.linear) {
                    const float theta = static_cast<float>(std::acos(double(d)));
                    const float inverse = static_cast<float>(1.0 / std::sin(double(theta)));
                    s1 = static_cast<float>(std::sin((1.0 - f) * theta) * inverse);
                    s2 = static_cast<float>(std::sin(f * theta) * inverse);
                }
                // With a negative dot product the target's sign and the weight's cancel.
                const KynQuaternion expected(0.0f, static_cast<float>(s2 * s), 0.0f,
                                             static_cast<float>(s1 + s2 * d));
                if (!c.linear) {  // the sines must be told apart from a linear blend
                    const KynQuaternion linear(0.0f, static_cast<float>(f * s), 0.0f,
                                               static_cast<float>((1.0 - f) + f * d));
                    ASSERT_FALSE(SameBits(expected, linear));
                }
                KynQuaternion reference = from;
                reference.Slerp(f, to);
                EXPECT_SAME_BITS(reference, expected) << "KynQuaternion::Slerp";
                KynQuaternion single = from;
                KynSlerp(single, f, to);
                EXPECT_SAME_BITS(single, expected) << "KynSlerp";
                // Full groups, so that the lanes do the work.
                KynQuaternion grouped[kKynSlerpGroup], batched[kKynSlerpGroup];
                KynQuaternion* lanes[kKynSlerpGroup];
                const KynQuaternion* targets[kKynSlerpGroup];
                float factors[kKynSlerpGroup];
                KynSlerpJob jobs[kKynSlerpGroup];
                for (int l = 0; l < kKynSlerpGroup; ++l) {
                    grouped[l] = batched[l] = from;
                    lanes[l] = &grouped[l];
                    targets[l] = &to;
                    factors[l] = f;
                    jobs[l] = {KynPrepareSlerp(from, to), f, &batched[l], &to};
                }
                KynSlerpGroup(kKynSlerpGroup, lanes, factors, targets);
                KynFinishSlerps(jobs, kKynSlerpGroup);
                for (int l = 0; l < kKynSlerpGroup; ++l) {
                    EXPECT_SAME_BITS(grouped[l], expected) << "KynSlerpGroup " << l;
                    EXPECT_SAME_BITS(batched[l], expected) << "KynFinishSlerps " << l;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, SlerpPathTest, kLanePaths, LanePathName);

// The split form with one setup for several factors, as the mixer uses it
// between two keyframes; NaN components travel through as they do in Slerp.
TEST(SlerpKernelsTest, OneSetupServesEveryFactor) {
    const KynQuaternion from(0.0f, 0.0f, 0.0f, 1.0f);
    const KynQuaternion to(0.0f, 0.6f, 0.0f, 0.8f);
    const KynSlerpSetup setup = KynPrepareSlerp(from, to);
    for (float f : {0.0f, 0.1f, 0.5f, 0.9f, 1.0f, 2.0f}) {
        KynQuaternion expected = from;
        expected.Slerp(f, to);
        KynQuaternion actual = from;
        KynFinishSlerp(setup, f, actual, to);
        EXPECT_SAME_BITS(actual.y, expected.y) << f;
        EXPECT_SAME_BITS(actual.w, expected.w) << f;
    }
    KynQuaternion q(std::nanf(""), 0.0f, 0.0f, 1.0f);
    KynSlerp(q, 0.0f, to);
    EXPECT_TRUE(std::isnan(q.x) && std::isnan(q.w));
}

}  // namespace
