#include "kynema/internal/dmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using dmath::Mat3;
using dmath::Quat;
using dmath::Vec;

constexpr double kQuarter = std::numbers::pi / 2;

void ExpectNear(Vec got, Vec want, double tolerance = 1e-12) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

// The same rotation up to the sign of the quaternion.
void ExpectSameRotation(Quat got, Quat want) {
    const double sign =
        got.x * want.x + got.y * want.y + got.z * want.z + got.w * want.w < 0 ? -1 : 1;
    EXPECT_NEAR(got.x, sign * want.x, 1e-12);
    EXPECT_NEAR(got.y, sign * want.y, 1e-12);
    EXPECT_NEAR(got.z, sign * want.z, 1e-12);
    EXPECT_NEAR(got.w, sign * want.w, 1e-12);
}

// A quarter turn counter-clockwise about each axis, in the library's
// convention: dmath and KynVector::Rotate agree on where the axes go.
TEST(DMath, QuarterTurnsMoveTheAxesAsTheLibraryDoes) {
    struct Case {
        Vec axis, v, want;
    };
    const Case cases[] = {
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},   {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
        {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},   {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
        {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
    };
    for (const Case& c : cases) {
        const Quat q = dmath::AboutAxis(c.axis, kQuarter);
        ExpectNear(Rotate(c.v, q), c.want);
        ExpectNear(RotationMatrix(q) * c.v, c.want);
        KynVector library = ToKyn(c.v);
        library.Rotate(ToKyn(q));
        ExpectNear(dmath::FromKyn(library), c.want, 1e-6);
    }
}

// a * b rotates by a and then by b, as KynQuaternion::Multiply does; the
// other order is another rotation.
TEST(DMath, ProductRotatesByTheLeftFactorFirst) {
    const Quat a = dmath::AboutAxis({0, 0, 1}, kQuarter);
    const Quat b = dmath::AboutAxis({1, 0, 0}, kQuarter);
    const Vec v{1, 2, 3};
    ExpectNear(Rotate(v, a * b), Rotate(Rotate(v, a), b));
    ExpectNear(Rotate(v, a * b), {-2, -3, 1});
    ExpectNear(Rotate(v, b * a), {3, 1, 2});

    KynQuaternion library = ToKyn(a);
    library.Multiply(ToKyn(b));
    const Quat ab = a * b;
    EXPECT_NEAR(library.x, ab.x, 1e-7);
    EXPECT_NEAR(library.y, ab.y, 1e-7);
    EXPECT_NEAR(library.z, ab.z, 1e-7);
    EXPECT_NEAR(library.w, ab.w, 1e-7);
    ExpectNear(Rotate(Rotate(v, ab), Conj(ab)), v);
}

// From a quaternion to its matrix and back, through each branch of the
// conversion: a small turn (positive trace) and half turns about x, y and z.
TEST(DMath, QuaternionFromItsMatrixAndBack) {
    const double third = 1 / std::sqrt(3.0);
    const Quat cases[] = {
        dmath::AboutAxis({third, -third, third}, 0.7),
        dmath::AboutAxis({1, 0, 0}, 3.0),
        dmath::AboutAxis({0, 1, 0}, 3.0),
        dmath::AboutAxis({0, 0, 1}, 3.0),
        dmath::AboutAxis({0.6, 0, -0.8}, -2.5),
    };
    for (const Quat& q : cases) {
        const Mat3 m = RotationMatrix(q);
        ExpectSameRotation(FromRotationMatrix(m), q);
        EXPECT_NEAR(Determinant(m), 1, 1e-12);
        // A rotation's inverse transpose is itself.
        const Mat3 it = InverseTransposed(m);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(it.m[i][j], m.m[i][j], 1e-12);
        const Mat3 back = Transposed(m) * m;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(back.m[i][j], i == j ? 1 : 0, 1e-12);
    }
}

TEST(DMath, NormalizingNothingGivesTheIdentity) {
    const Quat unit = dmath::NormalizedOrIdentity({0, 0, 3, 4});
    EXPECT_EQ(unit.z, 0.6);
    EXPECT_EQ(unit.w, 0.8);
    for (const Quat& q : {Quat{0, 0, 0, 0}, Quat{NAN, 0, 0, 1}, Quat{INFINITY, 0, 0, 0}}) {
        const Quat n = dmath::NormalizedOrIdentity(q);
        EXPECT_EQ(n.x, 0);
        EXPECT_EQ(n.y, 0);
        EXPECT_EQ(n.z, 0);
        EXPECT_EQ(n.w, 1);
    }
}

}  // namespace
