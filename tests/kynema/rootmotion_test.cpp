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

double PoseYaw(const KynQuaternion& q) {
    return 2 * std::atan2(-double(q.z), double(q.w));
}

// A root ("hips", 1 above the floor) and a foot below it. Cycles 0, 1 and 2
// (1.2, 0.8 and 2/3 s, like walk, jog and run) carry the hips forward along
// -y by a stride per lap, unevenly within the lap (a surge), with a keyframe
// at the duration; the foot stays planted (its model position moves back as
// fast as the hips move on) for the first 60 % of each lap, then swings
// forward. Cycles 3 and 4 turn the hips about z by 0.6 and by 4 (more than
// half a turn) per 1 s lap, with a twist to and fro beside the turn. Cycle 5
// is an idle: the hips sway and twist and end the lap where they began, the
// foot still beneath them.
class RootMotionTest : public ::testing::Test {
  protected:
    static constexpr float kDurations[3] = {1.2f, 0.8f, 2.0f / 3.0f};
    static constexpr float kStrides[3] = {0.9f, 1.1f, 1.4f};
    static constexpr float kTurns[2] = {0.6f, 4.0f};
    static double Surge(double phase) { return -0.05 * std::sin(2 * M_PI * phase); }
    static double Twist(double phase) { return 0.1 * std::sin(2 * M_PI * phase); }

