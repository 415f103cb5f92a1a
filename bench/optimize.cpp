// SPDX-License-Identifier: MIT
// The pose pass (KynModel::Update with one cycle) on the bundled walk as it
// ships, reduced under the default bound (version 600) and reduced with
// quantised tracks (version 800, decoded when read), in the same run: ns
// per bone. Then the optimiser itself: raw keyframes per second.
#include "offline/optimize.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "kynema/kynema.h"
#include "offline/writers.h"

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

}  // namespace

BENCHMARK(BM_PoseWalk)->DenseRange(0, 2)->ArgName("raw0_reduced1_quantized2");
BENCHMARK(BM_OptimizeWalk)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
