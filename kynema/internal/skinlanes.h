// SPDX-License-Identifier: MIT
// The lane skinning kernels (skinning.cpp), which give the portable kernel's
// floats: the loads, totals and stores they are made of, the sums of every
// kind of group, and the normalisation of the normal sums. Included by
// skinning.cpp alone; its unnamed namespace is that file's.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "kynema/internal/lanes.h"
#include "kynema/internal/skinportable.h"

#ifdef KYNEMA_LANES_AVX2
#include <immintrin.h>
#endif

namespace {

#ifdef KYNEMA_LANES_AVX2
// The lane kernels: the same evaluation with the four lanes (x, y, z, h) of
// one vertex's term side by side, so that a vector of V holds the terms of
// kLaneCount<V> / 4 vertices and each of the bone's three rows is one
// multiplication per influence. Written with the vector operators, and
// where g++ does not find the instructions by itself with small overloads
// per width that name them, so the one template serves every width; the
// target of the entry point that instantiates it chooses the instructions.
//
// Their sums start from the first products rather than from +0, which can
// only change the sign of a zero: the portable kernel's sums are never -0
// (a sum from +0 comes out -0 only where a nonzero result rounds to zero,
// and no product of floats and a bone frame comes near the underflow), so a
// final + 0.0 makes every zero +0, as the portable kernel's are. Rigid
// vertices skip the weight (a term times 1 is the term) and go by columns
// (SumRigidLanes).

template <typename V>
constexpr int kVerticesPer = kLaneCount<V> / 4;

#ifdef KYNEMA_LANES_AVX2
// Only the entry points of the kernels and the small functions below, which
// name the instructions, are built for a target; the templates between them
// are inlined into the entry points and take their target. The small
// functions take and give their vectors by reference: clang refuses a wide
// vector passed by value between functions built for different targets,
// even where the call is inlined.
//
// The fused multiply-add of the wider vectors, sum += a * b rounded once,
// named: g++ turns a loop of fma over the lanes into one instruction only
// sometimes. Not inlined where the target lacks the instruction; the kernels
// that call them are built for it, and there they are inlined.
__attribute__((target("avx2,fma"))) inline void AddFused(Double4& sum, const Double4& a,
                                                         const Double4& b) {
    sum = _mm256_fmadd_pd(a, b, sum);
}
#define KYNEMA_AVX512_TARGET target("avx512f,avx512dq,avx512vl,avx512bw,avx2,fma")
__attribute__((KYNEMA_AVX512_TARGET)) inline void AddFused(Double8& sum, const Double8& a,
                                                           const Double8& b) {
    sum = _mm512_fmadd_pd(a, b, sum);
}
// Lanes 0, 1 of a and 2, 3 of b, as a blend: g++ makes the shuffle a
// permutation across the halves, which competes with the other shuffles.
__attribute__((target("avx2,fma"))) inline void LowOfFirst(Double4& out, const Double4& a,
                                                           const Double4& b) {
    out = _mm256_blend_pd(a, b, 0xC);
}
// x, y, z of two vertices' four float lanes into the six floats at out, in
// one masked store.
__attribute__((KYNEMA_AVX512_TARGET)) inline void StoreNeighbours(const Float8& lanes, float* out) {
    const __m256i packed = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    _mm256_mask_storeu_ps(out, 0x3F, _mm256_permutexvar_ps(packed, lanes));
}
#endif

template <typename V>
using FloatsOf = typename FloatLanes<V>::type;

// Half `half` of influences[0], influences[stride], ... (one for each
// vertex), widened: the position's x, y, z and 1, or the normal's x, y, z
// and the bone id's bits.
[[gnu::always_inline]] inline void LoadHalves(Double4& out, const KynSkinInfluence* influences, int,
                                              int half) {
    out = Widen<Double4>(Load<Float4>(reinterpret_cast<const float*>(influences) + 4 * half));
}
#ifdef KYNEMA_LANES_AVX2
// The two halves put side by side as floats and widened at once (g++ widens
// eight floats in a vector through memory).
__attribute__((KYNEMA_AVX512_TARGET)) inline void LoadHalves(Double8& out,
                                                             const KynSkinInfluence* influences,
                                                             int stride, int half) {
    const float* first = reinterpret_cast<const float*>(influences) + 4 * half;
    const float* second = reinterpret_cast<const float*>(influences + stride) + 4 * half;
    // The masked form: see LoadRows.
    out = _mm512_maskz_cvtps_pd(0xFF, _mm256_set_m128(_mm_load_ps(second), _mm_load_ps(first)));
}
#endif

// Row c of the frames of the bones of influences[0], influences[stride], ...
[[gnu::always_inline]] inline void LoadRows(Double4& out, const KynBoneFrame* frames,
                                            const KynSkinInfluence* influences, int, int c) {
    out = Load<Double4>(frames[influences[0].boneId].rows[c]);
}
#ifdef KYNEMA_LANES_AVX2
// The second bone's row inserted from memory.
__attribute__((KYNEMA_AVX512_TARGET)) inline void LoadRows(Double8& out, const KynBoneFrame* frames,
                                                           const KynSkinInfluence* influences,
                                                           int stride, int c) {
    // The masked forms: the plain ones of g++ 12 start from an undefined
    // vector, which -Wmaybe-uninitialized reports.
    const __m512d first =
        _mm512_maskz_broadcast_f64x4(0xFF, _mm256_load_pd(frames[influences[0].boneId].rows[c]));
    out = _mm512_mask_insertf64x4(first, 0xFF, first,
                                  _mm256_load_pd(frames[influences[stride].boneId].rows[c]), 1);
}
#endif

#ifdef KYNEMA_LANES_AVX2
// The weights of influences 0, stride, ... (one for each vertex) over their
// vertices' lanes, broadcast from memory.
__attribute__((target("avx2,fma"))) inline void LoadWeights(Double4& out, const double* weights,
                                                            int) {
    out = _mm256_broadcast_sd(weights);
}
__attribute__((KYNEMA_AVX512_TARGET)) inline void LoadWeights(Double8& out, const double* weights,
                                                              int stride) {
    out =
        _mm512_mask_broadcastsd_pd(_mm512_set1_pd(weights[0]), 0xF0, _mm_load_sd(weights + stride));
}
#endif

// The three rows' lane sums of each vertex, (l0 + l1) + (l2 + l3), in its
// lanes 0..2 (row 2's as (l2 + l3) + (l0 + l1), the same; lane 3 holds it
// again).
template <typename V>
[[gnu::always_inline]] inline V Totals(const V (&rows)[3]) {
    const V a = rows[0], b = rows[1], c = rows[2];
    if constexpr (kLaneCount<V> == 4) {
        const V ab =
            __builtin_shufflevector(a, b, 0, 4, 2, 6) + __builtin_shufflevector(a, b, 1, 5, 3, 7);
        const V cc = c + __builtin_shufflevector(c, c, 1, 0, 3, 2);
        V low;
        LowOfFirst(low, ab, cc);
        return low + __builtin_shufflevector(ab, cc, 2, 3, 4, 5);
    } else {
        const V ab = __builtin_shufflevector(a, b, 0, 8, 2, 10, 4, 12, 6, 14) +
                     __builtin_shufflevector(a, b, 1, 9, 3, 11, 5, 13, 7, 15);
        const V cc = c + __builtin_shufflevector(c, c, 1, 0, 3, 2, 5, 4, 7, 6);
        return __builtin_shufflevector(ab, cc, 0, 1, 10, 11, 4, 5, 14, 15) +
               __builtin_shufflevector(ab, cc, 2, 3, 8, 9, 6, 7, 12, 13);
    }
}

// The normal sums' totals as (l0 + l1) + l2, lane 3 not read: the portable
// kernel's lane 3 sums products of 0 w, each +-0 for a finite weight (and a
// finite translation, or none), so it is +0, and its l2 + +0 is l2 (l2 is
// never -0, see above). A weight that is not finite makes the normal NaN
// either way. Lane 3 of the result is not a total.
template <typename V>
[[gnu::always_inline]] inline V NormalTotals(const V (&rows)[3]) {
    const V a = rows[0], b = rows[1], c = rows[2];
    if constexpr (kLaneCount<V> == 4) {
        const V even = __builtin_shufflevector(a, b, 0, 4, 2, 6);
        const V pairs = even + __builtin_shufflevector(a, b, 1, 5, 3, 7);
        const V cc = c + __builtin_shufflevector(c, c, 1, 0, 3, 2);
        return __builtin_shufflevector(pairs, cc, 0, 1, 4, 5) +
               __builtin_shufflevector(even, c, 2, 3, 6, 7);
    } else {
        const V even = __builtin_shufflevector(a, b, 0, 8, 2, 10, 4, 12, 6, 14);
        const V pairs = even + __builtin_shufflevector(a, b, 1, 9, 3, 11, 5, 13, 7, 15);
        const V cc = c + __builtin_shufflevector(c, c, 1, 0, 3, 2, 5, 4, 7, 6);
        return __builtin_shufflevector(pairs, cc, 0, 1, 8, 9, 4, 5, 12, 13) +
               __builtin_shufflevector(even, c, 2, 3, 10, 11, 6, 7, 14, 15);
    }
}

// x, y, z of a vertex's four float lanes into out.
[[gnu::always_inline]] inline void StoreXyz(Float4 lanes, KynVector& out) {
    std::memcpy(&out.x, &lanes, 8);
    out.z = lanes[2];
}

// Whether the ids of positions first .. end - 1 follow each other: they
// ascend, so the last is the first's plus the count less one.
inline bool Consecutive(const int32_t* ids, int first, int end) {
    return end > first && ids[end - 1] - ids[first] == end - 1 - first;
}

// Rounds each vertex's sums (x, y, z in lanes 0..2) to float and stores
// them at its id. With `spill`, which says that the next id is a vertex
// stored after this one, a single vertex takes one 16-byte store that
// writes that vertex's x too.
template <typename V>
[[gnu::always_inline]] inline void StoreSums(V sums, const int32_t* ids, bool spill,
                                             KynVector* out) {
    const FloatsOf<V> f = Narrow(sums);
    const int32_t id = ids[0];
    if constexpr (kLaneCount<V> == 4) {
        if (spill)
            std::memcpy(&out[id].x, &f, sizeof f);
        else
            StoreXyz(f, out[id]);
    } else if (ids[1] == id + 1) {
        StoreNeighbours(f, &out[id].x);
    } else {
        StoreXyz(__builtin_shufflevector(f, f, 0, 1, 2, 3), out[id]);
        StoreXyz(__builtin_shufflevector(f, f, 4, 5, 6, 7), out[ids[1]]);
    }
}

// One influence of each vertex of a vector added to their sums: (x, y, z,
// 1) of the position and (x, y, z, *) of the normal times the weight, times
// the rows, each product fused with its sum; with kFirst the products start
// the sums. The normal's lane 3, the bone id's bits times the weight, is
// never summed (NormalTotals).
template <typename V, int kParts, bool kFirst = false>
[[gnu::always_inline]] inline void AddInfluence(const KynSkinInfluence* influence,
                                                const double* weight, int stride,
                                                const KynBoneFrame* frames, V (&positions)[3],
                                                V (&normals)[3]) {
    V w, position, normal;
    LoadWeights(w, weight, stride);
    LoadHalves(position, influence, stride, 0);
    LoadHalves(normal, influence, stride, 1);
    position *= w;
    normal *= w;
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        V row;
        LoadRows(row, frames, influence, stride, c);
        if constexpr ((kParts & kPositions) != 0) {
            if constexpr (kFirst)
                positions[c] = row * position;
            else
                AddFused(positions[c], row, position);
        }
        if constexpr ((kParts & kNormals) != 0) {
            if constexpr (kFirst)
                normals[c] = row * normal;
            else
                AddFused(normals[c], row, normal);
        }
    }
}

