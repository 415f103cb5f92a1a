// SPDX-License-Identifier: MIT
// Per-bone masks and additive layers of the mixer.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "instance_fixture.h"
#include "kynema/mixer.h"
#include "tolerance.h"

namespace {

using kyninstance::Key;
using kyninstance::MakeAnimation;
using kyninstance::MakeClockAnimation;
using kyninstance::MakeSkeleton;
using kyninstance::MakeTrack;
using kyntest::WithinFloatRounding;

KynQuaternion AxisAngle(float x, float y, float z, float angle) {
    const float s = std::sin(angle / 2);
    return KynQuaternion(x * s, y * s, z * s, std::cos(angle / 2));
}

::testing::AssertionResult SamePose(const KynSkeleton& a, const KynSkeleton& b) {
    for (int i = 0; i < a.GetBoneCount(); ++i) {
        const KynBone& p = *a.GetBone(i);
        const KynBone& q = *b.GetBone(i);
        for (auto same : {kyntest::SameBits(p.GetTranslation(), q.GetTranslation()),
                          kyntest::SameBits(p.GetRotation(), q.GetRotation()),
                          kyntest::SameBits(p.GetAbsoluteRotation(), q.GetAbsoluteRotation())})
            if (!same) return same << " (bone " << i << ")";
    }
    return ::testing::AssertionSuccess();
}

// A chain of 24 bones (enough for the blends that run several bones side by
// side) and three animations that turn and move every bone differently, of
// 1, 1.7 and 2.3 s; animation 3 holds every bone still at its first pose.
class LayersTest : public ::testing::Test {
  protected:
    static constexpr int kBones = 24;
    LayersTest() {
        std::vector<int> parents;
        for (int b = 0; b < kBones; ++b) parents.push_back(b - 1);
        core.coreSkeleton = MakeSkeleton(parents);
        const float durations[] = {1.0f, 1.7f, 2.3f};
        for (int a = 0; a < 3; ++a) {
            std::vector<KynCoreTrack> tracks;
            for (int b = 0; b < kBones; ++b) {
                std::vector<Key> keys;
                for (int k = 0; k < 6; ++k) {
                    const float t = durations[a] * float(k) / 6;
                    keys.push_back({t, KynVector(float(k + a), float(b) * 0.1f, 1),
                                    AxisAngle(0.6f, 0.0f, 0.8f, 0.3f * float(k + b + a))});
                }
                tracks.push_back(MakeTrack(b, keys));
            }
            core.AddCoreAnimation(MakeAnimation(durations[a], tracks));
        }
        std::vector<KynCoreTrack> still;
        for (int b = 0; b < kBones; ++b)
            still.push_back(MakeTrack(b, {{0.0f, {1, 2, 3}, AxisAngle(1, 0, 0, 0.5f)},
                                          {0.5f, {1, 2, 3}, AxisAngle(1, 0, 0, 0.5f)}}));
        core.AddCoreAnimation(MakeAnimation(1.0f, still));
    }

    // Blends 0 and 1, runs action 2, and calls `extra` on each mixer before
    // the first update.
    template <typename Extra>
    void PlayBoth(KynModel& a, KynModel& b, Extra&& extra) {
        for (KynModel* model : {&a, &b}) {
            KynMixer& mixer = *model->GetMixer();
            mixer.BlendCycle(0, 0.7f, 0.0f);
            mixer.BlendCycle(1, 0.3f, 0.4f);
            mixer.ExecuteAction(2, 0.3f, 0.3f);
        }
        extra(*b.GetMixer());
    }

    KynCoreModel core{"dummy"};
};

TEST_F(LayersTest, AMaskOfOnesAndAZeroDifferenceChangeNothing) {
    KynModel plain(&core), changed(&core);
    PlayBoth(plain, changed, [](KynMixer& mixer) {
        for (int id : {0, 1, 2})
            for (int b = 0; b < kBones; ++b) ASSERT_TRUE(mixer.SetBoneWeight(id, b, 1.0f));
        // An additive layer that stands at its reference pose throughout.
        ASSERT_TRUE(mixer.BlendAdditiveCycle(3, 1.0f, 0.0f));
        ASSERT_TRUE(mixer.ExecuteAdditiveAction(3, 0.0f, 0.0f, 0.25f));
    });
    for (int frame = 0; frame < 120; ++frame) {
        plain.Update(0.021f);
        changed.Update(0.021f);
        ASSERT_TRUE(SamePose(*plain.GetSkeleton(), *changed.GetSkeleton())) << "frame " << frame;
    }
}

TEST_F(LayersTest, SetBoneWeightNeedsAPlayingAnimationAndABone) {
    KynModel model(&core);
    KynMixer& mixer = *model.GetMixer();
    EXPECT_FALSE(mixer.SetBoneWeight(0, 0, 0.5f));
    mixer.BlendCycle(0, 1.0f, 0.0f);
    EXPECT_FALSE(mixer.SetBoneWeight(0, kBones, 0.5f));
    EXPECT_FALSE(mixer.SetBoneWeight(0, -1, 0.5f));
    ASSERT_TRUE(mixer.SetBoneWeight(0, 3, 0.5f));
    EXPECT_EQ(mixer.GetSlot(0)->GetBoneWeight(3), 0.5f);
    EXPECT_EQ(mixer.GetSlot(0)->GetBoneWeight(4), 1.0f);
    // An additive cycle does not take a slot that a cycle holds.
    EXPECT_FALSE(mixer.BlendAdditiveCycle(0, 1.0f, 0.0f));
    EXPECT_FALSE(mixer.BlendAdditiveCycle(9, 1.0f, 0.0f));
    EXPECT_FALSE(mixer.ExecuteAdditiveAction(9, 0.0f, 0.0f));
}

// Three root bones; animation 0 (1 s) moves bone 0 along x by its time,
// animation 1 (1 s) bone 1, animation 2 is an action on bones 0 and 1.
class MaskTest : public ::testing::Test {
  protected:
    MaskTest() {
        core.coreSkeleton = MakeSkeleton({-1, -1, -1});
        core.AddCoreAnimation(MakeClockAnimation(1.0f, 0));
        core.AddCoreAnimation(MakeClockAnimation(1.0f, 1));
        core.AddCoreAnimation(MakeAnimation(
            4.0f, {MakeTrack(0, {{0.0f, {10, 0, 0}}}), MakeTrack(1, {{0.0f, {10, 0, 0}}})}));
        model = std::make_unique<KynModel>(&core);
        mixer = model->GetMixer();
    }
    float BoneX(int boneId) const {
        return model->GetSkeleton()->GetBone(boneId)->GetTranslation().x;
    }

