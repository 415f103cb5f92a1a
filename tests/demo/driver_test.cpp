// SPDX-License-Identifier: MIT
// TDemo: banner, character list, time step and frame rate, camera and keys. The
// characters have no texture maps and nothing is drawn, so no GL context is needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "Demo.h"
#include "fixture.h"
#include "kynema/coremodel.h"
#include "kynema/mixer.h"
#include "kynema/model.h"
#include "kynema/renderer.h"
#include "tolerance.h"

namespace {

using demotest::CaptureCout;

// The other options keep their defaults, and the tests count on two of them: seven animations,
// which give seven loading lines, and a scale of "1", which loads.
demotest::CharacterOptions Untextured() {
    demotest::CharacterOptions options;
    options.textured = false;
    return options;
}

TEST(Driver, BannerLines) {
    CaptureCout out;
    TDemo demo;
    const auto lines = out.Lines();
    // An assertion rather than an expectation, because the checks below index up to lines[10] and
    // would read past the end of a shorter banner.
    ASSERT_EQ(lines.size(), 11u);
    // One corner, 64 dashes and one corner make 66 characters, the width the text rows are held to
    // below.
    const std::string frame = "o" + std::string(64, '-') + "o";
    EXPECT_EQ(lines[0], frame);
    EXPECT_EQ(lines[1], "|                       The Zorva Demo 2.0                       |");
    EXPECT_EQ(lines[4], frame);
    EXPECT_EQ(lines[9], frame);
    EXPECT_EQ(lines[10], "");
    // These rows are checked for shape and not for wording: 66 wide, a bar at both ends and
    // something other than blanks and bars between, so their text can change without touching the
    // test.
    for (int i : {2, 3, 5, 6, 7, 8}) {
        EXPECT_EQ(lines[i].size(), 66u) << lines[i];
        EXPECT_EQ(lines[i].front(), '|');
        EXPECT_EQ(lines[i].back(), '|');
        EXPECT_NE(lines[i].find_first_not_of(" |"), std::string::npos) << "empty line " << i;
    }
}

TEST(Driver, TakesTheViewerOptions) {
    CaptureCout out;
    TViewerOptions options;
    // Neither file exists. Constructing the demo just stores the names, and loading waits for
    // Init().
    options.characters = {"a.cfg", "b.cfg"};
    options.dataPath = "elsewhere/";
    options.gpuSkinning = true;
    const TDemo demo(options);
    EXPECT_EQ(demo.characterFiles, options.characters);
    EXPECT_EQ(demo.dataPath, "elsewhere/");
    EXPECT_TRUE(demo.gpuSkinning);
    // Without a data folder the bundled characters are looked for in data\.
    const TDemo plain;
    EXPECT_EQ(plain.dataPath, "data\\");
    EXPECT_TRUE(plain.characterFiles.empty());
}

class DriverWithData : public ::testing::Test {
  protected:
    // Declared before cwd, which is built from its path. Members are destroyed in reverse order,
    // so the working folder is restored before this folder is removed; swapping the two would
    // break both steps.
    demotest::TempDir dir;
    demotest::WorkingDir cwd{dir.path()};
};

// --float-skinning reaches every character's renderer; without it they stay exact.
TEST_F(DriverWithData, FloatSkinningSetsEveryCharactersPrecision) {
    for (const char* name : {"zorva", "skeleton", "paladin"})
        demotest::WriteCharacter(dir.path(), name, Untextured());
    CaptureCout out;
    for (bool floatSkinning : {false, true}) {
        std::vector<std::string> arguments = {"--frames", "2"};
        // The flag goes between "--frames" and its value, giving "--frames --float-skinning 2".
        // The parser has to take out its own option from the middle and leave the rest in order,
        // which the comparison after parsing checks.
        if (floatSkinning) arguments.insert(arguments.begin() + 1, "--float-skinning");
        const TViewerOptions options = ParseViewerOptions(arguments);
        EXPECT_EQ(arguments, (std::vector<std::string>{"--frames", "2"}));
        TDemo demo(options);
        ASSERT_TRUE(demo.Init());
        // Stops here if characters are missing; otherwise the loop below could run over an empty
        // list and pass without checking a renderer.
        ASSERT_EQ(demo.models.size(), 3u);
        for (const auto& model : demo.models)
            EXPECT_EQ(model->model->GetRenderer()->GetSkinPrecision(),
                      floatSkinning ? KynSkinPrecision::Float : KynSkinPrecision::Exact);
    }
}

TEST_F(DriverWithData, InitLoadsTheThreeCharactersInOrder) {
    for (const char* name : {"zorva", "skeleton", "paladin"})
        demotest::WriteCharacter(dir.path(), name, Untextured());
    CaptureCout out;
    TDemo demo;
    // A fixed clock shows that Init() itself reads the tick into lastTick, so the first Update()
    // measures from the end of loading and not from zero.
    demo.tick = [] { return 5000u; };
    ASSERT_TRUE(demo.Init());
    EXPECT_EQ(demo.models.size(), 3u);
    EXPECT_EQ(demo.lastTick, 5000u);

    auto lines = out.Lines();
    lines.erase(lines.begin(), lines.begin() + 11);  // the banner
    std::vector<std::string> expected;
    // A character gives 12 lines: its name, the skeleton, seven animations, the mesh, the material
    // and a blank. Three characters and the four closing lines make 40, compared as a whole, so an
    // extra or misplaced line fails too.
    for (const char* name : {"zorva", "skeleton", "paladin"}) {
        expected.push_back(std::string("Loading '") + name + "' model ...");
        expected.push_back("Loading skeleton 'skeleton.ksf'...");
        for (int i = 0; i < 7; ++i)
            expected.push_back("Loading animation 'anim" + std::to_string(i) + ".kaf'...");
        expected.push_back("Loading mesh 'body.kmf'...");
        expected.push_back("Loading material 'skin.krf'...");
        expected.push_back("");
    }
    for (const char* line :
         {"Initialization done.", "", "Quit the demo by pressing 'q' or ESC", ""})
        expected.push_back(line);
    EXPECT_EQ(lines, expected);

    EXPECT_EQ(demo.GetModel(), demo.models[0].get());
    demo.NextModel();
    // Two steps lead from index 0 to 2; the third, below, wraps round to 0.
    demo.NextModel();
    EXPECT_EQ(demo.GetModel(), demo.models[2].get());
    demo.NextModel();
    EXPECT_EQ(demo.GetModel(), demo.models[0].get());
    // Its menu commands it: the next-model button (menu-relative 100, 10) and a state,
    // with the menu placed clear of the slider.
    demo.HandleResize(640, 480);
    // menuX and menuY are set by the resize, so clicks computed from them must come after it.
    // Heights count from the bottom: 10 is near the menu's lower edge, 240 near its top.
    TMenu& menu = demo.GetMenu();
    menu.HandleMouseDown(0, menu.menuX + 100, menu.menuY + 10);
    EXPECT_EQ(demo.GetModel(), demo.models[1].get());
    // The state goes to the character the previous click selected, models[1], so the order of the
    // two clicks matters.
    menu.HandleMouseDown(0, menu.menuX + 10, menu.menuY + 240);
    EXPECT_EQ(demo.models[1]->state, TModel::stateIdle);
}

TEST_F(DriverWithData, BrokenCharactersAreReportedAndSkipped) {
    // zorva: missing; skeleton: its mesh file cut short; paladin: fine.
    demotest::WriteCharacter(dir.path(), "skeleton", Untextured());
    const auto mesh = dir.path() / "data" / "skeleton" / "body.kmf";
    // Cutting the last five bytes leaves a file that opens and begins correctly, so the failure
    // comes while the mesh is being read, after its loading line has been printed.
    std::filesystem::resize_file(mesh, std::filesystem::file_size(mesh) - 5);
    demotest::WriteCharacter(dir.path(), "paladin", Untextured());

    CaptureCout out;
    TDemo demo;
    ASSERT_TRUE(demo.Init());
    ASSERT_EQ(demo.models.size(), 1u);
    // With a single character loaded, stepping on wraps straight back to index 0.
    demo.NextModel();
    EXPECT_EQ(demo.currentModel, 0);

    const auto lines = out.Lines();
    const auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line);
    };
    // The missing file: the failure line follows the loading line at once.
    auto zorva = at("Loading 'zorva' model ...");
    // The iterator must be known to point at a line before it is moved or dereferenced; the same
    // holds for the search further down.
    ASSERT_NE(zorva, lines.end());
    EXPECT_EQ(*(zorva + 1), "Model initialization failed! (zorva)");
    // The truncated mesh: one line with the loader's message, naming the file, then the
    // failure line.
    auto failed = at("Model initialization failed! (skeleton)");
    ASSERT_NE(failed, lines.end());
    EXPECT_EQ(*(failed - 2), "Loading mesh 'body.kmf'...");
    EXPECT_NE((failed - 1)->find("body.kmf"), std::string::npos) << *(failed - 1);
    EXPECT_NE(at("Initialization done."), lines.end());
}

