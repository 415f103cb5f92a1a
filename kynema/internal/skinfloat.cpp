// SPDX-License-Identifier: MIT
// Float skinning (KynSkinPrecision::Float): the sums of the exact kernels,
// w (M p + T) over a vertex's influences, in single precision. Each
// influence's term (x, y, z, 1) times its weight is spread over the four
// lanes of its vertex and multiplied by the frame's float columns, so the
// skinned x, y, z land in lanes 0..2 without sums across lanes:
//   sum += (c0 x + c1 y) + (c2 z + c3 w)      (positions, w the weight)
//   sum += (c0 x + c1 y) + c2 z                (normals)
// A vector holds one vertex on the portable path, two with AVX2 and four
// with AVX-512; every lane does the same products and sums in the same order
// and nothing is fused, so every path gives the same floats.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kynema/internal/lanepath.h"
#include "kynema/internal/lanes.h"
#include "kynema/internal/skinlayout.h"
#include "kynema/internal/skinning.h"

namespace {

using namespace kynlanes;

typedef float Float16 __attribute__((vector_size(64)));

// The vertices of a vector: four float lanes each.
template <typename V>
constexpr int kSlots = static_cast<int>(sizeof(V) / sizeof(Float4));

enum Parts { kPositions = 1, kNormals = 2, kBoth = 3 };

// Four-lane pieces side by side.
template <typename V>
[[gnu::always_inline]] inline V Join(const Float4 (&parts)[kSlots<V>]) {
    if constexpr (kSlots<V> == 1) {
        return parts[0];
    } else if constexpr (kSlots<V> == 2) {
        return __builtin_shufflevector(parts[0], parts[1], 0, 1, 2, 3, 4, 5, 6, 7);
    } else {
        const Float8 low = __builtin_shufflevector(parts[0], parts[1], 0, 1, 2, 3, 4, 5, 6, 7);
        const Float8 high = __builtin_shufflevector(parts[2], parts[3], 0, 1, 2, 3, 4, 5, 6, 7);
        return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                                       15);
    }
}

// Lane l of each vertex over its four lanes.
template <int l, typename V>
[[gnu::always_inline]] inline V Spread(V v) {
    if constexpr (kSlots<V> == 1)
        return __builtin_shufflevector(v, v, l, l, l, l);
    else if constexpr (kSlots<V> == 2)
        return __builtin_shufflevector(v, v, l, l, l, l, 4 + l, 4 + l, 4 + l, 4 + l);
    else
        return __builtin_shufflevector(v, v, l, l, l, l, 4 + l, 4 + l, 4 + l, 4 + l, 8 + l, 8 + l,
                                       8 + l, 8 + l, 12 + l, 12 + l, 12 + l, 12 + l);
}

// Vertex s's four lanes.
template <typename V>
[[gnu::always_inline]] inline Float4 Slot(V v, int s) {
    Float4 out;
    std::memcpy(&out, reinterpret_cast<const float*>(&v) + 4 * s, sizeof out);
    return out;
}

// The sums of each vertex's normal brought to unit length: times 1 / the
// length, and a sum of length 0 stays (0, 0, 0).
template <typename V>
[[gnu::always_inline]] inline V Normalized(V sum) {
    const V squares = sum * sum;
    const V length2 = (Spread<0>(squares) + Spread<1>(squares)) + Spread<2>(squares);
    V root;
    for (int l = 0; l < static_cast<int>(sizeof(V) / sizeof(float)); ++l)
        root[l] = std::sqrt(length2[l]);
    return sum * (length2 != 0.0f ? 1.0f / root : V{});
}

