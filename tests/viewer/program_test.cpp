// SPDX-License-Identifier: MIT
// kynema-viewer as a user runs it, offscreen: each bundled character's picture has a
// soft shadow on the ground under its feet and anti-aliased edges; the panels are
// drawn; a script scrubs to the pose that kynema-tool play gives for the same
// commands; the shader and the library skin to the same picture; bad command lines
// and scripts are refused.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "demo_run.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using demotest::Picture;

constexpr int kWidth = 480, kHeight = 320;

// A fresh folder per test and process (the Debug and Release suites may run at once),
// for the scripts and pictures.
fs::path Folder() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "_" + test->name();
    std::replace(name.begin(), name.end(), '/', '_');
    const fs::path folder =
        fs::temp_directory_path() / ("kynema_viewer_tests_" + std::to_string(getpid())) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

fs::path Write(const fs::path& file, const std::string& text) {
    std::ofstream(file) << text;
    return file;
}

std::string Character(const std::string& name) {
    return std::string(KYNEMA_SOURCE_DIR) + "/data/" + name + ".cfg";
}

demotest::DemoRun RunViewer(const fs::path& folder, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(),
                     {"--size", std::to_string(kWidth) + "x" + std::to_string(kHeight)});
    return demotest::RunDemo(KYNEMA_VIEWER, folder, arguments);
}

// kynema-tool play CONFIG < script, its standard output by line.
std::vector<std::string> RunPlay(const fs::path& folder, const std::string& config,
                                 const fs::path& script) {
    const std::string command =
        std::string(KYNEMA_TOOL) + " play '" + config + "' < '" + script.string() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    std::string text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0);
    (void)folder;
    std::vector<std::string> lines;
    std::istringstream input(text);
    for (std::string line; std::getline(input, line);) lines.push_back(line);
    return lines;
}

int Luminance(const std::array<int, 3>& c) {
    return (2 * c[0] + 5 * c[1] + c[2]) / 8;
}

