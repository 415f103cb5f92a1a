// The spherical interpolation of the pose pass, split in two steps so that a
// caller that interpolates many times between the same two quaternions does
// the factor-independent part once, and with its own double-precision sine
// and arccosine.
//
// The steps and roundings are those of KynQuaternion::Slerp: the dot product,
// the angle and 1 / sin(angle) are rounded to float where they are formed,
// the two weights too. KynSin and KynAcos are within about one double ulp of
// the exact values (the polynomials and reductions below), so after rounding
// to float they give libm's floats except where the exact value lies within
// that ulp of a point halfway between two floats, which random inputs almost
// never hit. Outside the ranges the kernels cover they call libm.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kynema/math.h"

namespace kynslerp {

// sin(x + y) for |x + y| <= pi/4, y a small correction of x.
inline double SinKernel(double x, double y) {
    constexpr double S1 = -1.66666666666666324348e-01;
    constexpr double S2 = 8.33333333332248946124e-03;
    constexpr double S3 = -1.98412698298579493134e-04;
    constexpr double S4 = 2.75573137070700676789e-06;
    constexpr double S5 = -2.50507602534068634195e-08;
    constexpr double S6 = 1.58969099521155010221e-10;
    // The polynomials are evaluated in Estrin's scheme (pairs of terms, then
    // powers of z^2) for a shorter chain of dependent operations; their sum
    // is small beside x, so the order leaves the result's rounding alone.
    const double z = x * x;
    const double z2 = z * z;
    const double v = z * x;
    const double r = (S2 + z * S3) + z2 * ((S4 + z * S5) + z2 * S6);
    if (y == 0.0) return x + v * (S1 + z * r);
    return x - ((z * (0.5 * y - v * r) - y) - v * S1);
}

// cos(x + y) for |x + y| <= pi/4.
inline double CosKernel(double x, double y) {
    constexpr double C1 = 4.16666666666666019037e-02;
    constexpr double C2 = -1.38888888888741095749e-03;
    constexpr double C3 = 2.48015872894767294178e-05;
    constexpr double C4 = -2.75573143513906633035e-07;
    constexpr double C5 = 2.08757232129817482790e-09;
    constexpr double C6 = -1.13596475577881948265e-11;
    const double z = x * x;
    const double z2 = z * z;
    const double r = z * ((C1 + z * C2) + z2 * ((C3 + z * C4) + z2 * (C5 + z * C6)));
    const double hz = 0.5 * z;
    const double w = 1.0 - hz;
    return w + (((1.0 - w) - hz) + (z * r - x * y));
}

// (p(z), q(z)) of the rational approximation of asin(sqrt z) / sqrt z - 1
// used by KynAcos: the result is p / q.
inline double AcosRational(double z) {
    constexpr double pS0 = 1.66666666666666657415e-01;
    constexpr double pS1 = -3.25565818622400915405e-01;
    constexpr double pS2 = 2.01212532134862925881e-01;
    constexpr double pS3 = -4.00555345006794114027e-02;
    constexpr double pS4 = 7.91534994289814532176e-04;
    constexpr double pS5 = 3.47933107596021167570e-05;
    constexpr double qS1 = -2.40339491173441421878e+00;
    constexpr double qS2 = 2.02094576023350569471e+00;
    constexpr double qS3 = -6.88283971605453293030e-01;
    constexpr double qS4 = 7.70381505559019352791e-02;
    const double z2 = z * z;
    const double z4 = z2 * z2;
    const double p = z * ((pS0 + z * pS1) + z2 * (pS2 + z * pS3) + z4 * (pS4 + z * pS5));
    const double q = (1.0 + z * qS1) + z2 * (qS2 + z * qS3) + z4 * qS4;
    return p / q;
}

}  // namespace kynslerp

