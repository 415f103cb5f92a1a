// SPDX-License-Identifier: MIT
// Root motion: the travel of a root bone taken out of the pose and reported
// per update, across loop points and blends of cycles of different lengths.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "instance_fixture.h"
#include "kynema/kynema.h"
#include "tolerance.h"

namespace {

using kyninstance::Key;
using kyninstance::MakeAnimation;
using kyninstance::MakeSkeleton;
using kyninstance::MakeTrack;

KynQuaternion Yaw(float angle) {
    // The library's form of a right-handed turn about z (v.Rotate(q) turns
    // by the conjugate).
    return KynQuaternion(0, 0, -std::sin(angle / 2), std::cos(angle / 2));
}

// A root ("hips", 1 above the floor) and a foot below it. Cycles 0, 1 and 2
// (1.2, 0.8 and 2/3 s, like walk, jog and run) carry the hips forward along
// -y by a stride per lap, unevenly within the lap, with a keyframe at the
// duration; the foot stays planted (its model position moves back as fast
// as the hips move on) for the first 60 % of each lap, then swings forward.
// Cycle 3 turns the hips by 0.6 about z per 1 s lap.
class RootMotionTest : public ::testing::Test {
  protected:
    static constexpr float kDurations[3] = {1.2f, 0.8f, 2.0f / 3.0f};
    static constexpr float kStrides[3] = {0.9f, 1.1f, 1.4f};
    RootMotionTest() {
        core.coreSkeleton = MakeSkeleton({-1, 0});
        for (int c = 0; c < 3; ++c) {
            const float d = kDurations[c], s = kStrides[c];
            // The hips at phase p are at -s * p along y (with a small surge
            // that leaves a lap's travel as it is).
            auto hips = [&](float p) {
                return KynVector(0, -s * p - 0.05f * std::sin(6.2832f * p), 1);
            };
            std::vector<Key> hipKeys, footKeys;
            for (int k = 0; k <= 30; ++k) {
                const float p = float(k) / 30;
                hipKeys.push_back({p * d, hips(p)});
                // Planted: the foot moves back under the hips as they travel.
                if (p <= 0.6f) {
                    footKeys.push_back({p * d, KynVector(0.1f, 0.3f * s - hips(p).y, -1)});
                } else if (k < 30) {
                    const float u = (p - 0.6f) / 0.4f;
                    footKeys.push_back(
                        {p * d, KynVector(0.1f, 0.3f * s + 0.6f * s * (1 - u), -0.8f)});
                }
            }
            core.AddCoreAnimation(
                MakeAnimation(d, {MakeTrack(0, hipKeys), MakeTrack(1, footKeys)}));
        }
        core.AddCoreAnimation(MakeAnimation(1.0f, {MakeTrack(0, {{0.0f, {0, 0, 1}, Yaw(0)},
                                                                 {0.5f, {0, 0, 1}, Yaw(0.3f)},
                                                                 {1.0f, {0, 0, 1}, Yaw(0.6f)}})}));
        model = std::make_unique<KynModel>(&core);
        mixer = model->GetMixer();
    }