int Difference(const std::array<int, 3>& a, const std::array<int, 3>& b) {
    return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

// The lowest joint on screen: where the feet are.
std::array<float, 2> Feet(const std::string& jointsLine) {
    std::array<float, 2> feet{0.0f, -1.0f};
    std::istringstream input(jointsLine.substr(jointsLine.find("[[") + 1));
    char c = 0;
    float x = 0, y = 0;
    while (input >> c && c == '[' && input >> x >> c >> y >> c) {
        if (y > feet[1]) feet = {x, y};
        input >> c;  // ',' or ']'
        if (c == ']') break;
    }
    return feet;
}

class BundledCharacterTest : public testing::TestWithParam<const char*> {};

// The shadow: ground pixels near the feet lose light when the shadow is on, ground far
// from them does not. Ground pixels are those that change when the ground is hidden.
// The edges: where the figure meets the plain background (ground hidden), most border
// pixels are blends of the two, as multisampling makes them.
TEST_P(BundledCharacterTest, ShadowUnderTheFeetAndSmoothEdges) {
    const fs::path folder = Folder();
    const fs::path script = Write(folder / "look.txt",
                                  "blend 0 1 0\n"
                                  "update 0\n"
                                  "update 0.5\n"
                                  "toggle panels\n"
                                  "screenshot shadow.png\n"
                                  "joints\n"
                                  "toggle shadows\n"
                                  "screenshot plain.png\n"
                                  "toggle ground\n"
                                  "screenshot figure.png\n");
    const demotest::DemoRun run = RunViewer(folder, {"--script", script, Character(GetParam())});
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.lines.size(), 1u);
    const Picture shadow = demotest::ReadPNG(folder / "shadow.png");
    const Picture plain = demotest::ReadPNG(folder / "plain.png");
    const Picture figure = demotest::ReadPNG(folder / "figure.png");
    ASSERT_EQ(shadow.width, kWidth);
    const std::array<float, 2> feet = Feet(run.lines[0]);
    ASSERT_GT(feet[1], 0.0f);

    double nearLoss = 0.0, farLoss = 0.0;
    int nearCount = 0, farCount = 0;
    const float nearRadius = 0.12f * kHeight, farRadius = 0.4f * kHeight;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if (Difference(plain.At(x, y), figure.At(x, y)) < 6) continue;  // not ground
            const float d = std::hypot(x - feet[0], y - feet[1]);
            const int loss = Luminance(plain.At(x, y)) - Luminance(shadow.At(x, y));
            if (d < nearRadius) {
                nearLoss += loss;
                ++nearCount;
            } else if (d > farRadius) {
                farLoss += loss;
                ++farCount;
            }
        }
    ASSERT_GT(nearCount, 100);
    ASSERT_GT(farCount, 1000);
    EXPECT_GT(nearLoss / nearCount, 4.0) << "no shadow on the ground near the feet";
    EXPECT_LT(farLoss / farCount, 1.0) << "the shadow darkens ground far from the figure";

    int border = 0, blended = 0;
    for (int y = 0; y < kHeight; ++y) {
        const std::array<int, 3> background = figure.At(0, y);
        auto isBackground = [&](int x) { return Difference(figure.At(x, y), background) <= 3; };
        for (int x = 1; x + 2 < kWidth; ++x) {
            // A figure pixel right of the background: between the two, or the figure?
            if (!isBackground(x - 1) || isBackground(x) || isBackground(x + 1)) continue;
            const std::array<int, 3> inside = figure.At(x + 2, y), edge = figure.At(x, y);
            int spread = 0, offset = 0;
            for (int c = 0; c < 3; ++c) {
                if (std::abs(inside[c] - background[c]) > std::abs(spread)) {
                    spread = inside[c] - background[c];
                    offset = edge[c] - background[c];
                }
            }
            if (std::abs(spread) < 40) continue;  // too little contrast to tell
            ++border;
            const double t = static_cast<double>(offset) / spread;
            if (t > 0.1 && t < 0.9) ++blended;
        }
    }
    ASSERT_GT(border, 20);
    EXPECT_GT(blended, border / 3) << blended << " of " << border << " edge pixels blended";
}

INSTANTIATE_TEST_SUITE_P(Viewer, BundledCharacterTest,
                         testing::Values("zorva", "skeleton", "paladin"));

TEST(ViewerTest, PanelsAreDrawnOverTheScene) {
    const fs::path folder = Folder();
    const fs::path script = Write(folder / "panels.txt",
                                  "screenshot with.png\ntoggle panels\nscreenshot without.png\n");
    ASSERT_EQ(RunViewer(folder, {"--script", script, Character("skeleton")}).exitCode, 0);
    const Picture with = demotest::ReadPNG(folder / "with.png");
    const Picture without = demotest::ReadPNG(folder / "without.png");
    // The characters panel at the top left, the view panel at the top right.
    for (const int left : {0, kWidth - 120}) {
        int changed = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = left; x < left + 120; ++x)
                changed += Difference(with.At(x, y), without.At(x, y)) > 30;
        EXPECT_GT(changed, 40 * 120 / 2) << "no panel at x " << left;
    }
}

// A configuration dropped on the window, as the window system reports it, joins the
// figures on the stage and is drawn.
TEST(ViewerTest, DroppedConfigurationIsShown) {
    const fs::path folder = Folder();
    const fs::path script = Write(
        folder / "drop.txt", "toggle panels\nscreenshot before.png\ndrop " + Character("skeleton") +
                                 "\nscreenshot after.png\nselect 1\njoints\n");
    const demotest::DemoRun run = RunViewer(folder, {"--script", script, Character("zorva")});
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.lines.size(), 1u);
    const Picture before = demotest::ReadPNG(folder / "before.png");
    const Picture after = demotest::ReadPNG(folder / "after.png");
    // The skeleton's joints are in the view, and the picture changed around them.
    const std::array<float, 2> feet = Feet(run.lines[0]);
    EXPECT_GT(feet[0], 0.0f);
    EXPECT_LT(feet[0], kWidth);
    int changed = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            changed += Difference(before.At(x, y), after.At(x, y)) > 30;
    EXPECT_GT(changed, kWidth * kHeight / 100);
}

