// SPDX-License-Identifier: MIT
// The real program on the bundled characters in data/: each character in a few motion
// states, picked through the menu by scripted clicks, and its last frame checked for a
// character that fills a sensible part of the view (neither lost, tiny, off centre, nor
// cut off by the view's edges); the paladin's surcoat checked for showing through the
// steel above it over a range of frames in every state; and every character at reduced
// levels of detail checked for dark or missing faces against its full level.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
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

// Clicks that bring up a character (next-character clicks from the first), pick a menu
// point if one is given and, if the level is below 1, set it with the slider.
std::string Script(int character, const char* pick, float level = 1.0f) {
    std::ostringstream script;
    int frame = 1;
    auto click = [&](const std::string& point) {
        script << frame << " down left " << point << "\n" << frame << " up left 0 0\n";
        ++frame;
    };
    for (int i = 0; i < character; ++i) click(MenuPoint(110, 10));
    if (pick != nullptr) {
        int dx = 0, dy = 0;
        std::istringstream(pick) >> dx >> dy;
        click(MenuPoint(dx, dy));
    }
    // The slider reads (247 - x) / 200 from its left edge at x 144, rows 320 to 351.
    if (level < 1.0f) click(std::to_string(144 + 247 - std::lround(200 * level)) + " 336");
    return script.str();
}

// Runs the program from the repository root, where data/ lies, for `frames` frames of
// 16 ms and returns its last frame and its final state line.
Picture RunShot(const std::string& script, int frames, std::string& state) {
    demotest::TempDir dir;
    demotest::WriteText(dir.path() / "input.txt", script);
    const std::filesystem::path png = dir.path() / "shot.png";
    const demotest::DemoRun run =
        demotest::RunDemo(ZORVA_DEMO, KYNEMA_SOURCE_DIR,
                          {"--frames", std::to_string(frames), "--fixed-step", "16", "--input",
                           (dir.path() / "input.txt").string(), "--screenshot", png.string()});
    EXPECT_EQ(run.exitCode, 0);
    state.clear();
    for (const std::string& line : run.lines)
        if (line.rfind("Final state: ", 0) == 0) state = line;
    Picture picture = ReadPNG(png);
    EXPECT_EQ(picture.width, kWidth);
    EXPECT_EQ(picture.height, kHeight);
    return picture;
}

class ContentTest : public ::testing::TestWithParam<Shot> {};

TEST_P(ContentTest, CharacterFillsTheView) {
    const Shot& shot = GetParam();
    std::string state;
    const Picture picture = RunShot(Script(shot.character, shot.pick), shot.frames, state);

    // The clicks reached the menu: the run ends on the chosen character and state.
    const std::string expected = "Final state: character " + std::to_string(shot.character + 1) +
                                 " of 3, motion state " + std::to_string(shot.state) + ",";
    ASSERT_EQ(state.rfind(expected, 0), 0u) << state;

    ASSERT_EQ(picture.width, kWidth);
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

// ---- The paladin's surcoat over its breastplate ----------------------------------------

// The surcoat's red cloth (the shield and the crest share it), unlike steel, gold trim
// and background.
bool Cloth(const std::array<int, 3>& p) {
    return p[0] > 40 && p[0] > 2 * p[1] && p[0] > 2 * p[2];
}

// The 8-connected pieces of cloth: a piece id per pixel (-1 elsewhere) and each piece's
// size. The surcoat is the largest piece.
struct ClothPieces {
    std::vector<int> piece;
    std::vector<int> sizes;
    int surcoat = -1;
    int At(const Picture& shot, int x, int y) const {
        return piece[static_cast<std::size_t>(y) * shot.width + x];
    }
};

ClothPieces FindCloth(const Picture& shot) {
    ClothPieces c;
    std::vector<int>& piece = c.piece;
    std::vector<int>& sizes = c.sizes;
    piece.assign(static_cast<std::size_t>(shot.width) * shot.height, -1);
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * shot.width + x;
            if (piece[at] >= 0 || UnderOverlay(x, y) || !Cloth(shot.At(x, y))) continue;
            const int id = static_cast<int>(sizes.size());
            sizes.push_back(0);
            std::vector<std::pair<int, int>> todo = {{x, y}};
            piece[at] = id;
            while (!todo.empty()) {
                const auto [px, py] = todo.back();
                todo.pop_back();
                ++sizes[id];
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = px + dx, ny = py + dy;
                        if (nx < 0 || ny < 0 || nx >= shot.width || ny >= shot.height) continue;
                        const std::size_t n = static_cast<std::size_t>(ny) * shot.width + nx;
                        if (piece[n] >= 0 || UnderOverlay(nx, ny) || !Cloth(shot.At(nx, ny)))
                            continue;
                        piece[n] = id;
                        todo.emplace_back(nx, ny);
                    }
                }
            }
        }
    }
    if (!sizes.empty())
        c.surcoat = static_cast<int>(std::max_element(sizes.begin(), sizes.end()) - sizes.begin());
    return c;
}

