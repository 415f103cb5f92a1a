// SPDX-License-Identifier: MIT
// Float skinning (KynSkinPrecision::Float): the sums of the exact kernels,
// w (M p + T) over a vertex's influences, in single precision. Per influence
// the frame's float rows times the weight are multiplied lane by lane with
// the term (x, y, z, 1) and added to one sum per row and lane; after the
// last influence each row's lanes are added, (l0 + l1) + (l2 + l3), for four
// vertices at once (in shuffles within four lanes), which also leaves their
// x, y, z side by side for the normalisation. A vertex's four rows (the
// fourth zeros) take four vectors of four lanes on the portable path, two of
// eight with AVX2 and one of sixteen with AVX-512, where the frame is one
// 64-byte load and the term is broadcast from memory. AVX2 and AVX-512 fuse
// each product with its sum and give the same floats; the portable path,
// which may lack the instruction, rounds the product first.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kynema/internal/lanepath.h"
#include "kynema/internal/lanes.h"
#include "kynema/internal/skinlayout.h"
#include "kynema/internal/skinning.h"

#ifdef KYNEMA_LANES_AVX2
#include <immintrin.h>
#endif

namespace {

using namespace kynlanes;

typedef float Float16 __attribute__((vector_size(64)));
enum Parts { kPositions = 1, kNormals = 2, kBoth = 3 };

// A record half, x, y, z and one more float, over every four lanes of V, as
// one load that broadcasts it (named: g++ makes the shuffle of a loaded
// vector into a wider one a trip through the stack).
[[gnu::always_inline]] inline void Broadcast(Float4& out, const float* half) {
    out = Load<Float4>(half);
}
#ifdef KYNEMA_LANES_AVX2
__attribute__((target("avx2"))) inline void Broadcast(Float8& out, const float* half) {
    out = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(half));
}
// The masked form: the plain one of g++ 12 starts from an undefined vector,
// which -Wmaybe-uninitialized reports.
__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,avx2"))) inline void Broadcast(
    Float16& out, const float* half) {
    out = _mm512_maskz_broadcast_f32x4(0xFFFF, _mm_loadu_ps(half));
}
#endif

// The term of a record half over V. A normal's fourth float, the bone id's
// bits, is cleared, so that it cannot make a slow subnormal product.
template <typename V, bool kNormal>
[[gnu::always_inline]] inline V Term(const float* half) {
    V v;
    Broadcast(v, half);
    if constexpr (kNormal) {
        using Ints = decltype(V{} < V{});
        Ints bits;
        std::memcpy(&bits, &v, sizeof bits);
        if constexpr (sizeof(V) == 16)
            bits &= Ints{-1, -1, -1, 0};
        else if constexpr (sizeof(V) == 32)
            bits &= Ints{-1, -1, -1, 0, -1, -1, -1, 0};
        else
            bits &= Ints{-1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0};
        std::memcpy(&v, &bits, sizeof v);
    }
    return v;
}

// sum += a * b: rounded twice on the portable path (which may have no fused
// instruction), fused with AVX2 and AVX-512.
[[gnu::always_inline]] inline void AddProduct(Float4& sum, const Float4& a, const Float4& b) {
    sum += a * b;
}
#ifdef KYNEMA_LANES_AVX2
__attribute__((target("avx2,fma"))) inline void AddProduct(Float8& sum, const Float8& a,
                                                           const Float8& b) {
    sum = _mm256_fmadd_ps(a, b, sum);
}
__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,avx2,fma"))) inline void AddProduct(
    Float16& sum, const Float16& a, const Float16& b) {
    sum = _mm512_fmadd_ps(a, b, sum);
}
#endif

// The lane sums of one vertex: rows 0..3 of the frame (3 is zeros) times
// the terms, in 64 / sizeof(V) vectors of V.
template <typename V>
constexpr int kVectors = static_cast<int>(64 / sizeof(V));

