// SPDX-License-Identifier: MIT
// TModel on the real library: loading from a configuration file and the motion states,
// observed in the character's mixer. The characters here have no texture maps, so no GL
// context is needed.
#include "Model.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.h"
#include "kynema/character.h"
#include "kynema/coreanimation.h"
#include "kynema/coremodel.h"
#include "kynema/mixer.h"
#include "kynema/model.h"
#include "kynema/skeleton.h"
#include "offline/writers.h"
#include "tolerance.h"

namespace {

using demotest::CaptureCout;
using demotest::CharacterOptions;

// Each test gets its own object of this fixture, so it starts from a fresh temporary folder
// holding the hero character, with that folder as the working folder. That is why the tests can
// name files by relative paths such as data\hero.cfg. Tests that need other input add it with
// Config or WriteCharacter.
class ModelTest : public ::testing::Test {
  protected:
    void SetUp() override { demotest::WriteCharacter(dir.path(), "hero", Untextured()); }

    static CharacterOptions Untextured() {
        CharacterOptions options;
        options.textured = false;
        return options;
    }

    // A configuration file in data\ with the given text.
    std::string Config(const std::string& text) {
        // Each call writes to the same name, so a configuration has to be loaded before the next
        // one is written.
        demotest::WriteText(dir.path() / "data" / "test.cfg", text);
        return "data\\test.cfg";
    }

