#include "kynema/internal/skinning.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kynema/internal/lanepath.h"
#include "kynema/internal/lanes.h"
#include "kynema/mesh.h"

#ifdef KYNEMA_LANES_AVX2
#include <immintrin.h>
#endif

namespace {

using namespace kynlanes;

inline float Round(double value) {
    return static_cast<float>(value);
}

// A skinning kernel stores the rounded weighted sums (positions, or normals
// before normalisation) of vertices first .. end - 1 into out[first ..];
// `count` is the length of out.
using SkinFunction = void (*)(const KynSkinInfluences& influences, int first, int end, int count,
                              const KynBoneFrame* frames, KynVector* out);

// The factor that brings a weighted normal sum to unit length, rounded to
// float; 0 for a sum of length 0, which has no direction and stays (0, 0, 0).
inline double NormalScale(double lengthSquared) {
    return lengthSquared == 0.0 ? 0.0 : Round(1.0 / std::sqrt(lengthSquared));
}

// The terms of a pass: positions (translated) or normals.
template <bool kTranslate>
const KynSkinTerm* TermsOf(const KynSkinInfluences& influences) {
    return kTranslate ? influences.positions.data() : influences.normals.data();
}

// Each row of the bone frame times the weighted term (x, y, z, h), lane by
// lane in two halves, summed over the influences; the lanes of each row's
// sums are added once per vertex.
template <bool kTranslate>
void SkinPortable(const KynSkinInfluences& influences, int first, int end, int,
                  const KynBoneFrame* frames, KynVector* out) {
    const int32_t* start = influences.start.data();
    const int32_t* boneIds = influences.boneId.data();
    const double* weights = influences.weight.data();
    const KynSkinTerm* terms = TermsOf<kTranslate>(influences);
    for (int i = first; i < end; ++i) {
        Double2 low[3] = {}, high[3] = {};
        for (int32_t j = start[i]; j < start[i + 1]; ++j) {
            const KynBoneFrame& frame = frames[boneIds[j]];
            const KynSkinTerm& v = terms[j];
            const double w = weights[j];
            const Double2 xy = Double2{v.x, v.y} * w, zh = Double2{v.z, v.h} * w;
            for (int c = 0; c < 3; ++c) {
                low[c] += Load<Double2>(frame.rows[c]) * xy;
                high[c] += Load<Double2>(frame.rows[c] + 2) * zh;
            }
        }
        double sum[3];
        for (int c = 0; c < 3; ++c) sum[c] = (low[c][0] + low[c][1]) + (high[c][0] + high[c][1]);
        out[i] = KynVector(Round(sum[0]), Round(sum[1]), Round(sum[2]));
    }
}

// Brings the weighted normal sums to unit length in place. A pass of its own
// over the stored sums: the square root and division of one vertex then no
// longer wait behind the whole sum of the next.
void NormalizeSums(KynVector* normals, int count) {
    for (int i = 0; i < count; ++i) {
        const double x = normals[i].x, y = normals[i].y, z = normals[i].z;
        const double s = NormalScale(x * x + y * y + z * z);
        normals[i] = KynVector(Round(x * s), Round(y * s), Round(z * s));
    }
}

#ifdef KYNEMA_LANES_AVX2

// The same evaluation, four lanes to a vector. The vectors are those of the
// portable kernels; the AVX2 instructions that their operators do not give
// as well (the fused multiply-add, the shuffles and the widening loads) are
// named, and nothing here calls a function built without AVX with them,
// which would change how they pass. The four lanes of a Double4 are one
// register. Per influence the term is
// widened and multiplied by the weight (exact: a product of two floats), and
// each of the bone's three rows is multiplied lane by lane and added to that
// row's accumulator; the lanes of each accumulator are summed once per
// vertex. The weight comes from memory already widened and broadcast, and
// the term is widened as it is loaded: both without shuffles, which would
// compete with the multiplications.
struct Sums {
    Double4 row[3];
};

__attribute__((target("avx2,fma"))) inline void ClearSums(Sums& sums) {
    sums.row[0] = sums.row[1] = sums.row[2] = Double4{};
}

// A term widened as it is loaded (one instruction), times the weight.
__attribute__((target("avx2,fma"))) inline Double4 Weighted(const KynSkinTerm& term,
                                                            const double& weight) {
    return _mm256_cvtps_pd(_mm_loadu_ps(&term.x)) * weight;
}

__attribute__((target("avx2,fma"))) inline void AddInfluence(const KynSkinTerm& term,
                                                             const double& weight,
                                                             const KynBoneFrame& frame,
                                                             Sums& sums) {
    const Double4 v = Weighted(term, weight);
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c)
        sums.row[c] = _mm256_fmadd_pd(_mm256_load_pd(frame.rows[c]), v, sums.row[c]);
}

