// SPDX-License-Identifier: MIT
// A small anti-aliased 2-D rasteriser for the overlay art.
//
// Coordinates are pixels with the origin at the image's top-left corner and y downward;
// pixel (x, y) covers the square [x, x + 1) x [y, y + 1). Shapes are point-inside tests
// with a bounding box; a Mask holds the fraction of each pixel that a shape covers,
// found by sampling a regular grid inside the pixel, so the result is exact to the grid
// and the same on every run. A Canvas holds premultiplied RGBA and composites paints
// through masks with the usual source-over rule.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct Point {
    double x = 0, y = 0;
};

// Colour with straight (not premultiplied) alpha, channels 0..1.
struct Colour {
    double r = 0, g = 0, b = 0, a = 1;
};

// Hex RGB plus alpha, e.g. Rgb(0x1E2430, 0.8).
Colour Rgb(std::uint32_t rgb, double alpha = 1.0);
Colour Mix(const Colour& a, const Colour& b, double t);

struct Shape {
    double left = 0, top = 0, right = 0, bottom = 0;  // bounds; nothing inside lies outside
    std::function<bool(double, double)> inside;
};

Shape RoundRect(double left, double top, double right, double bottom, double radius);
Shape Circle(double cx, double cy, double radius);
Shape Ellipse(double cx, double cy, double rx, double ry);
// Closed polygon, non-zero winding rule.
Shape Polygon(std::vector<Point> points);
// A line of the given width with round ends, through the points in order.
Shape Stroke(std::vector<Point> points, double width);
// Outline of a closed polygon: Stroke with the first point repeated at the end.
Shape Outline(std::vector<Point> points, double width);
Shape Union(std::vector<Shape> shapes);
Shape Difference(Shape a, Shape b);
Shape Intersection(Shape a, Shape b);

// Per-pixel coverage 0..1 over a width x height image.
class Mask {
  public:
    Mask(int width, int height);
    static Mask Of(const Shape& shape, int width, int height);

    int Width() const { return width_; }
    int Height() const { return height_; }
    float At(int x, int y) const { return coverage_[std::size_t(y) * width_ + x]; }
    float& At(int x, int y) { return coverage_[std::size_t(y) * width_ + x]; }

    // Gaussian blur with the given standard deviation in pixels (for soft shadows, glows).
    Mask Blurred(double sigma) const;
    // The mask moved by whole pixels; what moves in from outside is empty.
    Mask Shifted(int dx, int dy) const;

  private:
    int width_, height_;
    std::vector<float> coverage_;
};

// Colour as a function of the pixel centre.
using Paint = std::function<Colour(double x, double y)>;
Paint Solid(Colour colour);
// Linear gradient from `from` at p0 to `to` at p1, clamped beyond both ends.
Paint Gradient(Point p0, Colour from, Point p1, Colour to);

class Canvas {
  public:
    Canvas(int width, int height);

    int Width() const { return width_; }
    int Height() const { return height_; }

    // Source-over of the paint through the mask, scaled by `opacity`.
    void Draw(const Mask& mask, const Paint& paint, double opacity = 1.0);
    void Draw(const Shape& shape, const Paint& paint, double opacity = 1.0);
    void Draw(const Shape& shape, Colour colour, double opacity = 1.0);
    // Copies the other canvas's pixels into this one with its top-left at (x, y).
    void Copy(const Canvas& source, int x, int y);

    // Straight-alpha RGBA bytes, rows top first (channels rounded to nearest).
    std::vector<std::uint8_t> Rgba() const;
    // RGB bytes of the colours composited over opaque black.
    std::vector<std::uint8_t> Rgb() const;

  private:
    int width_, height_;
    std::vector<float> pixels_;  // premultiplied r, g, b, a per pixel
};