    KynCoreModel core{"dummy"};
    std::unique_ptr<KynModel> model;
    KynMixer* mixer = nullptr;
};

TEST_F(MaskTest, TheMaskScalesEachBonesSampleWeight) {
    mixer->BlendCycle(0, 1.0f, 0.0f);
    mixer->BlendCycle(1, 1.0f, 0.0f);
    mixer->ExecuteAction(2, 0.0f, 0.0f);
    model->Update(0.0f);
    model->Update(0.25f);
    EXPECT_EQ(BoneX(0), 10.0f);  // the action takes the whole weight
    mixer->SetBoneWeight(2, 0, 0.0f);
    mixer->SetBoneWeight(2, 1, 0.25f);
    model->Update(0.25f);
    EXPECT_EQ(BoneX(0), 0.5f);  // the cycle alone
    EXPECT_TRUE(WithinFloatRounding(BoneX(1), 0.25f * 10 + 0.75f * 0.5f));
    // A cycle's mask: bone 0 from cycle 0 at weight 0.5, alone in its layer.
    mixer->SetBoneWeight(2, 0, 1.0f);
    mixer->SetBoneWeight(0, 0, 0.5f);
    model->Update(0.25f);
    EXPECT_EQ(BoneX(0), 10.0f);
}

TEST_F(MaskTest, AdditiveLayersAddTheirDifferenceFromTheReference) {
    // Bone 0: base at x = 0 turned 90 degrees about x; the additive moves x
    // by 2 and turns 90 degrees about z between its keyframes at 0 and 1.
    const KynQuaternion aboutX = AxisAngle(1, 0, 0, float(M_PI / 2));
    core.AddCoreAnimation(MakeAnimation(1.0f, {MakeTrack(0, {{0.0f, {0, 0, 0}, aboutX}})}));
    core.AddCoreAnimation(MakeAnimation(
        2.0f, {MakeTrack(0, {{0.0f, {0, 0, 0}}, {1.0f, {2, 0, 0}, AxisAngle(0, 0, 1, 1.5708f)}}),
               MakeTrack(2, {{0.0f, {0, 0, 0}}, {1.0f, {2, 0, 0}}})}));
    model = std::make_unique<KynModel>(&core);
    mixer = model->GetMixer();
    mixer->BlendCycle(3, 1.0f, 0.0f);
    ASSERT_TRUE(mixer->BlendAdditiveCycle(4, 0.5f, 0.0f));
    EXPECT_EQ(mixer->GetSlot(4)->GetState(), KynAnimationState::FreeRunning);
    model->Update(0.0f);
    model->Update(1.0f);  // the additive at its second keyframe
    const KynBone& bone = *model->GetSkeleton()->GetBone(0);
    EXPECT_TRUE(WithinFloatRounding(bone.GetTranslation().x, 1.0f));
    KynQuaternion expected = AxisAngle(0, 0, 1, float(M_PI / 4));
    expected.Multiply(aboutX);
    const KynQuaternion& q = bone.GetRotation();
    EXPECT_NEAR(q.x, expected.x, 1e-5);
    EXPECT_NEAR(q.y, expected.y, 1e-5);
    EXPECT_NEAR(q.z, expected.z, 1e-5);
    EXPECT_NEAR(q.w, expected.w, 1e-5);
    // Bone 2 is posed by no layer: nothing is added to it, pass after pass.
    model->Update(0.1f);
    EXPECT_EQ(model->GetSkeleton()->GetBone(2)->GetTranslation().x, 0.0f);

    // Against the pose at 1 s instead: at 0 s the difference is -2.
    ASSERT_TRUE(mixer->ClearCycle(4, 0.0f));
    model->Update(0.0f);
    EXPECT_EQ(mixer->GetCycles().size(), 1u);
    ASSERT_TRUE(mixer->ExecuteAdditiveAction(4, 0.0f, 0.0f, 1.0f));
    model->Update(0.0f);
    EXPECT_EQ(bone.GetTranslation().x, -2.0f);
}

}  // namespace
