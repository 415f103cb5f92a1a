// SPDX-License-Identifier: MIT
// Skeletons and clips built in code for the optimiser's and the compact
// file's tests: each shows a way an error bound can be broken.
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kynema/coreanimation.h"
#include "kynema/coreskeleton.h"

namespace kyntest {

struct Clip {
    std::string name;
    std::unique_ptr<KynCoreSkeleton> skeleton;
    KynCoreAnimation animation;
};

inline KynQuaternion AxisAngle(double x, double y, double z, double angle) {
    const double n = std::sqrt(x * x + y * y + z * z), s = std::sin(angle / 2) / n;
    return KynQuaternion(float(x * s), float(y * s), float(z * s), float(std::cos(angle / 2)));
}

// Bone b's parent is parents[b] (-1 for a root); child lists follow.
inline std::unique_ptr<KynCoreSkeleton> MakeSkeleton(const std::vector<int>& parents,
                                                     const std::vector<KynVector>& offsets) {
    auto skeleton = std::make_unique<KynCoreSkeleton>();
    for (size_t b = 0; b < parents.size(); ++b) {
        skeleton->coreBones.emplace_back(skeleton.get());
        KynCoreBone& bone = skeleton->coreBones.back();
        bone.name = "bone" + std::to_string(b);
        bone.parentId = parents[b];
        bone.translation = offsets[b];
        bone.rotation = KynQuaternion(0, 0, 0, 1);
        if (parents[b] < 0) skeleton->rootCoreBoneIds.push_back(static_cast<int32_t>(b));
    }
    for (size_t b = 0; b < parents.size(); ++b)
        if (parents[b] >= 0) skeleton->coreBones[parents[b]].childIds.push_back(int32_t(b));
    skeleton->ComputeAbsoluteTransforms();
    return skeleton;
}

// One track per bone, keys at `rate` per second over `duration`, the pose of
// bone b at time t from pose(b, t).
inline KynCoreAnimation MakeAnimation(
    size_t bones, float duration, float rate,
    const std::function<void(size_t, double, KynCoreKeyframe&)>& pose) {
    KynCoreAnimation animation;
    animation.duration = duration;
    const int keys = static_cast<int>(std::lround(duration * rate)) + 1;
    for (size_t b = 0; b < bones; ++b) {
        KynCoreTrack track;
        track.coreBoneId = static_cast<int32_t>(b);
        for (int k = 0; k < keys; ++k) {
            KynCoreKeyframe key;
            key.time = static_cast<float>(k / double(rate));
            pose(b, key.time, key);
            track.coreKeyframes.push_back(key);
        }
        animation.coreTracks.push_back(track);
    }
    return animation;
}

// A random tree of 16 bones, each swinging on its own smooth curve with
// noise at the size of the default tolerance.
inline Clip RandomSkeletonClip() {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<int> parents{-1};
    std::vector<KynVector> offsets{KynVector(0, 0, 1)};
    for (int b = 1; b < 16; ++b) {
        parents.push_back(static_cast<int>(random() % b));
        offsets.emplace_back(float(unit(random) * 0.3), float(unit(random) * 0.3),
                             float(0.1 + std::abs(unit(random)) * 0.2));
    }
    std::vector<double> phase(16), speed(16);
    for (int b = 0; b < 16; ++b) {
        phase[b] = unit(random) * 3;
        speed[b] = 2 + unit(random);
    }
    auto pose = [&](size_t b, double t, KynCoreKeyframe& key) {
        const double a = 0.6 * std::sin(speed[b] * t + phase[b]) + 1e-5 * unit(random);
        key.rotation = AxisAngle(std::cos(phase[b]), std::sin(phase[b]), 0.5, a);
        key.translation =
            KynVector(offsets[b].x, offsets[b].y, float(offsets[b].z + 0.01 * std::sin(3 * t + b)));
    };
    return {"random skeleton", MakeSkeleton(parents, offsets), MakeAnimation(16, 1.0f, 60, pose)};
}

// Twenty bones in a line along x: a wobble of the root of a few
// millionths of a radian moves the tip twenty times as far as the root's
// own points.
inline Clip DeepChainClip() {
    std::vector<int> parents;
    std::vector<KynVector> offsets;
    for (int b = 0; b < 20; ++b) {
        parents.push_back(b - 1);
        offsets.emplace_back(b == 0 ? 0.0f : 0.1f, 0.0f, 0.0f);
    }
    auto pose = [&](size_t b, double t, KynCoreKeyframe& key) {
        const double wobble = b == 0 ? 2e-5 * std::sin(40 * t) : 0.05 * std::sin(2 * t);
        key.rotation = AxisAngle(0, 0, 1, wobble);
        key.translation = offsets[b];
    };
    return {"deep chain", MakeSkeleton(parents, offsets), MakeAnimation(20, 1.0f, 120, pose)};
}

// Two bones; the child's track drifts by far less than any tolerance.
inline Clip NearConstantClip() {
    auto pose = [](size_t b, double t, KynCoreKeyframe& key) {
        key.rotation = AxisAngle(1, 0, 0, b == 0 ? std::sin(2 * t) : 1.0 + 1e-7 * t);
        key.translation = KynVector(0, 0, b == 0 ? 0.0f : 0.5f);
    };
    return {"near-constant track", MakeSkeleton({-1, 0}, {KynVector(), KynVector(0, 0, 0.5f)}),
            MakeAnimation(2, 2.0f, 30, pose)};
}

// Half a turn between neighbouring keys: without the key between them the
// interpolation takes the other, shorter, way.
inline Clip HalfTurnClip() {
    auto pose = [](size_t, double t, KynCoreKeyframe& key) {
        key.rotation = AxisAngle(0, 0, 1, t * 4 * M_PI);  // 180 degrees per key at 4 keys/s
        key.translation = KynVector();
    };
    return {"180-degree turn", MakeSkeleton({-1, 0}, {KynVector(), KynVector(0.3f, 0, 0)}),
            MakeAnimation(1, 1.0f, 4, pose)};
}

inline Clip OneKeyClip() {
    auto pose = [](size_t, double, KynCoreKeyframe& key) {
        key.rotation = AxisAngle(0, 1, 0, 0.3);
        key.translation = KynVector(0, 0, 1);
    };
    return {"one key", MakeSkeleton({-1}, {KynVector()}), MakeAnimation(1, 0.0f, 1, pose)};
}

// Motion capture at BVH's frame time of 0.0083333 s for 30 s, each key at
// the float of k frames; now and then bone 1 turns nearly half round for
// one frame (a capture glitch). Near 30 s a float second has steps of 2e-6
// s, in which that turn moves bone 2, half a unit out, by several times
// the default tolerance: a key time decoded a step off breaks the bound.
inline Clip CaptureGlitchClip() {
    const float frame = 0.0083333f;
    const int frames = 3600;
    KynCoreAnimation animation;
    animation.duration = static_cast<float>(frames * double(frame));
    for (int32_t b = 0; b < 3; ++b) {
        KynCoreTrack& track = animation.coreTracks.emplace_back();
        track.coreBoneId = b;
        for (int k = 0; k <= frames; ++k) {
            KynCoreKeyframe& key = track.coreKeyframes.emplace_back();
            key.time = static_cast<float>(k * double(frame));
            const bool glitch = b == 1 && k > 2000 && k % 97 == 0;
            key.rotation = AxisAngle(0, 0, 1, 0.3 * std::sin(key.time) + (glitch ? 3.0 : 0.0));
            key.translation = b == 0   ? KynVector()
                              : b == 1 ? KynVector(0, 0, 1)
                                       : KynVector(0.5f, 0, 0);
        }
    }
    return {"capture glitch",
            MakeSkeleton({-1, 0, 1}, {KynVector(), KynVector(0, 0, 1), KynVector(0.5f, 0, 0)}),
            animation};
}

// Two bones swinging; the child squashes and stretches (a track that holds
// scale) while the root's track holds none.
inline Clip SquashClip() {
    auto pose = [](size_t b, double t, KynCoreKeyframe& key) {
        key.rotation = AxisAngle(1, 0, 0, 0.5 * std::sin(2 * t + double(b)));
        key.translation = KynVector(0, 0, b == 0 ? 0.0f : 0.5f);
    };
    Clip clip{"squash", MakeSkeleton({-1, 0}, {KynVector(), KynVector(0, 0, 0.5f)}),
              MakeAnimation(2, 2.0f, 30, pose)};
    KynCoreTrack& squash = clip.animation.coreTracks[1];
    for (const KynCoreKeyframe& key : squash.coreKeyframes) {
        const float s = float(1.0 + 0.2 * std::sin(3.0 * key.time));
        squash.keyframeScales.emplace_back(1.0f / std::sqrt(s), 1.0f / std::sqrt(s), s);
    }
    return clip;
}

inline std::vector<Clip> BoundClips() {
    std::vector<Clip> clips;
    clips.push_back(RandomSkeletonClip());
    clips.push_back(DeepChainClip());
    clips.push_back(NearConstantClip());
    clips.push_back(HalfTurnClip());
    clips.push_back(OneKeyClip());
    return clips;
}

}  // namespace kyntest
