// SPDX-License-Identifier: MIT
// The skinning kernels of the renderer, on the active lane path.
//
// Skinning evaluates in double precision: for each influence the bone's
// rows dotted with the term (x, y, z, h), that is R v + h T, times the
// weight, summed, and the sum rounded to float once per component; normals
// then take 1 / sqrt of their length squared, rounded to float. The
// reference is the formulas of renderer.h evaluated step by step with
// float32 intermediates (KynVector::Rotate, Add, a float32 running sum):
// the kernels give its floats within rounding, a few units in the last
// place of the terms summed. Every lane path gives the portable kernel's
// floats bit for bit (skinning.cpp says how).
#pragma once

#include <cmath>

#include "kynema/jobs.h"
#include "kynema/math.h"

struct KynSkinInfluences;

// A bone's absolute transform prepared for skinning (KynSkinFrame): row c
// dotted with a skin term (x, y, z, h) is component c of the term rotated,
// plus h times the translation.
using KynBoneFrame = KynSkinFrame;

// A frame's columns and float rows from its rows.
inline void KynFillSkinFrameColumns(KynBoneFrame& frame) {
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 3; ++row) {
            frame.columns[column][row] = frame.rows[row][column];
            frame.floatRows[row][column] = static_cast<float>(frame.rows[row][column]);
        }
        frame.columns[column][3] = 0.0;
        frame.floatRows[3][column] = 0.0f;
    }
}

// The matrix of v -> conj(q) * v * q, row-major, for any q (not necessarily
// of unit length; the all-zero quaternion gives the zero matrix).
inline void KynRotationMatrix(const KynQuaternion& q, double m[9]) {
    // conj(q) * (v, 0) * q = (w^2 - |u|^2) v + 2 (u . v) u - 2 w (u x v) with
    // u = (x, y, z), an identity for any q, unit or not.
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    m[0] = w * w + x * x - y * y - z * z;
    m[1] = 2.0 * (x * y + w * z);
    m[2] = 2.0 * (x * z - w * y);
    m[3] = 2.0 * (x * y - w * z);
    m[4] = w * w - x * x + y * y - z * z;
    m[5] = 2.0 * (y * z + w * x);
    m[6] = 2.0 * (x * z + w * y);
    m[7] = 2.0 * (y * z - w * x);
    m[8] = w * w - x * x - y * y + z * z;
}

// The frame of the transform (t, q), with the translation or zeros. False
// when t is not finite.
inline bool KynMakeSkinFrame(const KynVector& t, const KynQuaternion& q, bool translate,
                             KynBoneFrame& frame) {
    double m[9];
    KynRotationMatrix(q, m);
    const double translation[3] = {t.x, t.y, t.z};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) frame.rows[row][column] = m[3 * row + column];
        frame.rows[row][3] = translate ? translation[row] : 0.0;
    }
    KynFillSkinFrameColumns(frame);
    return std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(t.z);
}

// The frame of an affine transform (t, linear), with the translation or
// zeros: rows[c] is linear.rows[c] and then component c of t. False when t
// is not finite.
inline bool KynMakeAffineSkinFrame(const KynVector& t, const KynBoneLinear& linear, bool translate,
                                   KynBoneFrame& frame) {
    const double translation[3] = {t.x, t.y, t.z};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column)
            frame.rows[row][column] = linear.rows[row][column];
        frame.rows[row][3] = translate ? translation[row] : 0.0;
    }
    KynFillSkinFrameColumns(frame);
    return std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(t.z);
}

// The frame that skins normals under an affine transform: the inverse
// transpose of linear (the cofactors over the determinant, in double),
// without translation. A singular linear part gives infinities or NaNs.
inline void KynMakeNormalSkinFrame(const KynBoneLinear& linear, KynBoneFrame& frame) {
    double m[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] = linear.rows[r][c];
    double cofactor[3][3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            cofactor[r][c] = m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1];
        }
    }
    const double determinant =
        m[0][0] * cofactor[0][0] + m[0][1] * cofactor[0][1] + m[0][2] * cofactor[0][2];
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column)
            frame.rows[row][column] = cofactor[row][column] / determinant;
        frame.rows[row][3] = 0.0;
    }
    KynFillSkinFrameColumns(frame);
}

// The skinned positions of the vertices with ids first .. end - 1 into
// out[first .. end - 1].
void KynSkinPositions(const KynSkinInfluences& influences, int first, int end,
                      const KynBoneFrame* frames, KynVector* out);
// The unit normals of those vertices, from frames without translations (or
// with finite ones).
void KynSkinNormals(const KynSkinInfluences& influences, int first, int end,
                    const KynBoneFrame* frames, KynVector* out);
// KynSkinPositions and KynSkinNormals in one pass over the influences, from
// frames with the translations, all of them finite: the same floats.
void KynSkinBoth(const KynSkinInfluences& influences, int first, int end,
                 const KynBoneFrame* frames, KynVector* positions, KynVector* normals);
// Float skinning (KynSkinPrecision::Float) of those vertices from the frames'
// float rows: positions, unit normals (from frames as KynSkinNormals takes
// them), or both (as KynSkinBoth), where either output may be null. AVX2 and
// AVX-512 give the same floats.
void KynSkinFloat(const KynSkinInfluences& influences, int first, int end,
                  const KynBoneFrame* frames, KynVector* positions, KynVector* normals);
