#include "art.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "font.h"
#include "raster.h"

namespace {

// Palette: a translucent blue-grey panel, light labels, a blue accent for what is on.
const Colour kPanelTop = Rgb(0x222b38, 0.80);
const Colour kPanelBottom = Rgb(0x12161d, 0.80);
const Colour kPanelEdge = Rgb(0xffffff, 0.16);
const Colour kButtonEdge = Rgb(0xffffff, 0.20);
const Colour kLabel = Rgb(0xd6dce6);
const Colour kLit = Rgb(0xffffff);
const Colour kAccentTop = Rgb(0x4aa8ff, 0.92);
const Colour kAccentBottom = Rgb(0x1b5fc4, 0.92);
const Colour kAccentEdge = Rgb(0xa8d8ff, 0.95);
const Colour kShadow = Rgb(0x000000, 0.55);
const Colour kDisplay = Rgb(0x0b0f16);  // the digits' background, also the logo's field
const Colour kDigit = Rgb(0xa6ecff);

// The blend triangle's corners in picture coordinates, and the colours of the demo's
// marker lines that end at each corner.
const Point kCorners[3] = {{42, 88}, {80, 154}, {118, 88}};
const Colour kCornerColours[3] = {Rgb(0xffff00), Rgb(0x00ffff), Rgb(0xff00ff)};

struct Band {
    int top, bottom;  // rows, bottom exclusive
    const char* label;
};
const Band kMotionBand = {56, 162, "Motion"};
constexpr int kIconTop = 218;

Paint Vertical(double top, Colour from, double bottom, Colour to) {
    return Gradient({0, top}, from, {0, bottom}, to);
}

// Text with a one-pixel drop shadow, which keeps it legible over a bright 3-D view.
void DrawText(Canvas& canvas, const Mask& text, Colour colour) {
    canvas.Draw(text.Shifted(1, 1).Blurred(0.6), Solid(kShadow));
    canvas.Draw(text, Solid(colour));
}

void DrawPanel(Canvas& canvas, double left, double top, double right, double bottom,
               double radius) {
    canvas.Draw(RoundRect(left, top, right, bottom, radius),
                Vertical(top, kPanelTop, bottom, kPanelBottom));
    canvas.Draw(Difference(RoundRect(left, top, right, bottom, radius),
                           RoundRect(left + 1, top + 1, right - 1, bottom - 1, radius - 1)),
                kPanelEdge);
}

// A button face: quiet when plain, lit in the accent colour when highlighted.
void DrawButton(Canvas& canvas, double left, double top, double right, double bottom, bool lit) {
    const double radius = 6;
    const Shape face = RoundRect(left, top, right, bottom, radius);
    const Shape inner = RoundRect(left + 1, top + 1, right - 1, bottom - 1, radius - 1);
    if (lit) {
        canvas.Draw(Mask::Of(face, canvas.Width(), canvas.Height()).Blurred(1.5),
                    Solid(Rgb(0x3d9bff, 0.45)));
        canvas.Draw(face, Vertical(top, kAccentTop, bottom, kAccentBottom));
        // A soft gloss over the upper half.
        canvas.Draw(Intersection(inner, RoundRect(left, top, right, (top + bottom) / 2, radius)),
                    Vertical(top, Rgb(0xffffff, 0.28), (top + bottom) / 2, Rgb(0xffffff, 0.04)));
        canvas.Draw(Difference(face, inner), kAccentEdge);
    } else {
        canvas.Draw(face, Vertical(top, Rgb(0xffffff, 0.10), bottom, Rgb(0xffffff, 0.03)));
        canvas.Draw(Difference(face, inner), kButtonEdge);
    }
}

// --- Small icons, each about 20 pixels across, centred on (cx, cy) ---

// An icon's shape with a soft shadow under it, like the labels.
void DrawSymbol(Canvas& canvas, const Shape& shape, Colour colour) {
    canvas.Draw(Mask::Of(shape, canvas.Width(), canvas.Height()).Shifted(1, 1).Blurred(0.6),
                Solid(kShadow));
    canvas.Draw(shape, colour);
}

void StandingFigure(Canvas& canvas, double cx, double cy, Colour colour) {
    DrawSymbol(canvas,
               Union({Circle(cx, cy - 6.5, 2.4), Stroke({{cx, cy - 3.5}, {cx, cy + 2.5}}, 2.2),
                      Stroke({{cx - 3.5, cy - 1.5}, {cx, cy - 2.5}, {cx + 3.5, cy - 1.5}}, 1.8),
                      Stroke({{cx - 2.5, cy + 8}, {cx, cy + 2.5}, {cx + 2.5, cy + 8}}, 2.0)}),
               colour);
}

void Bolt(Canvas& canvas, double cx, double cy, Colour colour) {
    DrawSymbol(canvas,
               Polygon({{cx + 2.5, cy - 8},
                        {cx - 4.5, cy + 1},
                        {cx - 0.5, cy + 1},
                        {cx - 2.5, cy + 8},
                        {cx + 4.5, cy - 1.5},
                        {cx + 0.5, cy - 1.5}}),
               colour);
}

// Two beamed quavers.
void Notes(Canvas& canvas, double cx, double cy, Colour colour) {
    DrawSymbol(canvas,
               Union({Ellipse(cx - 4, cy + 5.5, 3.0, 2.2), Ellipse(cx + 4.5, cy + 4, 3.0, 2.2),
                      Stroke({{cx - 1.6, cy + 5.5}, {cx - 1.6, cy - 5.5}}, 1.5),
                      Stroke({{cx + 6.9, cy + 4}, {cx + 6.9, cy - 7}}, 1.5),
                      Polygon({{cx - 2.35, cy - 4},
                               {cx + 7.65, cy - 5.5},
                               {cx + 7.65, cy - 8.5},
                               {cx - 2.35, cy - 7}})}),
               colour);
}

// A five-pointed star.
void Star(Canvas& canvas, double cx, double cy, Colour colour) {
    std::vector<Point> points;
    for (int i = 0; i < 10; ++i) {
        const double angle = std::numbers::pi * i / 5, radius = i % 2 ? 3.4 : 8.0;
        points.push_back({cx + radius * std::sin(angle), cy + 0.8 - radius * std::cos(angle)});
    }
    DrawSymbol(canvas, Polygon(points), colour);
}

// Two arrow heads pointing on: moving along.
void Chevrons(Canvas& canvas, double cx, double cy, Colour colour) {
    DrawSymbol(canvas,
               Union({Stroke({{cx - 6, cy - 5}, {cx - 1, cy}, {cx - 6, cy + 5}}, 2.4),
                      Stroke({{cx + 0.5, cy - 5}, {cx + 5.5, cy}, {cx + 0.5, cy + 5}}, 2.4)}),
               colour);
}

void RunningFigure(Canvas& canvas, double cx, double cy, Colour colour) {
    auto p = [&](double x, double y) { return Point{cx + x, cy + y}; };
    DrawSymbol(canvas,
               Union({Circle(cx + 2.5, cy - 8.5, 2.6), Stroke({p(1.5, -5), p(-1.5, 2)}, 2.6),
                      Stroke({p(-5.5, -2.5), p(-1.5, -4.5), p(1.5, -5), p(4, -2), p(7.5, -3)}, 2.0),
                      Stroke({p(-1.5, 2), p(2.5, 5), p(1.5, 10)}, 2.2),
                      Stroke({p(-1.5, 2), p(-4.5, 6), p(-8.5, 5.5)}, 2.2)}),
               colour);
}

// A shaft at 45 degrees with two knobs at each end, set off across the shaft.
void Bone(Canvas& canvas, double cx, double cy, Colour colour) {
    const double d = 6.2, knob = 2.8, spread = 1.9;
    const Point a{cx - d, cy + d}, b{cx + d, cy - d};
    DrawSymbol(
        canvas,
        Union({Stroke({a, b}, 3.8), Circle(a.x - spread, a.y - spread, knob),
               Circle(a.x + spread, a.y + spread, knob), Circle(b.x - spread, b.y - spread, knob),
               Circle(b.x + spread, b.y + spread, knob)}),
        colour);
}

// A triangulated 3 x 3 patch seen slightly from above: what a wireframe shows.
void WireGrid(Canvas& canvas, double cx, double cy, Colour colour) {
    const double half = 10;
    auto at = [&](double u, double v) {
        const double width = 0.72 + 0.28 * v;  // far rows narrower
        return Point{cx + (u - 0.5) * 2 * half * width, cy + (v - 0.5) * 2 * half * 0.85};
    };
    std::vector<Shape> lines;
    for (int i = 0; i <= 3; ++i) {
        lines.push_back(Stroke({at(i / 3.0, 0), at(i / 3.0, 1)}, 1.25));
        lines.push_back(Stroke({at(0, i / 3.0), at(1, i / 3.0)}, 1.25));
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            lines.push_back(Stroke({at(i / 3.0, j / 3.0), at((i + 1) / 3.0, (j + 1) / 3.0)}, 0.9));
    DrawSymbol(canvas, Union(lines), colour);
}

void Bulb(Canvas& canvas, double cx, double cy, Colour colour, bool lit) {
    const Shape glass = Union(
        {Circle(cx, cy - 3, 7),
         Polygon({{cx - 4.2, cy + 2}, {cx + 4.2, cy + 2}, {cx + 3, cy + 6}, {cx - 3, cy + 6}})});
    if (lit) {
        canvas.Draw(Mask::Of(Circle(cx, cy - 3, 9), canvas.Width(), canvas.Height()).Blurred(2.5),
                    Solid(Rgb(0xffe680, 0.8)));
        canvas.Draw(glass,
                    Gradient({cx - 3, cy - 8}, Rgb(0xfffbe0), {cx + 3, cy + 5}, Rgb(0xffd34d)));
    }
    canvas.Draw(
        Difference(glass, Union({Circle(cx, cy - 3, 5.6), Polygon({{cx - 2.9, cy + 1},
                                                                   {cx + 2.9, cy + 1},
                                                                   {cx + 1.8, cy + 4.7},
                                                                   {cx - 1.8, cy + 4.7}})})),
        colour);
    // Filament, and the screw base.
    canvas.Draw(Stroke({{cx - 2, cy + 2},
                        {cx - 1.2, cy - 3},
                        {cx, cy - 1.5},
                        {cx + 1.2, cy - 3},
                        {cx + 2, cy + 2}},
                       1.0),
                lit ? Rgb(0xb06a00) : colour);
    canvas.Draw(Union({RoundRect(cx - 3.3, cy + 7, cx + 3.3, cy + 8.6, 0.8),
                       RoundRect(cx - 3.3, cy + 9.4, cx + 3.3, cy + 11, 0.8),
                       RoundRect(cx - 2, cy + 11.6, cx + 2, cy + 12.8, 0.6)}),
                colour);
}

// --- The menu ---

using Icon = void (*)(Canvas&, double cx, double cy, Colour);

struct Button {
    MenuItem item;
    Band band;
    Icon icon;
};
const Button kButtons[] = {{kIdle, {0, 28, "Idle"}, StandingFigure},
                           {kFunky, {28, 56, "Funky"}, Notes},
                           {kAction1, {162, 190, "F/X 1"}, Star},
                           {kAction2, {190, 218, "F/X 2"}, Bolt}};

// The whole menu with at most one item lit (`lit` = -1 for none).
Canvas MenuCopy(int lit) {
    Canvas canvas(128, 256);
    DrawPanel(canvas, 0, 0, 128, 256, 9);
    const Font label(kFontSansBold, 13);
    auto ink = [&](int item) { return item == lit ? kLit : kLabel; };

    for (const Button& button : kButtons) {
        const Band& b = button.band;
        DrawButton(canvas, 5, b.top + 3, 123, b.bottom - 3, button.item == lit);
        DrawText(canvas, label.Centred(b.label, 30, b.top, 114, b.bottom, 128, 256),
                 ink(button.item));
        button.icon(canvas, 20, (b.top + b.bottom) / 2.0, ink(button.item));
    }

    // The motion button holds the blend triangle; its corners carry the colours of the
    // marker lines that the demo draws to them.
    const bool motionLit = lit == kMotion;
    DrawButton(canvas, 5, kMotionBand.top + 3, 123, kMotionBand.bottom - 3, motionLit);
    const int motionTop = kMotionBand.top;
    DrawText(canvas, label.Centred(kMotionBand.label, 30, motionTop, 114, motionTop + 28, 128, 256),
             ink(kMotion));
    Chevrons(canvas, 20, kMotionBand.top + 14, ink(kMotion));
    const Point a = kCorners[0], b = kCorners[1], c = kCorners[2];
    const double area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    const double tint = motionLit ? 0.55 : 0.30;
    const Paint blend = [&](double x, double y) {
        double w[3] = {((b.x - x) * (c.y - y) - (c.x - x) * (b.y - y)) / area,
                       ((c.x - x) * (a.y - y) - (a.x - x) * (c.y - y)) / area, 0};
        w[0] = std::clamp(w[0], 0.0, 1.0);
        w[1] = std::clamp(w[1], 0.0, 1.0 - w[0]);
        w[2] = 1 - w[0] - w[1];
        Colour mixed{0, 0, 0, tint};
        for (int i = 0; i < 3; ++i) {
            mixed.r += w[i] * kCornerColours[i].r;
            mixed.g += w[i] * kCornerColours[i].g;
            mixed.b += w[i] * kCornerColours[i].b;
        }
        return mixed;
    };
    canvas.Draw(Mask::Of(Polygon({a, b, c}), 128, 256).Blurred(1.5), Solid(Rgb(0x000000, 0.35)));
    canvas.Draw(Polygon({a, b, c}), blend);
    canvas.Draw(Outline({a, b, c}, 1.5), motionLit ? Rgb(0xffffff, 0.95) : Rgb(0xffffff, 0.55));
    for (int i = 0; i < 3; ++i) {
        canvas.Draw(Circle(kCorners[i].x, kCorners[i].y, 3.6), Rgb(0x10141a, 0.9));
        canvas.Draw(Circle(kCorners[i].x, kCorners[i].y, 2.6), kCornerColours[i]);
    }

    // Icon row: skeleton, wireframe, light, next character.
    canvas.Draw(Stroke({{8, kIconTop + 1.5}, {120, kIconTop + 1.5}}, 1), Rgb(0xffffff, 0.12));
    for (int i = 0; i < 4; ++i) {
        const double left = 32 * i;
        DrawButton(canvas, left + 3, kIconTop + 4, left + 29, kIconTop + 35, lit == kSkeleton + i);
    }
    const double cy = kIconTop + 19.5;
    Bone(canvas, 16, cy, ink(kSkeleton));
    WireGrid(canvas, 48, cy, ink(kWireframe));
    Bulb(canvas, 80, cy - 1, ink(kLight), lit == kLight);
    RunningFigure(canvas, 112, cy, ink(kNext));
    return canvas;
}

// The part of the picture that the demo copies from the lit half for each item
// (left, top, right, bottom). The switch icons stop above the last row, which the demo
// always takes from the plain half.
struct Rect {
    int left, top, right, bottom;
};
const Rect kItemRects[kMenuItemCount] = {
    {0, 0, 128, 28},    {0, 28, 128, 56},   {0, 56, 128, 162},
    {0, 162, 128, 190}, {0, 190, 128, 218}, {0, 218, 32, 255},
    {32, 218, 64, 255}, {64, 218, 96, 255}, {96, 218, 128, 256}};

// Copies the rectangle of one canvas into another at the given offset.
void CopyRect(Canvas& to, const Canvas& from, const Rect& r, int dx) {
    Canvas piece(r.right - r.left, r.bottom - r.top);
    piece.Copy(from, -r.left, -r.top);
    to.Copy(piece, r.left + dx, r.top);
}

ArtImage Menu() {
    // Each lit item is drawn on its own over the plain menu and cut to its rectangle, so
    // a glow never spills into a neighbour that the demo may show plain.
    const Canvas plain = MenuCopy(-1);
    Canvas menu(256, 256);
    menu.Copy(plain, 0, 0);
    menu.Copy(plain, 128, 0);
    for (int item = 0; item < kMenuItemCount; ++item)
        CopyRect(menu, MenuCopy(item), kItemRects[item], 0);
    return {"menu32.TEX", 256, 256, 4, menu.Rgba()};
}

}  // namespace

ArtImage DrawMenu(int lit) {
    return {"", 128, 256, 4, MenuCopy(lit).Rgba()};
}

namespace {

// --- The level-of-detail slider ---

constexpr double kTrackLeft = 47, kTrackRight = 251, kTrackTop = 11, kTrackBottom = 21;

Canvas SliderCopy(bool filled) {
    Canvas canvas(256, 32);
    DrawPanel(canvas, 0, 0, 256, 32, 8);
    const Font label(kFontSansBold, 11);
    DrawText(canvas, label.Centred("Detail", 2, 0, 46, 32, 256, 32), kLabel);

    const Shape track = RoundRect(kTrackLeft, kTrackTop, kTrackRight, kTrackBottom, 5);
    const Shape inner =
        RoundRect(kTrackLeft + 1, kTrackTop + 1, kTrackRight - 1, kTrackBottom - 1, 4);
    if (filled) {
        canvas.Draw(track,
                    Gradient({kTrackLeft, 0}, Rgb(0x6cc8ff), {kTrackRight, 0}, Rgb(0x2a6fd6)));
        canvas.Draw(Intersection(inner, RoundRect(kTrackLeft, kTrackTop, kTrackRight, 16, 4)),
                    Vertical(kTrackTop, Rgb(0xffffff, 0.45), 16, Rgb(0xffffff, 0.05)));
        canvas.Draw(Difference(track, inner), kAccentEdge);
    } else {
        canvas.Draw(track, Rgb(0x05070a, 0.75));
        canvas.Draw(Difference(track, inner), kButtonEdge);
    }
    // Ticks at levels 1, 0.75, 0.5, 0.25 and 0, the same in both copies.
    for (int i = 0; i <= 4; ++i) {
        const double x = 47.5 + 50 * i;
        canvas.Draw(Stroke({{x, 24.5}, {x, 27}}, 1), Rgb(0xffffff, 0.35));
    }
    return canvas;
}

ArtImage Slider() {
    Canvas slider(256, 64);
    slider.Copy(SliderCopy(true), 0, 0);
    slider.Copy(SliderCopy(false), 0, 32);
    return {"lod32.TEX", 256, 64, 4, slider.Rgba()};
}

// --- Digits and logo ---

ArtImage Digits() {
    // Each digit is drawn in a cell of its own so that no glow reaches a neighbour.
    const Font digits(kFontMonoBold, 14);
    Canvas strip(256, 16);
    strip.Draw(RoundRect(0, 0, 256, 16, 0), kDisplay);
    for (int d = 0; d < 10; ++d) {
        Canvas cell(16, 16);
        cell.Draw(RoundRect(0, 0, 16, 16, 0), kDisplay);
        const Mask glyph = digits.Centred(std::string(1, char('0' + d)), 0, 0, 16, 16, 16, 16);
        cell.Draw(glyph.Blurred(0.9), Solid(Rgb(0x3aa8ff, 0.6)));
        cell.Draw(glyph, Solid(kDigit));
        strip.Copy(cell, 16 * d, 0);
    }
    return {"fps24.tex", 256, 16, 3, strip.Rgb()};
}

// A figure of bones and joints in mid-stride: the library's subject.
void Emblem(Canvas& canvas, double cx, double cy) {
    const Point head{cx + 3, cy - 21}, neck{cx + 1, cy - 14}, pelvis{cx - 2, cy + 3};
    const Point elbowL{cx - 9, cy - 7}, handL{cx - 15, cy + 1};
    const Point elbowR{cx + 10, cy - 9}, handR{cx + 16, cy - 17};
    const Point kneeL{cx - 11, cy + 12}, footL{cx - 19, cy + 21};
    const Point kneeR{cx + 6, cy + 13}, footR{cx + 5, cy + 24};
    const std::vector<std::vector<Point>> limbs = {{neck, pelvis},
                                                   {neck, elbowL, handL},
                                                   {neck, elbowR, handR},
                                                   {pelvis, kneeL, footL},
                                                   {pelvis, kneeR, footR}};
    const std::vector<Point> joints = {neck,  pelvis, elbowL, handL, elbowR,
                                       handR, kneeL,  footL,  kneeR, footR};
    std::vector<Shape> bones, knobs;
    for (const auto& limb : limbs) bones.push_back(Stroke(limb, 3.2));
    for (const Point& j : joints) knobs.push_back(Circle(j.x, j.y, 3.0));
    knobs.push_back(Circle(head.x, head.y, 5.0));
    const Shape figure = Union({Union(bones), Union(knobs)});
    const Mask mask = Mask::Of(figure, canvas.Width(), canvas.Height());
    canvas.Draw(mask.Blurred(3.5), Solid(Rgb(0x3d9bff, 0.7)));
    canvas.Draw(mask, Gradient({cx, cy - 26}, Rgb(0xe8f6ff), {cx, cy + 26}, Rgb(0x6cc8ff)));
    for (const Point& j : joints) canvas.Draw(Circle(j.x, j.y, 1.3), Rgb(0x1b5fc4));
}

ArtImage Logo() {
    Canvas canvas(128, 128);
    DrawPanel(canvas, 2, 2, 126, 126, 12);
    Emblem(canvas, 64, 68);
    const Font title(kFontSansBold, 17), small(kFontSansBold, 10);
    DrawText(canvas, title.Centred("KYNEMA", 4, 95, 124, 113, 128, 128), kLit);
    DrawText(canvas, small.Centred("zorva demo", 4, 111, 124, 123, 128, 128), Rgb(0x9fb4cc));
    DrawText(canvas, small.Centred("fps", 82, 14, 120, 38, 128, 128), kLabel);
    // The display field under the frame-rate digits (drawn by the demo at 29, 18), last,
    // so that no glow falls on it.
    const Shape field = RoundRect(25, 14, 81, 38, 5), inside = RoundRect(26, 15, 80, 37, 4);
    canvas.Draw(field, Rgb(0x000000));
    canvas.Draw(inside, kDisplay);
    canvas.Draw(Difference(field, inside), Rgb(0x4aa8ff, 0.9));
    return {"logo32.TEX", 128, 128, 4, canvas.Rgba()};
}

// --- The pointer ---

ArtImage Cursor() {
    Canvas canvas(32, 32);
    // The tip sits on the top-left pixel: the demo places this image's corner on the mouse.
    const std::vector<Point> arrow = {{0.9, 0.9},   {0.9, 21.5}, {6.0, 16.8}, {9.6, 25.2},
                                      {13.2, 23.6}, {9.7, 15.4}, {16.4, 15.4}};
    const Shape body = Polygon(arrow);
    const Shape edge = Outline(arrow, 1.8);
    canvas.Draw(Mask::Of(Union({body, edge}), 32, 32).Shifted(1, 2).Blurred(1.2),
                Solid(Rgb(0x000000, 0.45)));
    canvas.Draw(body, Gradient({0, 0}, Rgb(0xffffff), {0, 24}, Rgb(0xd6e6f5)));
    canvas.Draw(edge, Rgb(0x0d1117));
    return {"Cursor32.TEX", 32, 32, 4, canvas.Rgba()};
}

}  // namespace

std::vector<ArtImage> DrawArt() {
    return {Menu(), Cursor(), Slider(), Digits(), Logo()};
}