// Cloth pixels that show inside the breastplate: the band of rows above the surcoat's
// top edge, in the columns where that edge crosses the chest. Other pieces as large as
// the surcoat (the shield) are never slivers showing through, smaller ones in that band
// are.
int ClothInBreastplate(const Picture& shot) {
    constexpr int kBand = 30;      // rows above the surcoat's edge: the breastplate
    constexpr int kEdgeRows = 15;  // the edge's columns: within this of its highest point
    constexpr int kLargePiece = 500;
    const ClothPieces cloth = FindCloth(shot);
    if (cloth.surcoat < 0) return 0;
    std::vector<int> edge(shot.width, shot.height);  // the surcoat's top row per column
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            if (cloth.At(shot, x, y) == cloth.surcoat) edge[x] = std::min(edge[x], y);
    const int highest = *std::min_element(edge.begin(), edge.end());
    int count = 0;
    for (int x = 0; x < shot.width; ++x) {
        if (edge[x] > highest + kEdgeRows) continue;
        for (int y = std::max(0, edge[x] - kBand); y < edge[x]; ++y) {
            const int id = cloth.At(shot, x, y);
            if (id >= 0 && cloth.sizes[id] < kLargePiece) ++count;
        }
    }
    return count;
}

// The light stands at the eye, so a face seen from the side its normals turn away from
// gets the ambient light alone: the surcoat's red cloth and gold hem render nearly black,
// a dim red or ochre. Only the surcoat is an open surface whose inside can be seen; the
// shield and the crest are closed, and steel greys stay neutral.
int UnlitCloth(const Picture& shot) {
    int count = 0;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            if (UnderOverlay(x, y)) continue;
            const std::array<int, 3> p = shot.At(x, y);
            if (std::max({p[0], p[1], p[2]}) <= 14 && p[0] >= 4 && p[0] > p[1] && p[0] >= 3 * p[2])
                ++count;
        }
    }
    return count;
}

struct State {
    const char* name;
    const char* pick;  // the menu point that starts it
};

std::ostream& operator<<(std::ostream& out, const State& state) {
    return out << state.name;
}

const State kPaladinStates[] = {{"idle", kIdle}, {"funky", kFunky}, {"walk", kWalk}, {"jog", kJog},
                                {"run", kRun},   {"wave", kWave},   {"jump", kJump}};

class SurcoatTest : public ::testing::TestWithParam<State> {};

// Two surfaces too close together, or crossing as the body moves, let the surcoat show
// through the breastplate as a ragged red band that changes from frame to frame.
TEST_P(SurcoatTest, NeverShowsThroughTheBreastplate) {
    for (int frames : {30, 50, 70, 90}) {
        std::string state;
        const Picture shot = RunShot(Script(2, GetParam().pick), frames, state);
        ASSERT_EQ(state.rfind("Final state: character 3 of 3,", 0), 0u) << state;
        EXPECT_EQ(ClothInBreastplate(shot), 0) << "frame " << frames;
    }
}

// Seen from below (the view dragged to tilt 65 degrees further back), every state shows
// the surcoat's inside round the legs, most of it where a thigh lifts the skirt or the
// jump's crouch and tuck fold it: cloth that must be lit as cloth, not left dark. Some
// unlit pixels remain along every outline (about 50 a frame, the shield's and the
// crest's too); a dark inside adds hundreds a frame.
TEST_P(SurcoatTest, InsideIsLitWhereItShows) {
    const std::string fromBelow = "10 down left 200 150\n11 move 200 85\n12 up left 200 85\n";
    int unlit = 0;
    for (int frames : {30, 50, 70, 90}) {
        std::string state;
        const Picture shot = RunShot(Script(2, GetParam().pick) + fromBelow, frames, state);
        ASSERT_NE(state.find("tilt -135,"), std::string::npos) << state;
        unlit += UnlitCloth(shot);
    }
    EXPECT_LE(unlit, 800);
}

