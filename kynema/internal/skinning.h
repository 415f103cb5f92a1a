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

#include "kynema/math.h"

struct KynSkinInfluences;

// A bone's absolute transform prepared for skinning: row c holds row c of
// the linear map v -> conj(R) * v * R and then component c of T (or 0 for
// normals), so that row c dotted with a skin term (x, y, z, h) is component
// c of the term rotated, plus h times the translation.
struct alignas(32) KynBoneFrame {
    double rows[3][4];
    // The same map by columns: columns[l][c] = rows[c][l], and 0 for c = 3.
    double columns[4][4];
};

// The skinned positions of vertices 0 .. count - 1 into out[0 .. count - 1].
void KynSkinPositions(const KynSkinInfluences& influences, int count, const KynBoneFrame* frames,
                      KynVector* out);
// The unit normals of vertices 0 .. count - 1, from frames without
// translations.
void KynSkinNormals(const KynSkinInfluences& influences, int count, const KynBoneFrame* frames,
                    KynVector* out);
// KynSkinPositions and KynSkinNormals in one pass over the influences, from
// frames with the translations, all of them finite: the same floats.
void KynSkinBoth(const KynSkinInfluences& influences, int count, const KynBoneFrame* frames,
                 KynVector* positions, KynVector* normals);
