// SPDX-License-Identifier: MIT
// The mixer's clocks and controls: the state of every playing animation, the
// calls that start, change and stop them, and the advance of their clocks. The
// markers, the travel and the pose pass each have a file of their own
// (mixermarkers.cpp, mixertravel.cpp, mixerpose.cpp).
#include "kynema/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>

#include "kynema/coreanimation.h"
#include "kynema/coremodel.h"
#include "kynema/internal/finite.h"
#include "kynema/internal/posepass.h"
#include "kynema/skeleton.h"

namespace {

// The same tracks, keyframe for keyframe and bit for bit.
bool SameTracks(const KynCoreTracks& a, const KynCoreTracks& b) {
    // The keyframes are compared as raw bytes below, so their size is pinned to eight floats; a
    // member added to the struct stops the build here until the comparison is looked at again.
    static_assert(sizeof(KynCoreKeyframe) == 8 * sizeof(float));
    if (a.size() != b.size()) return false;
    for (size_t t = 0; t < a.size(); ++t) {
        const KynCoreKeyframes& x = a[t].coreKeyframes;
        const KynCoreKeyframes& y = b[t].coreKeyframes;
        // The sizes are compared before memcmp so that both sides hold the bytes it reads, and
        // empty arrays skip it because their data() may be null. Comparing bits makes 0.0 and -0.0
        // differ, which at worst costs a needless rebuild of the tables.
        if (a[t].coreBoneId != b[t].coreBoneId || x.size() != y.size() ||
            (!x.empty() && std::memcmp(x.data(), y.data(), x.size() * sizeof x[0]) != 0))
            return false;
        const std::vector<KynVector>& s = a[t].keyframeScales;
        if (s.size() != b[t].keyframeScales.size() ||
            (!s.empty() &&
             std::memcmp(s.data(), b[t].keyframeScales.data(), s.size() * sizeof s[0]) != 0))
            return false;
    }
    return true;
}

// The source tag of the refusals recorded by the entries that return nothing.
constexpr const char* kSourceTag = "mixer.imp";

// Wraps a clock time t into [0, d) for d > 0 and returns the laps taken off
// (negative for a time before 0): t before = t after + laps * d. Times at or
// after d are wrapped by FloatMod as they always were.
double WrapClock(float& t, float d) {
    // For t = 7 and d = 3 this takes off 2 laps and leaves t = 1.
    if (t >= d) {
        const double laps = std::trunc(double(t) / double(d));
        t = FloatMod(t, d);
        return laps;
    }
    // A time already within [0, d) leaves here unchanged with no laps, and so does a NaN, since
    // both comparisons with it are false.
    if (!(t < 0.0f) || !(d > 0.0f)) return 0.0;
    // floor rather than trunc, so that a negative time lands at or above 0: t = -1 with d = 4
    // gives laps = -1 and t = 3, and 3 + (-1) * 4 is -1 again.
    double laps = std::floor(double(t) / double(d));
    t = static_cast<float>(double(t) - laps * double(d));
    // With d = 4 a time of -1e-9 becomes 3.999999999, which rounds to 4.0f. Moving it to 0 and
    // raising the laps from -1 to 0 keeps t below d and the lap equation true to within rounding.
    if (t >= d) {  // rounded up to d
        t = 0.0f;
        laps += 1.0;
    }
    return laps;
}

}  // namespace

KynAnimationCycle::KynAnimationCycle(const KynCoreAnimation* core,
                                     const KynAnimationTables* animationTables, int id)
    : KynAnimation(core, animationTables, id, KynAnimationState::Synchronized) {}

// The current weight stays as it is; Advance moves it toward the target over the delay. A delay of
// 0 makes the next update with a non-negative step jump to the target. Non-finite input leaves a
// running fade untouched.
bool KynAnimationCycle::SetTarget(float weight, float delay) {
    if (!KynAllFinite(weight, delay)) return false;
    targetWeight = weight;
    fadeRemaining = delay;
    return true;
}

