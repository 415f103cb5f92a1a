// SPDX-License-Identifier: MIT
// A character driven through the jobs beside the same character's model
// instance: random core models and the bundled characters, the mixer's
// layers turned into sample and blend jobs, and the pose and skin compared
// float for float.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "kynema/internal/skinlayout.h"
#include "kynema/jobs.h"
#include "kynema/kynema.h"

namespace kynjobs {

// A random tree of `boneCount` bones (each hanging from an earlier one),
// three animations keyed on random subsets of the bones (neighbouring tracks
// sharing their key times now and then) and a mesh of two submeshes with one
// to six influences per vertex. With `scaled`, a third of the bones have a
// rest scale and a third of the tracks scale keys (non-uniform, some
// mirrored).
inline std::unique_ptr<KynCoreModel> RandomCore(int boneCount, unsigned seed, bool scaled = false) {
    std::mt19937 random(seed);
    auto real = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(random);
    };
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    auto unitQuaternion = [&] {
        KynQuaternion q(real(-1, 1), real(-1, 1), real(-1, 1), real(-1, 1));
        const float s = 1.0f / std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        return KynQuaternion(q.x * s, q.y * s, q.z * s, q.w * s);
    };
    auto core = std::make_unique<KynCoreModel>("random");
    auto skeleton = std::make_unique<KynCoreSkeleton>();
    for (int b = 0; b < boneCount; ++b) {
        KynCoreBone& bone = skeleton->coreBones.emplace_back(skeleton.get());
        bone.parentId = b == 0 ? -1 : pick(0, b - 1);
        bone.translation = KynVector(real(-1, 1), real(-1, 1), real(-1, 1));
        bone.rotation = unitQuaternion();
        if (scaled && pick(0, 2) == 0)
            bone.scale = KynVector(real(0.5f, 2), real(0.5f, 2), pick(0, 3) == 0 ? -1.0f : 1.0f);
    }
    skeleton->rootCoreBoneIds = {0};
    for (int b = 1; b < boneCount; ++b)
        skeleton->coreBones[skeleton->coreBones[b].parentId].childIds.push_back(b);
    skeleton->ComputeAbsoluteTransforms();
    core->coreSkeleton = std::move(skeleton);

    for (int a = 0; a < 3; ++a) {
        auto animation = std::make_unique<KynCoreAnimation>();
        animation->duration = real(0.6f, 2.0f);
        std::vector<float> times;
        for (int b = 0; b < boneCount; ++b) {
            if (pick(0, 4) == 0) continue;  // a bone this animation leaves alone
            if (times.empty() || pick(0, 2) == 0) {
                times.clear();
                for (int k = pick(1, 8); k > 0; --k) times.push_back(real(0, animation->duration));
                std::sort(times.begin(), times.end());
            }
            KynCoreTrack& track = animation->coreTracks.emplace_back();
            track.coreBoneId = b;
            for (float t : times) {
                KynCoreKeyframe key;
                key.time = t;
                key.translation = KynVector(real(-2, 2), real(-2, 2), real(-2, 2));
                key.rotation = unitQuaternion();
                track.coreKeyframes.push_back(key);
            }
            if (scaled && pick(0, 2) == 0)
                for (size_t k = 0; k < track.coreKeyframes.size(); ++k)
                    track.keyframeScales.push_back(
                        KynVector(real(0.5f, 2), real(-2, -0.5f), real(0.5f, 2)));
        }
        core->AddCoreAnimation(std::move(animation));
    }

    auto mesh = std::make_unique<KynCoreMesh>();
    for (int s = 0; s < 2; ++s) {
        KynCoreSubmesh& submesh = mesh->coreSubmeshes.emplace_back();
        submesh.vertices.resize(static_cast<size_t>(pick(200, 700)));
        for (Vertex& vertex : submesh.vertices) {
            const int count = pick(1, 6);
            for (int i = 0; i < count; ++i) {
                Influence influence;
                influence.boneId = pick(0, boneCount - 1);
                influence.weight = count == 1 && pick(0, 1) == 0 ? 1.0f : real(0.05f, 1.0f);
                influence.position = KynVector(real(-3, 3), real(-3, 3), real(-3, 3));
                influence.normal = KynVector(real(-1, 1), real(-1, 1), real(-1, 1));
                vertex.influences.push_back(influence);
            }
        }
    }
    core->AddCoreMesh(std::move(mesh));
    return core;
}