// Lane l of each vertex's four over all four.
template <int l, typename V>
[[gnu::always_inline]] inline V Spread(V v) {
    if constexpr (kLaneCount<V> == 4)
        return __builtin_shufflevector(v, v, l, l, l, l);
    else
        return __builtin_shufflevector(v, v, l, l, l, l, 4 + l, 4 + l, 4 + l, 4 + l);
}

// Column l of the frames of the bones of influences[0], influences[1], ...
template <typename V>
[[gnu::always_inline]] inline V LoadColumns(const KynBoneFrame* frames,
                                            const KynSkinInfluence* influences, int l) {
    const Double4 first = Load<Double4>(frames[influences[0].boneId].columns[l]);
    if constexpr (kLaneCount<V> == 4) {
        return first;
    } else {
        const Double4 second = Load<Double4>(frames[influences[1].boneId].columns[l]);
        return __builtin_shufflevector(first, second, 0, 1, 2, 3, 4, 5, 6, 7);
    }
}

// Rigid vertices first .. end - 1, by columns: with a single influence the
// lane sums of row c are the products R[c][l] v[l] themselves, so the
// frame's columns times each coordinate spread over its vertex's lanes give
// every component's four terms in the same lanes, added there as
// (l0 + l1) + (l2 + l3) without moving them across lanes. The position's h
// is 1, so its fourth term is column 3 itself; the normal's fourth is a
// zero, left out.
template <typename V, int kParts>
[[gnu::always_inline]] inline void SumRigidLanes(const KynSkinInfluences& skin, int first, int end,
                                                 const KynBoneFrame* frames, Outputs out) {
    constexpr int kVertices = kVerticesPer<V>;
    // One influence each: position p's is first's and then p - first on.
    const KynSkinInfluence* influences = skin.influences.data() + skin.start[first];
    const int32_t* ids = skin.vertexId.data();
    const bool consecutive = Consecutive(ids, first, end);
    int p = first;
    for (; p + kVertices <= end; p += kVertices) {
        const bool spill = consecutive && p + 1 < end;
        const KynSkinInfluence* influence = influences + (p - first);
        const uintptr_t here = reinterpret_cast<uintptr_t>(influence);
        for (int line = 0; line < kVertices; line += 2)
            __builtin_prefetch(
                reinterpret_cast<const void*>(here + 8192 + line * sizeof(KynSkinInfluence)));
        V position, normal;
        LoadHalves(position, influence, 1, 0);
        LoadHalves(normal, influence, 1, 1);
        const V c0 = LoadColumns<V>(frames, influence, 0);
        const V c1 = LoadColumns<V>(frames, influence, 1);
        const V c2 = LoadColumns<V>(frames, influence, 2);
        if constexpr ((kParts & kPositions) != 0) {
            const V c3 = LoadColumns<V>(frames, influence, 3);
            StoreSums((c0 * Spread<0>(position) + c1 * Spread<1>(position)) +
                          (c2 * Spread<2>(position) + c3) + V{},
                      ids + p, spill, out.positions);
        }
        if constexpr ((kParts & kNormals) != 0)
            StoreSums(
                (c0 * Spread<0>(normal) + c1 * Spread<1>(normal)) + c2 * Spread<2>(normal) + V{},
                ids + p, spill, out.normals);
    }
    if constexpr (kVertices > 1) {
        if (p < end) SumRigidLanes<Double4, kParts>(skin, p, end, frames, out);
    }
}

