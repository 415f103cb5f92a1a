// The real program on the bundled characters in data/: each character in a few motion
// states, picked through the menu by scripted clicks, and its last frame checked for a
// character that fills a sensible part of the view (neither lost, tiny, off centre, nor
// cut off by the view's edges).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "demo_run.h"
#include "fixture.h"

namespace {

constexpr int kWidth = 544;  // the GL area at the window's design size
constexpr int kHeight = 358;

using demotest::Picture;
using demotest::ReadPNG;

// Window pixels (top-down) of a point of the menu given bottom-up from the menu's
// bottom edge: the menu starts at x 412 and its bottom row (y 4 bottom-up) is row 353.
std::string MenuPoint(int dx, int dy) {
    return std::to_string(412 + dx) + " " + std::to_string(353 - dy);
}

// The overlays, as window rectangles (left, top, width, height): slider, menu, logo
// (with the frame rate inside it). The mouse marker lies inside the menu and is never
// moved by the scripts.
struct Rect {
    int left, top, width, height;
    bool Contains(int x, int y) const {
        return x >= left && x < left + width && y >= top && y < top + height;
    }
};
constexpr std::array<Rect, 3> kOverlays = {
    {{144, 320, 256, 32}, {412, 100, 128, 256}, {0, 230, 128, 128}}};

bool UnderOverlay(int x, int y) {
    return std::any_of(kOverlays.begin(), kOverlays.end(),
                       [&](const Rect& r) { return r.Contains(x, y); });
}

// What the view shows of the character: the pixels outside the overlays that differ
// from the clear colour (0, 0, 0.2), their share and their bounding box.
struct Coverage {
    double share = 0;
    int left = kWidth, top = kHeight, right = -1, bottom = -1;  // inclusive
    int topRow = 0;            // drawn pixels in the view's top row
    bool onOtherEdge = false;  // a drawn pixel in the outermost columns or the bottom row
};

Coverage Measure(const Picture& shot) {
    Coverage c;
    long drawn = 0, open = 0;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            if (UnderOverlay(x, y)) continue;
            ++open;
            const std::uint8_t* p = &shot.rgb[(static_cast<std::size_t>(y) * shot.width + x) * 3];
            if (p[0] == 0 && p[1] == 0 && p[2] == 51) continue;
            ++drawn;
            c.left = std::min(c.left, x);
            c.right = std::max(c.right, x);
            c.top = std::min(c.top, y);
            c.bottom = std::max(c.bottom, y);
            if (y == 0) ++c.topRow;
            if (x == 0 || x == shot.width - 1 || y == shot.height - 1) c.onOtherEdge = true;
        }
    }
    c.share = static_cast<double>(drawn) / static_cast<double>(open);
    return c;
}

struct Shot {
    const char* name;
    int character;         // 0 zorva, 1 skeleton, 2 paladin: next-character clicks from the first
    const char* pick;      // the menu point clicked once the character is shown, or none
    int state;             // the motion state the run ends in
    int frames;            // the screenshot is the last of them
    bool handsUp = false;  // an action that raises the hands, which may leave the view
};

std::ostream& operator<<(std::ostream& out, const Shot& shot) {
    return out << shot.name;
}

// Menu points (menu-relative, bottom-up): the state buttons, the blend triangle's corners
// (walk, jog, run), the two actions (wave, jump).
const char* const kIdle = "10 240";
const char* const kFunky = "10 210";
const char* const kWalk = "42 168";
const char* const kJog = "80 102";
const char* const kRun = "118 168";
const char* const kWave = "10 80";
const char* const kJump = "10 50";