constexpr const char* kScene = "/usr/share/assimp/models/X/Testwuson.X";  // assimp-testmodels

// A scene dropped on the window is imported in the background, then shown: its 40 bones
// join the stage and the picture changes where they stand.
TEST(ViewerTest, DroppedSceneIsImportedAndShown) {
    const fs::path folder = Folder();
    const fs::path script = Write(
        folder / "import.txt", std::string("toggle panels\nscreenshot before.png\ndrop ") + kScene +
                                   "\nwait\nscreenshot after.png\nselect 1\njoints\n");
    const demotest::DemoRun run = RunViewer(folder, {"--script", script, Character("skeleton")});
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(std::count(run.lines[0].begin(), run.lines[0].end(), '['), 1 + 40);
    const Picture before = demotest::ReadPNG(folder / "before.png");
    const Picture after = demotest::ReadPNG(folder / "after.png");
    int changed = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            changed += Difference(before.At(x, y), after.At(x, y)) > 30;
    EXPECT_GT(changed, kWidth * kHeight / 50);
}

// The absolute translation of bone `id` in a "bones" line.
std::array<float, 3> AbsoluteTranslation(const std::string& bones, int id) {
    size_t at = 0;
    for (int i = 0; i <= id; ++i) at = bones.find("\"absoluteTranslation\":[", at) + 1;
    std::array<float, 3> t{};
    std::sscanf(bones.c_str() + at + std::strlen("absoluteTranslation\":["), "%f,%f,%f", &t[0],
                &t[1], &t[2]);
    return t;
}

// The tilted floor: feet with names the viewer knows stand on it; a figure whose feet
// it cannot name gets the legs panel (never nothing), and legs chosen there stand too.
TEST(ViewerTest, TiltedFloorStandsTheFeetOrAsksForTheLegs) {
    const fs::path folder = Folder();
    const fs::path script =
        Write(folder / "floor.txt",
              std::string("blend walk 1 0\nupdate 0\nupdate 0.3\nlegs\nbones\n"
                          "toggle ik\nupdate 0\nupdate 0\nbones\n"
                          "drop ") +
                  kScene +
                  "\nwait\nselect 1\nblend 0 1 0\nupdate 0\nupdate 0.3\n"
                  "screenshot asked.png\nlegs\n"
                  "legs HindLeg_L_04 HindLeg_L_03\nlegs\n"
                  "legs HindLeg_L_04 HindLeg_R_04\nupdate 0\nscreenshot chosen.png\nlegs\n");
    const demotest::DemoRun run = RunViewer(folder, {"--script", script, Character("zorva")});
    ASSERT_EQ(run.exitCode, 1);  // the refused choice, after the script went on
    ASSERT_EQ(run.lines.size(), 6u);
    EXPECT_EQ(run.lines[0], "{\"legs\":[19,23],\"hips\":0}");
    // Each ankle keeps its height above the floor, which rises toward -y by 12 degrees.
    const double angle = 12.0 * std::acos(-1.0) / 180.0;
    for (int foot : {19, 23}) {
        const std::array<float, 3> flat = AbsoluteTranslation(run.lines[1], foot);
        const std::array<float, 3> tilted = AbsoluteTranslation(run.lines[2], foot);
        const double expected = -flat[1] * std::tan(angle) + flat[2] / std::cos(angle);
        EXPECT_NEAR(tilted[2], expected, 0.05 * std::abs(flat[2]) + 0.5) << "foot " << foot;
    }
    EXPECT_EQ(run.lines[3], "{\"legs\":null}");
    EXPECT_EQ(run.lines[4], "{\"legs\":null}");  // two feet of one leg are refused
    EXPECT_EQ(run.lines[5], "{\"legs\":[16,20],\"hips\":6}");
    // The legs panel in the middle of the view while it asks, gone once they are chosen.
    const Picture asked = demotest::ReadPNG(folder / "asked.png");
    const Picture chosen = demotest::ReadPNG(folder / "chosen.png");
    int changed = 0;
    for (int y = kHeight / 3; y < kHeight / 2; ++y)
        for (int x = kWidth / 3; x < 2 * kWidth / 3; ++x)
            changed += Difference(asked.At(x, y), chosen.At(x, y)) > 30;
    EXPECT_GT(changed, kWidth * kHeight / 36 / 2);
}

