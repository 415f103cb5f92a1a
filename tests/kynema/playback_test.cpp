// SPDX-License-Identifier: MIT
// Speed, seek and pause of cycles and actions, and the events of an update:
// markers passed and actions ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "instance_fixture.h"
#include "kynema/mixer.h"
#include "tolerance.h"

namespace {

using kyninstance::MakeClockAnimation;
using kyninstance::MakeSkeleton;
using kyntest::WithinFloatRounding;

// Three root bones; each animation moves one bone along x by its own time
// (MakeClockAnimation): animation 0 (1 s) bone 0, animation 1 (3 s) bone 1,
// animation 2 (2 s) bone 2.
class PlaybackTest : public ::testing::Test {
  protected:
    PlaybackTest() {
        core.coreSkeleton = MakeSkeleton({-1, -1, -1});
        core.AddCoreAnimation(MakeClockAnimation(1.0f, 0));
        core.AddCoreAnimation(MakeClockAnimation(3.0f, 1));
        core.AddCoreAnimation(MakeClockAnimation(2.0f, 2));
        model = std::make_unique<KynModel>(&core);
        mixer = model->GetMixer();
    }

    float BoneX(int boneId) const {
        return model->GetSkeleton()->GetBone(boneId)->GetAbsoluteTranslation().x;
    }

    // "name@late" of every marker event of the last update.
    std::vector<std::string> Events() const {
        KynMarkerEvents events;
        mixer->CollectMarkers(events);
        std::vector<std::string> texts;
        for (const KynMarkerEvent& e : events) {
            char late[32];
            std::snprintf(late, sizeof late, "%.3f", e.late);
            texts.push_back(std::to_string(e.animationId) + ":" + e.marker->name + "@" + late);
        }
        return texts;
    }

