// SPDX-License-Identifier: MIT
// The WebAssembly skinning kernels (skinning.cpp), which give the portable
// kernel's floats with the two-lane vectors WebAssembly has and without a fused
// multiply-add instruction. Included by skinning.cpp alone; its unnamed
// namespace is that file's.
//
// The lanes go by the frame's columns where the portable kernel goes by its
// rows: the products and fused sums are the same ones, lane by lane, and each
// row's total still adds its lanes as (x + y) + (z + h). Rigid vertices (one
// influence of weight 1, whose term times the weight is the term) take plain
// products only. The others are first summed from plain products and sums,
// whose floats are kept where a bound on how far the fused sums can lie from
// them shows that both round to the same floats (SumCertain): all but about
// one in a million of the bundled characters' vertices, the others lying near
// points halfway between two floats or in sums that cancel. Those fuse each
// product after an influence's first with its sum exactly (ExactFmaSplit),
// splitting each frame entry and each weighted coordinate once for all the
// products it enters, and without the range checks of ExactFmaLanes, for which
// FramesInRange answers once per call (SumCertain relies on it too):
//   - every frame entry of the rotation part is 0 or within 2^-400 .. 2^400 in
//     magnitude, and every translation is a finite float;
//   - a weighted coordinate is a product of two floats, exact in double.
// Then every product, sum and rounding error is a multiple of 2^-750 (or 0) and
// below 2^700 for any number of influences, so nothing overflows and no error
// falls below the normal range. Products of the translation and the weight are
// exact, so they are added with one plain rounding. A weight or coordinate that
// is not finite makes the vertex's sums not finite, and such a vertex, like
// every vertex of a call whose frames are out of that range, is skinned by the
// portable kernel. A zero may come out with the other sign along the way, as in
// the lane kernels, and the totals are made +0 at the end.
//
// The normals leave out the translation's lane (its products are zeros for
// finite translations, as KynSkinNormals asks), as the lane kernels do.
#pragma once

#ifdef __wasm_simd128__

#include <wasm_simd128.h>

#include <cmath>
#include <cstdint>

#include "kynema/internal/exactfma.h"
#include "kynema/internal/skinlayout.h"
#include "kynema/internal/skinportable.h"

namespace {

// Whether the frames of every bone that the influences name are within the
// range of the fused sums without checks (above).
inline bool FramesInRange(const KynSkinInfluences& skin, const KynBoneFrame* frames) {
    for (const int32_t bone : skin.bones) {
        const KynBoneFrame& frame = frames[bone];
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column) {
                const double a = std::fabs(frame.rows[row][column]);
                if (!(a == 0.0 || (a >= 0x1p-400 && a <= 0x1p400))) return false;
            }
            const double t = frame.rows[row][3];
            if (!std::isfinite(t) || double(static_cast<float>(t)) != t) return false;
        }
    }
    return true;
}

// Lanes 0 and 1 of the four doubles at p.
[[gnu::always_inline]] inline v128_t LoadLow(const double* p) {
    return wasm_v128_load(p);
}

// Rows 0 and 1 of a total in its two lanes and row 2 in lane 0 of another,
// made +0 where zero, into out; false, with nothing stored, where one is not
// finite.
[[gnu::always_inline]] inline bool StoreTotals(v128_t rows01, v128_t row2, KynVector& out) {
    const v128_t zero = wasm_f64x2_splat(0.0);
    // x - x is 0 for finite x only. Lane 1 of row2 is a copy of its total, or
    // the sum of the zero row of the columns, finite where the terms are.
    const v128_t finite = wasm_f64x2_eq(
        wasm_f64x2_add(wasm_f64x2_sub(rows01, rows01), wasm_f64x2_sub(row2, row2)), zero);
    if (!wasm_i64x2_all_true(finite)) return false;
    const v128_t xy = wasm_f32x4_demote_f64x2_zero(wasm_f64x2_add(rows01, zero));
    out = KynVector(wasm_f32x4_extract_lane(xy, 0), wasm_f32x4_extract_lane(xy, 1),
                    Round(wasm_f64x2_extract_lane(row2, 0) + 0.0));
    return true;
}

