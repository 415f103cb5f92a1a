// SPDX-License-Identifier: MIT
// Travel and root motion: what a lap of an animation moves its root by, blended
// over the playing animations.
#include <algorithm>
#include <cmath>

#include "kynema/coreanimation.h"
#include "kynema/mixer.h"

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
