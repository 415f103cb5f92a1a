// SPDX-License-Identifier: MIT
// Instances of one core model made, animated and skinned on several threads
// at once, each instance on one thread: the results must be the floats that
// the same instances give on one thread, and each thread must read back its
// own errors. scripts/test also runs this program under ThreadSanitizer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "instance_fixture.h"

namespace {

using kyninstance::MakeAnimation;
using kyninstance::MakeSkeleton;
using kyninstance::MakeTrack;

constexpr int kBones = 24;
constexpr int kInstances = 32;
constexpr int kFrames = 8;
constexpr int kThreads = 4;

// A tree of 24 bones, three cycles and an action keyed on every bone, and a
// mesh of two submeshes with one to four influences per vertex.
void BuildCore(KynCoreModel& core) {
    std::mt19937 random(16);
    auto real = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(random);
    };
    auto unitQuaternion = [&] {
        KynQuaternion q(real(-1, 1), real(-1, 1), real(-1, 1), real(-1, 1));
        const float s = 1.0f / std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        return KynQuaternion(q.x * s, q.y * s, q.z * s, q.w * s);
    };
    std::vector<int> parents(kBones, -1);
    for (int b = 1; b < kBones; ++b) parents[b] = static_cast<int>(random() % b);
    core.coreSkeleton = MakeSkeleton(parents);
    for (float duration : {1.0f, 0.7f, 1.3f, 0.9f}) {
        std::vector<KynCoreTrack> tracks;
        for (int b = 0; b < kBones; ++b) {
            std::vector<kyninstance::Key> keys;
            for (int k = 0; k <= 6; ++k)
                keys.push_back({duration * k / 6.0f, KynVector(real(-1, 1), real(-1, 1), 0),
                                unitQuaternion()});
            tracks.push_back(MakeTrack(b, keys));
        }
        core.AddCoreAnimation(MakeAnimation(duration, std::move(tracks)));
    }
    auto mesh = std::make_unique<KynCoreMesh>();
    for (int vertexCount : {700, 500}) {
        KynCoreSubmesh& submesh = mesh->coreSubmeshes.emplace_back();
        submesh.vertices.resize(vertexCount);
        for (Vertex& vertex : submesh.vertices) {
            for (int k = static_cast<int>(random() % 4); k >= 0; --k) {
                Influence influence;
                influence.boneId = static_cast<int>(random() % kBones);
                influence.weight = real(0.1f, 1.0f);
                influence.position = KynVector(real(-5, 5), real(-5, 5), real(-5, 5));
                influence.normal = KynVector(real(-1, 1), real(-1, 1), real(-1, 1));
                vertex.influences.push_back(influence);
            }
        }
    }
    core.AddCoreMesh(std::move(mesh));
}

// What an instance gave: every frame's bone transforms and skinned
// positions and normals, as bytes.
using Outcome = std::vector<unsigned char>;

template <typename T>
void Append(Outcome& outcome, const std::vector<T>& values) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
    outcome.insert(outcome.end(), bytes, bytes + values.size() * sizeof(T));
}

// Makes instance `index` (its own mix of cycles, an action on every third)
// and runs its frames.
Outcome RunInstance(KynCoreModel& core, int index) {
    KynModel model(&core);
    KynRenderer& renderer = *model.GetRenderer();
    renderer.AttachMesh(0);
    KynMixer& mixer = *model.GetMixer();
    mixer.BlendCycle(index % 3, 1.0f, 0.0f);
    mixer.BlendCycle((index + 1) % 3, 0.25f + 0.05f * index, 0.3f);
    if (index % 3 == 0) mixer.ExecuteAction(3, 0.1f, 0.2f);
    Outcome outcome;
    TVertices positions;
    TNormals normals;
    std::vector<KynVector> translations;
    std::vector<KynQuaternion> rotations;
    for (int frame = 0; frame < kFrames; ++frame) {
        model.Update(0.01f * (1 + index % 5) + 0.03f * frame);
        translations.clear();
        rotations.clear();
        for (const KynBone& bone : model.GetSkeleton()->GetBones()) {
            translations.push_back(bone.GetAbsoluteTranslation());
            rotations.push_back(bone.GetAbsoluteRotation());
        }
        Append(outcome, translations);
        Append(outcome, rotations);
        for (int submesh = 0; submesh < renderer.GetSubmeshCount(0); ++submesh) {
            renderer.SelectMeshSubmesh(0, submesh);
            renderer.GetVerticesAndNormals(positions, normals);
            Append(outcome, positions);
            Append(outcome, normals);
        }
    }
    return outcome;
}

TEST(InstancesOnThreadsTest, SameFloatsAsOneThread) {
    KynCoreModel core("dummy");
    BuildCore(core);
    std::vector<Outcome> threaded(kInstances);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = t; i < kInstances; i += kThreads) threaded[i] = RunInstance(core, i);
            });
    }
    for (int i = 0; i < kInstances; ++i) {
        const Outcome alone = RunInstance(core, i);
        ASSERT_EQ(threaded[i].size(), alone.size()) << i;
        EXPECT_EQ(std::memcmp(threaded[i].data(), alone.data(), alone.size()), 0) << i;
    }
}

// Each thread reads back the error it recorded last, while the others record
// theirs; the shared output gets every line whole.
TEST(InstancesOnThreadsTest, EachThreadHasItsOwnErrorRecord) {
    kyninstance::ErrorCapture errors;
    KynCoreModel core("dummy");
    constexpr int kRounds = 200;
    std::vector<int> mismatches(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                const std::string file = "thread" + std::to_string(t);
                KynModel model(&core);
                for (int round = 0; round < kRounds; ++round) {
                    // With no mesh attached: code 2 at line 108.
                    model.GetRenderer()->BeginRendering();
                    if (KynError::GetLastErrorLine() != 108) ++mismatches[t];
                    KynError::RecordError(KynError::INVALID_FILE_FORMAT, file, round, "");
                    std::this_thread::yield();
                    if (KynError::GetLastErrorFile() != file ||
                        KynError::GetLastErrorLine() != round ||
                        KynError::GetLastErrorCode() != KynError::INVALID_FILE_FORMAT)
                        ++mismatches[t];
                }
            });
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << t;
    // A thread that never recorded anything holds the initial record.
    std::jthread([] {
        EXPECT_EQ(KynError::GetLastErrorCode(), KynError::OK);
        EXPECT_EQ(KynError::GetLastErrorLine(), -1);
        EXPECT_EQ(KynError::GetLastErrorFile(), "");
    }).join();

    // Every line as one call wrote it, none cut into another.
    std::istringstream lines(errors.Lines());
    const std::string ownLine = " \u00abInvalid file format\u00bb ";
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        if (line == "renderer.imp (108) \u00abInvalid handle as argument\u00bb ") continue;
        const size_t open = line.find(" ("), close = line.find(')');
        const bool whole = line.size() > 7 && line.compare(0, 6, "thread") == 0 && line[6] >= '0' &&
                           line[6] < '0' + kThreads && open == 7 && close != std::string::npos &&
                           close > open + 2 &&
                           line.find_first_not_of("0123456789", open + 2) == close &&
                           line.compare(close + 1, std::string::npos, ownLine) == 0;
        EXPECT_TRUE(whole) << line;
    }
    EXPECT_EQ(count, 2 * kThreads * kRounds);
}

}  // namespace