#ifdef KYNEMA_LANES_AVX2
// An influence's eight floats, position and normal, widened. The masked
// forms: see LoadRows.
__attribute__((KYNEMA_AVX512_TARGET)) inline void WidenRecord(Double8& out,
                                                              const KynSkinInfluence& influence) {
    out = _mm512_maskz_cvtps_pd(0xFF, _mm256_load_ps(influence.position));
}
// A row of a bone's frame in both halves, from memory.
__attribute__((KYNEMA_AVX512_TARGET)) inline void BroadcastRow(Double8& out, const double* row) {
    out = _mm512_maskz_broadcast_f64x4(0xFF, _mm256_load_pd(row));
}
// Lanes 0..3 of low and 4..7 of high.
__attribute__((KYNEMA_AVX512_TARGET)) inline void JoinHalves(Double8& out, const Double8& low,
                                                             const Double8& high) {
    out = _mm512_mask_blend_pd(0xF0, low, high);
}

// Positions and normals in one pass, one vertex to a vector of eight lanes:
// the position's term in lanes 0..3 and the normal's in 4..7, as the record
// holds them, so that one widening load makes both and each row of the
// bone's frame, broadcast to both halves from memory, serves both in one
// multiply-add. The sums are those of SumLanes lane by lane; the totals
// take the position's from Totals and the normal's from NormalTotals.
template <int kCount>
[[gnu::always_inline]] inline void SumBothPaired(const KynSkinInfluences& skin, int first, int end,
                                                 const KynBoneFrame* frames, Outputs out) {
    const int32_t* start = skin.start.data();
    const KynSkinInfluence* influences = skin.influences.data();
    const double* weights = skin.weights.data();
    const int32_t* ids = skin.vertexId.data();
    const bool consecutive = Consecutive(ids, first, end);
    const int32_t base = start[first];
    for (int p = first; p < end; ++p) {
        const int32_t from = kCount == 0 ? start[p] : base + (p - first) * kCount;
        const int32_t count = kCount == 0 ? start[p + 1] - from : kCount;
        // As in SumLanes: the lines of records and weights 256 ahead.
        constexpr int kAhead = 256;
        const uintptr_t record = reinterpret_cast<uintptr_t>(influences + from);
        for (int k = 0; k < (kCount == 0 ? 1 : kCount); k += 2)
            __builtin_prefetch(
                reinterpret_cast<const void*>(record + (kAhead + k) * sizeof(KynSkinInfluence)));
        if (p % 8 == 0)
            __builtin_prefetch(reinterpret_cast<const void*>(
                reinterpret_cast<uintptr_t>(weights + from) + kAhead * sizeof(double)));
        Double8 sums[3] = {};
        // With a fixed count the first products start the sums.
        constexpr int kFirst = kCount == 0 ? 0 : 1;
#pragma GCC unroll 4
        for (int32_t k = 0; k < count; ++k) {
            const KynSkinInfluence& influence = influences[from + k];
            Double8 term;
            WidenRecord(term, influence);
            term *= weights[from + k];
            const KynBoneFrame& frame = frames[influence.boneId];
#pragma GCC unroll 3
            for (int c = 0; c < 3; ++c) {
                Double8 row;
                BroadcastRow(row, frame.rows[c]);
                if (k < kFirst)
                    sums[c] = row * term;
                else
                    AddFused(sums[c], row, term);
            }
        }
        Double8 totals;
        JoinHalves(totals, Totals(sums), NormalTotals(sums));
        const Float8 f = Narrow(totals + Double8{});
        const Float4 position = __builtin_shufflevector(f, f, 0, 1, 2, 3);
        const Float4 normal = __builtin_shufflevector(f, f, 4, 5, 6, 7);
        const int32_t id = ids[p];
        if (consecutive && p + 1 < end) {
            std::memcpy(&out.positions[id].x, &position, sizeof position);
            std::memcpy(&out.normals[id].x, &normal, sizeof normal);
        } else {
            StoreXyz(position, out.positions[id]);
            StoreXyz(normal, out.normals[id]);
        }
    }
}
#endif

