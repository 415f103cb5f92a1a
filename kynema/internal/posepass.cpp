/*
 * Builds the tables that the pose pass samples. Prepare constructs them from a copy of the
 * animation's tracks, then hands them over whole, so a change to the keyframes needs another
 * Prepare.
 */
#include "kynema/internal/posepass.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

bool TimesAscend(const KynCoreKeyframes& keyframes) {
    for (size_t i = 0; i < keyframes.size(); ++i) {
        // NaN compares false both ways, so the test below would accept 1, NaN, 0.
        if (std::isnan(keyframes[i].time)) return false;
        if (i > 0 && keyframes[i].time < keyframes[i - 1].time) return false;
    }
    return true;
}

}  // namespace

KynAnimationTables::KynAnimationTables(const KynCoreAnimation& coreAnimation)
    : tracks(coreAnimation.coreTracks) {
    size_t total = 0;
    for (const KynCoreTrack& track : tracks) total += track.coreKeyframes.size();
    ascending.reserve(tracks.size());
    timesTrack.reserve(tracks.size());
    pairStart.reserve(tracks.size() + 1);
    pairs.reserve(total);
    for (const KynCoreTrack& track : tracks) {
        const KynCoreKeyframes& keys = track.coreKeyframes;
        ascending.push_back(TimesAscend(keys));
        const int self = static_cast<int>(timesTrack.size());
        int same = self;
        if (self > 0 && ascending.back()) {
            // The previous entry already names its run's first track: key times A, A, B, A give 0,
            // 0, 2, 3.
            const int previous = timesTrack.back();
            const KynCoreKeyframes& other = tracks[previous].coreKeyframes;
            // Equal sizes must be checked first, since std::equal reads as many keyframes from
            // other as keys has.
            if (ascending[previous] && other.size() == keys.size() &&
                std::equal(keys.begin(), keys.end(), other.begin(),
                           [](const KynCoreKeyframe& a, const KynCoreKeyframe& b) {
                               return a.time == b.time;
                           }))
                same = previous;
        }
        timesTrack.push_back(same);
        pairStart.push_back(pairs.size());
        const size_t n = keys.size();
        // Tracks of 3, 0 and 1 keyframes give pairStart 0, 3, 3, 4; a lone keyframe pairs with
        // itself.
        for (size_t p = 1; p <= n; ++p)
            pairs.push_back(KynPrepareSlerp(keys[p - 1].rotation, keys[p == n ? 0 : p].rotation));
    }
    pairStart.push_back(pairs.size());
    holdsScale = coreAnimation.HasScale();
}

void KynCoreAnimation::Prepare() {
    poseTables.Set(std::make_shared<const KynAnimationTables>(*this));
}
