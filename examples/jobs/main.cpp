// SPDX-License-Identifier: MIT
// A crowd driven through the jobs, as an engine with its own job system and
// its own clocks would: every character's three motion cycles sampled,
// blended, brought to model space and skinned by the jobs of kynema/jobs.h,
// the characters spread over the cores by oneTBB's parallel_for. The core
// model is shared and only read; each character owns its buffers. After the
// last frame every character is posed again through the model instance's
// own calls (a skeleton blending KynCoreTrack::Sample's samples, the
// renderer skinning it) and checked equal, float for float.
//
//   jobs [CONFIG [COUNT [FRAMES]]]     defaults: data/zorva.cfg 1000 30
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "kynema/kynema.h"

namespace {

constexpr int kCycles[] = {2, 3, 4};  // walk, jog, run in every bundled character

// What the engine keeps per character: its clock and weights, and the
// buffers every job writes.
struct Character {
    float time = 0.0f;
    float weights[3] = {};
    std::vector<int32_t> cursors[3];
    std::vector<KynBoneTransform> samples[3];
    std::vector<uint8_t> posed[3];
    std::vector<KynBoneTransform> local, model;
    std::vector<KynSkinFrame> frames;
    std::vector<std::vector<KynVector>> positions, normals;  // per submesh
};

// What every character reads: the core model and what is worked out from it
// once.
struct Shared {
    const KynCoreModel* core;
    std::vector<int32_t> parents;
    std::vector<KynBoneTransform> restPose;
    std::vector<const KynCoreSubmesh*> submeshes;
};

// A cycle's own time at the character's time: its clock wrapped into the
// animation's duration.
float CycleTime(const KynCoreAnimation& animation, float time) {
    return animation.duration > 0.0f ? std::fmod(time, animation.duration) : 0.0f;
}

bool Frame(const Shared& shared, Character& c) {
    KynBlendLayer layers[3];
    for (int k = 0; k < 3; ++k) {
        const KynCoreAnimation& animation = *shared.core->GetCoreAnimation(kCycles[k]);
        const KynSampleJob sample{&animation, CycleTime(animation, c.time), c.cursors[k],
                                  c.samples[k], c.posed[k]};
        if (!sample.Run()) return false;
        layers[k] = {c.samples[k], c.posed[k], c.weights[k]};
    }
    if (!KynBlendJob{layers, shared.restPose, c.local}.Run()) return false;
    if (!KynLocalToModelJob{shared.parents, c.local, c.model}.Run()) return false;
    if (!KynSkinFramesJob{c.model, c.frames}.Run()) return false;
    for (size_t s = 0; s < shared.submeshes.size(); ++s) {
        const KynSkinJob skin{shared.submeshes[s]->skinLayout.Get(), c.frames, c.positions[s],
                              c.normals[s]};
        if (!skin.Run()) return false;
    }
    return true;
}

// The same pose through a model instance: the skeleton at rest, each
// cycle's samples blended in as the mixer blends a layer, its absolute
// transforms, and the renderer's skin of every submesh.
bool SameAsTheInstance(const Shared& shared, const Character& c, KynModel& instance) {
    KynSkeleton& skeleton = *instance.GetSkeleton();
    skeleton.SetRestPose();
    for (int k = 0; k < 3; ++k) {
        const KynCoreAnimation& animation = *shared.core->GetCoreAnimation(kCycles[k]);
        for (const KynCoreTrack& track : animation.coreTracks) {
            KynVector translation;
            KynQuaternion rotation;
            KynBone* bone = skeleton.GetBone(track.coreBoneId);
            if (bone != nullptr && track.Sample(CycleTime(animation, c.time), animation.duration,
                                                translation, rotation))
                bone->BlendSample(c.weights[k], translation, rotation);
        }
    }
    skeleton.CommitLayer();
    skeleton.ComputeAbsoluteTransforms();
    KynRenderer& renderer = *instance.GetRenderer();
    TVertices positions;
    TNormals normals;
    size_t s = 0;
    for (int mesh = 0; mesh < renderer.GetMeshCount(); ++mesh)
        for (int submesh = 0; submesh < renderer.GetSubmeshCount(mesh); ++submesh, ++s) {
            renderer.SelectMeshSubmesh(mesh, submesh);
            renderer.GetVerticesAndNormals(positions, normals);
            if (positions.size() != c.positions[s].size() ||
                std::memcmp(positions.data(), c.positions[s].data(),
                            positions.size() * sizeof(KynVector)) != 0 ||
                std::memcmp(normals.data(), c.normals[s].data(),
                            normals.size() * sizeof(KynVector)) != 0)
                return false;
        }
    return true;
}

}  // namespace

