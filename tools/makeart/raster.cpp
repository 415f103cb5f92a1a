/*
 * Turns geometric shapes into per-pixel coverage and blends colours through it. The shape builders
 * pack an inside test and a bounding box together, and the combining ones nest those tests.
 * Mask::Of samples a shape into coverage, which can be blurred or shifted before Canvas::Draw lays
 * a paint through it. Drawing order matters, since later paint covers earlier paint. The canvas
 * stays premultiplied until Rgba or Rgb turns it into bytes.
 */
#include "raster.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Samples per pixel along each axis: 16 x 16 gives 256 coverage steps, more than the
// 8-bit output can tell apart, so edges are as smooth as the format allows.
constexpr int kGrid = 16;
// Probes sit at grid steps 2, 6, 10 and 14 on each axis, 16 in total. The step has to divide
// kGrid, or kProbes would no longer match the number of samples taken.
constexpr int kProbeStep = 4;
constexpr int kProbes = (kGrid / kProbeStep) * (kGrid / kProbeStep);

// Projects p onto the line and limits t to the segment, which is what gives strokes their round
// ends. From (0,0) to (10,0), the point (13,4) has t = 1.3, cut to 1, so the result is 9 + 16 =
// 25. A segment of no length measures the distance to a.
double SegmentDistanceSquared(Point p, Point a, Point b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return ex * ex + ey * ey;
}

// Needs at least one point, because the box starts from the first. The margin leaves room for what
// reaches beyond the points, such as half a stroke's width.
Shape Bounded(std::vector<Point> const& points, double margin,
              std::function<bool(double, double)> inside) {
    Shape shape{points.front().x, points.front().y, points.front().x, points.front().y,
                std::move(inside)};
    for (const Point& p : points) {
        shape.left = std::min(shape.left, p.x);
        shape.top = std::min(shape.top, p.y);
        shape.right = std::max(shape.right, p.x);
        shape.bottom = std::max(shape.bottom, p.y);
    }
    shape.left -= margin;
    shape.top -= margin;
    shape.right += margin;
    shape.bottom += margin;
    return shape;
}

float ToUnit(double v) {
    return float(std::clamp(v, 0.0, 1.0));
}

// Rounds to the nearest step, so 0.5 becomes 128 (from 127.5).
std::uint8_t ToByte(double v) {
    return std::uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

}  // namespace

Colour Rgb(std::uint32_t rgb, double alpha) {
    return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha};
}

// t is not limited here; Gradient clamps it before the call.
Colour Mix(const Colour& a, const Colour& b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
            a.a + (b.a - a.a) * t};
}

// Measures the distance to the nearest point of the rectangle inset by the radius. In a 10 x 10
// box with radius 2, (1,1) is compared with (2,2): 2 <= 4, so it is inside. The radius must not
// exceed half the shorter side, since std::clamp needs its limits in order.
Shape RoundRect(double left, double top, double right, double bottom, double radius) {
    return {left, top, right, bottom, [=](double x, double y) {
                if (x < left || x >= right || y < top || y >= bottom) return false;
                const double cx = std::clamp(x, left + radius, right - radius);
                const double cy = std::clamp(y, top + radius, bottom - radius);
                return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
            }};
}

Shape Circle(double cx, double cy, double radius) {
    return Ellipse(cx, cy, radius, radius);
}

Shape Ellipse(double cx, double cy, double rx, double ry) {
    return {cx - rx, cy - ry, cx + rx, cy + ry, [=](double x, double y) {
                const double u = (x - cx) / rx, v = (y - cy) / ry;
                return u * u + v * v <= 1.0;
            }};
}

// Counts the edges that cross a ray going right from the sample, +1 for those with y increasing
// and -1 for the others. One end of each edge's y range is excluded, so a corner at the sample's
// height is not counted twice and horizontal edges add nothing. In a square from (0,0) to (10,10),
// given in the order right, down, left, the point (5,5) meets just the right edge and gets 1.
Shape Polygon(std::vector<Point> points) {
    return Bounded(points, 0, [points](double x, double y) {
        int winding = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const Point a = points[i], b = points[(i + 1) % points.size()];
            const double side = (b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y);
            if (a.y <= y) {
                if (b.y > y && side > 0) ++winding;
            } else if (b.y <= y && side < 0) {
                --winding;
            }
        }
        return winding != 0;
    });
}

