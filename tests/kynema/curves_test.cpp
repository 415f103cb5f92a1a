// SPDX-License-Identifier: MIT
// Named float curves: sampling, their file and their blend in the mixer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "instance_fixture.h"
#include "kynema/coreanimation.h"
#include "kynema/mixer.h"
#include "kynema/modelfile.h"
#include "offline/writers.h"

namespace {

using kyninstance::Key;
using kyninstance::MakeAnimation;
using kyninstance::MakeSkeleton;
using kyninstance::MakeTrack;

KynCoreCurve MakeCurve(const std::string& name, std::vector<KynCoreCurveKey> keys) {
    KynCoreCurve curve;
    curve.name = name;
    curve.keys = std::move(keys);
    return curve;
}

TEST(CurveTest, SamplesLinearlyBetweenKeysAndHoldsOutsideThem) {
    const KynCoreCurve curve = MakeCurve("c", {{0.5f, 1.0f}, {1.0f, 3.0f}, {2.0f, -1.0f}});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float time, value;
    } cases[] = {{-1.0f, 1.0f}, {0.5f, 1.0f},  {0.75f, 2.0f}, {1.0f, 3.0f},
                 {1.5f, 1.0f},  {2.0f, -1.0f}, {9.0f, -1.0f}, {nan, -1.0f}};
    for (const auto& c : cases) {
        float value = 42.0f;
        ASSERT_TRUE(curve.Sample(c.time, value));
        EXPECT_EQ(value, c.value) << "at " << c.time;
    }
    float untouched = 42.0f;
    EXPECT_FALSE(MakeCurve("empty", {}).Sample(0.0f, untouched));
    EXPECT_EQ(untouched, 42.0f);
}

KynCoreAnimation ReadAnimation(const std::vector<uint8_t>& bytes) {
    KynCoreAnimation animation;
    auto stream = OpenModelBuffer("curves", bytes, AnimationFileMagic);
    EXPECT_NE(stream, nullptr);
    if (stream) animation.Read(*stream);
    return animation;
}

// Curves make the file version 1000; without them it is 600 or 700 as
// before, and either round-trips to the same bytes.
TEST(CurveTest, FileRoundTripsAndOnlyCurvesTakeTheNewVersion) {
    auto animation = MakeAnimation(
        2.0f, {MakeTrack(0, {{0.0f, {1, 2, 3}}, {1.0f, {4, 5, 6}}}), MakeTrack(1, {})});
    const std::vector<uint8_t> plain = WriteCoreAnimation(*animation);
    int32_t version;
    std::memcpy(&version, plain.data() + 4, 4);
    EXPECT_EQ(version, 600);

    animation->coreTracks[0].keyframeScales = {{1, 1, 1}, {2, 2, 2}};
    std::memcpy(&version, WriteCoreAnimation(*animation).data() + 4, 4);
    EXPECT_EQ(version, 700);

    animation->coreCurves = {MakeCurve("jaw", {{0.0f, 0.0f}, {1.0f, 0.5f}}), MakeCurve("", {})};
    const std::vector<uint8_t> bytes = WriteCoreAnimation(*animation);
    std::memcpy(&version, bytes.data() + 4, 4);
    EXPECT_EQ(version, CurveFileVersion);
    const KynCoreAnimation read = ReadAnimation(bytes);
    ASSERT_EQ(read.coreCurves.size(), 2u);
    EXPECT_EQ(read.coreCurves[0].name, "jaw");
    ASSERT_EQ(read.coreCurves[0].keys.size(), 2u);
    EXPECT_EQ(read.coreCurves[0].keys[1].time, 1.0f);
    EXPECT_EQ(read.coreCurves[0].keys[1].value, 0.5f);
    EXPECT_TRUE(read.coreCurves[1].keys.empty());
    ASSERT_TRUE(read.coreTracks[0].HoldsScale());
    EXPECT_FALSE(read.coreTracks[1].HoldsScale());
    EXPECT_EQ(WriteCoreAnimation(read), bytes);

    // Every cut of the curve section is a truncated file, and a key count
    // beyond the bytes left is one too.
    const size_t curvesAt = bytes.size() - (4 + 4 + 3 + 4 + 2 * 8 + 4 + 0 + 4);
    for (size_t size = curvesAt; size < bytes.size(); ++size) {
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(size));
        KynCoreAnimation target;
        auto stream = OpenModelBuffer("cut", cut, AnimationFileMagic);
        ASSERT_NE(stream, nullptr);
        EXPECT_THROW(target.Read(*stream), KynReadError) << size;
        EXPECT_TRUE(target.coreCurves.empty());
    }
    std::vector<uint8_t> huge = bytes;
    const int32_t count = 1 << 28;
    std::memcpy(huge.data() + curvesAt + 4 + 4 + 3, &count, 4);
    auto stream = OpenModelBuffer("huge", huge, AnimationFileMagic);
    KynCoreAnimation target;
    EXPECT_THROW(target.Read(*stream), KynReadError);
}

