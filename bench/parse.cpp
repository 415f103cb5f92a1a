// SPDX-License-Identifier: MIT
// Model-file parsing throughput beside memcpy of the same bytes in the same
// run: every bundled mesh and animation, a 50 MB mesh file (4 influences per
// vertex, 2 texture-coordinate sets) and a 32 MB animation file. Each input
// gives "memcpy/NAME" and "parse/NAME"; scripts/bench prints their ratio. For
// figures worth comparing, pin one core and interleave the rounds:
//   taskset -c 3 bench_parse --benchmark_enable_random_interleaving=true
//       --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kynema/coreanimation.h"
#include "kynema/coremesh.h"
#include "kynema/modelfile.h"
#include "offline/writers.h"

namespace {

// Submeshes of 65536 vertices until the file passes 50 MB.
std::vector<uint8_t> LargeMesh() {
    const size_t target = 50u << 20;
    const int vertexCount = 65536;
    KynCoreMesh mesh;
    // A running count of file bytes kept by arithmetic, so the mesh is serialised just once, after
    // the loop.
    size_t size = 12;
    while (size < target) {
        KynCoreSubmesh& submesh = mesh.coreSubmeshes.emplace_back();
        submesh.vertices.resize(vertexCount);
        // Both sets get one entry per vertex here, so the writes by index below stay in range.
        submesh.textureCoordinates.assign(2, TextureCoordinates(vertexCount));
        for (int i = 0; i < vertexCount; ++i) {
            Vertex& vertex = submesh.vertices[i];
            // Halving never gives an index above the vertex's own: 0 and 1 give 0, 5 gives 2.
            vertex.collapseId = i / 2;
            vertex.faceCollapseCount = i % 3;
            submesh.textureCoordinates[0][i] = {float(i) / vertexCount, 0.5f};
            submesh.textureCoordinates[1][i] = {0.25f, float(i) / vertexCount};
            for (int n = 0; n < 4; ++n) {
                Influence influence;
                // Four different bones per vertex, wrapping at 40: vertex 38 gets 38, 39, 0 and 1.
                // The four weights of 0.25 sum to exactly 1.
                influence.boneId = (i + n) % 40;
                influence.weight = 0.25f;
                influence.position = KynVector(float(i), float(n), 1.0f);
                influence.normal = KynVector(0.0f, 0.0f, 1.0f);
                vertex.influences.push_back(influence);
            }
        }
        submesh.faces.resize(2 * vertexCount);
        for (int f = 0; f < 2 * vertexCount; ++f) {
            // Faces 2k and 2k + 1 share the same three corners. The modulo keeps the last ones in
            // range: f = 131071 gives 65535, 0, 1.
            submesh.faces[f] = Face{{f / 2, (f / 2 + 1) % vertexCount, (f / 2 + 2) % vertexCount}};
        }
        // Per vertex, 16 bytes are two coordinate pairs and 128 are four influences of 32; a face
        // is three 4-byte indices. One submesh adds 11,796,500 bytes, so four stay below the
        // target and the fifth ends the loop at about 59 million.
        size += 20 + vertexCount * (12 + 16 + 128) + 2 * vertexCount * 12;
    }
    return WriteCoreMesh(mesh);
}

// 200 tracks of 5000 keyframes: about 32 MB.
std::vector<uint8_t> LargeAnimation() {
    KynCoreAnimation animation;
    animation.duration = 100.0f;
    animation.coreTracks.resize(200);
    for (size_t t = 0; t < animation.coreTracks.size(); ++t) {
        KynCoreTrack& track = animation.coreTracks[t];
        track.coreBoneId = static_cast<int32_t>(t);
        track.coreKeyframes.resize(5000);
        for (size_t k = 0; k < track.coreKeyframes.size(); ++k) {
            // Times rise strictly and the last key falls at about 99.98, inside the duration of
            // 100.
            track.coreKeyframes[k].time = float(k) * 0.02f;
            track.coreKeyframes[k].translation = KynVector(float(k), 0.0f, 1.0f);
            track.coreKeyframes[k].rotation = KynQuaternion(0.0f, 0.0f, 0.0f, 1.0f);
        }
    }
    return WriteCoreAnimation(animation);
}

void Memcpy(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    // Allocated and zeroed before the loop, so the timing holds neither allocation nor first-touch
    // page faults.
    std::vector<uint8_t> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        // With the pointer escaped above, this makes the compiler treat the copied bytes as read;
        // otherwise it could drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

template <typename Core>
void Parse(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    for (auto _ : state) {
        // A fresh object each round, so the time includes allocating its contents and destroying
        // them.
        Core core;
        core.LoadFromMemory("bench", bytes);
        benchmark::DoNotOptimize(core);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

// The whole load by name: reading the file (from the page cache) and parsing.
void LoadMesh(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    // The process id keeps runs going on at the same time from sharing a file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("kynema-bench-" + std::to_string(getpid()) + ".kmf"))
                                 .string();
    SaveFile(path, bytes);
    for (auto _ : state) {
        KynCoreMesh mesh(path);
        benchmark::DoNotOptimize(mesh);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    std::filesystem::remove(path);
}

template <typename Core>
void Register(const std::string& name, const std::vector<uint8_t>& bytes) {
    const benchmark::TimeUnit unit =
        bytes.size() > (1u << 20) ? benchmark::kMillisecond : benchmark::kMicrosecond;
    // std::cref stores a reference instead of copying the input into the benchmark, so the vector
    // must neither move nor die before the run.
    benchmark::RegisterBenchmark(("memcpy/" + name).c_str(), Memcpy, std::cref(bytes))->Unit(unit);
    benchmark::RegisterBenchmark(("parse/" + name).c_str(), Parse<Core>, std::cref(bytes))
        ->Unit(unit);
}

}  // namespace

int main(int argc, char** argv) {
    // The inputs live until the benchmarks have run.
    static std::vector<std::pair<std::string, std::vector<uint8_t>>> meshes, animations;
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(KYNEMA_DATA_DIR)) {
        const std::string extension = entry.path().extension().string();
        if (extension == ".kmf" || extension == ".kaf") files.push_back(entry.path());
    }
    // Directory iteration has no specified order; sorting makes the registration order repeatable.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        // "zorva/body.kmf"
        const std::string name = (file.parent_path().filename() / file.filename()).generic_string();
        (file.extension() == ".kmf" ? meshes : animations)
            .emplace_back(name, ReadWholeFile(file.string()));
    }
    meshes.emplace_back("mesh_50MB", LargeMesh());
    animations.emplace_back("animation_32MB", LargeAnimation());
    // Register only once both lists are complete: a later emplace_back could reallocate them and
    // leave the stored references dangling.
    for (const auto& [name, bytes] : meshes) Register<KynCoreMesh>(name, bytes);
    for (const auto& [name, bytes] : animations) Register<KynCoreAnimation>(name, bytes);
    // back() is the large mesh, since it was appended last.
    benchmark::RegisterBenchmark("load/mesh_50MB", LoadMesh, std::cref(meshes.back().second))
        ->Unit(benchmark::kMillisecond);
    // Flags are parsed after the inputs are built, so even a filtered run reads and generates all
    // of them.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
