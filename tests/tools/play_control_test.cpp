// SPDX-License-Identifier: MIT
// kynema-tool play's commands of playback control, events, root motion,
// masks, additive layers, IK and look-at, end to end on a small character.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "kynema/kynema.h"
#include "offline/writers.h"
#include "tool_run.h"

namespace {

using kyntooltest::RunTool;
using kyntooltest::TempFolder;

// Keys with no rotation given get the identity (x, y, z, w = 0, 0, 0, 1), so the bones keep the
// model's axes and the expected positions below can be worked out by adding translations.
KynCoreKeyframe Keyframe(float time, KynVector translation,
                         KynQuaternion rotation = KynQuaternion(0, 0, 0, 1)) {
    KynCoreKeyframe key;
    key.time = time;
    key.translation = translation;
    key.rotation = rotation;
    return key;
}

// Takes the keys by value and moves them into the track. The callers list them in rising time,
// starting at 0.
KynCoreTrack Track(int boneId, std::vector<KynCoreKeyframe> keys) {
    KynCoreTrack track;
    track.coreBoneId = boneId;
    track.coreKeyframes = std::move(keys);
    return track;
}

// A leg: "hips" (the root, 2 above the floor), "thigh", "shin" and "foot",
// each 1 below the one before. Animation 0 ("walk") is a 1 s cycle that
// carries the hips 1 along x, with a keyframe at its duration; animation 1
// ("wave") a 2 s action holding the thigh still; animation 2 ("sway") moves
// the hips 1 along x in its first half second and back.
class PlayControlTest : public ::testing::Test {
  protected:
    // Writes the skeleton, the three animations and the configuration that names them. The tool
    // reads these files from disk, so all of them have to be there before the first Play.
    PlayControlTest() {
        const std::string dir = folder.path().string() + "/";
        KynCoreSkeleton skeleton;
        const char* names[] = {"hips", "thigh", "shin", "foot"};
        for (int b = 0; b < 4; ++b) {
            // The bone is appended first and the reference taken afterwards: the next append may
            // move the vector's storage, so a reference must not be kept from one round to the
            // next.
            skeleton.coreBones.emplace_back(&skeleton);
            KynCoreBone& bone = skeleton.coreBones.back();
            bone.name = names[b];
            // The chain is linear: bone 0 gets parent -1, which makes it the root, and bones 0 to
            // 2 each have the next one as their only child.
            bone.parentId = b - 1;
            if (b < 3) bone.childIds = {b + 1};
            // Translations are relative to the parent. The thigh has none, so hips and thigh both
            // stand at z = 2, the shin at 1 and the foot at 0. The IK test relies on that
            // zero-length bone.
            bone.translation = b == 0 ? KynVector(0, 0, 2) : KynVector(0, 0, b == 1 ? 0 : -1);
            bone.rotation = KynQuaternion(0, 0, 0, 1);
        }
        skeleton.rootCoreBoneIds = {0};
        SaveFile(dir + "leg.ksf", WriteCoreSkeleton(skeleton));

        KynCoreAnimation walk;
        walk.duration = 1.0f;
        // The last hips key stands at the duration and differs from the first, so a lap ends 1
        // further along x. Root motion and the expected hips positions are reckoned from this: at
        // 0.5 s the hips are at x = 0.5.
        walk.coreTracks = {Track(0, {Keyframe(0, {0, 0, 2}), Keyframe(1, {1, 0, 2})}),
                           Track(1, {Keyframe(0, {0, 0, 0})}), Track(2, {Keyframe(0, {0, 0, -1})}),
                           Track(3, {Keyframe(0, {0, 0, -1})})};
        SaveFile(dir + "walk.kaf", WriteCoreAnimation(walk));
        KynCoreAnimation wave;
        wave.duration = 2.0f;
        // Only the thigh has a track, so this action leaves the hips' travel to the walk.
        wave.coreTracks = {Track(1, {Keyframe(0, {0, 0, 0})})};
        SaveFile(dir + "wave.kaf", WriteCoreAnimation(wave));
        KynCoreAnimation sway;
        sway.duration = 1.0f;
        sway.coreTracks = {Track(0, {Keyframe(0, {0, 0, 2}), Keyframe(0.5f, {1, 0, 2})})};
        SaveFile(dir + "sway.kaf", WriteCoreAnimation(sway));

        // The order of the lines matters: the path stands before the names it is joined to, and
        // the animation lines give the ids 0, 1 and 2 that the scripts use. The stream is a
        // temporary, so the file is flushed and closed at the end of the statement.
        config = dir + "leg.cfg";
        std::ofstream(config, std::ios::binary)
            << "path=" << dir
            << "\nskeleton=leg.ksf\nanimation=walk.kaf\nanimation=wave.kaf\nanimation=sway.kaf\n";
    }