TEST_F(DriverWithData, BadScaleValueFailsThatCharacterOnly) {
    demotest::CharacterOptions bad = Untextured();
    // A well-formed number, but a negative scale is refused with the same message as text that is
    // no number at all.
    bad.scale = "-1";
    demotest::WriteCharacter(dir.path(), "zorva", bad);
    demotest::WriteCharacter(dir.path(), "paladin", Untextured());
    CaptureCout out;
    TDemo demo;
    ASSERT_TRUE(demo.Init());
    // Only paladin is left: zorva has the bad scale, and skeleton was not written for this test.
    EXPECT_EQ(demo.models.size(), 1u);
    const auto lines = out.Lines();
    const auto failed =
        std::find(lines.begin(), lines.end(), "Model initialization failed! (zorva)");
    ASSERT_NE(failed, lines.end());
    EXPECT_EQ(*(failed - 1), "Invalide float value ");
}

TEST_F(DriverWithData, NoCharacterMeansNoInit) {
    CaptureCout out;
    TDemo demo;
    // Init() fails when no character at all could be loaded; one good character is enough for it
    // to succeed, as the tests above show.
    EXPECT_FALSE(demo.Init());
    EXPECT_EQ(demo.GetModel(), nullptr);
    demo.NextModel();  // nothing to step to
    EXPECT_EQ(demo.currentModel, 0);
    const auto lines = out.Lines();
    // The last failure is also the last line, so the "Initialization done." text and the key help
    // are not printed after a failed start.
    EXPECT_EQ(lines.back(), "Model initialization failed! (paladin)");
    // Why, per file, for the message the program ends with.
    EXPECT_EQ(
        demo.failures,
        (std::vector<std::string>{
            "data\\zorva.cfg: cannot open the configuration file (No such file or directory)",
            "data\\skeleton.cfg: cannot open the configuration file (No such file or directory)",
            "data\\paladin.cfg: cannot open the configuration file (No such file or "
            "directory)"}));
}