// Steel that shows through the surcoat where it folds: small pieces of grey, each
// wholly inside the cloth, every pixel round it red or the dark of a crease. The pieces
// of armour in front of the surcoat (a hand, a forearm) are larger, and meet the
// background or the steel beyond.
int SteelThroughTheCloth(const Picture& shot) {
    constexpr int kSliver = 40;  // pixels: a hand is larger
    auto steel = [](const std::array<int, 3>& p) {
        const int high = std::max({p[0], p[1], p[2]}), low = std::min({p[0], p[1], p[2]});
        return high > 60 && high - low < 30;
    };
    auto crease = [](const std::array<int, 3>& p) { return std::max({p[0], p[1], p[2]}) < 40; };
    std::vector<bool> seen(static_cast<std::size_t>(shot.width) * shot.height, false);
    int count = 0;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            if (seen[static_cast<std::size_t>(y) * shot.width + x] || UnderOverlay(x, y) ||
                !steel(shot.At(x, y)))
                continue;
            std::vector<std::pair<int, int>> todo = {{x, y}};
            seen[static_cast<std::size_t>(y) * shot.width + x] = true;
            int size = 0;
            bool enclosed = true, byCloth = false;
            while (!todo.empty()) {
                const auto [px, py] = todo.back();
                todo.pop_back();
                ++size;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = px + dx, ny = py + dy;
                        if (nx < 0 || ny < 0 || nx >= shot.width || ny >= shot.height ||
                            UnderOverlay(nx, ny)) {
                            enclosed = false;
                            continue;
                        }
                        const std::size_t n = static_cast<std::size_t>(ny) * shot.width + nx;
                        const std::array<int, 3> p = shot.At(nx, ny);
                        if (steel(p)) {
                            if (!seen[n]) {
                                seen[n] = true;
                                todo.emplace_back(nx, ny);
                            }
                        } else if (Cloth(p)) {
                            byCloth = true;
                        } else if (!crease(p)) {
                            enclosed = false;
                        }
                    }
                }
            }
            if (enclosed && byCloth && size < kSliver) count += size;
        }
    }
    return count;
}

// The jump's crouch and its landing fold the skirt forward over the thighs, the most a
// motion bends the hips: the steel of the thighs' tops stays under the cloth, at the
// full level and a reduced one.
TEST(SurcoatTest, ThighsStayUnderTheSkirtInTheCrouch) {
    for (float level : {1.0f, 0.25f}) {
        for (int frames : {23, 26, 29, 78, 81, 84, 87}) {
            std::string state;
            const Picture shot = RunShot(Script(2, kJump, level), frames, state);
            EXPECT_EQ(SteelThroughTheCloth(shot), 0) << "level " << level << ", frame " << frames;
        }
    }
}

std::string StateName(const testing::TestParamInfo<State>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Paladin, SurcoatTest, ::testing::ValuesIn(kPaladinStates), StateName);

// ---- Reduced levels of detail -----------------------------------------------------------

// A face whose vertex normals point away from the light renders nearly black; a face
// that is gone leaves the background. Both against the same view at the full level.
struct Lighting {
    long drawn = 0;  // pixels of the figure
    long black = 0;  // of them, nearly black
};

Lighting MeasureLighting(const Picture& shot) {
    Lighting l;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            if (UnderOverlay(x, y)) continue;
            const std::array<int, 3> p = shot.At(x, y);
            if (p[0] == 0 && p[1] == 0 && p[2] == 51) continue;
            ++l.drawn;
            if (std::max({p[0], p[1], p[2]}) < 10) ++l.black;
        }
    }
    return l;
}

struct Figure {
    const char* name;
    int character;
};

std::ostream& operator<<(std::ostream& out, const Figure& figure) {
    return out << figure.name;
}

const Figure kFigures[] = {{"zorva", 0}, {"skeleton", 1}, {"paladin", 2}};

class LevelOfDetailTest : public ::testing::TestWithParam<Figure> {};

TEST_P(LevelOfDetailTest, CoarseLevelsKeepTheirFacesAndLight) {
    const int character = GetParam().character;
    std::string state;
    const Lighting full = MeasureLighting(RunShot(Script(character, kIdle), 40, state));
    ASSERT_GT(full.drawn, 2000);
    for (float level : {0.5f, 0.25f, 0.0f}) {
        const Lighting reduced =
            MeasureLighting(RunShot(Script(character, kIdle, level), 40, state));
        std::ostringstream lod;
        lod << "level of detail " << level << ",";
        ASSERT_NE(state.find(lod.str()), std::string::npos) << state;
        SCOPED_TRACE(testing::Message()
                     << "level " << level << ": " << reduced.drawn << " pixels drawn, "
                     << reduced.black << " black; full: " << full.drawn << ", " << full.black);
        // The silhouette stays: limbs and head neither thin out nor lose faces.
        EXPECT_GT(reduced.drawn, full.drawn * 95 / 100);
        // No face turns dark: at most a few more black pixels than the full level has
        // (visor slits, eye sockets, shading at the outline).
        EXPECT_LT(static_cast<double>(reduced.black - full.black) / full.drawn, 0.005);
    }
}

