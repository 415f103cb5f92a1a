#include "kynema/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>

#include "kynema/coreanimation.h"
#include "kynema/coremodel.h"
#include "kynema/internal/posepass.h"
#include "kynema/internal/slerp.h"
#include "kynema/model.h"
#include "kynema/skeleton.h"

namespace {

bool TimesAscend(const KynCoreKeyframes& keyframes) {
    for (size_t i = 0; i < keyframes.size(); ++i) {
        if (std::isnan(keyframes[i].time)) return false;
        if (i > 0 && keyframes[i].time < keyframes[i - 1].time) return false;
    }
    return true;
}

// Wraps a clock time t into [0, d) for d > 0 and returns the laps taken off
// (negative for a time before 0): t before = t after + laps * d. Times at or
// after d are wrapped by FloatMod as they always were.
double WrapClock(float& t, float d) {
    if (t >= d) {
        const double laps = std::trunc(double(t) / double(d));
        t = FloatMod(t, d);
        return laps;
    }
    if (!(t < 0.0f) || !(d > 0.0f)) return 0.0;
    double laps = std::floor(double(t) / double(d));
    t = static_cast<float>(double(t) - laps * double(d));
    if (t >= d) {  // rounded up to d
        t = 0.0f;
        laps += 1.0;
    }
    return laps;
}

}  // namespace

KynAnimationTables::KynAnimationTables(const KynCoreAnimation& coreAnimation) {
    const KynCoreTracks& tracks = coreAnimation.coreTracks;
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
            const int previous = timesTrack.back();
            const KynCoreKeyframes& other = tracks[previous].coreKeyframes;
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
        for (size_t p = 1; p <= n; ++p)
            pairs.push_back(KynPrepareSlerp(keys[p - 1].rotation, keys[p == n ? 0 : p].rotation));
    }
    pairStart.push_back(pairs.size());
}

struct KynAnimation::SampleContext {
    const KynCoreTrack* tracks;
    size_t trackCount;  // the core tracks that have an entry in lastIndexes
    const size_t* pairStart;
    size_t tabledCount;  // the tracks the tables cover
    const int* timesTrack;
    const KynSlerpSetup* pairs;
};

KynAnimation::KynAnimation(const KynCoreAnimation* core, const KynAnimationTables* animationTables,
                           int id, KynAnimationState initialState)
    : coreAnimation(core), animationId(id), state(initialState), tables(animationTables) {
    lastIndexes.assign(coreAnimation->coreTracks.size(), 0);
}