// The rigid vertices first .. end - 1: with the weight 1 each row's lanes are
// R[c][l] v[l], so that column l times v[l] gives them for two rows at once.
template <int kParts>
void SumRigidWasm(const KynSkinInfluences& skin, int first, int end, const KynBoneFrame* frames,
                  Outputs out) {
    const KynSkinInfluence* influences = skin.influences.data() + skin.start[first];
    const int32_t* ids = skin.vertexId.data();
    for (int p = first; p < end; ++p) {
        const KynSkinInfluence& influence = influences[p - first];
        const KynBoneFrame& frame = frames[influence.boneId];
        v128_t low[4], high[4];  // rows 0 and 1, row 2 (and a 0) of each column
        for (int l = 0; l < 4; ++l) {
            low[l] = LoadLow(frame.columns[l]);
            high[l] = LoadLow(frame.columns[l] + 2);
        }
        for (int part = 0; part < 2; ++part) {
            if (!(kParts & (part == 0 ? kPositions : kNormals))) continue;
            const float* v = part == 0 ? influence.position : influence.normal;
            const v128_t x = wasm_f64x2_splat(v[0]), y = wasm_f64x2_splat(v[1]),
                         z = wasm_f64x2_splat(v[2]);
            v128_t totals[2];
            for (int half = 0; half < 2; ++half) {
                const v128_t* c = half == 0 ? low : high;
                const v128_t xy = wasm_f64x2_add(wasm_f64x2_mul(c[0], x), wasm_f64x2_mul(c[1], y));
                const v128_t zh = part == 0 ? wasm_f64x2_add(wasm_f64x2_mul(c[2], z), c[3])
                                            : wasm_f64x2_mul(c[2], z);
                totals[half] = wasm_f64x2_add(xy, zh);
            }
            KynVector& to = (part == 0 ? out.positions : out.normals)[ids[p]];
            // Finite frames and terms give finite sums; others as the portable kernel.
            if (!StoreTotals(totals[0], totals[1], to)) {
                SumPortable<kParts>(skin, p, p + 1, frames, out);
                break;
            }
        }
    }
}

// Lanes 0 and 1 of t each as the float that every double within b of it
// rounds to (the same one: t is not within b of a point halfway between two
// floats), or 0 in the mask where that is not certain, for a float that is 0
// or of 2^127 and more, and for t not finite.
[[gnu::always_inline]] inline v128_t CertainFloats(v128_t t, v128_t b, v128_t& floats) {
    floats = wasm_f32x4_demote_f64x2_zero(t);
    const v128_t a = wasm_f64x2_abs(t);
    const v128_t f = wasm_f32x4_demote_f64x2_zero(a);
    // The floats on either side of |t|'s, by their bits, and the points halfway.
    const v128_t one = wasm_i32x4_splat(1);
    const v128_t wide = wasm_f64x2_promote_low_f32x4(f);
    const v128_t half = wasm_f64x2_splat(0.5);
    const v128_t above = wasm_f64x2_mul(
        wasm_f64x2_add(wide, wasm_f64x2_promote_low_f32x4(wasm_i32x4_add(f, one))), half);
    const v128_t below = wasm_f64x2_mul(
        wasm_f64x2_add(wide, wasm_f64x2_promote_low_f32x4(wasm_i32x4_sub(f, one))), half);
    const v128_t inside = wasm_v128_and(wasm_f64x2_gt(wasm_f64x2_sub(a, below), b),
                                        wasm_f64x2_gt(wasm_f64x2_sub(above, a), b));
    const v128_t normal = wasm_v128_and(wasm_f64x2_gt(wide, wasm_f64x2_splat(0.0)),
                                        wasm_f64x2_lt(wide, wasm_f64x2_splat(0x1p127)));
    return wasm_v128_and(inside, normal);
}

