// SPDX-License-Identifier: MIT
// The spherical interpolation of the pose pass, split in two steps so that a
// caller that interpolates many times between the same two quaternions does
// the factor-independent part once, and with its own double-precision sine
// and arccosine; and the lane code that runs many interpolations side by
// side.
//
// The reference is KynQuaternion::Slerp (math.h): everything here gives its
// floats bit for bit. The steps and roundings are its own: the dot product,
// the angle and 1 / sin(angle) are rounded to float where they are formed,
// the two weights too. KynSin and KynAcos are within about one double ulp of
// the exact values (the polynomials and reductions of slerp.cpp), so after
// rounding to float they give libm's floats except where the exact value
// lies within that ulp of a point halfway between two floats, which random
// inputs almost never hit. Outside the ranges the kernels cover they call
// libm.
#pragma once

#include <cstddef>

#include "kynema/math.h"

// sin x: up to pi/4 from the polynomial, for |x| < 8 after a reduction by the
// nearest multiple of pi/2; closer than 1e-5 to such a multiple, further out
// and for non-finite x from libm.
double KynSin(double x);
// arccos x for 0 <= x < 1 (the dot products of the slerp); libm elsewhere.
double KynAcos(double x);

// The part of the slerp from `from` toward `to` that does not depend on the
// factor.
struct KynSlerpSetup {
    bool negate = false;
    bool nearlyEqual = false;
    float theta = 0.0f;
    float k = 0.0f;
};

KynSlerpSetup KynPrepareSlerp(const KynQuaternion& from, const KynQuaternion& to);
// q (the `from` of the setup) becomes the interpolation toward `to` by the
// factor.
void KynFinishSlerp(const KynSlerpSetup& setup, float factor, KynQuaternion& q,
                    const KynQuaternion& to);
// KynQuaternion::Slerp in one call: q becomes the interpolation toward `to`.
void KynSlerp(KynQuaternion& q, float factor, const KynQuaternion& to);

// One KynFinishSlerp call of a batch.
struct KynSlerpJob {
    KynSlerpSetup setup;
    float factor = 0.0f;
    KynQuaternion* q = nullptr;  // holds the `from` of the setup
    const KynQuaternion* to = nullptr;
};

// How many interpolations the lane code runs side by side.
constexpr int kKynSlerpGroup = 16;
// KynSlerp of count different quaternions, q[l] toward to[l] by factor[l]
// (none of them the `to` of another), kKynSlerpGroup at a time side by side
// on the active lane path.
void KynSlerpGroup(int count, KynQuaternion* const* q, const float* factor,
                   const KynQuaternion* const* to);
// KynFinishSlerp of every job on the active lane path; the jobs' q are
// different quaternions, none of them the `to` of a job.
void KynFinishSlerps(const KynSlerpJob* jobs, size_t count);