inline KynBoneTransform LocalOf(const KynBone& bone) {
    return {bone.GetTranslation(), bone.GetRotation()};
}

inline KynBoneTransform ModelOf(const KynBone& bone) {
    return {bone.GetAbsoluteTranslation(), bone.GetAbsoluteRotation()};
}

inline bool SameBits(const KynBoneTransform& a, const KynBoneTransform& b) {
    return std::memcmp(&a.translation, &b.translation, sizeof(KynVector)) == 0 &&
           std::memcmp(&a.rotation, &b.rotation, sizeof(KynQuaternion)) == 0;
}

inline bool SameBits(std::span<const KynVector> a, std::span<const KynVector> b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

// The parent table of a core skeleton whose bones come after their parents.
inline std::vector<int32_t> ParentsOf(const KynCoreSkeleton& skeleton) {
    std::vector<int32_t> parents;
    for (const KynCoreBone& bone : skeleton.coreBones) parents.push_back(bone.parentId);
    return parents;
}

// The sample jobs of one playing animation, with their own outputs.
struct SampledLayer {
    std::vector<int32_t> cursors;
    std::vector<KynBoneTransform> transforms;
    std::vector<uint8_t> posed;
    std::vector<float> boneWeights;
    std::vector<KynVector> scales;
};

// The rest scales of a core skeleton's bones.
inline std::vector<KynVector> RestScalesOf(const KynCoreSkeleton& skeleton) {
    std::vector<KynVector> scales;
    for (const KynCoreBone& bone : skeleton.coreBones) scales.push_back(bone.scale);
    return scales;
}

// The layers the mixer's last pose pass blended (its actions, then its
// cycles; additive ones left out), sampled through KynSampleJob at the times
// the mixer sampled them, into `sampled` (kept by the caller: their cursors
// carry over from call to call), and the blend layers over them.
inline std::vector<KynBlendLayer> SampleLayers(const KynMixer& mixer, int boneCount,
                                               std::vector<SampledLayer>& sampled, bool& ok,
                                               std::span<const KynVector> restScales = {}) {
    std::vector<const KynAnimation*> playing;
    std::vector<float> times, weights;
    std::vector<int> groups;
    for (const auto& action : mixer.GetActions()) {
        if (action->IsAdditive()) continue;
        playing.push_back(action.get());
        times.push_back(action->GetTime());
        weights.push_back(action->GetWeight());
        groups.push_back(0);
    }
    for (const auto& cycle : mixer.GetCycles()) {
        if (cycle->IsAdditive()) continue;
        float time = cycle->GetTime();
        if (cycle->GetState() == KynAnimationState::Synchronized) {
            const float duration = mixer.GetCycleDuration();
            time = duration == 0.0f
                       ? 0.0f
                       : static_cast<float>(double(mixer.GetCycleTime()) *
                                            double(cycle->GetCoreAnimation()->duration) /
                                            double(duration));
        }
        playing.push_back(cycle.get());
        times.push_back(time);
        weights.push_back(cycle->GetWeight());
        groups.push_back(1);
    }
    sampled.resize(playing.size());
    std::vector<KynBlendLayer> layers;
    for (size_t i = 0; i < playing.size(); ++i) {
        const KynCoreAnimation& core = *playing[i]->GetCoreAnimation();
        SampledLayer& layer = sampled[i];
        layer.cursors.resize(core.coreTracks.size());
        layer.transforms.resize(static_cast<size_t>(boneCount));
        layer.posed.resize(static_cast<size_t>(boneCount));
        layer.boneWeights.clear();
        bool masked = false;
        for (int b = 0; b < boneCount; ++b) masked = masked || playing[i]->GetBoneWeight(b) != 1.0f;
        if (masked)
            for (int b = 0; b < boneCount; ++b)
                layer.boneWeights.push_back(playing[i]->GetBoneWeight(b));
        KynSampleJob job{&core, times[i], layer.cursors, layer.transforms, layer.posed};
        if (!restScales.empty()) {
            layer.scales.resize(static_cast<size_t>(boneCount));
            job.scales = layer.scales;
            job.restScales = restScales;
        }
        ok = job.Run() && ok;
        layers.push_back({layer.transforms, layer.posed, weights[i], layer.boneWeights, groups[i],
                          layer.scales});
    }
    return layers;
}

}  // namespace kynjobs