TEST_F(DriverWithData, CharactersGivenByFileReplaceTheBundledOnes) {
    // A loadable zorva is present on purpose: its missing loading line below then comes from the
    // list replacing the bundled names.
    demotest::WriteCharacter(dir.path(), "zorva", Untextured());
    demotest::WriteCharacter(dir.path(), "hero", Untextured());
    demotest::CharacterOptions bad = Untextured();
    bad.scale = "x";
    demotest::WriteCharacter(dir.path(), "broken", bad);
    const std::filesystem::path elsewhere = dir.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    // The configuration names its files relative to the root, not to this folder, so hero loads
    // only if those names are resolved without relying on the working folder. This object goes
    // before the fixture's, which puts the folders back in the right order.
    demotest::WorkingDir away(elsewhere);
    CaptureCout out;
    TDemo demo;
    // Must be set before Init(), which reads the list.
    demo.characterFiles = {(dir.path() / "data" / "hero.cfg").string(),
                           (dir.path() / "data" / "broken.cfg").string(), "none.cfg"};
    ASSERT_TRUE(demo.Init());
    ASSERT_EQ(demo.models.size(), 1u);
    EXPECT_EQ(demo.GetModel()->coreModel->GetCoreMeshCount(), 1);
    const auto lines = out.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Loading 'hero' model ..."), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "Loading 'zorva' model ..."), lines.end());
    ASSERT_EQ(demo.failures.size(), 2u);
    // A bad value is reported with its file, line number, key and text ahead of the loader's
    // message; failures keep the order of the given files.
    EXPECT_EQ(demo.failures[0], (dir.path() / "data" / "broken.cfg").string() +
                                    " line 2: scale 'x': Invalide float value ");
    EXPECT_EQ(demo.failures[1],
              "none.cfg: cannot open the configuration file (No such file or directory)");
}

