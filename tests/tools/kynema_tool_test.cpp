/*
 * Runs the command-line tool as a separate process on small model files and checks its exit status
 * and printed text, often to the byte. The fixture builds a two-bone character with the library's
 * writers and a configuration that names its files; tests play scripts against it or add broken
 * and special files beside it. Exit status 0 means success, 1 a problem in the data or a failed
 * operation, and 2 a command or script line that cannot be understood. Because the expected output
 * is worked out from the fixture's numbers, changing a key, vertex or colour there means changing
 * the texts in several tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kynema/kynema.h"
#include "offline/writers.h"
#include "tool_run.h"

namespace {

using kyntooltest::RunTool;
using kyntooltest::TempFolder;

// Every key made here has the identity rotation, so expected poses depend on translation, and on
// scale where a test adds it.
KynCoreKeyframe Keyframe(float time, KynVector translation) {
    KynCoreKeyframe key;
    key.time = time;
    key.translation = translation;
    key.rotation = KynQuaternion(0, 0, 0, 1);
    return key;
}

// Binds a vertex wholly to one bone. The normal has length 2 on purpose: dump must show the stored
// 2, while play's mesh output must give the unit normal.
Influence OneInfluence(int boneId, KynVector position) {
    Influence influence;
    influence.boneId = boneId;
    influence.weight = 1.0f;
    influence.position = position;
    influence.normal = KynVector(0, 0, 2);
    return influence;
}

// A two-bone character: animation 0 is a 1 s cycle moving the root from x 0
// (at 0 s) to x 2 (at 0.5 s) and back; animation 1 a 2 s action holding bone
// 1 at y 3. One submesh of three vertices, one face that vertex 2 takes away
// at level 0, one material with one map.
class KynemaToolTest : public ::testing::Test {
  protected:
    KynemaToolTest() {
        const std::string dir = folder.path().string() + "/";
        KynCoreSkeleton skeleton;
        // The root's parent id is left at its default, which the dump test expects as -1. Bone 1
        // is listed as its child and names it as parent; validate checks that both directions
        // agree.
        skeleton.coreBones.emplace_back(&skeleton);
        skeleton.coreBones.emplace_back(&skeleton);
        skeleton.coreBones[0].name = "root";
        skeleton.coreBones[0].childIds = {1};
        skeleton.coreBones[0].rotation = KynQuaternion(0, 0, 0, 1);
        skeleton.coreBones[1].name = "arm";
        skeleton.coreBones[1].parentId = 0;
        skeleton.coreBones[1].rotation = KynQuaternion(0, 0, 0, 1);
        skeleton.rootCoreBoneIds = {0};
        SaveFile(dir + "body.ksf", WriteCoreSkeleton(skeleton));

        KynCoreAnimation walk;
        walk.duration = 1.0f;
        walk.coreTracks.resize(1);
        walk.coreTracks[0].coreBoneId = 0;
        // The second key lies in the middle of the 1 s duration, so the way back to x 0 runs from
        // that key round to the first. At 0.25 s the root is halfway to x 2, at x 1.
        walk.coreTracks[0].coreKeyframes = {Keyframe(0.0f, {0, 0, 0}), Keyframe(0.5f, {2, 0, 0})};
        SaveFile(dir + "walk.kaf", WriteCoreAnimation(walk));
        KynCoreAnimation wave;
        wave.duration = 2.0f;
        wave.coreTracks.resize(1);
        wave.coreTracks[0].coreBoneId = 1;
        // A single key holds for the whole clip, so the arm is at y 3 whatever the time.
        wave.coreTracks[0].coreKeyframes = {Keyframe(0.0f, {0, 3, 0})};
        SaveFile(dir + "wave.kaf", WriteCoreAnimation(wave));

        KynCoreMesh mesh;
        mesh.coreSubmeshes.resize(1);
        KynCoreSubmesh& submesh = mesh.coreSubmeshes[0];
        submesh.vertices.resize(3);
        // Positions are relative to the bone. With the root at x 1 and the arm 3 above it, these
        // vertices land at (1,0,0), (1,4,0) and (1.5,3,0), the numbers in the mesh case.
        submesh.vertices[0].influences = {OneInfluence(0, {0, 0, 0})};
        submesh.vertices[1].influences = {OneInfluence(1, {0, 1, 0})};
        submesh.vertices[2].influences = {OneInfluence(1, {0.5f, 0, 0})};
        // Removable vertices stand at the end and collapse onto one with a lower number. Taking
        // vertex 2 away removes the one face, so the lowest level has two vertices and no faces.
        submesh.vertices[2].collapseId = 1;
        submesh.vertices[2].faceCollapseCount = 1;
        // The outer list is the texture-coordinate sets, here one, and the inner list has a pair
        // for each vertex.
        submesh.textureCoordinates = {{{0, 0}, {1, 0}, {0.25f, 1}}};
        submesh.faces = {{{0, 1, 2}}};
        submesh.lodCount = 1;
        SaveFile(dir + "body.kmf", WriteCoreMesh(mesh));

        KynCoreMaterial material;
        // The colours differ from one another, so output that mixed up ambient, diffuse and
        // specular would not match.
        material.ambientColor = {1, 2, 3, 4};
        material.diffuseColor = {200, 100, 50, 255};
        material.specularColor = {9, 9, 9, 9};
        material.maps.resize(1);
        material.maps[0].filename = "skin.raw";
        SaveFile(dir + "skin.krf", WriteCoreMaterial(material));

        config = dir + "hero.cfg";
        // Written with CR LF line ends and a comment line, so every test that plays this
        // configuration also checks that the reader accepts both. Binary mode keeps the bytes as
        // given.
        std::ofstream(config, std::ios::binary)
            << "# test character\r\nscale=1.5\r\npath=" << dir
            << "\r\nskeleton=body.ksf\r\nanimation=walk.kaf\r\nanimation=wave.kaf\r\n"
               "mesh=body.kmf\r\nmaterial=skin.krf\r\n";
    }

    // The script is the tool's standard input; the result carries the status, the output and the
    // error text separately.
    kyntooltest::ToolResult Play(const std::string& script) {
        return RunTool(KYNEMA_TOOL, {"play", config}, folder.path(), script);
    }

    TempFolder folder{"kynema-tool-test"};
    std::string config;
};

// The bones line before anything has posed the skeleton: rotations are all zero, not the identity.
// The script command "rest" gives a different line, with 1 as the last component of each rotation.
const char* const kRestBones =
    R"({"bones":[{"translation":[0,0,0],"rotation":[0,0,0,0],"absoluteTranslation":[0,0,0],"absoluteRotation":[0,0,0,0]},)"
    R"({"translation":[0,0,0],"rotation":[0,0,0,0],"absoluteTranslation":[0,0,0],"absoluteRotation":[0,0,0,0]}]})";

// Compares whole outputs, so the key order, the number format and the line ends are all part of
// what is fixed here.
TEST_F(KynemaToolTest, PlayScripts) {
    struct Case {
        const char* what;
        std::string script;
        int status;
        std::string out;
    };
    // The first update after a blend leaves the cycle at time 0, as the "shortest float text" case
    // shows, so scripts that need a time run "update 0" first. In that case a fade to 0.1 over 0.3
    // s has run for 0.1 s: the weight is 0.1 / 3 = 0.03333333, and the remaining time prints as
    // 0.20000002, the shortest text that gives the same float back.
    const Case cases[] = {
        {"bones before any pose", "bones\n", 0, std::string(kRestBones) + "\n"},
        {"blank lines and comments", "\n# nothing yet\n   \nbones\n", 0,
         std::string(kRestBones) + "\n"},
        {"a cycle sampled at a quarter second",
         "blend 0 1 0\nupdate 0\nupdate 0.25\nbones\nmixer\n", 0,
         R"({"bones":[{"translation":[1,0,0],"rotation":[0,0,0,1],"absoluteTranslation":[1,0,0],"absoluteRotation":[0,0,0,1]},)"
         R"({"translation":[0,0,0],"rotation":[0,0,0,0],"absoluteTranslation":[1,0,0],"absoluteRotation":[0,0,0,0]}]})"
         "\n"
         R"({"cycleTime":0.25,"cycleDuration":1,"cycles":[{"animation":0,"state":1,"time":0,"timeScale":1,)"
         R"("weight":1,"targetWeight":1,"fadeRemaining":0}],"actions":[]})"
         "\n"},
        {"shortest float text", "blend 0 0.1 0.3\nupdate 0.1\nmixer\n", 0,
         R"({"cycleTime":0,"cycleDuration":1,"cycles":[{"animation":0,"state":1,"time":0,"timeScale":1,)"
         R"("weight":0.03333333,"targetWeight":0.1,"fadeRemaining":0.20000002}],"actions":[]})"
         "\n"},
        {"an action over the arm", "action 1 0 0.5\nupdate 0.25\nmixer\nbones\n", 0,
         R"({"cycleTime":0,"cycleDuration":0,"cycles":[],"actions":[{"animation":1,"state":4,"time":0.25,)"
         R"("weight":1,"fadeInTime":0,"fadeOutTime":0.5}]})"
         "\n"
         R"({"bones":[{"translation":[0,0,0],"rotation":[0,0,0,0],"absoluteTranslation":[0,0,0],"absoluteRotation":[0,0,0,0]},)"
         // The root has no track: its all-zero rotation maps the arm onto it.
         R"({"translation":[0,3,0],"rotation":[0,0,0,1],"absoluteTranslation":[0,0,0],"absoluteRotation":[0,0,0,0]}]})"
         "\n"},
        // Set 4 has no material: the library's default look, and the exit status says so.
        {"the mesh at full and at the lowest level",
         "blend 0 1 0\naction 1 0 0\nupdate 0\nupdate 0.25\nmesh\nlod 0\nmaterialset 4\nmesh\n", 1,
         R"({"meshes":[[{"vertexCount":3,"faceCount":1,"vertices":[[1,0,0],[1,4,0],[1.5,3,0]],)"
         R"("normals":[[0,0,1],[0,0,1],[0,0,1]],"textureCoordinates":[[0,0],[1,0],[0.25,1]],"faces":[[0,1,2]],)"
         R"("ambient":[1,2,3,4],"diffuse":[200,100,50,255],"specular":[9,9,9,9],"mapCount":1}]]})"
         "\n"
         R"({"meshes":[[{"vertexCount":2,"faceCount":0,"vertices":[[1,0,0],[1,4,0]],"normals":[[0,0,1],[0,0,1]],)"
         R"("textureCoordinates":[[0,0],[1,0]],"faces":[],"ambient":[0,0,0,0],"diffuse":[192,192,192,192],)"
         R"("specular":[255,255,255,0],"mapCount":0}]]})"
         "\n"},
        {"a failed operation goes on", "blend 9 1 0\nclear 9 0\naction 5 0 0\nmixer\n", 1,
         R"({"cycleTime":0,"cycleDuration":0,"cycles":[],"actions":[]})"
         "\n"},
        {"an unknown command stops the script", "bones\njump 3\nbones\n", 2,
         std::string(kRestBones) + "\n"},
        {"the rest pose on request", "rest\nbones\n", 0,
         R"({"bones":[{"translation":[0,0,0],"rotation":[0,0,0,1],"absoluteTranslation":[0,0,0],"absoluteRotation":[0,0,0,1]},)"
         R"({"translation":[0,0,0],"rotation":[0,0,0,1],"absoluteTranslation":[0,0,0],"absoluteRotation":[0,0,0,1]}]})"
         "\n"},
        {"bad arguments stop the script", "update soon\n", 2, ""},
        {"missing arguments stop the script", "blend 0 1\n", 2, ""},
    };
    // The statuses separate two kinds of trouble: a failed operation lets the script run on and
    // gives 1, while a line that cannot be parsed ends it with 2. Output printed before that line
    // must still be there.
    for (const Case& c : cases) {
        const auto result = Play(c.script);
        EXPECT_EQ(result.status, c.status) << c.what << "\n" << result.err;
        EXPECT_EQ(result.out, c.out) << c.what;
    }
    const auto unknown = Play("bones\njump 3\n");
    // The bad command is the second line of the script, so the count starts at 1.
    EXPECT_NE(unknown.err.find("line 2"), std::string::npos) << unknown.err;
}

TEST_F(KynemaToolTest, PlayTakesAnimationsByNameAndSaysWhyAnOperationFailed) {
    const std::string script = "blend %walk 1 0\naction %wave 0 0.5\nupdate 0.25\nmixer\nbones\n";
    // Fills the two placeholders in a copy of the script, so the same steps run once with names
    // and once with ids. The 5 is the length of "%walk" and of "%wave".
    auto with = [&](const std::string& walk, const std::string& wave) {
        std::string text = script;
        text.replace(text.find("%walk"), 5, walk);
        text.replace(text.find("%wave"), 5, wave);
        return Play(text);
    };
    const auto byName = with("walk", "wave");
    EXPECT_EQ(byName.status, 0) << byName.err;
    // Needs no expected text: names must give exactly what the ids 0 and 1 give.
    EXPECT_EQ(byName.out, with("0", "1").out);

    // Three ways to miss an animation: an id past the end, an unknown name and a negative id. The
    // messages number the script's lines and state the range of ids.
    const auto failed = Play("blend 9 1 0\nclear run 0\naction -1 0 0\nbones\n");
    EXPECT_EQ(failed.status, 1);
    for (const char* line : {"line 1: blend failed: no animation 9 (ids 0 to 1)\n",
                             "line 2: clear failed: no animation 'run' (ids 0 to 1)\n",
                             "line 3: action failed: no animation -1 (ids 0 to 1)\n"})
        EXPECT_NE(failed.err.find(line), std::string::npos) << line << failed.err;
    // The failed lines must leave the mixer and the pose alone, so bones still prints the unposed
    // skeleton.
    EXPECT_EQ(failed.out, std::string(kRestBones) + "\n");
}

// Every failed line says why and makes the exit status 1; the lines after it still run.
TEST_F(KynemaToolTest, PlaySaysWhyEachLineFailedAndExitsOne) {
    struct Case {
        std::string script;
        std::string message;
    };
    // Here "nan" and "-inf" are read as numbers and then refused by the operation, giving status
    // 1. A word such as "soon" is no number at all and stops the script with 2.
    const Case cases[] = {
        {"update nan\n", "line 1: update failed: 'nan' is not a finite number"},
        {"update 0\nupdate -inf\n", "line 2: update failed: '-inf' is not a finite number"},
        {"lod nan\n", "line 1: lod failed: 'nan' is not a finite number"},
        {"blend 0 1 0\nseek 0 nan\n", "line 2: seek failed: 'nan' is not a finite number"},
        {"materialset 4\n",
         "line 1: materialset failed: no material thread has a material in set 4"},
    };
    for (const Case& c : cases) {
        // The added mixer line can print its cycle time only if the script went on after the
        // failure.
        const auto result = Play(c.script + "mixer\n");
        EXPECT_EQ(result.status, 1) << c.script;
        // The line end is part of the searched text, so nothing may follow the message on its
        // line.
        EXPECT_NE(result.err.find(c.message + "\n"), std::string::npos) << c.script << result.err;
        EXPECT_NE(result.out.find("cycleTime"), std::string::npos) << c.script;
    }
    // The counterpart with finite values and a material set that exists: the same commands must
    // succeed and print no failure.
    const auto good = Play("blend 0 1 0\nupdate 0.25\nlod 0.5\nmaterialset 0\nmixer\n");
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.err.find("failed"), std::string::npos) << good.err;
}

// A bad line is echoed only in part: a long one cut at 200 bytes, before a character
// that would not fit whole.
TEST_F(KynemaToolTest, PlayEchoesALongBadLineCut) {
    const std::string prefix = "line 1: unknown command or bad arguments: ";
    // One mebibyte on a single line, far more than may be echoed back.
    const std::string ascii = "jump " + std::string(1 << 20, 'x');
    // The two bytes of the accented letter are the 200th and 201st of the line. A plain cut at 200
    // would split it, so the echo must end after the 199 letters before it.
    const std::string utf8 = std::string(199, 'y') + "\xC3\xA9z";
    const std::pair<std::string, std::string> cases[] = {
        {"jump 3", "jump 3"},
        {ascii, ascii.substr(0, 200) + "..."},
        {utf8, std::string(199, 'y') + "..."},
    };
    for (const auto& [line, shown] : cases) {
        const auto result = Play(line + "\n");
        EXPECT_EQ(result.status, 2);
        // Searches for the echoed text together with the line end, so the cut must fall exactly
        // there. A failure shows only the first 20 characters of the line.
        EXPECT_NE(result.err.find(prefix + shown + "\n"), std::string::npos) << line.substr(0, 20);
        // Bounds the whole error text, in case the long line were repeated somewhere else in it.
        EXPECT_LT(result.err.size(), 2000u);
    }
}

TEST_F(KynemaToolTest, PlayRefusesBrokenConfigurations) {
    const std::string broken = folder.path().string() + "/broken.cfg";
    // Keys are case-sensitive: "Scale" is unknown although "scale" is a key.
    std::ofstream(broken, std::ios::binary) << "Scale=1\n";
    const auto result = RunTool(KYNEMA_TOOL, {"play", broken}, folder.path(), "bones\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("broken.cfg line 1: unknown key 'Scale'"), std::string::npos)
        << result.err;
    // A file with a wrong magic is loaded empty by the library: the tool refuses it.
    const std::string dir = folder.path().string() + "/";
    // Starts from a valid empty animation and changes one byte of the magic, so the wrong magic is
    // the only reason for a refusal.
    std::vector<uint8_t> wrong = WriteCoreAnimation(KynCoreAnimation());
    wrong[1] = 'X';
    SaveFile(dir + "wrong.kaf", wrong);
    std::ofstream(dir + "wrong.cfg", std::ios::binary)
        << "path=" << dir << "\nskeleton=body.ksf\nanimation=wrong.kaf\n";
    const auto magic = RunTool(KYNEMA_TOOL, {"play", dir + "wrong.cfg"}, folder.path(), "bones\n");
    // The script contains a bones line, so empty output shows that the refusal came before the
    // script ran. The message names the configuration's line, 3, and the file on it.
    EXPECT_EQ(magic.status, 1);
    EXPECT_EQ(magic.out, "");
    EXPECT_NE(magic.err.find("wrong.cfg line 3: wrong.kaf: Invalid file format"), std::string::npos)
        << magic.err;
    // A configuration that names no skeleton, or with a line over 64 KiB.
    const std::pair<std::string, std::string> refused[] = {
        {"", "empty.cfg: names no skeleton"},
        {"mesh=" + std::string(1 << 17, 'x') + "\n", "empty.cfg line 1: line too long"},
    };
    for (const auto& [text, message] : refused) {
        // Opening the file truncates it, so each round replaces the configuration of the one
        // before. Both messages therefore start with the same file name.
        std::ofstream(dir + "empty.cfg", std::ios::binary) << text;
        const auto run =
            RunTool(KYNEMA_TOOL, {"play", dir + "empty.cfg"}, folder.path(), "bones\n");
        EXPECT_EQ(run.status, 1) << message;
        EXPECT_EQ(run.out, "") << message;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
    // No configuration at all is a usage error, while a path that leads to no file is status 1.
    EXPECT_EQ(RunTool(KYNEMA_TOOL, {"play"}, folder.path()).status, 2);
    EXPECT_EQ(
        RunTool(KYNEMA_TOOL, {"play", folder.path().string() + "/none.cfg"}, folder.path()).status,
        1);
}

TEST_F(KynemaToolTest, ValidateReportsEachProblem) {
    const std::string dir = folder.path().string() + "/";
    const auto clean = RunTool(KYNEMA_TOOL,
                               {"validate", dir + "body.ksf", dir + "walk.kaf", dir + "wave.kaf",
                                dir + "body.kmf", dir + "skin.krf"},
                               folder.path());
    EXPECT_EQ(clean.status, 0) << clean.out;
    // A file without problems gets one line, in the order of the command line.
    EXPECT_EQ(clean.out, dir + "body.ksf: ok\n" + dir + "walk.kaf: ok\n" + dir + "wave.kaf: ok\n" +
                             dir + "body.kmf: ok\n" + dir + "skin.krf: ok\n");

    KynCoreSkeleton skeleton;  // bone 1 and 2 list each other; 2's parent is 1
    for (int i = 0; i < 3; ++i) skeleton.coreBones.emplace_back(&skeleton);
    skeleton.coreBones[0].childIds = {1};
    skeleton.coreBones[1].parentId = 0;
    skeleton.coreBones[1].childIds = {2};
    skeleton.coreBones[2].parentId = 1;
    // Bone 1 has bone 0 as its parent, so listing it here is a contradiction and also closes a
    // loop. Child 8 lies outside the three bones.
    skeleton.coreBones[2].childIds = {1, 8};
    skeleton.rootCoreBoneIds = {0};
    SaveFile(dir + "loop.ksf", WriteCoreSkeleton(skeleton));
    KynCoreAnimation animation;
    animation.duration = 1.0f;
    animation.coreTracks.resize(2);
    // The skeleton in the same run has bones 0 to 2, so 3 names none. The mesh below does the same
    // with bone 5.
    animation.coreTracks[0].coreBoneId = 3;
    // The keys run backwards in time, 0.5 before 0.25. The second track gets a bone but no keys,
    // which is a problem of its own.
    animation.coreTracks[0].coreKeyframes = {Keyframe(0.5f, {}), Keyframe(0.25f, {})};
    animation.coreTracks[1].coreBoneId = 0;
    SaveFile(dir + "bad.kaf", WriteCoreAnimation(animation));
    KynCoreMesh mesh;
    mesh.coreSubmeshes.resize(1);
    mesh.coreSubmeshes[0].vertices.resize(2);
    // With a lodCount of 1 the last of the two vertices is the removable one. It names itself as
    // its replacement, and it claims two faces where the mesh has one.
    mesh.coreSubmeshes[0].vertices[1].collapseId = 1;
    mesh.coreSubmeshes[0].vertices[1].faceCollapseCount = 2;
    mesh.coreSubmeshes[0].vertices[0].influences = {OneInfluence(5, {})};
    mesh.coreSubmeshes[0].faces = {{{0, 1, 4}}};
    mesh.coreSubmeshes[0].lodCount = 1;
    SaveFile(dir + "bad.kmf", WriteCoreMesh(mesh));
    // Shorter than the 8-byte header, so there is no version to read and nothing further to check.
    std::ofstream(dir + "short.kmf", std::ios::binary) << "KMF";

    const auto result =
        RunTool(KYNEMA_TOOL,
                {"validate", dir + "loop.ksf", dir + "bad.kaf", dir + "bad.kmf", dir + "short.kmf"},
                folder.path());
    EXPECT_EQ(result.status, 1);
    // The file too short to read is reported first although it stands last on the command line;
    // the others follow in the order given.
    const std::string lines[] = {
        dir + "short.kmf: 3 bytes, shorter than the 8-byte model-file header\n",
        dir + "loop.ksf: bone 2: lists child 1, whose parent id is 0\n",
        dir + "loop.ksf: bone 2: child id 8 names no bone\n",
        dir +
            "loop.ksf: bone 1: is reached more than once from the roots (a cycle or a shared "
            "child)\n",
        dir + "bad.kaf: track 0: bone id 3 names no bone\n",
        dir + "bad.kaf: track 0, keyframe 1: time 0.25 is before the time 0.5 of keyframe 0\n",
        dir + "bad.kaf: track 1: has no keyframes\n",
        dir + "bad.kmf: submesh 0, vertex 1: collapse id 1 is not a vertex below it\n",
        dir +
            "bad.kmf: submesh 0: the removable vertices take 2 faces, more than the 1 there are\n",
        dir + "bad.kmf: submesh 0, face 0: corner 2 names vertex 4, outside 0..1\n",
        dir + "bad.kmf: submesh 0, vertex 0, influence 0: bone id 5 names no bone\n",
    };
    std::string all;
    for (const std::string& line : lines) all += line;
    // Comparing the joined text checks the order as well, and fails on any extra line.
    EXPECT_EQ(result.out, all);
}

// An 80 KB skeleton whose root lists one child 20,000 times (and a missing
// one three times): each problem is one line with its count, found in time
// linear in the file (all pairs of list entries would take seconds, and a
// line per pair gigabytes).
TEST_F(KynemaToolTest, ValidatePrintsRepeatedProblemsOnceWithTheirCount) {
    const std::string file = folder.path().string() + "/repeated.ksf";
    KynCoreSkeleton skeleton;
    for (int i = 0; i < 2; ++i) skeleton.coreBones.emplace_back(&skeleton);
    // Gives the root 20,000 entries that all name bone 1. At 4 bytes an id, these make up the 80
    // KB.
    skeleton.coreBones[0].childIds.assign(20000, 1);
    skeleton.coreBones[0].childIds.insert(skeleton.coreBones[0].childIds.end(), {7, 7, 7});
    skeleton.coreBones[1].parentId = 0;
    skeleton.rootCoreBoneIds = {0};
    SaveFile(file, WriteCoreSkeleton(skeleton));

    const auto result = RunTool(KYNEMA_TOOL, {"validate", file}, folder.path());
    EXPECT_EQ(result.status, 1);
    // Repeats are folded into a count, so the output stays three lines long however often an entry
    // occurs. Bone 1 is reported as reached more than once because of the repeated entries; there
    // is no cycle here.
    EXPECT_EQ(result.out, file + ": bone 0: child id 7 names no bone (3 times)\n" + file +
                              ": bone 0: lists child 1 20000 times\n" + file +
                              ": bone 1: is reached more than once from the roots (a cycle or a "
                              "shared child)\n");
    // The total counts the lines printed, not the 20,003 entries behind them.
    EXPECT_EQ(result.err, "3 problems\n");
}

TEST_F(KynemaToolTest, InfoAndDump) {
    const std::string dir = folder.path().string() + "/";
    const auto info =
        RunTool(KYNEMA_TOOL,
                {"info", dir + "walk.kaf", dir + "body.ksf", dir + "body.kmf", dir + "skin.krf"},
                folder.path());
    EXPECT_EQ(info.status, 0);
    // The walk clip's 88 bytes are 16 of file header, 8 of track header and two keys of 32. Its
    // rate equals its size because it lasts 1 s. Counts of one must be printed in the singular, as
    // in "1 track" and "1 root".
    EXPECT_EQ(
        info.out,
        dir +
            "walk.kaf: animation file, 88 bytes, duration 1 s, 1 track, 2 keyframes, 88 bytes/s\n" +
            dir + "body.ksf: skeleton file, 103 bytes, 2 bones, 1 root\n" + dir +
            "body.kmf: mesh file, 200 bytes, 1 submesh\n"
            "  submesh 0: material thread 0, 3 vertices, 1 face, 3 influences, "
            "1 texture-coordinate set, lodCount 1\n" +
            dir + "skin.krf: material file, 40 bytes, 1 map\n  map skin.raw\n");
    const auto dump = RunTool(KYNEMA_TOOL, {"dump", dir + "skin.krf"}, folder.path());
    EXPECT_EQ(dump.status, 0);
    // The values come back in the fixture's order, one array of four for each colour, followed by
    // the single map.
    EXPECT_EQ(
        dump.out,
        R"({"ambientColor":[1,2,3,4],"diffuseColor":[200,100,50,255],"specularColor":[9,9,9,9],)"
        R"("extraValue":0,"maps":[{"filename":"skin.raw"}]})"
        "\n");
    // A configuration is not a model file, so dump fails with 1; an unknown subcommand is a usage
    // error, and asking for help is a success.
    EXPECT_EQ(RunTool(KYNEMA_TOOL, {"dump", dir + "hero.cfg"}, folder.path()).status, 1);
    EXPECT_EQ(RunTool(KYNEMA_TOOL, {"frobnicate"}, folder.path()).status, 2);
    EXPECT_EQ(RunTool(KYNEMA_TOOL, {"dump", "--help"}, folder.path()).status, 0);
}

// Everything but line ends and the indentation, and the blank after each ':'.
std::string Squeezed(const std::string& pretty) {
    std::string text;
    // Tells whether the current character is inside a JSON string, where blanks belong to the
    // value and must be kept: the text "a b": 1 becomes "a b":1.
    bool inString = false;
    for (size_t i = 0; i < pretty.size(); ++i) {
        const char c = pretty[i];
        // Copies an escape as a pair, so an escaped quote does not count as the end of the string.
        // A backslash in valid JSON always has a character after it, which keeps the step forward
        // within the text.
        if (inString && c == '\\') {
            text += c;
            text += pretty[++i];
            continue;
        }
        if (c == '"') inString = !inString;
        if (!inString && (c == '\n' || c == ' ')) continue;
        text += c;
    }
    return text;
}

TEST_F(KynemaToolTest, PrettyDumpIndentsTheSameJson) {
    const std::string dir = folder.path().string() + "/";
    const auto material =
        RunTool(KYNEMA_TOOL, {"dump", "--pretty", dir + "skin.krf"}, folder.path());
    EXPECT_EQ(material.status, 0);
    // Shows the layout rule: objects and lists of objects are opened over several lines, while
    // arrays of plain numbers stay on one.
    EXPECT_EQ(material.out,
              "{\n"
              "  \"ambientColor\": [1,2,3,4],\n"
              "  \"diffuseColor\": [200,100,50,255],\n"
              "  \"specularColor\": [9,9,9,9],\n"
              "  \"extraValue\": 0,\n"
              "  \"maps\": [\n"
              "    {\n"
              "      \"filename\": \"skin.raw\"\n"
              "    }\n"
              "  ]\n"
              "}\n");
    // A bone name with the characters the indentation acts on keeps them.
    KynCoreSkeleton skeleton;
    skeleton.coreBones.emplace_back(&skeleton);
    // Has commas, colons, brackets, braces, quotes and a line end inside a string. Indentation
    // that worked on characters without following strings would break it.
    skeleton.coreBones[0].name = "a, b: [c] {\"d\"}\n";
    skeleton.rootCoreBoneIds = {0};
    SaveFile(dir + "odd.ksf", WriteCoreSkeleton(skeleton));
    for (const char* file : {"odd.ksf", "body.ksf", "walk.kaf", "body.kmf", "skin.krf"}) {
        const auto compact = RunTool(KYNEMA_TOOL, {"dump", dir + file}, folder.path());
        const auto pretty = RunTool(KYNEMA_TOOL, {"dump", "--pretty", dir + file}, folder.path());
        EXPECT_EQ(pretty.status, 0) << file;
        // Squeezing also drops the line end that closes the pretty output, so one is added to
        // match the compact dump.
        EXPECT_EQ(Squeezed(pretty.out) + "\n", compact.out) << file;
        // Without this, a --pretty that printed the compact form would pass the comparison above.
        EXPECT_GT(std::count(pretty.out.begin(), pretty.out.end(), '\n'), 3) << file;
    }
    // The option has to come before the file; after it, the command is refused as wrong usage.
    EXPECT_EQ(RunTool(KYNEMA_TOOL, {"dump", dir + "skin.krf", "--pretty"}, folder.path()).status,
              2);
}

// The whole JSON of the fixture's skeleton, animation and mesh files, every
// key in its place.
TEST_F(KynemaToolTest, DumpOfEachModelFileKind) {
    const std::string dir = folder.path().string() + "/";
    struct Case {
        const char* file;
        std::string json;
    };
    // The expected texts follow from the fixture. Unlike play's output, dump shows stored values:
    // positions relative to their bones and the normals still at length 2. Numbers such as 0.25
    // and 0.5 are exact in binary, so their text leaves no room for rounding.
    const Case cases[] = {
        {"body.ksf",
         R"({"coreBones":[{"name":"root","parentId":-1,"childIds":[1],"translation":[0,0,0],)"
         R"("rotation":[0,0,0,1]},{"name":"arm","parentId":0,"childIds":[],"translation":[0,0,0],)"
         R"("rotation":[0,0,0,1]}],"rootCoreBoneIds":[0]})"},
        {"walk.kaf", R"({"duration":1,"coreTracks":[{"coreBoneId":0,"coreKeyframes":[)"
                     R"({"time":0,"translation":[0,0,0],"rotation":[0,0,0,1]},)"
                     R"({"time":0.5,"translation":[2,0,0],"rotation":[0,0,0,1]}]}]})"},
        {"body.kmf",
         R"({"coreSubmeshes":[{"coreMaterialThreadId":0,"lodCount":1,"vertices":[)"
         R"({"collapseId":0,"faceCollapseCount":0,"influences":[{"boneId":0,"weight":1,)"
         R"("position":[0,0,0],"normal":[0,0,2]}]},)"
         R"({"collapseId":0,"faceCollapseCount":0,"influences":[{"boneId":1,"weight":1,)"
         R"("position":[0,1,0],"normal":[0,0,2]}]},)"
         R"({"collapseId":1,"faceCollapseCount":1,"influences":[{"boneId":1,"weight":1,)"
         R"("position":[0.5,0,0],"normal":[0,0,2]}]}],)"
         R"("textureCoordinates":[[[0,0],[1,0],[0.25,1]]],"faces":[[0,1,2]]}]})"},
    };
    for (const Case& c : cases) {
        const auto dump = RunTool(KYNEMA_TOOL, {"dump", dir + c.file}, folder.path());
        EXPECT_EQ(dump.status, 0) << c.file;
        EXPECT_EQ(dump.out, c.json + "\n") << c.file;
    }
}

// Version-700 files: info names the version, dump adds the scales (only of
// the skeleton with scale and the tracks that hold it), validate refuses
// scales the frames cannot invert, naming the bone or keyframe.
TEST_F(KynemaToolTest, ScaledFilesInInfoDumpAndValidate) {
    const std::string dir = folder.path().string() + "/";
    KynCoreSkeleton skeleton;
    for (int i = 0; i < 3; ++i) skeleton.coreBones.emplace_back(&skeleton);
    skeleton.coreBones[0].childIds = {1, 2};
    skeleton.coreBones[1].parentId = 0;
    skeleton.coreBones[2].parentId = 0;
    // The writer stores what it is given, so a zero and a NaN reach the file and are left for
    // validate to find. Bone 0 keeps the default scale of 1.
    skeleton.coreBones[1].scale = KynVector(1, 0, 1);
    skeleton.coreBones[2].scale = KynVector(2, NAN, 1);
    skeleton.rootCoreBoneIds = {0};
    SaveFile(dir + "scaled.ksf", WriteCoreSkeleton(skeleton));
    KynCoreAnimation animation;
    animation.duration = 1.0f;
    animation.coreTracks.resize(2);
    animation.coreTracks[0].coreBoneId = 0;
    animation.coreTracks[0].coreKeyframes = {Keyframe(0.0f, {}), Keyframe(0.5f, {})};
    // One scale for each key of the track, in the same order. The second track gets none, to show
    // that a file can mix both kinds.
    animation.coreTracks[0].keyframeScales = {KynVector(1, 2, 3), KynVector(0.5f, 1, -1)};
    animation.coreTracks[1].coreBoneId = 1;
    animation.coreTracks[1].coreKeyframes = {Keyframe(0.0f, {})};
    SaveFile(dir + "bounce.kaf", WriteCoreAnimation(animation));

    const auto info =
        RunTool(KYNEMA_TOOL, {"info", dir + "scaled.ksf", dir + "bounce.kaf"}, folder.path());
    EXPECT_EQ(info.status, 0);
    // The scale in one bone or track is enough to make the file version 700. The animation's size
    // includes 12 bytes for each of the two scales.
    EXPECT_EQ(info.out, dir +
                            "scaled.ksf: skeleton file, version 700 (scale), 176 bytes, 3 bones, "
                            "1 root\n" +
                            dir +
                            "bounce.kaf: animation file, version 700 (scale), 160 bytes, duration "
                            "1 s, 2 tracks, 3 keyframes, 160 bytes/s\n");
    const auto dump = RunTool(KYNEMA_TOOL, {"dump", dir + "bounce.kaf"}, folder.path());
    EXPECT_EQ(dump.out,
              R"({"duration":1,"coreTracks":[{"coreBoneId":0,"coreKeyframes":[)"
              R"({"time":0,"translation":[0,0,0],"rotation":[0,0,0,1],"scale":[1,2,3]},)"
              R"({"time":0.5,"translation":[0,0,0],"rotation":[0,0,0,1],"scale":[0.5,1,-1]}]},)"
              R"({"coreBoneId":1,"coreKeyframes":[)"
              R"({"time":0,"translation":[0,0,0],"rotation":[0,0,0,1]}]}]})"
              "\n");
    const auto bones = RunTool(KYNEMA_TOOL, {"dump", dir + "scaled.ksf"}, folder.path());
    // A bone with no scale set still prints 1, 1, 1 here, because the skeleton as a whole has
    // scale.
    EXPECT_NE(bones.out.find(R"("scale":[1,1,1]},{)"), std::string::npos);
    // JSON has no NaN, so the component is printed as null and the dump stays readable by a
    // parser.
    EXPECT_NE(bones.out.find(R"("scale":[2,null,1])"), std::string::npos);

    // Reuses the animation dumped above and spoils one scale in each track, so that the two kinds
    // of message are tried on keyframes as they were on bones.
    animation.coreTracks[0].keyframeScales[1] = KynVector(1, 1, INFINITY);
    // A track whose only key is not at time 0 is accepted: the expected output has no line about
    // it.
    animation.coreTracks[1].coreKeyframes[0].time = 0.25f;
    // Two components are zero, but the keyframe is reported once.
    animation.coreTracks[1].keyframeScales = {KynVector(0, 0, 1)};
    SaveFile(dir + "bad.kaf", WriteCoreAnimation(animation));
    const auto result =
        RunTool(KYNEMA_TOOL, {"validate", dir + "scaled.ksf", dir + "bad.kaf"}, folder.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, dir + "scaled.ksf: bone 1: scale has a zero component\n" + dir +
                              "scaled.ksf: bone 2: scale is not finite\n" + dir +
                              "bad.kaf: track 0, keyframe 1: scale is not finite\n" + dir +
                              "bad.kaf: track 1, keyframe 0: scale has a zero component\n");
}

// A character with scale (a rest scale on the arm, scale keys on the root)
// adds each bone's scale and absolute scale to the bones line.
TEST_F(KynemaToolTest, PlayBonesOfACharacterWithScale) {
    const std::string dir = folder.path().string() + "/";
    KynCoreSkeleton skeleton;
    skeleton.coreBones.emplace_back(&skeleton);
    skeleton.coreBones.emplace_back(&skeleton);
    skeleton.coreBones[0].childIds = {1};
    skeleton.coreBones[0].rotation = KynQuaternion(0, 0, 0, 1);
    skeleton.coreBones[1].parentId = 0;
    skeleton.coreBones[1].translation = KynVector(0, 1, 0);
    skeleton.coreBones[1].rotation = KynQuaternion(0, 0, 0, 1);
    // The rest scale acts on z and the root's keys on y, so the result shows which bone each
    // factor came from.
    skeleton.coreBones[1].scale = KynVector(1, 1, 1.5f);
    skeleton.rootCoreBoneIds = {0};
    SaveFile(dir + "scaled.ksf", WriteCoreSkeleton(skeleton));
    KynCoreAnimation bounce;
    bounce.duration = 1.0f;
    bounce.coreTracks.resize(1);
    bounce.coreTracks[0].coreBoneId = 0;
    bounce.coreTracks[0].coreKeyframes = {Keyframe(0.0f, {0, 0, 0}), Keyframe(0.5f, {0, 0, 0})};
    // At 0.25 s, halfway between the two keys, the y scale is 2.
    bounce.coreTracks[0].keyframeScales = {KynVector(1, 1, 1), KynVector(1, 3, 1)};
    SaveFile(dir + "bounce.kaf", WriteCoreAnimation(bounce));
    const std::string scaledConfig = dir + "scaled.cfg";
    std::ofstream(scaledConfig, std::ios::binary)
        << "path=" << dir << "\nskeleton=scaled.ksf\nanimation=bounce.kaf\n";
    // The arm has no track, so "rest" must come first: without it an unkeyed bone would print the
    // all-zero rotation seen in the other play tests, and its offset and scale would not be those
    // of the skeleton.
    const auto result = RunTool(KYNEMA_TOOL, {"play", scaledConfig}, folder.path(),
                                "rest\nblend 0 1 0\nupdate 0\nupdate 0.25\nbones\n");
    EXPECT_EQ(result.status, 0) << result.err;
    // The root's scale halfway to (1, 3, 1); the arm, one up from it, lands
    // at y 2 and takes both scales.
    EXPECT_EQ(
        result.out,
        R"({"bones":[{"translation":[0,0,0],"rotation":[0,0,0,1],"scale":[1,2,1],)"
        R"("absoluteTranslation":[0,0,0],"absoluteRotation":[0,0,0,1],"absoluteScale":[1,2,1]},)"
        R"({"translation":[0,1,0],"rotation":[0,0,0,1],"scale":[1,1,1.5],)"
        R"("absoluteTranslation":[0,2,0],"absoluteRotation":[0,0,0,1],)"
        R"("absoluteScale":[1,2,1.5]}]})"
        "\n");
}

// An animation with curves: info counts them, dump lists them, validate
// refuses a name given twice and a value that is not finite, and play's
// curves line gives the blended value.
TEST_F(KynemaToolTest, CurvesInInfoDumpValidateAndPlay) {
    const std::string dir = folder.path().string() + "/";
    KynCoreSkeleton skeleton;
    skeleton.coreBones.emplace_back(&skeleton);
    skeleton.coreBones[0].rotation = KynQuaternion(0, 0, 0, 1);
    skeleton.rootCoreBoneIds = {0};
    SaveFile(dir + "one.ksf", WriteCoreSkeleton(skeleton));
    KynCoreAnimation talk;
    talk.duration = 1.0f;
    talk.coreTracks.resize(1);
    talk.coreTracks[0].coreBoneId = 0;
    talk.coreTracks[0].coreKeyframes = {Keyframe(0.0f, {})};
    talk.coreCurves.resize(1);
    talk.coreCurves[0].name = "jaw";
    // Each key is a time and a value. Rising from 0 to 1 over the second, the curve has the value
    // 0.25 at 0.25 s.
    talk.coreCurves[0].keys = {{0.0f, 0.0f}, {1.0f, 1.0f}};
    SaveFile(dir + "talk.kaf", WriteCoreAnimation(talk));

    const auto info = RunTool(KYNEMA_TOOL, {"info", dir + "talk.kaf"}, folder.path());
    // The curve is what makes this version 1000; its track is an ordinary one with a single key.
    EXPECT_EQ(info.out, dir +
                            "talk.kaf: animation file, version 1000 (curves), 91 bytes, duration "
                            "1 s, 1 track, 1 keyframe, 1 curve, 91 bytes/s\n");
    const auto dump = RunTool(KYNEMA_TOOL, {"dump", dir + "talk.kaf"}, folder.path());
    EXPECT_EQ(dump.out,
              R"({"duration":1,"coreTracks":[{"coreBoneId":0,"coreKeyframes":[)"
              R"({"time":0,"translation":[0,0,0],"rotation":[0,0,0,1]}]}],)"
              R"("coreCurves":[{"name":"jaw","keys":[{"time":0,"value":0},{"time":1,"value":1}]}]})"
              "\n");
    EXPECT_EQ(RunTool(KYNEMA_TOOL, {"validate", dir + "talk.kaf"}, folder.path()).status, 0);

    const std::string config = dir + "talk.cfg";
    std::ofstream(config, std::ios::binary)
        << "path=" << dir << "\nskeleton=one.ksf\nanimation=talk.kaf\n";
    // The first curves line runs before any blend and must print an empty list, not the curve at
    // 0. The update of 0 starts the cycle, and the next one moves it to 0.25 s.
    const auto play = RunTool(KYNEMA_TOOL, {"play", config}, folder.path(),
                              "curves\nblend 0 1 0\nupdate 0\nupdate 0.25\ncurves\n");
    EXPECT_EQ(play.status, 0) << play.err;
    EXPECT_EQ(play.out, "{\"curves\":[]}\n{\"curves\":[{\"name\":\"jaw\",\"value\":0.25}]}\n");

    // The copy brings the name "jaw" with it, which makes the duplicate. Its keys are then
    // replaced by one with a NaN value and one that goes back in time.
    talk.coreCurves.push_back(talk.coreCurves[0]);
    talk.coreCurves[1].keys = {{0.5f, NAN}, {0.25f, 1.0f}};
    SaveFile(dir + "bad.kaf", WriteCoreAnimation(talk));
    const auto result = RunTool(KYNEMA_TOOL, {"validate", dir + "bad.kaf"}, folder.path());
    EXPECT_EQ(result.status, 1);
    // The three problems are reported separately. The key with the bad value still has a finite
    // time, so the key after it is compared with 0.5.
    EXPECT_EQ(result.out, dir + "bad.kaf: curve 1: has the name \"jaw\" of curve 0\n" + dir +
                              "bad.kaf: curve 1, key 0: value is not finite\n" + dir +
                              "bad.kaf: curve 1, key 1: time 0.25 is before the time 0.5 of "
                              "key 0\n");
}

}  // namespace
