// SPDX-License-Identifier: MIT
// The absolute transforms of the pose pass: one bone's from its parent's,
// one step after another (the reference, as the math.h operations run it),
// and many bones side by side in the lane code, which gives the same floats.
#pragma once

#include <cstddef>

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

// KynTransform of every job on the active lane path, a few side by side in
// vectors, one lane per job and one vector per component, with the
// operations and roundings of math.h lane by lane. Every job has a parent
// pair, none its own absolute pair, and no job reads the absolute pair of an
// earlier one: all jobs of a group read their inputs before any result is
// stored.
void KynTransformJobs(const KynTransformJob* jobs, size_t count);
