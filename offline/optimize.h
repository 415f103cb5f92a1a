// SPDX-License-Identifier: MIT
// Keyframe reduction under a model-space error bound, and the check that
// measures that error.
//
// The error of a clip against its raw form: at every check time, for every
// bone, the model-space position of the bone's origin and of the three points
// at distance D along its own x, y and z axes (origin + D * axis, rotated by
// the bone's absolute rotation as KynVector::Rotate does, or through its
// affine frame where a scale in its chain makes one), each compared with
// the same point of the raw clip; the error is the largest distance between
// two such points. The check times are every multiple of 1 ms from 0 to the
// duration, the duration itself and every raw key time within 0 .. duration.
// Both clips are posed as the mixer poses one cycle of weight 1 that plays
// alone (the mixer's sampling, layers and absolute transforms, the bones
// without a track at their rest pose), so the figure is what a player sees.
// A point at distance D stands for the skin, a weapon or a camera that the
// bone carries: the error of a rotation grows with D, and the error of a
// bone's origin grows with the bones below it, so the bound holds through
// the whole hierarchy.
//
// The optimiser removes keyframes while the error stays within a tolerance
// T. It keeps the first and last keyframe of every track (so the wrap from
// the last keyframe back to the first, and the stretch before the first, are
// untouched) and makes a track whose poses T lets stand for one of its
// keyframes a track of that one keyframe (a constant track becomes one key).
// Every removal is checked against the bone and every bone below it at all
// check times it can change, with the bones below as they stand then, so
// the bound holds after each step whatever order the removals come in. It
// refuses to touch tracks it cannot reason about and leaves them as they
// are: a bone with several tracks (the mixer blends them), bone ids that
// name no bone or that the absolute-transform walk does not reach, key
// times that do not ascend or are NaN, a track with scales (the
// optimiser's own model of the pose has none, so it keeps their keys). The result is measured once
// more by the check; should it exceed T (a skeleton whose child lists disagree with its parent ids
// poses otherwise than the optimiser assumes), the raw clip is returned unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kynema/coreanimation.h"
#include "kynema/coreskeleton.h"
#include "offline/writers.h"

// Where a clip is furthest from its raw form.
struct KynAnimationError {
    double worst = 0.0;   // the largest distance, in the skeleton's units
    int32_t boneId = -1;  // the bone it is on; -1 when nothing was compared
    float time = 0.0f;    // seconds
    int point = 0;        // 0 the bone's origin, 1 .. 3 the point along its x, y, z axis
};

// The largest side of the box around the rest pose's bone origins (the
// height of a standing character, whichever axis is up); 1 for a skeleton
// whose rest pose has no extent, so that the defaults below stay usable.
float RestPoseHeight(const KynCoreSkeleton& skeleton);
// The defaults of the optimiser relative to the rest-pose height H: a
// tolerance of H * 5.6e-5 (0.1 mm on a 1.8 m character) at a distance of
// H / 18 (10 cm).
inline float DefaultTolerance(float height) {
    return static_cast<float>(double(height) * 5.6e-5);
}
inline float DefaultDistance(float height) {
    return static_cast<float>(double(height) / 18.0);
}

// The check times of a clip, ascending, each once.
std::vector<float> ErrorCheckTimes(const KynCoreAnimation& reference);

// The error of `candidate` against `reference` on the check times of
// `reference`, with points at `distance`. A NaN distance between two points
// counts as the worst (its worst is NaN). The two clips are sampled with
// the same duration, the reference's.
KynAnimationError MeasureAnimationError(const KynCoreSkeleton& skeleton,
                                        const KynCoreAnimation& reference,
                                        const KynCoreAnimation& candidate, float distance);

// The clip with keyframes removed while the error against `raw` stays
// within `tolerance` (0 keeps every keyframe whose removal changes a point
// at a check time). Markers, curves and the duration are kept.
KynCoreAnimation OptimizeAnimation(const KynCoreSkeleton& skeleton, const KynCoreAnimation& raw,
                                   float tolerance, float distance);

// The keyframes of every track together.
size_t CountKeyframes(const KynCoreAnimation& animation);

// Compact tracks (the version-800 and 900 animation files,
// kynema/coreanimation.h).
//
// The codes of every keyframe: a translation key and a rotation key at each
// keyframe's time, each track's translations within their own range, the
// rotations normalised. Time units are frames when every key time decodes
// from them to itself: frames per second (the whole number nearest the
// smallest gap between key times), else frames of the smallest key time
// (a negative time rate); else frames within a thousandth of one at the
// whole rate or at the mean gap of the longest track; else fractions of the
// duration. A track that holds scale keeps its scales as a scale channel,
// coded as the translations, and the result is packed (version 800 holds
// no scale). Throws std::invalid_argument for a clip the layout cannot
// hold: key times outside 0 .. duration, not ascending or closer than a
// time unit; values that are not finite; a rotation of length 0; curves.
KynCompactAnimation QuantizeAnimation(const KynCoreAnimation& animation);
// The keyframes a file of these codes reads as: the library's reader on the
// writer's bytes.
KynCoreAnimation DecodeCompactAnimation(const KynCompactAnimation& compact);
// QuantizeAnimation of `raw`, then its translation and rotation keys
// removed apart, as OptimizeAnimation removes keyframes, while the decoded
// clip stays within `tolerance` of `raw`: the error of the quantisation is
// measured with that of the removals. The rotations are quantised parents
// first, each over its parent as quantised (its model-space rotation made
// the raw one) and rounded, of the eight codes around it, to the one that
// keeps its points and the origins below it nearest the raw ones, so that
// the roundings of a chain do not add up along it. Where the quantisation alone exceeds
// the tolerance (a tolerance finer than 16 bits of a track's range) nothing
// near it is removed, and the measured figure (MeasureAnimationError on
// DecodeCompactAnimation of the result) says by how much. A track that
// holds scale keeps all its keys, as OptimizeAnimation keeps its keyframes.
KynCompactAnimation OptimizeCompactAnimation(const KynCoreSkeleton& skeleton,
                                             const KynCoreAnimation& raw, float tolerance,
                                             float distance);
