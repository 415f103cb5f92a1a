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

// Two doubles, for independent interpolations computed side by side
// (vector extension of g++ and clang: SSE2 registers on x86-64, plain
// scalar code elsewhere). The kernels below are templates so that one lane
// of the pair runs exactly the operations of the scalar version.
typedef double Double2 __attribute__((vector_size(16)));
template <typename V>
constexpr int kLaneCount = static_cast<int>(sizeof(V) / sizeof(double));
// The lane masks of comparisons of V (-1 true, 0 false).
template <typename V>
using MaskOf = decltype(V{} < V{});

constexpr double kInvPio2 = 6.36619772367581382433e-01;
constexpr double kPio2Head = 1.57079632673412561417e+00;  // 33 bits: n * head is exact for |n| < 2^20
constexpr double kPio2Tail = 6.07710050650619224932e-11;
constexpr double kPio4 = 7.85398163397448278999e-01;
constexpr double kTiny = 7.450580596923828125e-09;  // 2^-27: below it sin x rounds to x
// Adding and taking away 1.5 * 2^52 rounds to an integer (to nearest, as the
// process always rounds), without a library call; the sum holds the integer
// in the low bits of its mantissa.
constexpr double kRound = 6755399441055744.0;
constexpr double kPio2Hi = 1.57079632679489655800e+00;
constexpr double kPio2Lo = 6.12323399573676603587e-17;

// The polynomials are evaluated in Estrin's scheme (pairs of terms, then
// powers of z^2) for a shorter chain of dependent operations; their sums are
// small beside the leading terms, so the order leaves the rounding alone.

// The sine polynomial's coefficients on |x| <= pi/4, shared by both kernels.
constexpr double kSin1 = -1.66666666666666324348e-01;
constexpr double kSin2 = 8.33333333332248946124e-03;
constexpr double kSin3 = -1.98412698298579493134e-04;
constexpr double kSin4 = 2.75573137070700676789e-06;
constexpr double kSin5 = -2.50507602534068634195e-08;
constexpr double kSin6 = 1.58969099521155010221e-10;

// sin x for |x| <= pi/4.
template <typename T>
T SinKernelShort(T x) {
    const T z = x * x;
    const T z2 = z * z;
    const T v = z * x;
    const T r = (kSin2 + z * kSin3) + z2 * ((kSin4 + z * kSin5) + z2 * kSin6);
    return x + v * (kSin1 + z * r);
}

// sin(x + y) for |x + y| <= pi/4, y a small correction of x.
template <typename T>
T SinKernelLong(T x, T y) {
    const T z = x * x;
    const T z2 = z * z;
    const T v = z * x;
    const T r = (kSin2 + z * kSin3) + z2 * ((kSin4 + z * kSin5) + z2 * kSin6);
    return x - ((z * (0.5 * y - v * r) - y) - v * kSin1);
}

// cos(x + y) for |x + y| <= pi/4.
template <typename T>
T CosKernel(T x, T y) {
    constexpr double C1 = 4.16666666666666019037e-02;
    constexpr double C2 = -1.38888888888741095749e-03;
    constexpr double C3 = 2.48015872894767294178e-05;
    constexpr double C4 = -2.75573143513906633035e-07;
    constexpr double C5 = 2.08757232129817482790e-09;
    constexpr double C6 = -1.13596475577881948265e-11;
    const T z = x * x;
    const T z2 = z * z;
    const T r = z * ((C1 + z * C2) + z2 * ((C3 + z * C4) + z2 * (C5 + z * C6)));
    const T hz = 0.5 * z;
    const T w = 1.0 - hz;
    return w + (((1.0 - w) - hz) + (z * r - x * y));
}

// The rational approximation p(z) / q(z) of asin(sqrt z) / sqrt z - 1 used
// by KynAcos.
template <typename T>
T AcosRational(T z) {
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
    const T z2 = z * z;
    const T z4 = z2 * z2;
    const T p = z * ((pS0 + z * pS1) + z2 * (pS2 + z * pS3) + z4 * (pS4 + z * pS5));
    const T q = (1.0 + z * qS1) + z2 * (qS2 + z * qS3) + z4 * qS4;
    return p / q;
}

