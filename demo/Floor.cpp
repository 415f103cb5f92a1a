#include "Floor.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Model.h"
#include "kynema/model.h"

namespace {

// (x, y) turned by `angle` radians about z.
std::array<double, 2> Turned(double x, double y, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    return {x * c - y * s, x * s + y * c};
}

double Square(const TModel& model) {
    return double(TFloor::SquareSize) * model.viewScale;
}

}  // namespace

TSlope TFloor::Slope(const TModel& model) const {
    const bool sloped = tilted && model.legs.has_value();
    return {model.groundHeight, sloped ? SlopeDegrees * std::numbers::pi_v<float> / 180.0f : 0.0f};
}

void TFloor::Follow(const KynVector& displacement, float yaw, float square) {
    // A ground point p is at R(-yaw) (p - displacement) afterwards: the lattice turns by
    // -yaw and its points move back by the displacement, in squares along its own axes.
    const std::array<double, 2> back = Turned(displacement.x, displacement.y, -double(turn));
    for (int axis = 0; axis < 2; ++axis) {
        const double moved = offset[axis] - back[axis] / square;
        offset[axis] = static_cast<float>(moved - std::floor(moved));
        // Rounding can give 1 for a value just below it.
        if (offset[axis] >= 1.0f) offset[axis] = 0.0f;
    }
    turn = static_cast<float>(std::remainder(double(turn) - yaw, 2.0 * std::numbers::pi));
}

void TFloor::Carry(TModel& model) {
    if (shown) {
        const KynModel& instance = *model.model;
        Follow(instance.GetRootDisplacement(), instance.GetRootYaw(),
               static_cast<float>(Square(model)));
    }
    if (tilted && model.legs) PlantFeet(*model.model->GetSkeleton(), *model.legs, Slope(model));
}

void TFloor::Draw(const TModel& model) const {
    const double square = Square(model);
    const double radius = double(Radius) * model.viewScale;
    const TSlope slope = Slope(model);
    // The patch's centre in lattice axes.
    const std::array<double, 2> centre = Turned(model.viewCentre[0], model.viewCentre[1], -turn);

    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_LINE_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glDisable(GL_LINE_SMOOTH);
    glEnable(GL_DEPTH_TEST);
    glLineWidth(1.0f);
    glColor3ub(Color[0], Color[1], Color[2]);
    glBegin(GL_LINES);
    // The lines across each lattice axis, as chords of the patch's circle.
    for (int axis = 0; axis < 2; ++axis) {
        const double first = std::ceil((centre[axis] - radius) / square - offset[axis]);
        for (double i = first; (i + offset[axis]) * square < centre[axis] + radius; ++i) {
            const double across = (i + offset[axis]) * square - centre[axis];
            const double half = std::sqrt(std::max(0.0, radius * radius - across * across));
            for (double along : {-half, half}) {
                std::array<double, 2> lattice;
                lattice[axis] = centre[axis] + across;
                lattice[1 - axis] = centre[1 - axis] + along;
                const std::array<double, 2> p = Turned(lattice[0], lattice[1], turn);
                const KynVector point(static_cast<float>(p[0]), static_cast<float>(p[1]), 0.0f);
                glVertex3d(p[0], p[1], slope.HeightBelow(point));
            }
        }
    }
    glEnd();
    glPopAttrib();
}