// Takes the cycle off the shared clock at the phase it has there. With t = 0.5, d = 2 and an own
// duration of 3, timeScale becomes 1.5 and time 0.75, a quarter of the way through on either
// clock. A cycle already free-running returns early, since its time no longer follows the shared
// clock.
void KynAnimationCycle::Desynchronize(float t, float d) {
    if (!KynAcceptFinite(t, kSourceTag, 3, "Desynchronize cycleTime") ||
        !KynAcceptFinite(d, kSourceTag, 3, "Desynchronize cycleDuration"))
        return;
    if (state == KynAnimationState::FreeRunning) return;
    // A duration of 0 means the shared clock is not running, so there is no phase to carry over
    // and nothing to divide by.
    if (d == 0.0f) {
        timeScale = 1.0f;
        time = 0.0f;
    } else {
        timeScale = static_cast<float>(double(coreAnimation->duration) / double(d));
        time = static_cast<float>(double(t) * double(timeScale));
    }
    state = KynAnimationState::FreeRunning;
}

// Returns false when the cycle has faded out and AdvanceAnimations must erase it. A non-finite
// step returns true, so the cycle stays as it was.
bool KynAnimationCycle::Advance(float dt) {
    if (!KynAcceptFinite(dt, kSourceTag, 2, "Advance deltaTime")) return true;
    if (fadeRemaining > dt) {
        // Blending by the share of the remaining fade gives a straight ramp whatever the step
        // sizes. From 0 to 1 over 1 second, a step of 0.25 gives 0.25; the next has f = 0.25 /
        // 0.75 and gives 0.5.
        const float f = static_cast<float>(double(dt) / double(fadeRemaining));
        weight = static_cast<float>((1.0 - double(f)) * double(weight) +
                                    double(f) * double(targetWeight));
        fadeRemaining = static_cast<float>(double(fadeRemaining) - double(dt));
    } else {
        weight = targetWeight;
        fadeRemaining = 0.0f;
        if (weight == 0.0f) return false;
    }
    // A synchronized cycle has no clock of its own to move; AdvanceAnimations fills in its span
    // once the shared duration is known.
    if (state == KynAnimationState::FreeRunning) {
        const float duration = coreAnimation->duration;
        span.from = time;
        span.to = double(time) + double(dt) * Rate();
        time = static_cast<float>(span.to);
        // With a duration of 2, a step of 1 from 1.5 reaches 2.5, which wraps to 0.5 with one lap,
        // so span.to becomes 0.5 + 2 = 2.5 while time stays within the duration.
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
    if (!KynAllFinite(fadeIn, fadeOut)) return false;
    state = KynAnimationState::FadingIn;
    weight = 0.0f;
    fadeInTime = fadeIn;
    fadeOutTime = fadeOut;
    time = 0.0f;
    return true;
}

// The state checks below follow one another without else, so one long step can pass from FadingIn
// through Playing to FadingOut. With a duration of 2 and fades of 0.5, a first step of 1.75 ends
// in FadingOut at weight 0.25 / 0.5 = 0.5. Returns false when the action is over.
bool KynAnimationAction::Advance(float dt) {
    if (!KynAcceptFinite(dt, kSourceTag, 4, "Advance deltaTime")) return true;
    const double duration = coreAnimation->duration;
    const double step = double(dt) * Rate();
    span = {time, 0.0, false};
    time = static_cast<float>(double(time) + step);
    span.to = time;
    // The checks further down move the state forward only, so a backward step derives it afresh
    // from the time. Running back to 0 or before ends the action, just as passing the duration
    // does going forward.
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
        // Tested before the division: with a fadeOutTime of 0 the fade-out begins at the duration
        // itself, so this returns before dividing by 0.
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
    if (!(time > 0.0f)) {
        weight = 0.0f;
        return false;
    }
    Envelope();
    return true;
}

// Derives state and weight from the time alone, so it holds after a jump in either direction. With
// a duration of 4 and fades of 1, time 0.5 gives weight 0.5, time 2 gives 1 and time 3.5 gives
// 0.5. Where the fades overlap, the fade-in wins.
void KynAnimationAction::Envelope() {
    const double duration = coreAnimation->duration;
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
}

void KynAnimationAction::Seek(float t) {
    if (!KynAcceptFinite(t, kSourceTag, 5, "Seek time")) return;
    const float duration = coreAnimation->duration;
    // The inner max keeps the upper bound from falling below 0, which std::clamp requires. Seeking
    // to the end gives weight 0 but leaves the action in the list; a later forward update ends it.
    time = std::clamp(t, 0.0f, std::max(duration, 0.0f));
    if (time > 0.0f || !(fadeInTime > 0.0f)) {
        // Without a fade-in the start plays at once, as its first update would.
        Envelope();
    } else {
        // At the start: as just started.
        state = KynAnimationState::FadingIn;
        weight = 0.0f;
    }
}

KynMixer::KynMixer(const KynCoreModel* core, KynSkeleton* posed)
    : coreModel(core), skeleton(posed) {
    // The slots are sized once, here. Blend refuses an id beyond them, so a core animation added
    // to the core model later can be run as an action but not as a cycle by this mixer.
    animationSlots.assign(coreModel->GetCoreAnimationCount(), nullptr);
}

KynMixer::~KynMixer() = default;

const KynAnimationTables* KynMixer::TablesOf(int animationId, const KynCoreAnimation* core) {
    if (static_cast<size_t>(animationId) >= tables.size()) {
        tables.resize(static_cast<size_t>(animationId) + 1);
        tablesPrepared.resize(tables.size());
    }
    // A core animation never prepared, or changed since it was (it may still be
    // filled in after it was added, until instances use it), is prepared here,
    // for this mixer alone; again once the core animation is prepared anew.
    std::shared_ptr<const KynAnimationTables>& entry = tables[animationId];
    const std::shared_ptr<const KynAnimationTables>& prepared = core->poseTables.Shared();
    // tablesPrepared remembers which shared tables the entry was decided against, null included,
    // so the full track comparison runs again only when the core animation holds different ones.
    if (entry == nullptr || tablesPrepared[animationId] != prepared) {
        tablesPrepared[animationId] = prepared;
        entry = prepared != nullptr && SameTracks(prepared->tracks, core->coreTracks)
                    ? prepared
                    : std::make_shared<const KynAnimationTables>(*core);
    }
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
    if (!KynAllFinite(weight, delay) || (referenceTime && !KynFinite(*referenceTime))) return false;
    if (animationId < 0 || animationId >= static_cast<int>(animationSlots.size())) return false;
    const KynCoreAnimation* core = coreModel->GetCoreAnimation(animationId);
    if (core == nullptr) return false;
    KynAnimationCycle*& slot = animationSlots[animationId];
    KynAnimationCycle* cycle = slot;
    // An additive call cannot turn a plain cycle additive. A plain call on an additive cycle is
    // accepted, and changes its target weight but not its kind.
    if (additive && cycle != nullptr && !cycle->IsAdditive()) return false;
    if (cycle == nullptr) {
        if (weight == 0.0f) return true;
        // The slot keeps a plain pointer to the cycle; it stays valid when later insertions shift
        // the vector, because the vector moves the unique_ptr and not the object.
        cycles.insert(cycles.begin(), std::make_unique<KynAnimationCycle>(
                                          core, TablesOf(animationId, core), animationId));
        cycle = cycles.front().get();
        slot = cycle;
        AttachCurves(*cycle);
        if (additive) {
            // On its own clock from 0, its reference time within its duration.
            cycle->state = KynAnimationState::FreeRunning;
            if (referenceTime && core->duration > 0.0f) WrapClock(*referenceTime, core->duration);
            cycle->MakeAdditive(referenceTime);
        }
    } else if (weight == 0.0f) {
        // Must happen before the cycle is erased at weight 0, or the slot would dangle. A later
        // blend of the same id starts a new cycle beside the one fading out.
        slot = nullptr;  // fades out on the shared clock, then is removed
    }
    return cycle->SetTarget(weight, delay);
}

// Unlike a blend to weight 0, which leaves a synchronized cycle on the shared clock, this fades it
// on its own. An empty slot counts as success.
bool KynMixer::ClearCycle(int animationId, float delay) {
    if (!KynFinite(delay)) return false;
    if (animationId < 0 || animationId >= static_cast<int>(animationSlots.size())) return false;
    KynAnimationCycle* cycle = animationSlots[animationId];
    if (cycle == nullptr) return true;
    animationSlots[animationId] = nullptr;
    // The cycle inherits the speed and pause of the shared clock, so it goes on as it was moving;
    // a free-running one keeps its own.
    if (cycle->GetState() == KynAnimationState::Synchronized) {
        cycle->speed = clockSpeed;
        cycle->paused = clockPaused;
    }
    cycle->Desynchronize(cycleTime, cycleDuration);
    return cycle->SetTarget(0.0f, delay);
}

bool KynMixer::ExecuteAction(int animationId, float fadeInTime, float fadeOutTime) {
    if (!KynAllFinite(fadeInTime, fadeOutTime)) return false;
    const KynCoreAnimation* core = coreModel->GetCoreAnimation(animationId);
    if (core == nullptr) return false;
    actions.insert(actions.begin(), std::make_unique<KynAnimationAction>(
                                        core, TablesOf(animationId, core), animationId));
    AttachCurves(*actions.front());
    // Every action may end in one update.
    endedActions.reserve(actions.size());
    endedSpans.reserve(actions.size());
    return actions.front()->Start(fadeInTime, fadeOutTime);
}

bool KynMixer::ExecuteAdditiveAction(int animationId, float fadeInTime, float fadeOutTime,
                                     std::optional<float> referenceTime) {
    // Checked before ExecuteAction, so a refused reference time leaves no action started.
    if (referenceTime && !KynFinite(*referenceTime)) return false;
    if (!ExecuteAction(animationId, fadeInTime, fadeOutTime)) return false;
    KynAnimationAction& action = *actions.front();
    if (referenceTime)
        referenceTime =
            std::clamp(*referenceTime, 0.0f, std::max(action.GetCoreAnimation()->duration, 0.0f));
    action.MakeAdditive(referenceTime);
    return true;
}

bool KynMixer::SetBoneWeight(int animationId, int boneId, float weight) {
    if (!KynFinite(weight)) return false;
    if (skeleton == nullptr || skeleton->GetBone(boneId) == nullptr) return false;
    auto set = [&](KynAnimation& animation) {
        // Bones not yet given a weight get 1. In a skeleton of 3 bones, setting bone 1 to 0 gives
        // 1, 0, 1.
        animation.boneWeights.resize(static_cast<size_t>(skeleton->GetBoneCount()), 1.0f);
        animation.boneWeights[static_cast<size_t>(boneId)] = weight;
    };
    return Control(
        animationId, [&](KynAnimation& animation, KynAnimationAction*) { set(animation); },
        [&](KynAnimationCycle& cycle) { set(cycle); });
}

// Calls clock for a synchronized cycle, whose timing is shared, and change for a free-running
// cycle and for every running action of that id. Cycles whose slot was cleared are fading out and
// are not reached. Returns false when nothing matched.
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
    if (!KynFinite(speed)) return false;
    // On a synchronized cycle this sets the shared clock, so the other synchronized cycles change
    // speed with it.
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
    if (!KynFinite(time)) return false;
    auto wrapped = [time](const KynAnimation& animation) {
        float t = time;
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
            // Turns the cycle's time into the same phase of the shared clock: time 3 of 4 with a
            // shared duration of 2 gives 1.5. The other synchronized cycles jump to that phase
            // too.
            cycleTime = static_cast<float>(double(wrapped(cycle)) / double(duration) *
                                           double(cycleDuration));
            // Rounding to float may bring the product up to cycleDuration itself, which is outside
            // the clock's range.
            WrapClock(cycleTime, cycleDuration);
        });
}