    // The order of these two members matters: cwd is built from dir.path(), and members are
    // destroyed in reverse, so cwd goes before the folder it points into.
    demotest::TempDir dir;
    demotest::WorkingDir cwd{dir.path()};
};

// (animation id, state, target weight) of every cycle, newest first.
struct CycleView {
    int id;
    KynAnimationState state;
    float target;
    // Compares the target weights exactly, without a tolerance, so expected values must be the
    // very floats the model sets.
    bool operator==(const CycleView&) const = default;
};

// Lets gtest print a readable list when a comparison fails; argument-dependent lookup finds it
// because it shares CycleView's namespace.
std::ostream& operator<<(std::ostream& out, const CycleView& c) {
    return out << "{" << c.id << ", " << static_cast<int>(c.state) << ", " << c.target << "}";
}

// Needs a model whose LoadConfig succeeded, since it reads through model.model without a check.
std::vector<CycleView> Cycles(const TModel& model) {
    std::vector<CycleView> views;
    for (const auto& cycle : model.model->GetMixer()->GetCycles())
        views.push_back({cycle->GetAnimationId(), cycle->GetState(), cycle->GetTargetWeight()});
    return views;
}

constexpr auto Sync = KynAnimationState::Synchronized;
constexpr auto Free = KynAnimationState::FreeRunning;

TEST_F(ModelTest, LoadsTheCharacterAndStartsTheMotionCycles) {
    TModel model;
    CaptureCout out;
    ASSERT_TRUE(model.LoadConfig("data\\hero.cfg"));
    // The whole log is compared, so an extra or reordered message fails too. The names appear as
    // the configuration gives them, without the path in front.
    EXPECT_EQ(out.Lines(), (std::vector<std::string>{
                               "Loading skeleton 'skeleton.ksf'...",
                               "Loading animation 'anim0.kaf'...",
                               "Loading animation 'anim1.kaf'...",
                               "Loading animation 'anim2.kaf'...",
                               "Loading animation 'anim3.kaf'...",
                               "Loading animation 'anim4.kaf'...",
                               "Loading animation 'anim5.kaf'...",
                               "Loading animation 'anim6.kaf'...",
                               "Loading mesh 'body.kmf'...",
                               "Loading material 'skin.krf'...",
                           }));
    EXPECT_EQ(model.state, TModel::stateMotion);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(model.animationIds[i], i);
    EXPECT_EQ(model.coreModel->GetCoreMaterialId(0, 0), 0);
    // Loading starts ids 2, 3 and 4 in that order with weights 0.6, 0.1 and 0.3, which sum to 1;
    // newest first, they read 4, 3, 2.
    EXPECT_EQ(Cycles(model),
              (std::vector<CycleView>{{4, Sync, 0.3f}, {3, Sync, 0.1f}, {2, Sync, 0.6f}}));
    EXPECT_FLOAT_EXACT(model.scale, 1.0f);
    EXPECT_FLOAT_EXACT(model.lodLevel, 1.0f);
}

TEST_F(ModelTest, MissingFileFailsSilently) {
    TModel model;
    CaptureCout out;
    EXPECT_FALSE(model.LoadConfig("data\\nobody.cfg"));
    EXPECT_TRUE(out.Lines().empty());
    EXPECT_FALSE(model.coreModel);
}

TEST_F(ModelTest, UnknownKeysEndTheLoad) {
    // Keys match exactly: a leading space or a different case makes a key unknown, and the empty
    // string tests a line that begins with the equals sign.
    for (const std::string key : {" scale", "Scale", "colour", ""}) {
        const std::string file =
            Config("path=data\\hero\\\n" + key + "=1\nskeleton=skeleton.ksf\n");
        TModel model;
        CaptureCout out;
        EXPECT_FALSE(model.LoadConfig(file)) << key;
        // One message and no "Loading skeleton" line shows that reading stopped at the bad key,
        // before the skeleton line after it.
        EXPECT_EQ(out.Lines(),
                  (std::vector<std::string>{"data\\test.cfg(" + key + "): Invalid syntax."}));
        EXPECT_FALSE(model.model) << key;
    }
}

// A file that the library refuses loads as nothing, so the character is refused; so is a
// configuration that names no skeleton.
TEST_F(ModelTest, RefusedFilesAndNoSkeletonRefuseTheCharacter) {
    std::vector<std::uint8_t> wrong = WriteCoreAnimation(KynCoreAnimation());
    // 599 is 0x257, stored low byte first, so changing this one byte is enough.
    wrong[4] = 0x57;  // version 599
    demotest::WriteBytes(dir.path() / "data" / "hero" / "wrong.kaf", wrong);
    TModel model;
    CaptureCout out;
    EXPECT_FALSE(model.LoadConfig(
        Config("path=data\\hero\\\nskeleton=skeleton.ksf\nanimation=wrong.kaf\n")));
    // rfind with position 0 tests for a prefix. The animation is the third line of the
    // configuration, after path and skeleton.
    EXPECT_EQ(model.loadError.rfind("data\\test.cfg line 3: wrong.kaf: ", 0), 0u)
        << model.loadError;
    const std::vector<std::string> lines = out.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), model.loadError), lines.end());
    // The skeleton line came before the refused animation, yet no half-built character is left
    // behind.
    EXPECT_FALSE(model.coreModel);
    EXPECT_FALSE(model.model);
    try {
        // Unlike a refused file, which returns false, a missing skeleton is reported by an
        // exception.
        model.LoadConfig(Config("scale=2\n"));
        ADD_FAILURE() << "a configuration without a skeleton loaded";
    } catch (const KynCharacterError& error) {
        EXPECT_STREQ(error.what(), "data\\test.cfg: names no skeleton");
    }
}

TEST_F(ModelTest, ScaleValues) {
    // An empty value reads as 0 and does not end the load; the negative value further down throws.
    const std::pair<std::string, float> cases[] = {{"2", 2.0f}, {"0.75", 0.75f}, {"", 0.0f}};
    for (const auto& [text, expected] : cases) {
        TModel model;
        ASSERT_TRUE(model.LoadConfig(
            Config("scale=" + text + "\npath=data\\hero\\\nskeleton=skeleton.ksf\n")))
            << text;
        EXPECT_FLOAT_EXACT(model.scale, expected) << text;
    }
    TModel model;
    EXPECT_THROW(model.LoadConfig(Config("scale=-1\n")), EInvalidFloat);
}

TEST_F(ModelTest, PathIsJoinedWithoutSeparatorAndOnlyForLaterLines) {
    TModel model;
    CaptureCout out;
    // Before the path line the mesh is looked for in the working folder.
    try {
        // The skeleton line spells out its folder because no path is set yet, so the load gets as
        // far as the mesh line.
        model.LoadConfig(
            Config("skeleton=data\\hero\\skeleton.ksf\nmesh=body.kmf\npath=data\\hero\\\n"));
        ADD_FAILURE() << "body.kmf was found in the working folder";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("body.kmf"), std::string::npos) << error.what();
        // The folder must be absent from the message; if it were there, the later path line would
        // have affected an earlier mesh line.
        EXPECT_EQ(std::string(error.what()).find("hero\\body.kmf"), std::string::npos)
            << error.what();
    }
    TModel joined;
    // The path ends in a backslash because it is put directly in front of the file name.
    ASSERT_TRUE(
        joined.LoadConfig(Config("path=data\\hero\\\nskeleton=skeleton.ksf\nmesh=body.kmf\n")));
    EXPECT_EQ(joined.coreModel->GetCoreMeshCount(), 1);
}

