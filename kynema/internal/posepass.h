// SPDX-License-Identifier: MIT
// The pose pass's tables, worked out once per core animation by its
// Prepare(), and the keyframe search carried from track to track.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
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
    bool holdsScale = false;  // some track holds scale (KynCoreTrack::HoldsScale)
};

// Where a time falls among the keyframes of a track, kept by the pose pass
// for the next track with the same key times.
struct KynKeyframeSpot {
    int timesTrack = -1;  // KynAnimationTables::timesTrack of the track searched, -1 none
    float time = 0.0f;
    int index = 0;        // the first keyframe later than time
    float factor = 0.0f;  // the interpolation factor between the keyframes around it
};

// What sampling reads of the tables: the same for every track of a pass,
// so gathered once.
struct KynSampleContext {
    const KynAnimationTables* tables;
    const KynCoreTrack* tracks;
    size_t trackCount;  // the tracks sampled: those of the tables, or fewer
    const size_t* pairStart;
    const int* timesTrack;
    const KynSlerpSetup* pairs;
    float duration;
};

// The context of every track of `tables`, sampled with `duration`.
inline KynSampleContext KynContextOf(const KynAnimationTables& tables, float duration) {
    return {&tables,
            tables.tracks.data(),
            tables.tracks.size(),
            tables.pairStart.data(),
            tables.timesTrack.data(),
            tables.pairs.data(),
            duration};
}

// The first index whose keyframe time is greater than T (n when there is
// none; NaN compares false, so a NaN T gives n).
// The search starts from lastIndex, the answer for the track last time,
// and leaves its answer there. Out of line: most samples find their
// keyframes through the spot of the track before (KynPrepareTrackSample).
[[gnu::noinline]] inline int KynFindKeyframe(const KynCoreKeyframes& keys, bool ascending,
                                             int& lastIndex, float T) {
    const int n = static_cast<int>(keys.size());
    if (!ascending) {
        int i = 0;
        while (i < n && !(keys[i].time > T)) ++i;
        return i;
    }
    // With ascending times, i is the answer exactly when the keyframe before
    // it is not later than T and keyframe i is. The search gallops from the
    // last answer toward T (time mostly moves on by a few keyframes), then
    // bisects the stretch it found.
    auto later = [](float t, const KynCoreKeyframe& k) { return t < k.time; };
    const KynCoreKeyframe* begin = keys.data();
    ptrdiff_t i = std::min(lastIndex, n);  // any start is safe
    if (i > 0 && keys[i - 1].time > T) {
        ptrdiff_t hi = i - 1;  // keys[hi] is later than T
        ptrdiff_t step = 1;
        while (hi - step >= 0 && keys[hi - step].time > T) {
            hi -= step;
            step *= 2;
        }
        const ptrdiff_t lo = std::max<ptrdiff_t>(0, hi - step + 1);
        i = std::upper_bound(begin + lo, begin + hi, T, later) - begin;
    } else if (i < n && !(keys[i].time > T)) {
        ptrdiff_t lo = i + 1;  // no keyframe before lo is later than T
        ptrdiff_t step = 1;
        while (lo + step - 1 < n && !(keys[lo + step - 1].time > T)) {
            lo += step;
            step *= 2;
        }
        const ptrdiff_t hi = std::min<ptrdiff_t>(lo + step - 1, n);
        i = std::upper_bound(begin + lo, begin + hi, T, later) - begin;
    }
    lastIndex = static_cast<int>(i);
    return static_cast<int>(i);
}

// The pose of track t (below context.trackCount) at time T as
// KynCoreTrack::Sample gives it, up to the spherical interpolation, which it
// leaves to `job`: rotation holds the keyframe it starts from. False, with
// nothing written, for a track without keyframes. lastIndex is the track's
// keyframe search (KynFindKeyframe). Always inlined into the loops over
// the tracks, which a call per track would slow by a few percent.
[[gnu::always_inline]] inline bool KynPrepareTrackSample(
    const KynSampleContext& context, size_t t, float T, int& lastIndex, KynKeyframeSpot& spot,
    KynVector& translation, KynQuaternion& rotation, KynSlerpJob& job) {
    const KynCoreTrack& track = context.tracks[t];
    const KynCoreKeyframes& keys = track.coreKeyframes;
    if (keys.empty()) return false;
    const int n = static_cast<int>(keys.size());
    const int timesTrack = context.timesTrack[t];
    const bool found = spot.timesTrack == timesTrack && spot.index <= n &&
                       std::memcmp(&spot.time, &T, sizeof T) == 0;
    if (!found) {
        const int i = KynFindKeyframe(keys, context.tables->ascending[t], lastIndex, T);
        // After the last keyframe the pose runs back to the first, reached at
        // the duration; before the first it comes from the last.
        const float start = keys[i == 0 || i == n ? n - 1 : i - 1].time;
        const float end = i == n ? context.duration : keys[i].time;
        // A keyframe at its own end spans no time and holds its pose, as in
        // KynCoreTrack::Sample.
        const double span = double(end) - double(start);
        spot = {timesTrack, T, i,
                span == 0.0 ? 0.0f : static_cast<float>((double(T) - double(start)) / span)};
    }
    const int i = spot.index;
    const float factor = spot.factor;
    const KynCoreKeyframe& prev = keys[i == 0 || i == n ? n - 1 : i - 1];
    const KynCoreKeyframe& next = keys[i == n ? 0 : i];
    KynVector lerped = prev.translation;
    lerped.Lerp(factor, next.translation);
    translation = lerped;
    rotation = prev.rotation;
    const int pair = i == 0 ? n : i;
    job.setup = context.pairs[context.pairStart[t] + pair - 1];
    job.factor = factor;
    job.q = &rotation;
    job.to = &next.rotation;
    return true;
}

// The scale of `track` where KynPrepareTrackSample of it left `spot`:
// interpolated as its translation was, or `rest` for a track that holds
// no scale.
inline KynVector KynTrackScale(const KynCoreTrack& track, const KynKeyframeSpot& spot,
                               const KynVector& rest) {
    if (!track.HoldsScale()) return rest;
    const std::vector<KynVector>& scales = track.keyframeScales;
    const int n = static_cast<int>(scales.size());
    const int i = spot.index;
    KynVector scale = scales[static_cast<size_t>(i == 0 || i == n ? n - 1 : i - 1)];
    scale.Lerp(spot.factor, scales[static_cast<size_t>(i == n ? 0 : i)]);
    return scale;
}

// KynAnimation::SampleTrack for several tracks at one time T: `spot` carries
// the keyframe search and the factor over to the next track with the same
// key times, which then skips both (start with a default spot).
bool KynSampleTrack(const KynAnimation& animation, int trackIndex, float T, KynKeyframeSpot& spot,
                    KynVector& translation, KynQuaternion& rotation);