// Scrubbing in a script: the same lines in kynema-tool play print the same bones.
TEST(ViewerTest, ScriptedScrubbingGivesThePoseThatPlayGives) {
    const fs::path folder = Folder();
    const std::string commands =
        "blend walk 1 0\nupdate 0\nupdate 0.3\nbones\n"
        "seek walk 0.55\nupdate 0\nbones\n"
        "pause walk\nupdate 0.2\nbones\n"
        "resume walk\nspeed walk -1\nupdate 0.1\nbones\n"
        "action wave 0.1 0.1\nupdate 0.25\nmixer\nbones\n";
    const fs::path script = Write(folder / "scrub.txt", commands);
    const demotest::DemoRun run = RunViewer(folder, {"--script", script, Character("zorva")});
    ASSERT_EQ(run.exitCode, 0);
    const std::vector<std::string> expected = RunPlay(folder, Character("zorva"), script);
    ASSERT_EQ(expected.size(), 6u);
    EXPECT_EQ(run.lines, expected);
}

TEST(ViewerTest, ShaderAndLibrarySkinTheSamePicture) {
    const fs::path folder = Folder();
    const fs::path script = Write(folder / "pose.txt",
                                  "blend run 1 0\nupdate 0\nupdate 0.4\ntoggle panels\n"
                                  "toggle wireframe\nscreenshot shot.png\n");
    std::vector<Picture> pictures;
    for (const char* skinning : {"", "--cpu-skinning", "--float-skinning"}) {
        std::vector<std::string> arguments = {"--script", script, Character("paladin")};
        if (*skinning != '\0') arguments.push_back(skinning);
        ASSERT_EQ(RunViewer(folder, arguments).exitCode, 0);
        pictures.push_back(demotest::ReadPNG(folder / "shot.png"));
    }
    for (size_t library : {1, 2}) {
        int differing = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                differing += Difference(pictures[0].At(x, y), pictures[library].At(x, y)) > 16;
        EXPECT_LT(differing, kWidth * kHeight / 100) << library;
    }
}

// Exit status 2 for what the program cannot take, before or while it runs.
TEST(ViewerTest, RefusesBadCommandLinesAndScripts) {
    const fs::path folder = Folder();
    const fs::path unknown = Write(folder / "unknown.txt", "update 0\nfly away\n");
    const fs::path badCamera = Write(folder / "camera.txt", "camera 10 twenty 3\n");
    // An operation that fails (no such animation) is noted, the script goes on: exit 1.
    const fs::path failing = Write(folder / "failing.txt", "blend fly 1 0\nupdate 0\n");
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
    } cases[] = {
        {{"--frames"}, 2},
        {{"--frames", "many"}, 2},
        {{"--size", "640"}, 2},
        {{"--colour"}, 2},
        {{"--script", (folder / "missing.txt").string()}, 2},
        {{"--script", unknown.string(), Character("skeleton")}, 2},
        {{"--script", badCamera.string(), Character("skeleton")}, 2},
        {{"--script", failing.string(), Character("skeleton")}, 1},
        {{"--frames", "1", (folder / "nothing.cfg").string()}, 1},
    };
    for (const auto& c : cases) {
        std::string text;
        for (const std::string& a : c.arguments) text += a + " ";
        EXPECT_EQ(RunViewer(folder, c.arguments).exitCode, c.exitCode) << text;
    }
}

}  // namespace