// sin x. For |x| < 8, reduced by the nearest multiple n of pi/2 to
// r = x - n pi/2 in [-pi/4, pi/4], with pi/2 split into a 33-bit head, so
// that x - n * head is exact, and a tail. The error of head + tail is below
// 1e-26 and stays negligible while |r| >= 1e-5; closer to a multiple of pi/2,
// further out and for non-finite x, libm answers.
inline double KynSin(double x) {
    constexpr double kInvPio2 = 6.36619772367581382433e-01;
    constexpr double kPio2Head = 1.57079632673412561417e+00;
    constexpr double kPio2Tail = 6.07710050650619224932e-11;
    constexpr double kPio4 = 7.85398163397448278999e-01;
    if (std::fabs(x) <= kPio4) return kynslerp::SinKernel(x, 0.0);
    if (!(std::fabs(x) < 8.0)) return std::sin(x);
    // Adding and taking away 1.5 * 2^52 rounds to an integer (to nearest, as
    // the process always rounds), without a library call.
    constexpr double kRound = 6755399441055744.0;
    const double n = (x * kInvPio2 + kRound) - kRound;
    const double head = x - n * kPio2Head;
    const double tail = n * kPio2Tail;
    const double r = head - tail;
    if (std::fabs(r) < 1.0e-5) return std::sin(x);
    const double rTail = (head - r) - tail;
    switch (static_cast<int64_t>(n) & 3) {
        case 0: return kynslerp::SinKernel(r, rTail);
        case 1: return kynslerp::CosKernel(r, rTail);
        case 2: return -kynslerp::SinKernel(r, rTail);
        default: return -kynslerp::CosKernel(r, rTail);
    }
}

// arccos x for 0 <= x < 1 (the dot products of the slerp); libm elsewhere.
inline double KynAcos(double x) {
    constexpr double kPio2Hi = 1.57079632679489655800e+00;
    constexpr double kPio2Lo = 6.12323399573676603587e-17;
    if (!(x >= 0.0 && x < 1.0)) return std::acos(x);
    if (x < 0.5) return kPio2Hi - (x - (kPio2Lo - x * kynslerp::AcosRational(x * x)));
    // acos x = 2 asin(sqrt((1 - x) / 2)); the square root s is split into a
    // head df with a short mantissa and a correction c, so that df * df is
    // exact.
    const double z = (1.0 - x) * 0.5;
    const double s = std::sqrt(z);
    uint64_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    bits &= 0xFFFFFFFF00000000ull;
    double df;
    std::memcpy(&df, &bits, sizeof df);
    const double c = (z - df * df) / (s + df);
    const double w = kynslerp::AcosRational(z) * s + c;
    return 2.0 * (df + w);
}

// The part of the slerp from `from` toward `to` that does not depend on the
// factor.
struct KynSlerpSetup {
    bool negate = false;
    bool nearlyEqual = false;
    float theta = 0.0f;
    float k = 0.0f;
    double sinTheta = 0.0;  // sin(theta), from which k was formed
};

inline KynSlerpSetup KynPrepareSlerp(const KynQuaternion& from, const KynQuaternion& to) {
    KynSlerpSetup setup;
    float d = static_cast<float>(double(from.x) * to.x + double(from.y) * to.y + double(from.z) * to.z +
                                 double(from.w) * to.w);
    if (d < 0.0f) {
        d = -d;
        setup.negate = true;
    }
    setup.nearlyEqual = 1.0 - double(d) < 0.000001;
    if (!setup.nearlyEqual) {
        setup.theta = static_cast<float>(KynAcos(double(d)));
        setup.sinTheta = KynSin(double(setup.theta));
        setup.k = static_cast<float>(1.0 / setup.sinTheta);
    }
    return setup;
}

// q (the `from` of the setup) becomes the interpolation toward `to` by the
// factor.
inline void KynFinishSlerp(const KynSlerpSetup& setup, float factor, KynQuaternion& q,
                           const KynQuaternion& to) {
    const double t = factor;
    double s1;
    double s2;
    if (setup.nearlyEqual) {
        s1 = 1.0 - t;
        s2 = t;
    } else if (t == 0.0 && std::isfinite(setup.k)) {
        // sin(1 * theta) is the sine already taken; sin(t * theta) * k is
        // t itself, a zero of t's sign.
        s1 = static_cast<float>(setup.sinTheta * setup.k);
        s2 = t;
    } else if (t == 1.0 && std::isfinite(setup.k)) {
        s1 = 0.0;
        s2 = static_cast<float>(setup.sinTheta * setup.k);
    } else {
        s1 = static_cast<float>(KynSin((1.0 - t) * setup.theta) * setup.k);
        s2 = static_cast<float>(KynSin(t * setup.theta) * setup.k);
    }
    if (setup.negate) s2 = -s2;
    q.x = static_cast<float>(s1 * q.x + s2 * to.x);
    q.y = static_cast<float>(s1 * q.y + s2 * to.y);
    q.z = static_cast<float>(s1 * q.z + s2 * to.z);
    q.w = static_cast<float>(s1 * q.w + s2 * to.w);
}

// KynQuaternion::Slerp in one call: q becomes the interpolation toward `to`.
inline void KynSlerp(KynQuaternion& q, float factor, const KynQuaternion& to) {
    KynFinishSlerp(KynPrepareSlerp(q, to), factor, q, to);
}