// The sums of positions first .. end - 1 of the skinning order, kCount
// influences each (0: any number, from start), kRigid for a rigid group.
// With a fixed count, two vectors of vertices at a time keep more
// independent sums under way.
template <typename V, int kParts, int kCount, bool kRigid>
[[gnu::always_inline]] inline void SumLanes(const KynSkinInfluences& skin, int first, int end,
                                            const KynBoneFrame* frames, Outputs out) {
    if constexpr (kRigid) {
        SumRigidLanes<V, kParts>(skin, first, end, frames, out);
#ifdef KYNEMA_LANES_AVX2
    } else if constexpr (kParts == kBoth && kLaneCount<V> == 8) {
        SumBothPaired<kCount>(skin, first, end, frames, out);
#endif
    } else if constexpr (kCount == 0 && kLaneCount<V> != 4) {
        // One vertex at a time: the four-lane form.
        SumLanes<Double4, kParts, kCount, kRigid>(skin, first, end, frames, out);
    } else {
        // Sixteen registers hold one vector's sums of both parts, thirty-two
        // hold two.
        constexpr int kSets = kCount == 0 || (kParts == kBoth && kLaneCount<V> == 4) ? 1 : 2;
        constexpr int kVertices = kSets * kVerticesPer<V>;
        const int32_t* start = skin.start.data();
        const KynSkinInfluence* influences = skin.influences.data();
        const double* weights = skin.weights.data();
        const int32_t* ids = skin.vertexId.data();
        const bool consecutive = Consecutive(ids, first, end);
        // A fixed count's influences follow each other from the first.
        const int32_t base = start[first];
        int p = first;
        for (; p + kVertices <= end; p += kVertices) {
            V positions[kSets][3] = {}, normals[kSets][3] = {};
            const int32_t from = kCount == 0 ? start[p] : base + (p - first) * kCount;
            const int32_t count = kCount == 0 ? start[p + 1] - from : kCount;
            // The influences 256 ahead asked for now, a line at a time: the
            // processor's own prefetching leaves the largest meshes waiting
            // on memory. As addresses: they may lie past the arrays.
            constexpr int kAhead = 256;
            const int inVector = kVertices * (kCount == 0 ? 1 : kCount);
            const uintptr_t record = reinterpret_cast<uintptr_t>(influences + from);
            const uintptr_t weight = reinterpret_cast<uintptr_t>(weights + from);
            for (int k = 0; k < inVector; k += 2)
                __builtin_prefetch(reinterpret_cast<const void*>(
                    record + (kAhead + k) * sizeof(KynSkinInfluence)));
            for (int k = 0; k < inVector; k += 8)
                __builtin_prefetch(
                    reinterpret_cast<const void*>(weight + (kAhead + k) * sizeof(double)));
            // With a fixed count the first products start the sums.
            constexpr int kFirst = kCount == 0 ? 0 : 1;
            if constexpr (kFirst == 1) {
                for (int set = 0; set < kSets; ++set) {
                    const int32_t j = from + set * kVerticesPer<V> * kCount;
                    AddInfluence<V, kParts, true>(influences + j, weights + j, kCount, frames,
                                                  positions[set], normals[set]);
                }
            }
#pragma GCC unroll 4
            for (int32_t k = kFirst; k < count; ++k) {
                for (int set = 0; set < kSets; ++set) {
                    const int32_t j = from + set * kVerticesPer<V> * kCount + k;
                    AddInfluence<V, kParts>(influences + j, weights + j, kCount, frames,
                                            positions[set], normals[set]);
                }
            }
            for (int set = 0; set < kSets; ++set) {
                const int q = p + set * kVerticesPer<V>;
                const bool spill = consecutive && q + 1 < end;
                if constexpr ((kParts & kPositions) != 0)
                    StoreSums(Totals(positions[set]) + V{}, ids + q, spill, out.positions);
                if constexpr ((kParts & kNormals) != 0)
                    StoreSums(NormalTotals(normals[set]) + V{}, ids + q, spill, out.normals);
            }
        }
        if constexpr (kCount != 0) {
            if (p < end) SumLanes<Double4, kParts, 0, kRigid>(skin, p, end, frames, out);
        }
    }
}