void KynMixer::AdvanceAnimations(float dt) {
    if (!KynAcceptFinite(dt, kSourceTag, 1, "AdvanceAnimations deltaTime")) return;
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
        // A pause stops the shared clock but not the fades, since the cycles below still receive
        // the full dt.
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
        // Copied before the erase, which destroys the action. ExecuteAction reserved room in both
        // lists, so recording the ended actions does not allocate.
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
    // The mean of the durations weighted by the current weights: weights 1 and 3 with durations 2
    // and 1 give (2 + 3) / 4 = 1.25. A result of 0 marks the clock as stopped, and the next update
    // then resets cycleTime to 0.
    cycleDuration =
        weightSum > 0.0f ? static_cast<float>(double(durationSum) / double(weightSum)) : 0.0f;
    // The synchronized cycles went from the phase the last pose showed to
    // the one the coming pose shows, laps included.
    const double endPhase =
        laps + (cycleDuration == 0.0f ? 0.0 : double(cycleTime) / double(cycleDuration));
    // A second pass, because the end phase needs the shared duration, which is known only after
    // the weights of all cycles are summed.
    for (const auto& cycle : cycles) {
        if (cycle->GetState() != KynAnimationState::Synchronized) continue;
        const double duration = cycle->GetCoreAnimation()->duration;
        // Phases 0.75 to 1.25 of a cycle of duration 4 give the span 3 to 5; the part beyond 4
        // lies in the next lap.
        cycle->span = {startPhase * duration, endPhase * duration, false};
    }
}