// Vertex p's floats from plain products and sums where they are certain to
// be those of the fused sums; false where one is not (nothing is then known
// of what was stored). The plain sums are within (3n + 4) 2^-53 M of the
// fused ones' totals, n the influences and M the sum of the magnitudes of a
// row's products (each of the n fused or plain steps of a lane rounds by at
// most 2^-53 of what it has summed, a plain step twice, and the three sums of
// the lanes once each, in either form); with FramesInRange nothing falls
// below the normal range. Where the plain total is further than that from a
// point halfway between two floats, both round to the same float.
template <int kParts>
[[gnu::always_inline]] inline bool SumCertain(const KynSkinInfluences& skin, int p, int32_t from,
                                              int32_t count, const KynBoneFrame* frames,
                                              Outputs out) {
    const KynSkinInfluence* influences = skin.influences.data();
    const double* weights = skin.weights.data();
    v128_t sums[2][6], magnitudes[2][2];  // per part: the sums, rows 0 and 1 and row 2's
    for (int32_t j = from; j < from + count; ++j) {
        const KynSkinInfluence& influence = influences[j];
        const KynBoneFrame& frame = frames[influence.boneId];
        const double w = weights[j];
        const v128_t entries[6] = {LoadLow(frame.columns[0]), LoadLow(frame.columns[1]),
                                   LoadLow(frame.columns[2]), LoadLow(frame.columns[3]),
                                   LoadLow(frame.rows[2]),    LoadLow(frame.rows[2] + 2)};
        for (int part = 0; part < 2; ++part) {
            if (!(kParts & (part == 0 ? kPositions : kNormals))) continue;
            const float* v = part == 0 ? influence.position : influence.normal;
            const double h = part == 0 ? 1.0 : 0.0;
            const v128_t xy = wasm_f64x2_make(v[0] * w, v[1] * w);
            const v128_t zh = wasm_f64x2_make(v[2] * w, h * w);
            const v128_t products[6] = {
                wasm_f64x2_mul(entries[0], wasm_i64x2_shuffle(xy, xy, 0, 0)),
                wasm_f64x2_mul(entries[1], wasm_i64x2_shuffle(xy, xy, 1, 1)),
                wasm_f64x2_mul(entries[2], wasm_i64x2_shuffle(zh, zh, 0, 0)),
                wasm_f64x2_mul(entries[3], wasm_i64x2_shuffle(zh, zh, 1, 1)),
                wasm_f64x2_mul(entries[4], xy),
                wasm_f64x2_mul(entries[5], zh)};
            const v128_t rows01 = wasm_f64x2_add(
                wasm_f64x2_add(wasm_f64x2_abs(products[0]), wasm_f64x2_abs(products[1])),
                wasm_f64x2_add(wasm_f64x2_abs(products[2]), wasm_f64x2_abs(products[3])));
            const v128_t row2 =
                wasm_f64x2_add(wasm_f64x2_abs(products[4]), wasm_f64x2_abs(products[5]));
            v128_t(&sum)[6] = sums[part];
            v128_t(&magnitude)[2] = magnitudes[part];
            if (j == from) {
                for (int k = 0; k < 6; ++k) sum[k] = products[k];
                magnitude[0] = rows01;
                magnitude[1] = row2;
            } else {
                for (int k = 0; k < 6; ++k) sum[k] = wasm_f64x2_add(sum[k], products[k]);
                magnitude[0] = wasm_f64x2_add(magnitude[0], rows01);
                magnitude[1] = wasm_f64x2_add(magnitude[1], row2);
            }
        }
    }
    // Twice the bound, for the roundings of the magnitudes and of the test.
    const v128_t factor = wasm_f64x2_splat(double(3 * count + 4) * 0x1p-52);
    for (int part = 0; part < 2; ++part) {
        if (!(kParts & (part == 0 ? kPositions : kNormals))) continue;
        const v128_t(&sum)[6] = sums[part];
        const v128_t rows01 =
            wasm_f64x2_add(wasm_f64x2_add(sum[0], sum[1]), wasm_f64x2_add(sum[2], sum[3]));
        const v128_t pairs = wasm_f64x2_add(wasm_i64x2_shuffle(sum[4], sum[5], 0, 2),
                                            wasm_i64x2_shuffle(sum[4], sum[5], 1, 3));
        const v128_t row2 = wasm_f64x2_add(pairs, wasm_i64x2_shuffle(pairs, pairs, 1, 0));
        const v128_t m2 = magnitudes[part][1];
        const v128_t bound01 = wasm_f64x2_mul(magnitudes[part][0], factor);
        const v128_t bound2 =
            wasm_f64x2_mul(wasm_f64x2_add(m2, wasm_i64x2_shuffle(m2, m2, 1, 0)), factor);
        v128_t xy, z;
        const v128_t certain =
            wasm_v128_and(CertainFloats(rows01, bound01, xy), CertainFloats(row2, bound2, z));
        if (!wasm_i64x2_all_true(certain)) return false;
        (part == 0 ? out.positions : out.normals)[skin.vertexId[p]] =
            KynVector(wasm_f32x4_extract_lane(xy, 0), wasm_f32x4_extract_lane(xy, 1),
                      wasm_f32x4_extract_lane(z, 0));
    }
    return true;
}