    KynCoreModel core{"dummy"};
    std::unique_ptr<KynModel> model;
    KynMixer* mixer = nullptr;
};

TEST_F(PlaybackTest, SpeedScalesTheSharedClockOfEverySynchronizedCycle) {
    mixer->BlendCycle(0, 0.5f, 0.0f);
    mixer->BlendCycle(1, 0.5f, 0.0f);
    model->Update(0.0f);  // the shared clock is 2 s long from here on
    ASSERT_TRUE(mixer->SetSpeed(1, 2.0f));
    EXPECT_EQ(mixer->GetClockSpeed(), 2.0f);
    EXPECT_EQ(mixer->GetCycles().front()->GetSpeed(), 1.0f);  // the cycle's own stays
    model->Update(0.25f);
    EXPECT_EQ(mixer->GetCycleTime(), 0.5f);
    // Both cycles at phase 0.25.
    EXPECT_TRUE(WithinFloatRounding(BoneX(0), 0.25f));
    EXPECT_TRUE(WithinFloatRounding(BoneX(1), 0.75f));
    mixer->SetSpeed(0, -1.0f);  // backwards, over the start of the clock
    model->Update(0.75f);
    EXPECT_TRUE(WithinFloatRounding(mixer->GetCycleTime(), 1.75f));
    EXPECT_TRUE(WithinFloatRounding(BoneX(0), 0.875f));
    EXPECT_TRUE(WithinFloatRounding(BoneX(1), 2.625f));
}

TEST_F(PlaybackTest, SeekAndPauseOfCycles) {
    mixer->BlendCycle(0, 0.5f, 0.0f);
    mixer->BlendCycle(1, 0.5f, 0.0f);
    model->Update(0.0f);
    ASSERT_TRUE(mixer->Seek(1, 4.5f));  // 1.5 s into the 3 s cycle: phase 0.5
    EXPECT_EQ(mixer->GetCycleTime(), 1.0f);
    model->Update(0.0f);
    EXPECT_TRUE(WithinFloatRounding(BoneX(0), 0.5f));
    EXPECT_TRUE(WithinFloatRounding(BoneX(1), 1.5f));

    // A pause holds the shared clock; fades go on in seconds of the update.
    ASSERT_TRUE(mixer->Pause(0));
    EXPECT_TRUE(mixer->IsClockPaused());
    mixer->BlendCycle(1, 1.0f, 1.0f);
    model->Update(0.5f);
    EXPECT_EQ(mixer->GetCycleTime(), 1.0f);
    EXPECT_EQ(mixer->GetSlot(1)->GetWeight(), 0.75f);
    ASSERT_TRUE(mixer->Resume(1));
    model->Update(0.25f);
    EXPECT_EQ(mixer->GetCycleTime(), 1.25f);

    // A cycle taken off the shared clock keeps its speed and then follows
    // its own; seeking it wraps into its duration.
    mixer->SetSpeed(0, 3.0f);
    mixer->ClearCycle(2, 0.0f);  // nothing plays for 2: no change
    ASSERT_TRUE(mixer->ClearCycle(0, 10.0f));
    const KynAnimationCycle& cleared = *mixer->GetCycles().back();
    EXPECT_EQ(cleared.GetSpeed(), 3.0f);
    EXPECT_FALSE(mixer->Seek(0, 0.5f));  // no longer in its slot
    mixer->BlendCycle(2, 1.0f, 0.0f);
    model->Update(0.0f);
    mixer->ClearCycle(2, 10.0f);
    ASSERT_TRUE(mixer->Seek(1, -0.5f));
    ASSERT_FALSE(mixer->SetSpeed(2, 1.0f));
    EXPECT_FALSE(mixer->Pause(7));
    EXPECT_FALSE(mixer->Seek(-1, 0.0f));
}

TEST_F(PlaybackTest, ActionsRunFasterBackwardsAndFromASeek) {
    ASSERT_TRUE(mixer->ExecuteAction(2, 0.5f, 0.5f));
    mixer->SetSpeed(2, 2.0f);
    model->Update(0.125f);
    const KynAnimationAction& action = *mixer->GetActions().front();
    EXPECT_EQ(action.GetTime(), 0.25f);
    EXPECT_EQ(action.GetWeight(), 0.5f);  // its fade-in runs on its own time
    ASSERT_TRUE(mixer->Seek(2, 1.0f));
    EXPECT_EQ(action.GetState(), KynAnimationState::Playing);
    EXPECT_EQ(action.GetWeight(), 1.0f);
    mixer->Pause(2);
    model->Update(1.0f);
    EXPECT_EQ(action.GetTime(), 1.0f);
    mixer->Resume(2);
    mixer->Seek(2, 1.75f);
    EXPECT_EQ(action.GetState(), KynAnimationState::FadingOut);
    EXPECT_EQ(action.GetWeight(), 0.5f);
    // Backwards through the whole action, which ends at its start.
    mixer->SetSpeed(2, -1.0f);
    model->Update(0.5f);
    EXPECT_EQ(action.GetTime(), 1.25f);
    EXPECT_EQ(action.GetState(), KynAnimationState::Playing);
    EXPECT_EQ(BoneX(2), 1.25f);
    model->Update(1.0f);
    EXPECT_EQ(action.GetState(), KynAnimationState::FadingIn);
    EXPECT_EQ(action.GetWeight(), 0.5f);
    EXPECT_TRUE(mixer->GetEndedActions().empty());
    model->Update(0.5f);
    EXPECT_TRUE(mixer->GetActions().empty());
    EXPECT_EQ(mixer->GetEndedActions(), std::vector<int>{2});
    model->Update(0.5f);
    EXPECT_TRUE(mixer->GetEndedActions().empty());  // only those of the last update
}

// A seek back to the start: an action with a fade-in starts it again from
// weight 0, one without plays at full weight at once, before any update.
TEST_F(PlaybackTest, SeekingAnActionToItsStart) {
    struct Case {
        float fadeIn;
        KynAnimationState state;
        float weight, x;  // x: bone 2 posed again right after the seek
    };
    const Case cases[] = {
        {0.0f, KynAnimationState::Playing, 1.0f, 0.0f},
        {0.5f, KynAnimationState::FadingIn, 0.0f, 0.75f},  // weight 0: the pose stays
    };
    for (const Case& c : cases) {
        model = std::make_unique<KynModel>(&core);
        mixer = model->GetMixer();
        ASSERT_TRUE(mixer->ExecuteAction(2, c.fadeIn, 0.0f));
        model->Update(0.75f);
        ASSERT_EQ(BoneX(2), 0.75f);
        ASSERT_TRUE(mixer->Seek(2, 0.0f));
        const KynAnimationAction& action = *mixer->GetActions().front();
        EXPECT_EQ(action.GetState(), c.state) << "fade-in " << c.fadeIn;
        EXPECT_EQ(action.GetWeight(), c.weight) << "fade-in " << c.fadeIn;
        mixer->PoseSkeleton();
        EXPECT_EQ(BoneX(2), c.x) << "fade-in " << c.fadeIn;
    }
}

TEST_F(PlaybackTest, MarkersPassedByACycleInOrderWithTheirLateness) {
    KynCoreAnimation& second = *core.GetCoreAnimation(0);
    ASSERT_TRUE(second.AddMarker(0.9f, "b"));
    ASSERT_TRUE(second.AddMarker(0.1f, "a"));
    EXPECT_FALSE(second.AddMarker(NAN, "never"));
    ASSERT_EQ(second.GetMarkers().begin()->name, "a");
    mixer->BlendCycle(0, 1.0f, 0.0f);
    model->Update(0.0f);
    EXPECT_TRUE(Events().empty());
    struct Step {
        float speed, dt;
        std::vector<std::string> events;
    };
    const Step steps[] = {
        {1, 0.95f, {"0:a@0.850", "0:b@0.050"}},  // 0 -> 0.95
        {1, 0.2f, {"0:a@0.050"}},                // over the loop point to 0.15
        {1, 0.0f, {}},                           // standing still
        {1, 2.5f, {"0:b@1.750", "0:a@1.550", "0:b@0.750", "0:a@0.550"}},  // two laps to 0.65
        {1, 0.5f, {"0:b@0.250", "0:a@0.050"}},                            // to 1.15
        {-1, 0.2f, {"0:a@0.150"}},  // back over the loop point to 0.95
        {-1, 0.05f, {}},            // 0.95 -> 0.9: not past b yet
        {-1, 0.05f, {"0:b@0.050"}},
    };
    for (const Step& step : steps) {
        mixer->SetSpeed(0, step.speed);
        model->Update(step.dt);
        EXPECT_EQ(Events(), step.events)
            << "after a step of " << step.dt << " at " << mixer->GetCycleTime();
    }
}

// Markers at the start, on a step boundary and at the end of a cycle, on the
// shared clock and on the cycle's own: the start fires at once, the boundary
// in the step that leaves it, the end once per lap in the step that reaches
// it, however many laps a step covers; markers outside the duration never.
TEST_F(PlaybackTest, MarkersAtTheStartOnAStepBoundaryAndAtTheEndOfACycle) {
    KynCoreAnimation& second = *core.GetCoreAnimation(0);
    second.AddMarker(1.0f, "end");
    second.AddMarker(0.5f, "half");
    second.AddMarker(0.0f, "start");
    // Outside the duration: a cycle never reaches them.
    second.AddMarker(-0.25f, "before");
    second.AddMarker(1.5f, "after");
    struct Step {
        float speed, dt;
        std::vector<std::string> events;
    };
    const Step steps[] = {
        {1, 0.25f, {"0:start@0.250"}},
        {1, 0.25f, {}},  // to 0.5: the boundary is passed by the step that leaves it
        {1, 0.25f, {"0:half@0.250"}},
        {1, 0.25f, {"0:end@0.000"}},    // reaches the lap's end
        {1, 0.25f, {"0:start@0.250"}},  // not the end again
        {1,
         2.0f,  // 0.25 over two lap ends to 0.25
         {"0:half@1.750", "0:start@1.250", "0:end@1.250", "0:half@0.750", "0:start@0.250",
          "0:end@0.250"}},
        {-1, 0.5f, {"0:start@0.250", "0:end@0.250"}},  // back over the loop point to 0.75
        {-1, 0.25f, {}},
        {-1, 0.25f, {"0:half@0.250"}},
    };
    for (const bool ownClock : {false, true}) {
        model = std::make_unique<KynModel>(&core);
        mixer = model->GetMixer();
        // An additive cycle runs on its own clock, from 0.
        if (ownClock)
            mixer->BlendAdditiveCycle(0, 1.0f, 0.0f);
        else
            mixer->BlendCycle(0, 1.0f, 0.0f);
        model->Update(0.0f);
        for (const Step& step : steps) {
            mixer->SetSpeed(0, step.speed);
            model->Update(step.dt);
            EXPECT_EQ(Events(), step.events) << (ownClock ? "own" : "shared") << " clock, after "
                                             << step.dt << " to " << mixer->GetCycleTime();
        }
    }
}

// Markers of one time are passed in the order they were added, forward and
// backwards.
TEST_F(PlaybackTest, MarkersOfOneTimeInTheOrderAdded) {
    for (const char* name : {"x", "y", "z"}) core.GetCoreAnimation(0)->AddMarker(0.5f, name);
    core.GetCoreAnimation(0)->AddMarker(0.25f, "w");
    mixer->BlendCycle(0, 1.0f, 0.0f);
    model->Update(0.0f);
    model->Update(0.75f);
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"0:w@0.500", "0:x@0.250", "0:y@0.250", "0:z@0.250"}));
    mixer->SetSpeed(0, -1.0f);
    model->Update(0.625f);
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"0:x@0.375", "0:y@0.375", "0:z@0.375", "0:w@0.125"}));
}