// Compares squared distances to avoid a square root: width 6 gives a limit of 9. A single point
// becomes a disc.
Shape Stroke(std::vector<Point> points, double width) {
    const double r2 = width * width / 4;
    return Bounded(points, width / 2, [points, r2](double x, double y) {
        if (points.size() == 1) return SegmentDistanceSquared({x, y}, points[0], points[0]) <= r2;
        for (std::size_t i = 0; i + 1 < points.size(); ++i)
            if (SegmentDistanceSquared({x, y}, points[i], points[i + 1]) <= r2) return true;
        return false;
    });
}

Shape Outline(std::vector<Point> points, double width) {
    points.push_back(points.front());
    return Stroke(std::move(points), width);
}

// Needs at least one shape. The box test comes first so that a costly inside test is skipped for
// shapes far from the sample.
Shape Union(std::vector<Shape> shapes) {
    Shape shape = shapes.front();
    for (const Shape& s : shapes) {
        shape.left = std::min(shape.left, s.left);
        shape.top = std::min(shape.top, s.top);
        shape.right = std::max(shape.right, s.right);
        shape.bottom = std::max(shape.bottom, s.bottom);
    }
    shape.inside = [shapes](double x, double y) {
        for (const Shape& s : shapes)
            if (x >= s.left && x <= s.right && y >= s.top && y <= s.bottom && s.inside(x, y))
                return true;
        return false;
    };
    return shape;
}

// Taking b away can only shrink a, so a's bounds still hold.
Shape Difference(Shape a, Shape b) {
    Shape shape = a;
    shape.inside = [a, b](double x, double y) { return a.inside(x, y) && !b.inside(x, y); };
    return shape;
}

// For boxes that do not overlap, the right edge ends up left of the left one, or the bottom above
// the top; the inside test still decides what is covered.
Shape Intersection(Shape a, Shape b) {
    Shape shape{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom), nullptr};
    shape.inside = [a, b](double x, double y) { return a.inside(x, y) && b.inside(x, y); };
    return shape;
}

Mask::Mask(int width, int height)
    : width_(width), height_(height), coverage_(std::size_t(width) * height, 0.0f) {}

Mask Mask::Of(const Shape& shape, int width, int height) {
    Mask mask(width, height);
    const int x0 = std::max(0, int(std::floor(shape.left)));
    const int y0 = std::max(0, int(std::floor(shape.top)));
    const int x1 = std::min(width, int(std::ceil(shape.right)) + 1);
    const int y1 = std::min(height, int(std::ceil(shape.bottom)) + 1);
    // Samples lie at the centres of the grid cells, so step 0 is 1/32 pixel from the pixel's edge.
    auto sample = [&](int x, int y, int sx, int sy) {
        return shape.inside(x + (sx + 0.5) / kGrid, y + (sy + 0.5) / kGrid) ? 1 : 0;
    };
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            // A 4 x 4 subset of the grid first: where it agrees the pixel is taken as wholly
            // inside or outside (every shape here is wider than the subset's spacing).
            int probes = 0;
            for (int sy = kProbeStep / 2; sy < kGrid; sy += kProbeStep)
                for (int sx = kProbeStep / 2; sx < kGrid; sx += kProbeStep)
                    probes += sample(x, y, sx, sy);
            if (probes == 0) continue;
            if (probes == kProbes) {
                mask.At(x, y) = 1.0f;
                continue;
            }
            // Only pixels on which the probes disagree pay for the full grid. If a vertical edge
            // covers the left 5 of 16 columns, 4 probes hit, and the full count is 80 of 256, or
            // 0.3125.
            int hits = 0;
            for (int sy = 0; sy < kGrid; ++sy)
                for (int sx = 0; sx < kGrid; ++sx) hits += sample(x, y, sx, sy);
            mask.At(x, y) = float(hits) / (kGrid * kGrid);
        }
    return mask;
}

// Blurs along x and then along y, which equals a two-dimensional Gaussian at far less cost. The
// kernel reaches three deviations each way, 13 weights for sigma 2, and is scaled to sum to 1.
// Pixels beyond the border count as empty, so coverage fades there. Sigma must be above 0, as it
// divides.
Mask Mask::Blurred(double sigma) const {
    const int radius = int(std::ceil(3 * sigma));
    std::vector<double> kernel(2 * radius + 1);
    double sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += kernel[i + radius] = std::exp(-i * i / (2 * sigma * sigma));
    for (double& k : kernel) k /= sum;

    auto pass = [&](const Mask& in, bool horizontal) {
        Mask out(width_, height_);
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) {
                double v = 0;
                for (int i = -radius; i <= radius; ++i) {
                    const int sx = horizontal ? x + i : x, sy = horizontal ? y : y + i;
                    if (sx >= 0 && sx < width_ && sy >= 0 && sy < height_)
                        v += kernel[i + radius] * in.At(sx, sy);
                }
                out.At(x, y) = float(v);
            }
        return out;
    };
    return pass(pass(*this, true), false);
}

