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
//
// Beside them, on one thread, where a character's frame goes
// (BM_CrowdPhases: the mixer's advance, the pose pass with the absolute
// transforms, and skinning with the renderer's bone frames, in us per
// character; absolute_us is the absolute transforms alone, run once more
// after the frame), and what the machine itself gives the thread counts
// (BM_Machine): the parallel efficiency of work that touches no memory,
// which frequency and other load on the cores bound, and the bandwidth of
// a large copy, which bounds a frame whose skinned arrays go to memory.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kynema/internal/skinlayout.h"
#include "kynema/kynema.h"

namespace {

const char* const kCharacters[] = {"zorva", "paladin", "skeleton"};
// The motion cycles in a character's slot order.
constexpr int kCycles[] = {2, 3, 4};

size_t HeapInUse() {
    return mallinfo2().uordblks;
}

size_t SkinLayoutBytes(const KynSkinInfluences& skin) {
    return (skin.vertexId.capacity() + skin.start.capacity()) * sizeof(int32_t) +
           skin.influences.capacity() * sizeof(KynSkinInfluence) +
           skin.weights.capacity() * sizeof(double) + skin.groups.capacity() * sizeof(KynSkinGroup);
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

// Skins every submesh of a posed model into `out`.
void Skin(KynModel& model, Output& out) {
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

void Frame(KynModel& model, Output& out) {
    model.Update(1.0f / 60.0f);
    Skin(model, out);
}

// The one-thread frame time of each benchmark, in seconds, by name, for the
// efficiency.
std::map<std::string, double>& OneThreadTimes() {
    static std::map<std::string, double> times;
    return times;
}

// frame() once to warm up, then once per iteration; sets ms_per_frame,
// threads and parallel_efficiency (against the one-thread run of `key`,
// which its registration puts first) and returns the seconds per frame.
template <typename Frame>
double TimeFrames(benchmark::State& state, const std::string& key, int threads, Frame&& frame) {
    frame();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) frame();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double perFrame = elapsed.count() / static_cast<double>(state.iterations());
    state.counters["ms_per_frame"] = 1e3 * perFrame;
    double& oneThread = OneThreadTimes()[key];
    if (threads == 1) oneThread = perFrame;
    if (oneThread > 0.0) state.counters["parallel_efficiency"] = oneThread / (threads * perFrame);
    state.counters["threads"] = threads;
    return perFrame;
}

void BM_Crowd(benchmark::State& state, const std::string& name) {
    const int count = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    Crowd& crowd = CrowdOf(name, count);
    tbb::task_arena arena(threads);
    tbb::enumerable_thread_specific<Output> outputs;
    // The first frame sizes every thread's arrays.
    const double perFrame = TimeFrames(state, name + "/" + std::to_string(count), threads, [&] {
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<int>(0, count), [&](const auto& range) {
                Output& out = outputs.local();
                for (int i = range.begin(); i < range.end(); ++i) Frame(*crowd.members[i], out);
            });
        });
    });
    state.counters["us_per_character"] = 1e6 * perFrame / count;
    if (threads == 1) {
        state.counters["instance_bytes"] = static_cast<double>(crowd.instanceBytes);
        state.counters["shared_skin_bytes"] = static_cast<double>(crowd.sharedSkinBytes);
    }
}

void BM_CrowdPhases(benchmark::State& state, const std::string& name) {
    const int count = static_cast<int>(state.range(0));
    Crowd& crowd = CrowdOf(name, count);
    Output out;
    using Clock = std::chrono::steady_clock;
    Clock::duration advance{}, pose{}, skin{}, absolute{};
    for (const auto& member : crowd.members) Frame(*member, out);
    for (auto _ : state) {
        for (const auto& member : crowd.members) {
            KynModel& model = *member;
            const Clock::time_point start = Clock::now();
            model.GetMixer()->AdvanceAnimations(1.0f / 60.0f);
            const Clock::time_point advanced = Clock::now();
            model.GetMixer()->PoseSkeleton();
            const Clock::time_point posed = Clock::now();
            Skin(model, out);
            skin += Clock::now() - posed;
            advance += advanced - start;
            pose += posed - advanced;
        }
        // The same transforms once more, each instance's data about as
        // cold as in the frame.
        const Clock::time_point start = Clock::now();
        for (const auto& member : crowd.members) member->GetSkeleton()->ComputeAbsoluteTransforms();
        absolute += Clock::now() - start;
    }
    const double characters = static_cast<double>(state.iterations()) * count;
    auto perCharacter = [&](Clock::duration d) {
        return 1e6 * std::chrono::duration<double>(d).count() / characters;
    };
    state.counters["advance_us"] = perCharacter(advance);
    state.counters["pose_us"] = perCharacter(pose);
    state.counters["absolute_us"] = perCharacter(absolute);
    state.counters["skin_us"] = perCharacter(skin);
}