    // Each call runs the tool on its own with a whole script, so a script has to start its own
    // cycles; nothing played in an earlier call is still there.
    kyntooltest::ToolResult Play(const std::string& script) {
        return RunTool(KYNEMA_TOOL, {"play", config}, folder.path(), script);
    }

    // The expected status is 0 when every command worked, 1 when some command failed but the
    // script went on, and 2 when a malformed command stopped it. The output is compared whole,
    // including the number format and the final newline.
    struct Case {
        const char* what;
        std::string script;
        int status;
        std::string out;
    };
    // Uses EXPECT rather than ASSERT, so one wrong case does not hide those after it.
    void Expect(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            const auto result = Play(c.script);
            EXPECT_EQ(result.status, c.status) << c.what << "\n" << result.err;
            EXPECT_EQ(result.out, c.out) << c.what;
        }
    }

    // Initialised before the constructor's body runs, which already writes into it.
    TempFolder folder{"play-control-test"};
    std::string config;
};

// A marker's "late" is in seconds of update time, not of the animation. At speed 2 an update of
// 0.25 takes the walk to 0.5, which is 0.25 past the marker, or 0.125 s late. After the seek to
// 0.75, an update of 2 runs on to 4.75 and passes the marker at 1.25, 2.25, 3.25 and 4.25: (4.75 -
// 1.25) / 2 = 1.75 s late for the first, 0.25 s for the last.
TEST_F(PlayControlTest, PlaybackAndEvents) {
    Expect({
        {"speed, pause, seek and the markers of a long step",
         "marker walk 0.25 step\nblend 0 1 0\nupdate 0\nspeed walk 2\nupdate 0.25\nevents\n"
         "pause 0\nupdate 0.25\nmixer\nresume 0\nseek 0 0.75\naction 1 0 0\nupdate 2\nevents\n",
         0,
         R"({"markers":[{"animation":0,"marker":"step","late":0.125}],"endedActions":[]})"
         "\n"
         R"({"cycleTime":0.5,"cycleDuration":1,"cycles":[{"animation":0,"state":1,"time":0,"timeScale":1,)"
         R"("weight":1,"targetWeight":1,"fadeRemaining":0}],"actions":[]})"
         "\n"
         R"({"markers":[{"animation":0,"marker":"step","late":1.75},{"animation":0,"marker":"step","late":1.25},)"
         R"({"animation":0,"marker":"step","late":0.75},{"animation":0,"marker":"step","late":0.25}],)"
         R"("endedActions":[1]})"
         "\n"},
        {"nothing to control goes on", "speed 1 2\npause 0\nmarker 7 0 x\nseek jog 0\nevents\n", 1,
         R"({"markers":[],"endedActions":[]})"
         "\n"},
        {"missing arguments stop the script", "speed 0\n", 2, ""},
        {"bad arguments stop the script", "seek 0 later\n", 2, ""},
    });
    // Four failures in one script show that each is reported with its own line, counted from 1,
    // and that the commands after it still run. A "nan" fails this way with status 1, while a word
    // that is no number stops the script with 2.
    const auto failed = Play("update 1\nresume 0\nspeed jog 2\nmarker 7 0 x\nmarker walk nan x\n");
    EXPECT_EQ(failed.status, 1);
    for (const char* line :
         {"line 2: resume failed: animation 0 is not playing\n",
          "line 3: speed failed: no animation 'jog'\n", "line 4: marker failed: no animation '7'\n",
          "line 5: marker failed: 'nan' is not a finite number\n"})
        EXPECT_NE(failed.err.find(line), std::string::npos) << line << failed.err;
}

// The first bone's translation in a bones line.
std::string HipsOf(const std::string& bones) {
    // Output that does not begin with a bones line is returned unchanged, so the failed comparison
    // prints what the tool really said.
    const std::string start = R"({"bones":[{"translation":)";
    if (bones.rfind(start, 0) != 0) return bones;
    // The first closing bracket in the line ends the first bone's translation; the result keeps
    // both brackets, as in "[0.5,0,2]".
    return bones.substr(start.size(), bones.find(']') + 1 - start.size());
}