TEST_F(PlaybackTest, MarkersOfSeveralAnimationsAndOfEndedActions) {
    core.GetCoreAnimation(0)->AddMarker(0.5f, "zero");
    core.GetCoreAnimation(2)->AddMarker(0.25f, "early");
    core.GetCoreAnimation(2)->AddMarker(2.0f, "end");
    mixer->BlendCycle(0, 1.0f, 0.0f);
    model->Update(0.0f);
    mixer->ClearCycle(0, 5.0f);  // its own clock from here on
    mixer->ExecuteAction(2, 0.0f, 0.0f);
    model->Update(1.0f);
    EXPECT_EQ(Events(), (std::vector<std::string>{"2:early@0.750", "0:zero@0.500"}));
    model->Update(1.0f);  // the action ends at its duration, passing its last marker
    EXPECT_EQ(Events(), (std::vector<std::string>{"0:zero@0.500", "2:end@0.000"}));
    EXPECT_EQ(mixer->GetEndedActions(), std::vector<int>{2});
    EXPECT_TRUE(mixer->GetActions().empty());
    model->Update(0.25f);
    EXPECT_TRUE(Events().empty());
    // Backwards from 1 s: the action passes its markers in reverse and
    // ends at its start, passing a marker there.
    core.GetCoreAnimation(2)->AddMarker(0.0f, "start");
    mixer->ExecuteAction(2, 0.0f, 0.0f);
    mixer->Seek(2, 1.0f);
    mixer->SetSpeed(2, -1.0f);
    model->Update(1.0f);
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"0:zero@0.750", "2:early@0.250", "2:start@0.000"}));
    EXPECT_EQ(mixer->GetEndedActions(), std::vector<int>{2});
}

}  // namespace
