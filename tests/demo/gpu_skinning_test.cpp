// SPDX-License-Identifier: MIT
// The program with --gpu-skinning against the CPU path: each bundled character, in
// the same frame of the same run, lit and in wireframe, and with its feet stood on the
// tilted floor, must give the same picture
// within float rounding: only pixels on the edge of a triangle, where a vertex
// placed a rounding away puts them on the other side, may differ much.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "demo_run.h"
#include "fixture.h"

namespace {

using demotest::Picture;

struct Case {
    const char* name;
    int character;  // next-character clicks from the first
    bool wireframe;
    bool tilted = false;  // the floor tilted (key i): the feet stood on it by IK
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << c.name;
}

// The menu's next-character and wireframe points (menu-relative, bottom-up).
std::string Click(int frame, int dx, int dy) {
    const std::string point = std::to_string(412 + dx) + " " + std::to_string(353 - dy);
    return std::to_string(frame) + " down left " + point + "\n" + std::to_string(frame) +
           " up left 0 0\n";
}

Picture Shot(const Case& c, bool gpu, std::vector<std::string>& lines) {
    demotest::TempDir dir;
    std::string script;
    int frame = 1;
    for (int i = 0; i < c.character; ++i) script += Click(frame++, 110, 10);
    if (c.wireframe) script += Click(frame++, 40, 20);
    if (c.tilted) script += std::to_string(frame++) + " key i\n";
    demotest::WriteText(dir.path() / "input.txt", script);
    std::vector<std::string> arguments = {"--frames",     "30",
                                          "--fixed-step", "16",
                                          "--input",      (dir.path() / "input.txt").string(),
                                          "--screenshot", (dir.path() / "shot.png").string()};
    if (gpu) arguments.push_back("--gpu-skinning");
    const demotest::DemoRun run = demotest::RunDemo(ZORVA_DEMO, KYNEMA_SOURCE_DIR, arguments);
    EXPECT_EQ(run.exitCode, 0);
    lines = run.lines;
    return demotest::ReadPNG(dir.path() / "shot.png");
}

class GpuSkinningTest : public ::testing::TestWithParam<Case> {};

TEST_P(GpuSkinningTest, SamePictureAsTheCpuPath) {
    std::vector<std::string> cpuLines, gpuLines;
    const Picture cpu = Shot(GetParam(), false, cpuLines);
    const Picture gpu = Shot(GetParam(), true, gpuLines);
    // The shader was used: nothing said it fell back.
    for (const std::string& line : gpuLines)
        EXPECT_EQ(line.find("Skinning on the CPU"), std::string::npos) << line;
    ASSERT_EQ(gpu.width, cpu.width);
    ASSERT_EQ(gpu.height, cpu.height);
    int character = 0, near = 0, far = 0;
    for (int y = 0; y < cpu.height; ++y)
        for (int x = 0; x < cpu.width; ++x) {
            const auto a = cpu.At(x, y), b = gpu.At(x, y);
            // Between the logo, the menu and the slider only the character is drawn.
            if (x >= 140 && x < 400 && y < 310 && a != std::array<int, 3>{0, 0, 51}) ++character;
            int most = 0;
            for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(a[c] - b[c]));
            if (most > 0 && most <= 3) ++near;
            if (most > 3) ++far;
        }
    EXPECT_GT(character, 2000);
    // Colours within a few levels of rounding; whole pixels moved only on edges.
    EXPECT_LT(far, character / 100) << near << " pixels within 3 levels";
}

INSTANTIATE_TEST_SUITE_P(Characters, GpuSkinningTest,
                         ::testing::Values(Case{"zorva", 0, false}, Case{"skeleton", 1, false},
                                           Case{"paladin", 2, false},
                                           Case{"paladin_wireframe", 2, true},
                                           Case{"skeleton_tilted", 1, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