// The vertices first .. end - 1 with kCount influences each (any number for
// 0): the first influence's products start the sums, the others' are fused.
// Per part the sums are, for rows 0 and 1 in the two lanes, those of the x, y,
// z and translation terms (columns 0 to 3), and for row 2 those of x and y and
// of z and the translation (row 2's halves).
template <int kParts, int kCount>
void SumWeightedWasm(const KynSkinInfluences& skin, int first, int end, const KynBoneFrame* frames,
                     Outputs out) {
    if (kCount != 1 && !FramesInRange(skin, frames))
        return SumPortable<kParts>(skin, first, end, frames, out);
    const int32_t* start = skin.start.data();
    const int32_t* ids = skin.vertexId.data();
    const KynSkinInfluence* influences = skin.influences.data();
    const double* weights = skin.weights.data();
    for (int p = first; p < end; ++p) {
        const int32_t from = start[p];
        const int32_t count = kCount != 0 ? kCount : start[p + 1] - from;
        if (count == 0) {
            SumPortable<kParts>(skin, p, p + 1, frames, out);
            continue;
        }
        if (count > 1 && SumCertain<kParts>(skin, p, from, count, frames, out)) continue;
        v128_t sums[2][6];  // per part: columns 0 to 3, row 2's halves
        for (int32_t j = from; j < from + count; ++j) {
            const KynSkinInfluence& influence = influences[j];
            const KynBoneFrame& frame = frames[influence.boneId];
            const double w = weights[j];
            const v128_t entries[5] = {LoadLow(frame.columns[0]), LoadLow(frame.columns[1]),
                                       LoadLow(frame.columns[2]), LoadLow(frame.rows[2]),
                                       LoadLow(frame.rows[2] + 2)};
            const v128_t translation = LoadLow(frame.columns[3]);
            const bool firstInfluence = j == from;
            kynlanes::WasmSplit split[5];
            if (!firstInfluence)
                for (int k = 0; k < 5; ++k) split[k] = kynlanes::SplitWasm(entries[k]);
            for (int part = 0; part < 2; ++part) {
                if (!(kParts & (part == 0 ? kPositions : kNormals))) continue;
                const float* v = part == 0 ? influence.position : influence.normal;
                const double h = part == 0 ? 1.0 : 0.0;
                // Products of two floats, exact.
                const v128_t xy = wasm_f64x2_make(v[0] * w, v[1] * w);
                const v128_t zh = wasm_f64x2_make(v[2] * w, h * w);
                v128_t(&sum)[6] = sums[part];
                if (firstInfluence) {
                    sum[0] = wasm_f64x2_mul(entries[0], wasm_i64x2_shuffle(xy, xy, 0, 0));
                    sum[1] = wasm_f64x2_mul(entries[1], wasm_i64x2_shuffle(xy, xy, 1, 1));
                    sum[2] = wasm_f64x2_mul(entries[2], wasm_i64x2_shuffle(zh, zh, 0, 0));
                    sum[3] = wasm_f64x2_mul(translation, wasm_i64x2_shuffle(zh, zh, 1, 1));
                    sum[4] = wasm_f64x2_mul(entries[3], xy);
                    sum[5] = wasm_f64x2_mul(entries[4], zh);
                    continue;
                }
                const kynlanes::WasmSplit xySplit = kynlanes::SplitWasm(xy);
                const kynlanes::WasmSplit zhSplit = kynlanes::SplitWasm(zh);
                using kynlanes::ExactFmaSplit;
                using kynlanes::SpreadWasm;
                sum[0] = ExactFmaSplit(split[0], SpreadWasm<0>(xySplit), sum[0]);
                sum[1] = ExactFmaSplit(split[1], SpreadWasm<1>(xySplit), sum[1]);
                sum[2] = ExactFmaSplit(split[2], SpreadWasm<0>(zhSplit), sum[2]);
                // The translation times the weight, exact: one rounding.
                sum[3] = wasm_f64x2_add(
                    sum[3], wasm_f64x2_mul(translation, wasm_i64x2_shuffle(zh, zh, 1, 1)));
                sum[4] = ExactFmaSplit(split[3], xySplit, sum[4]);
                sum[5] = ExactFmaSplit(split[4], zhSplit, sum[5]);
            }
        }
        for (int part = 0; part < 2; ++part) {
            if (!(kParts & (part == 0 ? kPositions : kNormals))) continue;
            const v128_t(&sum)[6] = sums[part];
            const v128_t xy = wasm_f64x2_add(sum[0], sum[1]);
            const v128_t rows01 =
                wasm_f64x2_add(xy, part == 0 ? wasm_f64x2_add(sum[2], sum[3]) : sum[2]);
            const v128_t pairs = wasm_f64x2_add(wasm_i64x2_shuffle(sum[4], sum[5], 0, 2),
                                                wasm_i64x2_shuffle(sum[4], sum[5], 1, 3));
            const v128_t row2 = wasm_f64x2_add(pairs, wasm_i64x2_shuffle(pairs, pairs, 1, 1));
            KynVector& to = (part == 0 ? out.positions : out.normals)[ids[p]];
            if (!StoreTotals(rows01, row2, to)) {
                SumPortable<kParts>(skin, p, p + 1, frames, out);
                break;
            }
        }
    }
}