// At 0.5 s the walk has the hips at x = 0.5 and the sway has them at 1. An additive layer adds its
// difference from a reference pose, by default its start: 0.5 + 0.5 * (1 - 0) = 1. Against its own
// pose at 0.5 s the difference is zero. A half mask on the walk changes nothing, as no other
// animation shares the hips with it.
TEST_F(PlayControlTest, MasksAndAdditiveLayers) {
    struct Case {
        const char* what;
        std::string commands;
        std::string hips;
    };
    const Case cases[] = {
        {"walk alone", "", "[0.5,0,2]"},
        {"sway added at half weight", "additive 2 0.5\n", "[1,0,2]"},
        {"sway against its pose at 0.5 s", "additive 2 0.5 0.5\n", "[0.5,0,2]"},
        {"sway masked off the hips", "additive 2 0.5\nmask 2 hips 0\n", "[0.5,0,2]"},
        {"the walk masked to half, alone in its layer", "mask 0 0 0.5\n", "[0.5,0,2]"},
    };
    for (const Case& c : cases) {
        const auto result = Play("blend 0 1 0\n" + c.commands + "update 0\nupdate 0.5\nbones\n");
        EXPECT_EQ(result.status, 0) << c.what << "\n" << result.err;
        EXPECT_EQ(HipsOf(result.out), c.hips) << c.what;
        EXPECT_EQ(result.err.find("failed"), std::string::npos) << c.what << "\n" << result.err;
    }
    // Additive is refused here because animation 0 already plays as an ordinary cycle; the two
    // masks fail on an unknown bone and on an animation that was not started.
    const auto refused = Play("blend 0 1 0\nadditive 0 1\nmask 0 knee 1\nmask 1 0 1\n");
    EXPECT_EQ(refused.status, 1);
    for (const char* line :
         {"line 2: additive failed: animation 0 plays as a cycle that is not additive\n",
          "line 3: mask failed: no bone 'knee'\n",
          "line 4: mask failed: animation 1 is not playing\n"})
        EXPECT_NE(refused.err.find(line), std::string::npos) << line << refused.err;
    EXPECT_EQ(Play("additive 2\n").status, 2);
    EXPECT_EQ(Play("mask 2 hips\n").status, 2);
}

// The absolute translation of bone `bone` in a bones line.
std::vector<double> AbsoluteOf(const std::string& bones, int bone) {
    size_t at = 0;
    for (int b = 0; b <= bone; ++b) {
        // Each round finds the next bone's key and then steps over its 23 characters, so the
        // following search starts behind it and the position ends on the first number. Too few
        // bones give an empty vector, which callers have to check before indexing.
        at = bones.find("\"absoluteTranslation\":[", at);
        if (at == std::string::npos) return {};
        at += 23;
    }
    std::vector<double> values(3);
    if (std::sscanf(bones.c_str() + at, "%lf,%lf,%lf", &values[0], &values[1], &values[2]) != 3)
        return {};
    return values;
}