// Lane l of vector r of three, counting on from the first: which one of
// what an index list picks, made into a shuffle of x and y.
template <typename V, typename Index, size_t... L>
[[gnu::always_inline]] inline V Pick(V x, V y, std::index_sequence<L...>) {
    return __builtin_shufflevector(x, y, Index::Of(L)...);
}

// The squares of component kComponent of each vertex, out of the squares
// of three vectors of packed x, y, z: those among the first two vectors
// first, then those in the third.
template <int kWidth, int kComponent>
struct FromFirstTwo {
    static constexpr int Of(size_t l) {
        const int k = 3 * static_cast<int>(l) + kComponent;
        return k < 2 * kWidth ? k : 0;
    }
};
template <int kWidth, int kComponent>
struct FromThird {
    static constexpr int Of(size_t l) {
        const int k = 3 * static_cast<int>(l) + kComponent;
        return k < 2 * kWidth ? static_cast<int>(l) : k - kWidth;
    }
};
// Float lane l of packed vector kVector: its vertex's factor.
template <int kWidth, int kVector>
struct FactorOf {
    static constexpr int Of(size_t l) { return (kVector * kWidth + static_cast<int>(l)) / 3; }
};

template <typename V, int kComponent>
[[gnu::always_inline]] inline V Component(V a, V b, V c) {
    constexpr int kWidth = kLaneCount<V>;
    const auto lanes = std::make_index_sequence<kWidth>();
    return Pick<V, FromThird<kWidth, kComponent>>(
        Pick<V, FromFirstTwo<kWidth, kComponent>>(a, b, lanes), c, lanes);
}