// NormalizePortable two vertices at a time: one square root and one division
// for both (each correctly rounded, as the scalar ones are).
inline void NormalizeWasm(KynVector* normals, int count) {
    int i = 0;
    for (; i + 2 <= count; i += 2) {
        KynVector& a = normals[i];
        KynVector& b = normals[i + 1];
        const v128_t x = wasm_f64x2_make(a.x, b.x), y = wasm_f64x2_make(a.y, b.y),
                     z = wasm_f64x2_make(a.z, b.z);
        const v128_t length2 = wasm_f64x2_add(
            wasm_f64x2_add(wasm_f64x2_mul(x, x), wasm_f64x2_mul(y, y)), wasm_f64x2_mul(z, z));
        const v128_t inverse = wasm_f64x2_div(wasm_f64x2_splat(1.0), wasm_f64x2_sqrt(length2));
        // Rounded to float; 0 for a length of 0.
        const v128_t s =
            wasm_v128_andnot(wasm_f64x2_promote_low_f32x4(wasm_f32x4_demote_f64x2_zero(inverse)),
                             wasm_f64x2_eq(length2, wasm_f64x2_splat(0.0)));
        const v128_t xx = wasm_f32x4_demote_f64x2_zero(wasm_f64x2_mul(x, s));
        const v128_t yy = wasm_f32x4_demote_f64x2_zero(wasm_f64x2_mul(y, s));
        const v128_t zz = wasm_f32x4_demote_f64x2_zero(wasm_f64x2_mul(z, s));
        a = KynVector(wasm_f32x4_extract_lane(xx, 0), wasm_f32x4_extract_lane(yy, 0),
                      wasm_f32x4_extract_lane(zz, 0));
        b = KynVector(wasm_f32x4_extract_lane(xx, 1), wasm_f32x4_extract_lane(yy, 1),
                      wasm_f32x4_extract_lane(zz, 1));
    }
    NormalizePortable(normals + i, count - i);
}

}  // namespace

#endif  // __wasm_simd128__
