// SPDX-License-Identifier: MIT
// Adding markers to a core animation (KynCoreAnimation::AddMarker): n markers
// in ascending, descending and random order of time, as an importer or a
// caller adds them. Time per marker; it grows with log n, not with n. And the
// markers one update of a cycle passes (KynMixer::CollectMarkers), over an
// animation of n markers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "kynema/kynema.h"

namespace {

enum Order { Ascending, Descending, Random };

void AddMarkers(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    std::vector<float> times(n);
    std::iota(times.begin(), times.end(), 0.0f);
    if (state.range(1) == Descending) std::reverse(times.begin(), times.end());
    if (state.range(1) == Random) std::shuffle(times.begin(), times.end(), std::mt19937(7));
    for (auto _ : state) {
        KynCoreAnimation animation;
        for (const float time : times) animation.AddMarker(time, "step");
        benchmark::DoNotOptimize(animation);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

BENCHMARK(AddMarkers)
    ->ArgNames({"markers", "order"})
    ->ArgsProduct({{1000, 100000, 1000000}, {Ascending, Descending, Random}})
    ->Unit(benchmark::kMillisecond);

// A one-bone character whose 1 s cycle has n markers evenly spread; each
// update of 1/60 s passes about n / 60 of them.
void CollectMarkers(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    KynCoreModel core("bench");
    auto skeleton = std::make_unique<KynCoreSkeleton>();
    skeleton->coreBones.emplace_back(skeleton.get());
    skeleton->rootCoreBoneIds = {0};
    core.coreSkeleton = std::move(skeleton);
    auto animation = std::make_unique<KynCoreAnimation>();
    animation->duration = 1.0f;
    for (int i = 0; i < n; ++i) animation->AddMarker(float(i) / float(n), "step");
    core.AddCoreAnimation(std::move(animation));
    KynModel model(&core);
    model.GetMixer()->BlendCycle(0, 1.0f, 0.0f);
    KynMarkerEvents events;
    events.reserve(static_cast<size_t>(n));
    for (auto _ : state) {
        model.GetMixer()->AdvanceAnimations(1.0f / 60.0f);
        model.GetMixer()->CollectMarkers(events);
        benchmark::DoNotOptimize(events.data());
    }
}

BENCHMARK(CollectMarkers)->ArgName("markers")->Arg(100)->Arg(10000)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();