// The three accumulators' lane sums, rounded to float, in lanes 0..2.
__attribute__((target("avx2,fma"))) inline Float4 Total(const Sums& sums) {
    const Double4 a0 = sums.row[0], a1 = sums.row[1], a2 = sums.row[2];
    // 0+1 and 2+3 of rows 0 and 1 interleaved; of row 2 twice each.
    const Double4 s01 = _mm256_unpacklo_pd(a0, a1) + _mm256_unpackhi_pd(a0, a1);
    const Double4 s2 = a2 + _mm256_permute_pd(a2, 0x5);
    const Double4 high = _mm256_permute2f128_pd(s01, s2, 0x21);
    const Double4 low = _mm256_blend_pd(s01, s2, 0xC);
    return _mm256_cvtpd_ps(low + high);
}

// Stores x, y, z of the lanes. A full 16-byte store also writes the x of the
// next entry, which is rewritten in turn, except for the last entry.
__attribute__((target("avx2,fma"))) inline void StoreVector(KynVector* out, int i, int count,
                                                            Float4 value) {
    if (i + 1 < count)
        std::memcpy(&out[i].x, &value, sizeof value);
    else
        out[i] = KynVector(value[0], value[1], value[2]);
}

// With the same number of influences on every vertex the inner loop has a
// fixed length and unrolls; two vertices at a time keep more independent
// sums under way.
template <int kCount>
__attribute__((target("avx2,fma"))) void SkinUniformAvx2(const KynSkinTerm* terms,
                                                         const double* weights,
                                                         const int32_t* boneIds, int first, int end,
                                                         int count, const KynBoneFrame* frames,
                                                         KynVector* out) {
    int i = first;
    for (; i + 2 <= end; i += 2) {
        Sums a, b;
        ClearSums(a);
        ClearSums(b);
        const int32_t j = i * kCount;
#pragma GCC unroll 4
        for (int k = 0; k < kCount; ++k) {
            AddInfluence(terms[j + k], weights[j + k], frames[boneIds[j + k]], a);
            AddInfluence(terms[j + kCount + k], weights[j + kCount + k],
                         frames[boneIds[j + kCount + k]], b);
        }
        StoreVector(out, i, count, Total(a));
        StoreVector(out, i + 1, count, Total(b));
    }
    for (; i < end; ++i) {
        Sums a;
        ClearSums(a);
        for (int32_t j = i * kCount; j < (i + 1) * kCount; ++j)
            AddInfluence(terms[j], weights[j], frames[boneIds[j]], a);
        StoreVector(out, i, count, Total(a));
    }
}

template <bool kTranslate>
__attribute__((target("avx2,fma"))) void SkinAvx2(const KynSkinInfluences& influences, int first,
                                                  int end, int count, const KynBoneFrame* frames,
                                                  KynVector* out) {
    const int32_t* start = influences.start.data();
    const int32_t* boneIds = influences.boneId.data();
    const double* weights = influences.weight.data();
    const KynSkinTerm* terms = TermsOf<kTranslate>(influences);
    switch (influences.uniformCount) {
        case 1:
            return SkinUniformAvx2<1>(terms, weights, boneIds, first, end, count, frames, out);
        case 2:
            return SkinUniformAvx2<2>(terms, weights, boneIds, first, end, count, frames, out);
        case 3:
            return SkinUniformAvx2<3>(terms, weights, boneIds, first, end, count, frames, out);
        case 4:
            return SkinUniformAvx2<4>(terms, weights, boneIds, first, end, count, frames, out);
        default:
            break;
    }
    for (int i = first; i < end; ++i) {
        Sums a;
        ClearSums(a);
        for (int32_t j = start[i]; j < start[i + 1]; ++j)
            AddInfluence(terms[j], weights[j], frames[boneIds[j]], a);
        StoreVector(out, i, count, Total(a));
    }
}