    KynCoreModel core{"dummy"};
    std::unique_ptr<KynModel> model;
    KynMixer* mixer = nullptr;
};

TEST_F(RootMotionTest, WholeLapsTravelAStrideEachForEveryCycleAndBlend) {
    const struct {
        const char* what;
        std::vector<float> weights;  // of cycles 0, 1, 2
    } cases[] = {
        {"walk", {1, 0, 0}},
        {"jog", {0, 1, 0}},
        {"run", {0, 0, 1}},
        {"walk and run", {0.5f, 0, 0.5f}},
        {"all three", {0.2f, 0.3f, 0.5f}},
    };
    for (const auto& c : cases) {
        model = std::make_unique<KynModel>(&core);
        mixer = model->GetMixer();
        ASSERT_TRUE(model->SetRootMotion(0));
        double weightSum = 0, stride = 0;
        for (int i = 0; i < 3; ++i) {
            if (c.weights[i] == 0) continue;
            mixer->BlendCycle(i, c.weights[i], 0.0f);
            weightSum += c.weights[i];
            stride += c.weights[i] * kStrides[i];
        }
        stride /= weightSum;
        model->Update(0.0f);
        // Three laps of the shared clock in steps that straddle the loop
        // points.
        const double lap = mixer->GetCycleDuration();
        double x = 0, y = 0;
        for (int frame = 0; frame < 70; ++frame) {
            model->Update(static_cast<float>(3 * lap / 70));
            x += model->GetRootDisplacement().x;
            y += model->GetRootDisplacement().y;
            const KynVector& hips = model->GetSkeleton()->GetBone(0)->GetAbsoluteTranslation();
            ASSERT_EQ(hips.x, 0.0f);
            ASSERT_EQ(hips.y, 0.0f);
            ASSERT_EQ(hips.z, 1.0f);
        }
        EXPECT_NEAR(y, -3 * stride, 1e-3) << c.what;
        EXPECT_NEAR(x, 0, 1e-5) << c.what;
    }
}

TEST_F(RootMotionTest, APlantedFootStandsStill) {
    ASSERT_TRUE(model->SetRootMotion(0));
    mixer->BlendCycle(0, 1.0f, 0.0f);
    model->Update(0.0f);
    double worldY = 0;  // where the model stands
    double footBefore = 0;
    int planted = 0;
    for (int frame = 0; frame < 200; ++frame) {
        model->Update(1.0f / 60);
        worldY += model->GetRootDisplacement().y;
        const double foot = worldY + model->GetSkeleton()->GetBone(1)->GetAbsoluteTranslation().y;
        const double phase = mixer->GetCycleTime() / mixer->GetCycleDuration();
        if (frame > 0 && phase > 0.02 && phase < 0.58) {
            // At most what the keyframes' rounding and interpolation leave.
            EXPECT_NEAR(foot, footBefore, 2e-4) << "frame " << frame;
            ++planted;
        }
        footBefore = foot;
    }
    EXPECT_GT(planted, 80);
}

TEST_F(RootMotionTest, YawIsReportedAndTakenOutOfThePose) {
    ASSERT_TRUE(model->SetRootMotion(0, true));
    mixer->BlendCycle(3, 1.0f, 0.0f);
    model->Update(0.0f);
    double yaw = 0;
    for (int frame = 0; frame < 50; ++frame) {
        model->Update(0.04f);
        yaw += model->GetRootYaw();
        const KynQuaternion& q = model->GetSkeleton()->GetBone(0)->GetAbsoluteRotation();
        ASSERT_NEAR(q.z, 0.0f, 1e-6);
        ASSERT_NEAR(q.w, 1.0f, 1e-6);
    }
    EXPECT_NEAR(yaw, 1.2, 1e-4);  // two laps
}

TEST_F(RootMotionTest, OffLeavesThePoseAsItIs) {
    KynModel plain(&core);
    EXPECT_FALSE(model->SetRootMotion(2));
    ASSERT_TRUE(model->SetRootMotion(0));
    ASSERT_TRUE(model->SetRootMotion(-1));
    EXPECT_EQ(model->GetRootMotionBone(), -1);
    for (KynModel* m : {model.get(), &plain}) m->GetMixer()->BlendCycle(1, 1.0f, 0.0f);
    for (int frame = 0; frame < 20; ++frame) {
        model->Update(0.05f);
        plain.Update(0.05f);
        for (int b = 0; b < 2; ++b)
            ASSERT_SAME_BITS(model->GetSkeleton()->GetBone(b)->GetAbsoluteTranslation(),
                             plain.GetSkeleton()->GetBone(b)->GetAbsoluteTranslation());
    }
    EXPECT_EQ(model->GetRootDisplacement().y, 0.0f);
}

}  // namespace
