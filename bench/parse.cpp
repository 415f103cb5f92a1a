// SPDX-License-Identifier: MIT
// Model-file parsing throughput: a 50 MB mesh file (4 influences per vertex,
// 2 texture-coordinate sets) and a large animation file, beside memcpy of the
// same bytes in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kynema/coreanimation.h"
#include "kynema/coremesh.h"
#include "offline/writers.h"

namespace {

// Submeshes of 65536 vertices until the file passes 50 MB.
const std::vector<uint8_t>& MeshFile() {
    // Built on the first call and kept for the whole run. The callers ask for it ahead of their
    // timing loops, so building it is never timed, and the library can enter a benchmark
    // repeatedly without paying for it again.
    static const std::vector<uint8_t> bytes = [] {
        const size_t target = 50u << 20;
        const int vertexCount = 65536;
        KynCoreMesh mesh;
        // An estimate of the written size, used only to decide when to stop. Each submesh adds
        // 11,796,500, so four reach 47,186,012, still below the target of 52,428,800, and the
        // fifth ends the loop at 58,982,512.
        size_t size = 12;
        while (size < target) {
            // The reference holds only until the next emplace_back, which may move the submeshes,
            // so each one is filled completely within its own pass.
            KynCoreSubmesh& submesh = mesh.coreSubmeshes.emplace_back();
            submesh.vertices.resize(vertexCount);
            submesh.textureCoordinates.assign(2, TextureCoordinates(vertexCount));
            for (int i = 0; i < vertexCount; ++i) {
                Vertex& vertex = submesh.vertices[i];
                // Half the index, rounded down, always names an existing vertex: 5 gives 2, and 0
                // gives 0.
                vertex.collapseId = i / 2;
                vertex.faceCollapseCount = i % 3;
                submesh.textureCoordinates[0][i] = {float(i) / vertexCount, 0.5f};
                submesh.textureCoordinates[1][i] = {0.25f, float(i) / vertexCount};
                for (int n = 0; n < 4; ++n) {
                    Influence influence;
                    // Four consecutive bones, wrapping at 40, so a vertex never names a bone
                    // twice: vertex 39 gets 39, 0, 1 and 2. The four weights of 0.25 add up to 1.
                    influence.boneId = (i + n) % 40;
                    influence.weight = 0.25f;
                    influence.position = KynVector(float(i), float(n), 1.0f);
                    influence.normal = KynVector(0.0f, 0.0f, 1.0f);
                    vertex.influences.push_back(influence);
                }
            }
            submesh.faces.resize(2 * vertexCount);
            for (int f = 0; f < 2 * vertexCount; ++f) {
                // The remainder keeps the last faces inside the submesh: face 131071 becomes
                // 65535, 0, 1. Faces 2k and 2k + 1 share the same three vertices.
                submesh.faces[f] =
                    Face{{f / 2, (f / 2 + 1) % vertexCount, (f / 2 + 2) % vertexCount}};
            }
            // Per vertex, 16 covers two pairs of floats and 128 four influences of 32 bytes; each
            // face takes three 4-byte indices. Keep this in step with the loops above when
            // changing the counts.
            size += 20 + vertexCount * (12 + 16 + 128) + 2 * vertexCount * 12;
        }
        return WriteCoreMesh(mesh);
    }();
    return bytes;
}

// 200 tracks of 5000 keyframes: about 32 MB.
const std::vector<uint8_t>& AnimationFile() {
    static const std::vector<uint8_t> bytes = [] {
        KynCoreAnimation animation;
        animation.duration = 100.0f;
        animation.coreTracks.resize(200);
        for (size_t t = 0; t < animation.coreTracks.size(); ++t) {
            KynCoreTrack& track = animation.coreTracks[t];
            track.coreBoneId = static_cast<int32_t>(t);
            track.coreKeyframes.resize(5000);
            for (size_t k = 0; k < track.coreKeyframes.size(); ++k) {
                // Times rise strictly within a track, from 0 to 99.98, and so stay below the
                // duration of 100.
                track.coreKeyframes[k].time = float(k) * 0.02f;
                track.coreKeyframes[k].translation = KynVector(float(k), 0.0f, 1.0f);
                track.coreKeyframes[k].rotation = KynQuaternion(0.0f, 0.0f, 0.0f, 1.0f);
            }
        }
        return WriteCoreAnimation(animation);
    }();
    return bytes;
}

void Memcpy(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    // Allocated and zeroed before timing, so the loop measures copying into memory already
    // touched.
    std::vector<uint8_t> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        // Makes the compiler treat the copied bytes as read, so it cannot drop the repeated
        // copies.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

template <typename Core>
void Parse(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    for (auto _ : state) {
        // A fresh object each pass, so its allocations and its destruction count towards the time,
        // unlike the single buffer reused by Memcpy.
        Core core;
        core.LoadFromMemory("bench", bytes);
        benchmark::DoNotOptimize(core);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_MemcpyMeshBytes(benchmark::State& state) {
    Memcpy(state, MeshFile());
}
void BM_ParseMesh(benchmark::State& state) {
    Parse<KynCoreMesh>(state, MeshFile());
}

// The whole load by name: reading the file (from the page cache) and parsing.
void BM_LoadMeshFile(benchmark::State& state) {
    // The process id keeps benchmark processes running at the same time from sharing a file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("kynema-bench-" + std::to_string(getpid()) + ".kmf"))
                                 .string();
    // Written once ahead of the loop, so only loading is timed.
    SaveFile(path, MeshFile());
    for (auto _ : state) {
        KynCoreMesh mesh(path);
        benchmark::DoNotOptimize(mesh);
    }
    // Counts file bytes, as Parse and Memcpy do, so the three rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(MeshFile().size()));
    std::filesystem::remove(path);
}

void BM_MemcpyAnimationBytes(benchmark::State& state) {
    Memcpy(state, AnimationFile());
}
void BM_ParseAnimation(benchmark::State& state) {
    Parse<KynCoreAnimation>(state, AnimationFile());
}

}  // namespace

BENCHMARK(BM_MemcpyMeshBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseMesh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadMeshFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyAnimationBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAnimation)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
