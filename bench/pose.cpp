// SPDX-License-Identifier: MIT
// The pose pass (KynModel::Update: advance the mixer, blend the samples in two
// layers, absolute transforms): ns per bone-sample for a 64-bone character
// with three cycles and one action on every bone, with 30 and with 300
// keyframes per track. The rotations turn smoothly from key to key, as a
// character's motion does. BM_PosePassScaled: the same with scale keys on
// every track (squash and stretch), which the pass with scale blends and
// brings into affine model frames.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "kynema/internal/lanepath.h"
#include "kynema/internal/slerp.h"
#include "kynema/kynema.h"
#include "random_skeleton.h"

namespace {

constexpr int kBoneCount = 64;

// A rotation about a fixed random axis by an angle that swings with time.
KynQuaternion Swing(const KynVector& axis, float phase, float amplitude, float time) {
    const double angle = amplitude * std::sin(2.0 * M_PI * time + phase);
    const double s = std::sin(angle / 2);
    return KynQuaternion(float(axis.x * s), float(axis.y * s), float(axis.z * s),
                         float(std::cos(angle / 2)));
}

KynVector RandomAxis(std::mt19937& random) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const KynVector axis(unit(random), unit(random), unit(random));
    const float length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    return KynVector(axis.x / length, axis.y / length, axis.z / length);
}

struct Character {
    KynCoreModel core{"bench"};
    std::unique_ptr<KynModel> model;
    int samplesPerPass = 0;

    explicit Character(int keyframes, bool scaled = false) {
        std::mt19937 random(3);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        core.coreSkeleton = RandomSkeleton(kBoneCount, random);

        const float durations[] = {1.0f, 0.8f, 0.6f, 2.5f};  // three cycles, one action
        for (float duration : durations) {
            auto animation = std::make_unique<KynCoreAnimation>();
            animation->duration = duration;
            for (int b = 0; b < kBoneCount; ++b) {
                KynCoreTrack& track = animation->coreTracks.emplace_back();
                track.coreBoneId = b;
                const KynVector axis = RandomAxis(random);
                const float phase = 3.0f * unit(random);
                for (int k = 0; k < keyframes; ++k) {
                    KynCoreKeyframe key;
                    key.time = duration * float(k) / float(keyframes);
                    key.translation = KynVector(0.1f * std::sin(float(k)), 1.0f, 0.0f);
                    key.rotation = Swing(axis, phase, 0.6f, float(k) / float(keyframes));
                    track.coreKeyframes.push_back(key);
                    const float squash = 0.2f * std::sin(float(k) + phase);
                    if (scaled)
                        track.keyframeScales.push_back(
                            KynVector(1.0f + squash, 1.0f - 0.5f * squash, 1.0f));
                }
            }
            core.AddCoreAnimation(std::move(animation));
        }
        model = std::make_unique<KynModel>(&core);
        KynMixer& mixer = *model->GetMixer();
        mixer.BlendCycle(0, 0.6f, 0.0f);
        mixer.BlendCycle(1, 0.1f, 0.0f);
        mixer.BlendCycle(2, 0.3f, 0.0f);
        mixer.ExecuteAction(3, 0.3f, 0.3f);
        samplesPerPass = 4 * kBoneCount;
    }
};

// Runs the pass on the lane path the library chose, or on `path`, and puts
// the library's choice back afterwards.
void PosePass(benchmark::State& state, const KynLanePath* path, bool scaled = false) {
    const KynLanePath chosen = KynActiveLanePath();
    if (path != nullptr) KynSelectLanePathForTesting(*path);
    Character character(int(state.range(0)), scaled);
    KynModel& model = *character.model;
    KynMixer& mixer = *model.GetMixer();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        model.Update(1.0f / 60.0f);
        // Keep one action playing: a new one starts when the last has ended
        // (once every 150 passes; the only allocation in the loop).
        if (mixer.GetActions().empty()) mixer.ExecuteAction(3, 0.3f, 0.3f);
        benchmark::DoNotOptimize(model.GetSkeleton()->GetBones().data());
    }
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    state.counters["ns_per_bone_sample"] =
        ns / (double(state.iterations()) * character.samplesPerPass);
    KynSelectLanePathForTesting(chosen);
}

