// SPDX-License-Identifier: MIT
// The real program, run offscreen on fixture characters, fed real window-system events
// through its loop by an input script; checked by its console output, exit code and
// screenshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "demo_run.h"
#include "fixture.h"

namespace {

using demotest::DemoRun;
using demotest::Picture;
using demotest::ReadPNG;

// Runs zorva-demo in `folder` with the arguments.
DemoRun RunDemo(const std::filesystem::path& folder, const std::vector<std::string>& arguments) {
    return demotest::RunDemo(ZORVA_DEMO, folder, arguments);
}

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"zorva", "skeleton", "paladin"})
            demotest::WriteCharacter(dir.path(), name);
    }
    std::vector<std::string> LoadingLines() const {
        std::vector<std::string> lines;
        for (const char* name : {"zorva", "skeleton", "paladin"}) {
            lines.push_back(std::string("Loading '") + name + "' model ...");
            lines.push_back("Loading skeleton 'skeleton.ksf'...");
            for (int i = 0; i < 7; ++i)
                lines.push_back("Loading animation 'anim" + std::to_string(i) + ".kaf'...");
            lines.push_back("Loading mesh 'body.kmf'...");
            lines.push_back("Loading material 'skin.krf'...");
            lines.push_back("");
        }
        for (const char* line :
             {"Initialization done.", "", "Quit the demo by pressing 'q' or ESC", ""})
            lines.push_back(line);
        return lines;
    }
    demotest::TempDir dir;
};

// Window pixels (top-down) of a point of the menu, for the window's design size: the menu
// starts at x 412, and its bottom row y 4 (bottom-up) is window row 353.
std::string MenuPoint(int dx, int dy) {
    return std::to_string(412 + dx) + " " + std::to_string(353 - dy);
}

TEST_F(ProgramTest, MenuDragsAndKeysThroughTheEventLoop) {
    // Frames of the script: each event is handled before the next frame is drawn.
    const std::string script =
        "# next character first: the rest acts on the second one\n"
        "1 down left " +
        MenuPoint(110, 10) +
        "\n"
        "1 up left " +
        MenuPoint(110, 10) +
        "\n"
        "2 down left " +
        MenuPoint(10, 240) +
        "\n"  // Idle
        "2 up left " +
        MenuPoint(10, 240) +
        "\n"
        "3 down right " +
        MenuPoint(10, 210) +
        "\n"  // Funky, with the right button
        "3 up right " +
        MenuPoint(10, 210) +
        "\n"
        "4 down left " +
        MenuPoint(80, 145) +
        "\n"  // Motion, then a drag to corner 2
        "5 move " +
        MenuPoint(100, 160) +
        "\n"
        "6 move " +
        MenuPoint(118, 168) +
        "\n"
        "6 up left 0 0\n"
        "7 down left " +
        MenuPoint(10, 80) +
        "\n"  // F/X 1 and F/X 2
        "7 up left 0 0\n"
        "7 down left " +
        MenuPoint(10, 50) +
        "\n"
        "7 up left 0 0\n"
        "8 down left " +
        MenuPoint(10, 20) +
        "\n"  // skeleton, wireframe, light
        "8 up left 0 0\n"
        "8 down middle " +
        MenuPoint(40, 20) +
        "\n"
        "8 up middle 0 0\n"
        "8 down left " +
        MenuPoint(70, 20) +
        "\n"
        "8 up left 0 0\n"
        "9 down left 291 340\n"  // slider at column 147: level 0.5
        "10 move 341 0\n"        // dragged to column 197: 0.25
        "10 up left 341 0\n"
        "11 down right 200 100\n"  // right drag 30 pixels up: distance 260
        "12 move 200 70\n"
        "12 up right 200 70\n"
        "13 down left 200 100\n"  // left drag 30 pixels right: twist -15
        "14 move 230 100\n"
        "14 up left 230 100\n"
        "15 key space\n"
        "20 key q\n";
    demotest::WriteText(dir.path() / "input.txt", script);
    const DemoRun run = RunDemo(dir.path(), {"--frames", "1000", "--fixed-step", "16", "--input",
                                             "input.txt", "--screenshot", "shot.png"});
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.lines.size(), 11 + LoadingLines().size() + 3);
    EXPECT_EQ(run.lines[1], "|                       The Zorva Demo 2.0                       |");
    EXPECT_EQ(std::vector<std::string>(run.lines.begin() + 11, run.lines.end() - 3),
              LoadingLines());
    // 'q' ended the run after frame 20, long before the frame limit.
    EXPECT_EQ(run.lines[run.lines.size() - 3].rfind("20 frames, mean frame time ", 0), 0u)
        << run.lines[run.lines.size() - 3];
    EXPECT_EQ(run.lines[run.lines.size() - 2],
              "Final state: character 2 of 3, motion state 2, blend 0 0 1, level of detail 0.25, "
              "skeleton on, "
              "wireframe on, light off, paused yes, distance 260, tilt -70, twist -15");
    EXPECT_EQ(run.lines.back(), "Screenshot written to shot.png");

    const Picture shot = ReadPNG(dir.path() / "shot.png");
    EXPECT_EQ(shot.width, 544);
    EXPECT_EQ(shot.height, 358);
}

