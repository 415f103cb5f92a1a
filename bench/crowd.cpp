// SPDX-License-Identifier: MIT
// Crowds: N instances of one bundled character posed and skinned every frame
// (Update, then positions and normals of every submesh), the instances spread
// over 1, 2, 4, 8 and all hardware threads with oneTBB's parallel_for. Each
// instance blends the three motion cycles with weights of its own, from a
// clock of its own. Reported per run: ms_per_frame, us_per_character and
// parallel_efficiency (the one-thread time of the same crowd over T times
// this one); with one thread also instance_bytes, the heap each instance
// holds beyond the shared core model, and shared_skin_bytes, the skin layout
// of the core meshes that all instances read.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kynema/kynema.h"

namespace {

const char* const kCharacters[] = {"zorva", "paladin", "skeleton"};
// The motion cycles in a character's slot order.
constexpr int kCycles[] = {2, 3, 4};

size_t HeapInUse() {
    return mallinfo2().uordblks;
}

size_t SkinLayoutBytes(const KynSkinInfluences& skin) {
    return skin.start.capacity() * sizeof(int32_t) + skin.boneId.capacity() * sizeof(int32_t) +
           skin.weight.capacity() * sizeof(double) +
           (skin.positions.capacity() + skin.normals.capacity()) * sizeof(KynSkinTerm);
}

struct Crowd {
    std::unique_ptr<KynCharacter> character;
    std::vector<std::unique_ptr<KynModel>> members;
    size_t instanceBytes = 0;
    size_t sharedSkinBytes = 0;

    Crowd(const std::string& name, int count) {
        character =
            std::make_unique<KynCharacter>(std::string(KYNEMA_DATA_DIR) + "/" + name + ".cfg");
        const size_t before = HeapInUse();
        for (int i = 0; i < count; ++i) {
            std::unique_ptr<KynModel> model = character->CreateModel();
            KynMixer& mixer = *model->GetMixer();
            for (int c = 0; c < 3; ++c)
                mixer.BlendCycle(kCycles[c], 0.2f + 0.3f * ((i + c) % 3), 0.0f);
            // Each clock starts elsewhere in the cycles.
            model->Update(0.013f * (i % 97));
            members.push_back(std::move(model));
        }
        const KynRenderer& renderer = *members[0]->GetRenderer();
        for (int m = 0; m < renderer.GetMeshCount(); ++m)
            for (int s = 0; s < renderer.GetSubmeshCount(m); ++s)
                sharedSkinBytes +=
                    SkinLayoutBytes(renderer.GetMesh(m)->GetSubmesh(s)->GetSkinInfluences());
        // The first instance also made the shared layout.
        instanceBytes = (HeapInUse() - before - sharedSkinBytes) / count;
    }
};

// The crowd of the last run, kept for the runs with other thread counts.
Crowd& CrowdOf(const std::string& name, int count) {
    static std::unique_ptr<Crowd> crowd;
    static std::pair<std::string, int> made;
    if (crowd == nullptr || made != std::make_pair(name, count)) {
        crowd.reset();
        crowd = std::make_unique<Crowd>(name, count);
        made = {name, count};
    }
    return *crowd;
}

// One frame of one instance; the skinned arrays are the thread's, reused.
struct Output {
    TVertices vertices;
    TNormals normals;
};

void Frame(KynModel& model, Output& out) {
    model.Update(1.0f / 60.0f);
    KynRenderer& renderer = *model.GetRenderer();
    renderer.BeginRendering();
    for (int m = 0; m < renderer.GetMeshCount(); ++m)
        for (int s = 0; s < renderer.GetSubmeshCount(m); ++s) {
            renderer.SelectMeshSubmesh(m, s);
            renderer.GetVerticesAndNormals(out.vertices, out.normals);
            benchmark::DoNotOptimize(out.vertices.data());
            benchmark::DoNotOptimize(out.normals.data());
        }
    renderer.EndRendering();
}

// The one-thread frame time of each crowd, in seconds, for the efficiency.
std::map<std::pair<std::string, int>, double>& OneThreadTimes() {
    static std::map<std::pair<std::string, int>, double> times;
    return times;
}

void BM_Crowd(benchmark::State& state, const std::string& name) {
    const int count = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    Crowd& crowd = CrowdOf(name, count);
    tbb::task_arena arena(threads);
    tbb::enumerable_thread_specific<Output> outputs;
    auto frame = [&] {
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<int>(0, count), [&](const auto& range) {
                Output& out = outputs.local();
                for (int i = range.begin(); i < range.end(); ++i) Frame(*crowd.members[i], out);
            });
        });
    };
    frame();  // every thread's arrays at their size
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) frame();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    const double perFrame = elapsed.count() / static_cast<double>(state.iterations());
    state.counters["ms_per_frame"] = 1e3 * perFrame;
    state.counters["us_per_character"] = 1e6 * perFrame / count;
    // The one-thread run of a crowd comes first (registration order).
    auto& oneThread = OneThreadTimes()[{name, count}];
    if (threads == 1) oneThread = perFrame;
    if (oneThread > 0.0) state.counters["parallel_efficiency"] = oneThread / (threads * perFrame);
    state.counters["threads"] = threads;
    if (threads == 1) {
        state.counters["instance_bytes"] = static_cast<double>(crowd.instanceBytes);
        state.counters["shared_skin_bytes"] = static_cast<double>(crowd.sharedSkinBytes);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int all = static_cast<int>(std::thread::hardware_concurrency());
    std::vector<int> threadCounts = {1, 2, 4, 8};
    if (all > 0 && all != 8) threadCounts.push_back(all);
    for (const char* name : kCharacters)
        for (int count : {1, 10, 100, 1000, 10000}) {
            auto* run = benchmark::RegisterBenchmark(("BM_Crowd/" + std::string(name)).c_str(),
                                                     BM_Crowd, std::string(name));
            for (int threads : threadCounts) run->Args({count, threads});
            run->ArgNames({"n", "threads"})->UseRealTime()->Unit(benchmark::kMillisecond);
        }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