void BM_PosePass(benchmark::State& state) {
    PosePass(state, nullptr);
}

void BM_PosePassPortable(benchmark::State& state) {
    const KynLanePath portable = KynLanePath::Portable;
    PosePass(state, &portable);
}

void BM_PosePassScaled(benchmark::State& state) {
    PosePass(state, nullptr, true);
}

// Argument: keyframes per track. BM_PosePass runs the fastest lane path the
// processor offers, BM_PosePassPortable the portable one.
BENCHMARK(BM_PosePass)->Arg(30)->Arg(300)->ArgName("keyframes")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PosePassPortable)
    ->Arg(30)
    ->Arg(300)
    ->ArgName("keyframes")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PosePassScaled)->Arg(30)->ArgName("keyframes")->Unit(benchmark::kMicrosecond);

// The lane code of the pose pass on its own, on the portable path (0), the
// AVX2 path (1) or the AVX-512 path (2, which runs the AVX2 code of kernels
// without a wider form): ns per interpolation of KynSlerpGroup (full groups) and of
// KynFinishSlerps (64 jobs), on rotations a few tenths of a radian apart.
std::vector<KynQuaternion> NearbyRotations(size_t count, std::mt19937& random) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<KynQuaternion> rotations;
    for (size_t i = 0; i < count; ++i) {
        const KynVector axis = RandomAxis(random);
        rotations.push_back(Swing(axis, 0.0f, 0.6f, 0.25f * unit(random)));
    }
    return rotations;
}

// Times `interpolate` (count interpolations a call, of `work`, which starts
// as `from` each time) on the path of the argument.
template <typename F>
void TimeLanes(benchmark::State& state, const std::vector<KynQuaternion>& from,
               std::vector<KynQuaternion>& work, F&& interpolate) {
    constexpr KynLanePath kPaths[] = {KynLanePath::Portable, KynLanePath::Avx2,
                                      KynLanePath::Avx512};
    const KynLanePath chosen = KynActiveLanePath();
    if (!KynSelectLanePathForTesting(kPaths[state.range(0)])) {
        state.SkipWithError("this processor does not offer the path");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::copy(from.begin(), from.end(), work.begin());
        interpolate();
        benchmark::DoNotOptimize(work.data());
    }
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    state.counters["ns_per_slerp"] = ns / (double(state.iterations()) * double(from.size()));
    KynSelectLanePathForTesting(chosen);
}

void BM_SlerpGroup(benchmark::State& state) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> factor(0.05f, 0.95f);
    const std::vector<KynQuaternion> from = NearbyRotations(kKynSlerpGroup, random);
    const std::vector<KynQuaternion> to = NearbyRotations(kKynSlerpGroup, random);
    std::vector<KynQuaternion> work = from;
    KynQuaternion* q[kKynSlerpGroup];
    const KynQuaternion* targets[kKynSlerpGroup];
    float factors[kKynSlerpGroup];
    for (int l = 0; l < kKynSlerpGroup; ++l) {
        q[l] = &work[l];
        targets[l] = &to[l];
        factors[l] = factor(random);
    }
    TimeLanes(state, from, work, [&] { KynSlerpGroup(kKynSlerpGroup, q, factors, targets); });
}

void BM_FinishSlerps(benchmark::State& state) {
    constexpr size_t kJobs = 64;
    std::mt19937 random(6);
    std::uniform_real_distribution<float> factor(0.05f, 0.95f);
    const std::vector<KynQuaternion> from = NearbyRotations(kJobs, random);
    const std::vector<KynQuaternion> to = NearbyRotations(kJobs, random);
    std::vector<KynQuaternion> work = from;
    std::vector<KynSlerpJob> jobs(kJobs);
    for (size_t i = 0; i < kJobs; ++i)
        jobs[i] = {KynPrepareSlerp(from[i], to[i]), factor(random), &work[i], &to[i]};
    TimeLanes(state, from, work, [&] { KynFinishSlerps(jobs.data(), kJobs); });
}

BENCHMARK(BM_SlerpGroup)->DenseRange(0, 2)->ArgName("path");
BENCHMARK(BM_FinishSlerps)->DenseRange(0, 2)->ArgName("path");

}  // namespace

BENCHMARK_MAIN();