// The lengths squared, (x^2 + y^2) + z^2, of the vertices whose packed
// x, y, z squares are a, b and c.
template <typename V>
[[gnu::always_inline]] inline void LengthsSquared(V& out, const V& a, const V& b, const V& c) {
    out = (Component<V, 0>(a, b, c) + Component<V, 1>(a, b, c)) + Component<V, 2>(a, b, c);
}
#ifdef KYNEMA_LANES_AVX2
// Four vertices, x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3, with blends: with
// d = a2 a3 | c0 c1, vertex k's squares lie in lane k of a, b, c or d, but
// for the y squares, which lie in the neighbouring lane of the same half.
__attribute__((target("avx2,fma"))) inline void LengthsSquared(Double4& out, const Double4& a,
                                                               const Double4& b, const Double4& c) {
    const Double4 d = _mm256_permute2f128_pd(a, c, 0x21);
    const Double4 x = _mm256_blend_pd(_mm256_blend_pd(a, d, 0xA), b, 0x4);
    const Double4 y = _mm256_permute_pd(_mm256_blend_pd(_mm256_blend_pd(a, b, 0x9), c, 0x4), 0x5);
    const Double4 z = _mm256_blend_pd(_mm256_blend_pd(d, b, 0x2), c, 0x8);
    out = (x + y) + z;
}
#endif

