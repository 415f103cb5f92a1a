// SPDX-License-Identifier: MIT
// The demo's on-screen menu: hit regions, drags, drawing switches and highlight timers.
//
// The menu draws nothing; the main window paints the menu picture and the level-of-detail
// slider from this object's state. Coordinates are GL-area pixels with the origin at the
// bottom-left corner, x to the right and y upward.
//
// Menu rectangle, 128 x 256 pixels at (menuX, menuY); rows are menu-relative y:
//
// | region            | rows      | columns   |
// |-------------------|-----------|-----------|
// | 0 regionIdle      | 228..255  | all       |
// | 1 regionFunky     | 200..227  | all       |
// | 2 regionMotion    |  94..199  | all (holds the blend triangle) |
// | 3 regionAction1   |  66..93   | all       |
// | 4 regionAction2   |  38..65   | all       |
// | (none)            |  35..37   | all       |
// | 5 regionSkeleton  |   0..34   |   0..31   |
// | 6 regionWireframe |   0..34   |  32..63   |
// | 7 regionLight     |   0..34   |  64..95   |
// | 8 regionNextModel |   0..34   |  96..127  |
//
// The slider (region 9) is a separate 256 x 32 rectangle at (lodX, lodY) and wins where
// it overlaps the menu.
#pragma once

#include <array>
#include <cstdint>

#include "Model.h"

class TDemo;

class TMenu {
  public:
    enum Region : std::int32_t {
        regionNone = -1,
        regionIdle = 0,
        regionFunky = 1,
        regionMotion = 2,
        regionAction1 = 3,
        regionAction2 = 4,
        regionSkeleton = 5,
        regionWireframe = 6,
        regionLight = 7,
        regionNextModel = 8,
        regionLod = 9,
    };

    static constexpr std::int32_t MenuWidth = 128;
    static constexpr std::int32_t MenuHeight = 256;
    static constexpr std::int32_t LodWidth = 256;
    static constexpr std::int32_t LodHeight = 32;
    // Bottom row and height of the five buttons, indexed by region 0..4.
    static constexpr std::array<std::int32_t, 5> ButtonTop = {228, 200, 94, 66, 38};
    static constexpr std::array<std::int32_t, 5> ButtonHeight = {28, 28, 106, 28, 28};
    // Corners of the blend triangle, menu-relative; corner i carries motion weight i.
    static constexpr std::array<std::int32_t, 3> TriangleX = {42, 80, 118};
    static constexpr std::array<std::int32_t, 3> TriangleY = {168, 102, 168};

    // Seconds a highlight stays on after its button was pressed.
    static constexpr float ActionHighlightTime = 1.0f;
    static constexpr float NextModelHighlightTime = 0.3f;
    // Fades of the state changes made from the menu, in seconds.
    static constexpr float StateDelay = 0.3f;
    static constexpr float BlendDelay = 0.1f;

    // A menu that commands `demo` (its current character, the next-model button), or
    // none: the buttons then only switch and highlight.
    explicit TMenu(TDemo* demo = nullptr) : demo(demo) {}

    std::int32_t menuX = 4;
    std::int32_t menuY = 4;
    std::int32_t lodX = 4;
    std::int32_t lodY = 4;
    bool blendDragging = false;
    bool lodDragging = false;
    bool skeletonOn = false;
    bool wireframeOn = false;
    bool lightOn = true;
    float action1Highlight = 0.0f;
    float action2Highlight = 0.0f;
    float nextModelHighlight = 0.0f;

    // The drawing switches, as TModel::Render takes them.
    TDrawToggles Toggles() const { return {skeletonOn, wireframeOn, lightOn}; }

    // Counts the highlight timers down, stopping at 0.
    void Update(float deltaTime);
    // Every mouse button works the menu. True when the point lies on the menu or the
    // slider, also on rows that belong to no region.
    bool HandleMouseDown(std::int32_t button, std::int32_t x, std::int32_t y);
    // True when the release ended a drag.
    bool HandleMouseUp(std::int32_t button, std::int32_t x, std::int32_t y);
    // True while a drag is under way; the drag follows the mouse anywhere.
    bool HandleMouseMove(std::int32_t x, std::int32_t y);
    // Places the menu at the right edge and centres the slider for a GL area this wide.
    void HandleResize(std::int32_t width);
    // The menu takes no keys.
    bool HandleKey(char key, std::int32_t x, std::int32_t y);

    // Hit test: regionNone or 0..9.
    std::int32_t GetRegion(std::int32_t x, std::int32_t y) const;
    bool IsInside(std::int32_t x, std::int32_t y) const;
    // The two drag actions; both act on the current character.
    void SetBlendFromPoint(std::int32_t x, std::int32_t y);
    void SetLodFromPoint(std::int32_t x, std::int32_t y);

    // Motion weights for a menu-relative point; false (weights untouched) outside the
    // motion rows. Points outside the triangle are clamped toward its border.
    static bool BlendFromPoint(std::int64_t dx, std::int64_t dy, std::array<float, 3>& weights);
    // Level of detail for a slider-relative column: 1 at column 47, 0 at column 247.
    static float LodFromPoint(std::int64_t dx);

  private:
    // The character the menu acts on; none before the first one has loaded.
    TModel* CurrentModel() const;

    TDemo* demo;
};