// Frame counts: a state fades in over 0.3 s (19 frames of 16 ms) after the clicks; the
// jump (1.8 s) is caught near the top of its leap, about 0.85 s after it starts, and the
// wave (2.4 s) with the arm raised.
const Shot kShots[] = {
    {"zorva_start", 0, nullptr, 2, 30},      {"zorva_idle", 0, kIdle, 0, 40},
    {"zorva_jump", 0, kJump, 2, 56, true},   {"skeleton_funky", 1, kFunky, 1, 45},
    {"skeleton_walk", 1, kWalk, 2, 40},      {"skeleton_wave", 1, kWave, 2, 70, true},
    {"paladin_idle", 2, kIdle, 0, 40},       {"paladin_jog", 2, kJog, 2, 40},
    {"paladin_run", 2, kRun, 2, 45},         {"paladin_wave", 2, kWave, 2, 60, true},
    {"paladin_jump", 2, kJump, 2, 56, true},
};

class ContentTest : public ::testing::TestWithParam<Shot> {};

TEST_P(ContentTest, CharacterFillsTheView) {
    const Shot& shot = GetParam();
    demotest::TempDir dir;
    std::ostringstream script;
    int frame = 1;
    for (int i = 0; i < shot.character; ++i, ++frame)
        script << frame << " down left " << MenuPoint(110, 10) << "\n" << frame << " up left 0 0\n";
    if (shot.pick != nullptr) {
        int dx = 0, dy = 0;
        std::istringstream(shot.pick) >> dx >> dy;
        script << frame << " down left " << MenuPoint(dx, dy) << "\n" << frame << " up left 0 0\n";
    }
    demotest::WriteText(dir.path() / "input.txt", script.str());
    const std::filesystem::path png = dir.path() / "shot.png";
    // From the repository root, where data/ lies.
    const demotest::DemoRun run =
        demotest::RunDemo(ZORVA_DEMO, KYNEMA_SOURCE_DIR,
                          {"--frames", std::to_string(shot.frames), "--fixed-step", "16", "--input",
                           (dir.path() / "input.txt").string(), "--screenshot", png.string()});
    ASSERT_EQ(run.exitCode, 0);

    // The clicks reached the menu: the run ends on the chosen character and state.
    std::string state;
    for (const std::string& line : run.lines)
        if (line.rfind("Final state: ", 0) == 0) state = line;
    const std::string expected = "Final state: character " + std::to_string(shot.character + 1) +
                                 " of 3, motion state " + std::to_string(shot.state) + ",";
    ASSERT_EQ(state.rfind(expected, 0), 0u) << state;

    const Picture picture = ReadPNG(png);
    ASSERT_EQ(picture.width, kWidth);
    ASSERT_EQ(picture.height, kHeight);
    const Coverage c = Measure(picture);
    const int width = c.right - c.left + 1;
    const int height = c.bottom - c.top + 1;
    const double centreX = (c.left + c.right) / 2.0;
    const double centreY = (c.top + c.bottom) / 2.0;
    SCOPED_TRACE(testing::Message()
                 << "share " << c.share << ", box x " << c.left << ".." << c.right << " y " << c.top
                 << ".." << c.bottom << ", top row " << c.topRow);
    EXPECT_GT(c.share, 0.03);
    EXPECT_LT(c.share, 0.35);
    EXPECT_FALSE(c.onOtherEdge);
    // Raised hands may reach past the top edge, but nothing as wide as a head between the
    // arms; a figure at rest stays wholly in view.
    EXPECT_LT(c.topRow, shot.handsUp ? 48 : 1);
    // A standing figure: taller than wide, a good part of the view's height.
    EXPECT_GT(height, kHeight * 2 / 5);
    EXPECT_GT(width, kWidth / 12);
    EXPECT_LT(width, kWidth * 3 / 4);
    // Roughly centred: the menu on the right and the logo and slider below take room,
    // so the free view's middle lies a little left of and above the window's.
    EXPECT_GT(centreX, kWidth * 0.3);
    EXPECT_LT(centreX, kWidth * 0.65);
    EXPECT_GT(centreY, kHeight * 0.25);
    EXPECT_LT(centreY, kHeight * 0.7);
}

std::string ShotName(const testing::TestParamInfo<Shot>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(BundledCharacters, ContentTest, ::testing::ValuesIn(kShots), ShotName);

}  // namespace