// A double with the low 32 bits of its mantissa cleared.
inline double HighHalf(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    bits &= 0xFFFFFFFF00000000ull;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace kynslerp

// sin x. Up to pi/4 the kernel takes x as it is. For |x| < 8, x is reduced
// by the nearest multiple n of pi/2 to r = x - n pi/2 in [-pi/4, pi/4], with
// pi/2 split into a 33-bit head, so that x - n * head is exact, and a tail.
// The error of head + tail is below 1e-26 and stays negligible while
// |r| >= 1e-5; closer to a multiple of pi/2, further out and for non-finite
// x, libm answers.
inline double KynSin(double x) {
    using namespace kynslerp;
    if (std::fabs(x) < kTiny) return x;
    if (std::fabs(x) <= kPio4) return SinKernelShort(x);
    if (!(std::fabs(x) < 8.0)) return std::sin(x);
    const double rounded = x * kInvPio2 + kRound;
    const double n = rounded - kRound;
    const double head = x - n * kPio2Head;
    const double tail = n * kPio2Tail;
    const double r = head - tail;
    if (std::fabs(r) < 1.0e-5) return std::sin(x);
    const double rTail = (head - r) - tail;
    const double sine = rTail == 0.0 ? SinKernelShort(r) : SinKernelLong(r, rTail);
    switch (static_cast<int64_t>(n) & 3) {
        case 0: return sine;
        case 1: return CosKernel(r, rTail);
        case 2: return -sine;
        default: return -CosKernel(r, rTail);
    }
}

// arccos x for 0 <= x < 1 (the dot products of the slerp); libm elsewhere.
// Below 1/2 from the rational approximation at x^2; above, as
// 2 asin(sqrt z) with z = (1 - x) / 2, the square root s split into a head
// df with a short mantissa, so that df * df is exact, and a correction c.
inline double KynAcos(double x) {
    using namespace kynslerp;
    if (!(x >= 0.0 && x < 1.0)) return std::acos(x);
    if (x < 0.5) return kPio2Hi - (x - (kPio2Lo - x * AcosRational(x * x)));
    const double z = (1.0 - x) * 0.5;
    const double s = std::sqrt(z);
    const double df = HighHalf(s);
    const double c = (z - df * df) / (s + df);
    return 2.0 * (df + (AcosRational(z) * s + c));
}

namespace kynslerp {

// KynSin of every lane: the lanes that KynSin reduces and answers from the
// kernels run the same operations here; the others are handed to KynSin.
template <typename V>
[[gnu::always_inline]] inline V SinLanes(V x) {
    using Mask = MaskOf<V>;
    constexpr int kN = kLaneCount<V>;
    V ax;
    bool direct = true;  // mostly every lane lies in the kernel's range as it is
    for (int l = 0; l < kN; ++l) {
        ax[l] = std::fabs(x[l]);
        direct = direct && ax[l] <= kPio4 && ax[l] >= kTiny;
    }
    if (direct) return SinKernelShort(x);
    const V zero = V{} * 0.0;
    const V rounded = x * kInvPio2 + kRound;
    const Mask small = ax <= kPio4;
    const V n = small ? zero : rounded - kRound;
    Mask quadrant;
    std::memcpy(&quadrant, &rounded, sizeof quadrant);
    quadrant = small ? Mask{} : quadrant & 3;
    const V head = x - n * kPio2Head;
    const V tail = n * kPio2Tail;
    const V r = head - tail;
    const V rTail = (head - r) - tail;
    const V sine = rTail == 0.0 ? SinKernelShort(r) : SinKernelLong(r, rTail);
    const V cosine = CosKernel(r, rTail);
    V ar;
    for (int l = 0; l < kN; ++l) ar[l] = std::fabs(r[l]);
    V result = (quadrant & 1) != 0 ? cosine : sine;
    result = (quadrant & 2) != 0 ? -result : result;
    // The lanes KynSin answers early or hands to libm.
    const Mask other = (ax < kTiny) | ~(ax < 8.0) | (~small & (ar < 1.0e-5));
    for (int l = 0; l < kN; ++l)
        if (other[l]) result[l] = KynSin(x[l]);
    return result;
}

// KynAcos of every lane, for lanes in [0, 1).
template <typename V>
[[gnu::always_inline]] inline V AcosLanes(V x) {
    const MaskOf<V> small = x < 0.5;
    const V z = small ? x * x : (1.0 - x) * 0.5;
    const V rational = AcosRational(z);
    const V below = kPio2Hi - (x - (kPio2Lo - x * rational));
    V s;
    V df;
    for (int l = 0; l < kLaneCount<V>; ++l) {
        s[l] = std::sqrt(z[l]);
        df[l] = HighHalf(s[l]);
    }
    const V c = (z - df * df) / (s + df);
    const V above = 2.0 * (df + (rational * s + c));
    return small ? below : above;
}

}  // namespace kynslerp

namespace kynslerp {

// Every lane rounded to float and widened back, as whole-vector conversions.
// Not a loop of static_cast<float> over the lanes: g++ 12 at -O2 and above
// vectorises such a loop into a narrowing and a widening of the vector and
// then folds the pair away, so the lanes would keep their double values.
template <typename V>
V RoundToFloat(V v) {
    typedef float Floats __attribute__((vector_size(sizeof(V) / 2)));
    return __builtin_convertvector(__builtin_convertvector(v, Floats), V);
}

// The rounded dot product of KynPrepareSlerp, made non-negative.
inline float Dot(const KynQuaternion& from, const KynQuaternion& to, bool& negate) {
    const float d = static_cast<float>(double(from.x) * to.x + double(from.y) * to.y + double(from.z) * to.z +
                                       double(from.w) * to.w);
    negate = d < 0.0f;
    return negate ? -d : d;
}

inline void Combine(double s1, double s2, bool negate, KynQuaternion& q, const KynQuaternion& to) {
    if (negate) s2 = -s2;
    q.x = static_cast<float>(s1 * q.x + s2 * to.x);
    q.y = static_cast<float>(s1 * q.y + s2 * to.y);
    q.z = static_cast<float>(s1 * q.z + s2 * to.z);
    q.w = static_cast<float>(s1 * q.w + s2 * to.w);
}

}  // namespace kynslerp

// KynVector::Lerp, inline for the pose pass, which calls it once per sample
// and blend: v' = v + (to - v) * factor per component.
inline void KynLerp(KynVector& v, float factor, const KynVector& to) {
    const double t = factor;
    v.x = static_cast<float>(v.x + (double(to.x) - v.x) * t);
    v.y = static_cast<float>(v.y + (double(to.y) - v.y) * t);
    v.z = static_cast<float>(v.z + (double(to.z) - v.z) * t);
}

// The part of the slerp from `from` toward `to` that does not depend on the
// factor.
struct KynSlerpSetup {
    bool negate = false;
    bool nearlyEqual = false;
    float theta = 0.0f;
    float k = 0.0f;
};

inline KynSlerpSetup KynPrepareSlerp(const KynQuaternion& from, const KynQuaternion& to) {
    KynSlerpSetup setup;
    const float d = kynslerp::Dot(from, to, setup.negate);
    setup.nearlyEqual = 1.0 - double(d) < 0.000001;
    if (!setup.nearlyEqual) {
        setup.theta = static_cast<float>(KynAcos(double(d)));
        setup.k = static_cast<float>(1.0 / KynSin(double(setup.theta)));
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
        // One sine: sin(t * theta) * k is t itself, a zero of t's sign.
        s1 = static_cast<float>(KynSin(double(setup.theta)) * setup.k);
        s2 = t;
    } else if (t == 1.0 && std::isfinite(setup.k)) {
        // One sine: sin((1 - t) * theta) * k is 0.
        s1 = 0.0;
        s2 = static_cast<float>(KynSin(double(setup.theta)) * setup.k);
    } else {
        // Both sines in the two lanes of one vector.
        const kynslerp::Double2 sines = kynslerp::SinLanes(kynslerp::Double2{(1.0 - t) * setup.theta, t * setup.theta});
        s1 = static_cast<float>(sines[0] * setup.k);
        s2 = static_cast<float>(sines[1] * setup.k);
    }
    kynslerp::Combine(s1, s2, setup.negate, q, to);
}

// KynQuaternion::Slerp in one call: q becomes the interpolation toward `to`.
inline void KynSlerp(KynQuaternion& q, float factor, const KynQuaternion& to) {
    KynFinishSlerp(KynPrepareSlerp(q, to), factor, q, to);
}

// N (an even number) KynSlerp calls on different quaternions, q[l] toward
// to[l] by factor[l], computed side by side, two lanes to a vector and the
// vectors step by step in turn, so that their long chains of dependent
// operations overlap; the results are those of the N calls. When a lane has
// a nearly equal or NaN dot product or a factor of 0 or 1 (where KynSlerp
// takes shortcuts), all go through KynSlerp.
template <int N>
void KynSlerpLanes(KynQuaternion* const* q, const float* factor, const KynQuaternion* const* to) {
    using namespace kynslerp;
    static_assert(N % 2 == 0);
    constexpr int kGroups = N / 2;
    bool negate[N];
    Double2 d[kGroups];
    Double2 t[kGroups];
    bool general = true;
    for (int l = 0; l < N; ++l) {
        const float dot = Dot(*q[l], *to[l], negate[l]);
        general = general && !(1.0 - double(dot) < 0.000001) && dot >= 0.0f && factor[l] != 0.0f &&
                  factor[l] != 1.0f;
        d[l / 2][l % 2] = dot;
        t[l / 2][l % 2] = factor[l];
    }
    if (!general) {
        for (int l = 0; l < N; ++l) KynSlerp(*q[l], factor[l], *to[l]);
        return;
    }
    Double2 theta[kGroups];
    Double2 k[kGroups];
    Double2 s1[kGroups];
    Double2 s2[kGroups];
    for (int g = 0; g < kGroups; ++g) theta[g] = RoundToFloat(AcosLanes(d[g]));
    for (int g = 0; g < kGroups; ++g) k[g] = RoundToFloat(1.0 / SinLanes(theta[g]));
    for (int g = 0; g < kGroups; ++g) s1[g] = RoundToFloat(SinLanes((1.0 - t[g]) * theta[g]) * k[g]);
    for (int g = 0; g < kGroups; ++g) s2[g] = RoundToFloat(SinLanes(t[g] * theta[g]) * k[g]);
    for (int l = 0; l < N; ++l) Combine(s1[l / 2][l % 2], s2[l / 2][l % 2], negate[l], *q[l], *to[l]);
}