int main(int argc, char** argv) try {
    const std::string config = argc > 1 ? argv[1] : "data/zorva.cfg";
    const int count = argc > 2 ? std::stoi(argv[2]) : 1000;
    const int frames = argc > 3 ? std::stoi(argv[3]) : 30;

    const KynCharacter character(config);
    Shared shared{character.GetCoreModel(), {}, {}, {}};
    for (const KynCoreBone& bone : shared.core->GetCoreSkeleton()->coreBones) {
        shared.parents.push_back(bone.parentId);
        shared.restPose.push_back({bone.translation, bone.rotation});
    }
    const size_t boneCount = shared.parents.size();
    for (int mesh = 0; mesh < shared.core->GetCoreMeshCount(); ++mesh)
        for (const KynCoreSubmesh& submesh : shared.core->GetCoreMesh(mesh)->coreSubmeshes)
            shared.submeshes.push_back(&submesh);

    std::vector<Character> crowd(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Character& c = crowd[static_cast<size_t>(i)];
        c.time = 0.01f * static_cast<float>(i % 100);
        for (int k = 0; k < 3; ++k) {
            c.weights[k] = 1.0f + static_cast<float>((i + k) % 3);
            c.cursors[k].resize(shared.core->GetCoreAnimation(kCycles[k])->coreTracks.size());
            c.samples[k].resize(boneCount);
            c.posed[k].resize(boneCount);
        }
        c.local.resize(boneCount);
        c.model.resize(boneCount);
        c.frames.resize(boneCount);
        for (const KynCoreSubmesh* submesh : shared.submeshes) {
            c.positions.emplace_back(submesh->vertices.size());
            c.normals.emplace_back(submesh->vertices.size());
        }
    }

    std::atomic<bool> ran{true};
    const auto start = std::chrono::steady_clock::now();
    for (int frame = 0; frame < frames; ++frame) {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, crowd.size(), 8),
                          [&](const tbb::blocked_range<size_t>& range) {
                              for (size_t i = range.begin(); i != range.end(); ++i) {
                                  crowd[i].time += 1.0f / 60.0f;
                                  if (!Frame(shared, crowd[i])) ran = false;
                              }
                          });
    }
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;

    tbb::enumerable_thread_specific<std::unique_ptr<KynModel>> instances(
        [&] { return character.CreateModel(); });
    std::atomic<int> different{0};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, crowd.size()),
                      [&](const tbb::blocked_range<size_t>& range) {
                          KynModel& instance = *instances.local();
                          for (size_t i = range.begin(); i != range.end(); ++i)
                              if (!SameAsTheInstance(shared, crowd[i], instance)) ++different;
                      });
    if (!ran || different > 0) {
        std::fprintf(stderr, "jobs: %s\n",
                     !ran ? "a job refused its inputs"
                          : (std::to_string(different.load()) +
                             " characters differ from their model instance")
                                .c_str());
        return 1;
    }
    std::printf(
        "%d characters, %d frames through the jobs: %.2f ms a frame, "
        "the same floats as the model instances\n",
        count, frames, frames > 0 ? elapsed.count() / frames : 0.0);
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "jobs: %s\n", error.what());
    return 1;
}
