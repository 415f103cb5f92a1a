#include "kynema/mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "fixtures.h"
#include "instance_fixture.h"
#include "kynema/internal/posepass.h"
#include "lane_path.h"
#include "tolerance.h"

namespace {

using kyninstance::Key;
using kyninstance::MakeAnimation;
using kyninstance::MakeClockAnimation;
using kyninstance::MakeSkeleton;
using kyninstance::MakeTrack;

// Three root bones; animation 0 (1 s) moves bone 0, animation 1 (3 s) bone 1,
// animation 2 (2 s) bone 0; animation 3 is a 1 s action on bone 2.
class MixerTest : public ::testing::Test {
  protected:
    MixerTest() {
        core.coreSkeleton = MakeSkeleton({-1, -1, -1});
        core.AddCoreAnimation(MakeClockAnimation(1.0f, 0));
        core.AddCoreAnimation(MakeClockAnimation(3.0f, 1));
        core.AddCoreAnimation(MakeClockAnimation(2.0f, 0));
        core.AddCoreAnimation(MakeClockAnimation(1.0f, 2));
        model = std::make_unique<KynModel>(&core);
        mixer = model->GetMixer();
    }

    float BoneX(int boneId) const {
        return model->GetSkeleton()->GetBone(boneId)->GetAbsoluteTranslation().x;
    }