Mask Mask::Shifted(int dx, int dy) const {
    Mask out(width_, height_);
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            const int sx = x - dx, sy = y - dy;
            if (sx >= 0 && sx < width_ && sy >= 0 && sy < height_) out.At(x, y) = At(sx, sy);
        }
    return out;
}

Paint Solid(Colour colour) {
    return [colour](double, double) { return colour; };
}

Paint Gradient(Point p0, Colour from, Point p1, Colour to) {
    const double dx = p1.x - p0.x, dy = p1.y - p0.y, length2 = dx * dx + dy * dy;
    return [=](double x, double y) {
        const double t = std::clamp(((x - p0.x) * dx + (y - p0.y) * dy) / length2, 0.0, 1.0);
        return Mix(from, to, t);
    };
}

Canvas::Canvas(int width, int height)
    : width_(width), height_(height), pixels_(std::size_t(width) * height * 4, 0.0f) {}

// The paint's colour is multiplied by alpha here, while the stored colour already is. White at
// coverage 0.5 over opaque black leaves 0.5 in the colour channels and 1 in alpha. Only the area
// shared by mask and canvas is touched.
void Canvas::Draw(const Mask& mask, const Paint& paint, double opacity) {
    for (int y = 0; y < height_ && y < mask.Height(); ++y)
        for (int x = 0; x < width_ && x < mask.Width(); ++x) {
            const float coverage = mask.At(x, y);
            if (coverage <= 0) continue;
            const Colour c = paint(x + 0.5, y + 0.5);
            const double alpha = std::clamp(c.a * coverage * opacity, 0.0, 1.0);
            float* p = &pixels_[(std::size_t(y) * width_ + x) * 4];
            p[0] = ToUnit(c.r * alpha + p[0] * (1 - alpha));
            p[1] = ToUnit(c.g * alpha + p[1] * (1 - alpha));
            p[2] = ToUnit(c.b * alpha + p[2] * (1 - alpha));
            p[3] = ToUnit(alpha + p[3] * (1 - alpha));
        }
}

void Canvas::Draw(const Shape& shape, const Paint& paint, double opacity) {
    Draw(Mask::Of(shape, width_, height_), paint, opacity);
}

void Canvas::Draw(const Shape& shape, Colour colour, double opacity) {
    Draw(shape, Solid(colour), opacity);
}

// Replaces pixels, alpha included, instead of blending, so transparent source pixels erase what
// was there. Parts that fall outside are dropped; x and y may be negative.
void Canvas::Copy(const Canvas& source, int x, int y) {
    for (int sy = 0; sy < source.height_; ++sy)
        for (int sx = 0; sx < source.width_; ++sx) {
            const int dx = x + sx, dy = y + sy;
            if (dx < 0 || dx >= width_ || dy < 0 || dy >= height_) continue;
            std::copy_n(&source.pixels_[(std::size_t(sy) * source.width_ + sx) * 4], 4,
                        &pixels_[(std::size_t(dy) * width_ + dx) * 4]);
        }
}

std::vector<std::uint8_t> Canvas::Rgba() const {
    std::vector<std::uint8_t> out;
    out.reserve(pixels_.size());
    for (std::size_t i = 0; i < pixels_.size(); i += 4) {
        const double a = pixels_[i + 3];
        // Divides alpha back out; fully transparent pixels become zeros, which avoids dividing by
        // zero.
        for (int c = 0; c < 3; ++c) out.push_back(a > 0 ? ToByte(pixels_[i + c] / a) : 0);
        out.push_back(ToByte(a));
    }
    return out;
}

std::vector<std::uint8_t> Canvas::Rgb() const {
    std::vector<std::uint8_t> out;
    out.reserve(pixels_.size() / 4 * 3);
    // Premultiplied colour is already the colour over black, so alpha can simply be left out.
    for (std::size_t i = 0; i < pixels_.size(); i += 4)
        for (int c = 0; c < 3; ++c) out.push_back(ToByte(pixels_[i + c]));
    return out;
}