// Bone 0's track and the curve "x" carry the same values at the same
// times, so the curve, blended as the bones are, must give bone 0's
// translation x float for float. Animation 0 (1 s) and 1 (1.5 s) ramp, 2 is
// held at 10 and also has the curve "only2", 3 is held at -2; 4 has no
// curves.
class CurveMixerTest : public ::testing::Test {
  protected:
    CurveMixerTest() {
        core.coreSkeleton = MakeSkeleton({-1});
        const struct {
            float duration;
            std::vector<KynCoreCurveKey> keys;
        } animations[] = {{1.0f, {{0.0f, 0.0f}, {0.4f, 3.0f}, {1.0f, 1.0f}}},
                          {1.5f, {{0.0f, -2.0f}, {1.5f, 7.0f}}},
                          {2.0f, {{0.0f, 10.0f}, {2.0f, 10.0f}}},
                          {1.0f, {{0.0f, -2.0f}, {1.0f, -2.0f}}}};
        for (const auto& a : animations) {
            std::vector<Key> keys;
            for (const KynCoreCurveKey& key : a.keys) keys.push_back({key.time, {key.value, 0, 0}});
            auto animation = MakeAnimation(a.duration, {MakeTrack(0, keys)});
            animation->coreCurves.push_back(MakeCurve("x", a.keys));
            core.AddCoreAnimation(std::move(animation));
        }
        core.GetCoreAnimation(2)->coreCurves.push_back(MakeCurve("only2", {{0.0f, 5.0f}}));
        core.AddCoreAnimation(MakeAnimation(1.0f, {MakeTrack(0, {{0.0f, {0, 0, 0}}})}));
        model = std::make_unique<KynModel>(&core);
        mixer = model->GetMixer();
    }
    float BoneX() const { return model->GetSkeleton()->GetBone(0)->GetTranslation().x; }

    KynCoreModel core{"curves"};
    std::unique_ptr<KynModel> model;
    KynMixer* mixer = nullptr;
};

TEST_F(CurveMixerTest, CyclesAndActionsBlendTheCurveAsTheBones) {
    ASSERT_TRUE(mixer->BlendCycle(0, 0.7f, 0.0f));
    ASSERT_TRUE(mixer->BlendCycle(1, 0.3f, 0.5f));
    for (int frame = 0; frame < 90; ++frame) {
        if (frame == 20) {
            ASSERT_TRUE(mixer->ExecuteAction(2, 0.4f, 0.3f));
        }
        if (frame == 50) {
            ASSERT_TRUE(mixer->BlendCycle(0, 0.0f, 0.6f));
        }
        model->Update(0.023f);
        ASSERT_EQ(mixer->GetCurve("x"), BoneX()) << "frame " << frame;
    }
}

TEST_F(CurveMixerTest, TwoCyclesOfDifferentWeights) {
    // Both at time 0 (the shared clock has not moved): 0.75 * 0 + 0.25 * -2.
    mixer->BlendCycle(0, 0.75f, 0.0f);
    mixer->BlendCycle(1, 0.25f, 0.0f);
    model->Update(0.0f);
    EXPECT_FLOAT_EQ(mixer->GetCurve("x"), -0.5f);
    // Weights are shares: 3 and 1 blend as 0.75 and 0.25 do.
    mixer->BlendCycle(0, 3.0f, 0.0f);
    mixer->BlendCycle(1, 1.0f, 0.0f);
    model->Update(0.0f);
    EXPECT_FLOAT_EQ(mixer->GetCurve("x"), -0.5f);
}

TEST_F(CurveMixerTest, AnActionFadingInTakesItsShareFirst) {
    mixer->BlendCycle(4, 1.0f, 0.0f);  // no curves: the action's alone
    mixer->ExecuteAction(2, 1.0f, 0.0f);
    model->Update(0.25f);
    EXPECT_FLOAT_EQ(mixer->GetCurve("x"), 10.0f);
    EXPECT_FLOAT_EQ(mixer->GetCurve("only2"), 5.0f);
    // Under an action of weight 0.5 a cycle held at -2 gets the rest.
    mixer->ClearCycle(4, 0.0f);
    mixer->BlendCycle(3, 1.0f, 0.0f);
    model->Update(0.25f);
    EXPECT_FLOAT_EQ(mixer->GetCurve("x"), 0.5f * 10.0f + 0.5f * -2.0f);
    EXPECT_EQ(mixer->GetCurve("x"), BoneX());
}

TEST_F(CurveMixerTest, MasksWeighBonesNotCurves) {
    mixer->BlendCycle(3, 1.0f, 0.0f);
    mixer->ExecuteAction(2, 1.0f, 0.0f);
    ASSERT_TRUE(mixer->SetBoneWeight(2, 0, 0.0f));
    model->Update(0.5f);
    EXPECT_FLOAT_EQ(BoneX(), -2.0f);  // the action does not reach the bone
    EXPECT_FLOAT_EQ(mixer->GetCurve("x"), 0.5f * 10.0f + 0.5f * -2.0f);
}

TEST_F(CurveMixerTest, ANameNothingPlayingHasIsNaN) {
    EXPECT_TRUE(std::isnan(mixer->GetCurve("x")));  // before any animation
    mixer->BlendCycle(0, 1.0f, 0.0f);
    mixer->ExecuteAction(2, 0.0f, 0.0f);
    model->Update(0.1f);
    EXPECT_TRUE(std::isnan(mixer->GetCurve("nobody")));
    EXPECT_EQ(mixer->GetCurveNames(), (std::vector<std::string>{"x", "only2"}));
    float values[3] = {0, 0, 0};
    EXPECT_EQ(mixer->GetCurves(values), 2u);
    EXPECT_EQ(values[0], mixer->GetCurve("x"));
    EXPECT_EQ(values[1], 5.0f);
    // Once the action has ended its curve has no value; the name stays known.
    model->Update(3.0f);
    EXPECT_TRUE(std::isnan(mixer->GetCurve("only2")));
    EXPECT_FALSE(std::isnan(mixer->GetCurve("x")));
}

}  // namespace