// At 0.25 s the walk has the thigh at (0.25, 0, 2), the shin at (0.25, 0, 1) and the foot at
// (0.25, 0, 0). The foot's target is about 1.52 from the thigh, within the leg's reach of 2, so it
// is met exactly. The look-at point lies a quarter turn from the shin's direction, but the last
// argument limits the turn to 0.5 radian, which puts the foot at x = 0.25 + sin 0.5 and z = 1 -
// cos 0.5.
TEST_F(PlayControlTest, IkAndLookAtAfterEveryUpdate) {
    const std::string walk = "blend 0 1 0\nupdate 0\n";
    struct Case {
        const char* what;
        std::string commands;
        int bone;
        std::vector<double> at;
    };
    const Case cases[] = {
        {"the walk alone", "", 3, {0.25, 0, 0}},
        {"the foot on its target", "ik foot 0.5 0 0.5 0.25 -3 1\n", 3, {0.5, 0, 0.5}},
        {"the knee toward the pole", "ik 3 0.5 0 0.5 0.25 -3 1\n", 2, {0.0, -0.5, 1.2}},
        {"ended", "ik foot 0.5 0 0.5 0.25 -3 1\nik foot off\n", 3, {0.25, 0, 0}},
        {"the shin turned half a radian toward a point ahead",
         "lookat shin 1.25 0 1 0.5\n",
         3,
         {0.25 + std::sin(0.5), 0, 1 - std::cos(0.5)}},
    };
    for (const Case& c : cases) {
        const auto result = Play(walk + c.commands + "update 0.25\nbones\n");
        EXPECT_EQ(result.status, 0) << c.what << "\n" << result.err;
        const std::vector<double> at = AbsoluteOf(result.out, c.bone);
        ASSERT_EQ(at.size(), 3u) << c.what << "\n" << result.out;
        // The pole lies toward -y and only settles which way the knee bends, so the listed
        // position is not compared.
        if (c.bone == 2) {  // only the side of the knee
            EXPECT_LT(at[1], -0.1) << c.what;
            continue;
        }
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(at[i], c.at[i], 1e-4) << c.what << " " << i;
    }
    // Refused steps are not set: the numbers and the chain are checked at once.
    const auto refused =
        Play(walk +
             "ik hips 0 0 0 0 0 0\nik thigh 0 0 0 0 0 0\nik knee off\nlookat 9 0 0 0 1\n"
             "ik foot nan 0 0 0 0 0\nlookat shin 1 0 1 inf\nupdate 0.25\nbones\n"
             // The hips and the thigh share their origin: the shin's chain has no length.
             "ik shin 0 0 0 0 0 0\nupdate 0\n");
    EXPECT_EQ(refused.status, 1);
    for (const char* line :
         {"line 3: ik failed: bone 'hips' has no grandparent (ik turns the two bones above it)\n",
          "line 4: ik failed: bone 'thigh' has no grandparent (ik turns the two bones above it)\n",
          "line 5: ik failed: no bone 'knee'\n", "line 6: lookat failed: no bone '9'\n",
          "line 7: ik failed: 'nan' is not a finite number\n",
          "line 8: lookat failed: 'inf' is not a finite number\n",
          "line 12: update failed: ik on bone 'shin' did nothing: a bone of its chain has length "
          "0\n"})
        EXPECT_NE(refused.err.find(line), std::string::npos) << line << refused.err;
    // This bones line was printed before the shin's step was set, so the foot standing where the
    // plain walk has it shows that none of the refused steps took effect.
    const std::vector<double> foot = AbsoluteOf(refused.out, 3);
    ASSERT_EQ(foot.size(), 3u) << refused.out;
    const double walked[3] = {0.25, 0, 0};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(foot[i], walked[i], 1e-4);
    EXPECT_EQ(Play("ik foot 0 0 0\n").status, 2);
    EXPECT_EQ(Play("lookat foot 0 0 0\n").status, 2);
}

// The motion reported is that of the last update alone: from 0.75 an update of 0.5 covers 0.25 to
// the end of the lap and 0.25 of the next, 0.5 in all, without a jump back at the wrap. The hips
// meanwhile stay at their starting place in the pose. Once root motion is off, the displacement
// reads zero although the walk goes on.
TEST_F(PlayControlTest, RootMotion) {
    Expect({
        {"the hips' travel over a loop point, out of the pose",
         "rootmotion hips\nblend 0 1 0\nupdate 0\nupdate 0.75\nupdate 0.5\nmotion\nbones\n"
         "rootmotion off\nupdate 0.25\nmotion\n",
         0,
         R"({"displacement":[0.5,0,0],"yaw":0})"
         "\n"
         R"({"bones":[{"translation":[0,0,2],"rotation":[0,0,0,1],"absoluteTranslation":[0,0,2],)"
         R"("absoluteRotation":[0,0,0,1]},{"translation":[0,0,0],"rotation":[0,0,0,1],)"
         R"("absoluteTranslation":[0,0,2],"absoluteRotation":[0,0,0,1]},{"translation":[0,0,-1],)"
         R"("rotation":[0,0,0,1],"absoluteTranslation":[0,0,1],"absoluteRotation":[0,0,0,1]},)"
         R"({"translation":[0,0,-1],"rotation":[0,0,0,1],"absoluteTranslation":[0,0,0],)"
         R"("absoluteRotation":[0,0,0,1]}]})"
         "\n"
         R"({"displacement":[0,0,0],"yaw":0})"
         "\n"},
        {"yaw of a cycle that does not turn",
         "rootmotion 0 yaw\nblend 0 1 0\nupdate 0\nupdate 0.5\nmotion\n", 0,
         R"({"displacement":[0.5,0,0],"yaw":0})"
         "\n"},
        {"bad arguments stop the script", "rootmotion hips pitch\n", 2, ""},
    });
    // An unknown bone is a failed command with status 1, unlike the unknown word "pitch" above,
    // which stops the script with 2.
    const auto refused = Play("rootmotion knee\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("line 1: rootmotion failed: no bone 'knee'\n"), std::string::npos)
        << refused.err;
}

}  // namespace