template <typename V>
struct RowSums {
    V rows[kVectors<V>] = {};

    // The frame's rows times the weight, each product then fused with its
    // sum (the portable path rounds it first). A rigid vertex's weight is 1,
    // which changes no row.
    template <bool kNormal, bool kRigid>
    [[gnu::always_inline]] void Add(const float (*frame)[4], const float* half, float w) {
        const V t = Term<V, kNormal>(half);
        // Row 3 is zeros: its sums stay 0 and are not made.
        constexpr int kMade = kVectors<V> == 4 ? 3 : kVectors<V>;
        for (int i = 0; i < kMade; ++i) {
            const V row = Load<V>(frame[i * sizeof(V) / sizeof(Float4)]);
            if constexpr (kRigid)
                AddProduct(rows[i], row, t);
            else
                AddProduct(rows[i], row * w, t);
        }
    }
};

// Within each four lanes: the pair sums of x's lanes, then of y's,
// (x0 + x1, x2 + x3, y0 + y1, y2 + y3).
template <typename V>
[[gnu::always_inline]] inline V PairSums(V x, V y) {
    if constexpr (sizeof(V) == 16) {
        return __builtin_shufflevector(x, y, 0, 2, 4, 6) +
               __builtin_shufflevector(x, y, 1, 3, 5, 7);
    } else if constexpr (sizeof(V) == 32) {
        return __builtin_shufflevector(x, y, 0, 2, 8, 10, 4, 6, 12, 14) +
               __builtin_shufflevector(x, y, 1, 3, 9, 11, 5, 7, 13, 15);
    } else {
        return __builtin_shufflevector(x, y, 0, 2, 16, 18, 4, 6, 20, 22, 8, 10, 24, 26, 12, 14, 28,
                                       30) +
               __builtin_shufflevector(x, y, 1, 3, 17, 19, 5, 7, 21, 23, 9, 11, 25, 27, 13, 15, 29,
                                       31);
    }
}

// Row r's totals, (l0 + l1) + (l2 + l3), of four vertices a, b, c, d.
struct Totals {
    Float4 rows[3];
};

template <typename V>
[[gnu::always_inline]] inline Totals TotalsOf(const RowSums<V> (&v)[4]) {
    Totals out;
    for (int i = 0; i < kVectors<V>; ++i) {
        const V totals =
            PairSums(PairSums(v[0].rows[i], v[1].rows[i]), PairSums(v[2].rows[i], v[3].rows[i]));
        // Four lanes for each row that vector i holds.
        for (int g = 0; g < static_cast<int>(sizeof(V) / sizeof(Float4)); ++g) {
            const int row = i * static_cast<int>(sizeof(V) / sizeof(Float4)) + g;
            if (row < 3)
                std::memcpy(&out.rows[row], reinterpret_cast<const float*>(&totals) + 4 * g,
                            sizeof(Float4));
        }
    }
    return out;
}

// Normal sums brought to unit length: times 1 / their length; a sum of
// length 0 stays (0, 0, 0).
[[gnu::always_inline]] inline void Normalize(Totals& n) {
    const Float4 length2 = (n.rows[0] * n.rows[0] + n.rows[1] * n.rows[1]) + n.rows[2] * n.rows[2];
    Float4 root;
    for (int l = 0; l < 4; ++l) root[l] = std::sqrt(length2[l]);
    const Float4 s = length2 != 0.0f ? 1.0f / root : Float4{};
    for (Float4& row : n.rows) row *= s;
}