TEST_F(ModelTest, SeventeenthAnimationLoadsWithoutASlot) {
    std::string text = "path=data\\hero\\\nskeleton=skeleton.ksf\n";
    for (int i = 0; i < 18; ++i) text += "animation=anim" + std::to_string(i % 7) + ".kaf\n";
    TModel model;
    ASSERT_TRUE(model.LoadConfig(Config(text)));
    EXPECT_EQ(model.coreModel->GetCoreAnimationCount(), 18);
    // The slots keep the first ids in order; the animations beyond them do not overwrite any.
    for (int i = 0; i < TModel::AnimationSlots; ++i) EXPECT_EQ(model.animationIds[i], i);
}

TEST_F(ModelTest, SlotsNamingNoAnimationAreSkipped) {
    // An animation line before the skeleton gets id -1 (slot 0); only one more loads, so
    // slots 2 to 6 keep their initial 0, which names that one.
    TModel model;
    ASSERT_TRUE(model.LoadConfig(Config(
        "path=data\\hero\\\nanimation=anim0.kaf\nskeleton=skeleton.ksf\nanimation=anim1.kaf\n")));
    EXPECT_EQ(model.animationIds[0], -1);
    EXPECT_EQ(model.animationIds[1], 0);
    // Idle plays slot 0, which holds -1 here, so no cycle starts, but the state still changes.
    model.SetState(TModel::stateIdle, 0.3f);
    EXPECT_EQ(model.state, TModel::stateIdle);
    // Action 0 plays slot 5, which still holds its initial 0 and so names anim1.kaf, the one
    // animation loaded. Hence the single action expected below.
    model.PlayAction(0);
    model.Update(0.1f);
    EXPECT_EQ(model.model->GetMixer()->GetActions().size(), 1u);

    // No animation at all: nothing to blend, and nothing breaks.
    TModel bare;
    ASSERT_TRUE(
        bare.LoadConfig(Config("path=data\\hero\\\nskeleton=skeleton.ksf\nmesh=body.kmf\n")));
    EXPECT_TRUE(Cycles(bare).empty());
    bare.SetState(TModel::stateFunky, 0.3f);
    bare.PlayAction(1);
    bare.SetMotionBlend({1, 0, 0}, 0.1f);
    bare.Update(0.5f);
    EXPECT_TRUE(Cycles(bare).empty());
    // SetMotionBlend shows the motion state even when there is no animation to blend.
    EXPECT_EQ(bare.state, TModel::stateMotion);
}

TEST_F(ModelTest, WithoutAnimationsTheCharacterStandsAtRest) {
    CharacterOptions still = Untextured();
    still.animations = 0;
    demotest::WriteCharacter(dir.path(), "still", still);
    TModel model;
    CaptureCout out;
    ASSERT_TRUE(model.LoadConfig("data\\still.cfg"));
    model.Update(0.5f);
    // The top bone stands 100 units above the root, as the skeleton file has it.
    const KynVector& top = model.model->GetSkeleton()->GetBone(1)->GetAbsoluteTranslation();
    EXPECT_FLOAT_EXACT(top.z, 100.0f);
    // A w of 1 in a unit quaternion means no rotation.
    EXPECT_FLOAT_EXACT(model.model->GetSkeleton()->GetBone(1)->GetAbsoluteRotation().w, 1.0f);
}

class MotionStates : public ModelTest {
  protected:
    void SetUp() override {
        // The base class must run first, as it writes the files that LoadConfig reads.
        ModelTest::SetUp();
        ASSERT_TRUE(model.LoadConfig("data\\hero.cfg"));
    }
    TModel model;
};

