/*
 * Turns mouse input into commands for the current character and into the switches and timers that
 * the painting code reads. GetRegion maps a press to a region, which is acted on at once; a press
 * in the motion rows or on the slider also starts a drag, which later moves feed until a release
 * ends it. CurrentModel is asked again for each command, so no model pointer is kept between
 * events. Highlights fade only while Update is being called.
 */
#include "Menu.h"

#include "Demo.h"
#include "Model.h"

namespace {

float Clamp01(float value) {
    if (value < 0.0f) return 0.0f;
    if (value > 1.0f) return 1.0f;
    return value;
}

// Clamps the last step, so a timer of 0.05 with a step of 0.1 ends at 0 rather than below it.
void CountDown(float& timer, float deltaTime) {
    if (timer > 0.0f) {
        timer -= deltaTime;
        if (timer < 0.0f) timer = 0.0f;
    }
}

}  // namespace

TModel* TMenu::CurrentModel() const {
    return demo != nullptr ? demo->GetModel() : nullptr;
}

void TMenu::Update(float deltaTime) {
    CountDown(action1Highlight, deltaTime);
    CountDown(action2Highlight, deltaTime);
    CountDown(nextModelHighlight, deltaTime);
}

bool TMenu::HandleMouseDown(std::int32_t /*button*/, std::int32_t x, std::int32_t y) {
    TModel* model = CurrentModel();
    switch (GetRegion(x, y)) {
        case regionIdle:
            if (model) model->SetState(TModel::stateIdle, StateDelay);
            break;
        case regionFunky:
            if (model) model->SetState(TModel::stateFunky, StateDelay);
            break;
        case regionMotion:
            if (model) model->SetState(TModel::stateMotion, StateDelay);
            // SetState starts the stored blend if another state was active; this call then sets
            // the weights under the mouse with the shorter BlendDelay, so it has to come second.
            SetBlendFromPoint(x, y);
            blendDragging = true;
            break;
        case regionAction1:
            if (model) model->PlayAction(0);
            action1Highlight = ActionHighlightTime;
            break;
        case regionAction2:
            if (model) model->PlayAction(1);
            action2Highlight = ActionHighlightTime;
            break;
        case regionSkeleton:
            skeletonOn = !skeletonOn;
            break;
        case regionWireframe:
            wireframeOn = !wireframeOn;
            break;
        case regionLight:
            lightOn = !lightOn;
            break;
        case regionNextModel:
            if (demo) demo->NextModel();
            nextModelHighlight = NextModelHighlightTime;
            break;
        case regionLod:
            SetLodFromPoint(x, y);
            lodDragging = true;
            break;
        default:
            break;
    }
    return IsInside(x, y);
}

bool TMenu::HandleMouseUp(std::int32_t /*button*/, std::int32_t /*x*/, std::int32_t /*y*/) {
    if (blendDragging) {
        blendDragging = false;
        return true;
    }
    if (lodDragging) {
        lodDragging = false;
        return true;
    }
    return false;
}

bool TMenu::HandleMouseMove(std::int32_t x, std::int32_t y) {
    if (blendDragging) {
        SetBlendFromPoint(x, y);
        return true;
    }
    if (lodDragging) {
        SetLodFromPoint(x, y);
        return true;
    }
    return false;
}

void TMenu::HandleResize(std::int32_t width) {
    // At a width of 640 the menu spans 508..635, leaving 4 pixels at the right, and the slider
    // starts at 320 - 128 = 192.
    menuX = width - 132;
    lodX = width / 2 - LodWidth / 2;
}

bool TMenu::HandleKey(char /*key*/, std::int32_t /*x*/, std::int32_t /*y*/) {
    return false;
}

