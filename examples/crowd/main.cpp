// SPDX-License-Identifier: MIT
// A crowd: many instances of one character, posed and skinned every frame
// on all cores. The core model is shared and only read; each instance is
// updated and skinned by one thread at a time, here by letting the workers
// take small stretches of the crowd in turn.
//
//   crowd [CONFIG [COUNT [FRAMES]]]     defaults: data/zorva.cfg 1000 100
#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kynema/kynema.h"

int main(int argc, char** argv) try {
    const std::string config = argc > 1 ? argv[1] : "data/zorva.cfg";
    const int count = argc > 2 ? std::stoi(argv[2]) : 1000;
    const int frames = argc > 3 ? std::stoi(argv[3]) : 100;

    const KynCharacter character(config);
    std::vector<std::unique_ptr<KynModel>> crowd;
    for (int i = 0; i < count; ++i) {
        crowd.push_back(character.CreateModel());
        // Walk, jog and run (slots 2 to 4) in a mix of each member's own,
        // and each member's clock somewhere else in the cycles.
        for (int cycle = 2; cycle <= 4; ++cycle)
            crowd.back()->GetMixer()->BlendCycle(cycle, 1.0f + (i + cycle) % 3, 0.0f);
        crowd.back()->Update(0.01f * (i % 100));
    }

    const int workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // The workers take stretches of members from a shared counter until the
    // crowd is done, so that a worker whose core is busy with other work
    // takes fewer; the members of a stretch were made one after another and
    // lie together in memory. Each worker reuses its arrays. At the end of
    // each frame the workers wait for each other (there the scene would be
    // drawn) and the counter starts over.
    constexpr size_t kStretch = 8;
    std::atomic<size_t> next{0};
    std::barrier frameDone(workers, [&]() noexcept { next.store(0, std::memory_order_relaxed); });
    auto work = [&] {
        TVertices vertices;
        TNormals normals;
        for (int frame = 0; frame < frames; ++frame) {
            for (size_t first = next.fetch_add(kStretch, std::memory_order_relaxed);
                 first < crowd.size(); first = next.fetch_add(kStretch, std::memory_order_relaxed))
                for (size_t i = first; i < std::min(first + kStretch, crowd.size()); ++i) {
                    KynModel& model = *crowd[i];
                    model.Update(1.0f / 60.0f);
                    KynRenderer& renderer = *model.GetRenderer();
                    for (int mesh = 0; mesh < renderer.GetMeshCount(); ++mesh)
                        for (int submesh = 0; submesh < renderer.GetSubmeshCount(mesh); ++submesh) {
                            renderer.SelectMeshSubmesh(mesh, submesh);
                            renderer.GetVerticesAndNormals(vertices, normals);
                            // ... hand vertices and normals over for drawing
                        }
                }
            frameDone.arrive_and_wait();
        }
    };

    const auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> threads;
        for (int worker = 0; worker < workers; ++worker) threads.emplace_back(work);
    }
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    std::printf("%d characters, %d frames on %d threads: %.2f ms a frame\n", count, frames, workers,
                frames > 0 ? elapsed.count() / frames : 0.0);
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "crowd: %s\n", error.what());
    return 1;
}