// The first index whose keyframe time is greater than T (n when there is
// none; NaN compares false, so a NaN T gives n).
int KynAnimation::FindKeyframe(const KynCoreTrack& track, bool ascending, int& lastIndex,
                               float T) const {
    const KynCoreKeyframes& keys = track.coreKeyframes;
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
    ptrdiff_t i = std::min(lastIndex, n);  // n may have shrunk since (changed core data)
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

bool KynAnimation::SampleTrack(int trackIndex, float T, KynVector& translation,
                               KynQuaternion& rotation) const {
    KynKeyframeSpot spot;
    return KynSampleTrack(*this, trackIndex, T, spot, translation, rotation);
}

bool KynSampleTrack(const KynAnimation& animation, int trackIndex, float T, KynKeyframeSpot& spot,
                    KynVector& translation, KynQuaternion& rotation) {
    const KynAnimation::SampleContext context = animation.Context();
    if (trackIndex < 0 || static_cast<size_t>(trackIndex) >= context.trackCount) return false;
    KynSlerpJob job;
    if (!animation.PrepareSample(context, static_cast<size_t>(trackIndex), T, spot, translation,
                                 rotation, job))
        return false;
    KynFinishSlerp(job.setup, job.factor, rotation, *job.to);
    return true;
}

KynAnimation::SampleContext KynAnimation::Context() const {
    const KynCoreTracks& tracks = coreAnimation->coreTracks;
    return {tracks.data(),
            std::min(tracks.size(), lastIndexes.size()),
            tables->pairStart.data(),
            tables->pairStart.size() - 1,
            tables->timesTrack.data(),
            tables->pairs.data()};
}

float KynAnimation::GetBoneWeight(int boneId) const {
    if (boneId < 0 || static_cast<size_t>(boneId) >= boneWeights.size()) return 1.0f;
    return boneWeights[static_cast<size_t>(boneId)];
}

void KynAnimation::MakeAdditive(std::optional<float> referenceTime) {
    additive = true;
    const KynCoreTracks& tracks = coreAnimation->coreTracks;
    reference.assign(tracks.size(), {});
    for (size_t t = 0; t < tracks.size(); ++t) {
        const KynCoreKeyframes& keys = tracks[t].coreKeyframes;
        Reference& pose = reference[t];
        if (keys.empty()) continue;
        if (referenceTime) {
            pose.valid =
                SampleTrack(static_cast<int>(t), *referenceTime, pose.translation, pose.rotation);
        } else {
            pose = {keys[0].translation, keys[0].rotation, true};
        }
    }
}

// Track t is below context.trackCount.
inline bool KynAnimation::PrepareSample(const SampleContext& context, size_t t, float T,
                                        KynKeyframeSpot& spot, KynVector& translation,
                                        KynQuaternion& rotation, KynSlerpJob& job) const {
    const KynCoreTrack& track = context.tracks[t];
    const KynCoreKeyframes& keys = track.coreKeyframes;
    if (keys.empty()) return false;
    const int n = static_cast<int>(keys.size());
    // A track whose keyframe count no longer matches the tables (its core
    // animation was changed after they were made) is worked out on the spot.
    const bool tabled =
        t < context.tabledCount && context.pairStart[t + 1] - context.pairStart[t] == keys.size();
    const int timesTrack = tabled ? context.timesTrack[t] : static_cast<int>(t);
    const bool found = tabled && spot.timesTrack == timesTrack && spot.index <= n &&
                       std::memcmp(&spot.time, &T, sizeof T) == 0;
    if (!found) {
        const bool ascending = tabled ? tables->ascending[t] : TimesAscend(keys);
        const int i = FindKeyframe(track, ascending, lastIndexes[t], T);
        // After the last keyframe the pose runs back to the first, reached at
        // the duration; before the first it comes from the last.
        const float start = keys[i == 0 || i == n ? n - 1 : i - 1].time;
        const float end = i == n ? coreAnimation->duration : keys[i].time;
        // A keyframe at its own end spans no time and holds its pose, as in
        // KynCoreTrack::Sample. Only a search on tabled keyframes is passed on.
        const double span = double(end) - double(start);
        spot = {tabled ? timesTrack : -1, T, i,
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
    job.setup = tabled ? context.pairs[context.pairStart[t] + pair - 1]
                       : KynPrepareSlerp(prev.rotation, next.rotation);
    job.factor = factor;
    job.q = &rotation;
    job.to = &next.rotation;
    return true;
}

KynAnimationCycle::KynAnimationCycle(const KynCoreAnimation* core,
                                     const KynAnimationTables* animationTables, int id)
    : KynAnimation(core, animationTables, id, KynAnimationState::Synchronized) {}

bool KynAnimationCycle::SetTarget(float weight, float delay) {
    targetWeight = weight;
    fadeRemaining = delay;
    return true;
}

void KynAnimationCycle::Desynchronize(float t, float d) {
    if (state == KynAnimationState::FreeRunning) return;
    if (d == 0.0f) {
        timeScale = 1.0f;
        time = 0.0f;
    } else {
        timeScale = static_cast<float>(double(coreAnimation->duration) / double(d));
        time = static_cast<float>(double(t) * double(timeScale));
    }
    state = KynAnimationState::FreeRunning;
}

bool KynAnimationCycle::Advance(float dt) {
    if (fadeRemaining > dt) {
        const float f = static_cast<float>(double(dt) / double(fadeRemaining));
        weight = static_cast<float>((1.0 - double(f)) * double(weight) +
                                    double(f) * double(targetWeight));
        fadeRemaining = static_cast<float>(double(fadeRemaining) - double(dt));
    } else {
        weight = targetWeight;
        fadeRemaining = 0.0f;
        if (weight == 0.0f) return false;
    }
    if (state == KynAnimationState::FreeRunning) {
        const float duration = coreAnimation->duration;
        span.from = time;
        span.to = double(time) + double(dt) * Rate();
        time = static_cast<float>(span.to);
        const double laps = WrapClock(time, duration);
        // The span ends where the wrapped time stands, in the lap it reached.
        span.to = double(time) + laps * double(duration);
    }
    return true;
}

KynAnimationAction::KynAnimationAction(const KynCoreAnimation* core,
                                       const KynAnimationTables* animationTables, int id)
    : KynAnimation(core, animationTables, id, KynAnimationState::None) {}

bool KynAnimationAction::Start(float fadeIn, float fadeOut) {
    state = KynAnimationState::FadingIn;
    weight = 0.0f;
    fadeInTime = fadeIn;
    fadeOutTime = fadeOut;
    time = 0.0f;
    return true;
}

bool KynAnimationAction::Advance(float dt) {
    const double duration = coreAnimation->duration;
    const double step = double(dt) * Rate();
    span = {time, 0.0, false};
    time = static_cast<float>(double(time) + step);
    span.to = time;
    if (step < 0.0) {
        span.throughEnd = !SetEnvelope();
        return !span.throughEnd;
    }
    if (state == KynAnimationState::FadingIn) {
        if (time >= fadeInTime) {
            state = KynAnimationState::Playing;
            weight = 1.0f;
        } else {
            weight = static_cast<float>(double(time) / double(fadeInTime));
        }
    }
    if (state == KynAnimationState::Playing) {
        if (!(duration - double(fadeOutTime) > double(time))) state = KynAnimationState::FadingOut;
    }
    if (state == KynAnimationState::FadingOut) {
        if (double(time) >= duration) {
            weight = 0.0f;
            span.throughEnd = true;
            return false;
        }
        weight = static_cast<float>((duration - double(time)) / double(fadeOutTime));
    }
    return true;
}

bool KynAnimationAction::SetEnvelope() {
    const double duration = coreAnimation->duration;
    if (!(time > 0.0f)) {
        weight = 0.0f;
        return false;
    }
    if (time < fadeInTime) {
        state = KynAnimationState::FadingIn;
        weight = static_cast<float>(double(time) / double(fadeInTime));
    } else if (duration - double(fadeOutTime) > double(time)) {
        state = KynAnimationState::Playing;
        weight = 1.0f;
    } else {
        state = KynAnimationState::FadingOut;
        weight = double(time) >= duration
                     ? 0.0f
                     : static_cast<float>((duration - double(time)) / double(fadeOutTime));
    }
    return true;
}

void KynAnimationAction::Seek(float t) {
    const float duration = coreAnimation->duration;
    time = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, std::max(duration, 0.0f));
    if (!SetEnvelope()) {
        // At the start: as just started.
        state = KynAnimationState::FadingIn;
        weight = 0.0f;
    }
}

KynMixer::KynMixer(KynModel* owner) : model(owner) {
    animationSlots.assign(model->GetCoreModel()->GetCoreAnimationCount(), nullptr);
}

KynMixer::~KynMixer() = default;

const KynAnimationTables* KynMixer::TablesOf(int animationId, const KynCoreAnimation* core) {
    if (static_cast<size_t>(animationId) >= tables.size())
        tables.resize(static_cast<size_t>(animationId) + 1);
    std::shared_ptr<const KynAnimationTables>& entry = tables[animationId];
    if (entry == nullptr)
        entry = core->poseTables.Get(
            [core] { return std::make_shared<const KynAnimationTables>(*core); });
    return entry.get();
}

const KynAnimationCycle* KynMixer::GetSlot(int animationId) const {
    if (animationId < 0 || animationId >= static_cast<int>(animationSlots.size())) return nullptr;
    return animationSlots[animationId];
}

bool KynMixer::BlendCycle(int animationId, float weight, float delay) {
    return Blend(animationId, weight, delay, false, std::nullopt);
}

bool KynMixer::BlendAdditiveCycle(int animationId, float weight, float delay,
                                  std::optional<float> referenceTime) {
    return Blend(animationId, weight, delay, true, referenceTime);
}

bool KynMixer::Blend(int animationId, float weight, float delay, bool additive,
                     std::optional<float> referenceTime) {
    if (animationId < 0 || animationId >= static_cast<int>(animationSlots.size())) return false;
    const KynCoreAnimation* core = model->GetCoreModel()->GetCoreAnimation(animationId);
    if (core == nullptr) return false;
    KynAnimationCycle*& slot = animationSlots[animationId];
    KynAnimationCycle* cycle = slot;
    if (additive && cycle != nullptr && !cycle->IsAdditive()) return false;
    if (cycle == nullptr) {
        if (weight == 0.0f) return true;
        cycles.insert(cycles.begin(), std::make_unique<KynAnimationCycle>(
                                          core, TablesOf(animationId, core), animationId));
        cycle = cycles.front().get();
        slot = cycle;
        if (additive) {
            // On its own clock from 0, its reference time within its duration.
            cycle->state = KynAnimationState::FreeRunning;
            if (referenceTime && core->duration > 0.0f) WrapClock(*referenceTime, core->duration);
            cycle->MakeAdditive(referenceTime);
        }
    } else if (weight == 0.0f) {
        slot = nullptr;  // fades out on the shared clock, then is removed
    }
    return cycle->SetTarget(weight, delay);
}

bool KynMixer::ClearCycle(int animationId, float delay) {
    if (animationId < 0 || animationId >= static_cast<int>(animationSlots.size())) return false;
    KynAnimationCycle* cycle = animationSlots[animationId];
    if (cycle == nullptr) return true;
    animationSlots[animationId] = nullptr;
    if (cycle->GetState() == KynAnimationState::Synchronized) {
        cycle->speed = clockSpeed;
        cycle->paused = clockPaused;
    }
    cycle->Desynchronize(cycleTime, cycleDuration);
    return cycle->SetTarget(0.0f, delay);
}

bool KynMixer::ExecuteAction(int animationId, float fadeInTime, float fadeOutTime) {
    const KynCoreAnimation* core = model->GetCoreModel()->GetCoreAnimation(animationId);
    if (core == nullptr) return false;
    actions.insert(actions.begin(), std::make_unique<KynAnimationAction>(
                                        core, TablesOf(animationId, core), animationId));
    // Every action may end in one update.
    endedActions.reserve(actions.size());
    endedSpans.reserve(actions.size());
    return actions.front()->Start(fadeInTime, fadeOutTime);
}

bool KynMixer::ExecuteAdditiveAction(int animationId, float fadeInTime, float fadeOutTime,
                                     std::optional<float> referenceTime) {
    if (!ExecuteAction(animationId, fadeInTime, fadeOutTime)) return false;
    KynAnimationAction& action = *actions.front();
    if (referenceTime)
        referenceTime = std::isnan(*referenceTime)
                            ? 0.0f
                            : std::clamp(*referenceTime, 0.0f,
                                         std::max(action.GetCoreAnimation()->duration, 0.0f));
    action.MakeAdditive(referenceTime);
    return true;
}

bool KynMixer::SetBoneWeight(int animationId, int boneId, float weight) {
    const KynSkeleton* skeleton = model->GetSkeleton();
    if (skeleton == nullptr || skeleton->GetBone(boneId) == nullptr) return false;
    auto set = [&](KynAnimation& animation) {
        animation.boneWeights.resize(static_cast<size_t>(skeleton->GetBoneCount()), 1.0f);
        animation.boneWeights[static_cast<size_t>(boneId)] = weight;
    };
    return Control(
        animationId, [&](KynAnimation& animation, KynAnimationAction*) { set(animation); },
        [&](KynAnimationCycle& cycle) { set(cycle); });
}

template <typename Change, typename Clock>
bool KynMixer::Control(int animationId, Change&& change, Clock&& clock) {
    bool found = false;
    if (KynAnimationCycle* cycle = animationId >= 0 && animationId < int(animationSlots.size())
                                       ? animationSlots[animationId]
                                       : nullptr) {
        if (cycle->GetState() == KynAnimationState::Synchronized)
            clock(*cycle);
        else
            change(*cycle, nullptr);
        found = true;
    }
    for (const auto& action : actions) {
        if (action->GetAnimationId() != animationId) continue;
        change(*action, action.get());
        found = true;
    }
    return found;
}

bool KynMixer::SetSpeed(int animationId, float speed) {
    return Control(
        animationId, [&](KynAnimation& animation, KynAnimationAction*) { animation.speed = speed; },
        [&](KynAnimationCycle&) { clockSpeed = speed; });
}

bool KynMixer::Pause(int animationId) {
    return Control(
        animationId, [](KynAnimation& animation, KynAnimationAction*) { animation.paused = true; },
        [&](KynAnimationCycle&) { clockPaused = true; });
}

bool KynMixer::Resume(int animationId) {
    return Control(
        animationId, [](KynAnimation& animation, KynAnimationAction*) { animation.paused = false; },
        [&](KynAnimationCycle&) { clockPaused = false; });
}

bool KynMixer::Seek(int animationId, float time) {
    auto wrapped = [time](const KynAnimation& animation) {
        float t = std::isnan(time) ? 0.0f : time;
        const float duration = animation.GetCoreAnimation()->duration;
        if (!(duration > 0.0f)) return 0.0f;
        WrapClock(t, duration);
        return t;
    };
    return Control(
        animationId,
        [&](KynAnimation& animation, KynAnimationAction* action) {
            if (action != nullptr)
                action->Seek(time);
            else
                animation.time = wrapped(animation);
        },
        [&](KynAnimationCycle& cycle) {
            const float duration = cycle.GetCoreAnimation()->duration;
            if (cycleDuration == 0.0f || !(duration > 0.0f)) return;
            cycleTime = static_cast<float>(double(wrapped(cycle)) / double(duration) *
                                           double(cycleDuration));
            WrapClock(cycleTime, cycleDuration);
        });
}

void KynMixer::AppendMarkers(int animationId, const KynCoreAnimation& animation,
                             const KynAnimation::Span& span, bool wraps,
                             KynMarkerEvents& events) const {
    const KynCoreMarkers& markers = animation.markers;
    const double length = span.to - span.from;
    if (markers.empty() || length == 0.0 || std::isnan(length)) return;
    const double duration = animation.duration;
    auto add = [&](const KynCoreMarker& marker, double at) {
        const double late = std::fabs(span.to - at) / std::fabs(length) * double(lastDeltaTime);
        events.push_back({animationId, &marker, static_cast<float>(late)});
    };
    if (!wraps || !(duration > 0.0)) {
        // Within the one run of the animation; an action passes its end
        // markers only when it ended there.
        for (const KynCoreMarker& marker : markers) {
            const double at = marker.time;
            const bool passed =
                length > 0.0
                    ? span.from <= at && (at < span.to || (span.throughEnd && at <= span.to))
                    : (span.to < at || (span.throughEnd && span.to <= at)) && at <= span.from;
            if (passed) add(marker, at);
        }
        return;
    }
    // A cycle's markers within its duration, lap after lap in the direction
    // of play; markers outside it are never reached.
    auto lap = [&](double start, auto&& visit) {
        for (const KynCoreMarker& marker : markers)
            if (marker.time >= 0.0f && double(marker.time) < duration)
                visit(marker, start + double(marker.time));
    };
    if (length > 0.0) {
        for (double k = std::floor(span.from / duration); k * duration < span.to; ++k)
            lap(k * duration, [&](const KynCoreMarker& marker, double at) {
                if (span.from <= at && at < span.to) add(marker, at);
            });
    } else {
        for (double k = std::floor(span.from / duration); (k + 1.0) * duration > span.to; --k) {
            // Backwards: the markers of a lap from its last.
            for (auto m = markers.rbegin(); m != markers.rend(); ++m) {
                const double at = k * duration + double(m->time);
                if (m->time >= 0.0f && double(m->time) < duration && span.to < at &&
                    at <= span.from)
                    add(*m, at);
            }
        }
    }
}

namespace {

// The turn of a rotation about the vertical axis: the angle of its twist
// about z (v.Rotate(q) is the standard rotation by conj(q)).
double YawOf(const KynQuaternion& q) {
    return 2.0 * std::atan2(-double(q.z), double(q.w));
}

double WrapAngle(double angle) {
    return std::remainder(angle, 2.0 * M_PI);
}

struct Travel {
    double x = 0.0, y = 0.0, z = 0.0, yaw = 0.0;
};

// A lap's travel of `track`: from its pose at 0 to its pose at the
// duration. The yaw is the turn from the one rotation to the other (exactly
// 0 when they are the same), with the whole turns that the keyframes between
// go round added (each step taken the shorter way, as the interpolation
// turns), so that a lap that turns by half a turn or more keeps it.
Travel LapOf(const KynCoreTrack& track, float duration) {
    KynVector start, end;
    KynQuaternion startRotation, endRotation;
    track.Sample(0.0f, duration, start, startRotation);
    track.Sample(duration, duration, end, endRotation);
    KynQuaternion turn(-startRotation.x, -startRotation.y, -startRotation.z, startRotation.w);
    turn.Multiply(endRotation);
    const double direct = WrapAngle(YawOf(turn));
    double stepped = 0.0;
    double previous = YawOf(startRotation);
    for (const KynCoreKeyframe& key : track.coreKeyframes) {
        if (!(key.time > 0.0f && key.time < duration)) continue;
        const double next = YawOf(key.rotation);
        stepped += WrapAngle(next - previous);
        previous = next;
    }
    stepped += WrapAngle(YawOf(endRotation) - previous);
    const double turns = std::round((stepped - direct) / (2.0 * M_PI));
    return {double(end.x) - double(start.x), double(end.y) - double(start.y),
            double(end.z) - double(start.z), direct + 2.0 * M_PI * turns};
}

// Per layer of the pose pass, the weighted sum of the travels and of the
// weights.
struct TravelLayer {
    Travel sum;
    double weight = 0.0;
    // `laps(d)`: how many laps of duration d the animation stands for.
    template <typename Laps>
    void Add(const KynAnimation& animation, int bone, double w, Laps&& laps) {
        const KynCoreAnimation& core = *animation.GetCoreAnimation();
        w *= double(animation.GetBoneWeight(bone));
        if (w == 0.0 || animation.IsAdditive()) return;
        for (const KynCoreTrack& track : core.coreTracks) {
            // The pose pass skips a track without keyframes.
            if (track.coreBoneId != bone || track.coreKeyframes.empty()) continue;
            weight += w;
            if (!(core.duration > 0.0f)) return;
            const Travel lap = LapOf(track, core.duration);
            if (lap.x == 0.0 && lap.y == 0.0 && lap.z == 0.0 && lap.yaw == 0.0) return;
            const double f = w * laps(double(core.duration));
            sum = {sum.x + f * lap.x, sum.y + f * lap.y, sum.z + f * lap.z, sum.yaw + f * lap.yaw};
            return;
        }
    }
};

template <typename OfAction, typename OfCycle>
void BlendLaps(const KynAnimationActions& actions, const KynAnimationCycles& cycles, int boneId,
               OfAction&& ofAction, OfCycle&& ofCycle, KynVector& displacement, float& yaw) {
    TravelLayer actionLayer, cycleLayer;
    for (const auto& action : actions)
        actionLayer.Add(*action, boneId, action->GetWeight(),
                        [&](double d) { return ofAction(*action, d); });
    for (const auto& cycle : cycles)
        cycleLayer.Add(*cycle, boneId, cycle->GetWeight(),
                       [&](double d) { return ofCycle(*cycle, d); });
    const double locked = std::min(actionLayer.weight, 1.0);
    const double below = std::clamp(cycleLayer.weight, 0.0, 1.0 - locked);
    Travel total;
    for (const auto& [layer, share] : {std::pair{&actionLayer, locked}, {&cycleLayer, below}}) {
        if (!(layer->weight > 0.0) || !(share > 0.0)) continue;
        const double f = share / layer->weight / (locked + below);
        total = {total.x + f * layer->sum.x, total.y + f * layer->sum.y, total.z + f * layer->sum.z,
                 total.yaw + f * layer->sum.yaw};
    }
    displacement = KynVector(static_cast<float>(total.x), static_cast<float>(total.y),
                             static_cast<float>(total.z));
    yaw = static_cast<float>(total.yaw);
}

// An action's time in laps of its duration d, held within the one lap.
double ActionLaps(double time, double d) {
    return std::clamp(time, 0.0, d) / d;
}

}  // namespace

void KynMixer::GetTravel(int boneId, KynVector& displacement, float& yaw) const {
    // The laps between the times the last advance went from and to.
    BlendLaps(
        actions, cycles, boneId,
        [](const KynAnimationAction& action, double d) {
            return ActionLaps(action.span.to, d) - ActionLaps(action.span.from, d);
        },
        [](const KynAnimationCycle& cycle, double d) {
            return (cycle.span.to - cycle.span.from) / d;
        },
        displacement, yaw);
}

void KynMixer::GetPhaseTravel(int boneId, KynVector& offset, float& yaw) const {
    BlendLaps(
        actions, cycles, boneId,
        [](const KynAnimationAction& action, double d) { return ActionLaps(action.GetTime(), d); },
        [this](const KynAnimationCycle& cycle, double d) { return SampleTimeOf(cycle) / d; },
        offset, yaw);
}

void KynMixer::CollectMarkers(KynMarkerEvents& events) const {
    events.clear();
    for (const auto& cycle : cycles)
        AppendMarkers(cycle->GetAnimationId(), *cycle->GetCoreAnimation(), cycle->span, true,
                      events);
    for (const auto& action : actions)
        AppendMarkers(action->GetAnimationId(), *action->GetCoreAnimation(), action->span, false,
                      events);
    for (const EndedAction& ended : endedSpans)
        AppendMarkers(ended.animationId, *ended.coreAnimation, ended.span, false, events);
    // Earliest first, then by animation and marker order: a total order, so
    // the unstable (and allocation-free) sort gives one result.
    std::sort(events.begin(), events.end(), [](const KynMarkerEvent& a, const KynMarkerEvent& b) {
        if (a.late != b.late) return a.late > b.late;
        if (a.animationId != b.animationId) return a.animationId < b.animationId;
        return std::less<const KynCoreMarker*>()(a.marker, b.marker);
    });
}

void KynMixer::AdvanceAnimations(float dt) {
    lastDeltaTime = dt;
    endedActions.clear();
    endedSpans.clear();
    // The clock wraps against the duration of the previous frame.
    const double startPhase =
        cycleDuration == 0.0f ? 0.0 : double(cycleTime) / double(cycleDuration);
    double laps = 0.0;
    if (cycleDuration == 0.0f) {
        cycleTime = 0.0f;
    } else {
        const double rate = clockPaused ? 0.0 : double(clockSpeed);
        cycleTime = static_cast<float>(double(cycleTime) + double(dt) * rate);
        laps = WrapClock(cycleTime, cycleDuration);
    }

    for (auto it = actions.begin(); it != actions.end();) {
        KynAnimationAction& action = **it;
        if (action.Advance(dt)) {
            ++it;
            continue;
        }
        endedActions.push_back(action.GetAnimationId());
        endedSpans.push_back({action.GetAnimationId(), action.GetCoreAnimation(), action.span});
        it = actions.erase(it);
    }

    float weightSum = 0.0f;
    float durationSum = 0.0f;
    for (auto it = cycles.begin(); it != cycles.end();) {
        KynAnimationCycle& cycle = **it;
        if (!cycle.Advance(dt)) {
            it = cycles.erase(it);
            continue;
        }
        if (cycle.GetState() == KynAnimationState::Synchronized) {
            weightSum = static_cast<float>(double(weightSum) + double(cycle.GetWeight()));
            durationSum = static_cast<float>(double(durationSum) +
                                             double(cycle.GetWeight()) *
                                                 double(cycle.GetCoreAnimation()->duration));
        }
        ++it;
    }
    cycleDuration =
        weightSum > 0.0f ? static_cast<float>(double(durationSum) / double(weightSum)) : 0.0f;
    // The synchronized cycles went from the phase the last pose showed to
    // the one the coming pose shows, laps included.
    const double endPhase =
        laps + (cycleDuration == 0.0f ? 0.0 : double(cycleTime) / double(cycleDuration));
    for (const auto& cycle : cycles) {
        if (cycle->GetState() != KynAnimationState::Synchronized) continue;
        const double duration = cycle->GetCoreAnimation()->duration;
        cycle->span = {startPhase * duration, endPhase * duration, false};
    }
}

// Tracks sampled and blended together, a multiple of the slerp group.
constexpr size_t kSampleStretch = 4 * kKynSlerpGroup;
// Plain bytes hold them without construction (SampleAnimation).
static_assert(std::is_trivially_copyable_v<KynBoneSample> &&
              std::is_trivially_copyable_v<KynSlerpJob>);

template <typename Use>
void KynMixer::SampleAnimation(const KynAnimation& animation, float sampleTime, Use&& use) {
    KynSkeleton& skeleton = *model->GetSkeleton();
    const KynAnimation::SampleContext context = animation.Context();
    // The tracks the core animation had when the animation was made; tracks
    // added since are not sampled.
    const size_t count = context.trackCount;
    // The bones looked up in a local copy of the list: the stores of the
    // loop could change it as far as the compiler knows, which would reload
    // it for every track.
    const int boneCount = skeleton.GetBoneCount();
    KynBone* const bones = boneCount > 0 ? skeleton.GetBone(0) : nullptr;
    KynKeyframeSpot spot;
    // Room for a stretch's samples and jobs, left as it is: every entry is
    // written before it is read, and arrays of them would be cleared on
    // every call, which costs the pass over a small skeleton a few percent.
    alignas(KynBoneSample) std::byte sampleRoom[sizeof(KynBoneSample) * kSampleStretch];
    alignas(KynSlerpJob) std::byte jobRoom[sizeof(KynSlerpJob) * kSampleStretch];
    KynBoneSample* const samples = std::launder(reinterpret_cast<KynBoneSample*>(sampleRoom));
    KynSlerpJob* const jobs = std::launder(reinterpret_cast<KynSlerpJob*>(jobRoom));
    // Per stretch all samples first, their rotations finished together,
    // then all blends: the samples of different tracks do not depend on
    // each other, nor do the blends into different bones, so they run side
    // by side.
    for (size_t first = 0; first < count; first += kSampleStretch) {
        const size_t stretch = std::min(kSampleStretch, count - first);
        size_t jobCount = 0;
        for (size_t i = 0; i < stretch; ++i) {
            KynBoneSample& sample = samples[i];
            const int boneId = context.tracks[first + i].coreBoneId;
            KynBone* bone = boneId >= 0 && boneId < boneCount ? bones + boneId : nullptr;
            if (bone != nullptr &&
                !animation.PrepareSample(context, first + i, sampleTime, spot, sample.translation,
                                         sample.rotation, jobs[jobCount]))
                bone = nullptr;
            sample.bone = bone;
            if (bone != nullptr) ++jobCount;
        }
        KynFinishSlerps(jobs, jobCount);
        use(static_cast<const KynBoneSample*>(samples), first, stretch);
    }
}

void KynMixer::BlendAnimation(const KynAnimation& animation, float sampleTime, float weight) {
    KynSkeleton& skeleton = *model->GetSkeleton();
    if (animation.boneWeights.empty()) {
        SampleAnimation(animation, sampleTime,
                        [&](const KynBoneSample* samples, size_t, size_t count) {
                            skeleton.BlendSamples(weight, samples, count);
                        });
        return;
    }
    // Masked: each sample by its own weight, one at a time.
    const KynBone* const bones = skeleton.GetBone(0);
    SampleAnimation(animation, sampleTime, [&](const KynBoneSample* samples, size_t, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const KynBoneSample& sample = samples[i];
            if (sample.bone == nullptr) continue;
            const float factor = animation.GetBoneWeight(static_cast<int>(sample.bone - bones));
            sample.bone->BlendSample(static_cast<float>(double(weight) * double(factor)),
                                     sample.translation, sample.rotation);
        }
    });
}

void KynMixer::AddAnimation(const KynAnimation& animation, float sampleTime, float weight) {
    if (weight == 0.0f) return;
    KynSkeleton& skeleton = *model->GetSkeleton();
    const KynBone* const bones = skeleton.GetBone(0);
    SampleAnimation(
        animation, sampleTime, [&](const KynBoneSample* samples, size_t first, size_t count) {
            for (size_t i = 0; i < count && first + i < animation.reference.size(); ++i) {
                const KynBoneSample& sample = samples[i];
                const KynAnimation::Reference& reference = animation.reference[first + i];
                KynBone* bone = sample.bone;
                // A bone the layers did not pose keeps the pose of an earlier pass,
                // to which nothing is added again.
                if (bone == nullptr || !reference.valid || bone->GetLockedWeight() == 0.0f)
                    continue;
                const double factor =
                    double(weight) *
                    double(animation.GetBoneWeight(static_cast<int>(bone - bones)));
                if (factor == 0.0) continue;
                // No difference, no change, float for float.
                if (std::memcmp(&sample.translation, &reference.translation, sizeof(KynVector)) ==
                        0 &&
                    std::memcmp(&sample.rotation, &reference.rotation, sizeof(KynQuaternion)) == 0)
                    continue;
                const KynVector& base = bone->GetTranslation();
                const KynVector& t = sample.translation;
                const KynVector& r = reference.translation;
                bone->SetTranslation(KynVector(
                    static_cast<float>(double(base.x) + factor * (double(t.x) - double(r.x))),
                    static_cast<float>(double(base.y) + factor * (double(t.y) - double(r.y))),
                    static_cast<float>(double(base.z) + factor * (double(t.z) - double(r.z)))));
                // The rotation that takes the reference to the sample, applied
                // before the pose's own: sample = difference * reference.
                const KynQuaternion& q = reference.rotation;
                KynQuaternion difference = sample.rotation;
                difference.Multiply(KynQuaternion(-q.x, -q.y, -q.z, q.w));
                KynQuaternion scaled(0, 0, 0, 1);
                scaled.Slerp(static_cast<float>(factor), difference);
                scaled.Multiply(bone->GetRotation());
                bone->SetRotation(scaled);
            }
        });
}

float KynMixer::SampleTimeOf(const KynAnimationCycle& cycle) const {
    if (cycle.GetState() != KynAnimationState::Synchronized) return cycle.GetTime();
    // The same phase cycleTime / cycleDuration of every synchronized cycle.
    return cycleDuration == 0.0f
               ? 0.0f
               : static_cast<float>(double(cycleTime) * double(cycle.GetCoreAnimation()->duration) /
                                    double(cycleDuration));
}

void KynMixer::PoseSkeleton() {
    KynSkeleton* skeleton = model->GetSkeleton();
    if (skeleton == nullptr) return;
    skeleton->ResetWeights();
    for (const auto& action : actions)
        if (!action->IsAdditive()) BlendAnimation(*action, action->GetTime(), action->GetWeight());
    skeleton->CommitLayer();
    for (const auto& cycle : cycles)
        if (!cycle->IsAdditive()) BlendAnimation(*cycle, SampleTimeOf(*cycle), cycle->GetWeight());
    skeleton->CommitLayer();
    for (const auto& action : actions)
        if (action->IsAdditive()) AddAnimation(*action, action->GetTime(), action->GetWeight());
    for (const auto& cycle : cycles)
        if (cycle->IsAdditive()) AddAnimation(*cycle, cycle->GetTime(), cycle->GetWeight());
    skeleton->ComputeAbsoluteTransforms();
}