template <typename F, typename Index, size_t... L>
[[gnu::always_inline]] inline F PickFloats(F f, std::index_sequence<L...>) {
    return __builtin_shufflevector(f, f, Index::Of(L)...);
}

// NormalizePortable for kLaneCount<V> vertices at a time: their lengths
// squared in one vector, one square root and one division for all (both
// correctly rounded, as the scalar ones are), and the factors, rounded to
// float, spread over the components where they lie. A component times the
// rounded factor is a product of two floats, exact in double, so the float
// product is the rounded double one.
template <typename V>
[[gnu::always_inline]] inline void NormalizeLanes(KynVector* normals, int count) {
    constexpr int kWidth = kLaneCount<V>;
    using F = FloatsOf<V>;
    const auto lanes = std::make_index_sequence<kWidth>();
    int first = 0;
    for (; first + kWidth <= count; first += kWidth) {
        float* p = &normals[first].x;
        // Each vector loaded and stored on its own: as an array g++ copies
        // them through the stack.
        F packed[3];
        V squares[3];
        for (int r = 0; r < 3; ++r) {
            packed[r] = Load<F>(p + r * kWidth);
            const V wide = Widen<V>(packed[r]);
            squares[r] = wide * wide;
        }
        V length2;
        LengthsSquared(length2, squares[0], squares[1], squares[2]);
        V root;
        for (int l = 0; l < kWidth; ++l) root[l] = std::sqrt(length2[l]);
        const F s = Narrow(length2 != 0.0 ? 1.0 / root : V{});
        packed[0] *= PickFloats<F, FactorOf<kWidth, 0>>(s, lanes);
        packed[1] *= PickFloats<F, FactorOf<kWidth, 1>>(s, lanes);
        packed[2] *= PickFloats<F, FactorOf<kWidth, 2>>(s, lanes);
        for (int r = 0; r < 3; ++r) std::memcpy(p + r * kWidth, &packed[r], sizeof packed[r]);
    }
    NormalizePortable(normals + first, count - first);
}

#endif  // KYNEMA_LANES_AVX2

}  // namespace