// One piece of work that touches no memory, some tens of microseconds like
// a character's frame: four independent chains in flight, as in the
// kernels. Out of line, so that the compiler cannot run the pieces of a
// range side by side in vectors, which would make a piece cheaper in the
// long ranges of one thread than in the short ranges of many.
[[gnu::noinline]] double ComputePiece(int i) {
    double a = i, b = i + 1, c = i + 2, d = i + 3;
    for (int step = 0; step < 14000; ++step) {
        a = a * 0.999999 + 1e-7;
        b = b * 0.999998 + 2e-7;
        c = c * 0.999997 + 3e-7;
        d = d * 0.999996 + 4e-7;
    }
    return a + b + c + d;
}

// 1,000 pieces of ComputePiece, like a crowd's characters.
void BM_MachineCompute(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    constexpr int kPieces = 1000;
    tbb::task_arena arena(threads);
    std::vector<double> results(kPieces);
    TimeFrames(state, "compute", threads, [&] {
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<int>(0, kPieces), [&](const auto& range) {
                for (int i = range.begin(); i < range.end(); ++i) results[i] = ComputePiece(i);
            });
        });
        benchmark::DoNotOptimize(results.data());
    });
}

// A copy of 256 MB, far beyond the caches, split over the threads.
// bytes_per_second counts the bytes written; ms_per_crowd_output is the
// time such a copy takes for the skinned positions and normals of 1,000
// zorvas, which a renderer that kept every instance's arrays would write
// to memory every frame (the crowd benchmark reuses one pair of arrays per
// thread, which stay in its cache).
void BM_MachineCopy(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    constexpr size_t kBytes = size_t{256} << 20;
    constexpr size_t kPieces = 256;
    std::vector<char> from(kBytes, 1), to(kBytes, 2);
    tbb::task_arena arena(threads);
    const double perFrame = TimeFrames(state, "copy", threads, [&] {
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<size_t>(0, kPieces), [&](const auto& range) {
                for (size_t i = range.begin(); i < range.end(); ++i)
                    std::memcpy(to.data() + i * (kBytes / kPieces),
                                from.data() + i * (kBytes / kPieces), kBytes / kPieces);
            });
        });
        benchmark::DoNotOptimize(to.data());
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
    static const double outputBytes = [] {
        const Crowd one("zorva", 1);
        const KynRenderer& renderer = *one.members[0]->GetRenderer();
        double vertices = 0.0;
        for (int m = 0; m < renderer.GetMeshCount(); ++m)
            for (int s = 0; s < renderer.GetSubmeshCount(m); ++s)
                vertices += renderer.GetMesh(m)->GetSubmesh(s)->GetVertexCount();
        return 1000.0 * vertices * 2.0 * sizeof(KynVector);
    }();
    state.counters["ms_per_crowd_output"] = 1e3 * perFrame * outputBytes / kBytes;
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
    for (const char* name : kCharacters)
        benchmark::RegisterBenchmark(("BM_CrowdPhases/" + std::string(name)).c_str(),
                                     BM_CrowdPhases, std::string(name))
            ->Arg(1)
            ->Arg(1000)
            ->ArgName("n")
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    for (auto* machine : {benchmark::RegisterBenchmark("BM_MachineCompute", BM_MachineCompute),
                          benchmark::RegisterBenchmark("BM_MachineCopy", BM_MachineCopy)}) {
        for (int threads : threadCounts) machine->Arg(threads);
        machine->ArgName("threads")->UseRealTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