TEST_F(ProgramTest, EscapeEndsTheProgram) {
    demotest::WriteText(dir.path() / "input.txt", "3 key escape\n");
    const DemoRun run = RunDemo(dir.path(), {"--frames", "1000", "--input", "input.txt"});
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines[run.lines.size() - 2].rfind("3 frames, ", 0), 0u);
}

TEST_F(ProgramTest, FrameLimitAndScreenshotOfTheCharacter) {
    const DemoRun run =
        RunDemo(dir.path(), {"--frames", "5", "--fixed-step", "16", "--screenshot", "shot.png"});
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_GE(run.lines.size(), 3u);
    EXPECT_EQ(run.lines[run.lines.size() - 3].rfind("5 frames, mean frame time ", 0), 0u);
    EXPECT_EQ(run.lines[run.lines.size() - 2],
              "Final state: character 1 of 3, motion state 2, blend 0.6 0.1 0.3, level of detail "
              "1, skeleton off, "
              "wireframe off, light on, paused no, distance 270, tilt -70, twist -45");
    const Picture shot = ReadPNG(dir.path() / "shot.png");
    ASSERT_EQ(shot.width, 544);
    ASSERT_EQ(shot.height, 358);
    // The clear colour (0, 0, 0.2) fills the corners; the lit quad lies near the middle.
    EXPECT_EQ(shot.At(272, 2), (std::array<int, 3>{0, 0, 51}));
    int drawn = 0;
    for (int y = 100; y < 260; y += 4)
        for (int x = 180; x < 360; x += 4)
            if (shot.At(x, y) != std::array<int, 3>{0, 0, 51}) ++drawn;
    EXPECT_GT(drawn, 50);
}

// The fixture characters have no legs: key i says so, once, and changes no pixel.
TEST_F(ProgramTest, TiltKeyWithoutLegsChangesNothing) {
    std::vector<Picture> shots;
    for (const char* script : {"", "2 key i\n"}) {
        demotest::WriteText(dir.path() / "input.txt", script);
        const DemoRun run = RunDemo(dir.path(), {"--frames", "10", "--fixed-step", "16", "--input",
                                                 "input.txt", "--screenshot", "shot.png"});
        ASSERT_EQ(run.exitCode, 0);
        const long said = std::count_if(run.lines.begin(), run.lines.end(), [](const auto& line) {
            return line.rfind("This character has no legs to stand on a tilted floor", 0) == 0;
        });
        EXPECT_EQ(said, std::string(script).empty() ? 0 : 1) << script;
        shots.push_back(ReadPNG(dir.path() / "shot.png"));
    }
    EXPECT_TRUE(shots[0].rgb == shots[1].rgb);
}

TEST(Program, NoCharacterEndsWithTheFailureLine) {
    demotest::TempDir empty;
    // An empty data folder: the bundled characters beside the program are not used.
    const DemoRun run = RunDemo(empty.path(), {"--frames", "5", "--data", empty.path().string()});
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), "Initialization of the demo failed.");
    EXPECT_EQ(run.lines[run.lines.size() - 2], "Model initialization failed! (paladin)");
}

// A character whose files the library refuses, or that names no skeleton, is refused as
// a missing one is, through --character and --data alike: with none left, exit 1.
TEST(Program, RefusedCharactersEndWithTheFailureLine) {
    demotest::TempDir dir;
    demotest::WriteCharacter(dir.path(), "zorva");
    // A wrong magic: its first byte overwritten.
    std::fstream(dir.path() / "data" / "zorva" / "anim3.kaf",
                 std::ios::in | std::ios::out | std::ios::binary)
        .put('X');
    demotest::WriteText(dir.path() / "empty.cfg", "# nothing\n");
    const std::string refused = "data\\zorva.cfg line 8: anim3.kaf: ";
    auto has = [](const DemoRun& run, const std::string& start) {
        return std::any_of(run.lines.begin(), run.lines.end(),
                           [&](const std::string& line) { return line.rfind(start, 0) == 0; });
    };
    const DemoRun given = RunDemo(dir.path(), {"--frames", "5", "--character", "data\\zorva.cfg",
                                               "--character", "empty.cfg"});
    EXPECT_EQ(given.exitCode, 1);
    EXPECT_TRUE(has(given, refused));
    EXPECT_TRUE(has(given, "empty.cfg: names no skeleton"));
    EXPECT_EQ(given.lines.back(), "Initialization of the demo failed.");
    const DemoRun data = RunDemo(dir.path(), {"--frames", "5", "--data", "data\\"});
    EXPECT_EQ(data.exitCode, 1);
    EXPECT_TRUE(has(data, refused));
    EXPECT_EQ(data.lines.back(), "Initialization of the demo failed.");
}

TEST(Program, BadArgumentsAreUsageErrors) {
    demotest::TempDir empty;
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--frames", "x"},
                                                      {"--frames", "0"},
                                                      {"--fixed-step"},
                                                      {"--what"}}) {
        EXPECT_EQ(RunDemo(empty.path(), arguments).exitCode, 2) << arguments[0];
    }
    demotest::WriteText(empty.path() / "input.txt", "1 jump\n");
    EXPECT_EQ(RunDemo(empty.path(), {"--input", "input.txt"}).exitCode, 1);
}

}  // namespace