TEST_F(DriverWithData, UpdateTakesTheTickAndAdvancesTheShownCharacter) {
    demotest::WriteCharacter(dir.path(), "zorva", Untextured());
    CaptureCout out;
    TDemo demo;
    std::uint32_t now = 1000;
    // The clock reads now by reference, so the test moves time by changing the variable. It is set
    // before Init() so that lastTick starts at 1000.
    demo.tick = [&] { return now; };
    ASSERT_TRUE(demo.Init());
    const KynMixer* mixer = demo.GetModel()->model->GetMixer();
    // An action shows the character's clock: its time never wraps.
    demo.GetModel()->PlayAction(0);
    // front() needs a running action. The fixture's shortest animation lasts one second and the
    // character advances 0.25 s here, so the action is still in the list at each call.
    const auto clock = [&] { return mixer->GetActions().front()->GetTime(); };

    now += 250;
    demo.Update();
    EXPECT_EQ(demo.lastTick, 1250u);
    EXPECT_FLOAT_EXACT(clock(), 0.25f);
    EXPECT_FLOAT_EXACT(demo.fpsTime, 0.25f);

    // A second update in the same tick does nothing.
    demo.Update();
    EXPECT_EQ(demo.lastTick, 1250u);
    EXPECT_FLOAT_EXACT(clock(), 0.25f);
    EXPECT_FLOAT_EXACT(demo.fpsTime, 0.25f);

    // Paused: only the character stops; the menu's timers run on.
    demo.GetMenu().action1Highlight = 1.0f;
    demo.HandleKey(' ', 0, 0);
    EXPECT_TRUE(demo.paused);
    // 100 ms take the highlight from 1.0 to 0.9, one unit per second, while the action's clock
    // stays at 0.25.
    now += 100;
    demo.Update();
    EXPECT_FLOAT_EXACT(clock(), 0.25f);
    EXPECT_FLOAT_EXACT(demo.GetMenu().action1Highlight, 0.9f);
    demo.HandleKey(' ', 0, 0);
    EXPECT_FALSE(demo.paused);
}

TEST(Driver, FrameRateOverOneSecondWindows) {
    CaptureCout out;
    TDemo demo;
    std::uint32_t now = 0;
    demo.tick = [&] { return now; };
    // 61 frames drawn; the time steps after them sum to 1.016 s.
    for (int frame = 0; frame < 61; ++frame) {
        demo.Render();
        // Sixty steps of 16 ms reach 0.96 s, short of a full window, so the rate still reads 0;
        // the last step of 56 ms closes it.
        now += frame < 60 ? 16 : 56;
        demo.Update();
        if (frame < 60) {
            EXPECT_EQ(demo.fps, 0) << frame;
        }
    }
    // 61 frames / 1.016 s = 60.04, cut to 60. The 0.016 s beyond the second is dropped and not
    // carried into the next window.
    EXPECT_EQ(demo.fps, 60);
    EXPECT_FLOAT_EXACT(demo.fpsTime, 0.0f);
    EXPECT_EQ(demo.frameCount, 0);
}

TEST(Driver, TickWrapAround) {
    CaptureCout out;
    TDemo demo;
    demo.lastTick = 0xFFFFFFF0u;
    // Unsigned subtraction carries the step across the wrap: 0x10 - 0xFFFFFFF0 is 0x20 modulo
    // 2^32, that is 32 ms.
    demo.tick = [] { return 0x10u; };
    demo.Update();
    EXPECT_FLOAT_EXACT(demo.fpsTime, 0.032f);
    EXPECT_EQ(demo.lastTick, 0x10u);
}

