// SPDX-License-Identifier: MIT
// The menu on its own: regions, presses, drags, blend weights, slider levels, placement
// and highlight timers. No character is loaded here; the menu's effect on a character is
// checked in model_test.cpp and driver_test.cpp.
#include "Menu.h"

#include <gtest/gtest.h>

#include "tolerance.h"

namespace {

// The menu placed as for the window's design size: menu at x 412, slider at x 144.
TMenu Placed() {
    TMenu menu;
    menu.HandleResize(544);
    return menu;
}

// The menu's left side stays 132 columns from the window's right edge, so 544 gives 544 - 132 =
// 412, and the slider is centred: (544 - 256) / 2 = 144. An odd width drops the half, so 545 still
// gives 144. Narrow windows give negative positions instead of being clamped: 100 gives -32 and
// (100 - 256) / 2 = -78.
TEST(Menu, ResizePlacesMenuAndSlider) {
    const struct {
        std::int32_t width, menuX, lodX;
    } cases[] = {
        {544, 412, 144}, {545, 413, 144}, {640, 508, 192}, {100, -32, -78}, {0, -132, -128}};
    for (const auto& c : cases) {
        TMenu menu;
        menu.HandleResize(c.width);
        EXPECT_EQ(menu.menuX, c.menuX) << c.width;
        EXPECT_EQ(menu.lodX, c.lodX) << c.width;
        EXPECT_EQ(menu.menuY, 4);
        EXPECT_EQ(menu.lodY, 4);
    }
}

TEST(Menu, RegionsOfTheMenu) {
    // Many of the points sit in pairs on the two sides of a border, such as row 228 for Idle and
    // 227 for Funky, so a border moved by one row fails here. Rows 35 to 37 are a gap that belongs
    // to no region, and the icons below it are 32 columns wide.
    const TMenu menu = Placed();
    // Menu-relative points and their regions.
    const struct {
        std::int32_t dx, dy, region;
    } cases[] = {
        {10, 240, TMenu::regionIdle},     {10, 255, TMenu::regionIdle},
        {10, 228, TMenu::regionIdle},     {10, 227, TMenu::regionFunky},
        {10, 210, TMenu::regionFunky},    {10, 200, TMenu::regionFunky},
        {10, 199, TMenu::regionMotion},   {10, 150, TMenu::regionMotion},
        {10, 94, TMenu::regionMotion},    {10, 93, TMenu::regionAction1},
        {10, 66, TMenu::regionAction1},   {10, 65, TMenu::regionAction2},
        {10, 38, TMenu::regionAction2},   {10, 37, TMenu::regionNone},
        {10, 35, TMenu::regionNone},      {10, 34, TMenu::regionSkeleton},
        {0, 0, TMenu::regionSkeleton},    {31, 20, TMenu::regionSkeleton},
        {32, 20, TMenu::regionWireframe}, {40, 20, TMenu::regionWireframe},
        {64, 0, TMenu::regionLight},      {95, 34, TMenu::regionLight},
        {96, 0, TMenu::regionNextModel},  {127, 0, TMenu::regionNextModel},
        {128, 0, TMenu::regionNone},      {-1, 100, TMenu::regionNone},
        {10, 256, TMenu::regionNone},     {10, -1, TMenu::regionNone},
    };
    for (const auto& c : cases)
        EXPECT_EQ(menu.GetRegion(menu.menuX + c.dx, menu.menuY + c.dy), c.region)
            << c.dx << ", " << c.dy;
}

TEST(Menu, RegionsOfTheSlider) {
    const TMenu menu = Placed();
    // The slider covers 256 by 32 pixels from its corner, so offset (255, 31) is the last point
    // inside and 256 or 32 is already out.
    EXPECT_EQ(menu.GetRegion(menu.lodX, menu.lodY), TMenu::regionLod);
    EXPECT_EQ(menu.GetRegion(menu.lodX + 255, menu.lodY + 31), TMenu::regionLod);
    EXPECT_EQ(menu.GetRegion(menu.lodX + 256, menu.lodY), TMenu::regionNone);
    EXPECT_EQ(menu.GetRegion(menu.lodX, menu.lodY + 32), TMenu::regionNone);
    EXPECT_EQ(menu.GetRegion(menu.lodX - 1, menu.lodY), TMenu::regionNone);
    // Before the first resize both rectangles start at (4, 4): the slider wins.
    const TMenu unplaced;
    EXPECT_EQ(unplaced.GetRegion(10, 10), TMenu::regionLod);
    // Row 50 is past the slider's last row, 4 + 31 = 35, so the menu answers here: 50 - 4 = 46
    // lies in its rows 38 to 65.
    EXPECT_EQ(unplaced.GetRegion(10, 50), TMenu::regionAction2);
}

TEST(Menu, ExtremeCoordinatesAreOutside) {
    const TMenu menu = Placed();
    // The other coordinate is valid each time (row 10 is menu row 6, column 500 is menu column
    // 88), so only the extreme one puts the point outside. INT32_MIN - 412 does not fit in 32
    // bits, and the answer must still be no region.
    for (std::int32_t v : {INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(menu.GetRegion(v, 10), TMenu::regionNone);
        EXPECT_EQ(menu.GetRegion(500, v), TMenu::regionNone);
    }
}

TEST(Menu, PressesInsideAreTakenAndSwitchesToggleWithAnyButton) {
    TMenu menu = Placed();
    const std::int32_t x = menu.menuX;
    const std::int32_t y = menu.menuY;
    EXPECT_TRUE(menu.HandleMouseDown(0, x + 10, y + 36));  // no region, still taken
    // Column 407 falls between the slider's last column, 144 + 255 = 399, and the menu's first,
    // 412.
    EXPECT_FALSE(menu.HandleMouseDown(0, x - 5, y + 36));  // outside both rectangles
    EXPECT_FALSE(menu.skeletonOn || menu.wireframeOn || !menu.lightOn);

    EXPECT_TRUE(menu.HandleMouseDown(2, x + 10, y + 20));  // right button on the bone icon
    EXPECT_TRUE(menu.skeletonOn);
    EXPECT_TRUE(menu.HandleMouseDown(4, x + 40, y + 20));  // middle button on the grid icon
    EXPECT_TRUE(menu.wireframeOn);
    // The light starts on, unlike the other two switches, so its first press turns it off.
    EXPECT_TRUE(menu.HandleMouseDown(0, x + 70, y + 20));
    EXPECT_FALSE(menu.lightOn);
    menu.HandleMouseDown(0, x + 10, y + 20);
    EXPECT_FALSE(menu.skeletonOn);
    // A release after a plain press ends no drag and is not taken.
    EXPECT_FALSE(menu.HandleMouseUp(0, x + 10, y + 20));
}

TEST(Menu, HighlightTimersRunDownToZero) {
    TMenu menu = Placed();
    menu.HandleMouseDown(0, menu.menuX + 10, menu.menuY + 80);
    EXPECT_FLOAT_EXACT(menu.action1Highlight, 1.0f);
    // The timer falls by the seconds passed to Update: 1 - 3 * 0.25 = 0.25. Quarters are exact in
    // binary, so no rounding builds up before the comparison. The updates after that check that it
    // stops at 0 and does not go negative.
    for (int i = 0; i < 3; ++i) menu.Update(0.25f);
    EXPECT_FLOAT_EXACT(menu.action1Highlight, 0.25f);
    menu.Update(0.25f);
    EXPECT_FLOAT_EXACT(menu.action1Highlight, 0.0f);
    menu.Update(0.25f);
    EXPECT_FLOAT_EXACT(menu.action1Highlight, 0.0f);

    menu.HandleMouseDown(0, menu.menuX + 10, menu.menuY + 50);
    menu.HandleMouseDown(0, menu.menuX + 100, menu.menuY + 10);
    EXPECT_FLOAT_EXACT(menu.action2Highlight, 1.0f);
    EXPECT_FLOAT_EXACT(menu.nextModelHighlight, 0.3f);
    // Both timers run in the same update: 1 - 0.5 leaves 0.5, while 0.3 - 0.5 would be negative
    // and ends at 0.
    menu.Update(0.5f);
    EXPECT_FLOAT_EXACT(menu.action2Highlight, 0.5f);
    EXPECT_FLOAT_EXACT(menu.nextModelHighlight, 0.0f);
}

TEST(Menu, DragsLastUntilTheRelease) {
    TMenu menu = Placed();
    EXPECT_FALSE(menu.HandleMouseMove(0, 0));

    menu.HandleMouseDown(0, menu.menuX + 80, menu.menuY + 150);
    EXPECT_TRUE(menu.blendDragging);
    EXPECT_TRUE(menu.HandleMouseMove(0, 0));  // far outside: still the drag's
    EXPECT_TRUE(menu.HandleMouseUp(0, 0, 0));
    EXPECT_FALSE(menu.blendDragging);
    // The first release ended the drag, so a second one finds nothing to end and is not taken.
    EXPECT_FALSE(menu.HandleMouseUp(0, 0, 0));

    menu.HandleMouseDown(2, menu.lodX + 100, menu.lodY + 10);
    EXPECT_TRUE(menu.lodDragging);
    EXPECT_TRUE(menu.HandleMouseMove(1000, 1000));
    EXPECT_TRUE(menu.HandleMouseUp(2, 5, 5));
    EXPECT_FALSE(menu.lodDragging);
    // The pointer is over the slider again, but without a press a move there starts no drag.
    EXPECT_FALSE(menu.HandleMouseMove(menu.lodX + 100, menu.lodY + 10));
}

TEST(Menu, BlendWeightsAtTheCornersAndInside) {
    std::array<float, 3> w{};
    ASSERT_TRUE(TMenu::BlendFromPoint(42, 168, w));
    EXPECT_EQ(w, (std::array<float, 3>{1, 0, 0}));
    ASSERT_TRUE(TMenu::BlendFromPoint(80, 102, w));
    EXPECT_EQ(w, (std::array<float, 3>{0, 1, 0}));
    ASSERT_TRUE(TMenu::BlendFromPoint(118, 168, w));
    EXPECT_EQ(w, (std::array<float, 3>{0, 0, 1}));

    ASSERT_TRUE(TMenu::BlendFromPoint(80, 145, w));
    // Weight 0 falls with the distance from corner (42, 168): 80 - 42 = 38 columns and 168 - 145 =
    // 23 rows, giving about 0.325. Weight 1 falls with the height above the apex row, 145 - 102 =
    // 43 of 66, giving about 0.348. Weight 2 is what is left to 1, about 0.326. Keep the double
    // arithmetic and the order of the subtractions, as the comparison leaves no room for another
    // rounding.
    const float w0 = static_cast<float>(1.0 - (38.0 + 23.0 / 1.732) / 76.0);
    const float w1 = static_cast<float>(1.0 - 43.0 / 66.0);
    EXPECT_FLOAT_EXACT(w[0], w0);
    EXPECT_FLOAT_EXACT(w[1], w1);
    EXPECT_FLOAT_EXACT(w[2], 1.0f - w0 - w1);

    // On the top edge the apex has no weight.
    ASSERT_TRUE(TMenu::BlendFromPoint(60, 168, w));
    EXPECT_EQ(w[1], 0.0f);
}

TEST(Menu, BlendPointsOutsideTheTriangleAreClamped) {
    // The rows all lie within 94 to 199, as other rows are refused, while the columns may be
    // anywhere. At (80, 199) the raw weight 1 would be 1 - 97 / 66, below zero, so it has to be
    // clamped without spoiling the sum of 1.
    const std::pair<std::int64_t, std::int64_t> points[] = {{-1000, 150}, {1000, 150}, {80, 199},
                                                            {0, 94},      {127, 94},   {80, 94}};
    for (const auto& [dx, dy] : points) {
        std::array<float, 3> w{};
        ASSERT_TRUE(TMenu::BlendFromPoint(dx, dy, w)) << dx << ", " << dy;
        for (float v : w) {
            EXPECT_GE(v, 0.0f) << dx << ", " << dy;
            EXPECT_LE(v, 1.0f) << dx << ", " << dy;
        }
        EXPECT_FLOAT_ROUNDING(w[0] + w[1] + w[2], 1.0f) << dx << ", " << dy;
    }
}

TEST(Menu, BlendOnlyInsideTheMotionRows) {
    // The sevens can't come from a blend, so finding them afterwards proves that a refused point
    // leaves the caller's weights untouched.
    std::array<float, 3> w = {7, 7, 7};
    EXPECT_FALSE(TMenu::BlendFromPoint(80, 93, w));
    EXPECT_FALSE(TMenu::BlendFromPoint(80, 200, w));
    EXPECT_EQ(w, (std::array<float, 3>{7, 7, 7}));
}

TEST(Menu, SliderLevels) {
    // The level falls from 1 at column 47 to 0 at column 247, so 197 gives 1 - 150 / 200 = 0.25.
    // Columns beyond either end keep the end's level.
    const std::pair<std::int64_t, float> cases[] = {
        {47, 1.0f}, {147, 0.5f}, {247, 0.0f}, {250, 0.0f}, {0, 1.0f}, {-5000, 1.0f}, {197, 0.25f}};
    for (const auto& [dx, level] : cases) EXPECT_FLOAT_EXACT(TMenu::LodFromPoint(dx), level) << dx;
}

TEST(Menu, TakesNoKeys) {
    TMenu menu;
    EXPECT_FALSE(menu.HandleKey('q', 0, 0));
    EXPECT_FALSE(menu.HandleKey(' ', 10, 10));
}

}  // namespace
