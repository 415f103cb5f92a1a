// SPDX-License-Identifier: MIT
// The absolute transforms of the pose pass: one bone's from its parent's,
// one step after another (the reference, as the math.h operations run it),
// and many bones side by side in the lane code, which gives the same floats.
#pragma once

#include <cstddef>

#include "kynema/internal/skinning.h"
#include "kynema/math.h"

// One bone's absolute transform: absoluteTranslation = translation rotated
// by parentRotation (KynVector::Rotate) plus parentTranslation (Add);
// absoluteRotation = rotation times parentRotation (KynQuaternion::Multiply).
// Without a parent (both parent pointers null) the absolute pair is the
// relative one.
struct KynTransformJob {
    const KynVector* translation = nullptr;
    const KynQuaternion* rotation = nullptr;
    const KynVector* parentTranslation = nullptr;
    const KynQuaternion* parentRotation = nullptr;
    KynVector* absoluteTranslation = nullptr;
    KynQuaternion* absoluteRotation = nullptr;
};

// The job one step after another, as the math.h operations run them: with
// a parent pair that is the absolute pair itself it reads it as it changes.
inline void KynTransform(const KynTransformJob& job) {
    KynVector& translation = *job.absoluteTranslation;
    KynQuaternion& rotation = *job.absoluteRotation;
    translation.Assign(*job.translation);
    rotation.Assign(*job.rotation);
    if (job.parentRotation == nullptr) return;
    translation.Rotate(*job.parentRotation);
    translation.Add(*job.parentTranslation);
    rotation.Multiply(*job.parentRotation);
}

// What scale adds to a bone's model transform once KynTransform made its
// translation and rotation (the rule local = T R S, model = parent * local):
// under a parent whose linear part is affine the translation becomes
// parentLinear * translation + parentTranslation; the bone's own linear
// part is affine where its scale is not exactly 1 or its parent's is, and
// then the parent's linear part (the parent's rotation matrix where that is
// not affine, the identity for a root) times the matrix of rotation times
// the scale; absoluteScale is the parent's times the scale, component by
// component. Each component is worked out in double and rounded once.
// Without a parent (all parent pointers null) the bone is a root.
inline void KynTransformScale(const KynVector& translation, const KynQuaternion& rotation,
                              const KynVector& scale, const KynVector* parentTranslation,
                              const KynQuaternion* parentRotation,
                              const KynBoneLinear* parentLinear, const KynVector* parentScale,
                              KynVector& absoluteTranslation, KynBoneLinear& linear,
                              KynVector& absoluteScale) {
    const bool parentAffine = parentLinear != nullptr && parentLinear->affine;
    if (parentAffine) {
        const double t[3] = {translation.x, translation.y, translation.z};
        const double p[3] = {parentTranslation->x, parentTranslation->y, parentTranslation->z};
        float out[3];
        for (int r = 0; r < 3; ++r)
            out[r] = static_cast<float>(double(parentLinear->rows[r][0]) * t[0] +
                                        double(parentLinear->rows[r][1]) * t[1] +
                                        double(parentLinear->rows[r][2]) * t[2] + p[r]);
        absoluteTranslation = KynVector(out[0], out[1], out[2]);
    }
    absoluteScale = parentScale == nullptr
                        ? scale
                        : KynVector(static_cast<float>(double(parentScale->x) * scale.x),
                                    static_cast<float>(double(parentScale->y) * scale.y),
                                    static_cast<float>(double(parentScale->z) * scale.z));
    linear.affine = parentAffine || !KynIsUnitScale(scale);
    if (!linear.affine) return;
    double parent[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (parentAffine) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) parent[3 * r + c] = parentLinear->rows[r][c];
    } else if (parentRotation != nullptr) {
        KynRotationMatrix(*parentRotation, parent);
    }
    double own[9];
    KynRotationMatrix(rotation, own);
    const double s[3] = {scale.x, scale.y, scale.z};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            linear.rows[r][c] =
                static_cast<float>((parent[3 * r] * own[c] + parent[3 * r + 1] * own[3 + c] +
                                    parent[3 * r + 2] * own[6 + c]) *
                                   s[c]);
}

// KynTransform of every job on the active lane path, a few side by side in
// vectors, one lane per job and one vector per component, with the
// operations and roundings of math.h lane by lane. Every job has a parent
// pair, none its own absolute pair, and no job reads the absolute pair of an
// earlier one: all jobs of a group read their inputs before any result is
// stored.
void KynTransformJobs(const KynTransformJob* jobs, size_t count);