    RootMotionTest() {
        core.coreSkeleton = MakeSkeleton({-1, 0});
        for (int c = 0; c < 3; ++c) {
            const float d = kDurations[c], s = kStrides[c];
            // The hips at phase p are at -s * p along y, with the surge.
            auto hips = [&](float p) { return KynVector(0, -s * p + float(Surge(p)), 1); };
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
        for (float turn : kTurns) {
            std::vector<Key> keys;
            for (int k = 0; k <= 40; ++k) {
                const float p = float(k) / 40;
                keys.push_back({p, {0, 0, 1}, Yaw(turn * p + float(Twist(p)))});
            }
            core.AddCoreAnimation(MakeAnimation(1.0f, {MakeTrack(0, keys)}));
        }
        std::vector<Key> idle;
        for (int k = 0; k < 10; ++k) {
            const float p = float(k) / 10;
            // -0 along y: a pose left as it is keeps it.
            idle.push_back({1.5f * p, {0.03f * std::sin(6.2832f * p), -0.0f, 1}, Yaw(0.05f * p)});
        }
        core.AddCoreAnimation(
            MakeAnimation(1.5f, {MakeTrack(0, idle), MakeTrack(1, {{0.0f, {0.1f, 0.05f, -1}}})}));
        model = std::make_unique<KynModel>(&core);
        mixer = model->GetMixer();
    }

    KynCoreModel core{"dummy"};
    std::unique_ptr<KynModel> model;
    KynMixer* mixer = nullptr;
};

// World terms: where the model stands (the displacements summed) plus the
// pose is the track's own motion, and the pose keeps the surge.
TEST_F(RootMotionTest, TheWorldFollowsTheTracksAndThePoseKeepsTheSurge) {
    const struct {
        const char* what;
        std::vector<float> weights;  // of cycles 0, 1, 2
        bool action;                 // cycle 0 played once instead
    } cases[] = {
        {"walk", {1, 0, 0}, false},
        {"jog", {0, 1, 0}, false},
        {"run", {0, 0, 1}, false},
        {"walk and run", {0.5f, 0, 0.5f}, false},
        {"all three", {0.2f, 0.3f, 0.5f}, false},
        {"walk as an action", {1, 0, 0}, true},
    };
    for (const auto& c : cases) {
        model = std::make_unique<KynModel>(&core);
        mixer = model->GetMixer();
        ASSERT_TRUE(model->SetRootMotion(0));
        double weightSum = 0, stride = 0;
        for (int i = 0; i < 3; ++i) {
            if (c.weights[i] == 0) continue;
            if (c.action)
                mixer->ExecuteAction(i, 0.0f, 0.0f);
            else
                mixer->BlendCycle(i, c.weights[i], 0.0f);
            weightSum += c.weights[i];
            stride += c.weights[i] * kStrides[i];
        }
        stride /= weightSum;
        model->Update(0.0f);
        // Three laps of the shared clock in steps that straddle the loop
        // points; most of the one run of an action.
        const double lap = c.action ? kDurations[0] : mixer->GetCycleDuration();
        const int frames = c.action ? 65 : 210;
        double x = 0, y = 0;
        for (int frame = 1; frame <= frames; ++frame) {
            model->Update(static_cast<float>(lap / 70));
            x += model->GetRootDisplacement().x;
            y += model->GetRootDisplacement().y;
            const double laps = frame / 70.0;
            const KynVector& hips = model->GetSkeleton()->GetBone(0)->GetAbsoluteTranslation();
            ASSERT_NEAR(y + hips.y, -stride * laps + Surge(laps), 1e-3) << c.what << frame;
            ASSERT_NEAR(hips.y, Surge(laps), 1e-3) << c.what << frame;
            ASSERT_EQ(hips.x, 0.0f);
            ASSERT_EQ(hips.z, 1.0f);
        }
        EXPECT_NEAR(y, -stride * frames / 70, 1e-4) << c.what;
        EXPECT_EQ(x, 0) << c.what;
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

TEST_F(RootMotionTest, TheTurnIsReportedAndTheTwistStaysInThePose) {
    for (int i = 0; i < 2; ++i) {
        model = std::make_unique<KynModel>(&core);
        mixer = model->GetMixer();
        ASSERT_TRUE(model->SetRootMotion(0, true));
        mixer->BlendCycle(3 + i, 1.0f, 0.0f);
        model->Update(0.0f);
        double yaw = 0;
        for (int frame = 1; frame <= 50; ++frame) {
            model->Update(0.04f);
            yaw += model->GetRootYaw();
            const double laps = frame * 0.04;
            const KynBone& hips = *model->GetSkeleton()->GetBone(0);
            ASSERT_NEAR(yaw, kTurns[i] * laps, 1e-4) << i << " " << frame;
            ASSERT_NEAR(PoseYaw(hips.GetAbsoluteRotation()), Twist(laps), 1e-3) << i << frame;
            EXPECT_NEAR(hips.GetAbsoluteTranslation().x, 0, 1e-6);
            EXPECT_NEAR(hips.GetAbsoluteTranslation().y, 0, 1e-6);
        }
    }
}

TEST_F(RootMotionTest, ALapThatTravelsNowherePosesAsWithout) {
    // The hips, and the foot under the swaying and twisting hips.
    for (int rootBone = 0; rootBone < 2; ++rootBone) {
        model = std::make_unique<KynModel>(&core);
        KynModel plain(&core);
        ASSERT_TRUE(model->SetRootMotion(rootBone, true));
        for (KynModel* m : {model.get(), &plain}) m->GetMixer()->BlendCycle(5, 1.0f, 0.0f);
        for (int frame = 0; frame < 40; ++frame) {
            model->Update(0.05f);
            plain.Update(0.05f);
            for (int b = 0; b < 2; ++b) {
                const KynBone& bone = *model->GetSkeleton()->GetBone(b);
                const KynBone& expected = *plain.GetSkeleton()->GetBone(b);
                ASSERT_SAME_BITS(bone.GetTranslation(), expected.GetTranslation());
                ASSERT_SAME_BITS(bone.GetAbsoluteTranslation(), expected.GetAbsoluteTranslation());
                ASSERT_SAME_BITS(bone.GetAbsoluteRotation(), expected.GetAbsoluteRotation());
            }
            ASSERT_SAME_BITS(model->GetRootDisplacement(), KynVector());
            ASSERT_EQ(model->GetRootYaw(), 0.0f);
        }
    }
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