// The first `count` of four vertices at ids[0 .. count - 1]; four whose
// ids follow each other take three 16-byte stores.
[[gnu::always_inline]] inline void Store(const Totals& t, const int32_t* ids, int count,
                                         KynVector* out) {
    const Float4 x = t.rows[0], y = t.rows[1], z = t.rows[2];
    if (count == 4 && ids[3] == ids[0] + 3) {
        const Float4 xy = __builtin_shufflevector(x, y, 0, 4, 1, 5);       // x0 y0 x1 y1
        const Float4 later = __builtin_shufflevector(x, y, 2, 6, 3, 7);    // x2 y2 x3 y3
        const Float4 p0 = __builtin_shufflevector(xy, z, 0, 1, 4, 2);      // x0 y0 z0 x1
        const Float4 yz = __builtin_shufflevector(xy, z, 3, 5, 3, 5);      // y1 z1
        const Float4 p1 = __builtin_shufflevector(yz, later, 0, 1, 4, 5);  // y1 z1 x2 y2
        const Float4 p2 = __builtin_shufflevector(z, later, 2, 6, 7, 3);   // z2 x3 y3 z3
        float* to = &out[ids[0]].x;
        std::memcpy(to, &p0, sizeof p0);
        std::memcpy(to + 4, &p1, sizeof p1);
        std::memcpy(to + 8, &p2, sizeof p2);
        return;
    }
    for (int k = 0; k < count; ++k) out[ids[k]] = KynVector(x[k], y[k], z[k]);
}

// Positions p .. p + count - 1 (count at most 4) of the skinning order,
// kCount influences each (0: any number, from start); base is the first
// influence of position `first`.
template <typename V, int kParts, int kCount, bool kRigid>
[[gnu::always_inline]] inline void SumBlock(const KynSkinInfluences& skin, int first, int32_t base,
                                            int p, int count, const KynSkinFrame* frames,
                                            KynVector* positions, KynVector* normals) {
    const int32_t* start = skin.start.data();
    const KynSkinInfluence* influences = skin.influences.data();
    const float* weights = skin.floatWeights.data();
    RowSums<V> position[4], normal[4];
#pragma GCC unroll 4
    for (int v = 0; v < count; ++v) {
        const int32_t from = kCount == 0 ? start[p + v] : base + (p + v - first) * kCount;
        const int32_t influenceCount = kCount == 0 ? start[p + v + 1] - from : kCount;
        // As the exact kernels do: the records 256 ahead asked for now, which
        // the processor's own prefetching leaves waiting on memory. As
        // addresses: they may lie past the arrays.
        constexpr int kAhead = 256;
        const uintptr_t record = reinterpret_cast<uintptr_t>(influences + from);
        for (int k = 0; k < (kCount == 0 ? 1 : kCount); k += 2)
            __builtin_prefetch(
                reinterpret_cast<const void*>(record + (kAhead + k) * sizeof(KynSkinInfluence)));
#pragma GCC unroll 4
        for (int32_t k = 0; k < influenceCount; ++k) {
            const KynSkinInfluence& influence = influences[from + k];
            const float w = weights[from + k];
            const auto& rows = frames[influence.boneId].floatRows;
            if constexpr ((kParts & kPositions) != 0)
                position[v].template Add<false, kRigid>(rows, influence.position, w);
            if constexpr ((kParts & kNormals) != 0)
                normal[v].template Add<true, kRigid>(rows, influence.normal, w);
        }
    }
    const int32_t* ids = skin.vertexId.data() + p;
    if constexpr ((kParts & kPositions) != 0) Store(TotalsOf(position), ids, count, positions);
    if constexpr ((kParts & kNormals) != 0) {
        Totals n = TotalsOf(normal);
        Normalize(n);
        Store(n, ids, count, normals);
    }
}

// Positions first .. end - 1 of the skinning order, four vertices at a time.
template <typename V, int kParts, int kCount, bool kRigid = false>
[[gnu::always_inline]] inline void SumFloat(const KynSkinInfluences& skin, int first, int end,
                                            const KynSkinFrame* frames, KynVector* positions,
                                            KynVector* normals) {
    const int32_t base = skin.start[first];
    const float* weights = skin.floatWeights.data();
    int p = first;
    for (; p + 4 <= end; p += 4) {
        if (p % 64 == 0)
            __builtin_prefetch(reinterpret_cast<const void*>(
                reinterpret_cast<uintptr_t>(weights + skin.start[p]) + 1024 * sizeof(float)));
        SumBlock<V, kParts, kCount, kRigid>(skin, first, base, p, 4, frames, positions, normals);
    }
    if (p < end)
        SumBlock<V, kParts, kCount, kRigid>(skin, first, base, p, end - p, frames, positions,
                                            normals);
}