    KynCoreModel core{"dummy"};
    std::unique_ptr<KynModel> model;
    KynMixer* mixer = nullptr;
};

TEST_F(MixerTest, CycleWithoutDelayIsAtFullWeightAtOnce) {
    ASSERT_TRUE(mixer->BlendCycle(2, 1.0f, 0.0f));
    model->Update(0.25f);
    const KynAnimationCycle& cycle = *mixer->GetCycles().front();
    EXPECT_EQ(cycle.GetWeight(), 1.0f);
    EXPECT_EQ(cycle.GetState(), KynAnimationState::Synchronized);
    EXPECT_EQ(mixer->GetCycleDuration(), 2.0f);
    EXPECT_EQ(mixer->GetCycleTime(), 0.0f);  // the clock starts once the duration is known
    model->Update(0.25f);
    EXPECT_EQ(mixer->GetCycleTime(), 0.25f);
    EXPECT_EQ(BoneX(0), 0.25f);
}

TEST_F(MixerTest, FadeMovesTheWeightInAStraightLine) {
    mixer->BlendCycle(0, 1.0f, 0.5f);
    const KynAnimationCycle& cycle = *mixer->GetCycles().front();
    const float expected[] = {0.25f, 0.5f, 0.75f, 1.0f};
    for (float weight : expected) {
        mixer->AdvanceAnimations(0.125f);
        EXPECT_FLOAT_ROUNDING(cycle.GetWeight(), weight);
    }
    EXPECT_EQ(cycle.GetWeight(), 1.0f);  // the last frame lands on the target exactly
    EXPECT_EQ(cycle.GetFadeRemaining(), 0.0f);
}

TEST_F(MixerTest, SynchronizedCyclesShareOnePhase) {
    mixer->BlendCycle(0, 0.5f, 0.0f);
    mixer->BlendCycle(1, 0.5f, 0.0f);
    mixer->AdvanceAnimations(0.0f);
    EXPECT_EQ(mixer->GetCycleDuration(), 2.0f);
    mixer->AdvanceAnimations(1.0f);
    mixer->PoseSkeleton();
    EXPECT_EQ(mixer->GetCycleTime(), 1.0f);
    EXPECT_EQ(BoneX(0), 0.5f);  // the 1 s cycle at 0.5 s
    EXPECT_EQ(BoneX(1), 1.5f);  // the 3 s cycle at 1.5 s
    // Newest first.
    EXPECT_EQ(mixer->GetCycles().front()->GetAnimationId(), 1);
}

TEST_F(MixerTest, ClearCycleKeepsThePhaseOnItsOwnClock) {
    mixer->BlendCycle(0, 0.5f, 0.0f);
    mixer->BlendCycle(1, 0.5f, 0.0f);
    mixer->AdvanceAnimations(0.0f);
    mixer->AdvanceAnimations(1.0f);
    ASSERT_TRUE(mixer->ClearCycle(1, 1.0f));
    EXPECT_EQ(mixer->GetSlot(1), nullptr);
    const KynAnimationCycle& cleared = *mixer->GetCycles().front();
    EXPECT_EQ(cleared.GetState(), KynAnimationState::FreeRunning);
    EXPECT_EQ(cleared.GetTimeScale(), 1.5f);
    EXPECT_EQ(cleared.GetTime(), 1.5f);
    mixer->PoseSkeleton();
    EXPECT_EQ(BoneX(1), 1.5f);

    mixer->AdvanceAnimations(0.5f);  // no longer counts toward the shared duration
    EXPECT_EQ(mixer->GetCycleDuration(), 1.0f);
    EXPECT_EQ(cleared.GetTime(), 2.25f);
    EXPECT_FLOAT_ROUNDING(cleared.GetWeight(), 0.25f);
    mixer->AdvanceAnimations(0.49f);
    EXPECT_FLOAT_ROUNDING(cleared.GetTime(), 2.985f);
    ASSERT_EQ(mixer->GetCycles().size(), 2u);
    mixer->AdvanceAnimations(0.01f);  // the fade completes: removed
    ASSERT_EQ(mixer->GetCycles().size(), 1u);
    EXPECT_EQ(mixer->GetCycles().front()->GetAnimationId(), 0);
}

TEST_F(MixerTest, FreeRunningTimeWrapsAtTheCoreDuration) {
    mixer->BlendCycle(1, 1.0f, 0.0f);
    mixer->AdvanceAnimations(0.0f);
    mixer->ClearCycle(1, 10.0f);
    mixer->AdvanceAnimations(3.5f);
    EXPECT_FLOAT_ROUNDING(mixer->GetCycles().front()->GetTime(), 0.5f);
}

TEST_F(MixerTest, BlendToZeroFadesOutOnTheSharedClock) {
    mixer->BlendCycle(0, 1.0f, 0.0f);
    mixer->BlendCycle(1, 1.0f, 0.0f);
    mixer->AdvanceAnimations(0.0f);
    ASSERT_TRUE(mixer->BlendCycle(1, 0.0f, 0.5f));
    EXPECT_EQ(mixer->GetSlot(1), nullptr);
    const KynAnimationCycle& fading = *mixer->GetCycles().front();
    mixer->AdvanceAnimations(0.25f);
    EXPECT_EQ(fading.GetState(), KynAnimationState::Synchronized);
    EXPECT_GT(mixer->GetCycleDuration(), 1.0f);  // still counts while it fades
    EXPECT_EQ(mixer->GetCycles().size(), 2u);
    // A new blend of the same id starts a second cycle beside the fading one.
    mixer->BlendCycle(1, 1.0f, 0.0f);
    EXPECT_EQ(mixer->GetCycles().size(), 3u);
    mixer->AdvanceAnimations(0.25f);
    EXPECT_EQ(mixer->GetCycles().size(), 2u);
    EXPECT_EQ(mixer->GetSlot(1), mixer->GetCycles().front().get());
}

TEST_F(MixerTest, ClockMayRunPastAShrunkDurationForOneFrame) {
    // A 1 s cycle on bone 0 with keys at 0 s (x 0) and 0.5 s (x 0.5).
    core.AddCoreAnimation(
        MakeAnimation(1.0f, {MakeTrack(0, {{0.0f, {0, 0, 0}}, {0.5f, {0.5f, 0, 0}}})}));
    KynModel late(&core);
    KynMixer& lateMixer = *late.GetMixer();
    lateMixer.BlendCycle(4, 0.5f, 0.0f);
    lateMixer.BlendCycle(1, 0.5f, 0.0f);
    lateMixer.AdvanceAnimations(0.0f);
    lateMixer.AdvanceAnimations(1.5f);  // phase 0.75 of the 2 s shared clock
    lateMixer.BlendCycle(1, 0.0f, 0.0f);
    lateMixer.AdvanceAnimations(0.25f);  // the 3 s cycle goes; the clock is now 1 s long
    EXPECT_EQ(lateMixer.GetCycleDuration(), 1.0f);
    EXPECT_EQ(lateMixer.GetCycleTime(), 1.75f);
    lateMixer.PoseSkeleton();
    // Sampled at 1.75 s, past its end: from the last key (0.5 s) back toward
    // the first with factor (1.75 - 0.5) / (1 - 0.5) = 2.5.
    EXPECT_EQ(late.GetSkeleton()->GetBone(0)->GetAbsoluteTranslation().x, -0.75f);
    lateMixer.AdvanceAnimations(0.25f);
    EXPECT_EQ(lateMixer.GetCycleTime(), 0.0f);
}

TEST_F(MixerTest, ActionFadesInPlaysAndFadesOut) {
    ASSERT_TRUE(mixer->ExecuteAction(3, 0.25f, 0.25f));
    const KynAnimationAction& action = *mixer->GetActions().front();
    EXPECT_EQ(action.GetState(), KynAnimationState::FadingIn);
    struct Step {
        float weight;
        KynAnimationState state;
    };
    const Step steps[] = {
        {0.5f, KynAnimationState::FadingIn},  {1.0f, KynAnimationState::Playing},
        {1.0f, KynAnimationState::Playing},   {1.0f, KynAnimationState::Playing},
        {1.0f, KynAnimationState::Playing},   {1.0f, KynAnimationState::FadingOut},
        {0.5f, KynAnimationState::FadingOut},
    };
    for (const Step& step : steps) {
        mixer->AdvanceAnimations(0.125f);
        ASSERT_EQ(mixer->GetActions().size(), 1u);
        EXPECT_EQ(action.GetWeight(), step.weight) << action.GetTime();
        EXPECT_EQ(action.GetState(), step.state) << action.GetTime();
    }
    mixer->AdvanceAnimations(0.125f);
    EXPECT_TRUE(mixer->GetActions().empty());
}

// Unequal fades on the 1 s action: the fade-in lasts fadeIn from 0 s, the
// fade-out fadeOut up to 1 s, each weight a straight line over its own time.
TEST_F(MixerTest, ActionWithUnequalFadesFadesEachOverItsOwnTime) {
    struct Point {
        float time;
        float weight;
        KynAnimationState state;
    };
    struct Case {
        float fadeIn;
        float fadeOut;
        std::vector<Point> points;  // then removed at 1 s
    };
    const KynAnimationState in = KynAnimationState::FadingIn, playing = KynAnimationState::Playing,
                            out = KynAnimationState::FadingOut;
    const Case cases[] = {
        {0.125f,
         0.5f,
         {{0.0625f, 0.5f, in},
          {0.125f, 1.0f, playing},
          {0.375f, 1.0f, playing},
          {0.5f, 1.0f, out},
          {0.75f, 0.5f, out},
          {0.875f, 0.25f, out}}},
        {0.5f,
         0.125f,
         {{0.25f, 0.5f, in},
          {0.5f, 1.0f, playing},
          {0.75f, 1.0f, playing},
          {0.875f, 1.0f, out},
          {0.9375f, 0.5f, out}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fades " << c.fadeIn << " / " << c.fadeOut);
        KynModel fresh(&core);
        KynMixer& actions = *fresh.GetMixer();
        ASSERT_TRUE(actions.ExecuteAction(3, c.fadeIn, c.fadeOut));
        const KynAnimationAction& action = *actions.GetActions().front();
        EXPECT_EQ(action.GetWeight(), 0.0f);
        EXPECT_EQ(action.GetState(), in);
        float time = 0.0f;
        for (const Point& point : c.points) {
            actions.AdvanceAnimations(point.time - time);
            time = point.time;
            ASSERT_EQ(actions.GetActions().size(), 1u) << time;
            EXPECT_EQ(action.GetWeight(), point.weight) << time;
            EXPECT_EQ(action.GetState(), point.state) << time;
        }
        actions.AdvanceAnimations(1.0f - time);
        EXPECT_TRUE(actions.GetActions().empty());
    }
}

TEST_F(MixerTest, ActionLongerFadeInThanDurationEndsInOneCall) {
    mixer->ExecuteAction(3, 1.5f, 0.25f);
    mixer->AdvanceAnimations(1.25f);
    ASSERT_EQ(mixer->GetActions().size(), 1u);
    EXPECT_EQ(mixer->GetActions().front()->GetState(), KynAnimationState::FadingIn);
    mixer->AdvanceAnimations(0.25f);
    EXPECT_TRUE(mixer->GetActions().empty());
}

TEST_F(MixerTest, FullWeightActionHidesTheCyclesOnItsBones) {
    core.AddCoreAnimation(MakeAnimation(1.0f, {MakeTrack(0, {{0.0f, {9, 0, 0}}})}));
    KynModel late(&core);  // a model made now has a slot for animation 4
    KynMixer& lateMixer = *late.GetMixer();
    lateMixer.BlendCycle(0, 1.0f, 0.0f);
    lateMixer.BlendCycle(3, 1.0f, 0.0f);
    lateMixer.ExecuteAction(4, 0.0f, 0.0f);
    late.Update(0.0f);
    late.Update(0.5f);
    const KynSkeleton& skeleton = *late.GetSkeleton();
    EXPECT_EQ(skeleton.GetBone(0)->GetAbsoluteTranslation().x, 9.0f);
    EXPECT_EQ(skeleton.GetBone(2)->GetAbsoluteTranslation().x, 0.5f);
}

TEST_F(MixerTest, UnknownIdsChangeNothing) {
    const int outside[] = {-1, 4, 1000};
    for (int id : outside) {
        EXPECT_FALSE(mixer->BlendCycle(id, 1.0f, 0.0f)) << id;
        EXPECT_FALSE(mixer->ClearCycle(id, 0.0f)) << id;
        EXPECT_FALSE(mixer->ExecuteAction(id, 0.0f, 0.0f)) << id;
    }
    EXPECT_TRUE(mixer->BlendCycle(0, 0.0f, 1.0f));
    EXPECT_TRUE(mixer->ClearCycle(0, 1.0f));
    EXPECT_TRUE(mixer->GetCycles().empty());
    EXPECT_TRUE(mixer->GetActions().empty());
    // Animations loaded after the mixer was made have no slot; actions of
    // them still play.
    core.AddCoreAnimation(MakeClockAnimation(1.0f, 0));
    EXPECT_FALSE(mixer->BlendCycle(4, 1.0f, 0.0f));
    EXPECT_TRUE(mixer->ExecuteAction(4, 0.0f, 0.0f));
}

TEST_F(MixerTest, TracksWithoutKeysOrWithForeignBonesAreSkipped) {
    core.AddCoreAnimation(
        MakeAnimation(1.0f, {MakeTrack(0, {}), MakeTrack(99, {{0, {1, 1, 1}}}),
                             MakeTrack(-1, {{0, {1, 1, 1}}}), MakeTrack(1, {{0.0f, {4, 0, 0}}})}));
    KynModel late(&core);
    late.GetMixer()->BlendCycle(4, 1.0f, 0.0f);
    late.Update(0.1f);
    late.Update(0.1f);
    EXPECT_EQ(late.GetSkeleton()->GetBone(0)->GetAbsoluteTranslation().x, 0.0f);
    EXPECT_EQ(late.GetSkeleton()->GetBone(1)->GetAbsoluteTranslation().x, 4.0f);
}

TEST(MixerWithoutSkeletonTest, UpdatesWithAnEmptySkeleton) {
    KynCoreModel core("dummy");
    core.AddCoreAnimation(MakeClockAnimation(1.0f, 0));
    KynModel model(&core);
    EXPECT_EQ(model.GetSkeleton()->GetBoneCount(), 0);
    EXPECT_TRUE(model.GetMixer()->BlendCycle(0, 1.0f, 0.0f));
    EXPECT_TRUE(model.GetMixer()->ExecuteAction(0, 0.0f, 0.0f));
    model.Update(0.5f);
    model.Update(0.5f);
    EXPECT_EQ(model.GetMixer()->GetCycleDuration(), 1.0f);
}

// One pose pass done the plain way on `reference`: every track sampled
// alone, blended with KynBone::BlendSample and committed bone by bone, in
// the mixer's order and at the mixer's sample times.
void PoseOneAtATime(const KynMixer& mixer, KynSkeleton& reference) {
    auto blend = [&](const KynAnimation& animation, float time, float weight) {
        const KynCoreTracks& tracks = animation.GetCoreAnimation()->coreTracks;
        for (size_t i = 0; i < tracks.size(); ++i) {
            KynBone* bone = reference.GetBone(tracks[i].coreBoneId);
            KynVector translation;
            KynQuaternion rotation;
            if (bone != nullptr &&
                animation.SampleTrack(static_cast<int>(i), time, translation, rotation))
                bone->BlendSample(weight, translation, rotation);
        }
    };
    auto commit = [&] {
        for (int b = 0; b < reference.GetBoneCount(); ++b) reference.GetBone(b)->CommitLayer();
    };
    reference.ResetWeights();
    for (const auto& action : mixer.GetActions())
        blend(*action, action->GetTime(), action->GetWeight());
    commit();
    for (const auto& cycle : mixer.GetCycles()) {
        float time = cycle->GetTime();
        if (cycle->GetState() == KynAnimationState::Synchronized)
            time = mixer.GetCycleDuration() == 0.0f
                       ? 0.0f
                       : static_cast<float>(double(mixer.GetCycleTime()) *
                                            double(cycle->GetCoreAnimation()->duration) /
                                            double(mixer.GetCycleDuration()));
        blend(*cycle, time, cycle->GetWeight());
    }
    commit();
    reference.ComputeAbsoluteTransforms();
}

class PosePassPathTest : public ::testing::TestWithParam<KynLanePath> {
  protected:
    void SetUp() override {
        if (!path.Offered()) GTEST_SKIP() << "the processor lacks AVX2 and FMA";
    }

    const LanePathScope path{GetParam()};
};

// The pose pass, which samples, finishes and blends many tracks together,
// ends in the pose of one track and one bone at a time, bit for bit: a
// random bone tree and animations with still tracks (nearly equal
// keyframes), shared and scattered key times, tracks of no bone and second
// tracks of a bone, over frames of fades, actions and cycle changes.
TEST_P(PosePassPathTest, EqualsOneSampleAtATime) {
    std::mt19937 random(21);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    constexpr int kBones = 40;
    std::vector<int> parents;
    for (int b = 0; b < kBones; ++b)
        parents.push_back(b == 0 ? -1 : static_cast<int>(random() % b));
    KynCoreModel core("dummy");
    core.coreSkeleton = MakeSkeleton(parents);
    constexpr int kAnimations = 5;
    for (int a = 0; a < kAnimations; ++a) {
        const float duration = 0.5f + 2.0f * (unit(random) + 1.0f);
        std::vector<KynCoreTrack> tracks;
        for (int t = 0; t < kBones + 3; ++t) {
            const int bone = t < kBones ? t : static_cast<int>(random() % (kBones + 2)) - 1;
            const bool still = random() % 5 == 0;
            const bool shared = random() % 2 == 0;
            const KynQuaternion base(unit(random), unit(random), unit(random), unit(random));
            std::vector<Key> keys;
            for (int k = 0; k < 12; ++k) {
                const float time =
                    shared ? duration * float(k) / 12.0f : duration * 0.5f * (unit(random) + 1.0f);
                const float e = still ? 0.0f : 0.2f;
                keys.push_back(
                    {time, KynVector(unit(random), unit(random), unit(random)),
                     KynQuaternion(base.x + e * unit(random), base.y + e * unit(random),
                                   base.z + e * unit(random), base.w + e * unit(random))});
            }
            tracks.push_back(MakeTrack(bone, keys));
        }
        core.AddCoreAnimation(MakeAnimation(duration, tracks));
    }
    KynModel model(&core);
    KynMixer& mixer = *model.GetMixer();
    KynSkeleton reference(core.coreSkeleton.get());
    for (int frame = 0; frame < 300; ++frame) {
        const int id = static_cast<int>(random() % kAnimations);
        const int command = static_cast<int>(random() % 30);
        if (command == 0)
            mixer.BlendCycle(id, 0.7f * (unit(random) + 1.0f), 0.2f * (unit(random) + 1.0f));
        if (command == 1) mixer.BlendCycle(id, 0.0f, 0.3f);
        if (command == 2)
            mixer.ExecuteAction(id, 0.2f * (unit(random) + 1.0f), 0.2f * (unit(random) + 1.0f));
        if (command == 3) mixer.ClearCycle(id, 0.3f);
        model.Update(frame % 40 == 0 ? 0.0f : 0.02f * (unit(random) + 1.0f));
        PoseOneAtATime(mixer, reference);
        for (int b = 0; b < kBones; ++b) {
            const KynBone& x = *model.GetSkeleton()->GetBone(b);
            const KynBone& y = *reference.GetBone(b);
            const float got[] = {
                x.GetTranslation().x, x.GetTranslation().z,         x.GetRotation().x,
                x.GetRotation().w,    x.GetAbsoluteTranslation().y, x.GetAbsoluteRotation().z,
                x.GetLockedWeight()};
            const float want[] = {
                y.GetTranslation().x, y.GetTranslation().z,         y.GetRotation().x,
                y.GetRotation().w,    y.GetAbsoluteTranslation().y, y.GetAbsoluteRotation().z,
                y.GetLockedWeight()};
            for (int c = 0; c < 7; ++c)
                ASSERT_SAME_BITS(got[c], want[c])
                    << "frame " << frame << " bone " << b << " value " << c;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, PosePassPathTest, kLanePaths, LanePathName);

// The keyframe search must find what the plain scan of KynCoreTrack::Sample
// finds, for ascending and for unordered key times.
TEST(TrackSamplingTest, SearchAgreesWithTheScan) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    auto randomKey = [&](float time) {
        KynQuaternion q(unit(random), unit(random), unit(random), unit(random));
        return Key{time, KynVector(unit(random), unit(random), unit(random)), q};
    };
    std::vector<std::vector<Key>> keySets;
    std::vector<Key> ascending, repeated, unordered;
    for (int i = 0; i < 40; ++i) ascending.push_back(randomKey(0.05f * float(i)));
    for (int i = 0; i < 12; ++i) repeated.push_back(randomKey(float(i / 3)));
    for (float t : {0.5f, 0.1f, 0.9f, 0.3f, 0.3f, 1.2f}) unordered.push_back(randomKey(t));
    std::vector<Key> withNaN = ascending;
    withNaN[5].time = std::numeric_limits<float>::quiet_NaN();
    std::vector<KynCoreTrack> tracks;
    for (const auto& keys :
         {ascending, repeated, unordered, withNaN, std::vector<Key>{randomKey(0.5f)}})
        tracks.push_back(MakeTrack(0, keys));

    KynCoreModel core("dummy");
    core.coreSkeleton = MakeSkeleton({-1});
    core.AddCoreAnimation(MakeAnimation(2.0f, tracks));
    KynModel model(&core);
    model.GetMixer()->ExecuteAction(0, 0.0f, 0.0f);
    const KynAnimation& animation = *model.GetMixer()->GetActions().front();

    std::vector<float> times = {-1.0f,
                                0.0f,
                                0.05f,
                                1.0f,
                                1.95f,
                                2.0f,
                                3.0f,
                                std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity()};
    for (int i = 0; i < 400; ++i) times.push_back(2.2f * (unit(random) + 0.5f));
    for (int i = 0; i < 200; ++i) times.push_back(0.01f * float(i));  // moving forward
    for (size_t track = 0; track < tracks.size(); ++track) {
        for (float t : times) {
            KynVector expectedT, actualT;
            KynQuaternion expectedR, actualR;
            tracks[track].Sample(t, 2.0f, expectedT, expectedR);
            animation.SampleTrack(static_cast<int>(track), t, actualT, actualR);
            const float expected[] = {expectedT.x, expectedT.z, expectedR.x, expectedR.w};
            const float actual[] = {actualT.x, actualT.z, actualR.x, actualR.w};
            // Any NaN matches any NaN: the sign of a NaN depends on the order in
            // which the compiler adds.
            for (int c = 0; c < 4; ++c)
                EXPECT_SAME_BITS(actual[c], expected[c]) << "track " << track << " time " << t;
        }
    }
}

// Tracks sampled in a row at one time share the keyframe search when their
// key times are equal, and each still gets KynCoreTrack::Sample's floats:
// neighbours with equal times, with other times, equal counts but one time
// apart, repeated times, times out of order, and equal times again after
// another track.
TEST(TrackSamplingTest, TracksWithEqualKeyTimesShareTheSearch) {
    std::mt19937 random(9);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    auto keysAt = [&](const std::vector<float>& times) {
        std::vector<Key> keys;
        for (float t : times)
            keys.push_back({t, KynVector(unit(random), unit(random), unit(random)),
                            KynQuaternion(unit(random), unit(random), unit(random), unit(random))});
        return keys;
    };
    const std::vector<float> even = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.25f};
    std::vector<float> shifted = even;
    shifted[3] = 0.7f;
    const std::vector<std::vector<float>> timeSets = {
        even, even, shifted, shifted, {0.0f, 0.5f, 0.5f, 1.5f}, {0.9f, 0.1f, 0.5f},
        even, even, {0.3f}};
    std::vector<KynCoreTrack> tracks;
    for (const auto& times : timeSets) tracks.push_back(MakeTrack(0, keysAt(times)));
    KynCoreModel core("dummy");
    core.coreSkeleton = MakeSkeleton({-1});
    core.AddCoreAnimation(MakeAnimation(1.5f, tracks));
    KynModel model(&core);
    model.GetMixer()->ExecuteAction(0, 0.0f, 0.0f);
    const KynAnimation& animation = *model.GetMixer()->GetActions().front();
    std::vector<float> times = {-0.5f, 0.0f, 0.25f, 0.7f,
                                1.25f, 1.5f, 2.0f,  std::numeric_limits<float>::quiet_NaN()};
    for (int i = 0; i < 300; ++i) times.push_back(1.0f * (unit(random) + 1.0f));
    for (float t : times) {
        KynKeyframeSpot spot;
        for (size_t track = 0; track < tracks.size(); ++track) {
            KynVector expectedT, actualT;
            KynQuaternion expectedR, actualR;
            tracks[track].Sample(t, 1.5f, expectedT, expectedR);
            ASSERT_TRUE(
                KynSampleTrack(animation, static_cast<int>(track), t, spot, actualT, actualR));
            const float expected[] = {expectedT.x, expectedT.y, expectedR.x, expectedR.w};
            const float actual[] = {actualT.x, actualT.y, actualR.x, actualR.w};
            for (int c = 0; c < 4; ++c)
                EXPECT_SAME_BITS(actual[c], expected[c]) << "track " << track << " time " << t;
        }
    }
}

// Core data changed and prepared again while an animation plays (keyframes
// added and taken away, a track added) is sampled safely: a track whose
// keyframe count changed is sampled as KynCoreTrack::Sample gives it, the
// added track is left out of the pose pass. Until the animation is prepared
// again the mixer keeps sampling the keyframes it was prepared with.
TEST(TrackSamplingTest, CoreDataChangedWhilePlayingStaysSafe) {
    std::vector<Key> keys;
    for (int i = 0; i < 10; ++i)
        keys.push_back(
            {0.1f * float(i), KynVector(float(i), 0, 0), KynQuaternion(0.1f * float(i), 0, 0, 1)});
    KynCoreModel core("dummy");
    core.coreSkeleton = MakeSkeleton({-1, 0});
    core.AddCoreAnimation(MakeAnimation(1.0f, {MakeTrack(0, keys)}));
    KynModel model(&core);
    model.GetMixer()->BlendCycle(0, 1.0f, 0.0f);
    model.Update(0.95f);  // the search now starts from the last keyframe
    KynCoreAnimation& animation = *core.GetCoreAnimation(0);
    animation.coreTracks[0].coreKeyframes.resize(3);
    animation.coreTracks.push_back(animation.coreTracks[0]);
    KynCoreKeyframes& coreKeys = animation.coreTracks[0].coreKeyframes;
    const KynAnimation& cycle = *model.GetMixer()->GetCycles().front();
    KynVector expectedT, actualT;
    KynQuaternion expectedR, actualR;
    MakeTrack(0, keys).Sample(0.4f, 1.0f, expectedT, expectedR);
    ASSERT_TRUE(cycle.SampleTrack(0, 0.4f, actualT, actualR));
    EXPECT_EQ(actualT.x, expectedT.x);
    animation.Prepare();
    model.Update(0.02f);
    animation.coreTracks[0].Sample(0.25f, 1.0f, expectedT, expectedR);
    ASSERT_TRUE(cycle.SampleTrack(0, 0.25f, actualT, actualR));
    EXPECT_EQ(actualT.x, expectedT.x);
    EXPECT_EQ(actualR.x, expectedR.x);
    EXPECT_EQ(actualR.w, expectedR.w);
    KynCoreKeyframe added;
    added.time = 0.5f;
    added.translation = KynVector(7, 0, 0);
    added.rotation = KynQuaternion(0, 1, 0, 0);
    coreKeys.push_back(added);
    animation.Prepare();
    animation.coreTracks[0].Sample(0.4f, 1.0f, expectedT, expectedR);
    ASSERT_TRUE(cycle.SampleTrack(0, 0.4f, actualT, actualR));
    EXPECT_EQ(actualT.x, expectedT.x);
    EXPECT_EQ(actualR.y, expectedR.y);
    model.Update(0.02f);
    animation.coreTracks.clear();
    animation.Prepare();
    EXPECT_FALSE(cycle.SampleTrack(0, 0.4f, actualT, actualR));
    model.Update(0.02f);
}

// The tables of an animation are shared by the mixers that play it, and a
// mixer made after its keyframes changed must not take those of the old
// keyframes: not after the animation was read anew while an older mixer
// still plays it (which leaves it unprepared), nor after an edit, prepared
// again or not. Every change keeps the keyframe count, which alone would not
// show it.
TEST(TrackSamplingTest, LaterMixersFollowTheKeyframesAsTheyAreNow) {
    auto rotationTurnedBy = [](float angle) {
        return KynQuaternion(std::sin(angle), 0, 0, std::cos(angle));
    };
    std::vector<Key> keys;
    for (int i = 0; i < 4; ++i)
        keys.push_back({0.25f * i, KynVector(0, 0, 0), rotationTurnedBy(0.2f * (i + 1))});
    KynCoreModel core("dummy");
    core.coreSkeleton = MakeSkeleton({-1});
    core.AddCoreAnimation(MakeAnimation(1.0f, {MakeTrack(0, keys)}));
    KynCoreAnimation& animation = *core.GetCoreAnimation(0);
    // Samples as the core track gives them, from a mixer that starts the
    // cycle now.
    auto expectSamplesOfTheCoreTrack = [&](const char* when) {
        KynModel model(&core);
        model.GetMixer()->BlendCycle(0, 1.0f, 0.0f);
        const KynAnimation& cycle = *model.GetMixer()->GetCycles().front();
        for (float t : {0.1f, 0.3f, 0.6f, 0.9f}) {
            KynVector expectedT, actualT;
            KynQuaternion expectedR, actualR;
            animation.coreTracks[0].Sample(t, 1.0f, expectedT, expectedR);
            ASSERT_TRUE(cycle.SampleTrack(0, t, actualT, actualR));
            EXPECT_SAME_BITS(actualR.x, expectedR.x) << when << ", time " << t;
            EXPECT_SAME_BITS(actualR.w, expectedR.w) << when << ", time " << t;
        }
    };
    {
        KynModel older(&core);
        older.GetMixer()->BlendCycle(0, 1.0f, 0.0f);
        older.Update(0.1f);
        kyntest::FileBytes file;
        file.Header(AnimationFileMagic).Float(1.0f).Int32(1).Int32(0).Int32(4);
        for (int i = 0; i < 4; ++i) {
            const KynQuaternion q = rotationTurnedBy(0.5f * (i + 1));
            file.Float(0.25f * i).Floats({0, 0, 0}).Floats({q.x, q.y, q.z, q.w});
        }
        animation.LoadFromMemory("other.kaf", file.bytes);
        ASSERT_EQ(animation.coreTracks[0].coreKeyframes.size(), 4u);
        expectSamplesOfTheCoreTrack("read anew while an older mixer plays it");
    }
    animation.Prepare();
    for (KynCoreKeyframe& key : animation.coreTracks[0].coreKeyframes)
        key.rotation = KynQuaternion(key.rotation.w, 0, 0, key.rotation.x);
    expectSamplesOfTheCoreTrack("edited after it was prepared");
    animation.Prepare();
    expectSamplesOfTheCoreTrack("edited and prepared again");
}

}  // namespace
