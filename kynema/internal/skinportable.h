// SPDX-License-Identifier: MIT
// The portable skinning kernel (skinning.cpp), which defines the results: the
// sums of the influences of each vertex and the normalisation of the normal
// sums. Included by skinning.cpp alone; its unnamed namespace is that file's.
#pragma once

#include <cmath>
#include <cstdint>

#include "kynema/internal/exactfma.h"
#include "kynema/internal/lanes.h"
#include "kynema/internal/skinlayout.h"
#include "kynema/internal/skinning.h"

namespace {

using namespace kynlanes;

inline float Round(double value) {
    return static_cast<float>(value);
}

// What a pass makes: positions, normal sums, or both.
enum Parts { kPositions = 1, kNormals = 2, kBoth = 3 };

// The outputs of a pass, indexed by vertex id.
struct Outputs {
    KynVector* positions;
    KynVector* normals;
};

// The factor that brings a weighted normal sum to unit length, rounded to
// float; 0 for a sum of length 0, which has no direction and stays (0, 0, 0).
inline double NormalScale(double lengthSquared) {
    return lengthSquared == 0.0 ? 0.0 : Round(1.0 / std::sqrt(lengthSquared));
}

// Each lane's a * b + c, rounded once. WebAssembly has no fused instruction, and
// its std::fma is a software routine: the exact form from plain products and sums
// is several times faster there, and its sums start from their first products,
// as the lane kernels' do (see there why that gives the same floats once a zero
// total is made +0), which spares a vertex's first influence the fused form.
#ifdef __wasm__
constexpr bool kSumsFromProducts = true;
inline Double2 Fma(Double2 a, Double2 b, Double2 c) {
    return ExactFmaLanes(a, b, c);
}
#else
constexpr bool kSumsFromProducts = false;
inline Double2 Fma(Double2 a, Double2 b, Double2 c) {
    return Double2{std::fma(a[0], b[0], c[0]), std::fma(a[1], b[1], c[1])};
}
#endif

// The portable kernel, which defines the results. Per influence the term
// (x, y, z, h), h = 1 for a position and 0 for a normal, times the weight
// (exact: a product of two floats), times each row of the bone frame lane by
// lane, in two halves, each product added to its lane's sum with one
// rounding, the sums starting from +0; the lanes of each row's sums are
// added once per vertex, (l0 + l1) + (l2 + l3), and rounded to float. Every
// other product and sum rounds as written (the lane kernels are built
// without contraction), so the paths agree bit for bit.
template <int kParts>
void SumPortable(const KynSkinInfluences& skin, int first, int end, const KynBoneFrame* frames,
                 Outputs out) {
    const int32_t* start = skin.start.data();
    const KynSkinInfluence* influences = skin.influences.data();
    const double* weights = skin.weights.data();
    for (int p = first; p < end; ++p) {
        Double2 low[2][3] = {}, high[2][3] = {};
        for (int32_t j = start[p]; j < start[p + 1]; ++j) {
            const KynSkinInfluence& influence = influences[j];
            const KynBoneFrame& frame = frames[influence.boneId];
            const double w = weights[j];
            for (int part = 0; part < 2; ++part) {
                if (!(kParts & (part == 0 ? kPositions : kNormals))) continue;
                const float* v = part == 0 ? influence.position : influence.normal;
                const double h = part == 0 ? 1.0 : 0.0;
                const Double2 xy = Double2{v[0], v[1]} * w, zh = Double2{v[2], h} * w;
                for (int c = 0; c < 3; ++c) {
                    const Double2 rowLow = Load<Double2>(frame.rows[c]);
                    const Double2 rowHigh = Load<Double2>(frame.rows[c] + 2);
                    if (kSumsFromProducts && j == start[p]) {
                        low[part][c] = rowLow * xy;
                        high[part][c] = rowHigh * zh;
                    } else {
                        low[part][c] = Fma(rowLow, xy, low[part][c]);
                        high[part][c] = Fma(rowHigh, zh, high[part][c]);
                    }
                }
            }
        }
        for (int part = 0; part < 2; ++part) {
            if (!(kParts & (part == 0 ? kPositions : kNormals))) continue;
            double sum[3];
            for (int c = 0; c < 3; ++c) {
                sum[c] =
                    (low[part][c][0] + low[part][c][1]) + (high[part][c][0] + high[part][c][1]);
                if constexpr (kSumsFromProducts) sum[c] += 0.0;
            }
            KynVector* to = part == 0 ? out.positions : out.normals;
            to[skin.vertexId[p]] = KynVector(Round(sum[0]), Round(sum[1]), Round(sum[2]));
        }
    }
}

// Brings the weighted normal sums to unit length in place.
void NormalizePortable(KynVector* normals, int count) {
    for (int i = 0; i < count; ++i) {
        const double x = normals[i].x, y = normals[i].y, z = normals[i].z;
        const double s = NormalScale(x * x + y * y + z * z);
        normals[i] = KynVector(Round(x * s), Round(y * s), Round(z * s));
    }
}

}  // namespace
