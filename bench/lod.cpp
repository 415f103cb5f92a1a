// SPDX-License-Identifier: MIT
// A level-of-detail change: ns per core face for KynSubmesh::SetLodLevel on a
// progressive mesh of a 160 x 160 grid (25,600 vertices, 50,562 faces)
// planned by the offline builder, stepping between levels as a slider does
// and jumping between the full and the lowest level.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "kynema/kynema.h"
#include "offline/progressivemesh.h"

namespace {

constexpr int kSide = 160;

const KynCoreSubmesh& GridSubmesh() {
    static const KynCoreSubmesh submesh = [] {
        ProgressiveMeshInput input;
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                // A gently rolling surface, so that collapses have a cost order.
                const float height = 0.2f * std::sin(0.3f * float(x)) * std::cos(0.2f * float(y));
                input.positions.emplace_back(float(x), height, float(y));
                input.normals.emplace_back(0.0f, 1.0f, 0.0f);
                Influence influence;
                influence.weight = 1.0f;
                influence.position = input.positions.back();
                influence.normal = input.normals.back();
                input.influences.push_back({influence});
            }
        }
        for (int y = 0; y + 1 < kSide; ++y) {
            for (int x = 0; x + 1 < kSide; ++x) {
                const int v = y * kSide + x;
                input.faces.push_back({{v, v + kSide, v + 1}});
                input.faces.push_back({{v + 1, v + kSide, v + kSide + 1}});
            }
        }
        return BuildProgressiveMesh(input);
    }();
    return submesh;
}

using Clock = std::chrono::steady_clock;

// Wall time of the timed loop per level change and core face, in ns.
void SetFaceRate(benchmark::State& state, const KynCoreSubmesh& core, int changesPerIteration,
                 Clock::time_point start) {
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    state.counters["ns_per_face"] =
        ns / (double(state.iterations()) * changesPerIteration * core.GetFaceCount());
    state.counters["lodCount"] = core.lodCount;
}

// Ten slider steps down and ten back up per iteration.
void BM_LodSliderSteps(benchmark::State& state) {
    const KynCoreSubmesh& core = GridSubmesh();
    KynSubmesh submesh(&core);
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        for (int step = 0; step < 20; ++step) {
            const int k = step < 10 ? 10 - step : step - 10;
            submesh.SetLodLevel(0.1f * float(k));
            benchmark::DoNotOptimize(submesh.GetFaceCount());
        }
    }
    SetFaceRate(state, core, 20, start);
}

// Full level, then the lowest (every removable vertex gone, the longest
// collapse chains).
void BM_LodFullAndLowest(benchmark::State& state) {
    const KynCoreSubmesh& core = GridSubmesh();
    KynSubmesh submesh(&core);
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        submesh.SetLodLevel(1.0f);
        benchmark::DoNotOptimize(submesh.GetFaceCount());
        submesh.SetLodLevel(0.0f);
        benchmark::DoNotOptimize(submesh.GetFaceCount());
    }
    SetFaceRate(state, core, 2, start);
}

BENCHMARK(BM_LodSliderSteps)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LodFullAndLowest)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