// The legs bend most in the run, where faces across a knee would cut through it at a
// coarse level and turn dark: the lower half of the figure, in which a level near the
// coarsest keeps the share of black pixels of the full level.
double BlackShareOfTheLegs(const Picture& shot) {
    const Coverage figure = Measure(shot);
    long drawn = 0, black = 0;
    for (int y = (figure.top + figure.bottom) / 2; y <= figure.bottom; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            if (UnderOverlay(x, y)) continue;
            const std::array<int, 3> p = shot.At(x, y);
            if (p[0] == 0 && p[1] == 0 && p[2] == 51) continue;
            ++drawn;
            if (std::max({p[0], p[1], p[2]}) < 10) ++black;
        }
    }
    EXPECT_GT(drawn, 500);
    return drawn > 0 ? static_cast<double>(black) / static_cast<double>(drawn) : 1.0;
}

TEST(LevelOfDetail, ZorvasLegsStayLitInTheRun) {
    std::string state;
    for (int frames : {45, 52}) {
        const double full = BlackShareOfTheLegs(RunShot(Script(0, kRun), frames, state));
        for (float level : {0.05f, 0.0f}) {
            const double reduced =
                BlackShareOfTheLegs(RunShot(Script(0, kRun, level), frames, state));
            EXPECT_LE(reduced, full + 0.005) << "level " << level << ", frame " << frames;
        }
    }
}

std::string FigureName(const testing::TestParamInfo<Figure>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(BundledCharacters, LevelOfDetailTest, ::testing::ValuesIn(kFigures),
                         FigureName);

// ---- The floor keys ---------------------------------------------------------------------

// Pixels outside the overlays in the floor grid's colour, and the lowest of their rows.
struct GridPixels {
    long count = 0;
    int bottom = -1;
};

GridPixels MeasureGrid(const Picture& shot) {
    GridPixels grid;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            if (UnderOverlay(x, y) || shot.At(x, y) != std::array<int, 3>{112, 128, 144}) continue;
            ++grid.count;
            grid.bottom = std::max(grid.bottom, y);
        }
    }
    return grid;
}

// Key g shows the grid under the character's feet; pressed again, and after key i (which
// shows it tilted) then g, every pixel is as in a run in which no key was pressed.
class FloorTest : public ::testing::TestWithParam<Figure> {};

TEST_P(FloorTest, GridShowsUnderTheFeetAndGoesAgain) {
    const int character = GetParam().character;
    std::string state;
    const std::string pick = Script(character, nullptr);
    const int first = character + 1;  // the first frame after the clicks
    const auto key = [&](int frame, const char* k) {
        return std::to_string(first + frame) + " key " + k + "\n";
    };
    const Picture plain = RunShot(pick, 40, state);
    const Coverage figure = Measure(plain);
    EXPECT_EQ(MeasureGrid(plain).count, 0);

    const Picture shown = RunShot(pick + key(0, "g"), 40, state);
    const GridPixels grid = MeasureGrid(shown);
    EXPECT_GT(grid.count, 500);
    // The grid lies about the feet: below the figure's middle, down past its lowest row.
    long above = 0;
    for (int y = 0; y < (figure.top + figure.bottom) / 2; ++y)
        for (int x = 0; x < shown.width; ++x)
            if (!UnderOverlay(x, y) && shown.At(x, y) == std::array<int, 3>{112, 128, 144}) ++above;
    EXPECT_EQ(above, 0);
    EXPECT_GT(grid.bottom, figure.bottom - 5);

    for (const std::string& keys : {key(0, "g") + key(2, "G"), key(0, "i") + key(3, "g")}) {
        const Picture again = RunShot(pick + keys, 40, state);
        EXPECT_TRUE(again.rgb == plain.rgb) << keys;
    }
}

// Pixels that show the grid in one picture and the clear colour in the other: where the
// grid moved (the figure moving over it changes neither).
long GridMoved(const Picture& a, const Picture& b) {
    const std::array<int, 3> grid = {112, 128, 144}, clear = {0, 0, 51};
    long moved = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            if (UnderOverlay(x, y)) continue;
            const std::array<int, 3> p = a.At(x, y), q = b.At(x, y);
            if ((p == grid && q == clear) || (p == clear && q == grid)) ++moved;
        }
    }
    return moved;
}

// Walk, jog and run travel: the grid moves under the feet from one frame to the next.
// Idle stays on the spot, and so does its grid.
TEST_P(FloorTest, GridMovesUnderTheMotionsOnly) {
    const int character = GetParam().character;
    std::string state;
    for (const char* pick : {kWalk, kJog, kRun, kIdle}) {
        const std::string script =
            Script(character, pick) + std::to_string(character + 2) + " key g\n";
        const Picture before = RunShot(script, 40, state);
        const Picture after = RunShot(script, 41, state);
        if (pick == kIdle)
            EXPECT_EQ(GridMoved(before, after), 0) << pick;
        else
            EXPECT_GT(GridMoved(before, after), 100) << pick;
    }
}

INSTANTIATE_TEST_SUITE_P(BundledCharacters, FloorTest, ::testing::ValuesIn(kFigures), FigureName);

}  // namespace
