// Jobs on several threads at once, each writing outputs of its own: the
// poses of several characters of one core model, and the skin of one
// submesh split into vertex ranges of one array. They must give the floats
// of the same jobs run on one thread. scripts/test also runs this program
// under ThreadSanitizer.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "jobs_support.h"

namespace {

constexpr int kThreads = 4;
constexpr int kCharacters = 8;
constexpr int kBones = 30;

// One character's pose through the jobs: its own cursors and outputs, the
// core model's prepared animations and parent table shared.
struct Character {
    std::vector<int32_t> cursors[2];
    std::vector<KynBoneTransform> samples[2];
    std::vector<uint8_t> posed[2];
    std::vector<KynBoneTransform> local = std::vector<KynBoneTransform>(kBones);
    std::vector<KynBoneTransform> model = std::vector<KynBoneTransform>(kBones);
    std::vector<KynSkinFrame> frames = std::vector<KynSkinFrame>(kBones);

    bool Pose(const KynCoreModel& core, const std::vector<int32_t>& parents, float time) {
        KynBlendLayer layers[2];
        for (int a = 0; a < 2; ++a) {
            const KynCoreAnimation& animation = *core.GetCoreAnimation(a);
            cursors[a].resize(animation.coreTracks.size());
            samples[a].resize(kBones);
            posed[a].resize(kBones);
            if (!KynSampleJob{&animation, time * (1.0f + float(a)), cursors[a], samples[a],
                              posed[a]}
                     .Run())
                return false;
            layers[a] = {samples[a], posed[a], a == 0 ? 0.6f : 0.4f};
        }
        return KynBlendJob{layers, {}, local}.Run() &&
               KynLocalToModelJob{parents, local, model}.Run() &&
               KynSkinFramesJob{model, frames}.Run();
    }
};

void OnThreads(const std::function<void(int)>& work) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
    for (std::thread& thread : threads) thread.join();
}

TEST(JobsOnThreadsTest, DisjointOutputsGiveTheFloatsOfOneThread) {
    const std::unique_ptr<KynCoreModel> core = kynjobs::RandomCore(kBones, 41);
    const std::vector<int32_t> parents = kynjobs::ParentsOf(*core->GetCoreSkeleton());
    std::vector<Character> alone(kCharacters), together(kCharacters);
    for (int c = 0; c < kCharacters; ++c) ASSERT_TRUE(alone[c].Pose(*core, parents, 0.1f * c));
    std::vector<int> posedOk(kCharacters, 0);
    OnThreads([&](int t) {
        for (int c = t; c < kCharacters; c += kThreads)
            posedOk[c] = together[c].Pose(*core, parents, 0.1f * c);
    });
    for (int c = 0; c < kCharacters; ++c) {
        ASSERT_TRUE(posedOk[c]);
        for (int b = 0; b < kBones; ++b)
            ASSERT_TRUE(kynjobs::SameBits(together[c].model[b], alone[c].model[b]))
                << "character " << c << ", bone " << b;
    }

    const KynSkinInfluences& layout = *core->GetCoreMesh(0)->coreSubmeshes[0].skinLayout.Get();
    const int count = layout.GetVertexCount();
    const std::vector<KynSkinFrame>& frames = alone[3].frames;
    std::vector<KynVector> positions(count), normals(count);
    ASSERT_TRUE((KynSkinJob{&layout, frames, positions, normals}.Run()));
    std::vector<KynVector> splitPositions(count), splitNormals(count);
    std::vector<int> skinnedOk(kThreads, 0);
    OnThreads([&](int t) {
        skinnedOk[t] = KynSkinJob{&layout,
                                  frames,
                                  splitPositions,
                                  splitNormals,
                                  count * t / kThreads,
                                  count * (t + 1) / kThreads}
                           .Run();
    });
    for (int t = 0; t < kThreads; ++t) ASSERT_TRUE(skinnedOk[t]);
    EXPECT_TRUE(kynjobs::SameBits(splitPositions, positions));
    EXPECT_TRUE(kynjobs::SameBits(splitNormals, normals));
}

}  // namespace