// Positions first .. end - 1 of the skinning order, kCount influences each
// (0: any number, from start), kSlots<V> vertices at a time.
template <typename V, int kParts, int kCount>
[[gnu::always_inline]] inline void SumFloat(const KynSkinInfluences& skin, int first, int end,
                                            const KynSkinFrame* frames, KynVector* positions,
                                            KynVector* normals) {
    constexpr int kVertices = kSlots<V>;
    if constexpr (kCount == 0 && kVertices > 1) {
        // Counts differ from vertex to vertex: one at a time.
        return SumFloat<Float4, kParts, 0>(skin, first, end, frames, positions, normals);
    }
    const int32_t* start = skin.start.data();
    const KynSkinInfluence* influences = skin.influences.data();
    const double* weights = skin.weights.data();
    const int32_t* ids = skin.vertexId.data();
    const int32_t base = start[first];
    int p = first;
    for (; p + kVertices <= end; p += kVertices) {
        const int32_t from = kCount == 0 ? start[p] : base + (p - first) * kCount;
        const int32_t count = kCount == 0 ? start[p + 1] - from : kCount;
        // As the exact kernels do: the records 256 ahead asked for now, which
        // the processor's own prefetching leaves waiting on memory.
        constexpr int kAhead = 256;
        const uintptr_t record = reinterpret_cast<uintptr_t>(influences + from);
        for (int k = 0; k < kVertices * (kCount == 0 ? 1 : kCount); k += 2)
            __builtin_prefetch(
                reinterpret_cast<const void*>(record + (kAhead + k) * sizeof(KynSkinInfluence)));
        V position{}, normal{};
#pragma GCC unroll 4
        for (int32_t k = 0; k < count; ++k) {
            Float4 w[kVertices], term[kVertices], normalTerm[kVertices], columns[4][kVertices];
            for (int s = 0; s < kVertices; ++s) {
                const int32_t j = from + s * kCount + k;
                const KynSkinInfluence& influence = influences[j];
                const float weight = static_cast<float>(weights[j]);
                w[s] = Float4{weight, weight, weight, weight};
                term[s] = Load<Float4>(influence.position);
                normalTerm[s] = Load<Float4>(influence.normal);
                // Lane 3 holds the bone id's bits, which are never summed;
                // cleared, they cannot make a slow subnormal product.
                normalTerm[s][3] = 0.0f;
                const KynSkinFrame& frame = frames[influence.boneId];
                for (int l = 0; l < 4; ++l) columns[l][s] = Load<Float4>(frame.floatColumns[l]);
            }
            const V weight = Join<V>(w);
            const V c0 = Join<V>(columns[0]), c1 = Join<V>(columns[1]), c2 = Join<V>(columns[2]);
            if constexpr ((kParts & kPositions) != 0) {
                const V t = Join<V>(term) * weight;
                const V c3 = Join<V>(columns[3]);
                position += (c0 * Spread<0>(t) + c1 * Spread<1>(t)) +
                            (c2 * Spread<2>(t) + c3 * Spread<3>(t));
            }
            if constexpr ((kParts & kNormals) != 0) {
                const V t = Join<V>(normalTerm) * weight;
                normal += (c0 * Spread<0>(t) + c1 * Spread<1>(t)) + c2 * Spread<2>(t);
            }
        }
        if constexpr ((kParts & kNormals) != 0) normal = Normalized(normal);
        for (int s = 0; s < kVertices; ++s) {
            const int32_t id = ids[p + s];
            if constexpr ((kParts & kPositions) != 0) {
                const Float4 f = Slot(position, s);
                positions[id] = KynVector(f[0], f[1], f[2]);
            }
            if constexpr ((kParts & kNormals) != 0) {
                const Float4 f = Slot(normal, s);
                normals[id] = KynVector(f[0], f[1], f[2]);
            }
        }
    }
    if constexpr (kVertices > 1) {
        if (p < end) SumFloat<Float4, kParts, kCount>(skin, p, end, frames, positions, normals);
    }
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
        switch (group.rigid ? 1 : group.count) {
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
__attribute__((target("avx2"))) void SkinAvx2(const KynSkinInfluences& skin, int first, int end,
                                              const KynSkinFrame* frames, KynVector* positions,
                                              KynVector* normals) {
    SkinGroups<Float8, kParts>(skin, first, end, frames, positions, normals);
}

template <int kParts>
__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,avx2"))) void SkinAvx512(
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