// Every group's vertices with ids first .. end - 1 (each group ascends in id).
template <typename V, int kParts>
[[gnu::always_inline]] inline void SkinGroups(const KynSkinInfluences& skin, int first, int end,
                                              const KynSkinFrame* frames, KynVector* positions,
                                              KynVector* normals) {
    const int32_t* ids = skin.vertexId.data();
    for (const KynSkinGroup& group : skin.groups) {
        const int from =
            static_cast<int>(std::lower_bound(ids + group.first, ids + group.end, first) - ids);
        const int to = static_cast<int>(std::lower_bound(ids + from, ids + group.end, end) - ids);
        if (to <= from) continue;
        if (group.rigid) {
            SumFloat<V, kParts, 1, true>(skin, from, to, frames, positions, normals);
            continue;
        }
        switch (group.count) {
            case 1:
                SumFloat<V, kParts, 1>(skin, from, to, frames, positions, normals);
                break;
            case 2:
                SumFloat<V, kParts, 2>(skin, from, to, frames, positions, normals);
                break;
            case 3:
                SumFloat<V, kParts, 3>(skin, from, to, frames, positions, normals);
                break;
            case 4:
                SumFloat<V, kParts, 4>(skin, from, to, frames, positions, normals);
                break;
            default:
                SumFloat<V, kParts, 0>(skin, from, to, frames, positions, normals);
                break;
        }
    }
}

template <int kParts>
void SkinPortable(const KynSkinInfluences& skin, int first, int end, const KynSkinFrame* frames,
                  KynVector* positions, KynVector* normals) {
    SkinGroups<Float4, kParts>(skin, first, end, frames, positions, normals);
}

#ifdef KYNEMA_LANES_AVX2
template <int kParts>
__attribute__((target("avx2,fma"))) void SkinAvx2(const KynSkinInfluences& skin, int first, int end,
                                                  const KynSkinFrame* frames, KynVector* positions,
                                                  KynVector* normals) {
    SkinGroups<Float8, kParts>(skin, first, end, frames, positions, normals);
}

template <int kParts>
__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,avx2,fma"))) void SkinAvx512(
    const KynSkinInfluences& skin, int first, int end, const KynSkinFrame* frames,
    KynVector* positions, KynVector* normals) {
    SkinGroups<Float16, kParts>(skin, first, end, frames, positions, normals);
}
#endif

template <int kParts>
void Skin(const KynSkinInfluences& skin, int first, int end, const KynSkinFrame* frames,
          KynVector* positions, KynVector* normals) {
#ifdef KYNEMA_LANES_AVX2
    switch (KynActiveLanePath()) {
        case KynLanePath::Avx512:
            return SkinAvx512<kParts>(skin, first, end, frames, positions, normals);
        case KynLanePath::Avx2:
            return SkinAvx2<kParts>(skin, first, end, frames, positions, normals);
        case KynLanePath::Portable:
            break;
    }
#endif
    SkinPortable<kParts>(skin, first, end, frames, positions, normals);
}

}  // namespace

void KynSkinFloat(const KynSkinInfluences& skin, int first, int end, const KynSkinFrame* frames,
                  KynVector* positions, KynVector* normals) {
    if (positions == nullptr)
        Skin<kNormals>(skin, first, end, frames, positions, normals);
    else if (normals == nullptr)
        Skin<kPositions>(skin, first, end, frames, positions, normals);
    else
        Skin<kBoth>(skin, first, end, frames, positions, normals);
}