TEST(Driver, RightDragZoomsWithinZeroAndUp) {
    CaptureCout out;
    TDemo demo;
    demo.HandleResize(544, 358);
    // Button 2 is the right one. The point lies left of the menu and above the slider, so the
    // press reaches the camera.
    demo.HandleMouseDown(2, 300, 200);
    demo.HandleMouseMove(300, 230);
    // The distance starts at 270 and loses a third of a unit per pixel moved up: 270 - 30 / 3 =
    // 260.
    EXPECT_FLOAT_EXACT(demo.distance, 260.0f);
    demo.HandleMouseMove(300, -3000);
    // Moves are measured from the previous position, 230 to -3000, and there is no upper limit at
    // this distance.
    EXPECT_FLOAT_EXACT(demo.distance, 260.0f + 3230.0f / 3.0f);
    demo.HandleMouseMove(300, 100000);
    // The move of 103000 pixels would take off over 34000, so the distance stops at zero instead
    // of turning negative.
    EXPECT_FLOAT_EXACT(demo.distance, 0.0f);
    // The left button was never pressed: no turning.
    EXPECT_FLOAT_EXACT(demo.twistAngle, -45.0f);
    EXPECT_FLOAT_EXACT(demo.tiltAngle, -70.0f);
    demo.HandleMouseUp(2, 300, 100000);
    EXPECT_FALSE(demo.rightButtonDown);
}

TEST(Driver, LeftDragTurnsUnlessItStartedOnTheMenu) {
    CaptureCout out;
    TDemo demo;
    demo.HandleResize(544, 358);

    // Pressed on the motion area of the menu: the drag belongs to the menu.
    demo.HandleMouseDown(0, 412 + 80, 4 + 150);
    demo.HandleMouseMove(100, 100);
    EXPECT_FLOAT_EXACT(demo.twistAngle, -45.0f);
    EXPECT_FLOAT_EXACT(demo.tiltAngle, -70.0f);
    demo.HandleMouseUp(0, 100, 100);
    EXPECT_FALSE(demo.leftButtonDown);

    // Pressed outside, then dragged over the menu: the camera turns.
    demo.HandleMouseDown(0, 300, 200);
    EXPECT_TRUE(demo.leftButtonDown);
    demo.HandleMouseMove(412 + 80, 4 + 150);
    // One unit per pixel: x moves by 492 - 300 = 192 and adds to the twist, y by 154 - 200 = -46
    // and is subtracted from the tilt.
    EXPECT_FLOAT_EXACT(demo.twistAngle, -45.0f + 192.0f);
    EXPECT_FLOAT_EXACT(demo.tiltAngle, -70.0f + 46.0f);
    EXPECT_EQ(demo.lastX, 492);
    EXPECT_EQ(demo.lastY, 154);
    demo.HandleMouseUp(0, 0, 0);
    EXPECT_FALSE(demo.leftButtonDown);

    // The middle button works no camera.
    demo.HandleMouseDown(4, 300, 200);
    demo.HandleMouseMove(310, 210);
    EXPECT_FLOAT_EXACT(demo.twistAngle, 147.0f);
    EXPECT_FLOAT_EXACT(demo.distance, 270.0f);
}

TEST(Driver, QuitKeysEndWithCodeZero) {
    CaptureCout out;
    TDemo demo;
    std::vector<int> codes;
    // Replaces the real exit, so HandleKey() returns and several quit keys can be tried in one
    // process.
    demo.exitProgram = [&](int code) { codes.push_back(code); };
    for (char key : {'\x1B', 'q', 'Q'}) EXPECT_FALSE(demo.HandleKey(key, 0, 0));
    EXPECT_EQ(codes, (std::vector<int>{0, 0, 0}));
    // Keys without a task return false as well, so the return value does not tell a quit key from
    // an unused one; the recorded codes do.
    for (char key : {'x', 'w', '\r'}) EXPECT_FALSE(demo.HandleKey(key, 0, 0));
    EXPECT_EQ(codes.size(), 3u);
    EXPECT_FALSE(demo.paused);
}

TEST(DriverDeathTest, QuitKeyEndsTheProcess) {
    // The block runs in a child process with the default exitProgram. Should HandleKey() return,
    // the exit with code 3 makes the test fail instead of passing by a normal end.
    EXPECT_EXIT(
        {
            TDemo demo;
            demo.HandleKey('q', 0, 0);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
