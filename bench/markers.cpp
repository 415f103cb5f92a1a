// SPDX-License-Identifier: MIT
// Adding markers to a core animation (KynCoreAnimation::AddMarker): n markers
// in ascending, descending and random order of time, as an importer or a
// caller adds them. Time per marker; it grows with log n, not with n.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "kynema/coreanimation.h"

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

}  // namespace

BENCHMARK_MAIN();