std::int32_t TMenu::GetRegion(std::int32_t x, std::int32_t y) const {
    if (!IsInside(x, y)) return regionNone;
    // 64-bit differences: mouse coordinates come from outside and may lie anywhere.
    const std::int64_t lx = std::int64_t{x} - lodX;
    const std::int64_t ly = std::int64_t{y} - lodY;
    if (lx >= 0 && lx < LodWidth && ly >= 0 && ly < LodHeight) return regionLod;
    const std::int64_t dy = std::int64_t{y} - menuY;
    for (std::int32_t i = 0; i < 5; ++i) {
        // Half-open ranges keep neighbours apart: row 66 belongs to region 3, since region 4 ends
        // before 38 + 28 = 66.
        if (ButtonTop[i] <= dy && dy < ButtonTop[i] + ButtonHeight[i]) return i;
    }
    // The point is inside and not on the slider, so its menu column is 0..127 and the quotient
    // 0..3; column 70 gives 2 + 5, regionLight.
    if (dy >= 0 && dy < 35)
        return static_cast<std::int32_t>((std::int64_t{x} - menuX) / 32) + regionSkeleton;
    return regionNone;
}

bool TMenu::IsInside(std::int32_t x, std::int32_t y) const {
    const std::int64_t mx = std::int64_t{x} - menuX;
    const std::int64_t my = std::int64_t{y} - menuY;
    const std::int64_t lx = std::int64_t{x} - lodX;
    const std::int64_t ly = std::int64_t{y} - lodY;
    return (mx >= 0 && mx < MenuWidth && my >= 0 && my < MenuHeight) ||
           (lx >= 0 && lx < LodWidth && ly >= 0 && ly < LodHeight);
}

bool TMenu::BlendFromPoint(std::int64_t dx, std::int64_t dy, std::array<float, 3>& weights) {
    const std::int32_t motionTop = ButtonTop[regionMotion];
    if (dy < motionTop || dy >= motionTop + ButtonHeight[regionMotion]) return false;
    // The triangle is equilateral: 76 pixels wide, 66 high (76 * sqrt(3) / 2), apex down.
    float w0 = Clamp01(static_cast<float>(1.0 - ((static_cast<double>(dx) - TriangleX[0]) +
                                                 (TriangleY[0] - static_cast<double>(dy)) / 1.732) /
                                                    76.0));
    float w1 = Clamp01(static_cast<float>(1.0 - (static_cast<double>(dy) - TriangleY[1]) / 66.0));
    // Outside the triangle the two clamped weights can add up to more than 1; scaling keeps their
    // ratio. At dx 42, dy 102 they are about 0.499 and 1, which become 0.333 and 0.667 and leave 0
    // for the third.
    if (w0 + w1 > 1.0f) {
        const float sum = w0 + w1;
        w0 = w0 / sum;
        w1 = w1 / sum;
    }
    float w2 = 1.0f - w0 - w1;
    // Rounding in the divisions can leave a tiny negative remainder.
    if (w2 < 0.0f) w2 = 0.0f;
    weights = {w0, w1, w2};
    return true;
}

float TMenu::LodFromPoint(std::int64_t dx) {
    // Column 147 gives (247 - 147) / 200 = 0.5; the clamp lets a drag run past either end.
    return Clamp01(static_cast<float>((247.0 - static_cast<double>(dx)) / 200.0));
}

void TMenu::SetBlendFromPoint(std::int32_t x, std::int32_t y) {
    std::array<float, 3> weights{};
    // Above or below the motion rows a drag goes on but the last weights stay; sideways there is
    // no limit, as only dy is checked.
    if (!BlendFromPoint(std::int64_t{x} - menuX, std::int64_t{y} - menuY, weights)) return;
    if (TModel* model = CurrentModel()) model->SetMotionBlend(weights, BlendDelay);
}

void TMenu::SetLodFromPoint(std::int32_t x, std::int32_t /*y*/) {
    const float level = LodFromPoint(std::int64_t{x} - lodX);
    if (TModel* model = CurrentModel()) model->SetLodLevel(level);
}
