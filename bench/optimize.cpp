// SPDX-License-Identifier: MIT
// The pose pass (KynModel::Update with one cycle) on the bundled walk as it
// ships, reduced under the default bound (version 600) and reduced with
// quantised tracks (version 800, decoded when read), in the same run: ns
// per bone. Then the optimiser itself: raw keyframes per second, on the walk
// and, quantised, on a long capture.
#include "offline/optimize.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>

#include "kynema/kynema.h"
#include "offline/writers.h"
#include "random_skeleton.h"

namespace {

const std::string kCharacter = std::string(KYNEMA_DATA_DIR) + "/zorva.cfg";

struct Clips {
    KynCharacter character{kCharacter};
    const KynCoreSkeleton& skeleton = *character.GetCoreModel()->coreSkeleton;
    const KynCoreAnimation& raw =
        *character.GetCoreModel()->GetCoreAnimation(character.GetAnimationId("walk"));
    float tolerance = DefaultTolerance(RestPoseHeight(skeleton));
    float distance = DefaultDistance(RestPoseHeight(skeleton));
};

Clips& TheClips() {
    static Clips clips;
    return clips;
}

// 0 raw, 1 reduced, 2 quantised
void BM_PoseWalk(benchmark::State& state) {
    Clips& clips = TheClips();
    KynCoreModel core("bench");
    core.coreSkeleton = std::make_unique<KynCoreSkeleton>();
    core.coreSkeleton->LoadFromMemory("skeleton", WriteCoreSkeleton(clips.skeleton));
    std::unique_ptr<KynCoreAnimation> clip;
    if (state.range(0) == 0) {
        clip = std::make_unique<KynCoreAnimation>(clips.raw);
    } else if (state.range(0) == 1) {
        clip = std::make_unique<KynCoreAnimation>(
            OptimizeAnimation(clips.skeleton, clips.raw, clips.tolerance, clips.distance));
    } else {
        clip = std::make_unique<KynCoreAnimation>(DecodeCompactAnimation(
            OptimizeCompactAnimation(clips.skeleton, clips.raw, clips.tolerance, clips.distance)));
    }
    state.counters["keyframes"] = static_cast<double>(CountKeyframes(*clip));
    core.AddCoreAnimation(std::move(clip));
    KynModel model(&core);
    model.GetMixer()->BlendCycle(0, 1.0f, 0.0f);
    model.Update(0.0f);
    for (auto _ : state) model.Update(1.0f / 60.0f);
    const int bones = model.GetSkeleton()->GetBoneCount();
    state.counters["ns/bone"] =
        benchmark::Counter(double(state.iterations()) * bones,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_OptimizeWalk(benchmark::State& state) {
    Clips& clips = TheClips();
    for (auto _ : state) {
        KynCoreAnimation reduced =
            OptimizeAnimation(clips.skeleton, clips.raw, clips.tolerance, clips.distance);
        benchmark::DoNotOptimize(reduced);
    }
    state.counters["keyframes/s"] = benchmark::Counter(
        double(state.iterations()) * CountKeyframes(clips.raw), benchmark::Counter::kIsRate);
}

// Thirty seconds of capture at 120 keys a second on a random tree of 24
// bones: each bone swings for five seconds, then holds still for ten (with
// noise far below the tolerance), so long stretches of keys may all go,
// which the reducer must find without trying every key against the
// stretch. Quantised and reduced, as optimize --quantize does.
void BM_OptimizeCompactCapture(benchmark::State& state) {
    constexpr int kBones = 24;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::unique_ptr<KynCoreSkeleton> skeleton = RandomSkeleton(kBones, random);
    for (KynCoreBone& bone : skeleton->coreBones) {
        bone.translation = KynVector(float(unit(random) * 0.1), float(unit(random) * 0.1), 0.2f);
        bone.rotation = KynQuaternion(0, 0, 0, 1);
    }
    skeleton->ComputeAbsoluteTransforms();
    KynCoreAnimation capture;
    capture.duration = 30.0f;
    for (int b = 0; b < kBones; ++b) {
        KynCoreTrack& track = capture.coreTracks.emplace_back();
        track.coreBoneId = b;
        const double phase = unit(random) * 3;
        for (int k = 0; k <= 3600; ++k) {
            KynCoreKeyframe& key = track.coreKeyframes.emplace_back();
            key.time = static_cast<float>(k * double(0.0083333f));
            const double t = std::min(double(key.time), 30.0);
            const double swing = std::fmod(t, 15.0) < 5.0 ? 0.4 * std::sin(3 * t + phase) : 0.0;
            const double angle = swing + 1e-7 * unit(random);
            key.rotation =
                KynQuaternion(float(std::sin(angle / 2)), 0, 0, float(std::cos(angle / 2)));
            key.translation = skeleton->coreBones[b].translation;
        }
    }
    const float height = RestPoseHeight(*skeleton);
    for (auto _ : state) {
        KynCompactAnimation reduced = OptimizeCompactAnimation(
            *skeleton, capture, DefaultTolerance(height), DefaultDistance(height));
        benchmark::DoNotOptimize(reduced);
    }
    state.counters["keyframes/s"] = benchmark::Counter(
        double(state.iterations()) * CountKeyframes(capture), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_PoseWalk)->DenseRange(0, 2)->ArgName("raw0_reduced1_quantized2");
BENCHMARK(BM_OptimizeWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OptimizeCompactCapture)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