// Positions and normals in one pass: the bone rows, with translations, and
// the weight serve both. A normal term's fourth coordinate is 0, so the
// translation (finite, see GetVerticesAndNormals) adds exact zeros to its
// lanes, and the normal sums are those of the normals pass.
__attribute__((target("avx2,fma"))) inline void AddInfluenceToBoth(const KynSkinTerm& position,
                                                                   const KynSkinTerm& normal,
                                                                   const double& weight,
                                                                   const KynBoneFrame& frame,
                                                                   Sums& positions, Sums& normals) {
    const Double4 p = Weighted(position, weight);
    const Double4 n = Weighted(normal, weight);
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        const Double4 row = _mm256_load_pd(frame.rows[c]);
        positions.row[c] = _mm256_fmadd_pd(row, p, positions.row[c]);
        normals.row[c] = _mm256_fmadd_pd(row, n, normals.row[c]);
    }
}

// Rounded position sums and normal sums of vertices first .. end - 1, with
// kCount influences each (0: any number).
template <int kCount>
__attribute__((target("avx2,fma"))) void SumBothAvx2(const KynSkinInfluences& influences, int first,
                                                     int end, int count, const KynBoneFrame* frames,
                                                     KynVector* positions, KynVector* normals) {
    const int32_t* start = influences.start.data();
    const int32_t* boneIds = influences.boneId.data();
    const double* weights = influences.weight.data();
    const KynSkinTerm* positionTerms = influences.positions.data();
    const KynSkinTerm* normalTerms = influences.normals.data();
    for (int i = first; i < end; ++i) {
        Sums p, n;
        ClearSums(p);
        ClearSums(n);
        const int32_t from = kCount > 0 ? i * kCount : start[i];
        const int32_t to = kCount > 0 ? from + kCount : start[i + 1];
#pragma GCC unroll 4
        for (int32_t j = from; j < to; ++j)
            AddInfluenceToBoth(positionTerms[j], normalTerms[j], weights[j], frames[boneIds[j]], p,
                               n);
        StoreVector(positions, i, count, Total(p));
        StoreVector(normals, i, count, Total(n));
    }
}

// NormalizeSums four vertices at a time: the lengths squared in double in
// one register, one square root and one division for all four (both
// correctly rounded, as the scalar ones are), and the rounded factors spread
// over the components where they lie.
// A component times the rounded factor is a product of two floats, exact in
// double, so rounding it to float gives the float product.
__attribute__((target("avx2,fma"))) void NormalizeSumsAvx2(KynVector* normals, int count) {
    int first = 0;
    for (; first + 4 <= count; first += 4) {
        float* p = &normals[first].x;
        // x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3, widened as they are
        // loaded, then squared (exact in double). With d = a2 a3 | c0 c1 of
        // the squares, vertex k's x, y and z squares all lie in lane k of
        // a, b, c or d, except the y squares, which lie in the neighbouring
        // lane of the same half; the sums are added as the scalar code adds
        // them, (x^2 + y^2) + z^2.
        Float4 a, b, c;
        std::memcpy(&a, p, sizeof a);
        std::memcpy(&b, p + 4, sizeof b);
        std::memcpy(&c, p + 8, sizeof c);
        const Double4 a2 = _mm256_cvtps_pd(a), b2 = _mm256_cvtps_pd(b), c2 = _mm256_cvtps_pd(c);
        const Double4 sa = a2 * a2, sb = b2 * b2, sc = c2 * c2;
        const Double4 sd = _mm256_permute2f128_pd(sa, sc, 0x21);
        const Double4 xs = _mm256_blend_pd(_mm256_blend_pd(sa, sd, 0xA), sb, 0x4);
        const Double4 ys =
            _mm256_permute_pd(_mm256_blend_pd(_mm256_blend_pd(sa, sb, 0x9), sc, 0x4), 0x5);
        const Double4 zs = _mm256_blend_pd(_mm256_blend_pd(sd, sb, 0x2), sc, 0x8);
        const Double4 length2 = (xs + ys) + zs;
        // 0 for a length of 0 (the lanes of the comparison select).
        const Double4 scale = length2 != 0.0 ? 1.0 / _mm256_sqrt_pd(length2) : Double4{};
        const Float4 s = _mm256_cvtpd_ps(scale);
        a *= __builtin_shufflevector(s, s, 0, 0, 0, 1);
        b *= __builtin_shufflevector(s, s, 1, 1, 2, 2);
        c *= __builtin_shufflevector(s, s, 2, 3, 3, 3);
        std::memcpy(p, &a, sizeof a);
        std::memcpy(p + 4, &b, sizeof b);
        std::memcpy(p + 8, &c, sizeof c);
    }
    NormalizeSums(normals + first, count - first);
}

