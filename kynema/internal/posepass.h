// SPDX-License-Identifier: MIT
// The pose pass's tables, worked out once per core animation by its
// Prepare(), and the keyframe search carried from track to track.
#pragma once

#include <cstddef>
#include <vector>

#include "kynema/coreanimation.h"
#include "kynema/internal/slerp.h"
#include "kynema/math.h"

class KynAnimation;

// What the pose pass samples of a core animation: its tracks as they were
// when it was prepared, and what it needs beyond their keyframes: per track
// whether its key times ascend (no NaN, never decreasing) and the
// factor-independent part of the slerp of every keyframe pair. Track t with
// n keyframes has the pairs p = 1 .. n at pairs[pairStart[t] + p - 1]: pair
// p < n goes from keyframe p - 1 to p, pair n from the last keyframe to the
// first (the wrap at the duration). Immutable once made, so a pass reads it
// from any thread; a track is always sampled with the tables of its own
// keyframes.
struct KynAnimationTables {
    explicit KynAnimationTables(const KynCoreAnimation& coreAnimation);

    KynCoreTracks tracks;
    std::vector<bool> ascending;
    // Per track the first track of a run of neighbours with ascending key
    // times equal to its own (tracks exported together mostly share their
    // key times), or the track itself: such tracks find the same keyframes.
    std::vector<int> timesTrack;
    std::vector<size_t> pairStart;  // track count + 1 entries
    std::vector<KynSlerpSetup> pairs;
};

// Where a time falls among the keyframes of a track, kept by the pose pass
// for the next track with the same key times.
struct KynKeyframeSpot {
    int timesTrack = -1;  // KynAnimationTables::timesTrack of the track searched, -1 none
    float time = 0.0f;
    int index = 0;        // the first keyframe later than time
    float factor = 0.0f;  // the interpolation factor between the keyframes around it
};

// KynAnimation::SampleTrack for several tracks at one time T: `spot` carries
// the keyframe search and the factor over to the next track with the same
// key times, which then skips both (start with a default spot).
bool KynSampleTrack(const KynAnimation& animation, int trackIndex, float T, KynKeyframeSpot& spot,
                    KynVector& translation, KynQuaternion& rotation);
