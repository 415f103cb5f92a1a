#include "kynema/internal/slerp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "kynema/internal/lanepath.h"
#include "kynema/internal/lanes.h"

namespace {

using namespace kynlanes;

constexpr double kInvPio2 = 6.36619772367581382433e-01;
constexpr double kPio2Head =
    1.57079632673412561417e+00;  // 33 bits: n * head is exact for |n| < 2^20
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
[[gnu::always_inline]] inline T SinKernelShort(T x) {
    const T z = x * x;
    const T z2 = z * z;
    const T v = z * x;
    const T r = (kSin2 + z * kSin3) + z2 * ((kSin4 + z * kSin5) + z2 * kSin6);
    return x + v * (kSin1 + z * r);
}

// sin(x + y) for |x + y| <= pi/4, y a small correction of x.
template <typename T>
[[gnu::always_inline]] inline T SinKernelLong(T x, T y) {
    const T z = x * x;
    const T z2 = z * z;
    const T v = z * x;
    const T r = (kSin2 + z * kSin3) + z2 * ((kSin4 + z * kSin5) + z2 * kSin6);
    return x - ((z * (0.5 * y - v * r) - y) - v * kSin1);
}

// cos(x + y) for |x + y| <= pi/4.
template <typename T>
[[gnu::always_inline]] inline T CosKernel(T x, T y) {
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
// by Acos.
template <typename T>
[[gnu::always_inline]] inline T AcosRational(T z) {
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
[[gnu::always_inline]] inline double HighHalf(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    bits &= 0xFFFFFFFF00000000ull;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// sin x. Up to pi/4 the kernel takes x as it is. For |x| < 8, x is reduced
// by the nearest multiple n of pi/2 to r = x - n pi/2 in [-pi/4, pi/4], with
// pi/2 split into a 33-bit head, so that x - n * head is exact, and a tail.
// The error of head + tail is below 1e-26 and stays negligible while
// |r| >= 1e-5; closer to a multiple of pi/2, further out and for non-finite
// x, libm answers.
inline double Sin(double x) {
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
        case 0:
            return sine;
        case 1:
            return CosKernel(r, rTail);
        case 2:
            return -sine;
        default:
            return -CosKernel(r, rTail);
    }
}

// arccos x for 0 <= x < 1 (the dot products of the slerp); libm elsewhere.
// Below 1/2 from the rational approximation at x^2; above, as
// 2 asin(sqrt z) with z = (1 - x) / 2, the square root s split into a head
// df with a short mantissa, so that df * df is exact, and a correction c.
inline double Acos(double x) {
    if (!(x >= 0.0 && x < 1.0)) return std::acos(x);
    if (x < 0.5) return kPio2Hi - (x - (kPio2Lo - x * AcosRational(x * x)));
    const double z = (1.0 - x) * 0.5;
    const double s = std::sqrt(z);
    const double df = HighHalf(s);
    const double c = (z - df * df) / (s + df);
    return 2.0 * (df + (AcosRational(z) * s + c));
}

// Sin of every lane: the lanes that Sin reduces and answers from the
// kernels run the same operations here; the others are handed to Sin.
template <typename V>
[[gnu::always_inline]] inline V SinLanes(V x) {
    using Mask = MaskOf<V>;
    const V ax = AbsLanes(x);
    const Mask small = ax <= kPio4;
    // Mostly every lane lies in the kernel's range as it is.
    if (AllLanes(small & (ax >= kTiny))) return SinKernelShort(x);
    const V rounded = x * kInvPio2 + kRound;
    const V n = small ? V{} : rounded - kRound;
    const Mask quadrant = small ? Mask{} : BitsOf(rounded) & 3;
    const V head = x - n * kPio2Head;
    const V tail = n * kPio2Tail;
    const V r = head - tail;
    const V rTail = (head - r) - tail;
    const V sine = rTail == 0.0 ? SinKernelShort(r) : SinKernelLong(r, rTail);
    const V cosine = CosKernel(r, rTail);
    V result = (quadrant & 1) != 0 ? cosine : sine;
    result = (quadrant & 2) != 0 ? -result : result;
    // The lanes Sin answers early or hands to libm.
    const Mask other = (ax < kTiny) | ~(ax < 8.0) | (~small & (AbsLanes(r) < 1.0e-5));
    KYNEMA_UNROLL_LANES
    for (int l = 0; l < kLaneCount<V>; ++l)
        if (other[l]) result[l] = Sin(x[l]);
    return result;
}

// Acos of every lane, for lanes in [0, 1).
template <typename V>
[[gnu::always_inline]] inline V AcosLanes(V x) {
    const MaskOf<V> small = x < 0.5;
    const V z = small ? x * x : (1.0 - x) * 0.5;
    const V rational = AcosRational(z);
    const V below = kPio2Hi - (x - (kPio2Lo - x * rational));
    V s;  // one square root of the vector, with math errno off for the kernels
    KYNEMA_UNROLL_LANES
    for (int l = 0; l < kLaneCount<V>; ++l) s[l] = std::sqrt(z[l]);
    const V df = HighHalfLanes(s);
    const V c = (z - df * df) / (s + df);
    const V above = 2.0 * (df + (rational * s + c));
    return small ? below : above;
}

// Every lane rounded to float, as a whole-vector conversion, and widened
// back. Not a loop of static_cast<float> over the lanes: g++ 12 at -O2 and
// above vectorises such a loop into a narrowing and a widening of the vector
// and then folds the pair away, so the lanes would keep their double values.
template <typename V>
[[gnu::always_inline]] inline V RoundToFloat(V v) {
    return Widen<V>(__builtin_convertvector(v, typename FloatLanes<V>::type));
}

// The rounded dot product of KynPrepareSlerp, made non-negative: the four
// products side by side, summed in order.
[[gnu::always_inline]] inline float Dot(const KynQuaternion& from, const KynQuaternion& to,
                                        bool& negate) {
    const Double4 p = Double4{from.x, from.y, from.z, from.w} * Double4{to.x, to.y, to.z, to.w};
    const float d = static_cast<float>(p[0] + p[1] + p[2] + p[3]);
    negate = d < 0.0f;
    return negate ? -d : d;
}

// q' = s1 q + s2 to (-to when negate), the four components side by side.
[[gnu::always_inline]] inline void Combine(double s1, double s2, bool negate, KynQuaternion& q,
                                           const KynQuaternion& to) {
    if (negate) s2 = -s2;
    const Double4 from4 = {q.x, q.y, q.z, q.w};
    const Double4 to4 = {to.x, to.y, to.z, to.w};
    const Float4 result = __builtin_convertvector(s1 * from4 + s2 * to4, Float4);
    q = KynQuaternion(result[0], result[1], result[2], result[3]);
}

inline KynSlerpSetup PrepareSlerp(const KynQuaternion& from, const KynQuaternion& to) {
    KynSlerpSetup setup;
    const float d = Dot(from, to, setup.negate);
    setup.nearlyEqual = 1.0 - double(d) < 0.000001;
    if (!setup.nearlyEqual) {
        setup.theta = static_cast<float>(Acos(double(d)));
        setup.k = static_cast<float>(1.0 / Sin(double(setup.theta)));
    }
    return setup;
}

// q (the `from` of the setup) becomes the interpolation toward `to` by the
// factor.
inline void FinishSlerp(const KynSlerpSetup& setup, float factor, KynQuaternion& q,
                        const KynQuaternion& to) {
    const double t = factor;
    double s1;
    double s2;
    if (setup.nearlyEqual) {
        s1 = 1.0 - t;
        s2 = t;
    } else if (t == 0.0 && std::isfinite(setup.k)) {
        // One sine: sin(t * theta) * k is t itself, a zero of t's sign.
        s1 = static_cast<float>(Sin(double(setup.theta)) * setup.k);
        s2 = t;
    } else if (t == 1.0 && std::isfinite(setup.k)) {
        // One sine: sin((1 - t) * theta) * k is 0.
        s1 = 0.0;
        s2 = static_cast<float>(Sin(double(setup.theta)) * setup.k);
    } else {
        // Both sines in the two lanes of one vector.
        const Double2 sines = SinLanes(Double2{(1.0 - t) * setup.theta, t * setup.theta});
        s1 = static_cast<float>(sines[0] * setup.k);
        s2 = static_cast<float>(sines[1] * setup.k);
    }
    Combine(s1, s2, setup.negate, q, to);
}

// KynQuaternion::Slerp in one call: q becomes the interpolation toward `to`.
inline void Slerp(KynQuaternion& q, float factor, const KynQuaternion& to) {
    FinishSlerp(PrepareSlerp(q, to), factor, q, to);
}

// The single calls for the lanes that take a shortcut: out of line, since
// they are rare and the lanes are unrolled.
[[gnu::noinline]] inline void SlerpAlone(KynQuaternion& q, float factor, const KynQuaternion& to) {
    Slerp(q, factor, to);
}
[[gnu::noinline]] inline void FinishAlone(const KynSlerpSetup& setup, float factor,
                                          KynQuaternion& q, const KynQuaternion& to) {
    FinishSlerp(setup, factor, q, to);
}

// Up to N KynSlerp calls (count of them) on different quaternions, q[l]
// toward to[l] by factor[l], computed side by side in vectors of V, the
// vectors step by step in turn, so that their long chains of dependent
// operations overlap; the results are those of the single calls. A lane
// with a nearly equal or NaN dot product or a factor of 0 or 1 (where
// Slerp takes shortcuts) goes through Slerp; the vectors carry
// harmless values in its place. Lanes past count repeat the last call and
// are not stored.
template <typename V, int N>
[[gnu::always_inline]] inline void SlerpLanes(int count, KynQuaternion* const* q,
                                              const float* factor, const KynQuaternion* const* to) {
    using Mask = MaskOf<V>;
    using Floats = typename FloatLanes<V>::type;
    constexpr int kL = kLaneCount<V>;
    static_assert(N % kL == 0);
    constexpr int kVectors = N / kL;
    bool negate[N];
    float dots[N];
    float factors[N];
    KYNEMA_UNROLL_LANES
    for (int l = 0; l < N; ++l) {
        const int c = std::min(l, count - 1);
        dots[l] = Dot(*q[c], *to[c], negate[l]);
        factors[l] = factor[c];
    }
    V d[kVectors];
    V t[kVectors];
    Mask alone[kVectors];
    KYNEMA_UNROLL_LANES
    for (int g = 0; g < kVectors; ++g) {
        Floats dot;
        Floats f;
        std::memcpy(&dot, &dots[g * kL], sizeof dot);
        std::memcpy(&f, &factors[g * kL], sizeof f);
        d[g] = Widen<V>(dot);
        t[g] = Widen<V>(f);
        alone[g] = (1.0 - d[g] < 0.000001) | ~(d[g] >= 0.0) | (t[g] == 0.0) | (t[g] == 1.0);
        d[g] = alone[g] ? 0.5 : d[g];
        t[g] = alone[g] ? 0.5 : t[g];
    }
    V theta[kVectors];
    V k[kVectors];
    V s1[kVectors];
    V s2[kVectors];
    KYNEMA_UNROLL_LANES
    for (int g = 0; g < kVectors; ++g) theta[g] = RoundToFloat(AcosLanes(d[g]));
    KYNEMA_UNROLL_LANES
    for (int g = 0; g < kVectors; ++g) k[g] = RoundToFloat(1.0 / SinLanes(theta[g]));
    KYNEMA_UNROLL_LANES
    for (int g = 0; g < kVectors; ++g)
        s1[g] = RoundToFloat(SinLanes((1.0 - t[g]) * theta[g]) * k[g]);
    KYNEMA_UNROLL_LANES
    for (int g = 0; g < kVectors; ++g) s2[g] = RoundToFloat(SinLanes(t[g] * theta[g]) * k[g]);
        // Every lane of a full group; bounded by N too, so that clang unrolls it
        // for a partial one, where each lane is then a constant one.
#pragma GCC unroll 16
    for (int l = 0; l < N && l < count; ++l) {
        if (alone[l / kL][l % kL])
            SlerpAlone(*q[l], factor[l], *to[l]);
        else
            Combine(s1[l / kL][l % kL], s2[l / kL][l % kL], negate[l], *q[l], *to[l]);
    }
}

// Up to N KynFinishSlerp calls (count of them) of different quaternions
// side by side, as SlerpLanes does them; a lane with a nearly equal
// pair, a non-finite 1 / sin or a factor of 0 or 1 goes through
// KynFinishSlerp.
template <typename V, int N>
[[gnu::always_inline]] inline void FinishSlerpLanes(int count, const KynSlerpJob* jobs) {
    using Mask = MaskOf<V>;
    using Floats = typename FloatLanes<V>::type;
    constexpr int kL = kLaneCount<V>;
    static_assert(N % kL == 0);
    constexpr int kVectors = N / kL;
    V theta[kVectors];
    V k[kVectors];
    V t[kVectors];
    Mask alone[kVectors];
    KYNEMA_UNROLL_LANES
    for (int g = 0; g < kVectors; ++g) {
        Floats angle;
        Floats inverse;
        Floats f;
        KYNEMA_UNROLL_LANES
        for (int l = 0; l < kL; ++l) {
            const KynSlerpJob& job = jobs[std::min(g * kL + l, count - 1)];
            angle[l] = job.setup.theta;
            // 0 marks a nearly equal pair: 1 / sin is never 0.
            inverse[l] = job.setup.nearlyEqual ? 0.0f : job.setup.k;
            f[l] = job.factor;
        }
        theta[g] = Widen<V>(angle);
        k[g] = Widen<V>(inverse);
        t[g] = Widen<V>(f);
        alone[g] = (k[g] == 0.0) | ~(AbsLanes(k[g]) <= std::numeric_limits<double>::max()) |
                   (t[g] == 0.0) | (t[g] == 1.0);
        theta[g] = alone[g] ? 0.5 : theta[g];
        k[g] = alone[g] ? 1.0 : k[g];
        t[g] = alone[g] ? 0.5 : t[g];
    }
    V s1[kVectors];
    V s2[kVectors];
    KYNEMA_UNROLL_LANES
    for (int g = 0; g < kVectors; ++g)
        s1[g] = RoundToFloat(SinLanes((1.0 - t[g]) * theta[g]) * k[g]);
    KYNEMA_UNROLL_LANES
    for (int g = 0; g < kVectors; ++g) s2[g] = RoundToFloat(SinLanes(t[g] * theta[g]) * k[g]);
        // Every lane of a full group; bounded by N too, so that clang unrolls it
        // for a partial one, where each lane is then a constant one.
#pragma GCC unroll 16
    for (int l = 0; l < N && l < count; ++l) {
        const KynSlerpJob& job = jobs[l];
        if (alone[l / kL][l % kL])
            FinishAlone(job.setup, job.factor, *job.q, *job.to);
        else
            Combine(s1[l / kL][l % kL], s2[l / kL][l % kL], job.setup.negate, *job.q, *job.to);
    }
}

// KynFinishSlerp of every job, N at a time as FinishSlerpLanes (full
// groups with a constant count, which lets the compiler unroll the lanes).
template <typename V, int N>
[[gnu::always_inline]] inline void FinishSlerpBatch(const KynSlerpJob* jobs, size_t count) {
    size_t i = 0;
    for (; i + N <= count; i += N) FinishSlerpLanes<V, N>(N, jobs + i);
    if (i < count) FinishSlerpLanes<V, N>(static_cast<int>(count - i), jobs + i);
}

#ifdef __wasm__
// In WebAssembly eight at a time, and what is left two at a time: sixteen
// lanes' values outgrow the registers the engine gives two-lane vectors, and
// a partial group would run every lane of a full one.
template <typename Call>
[[gnu::always_inline]] inline void InEightsThenTwos(int count, Call&& call) {
    int first = 0;
    for (; first + 8 <= count; first += 8) call.template operator()<8>(first, 8);
    for (; first + 2 <= count; first += 2) call.template operator()<2>(first, 2);
    if (first < count) call.template operator()<2>(first, 1);
}

void SlerpGroupPortable(int count, KynQuaternion* const* q, const float* factor,
                        const KynQuaternion* const* to) {
    InEightsThenTwos(count, [&]<int N>(int first, int n) {
        SlerpLanes<Double2, N>(n, q + first, factor + first, to + first);
    });
}

void FinishSlerpsPortable(const KynSlerpJob* jobs, size_t count) {
    for (size_t first = 0; first < count; first += kKynSlerpGroup)
        InEightsThenTwos(
            static_cast<int>(std::min<size_t>(kKynSlerpGroup, count - first)),
            [&]<int N>(int at, int n) { FinishSlerpLanes<Double2, N>(n, jobs + first + at); });
}
#else
void SlerpGroupPortable(int count, KynQuaternion* const* q, const float* factor,
                        const KynQuaternion* const* to) {
    // Full groups with a constant count, which lets the compiler unroll the lanes.
    if (count == kKynSlerpGroup)
        SlerpLanes<Double2, kKynSlerpGroup>(kKynSlerpGroup, q, factor, to);
    else
        SlerpLanes<Double2, kKynSlerpGroup>(count, q, factor, to);
}

void FinishSlerpsPortable(const KynSlerpJob* jobs, size_t count) {
    FinishSlerpBatch<Double2, kKynSlerpGroup>(jobs, count);
}
#endif

#ifdef KYNEMA_LANES_AVX2
// The same templates on four-lane vectors. The target leaves out FMA, so the
// compiler cannot contract a product and a sum into one rounding.
__attribute__((target("avx2"))) void SlerpGroupAvx2(int count, KynQuaternion* const* q,
                                                    const float* factor,
                                                    const KynQuaternion* const* to) {
    if (count == kKynSlerpGroup)
        SlerpLanes<Double4, kKynSlerpGroup>(kKynSlerpGroup, q, factor, to);
    else
        SlerpLanes<Double4, kKynSlerpGroup>(count, q, factor, to);
}

__attribute__((target("avx2"))) void FinishSlerpsAvx2(const KynSlerpJob* jobs, size_t count) {
    FinishSlerpBatch<Double4, kKynSlerpGroup>(jobs, count);
}
#endif

}  // namespace

double KynSin(double x) {
    return Sin(x);
}

double KynAcos(double x) {
    return Acos(x);
}

KynSlerpSetup KynPrepareSlerp(const KynQuaternion& from, const KynQuaternion& to) {
    return PrepareSlerp(from, to);
}

void KynFinishSlerp(const KynSlerpSetup& setup, float factor, KynQuaternion& q,
                    const KynQuaternion& to) {
    FinishSlerp(setup, factor, q, to);
}

void KynSlerp(KynQuaternion& q, float factor, const KynQuaternion& to) {
    Slerp(q, factor, to);
}

void KynSlerpGroup(int count, KynQuaternion* const* q, const float* factor,
                   const KynQuaternion* const* to) {
#ifdef KYNEMA_LANES_AVX2
    if (KynLanePathHasAvx2(KynActiveLanePath())) {
        for (int first = 0; first < count; first += kKynSlerpGroup)
            SlerpGroupAvx2(std::min(kKynSlerpGroup, count - first), q + first, factor + first,
                           to + first);
        return;
    }
#endif
    for (int first = 0; first < count; first += kKynSlerpGroup)
        SlerpGroupPortable(std::min(kKynSlerpGroup, count - first), q + first, factor + first,
                           to + first);
}

void KynFinishSlerps(const KynSlerpJob* jobs, size_t count) {
#ifdef KYNEMA_LANES_AVX2
    if (KynLanePathHasAvx2(KynActiveLanePath())) return FinishSlerpsAvx2(jobs, count);
#endif
    FinishSlerpsPortable(jobs, count);
}