TEST_F(MotionStates, SwitchingStatesBlendsAndClearsTheSlotsInOrder) {
    const auto start = Cycles(model);
    model.SetState(TModel::stateMotion, 0.3f);
    // Asking for the current state changes nothing, neither weights nor order.
    EXPECT_EQ(Cycles(model), start);

    model.SetState(TModel::stateIdle, 0.3f);
    EXPECT_EQ(model.state, TModel::stateIdle);
    // Idle is slot 0 at full weight. The motion cycles are not removed at once: they stay listed,
    // free running with target 0, while they fade out.
    EXPECT_EQ(Cycles(model),
              (std::vector<CycleView>{
                  {0, Sync, 1.0f}, {4, Free, 0.0f}, {3, Free, 0.0f}, {2, Free, 0.0f}}));

    model.SetState(TModel::stateFunky, 0.3f);
    EXPECT_EQ(model.state, TModel::stateFunky);
    EXPECT_EQ(
        Cycles(model),
        (std::vector<CycleView>{
            {1, Sync, 1.0f}, {0, Free, 0.0f}, {4, Free, 0.0f}, {3, Free, 0.0f}, {2, Free, 0.0f}}));

    // One second is longer than the 0.3 second fades, so ids 2, 3, 4 and 0 are gone and motion
    // starts its three anew, with only id 1 left to fade.
    model.Update(1.0f);  // the cleared cycles fade out and go
    model.SetState(TModel::stateMotion, 0.3f);
    EXPECT_EQ(model.state, TModel::stateMotion);
    EXPECT_EQ(Cycles(model),
              (std::vector<CycleView>{
                  {4, Sync, 0.3f}, {3, Sync, 0.1f}, {2, Sync, 0.6f}, {1, Free, 0.0f}}));

    // 3 names no state, so the call is ignored and the four cycles stay.
    model.SetState(3, 0.3f);
    EXPECT_EQ(model.state, TModel::stateMotion);
    EXPECT_EQ(Cycles(model).size(), 4u);
}

TEST_F(MotionStates, MotionBlendRetargetsAndIsRemembered) {
    model.SetMotionBlend({0.2f, 0.3f, 0.5f}, 0.1f);
    // The blend values belong to slots 2, 3 and 4 in that order, so 0.2 goes to id 2 and 0.5 to id
    // 4. The running cycles get new targets; none is added.
    EXPECT_EQ(Cycles(model),
              (std::vector<CycleView>{{4, Sync, 0.5f}, {3, Sync, 0.3f}, {2, Sync, 0.2f}}));
    EXPECT_EQ(model.GetMotionBlend(), (std::array<float, 3>{0.2f, 0.3f, 0.5f}));

    model.SetState(TModel::stateFunky, 0.3f);
    model.Update(1.0f);
    model.SetMotionBlend({0.0f, 1.0f, 0.0f}, 0.1f);  // from another state: shows Motion
    EXPECT_EQ(model.state, TModel::stateMotion);
    const auto cycles = Cycles(model);
    // Counting single entries, rather than comparing the whole list, leaves open whether ids 2 and
    // 4 are listed at weight 0.
    EXPECT_EQ(std::count(cycles.begin(), cycles.end(), CycleView{3, Sync, 1.0f}), 1);
    EXPECT_EQ(std::count(cycles.begin(), cycles.end(), CycleView{1, Free, 0.0f}), 1);
}

TEST_F(MotionStates, ActionsPlayOverTheCurrentState) {
    model.SetState(TModel::stateIdle, 0.3f);
    model.PlayAction(1);
    model.PlayAction(0);
    model.PlayAction(2);
    model.PlayAction(-1);
    EXPECT_EQ(model.state, TModel::stateIdle);
    const auto& actions = model.model->GetMixer()->GetActions();
    // Actions 2 and -1 are out of range and ignored, so four calls leave two actions. Action 0 is
    // slot 5 and action 1 is slot 6; the one played last comes first.
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0]->GetAnimationId(), 5);
    EXPECT_EQ(actions[1]->GetAnimationId(), 6);
    EXPECT_FLOAT_EXACT(actions[0]->GetFadeInTime(), 0.3f);
    EXPECT_FLOAT_EXACT(actions[0]->GetFadeOutTime(), 0.3f);
}

}  // namespace