// Positions and unit normals, the normal sums normalised in runs short
// enough that they are still in the first-level cache.
__attribute__((target("avx2,fma"))) void BothAvx2(const KynSkinInfluences& influences, int first,
                                                  int end, int count, const KynBoneFrame* frames,
                                                  KynVector* positions, KynVector* normals) {
    constexpr int kRun = 512;
    for (int run = first; run < end; run += kRun) {
        const int runEnd = std::min(run + kRun, end);
        switch (influences.uniformCount) {
            case 1:
                SumBothAvx2<1>(influences, run, runEnd, count, frames, positions, normals);
                break;
            case 2:
                SumBothAvx2<2>(influences, run, runEnd, count, frames, positions, normals);
                break;
            case 3:
                SumBothAvx2<3>(influences, run, runEnd, count, frames, positions, normals);
                break;
            case 4:
                SumBothAvx2<4>(influences, run, runEnd, count, frames, positions, normals);
                break;
            default:
                SumBothAvx2<0>(influences, run, runEnd, count, frames, positions, normals);
                break;
        }
        NormalizeSumsAvx2(normals + run, runEnd - run);
    }
}
#endif

// Positions and unit normals of vertices first .. end - 1 in one pass.
using SkinBothFunction = void (*)(const KynSkinInfluences& influences, int first, int end,
                                  int count, const KynBoneFrame* frames, KynVector* positions,
                                  KynVector* normals);

struct SkinFunctions {
    SkinFunction positions;
    SkinFunction normals;
    void (*normalize)(KynVector* normals, int count);
    SkinBothFunction both;  // nullptr: the path has none
};

SkinFunctions Skin() {
#ifdef KYNEMA_LANES_AVX2
    if (KynActiveLanePath() == KynLanePath::Avx2)
        return {SkinAvx2<true>, SkinAvx2<false>, NormalizeSumsAvx2, BothAvx2};
#endif
    return {SkinPortable<true>, SkinPortable<false>, NormalizeSums, nullptr};
}

}  // namespace

void KynSkinPositions(const KynSkinInfluences& influences, int count, const KynBoneFrame* frames,
                      KynVector* out) {
    Skin().positions(influences, 0, count, count, frames, out);
}

void KynSkinNormals(const KynSkinInfluences& influences, int count, const KynBoneFrame* frames,
                    KynVector* out) {
    // In runs short enough that the sums are still in the first-level cache
    // when they are normalised.
    constexpr int kRun = 512;
    const SkinFunctions skin = Skin();
    for (int first = 0; first < count; first += kRun) {
        const int end = std::min(first + kRun, count);
        skin.normals(influences, first, end, count, frames, out);
        skin.normalize(out + first, end - first);
    }
}

bool KynSkinsBothInOnePass() {
    return Skin().both != nullptr;
}

void KynSkinBoth(const KynSkinInfluences& influences, int count, const KynBoneFrame* frames,
                 KynVector* positions, KynVector* normals) {
    Skin().both(influences, 0, count, count, frames, positions, normals);
}
