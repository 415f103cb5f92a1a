// SPDX-License-Identifier: MIT
// The orbit camera: it looks at a target from a yaw, a pitch and a distance, z up.
// Yaw 0 looks from -y toward +y, at the front of a character that faces -y, as the
// bundled ones do; a positive yaw moves the camera round to the character's right (-x).
#pragma once

#include "matrix.h"

namespace kynview {

struct CameraPose {
    float yaw = 20.0f;    // degrees
    float pitch = 12.0f;  // degrees above the horizon, within +-89
    float distance = 3.0f;
    Vec3 target;
};

class OrbitCamera {
  public:
    static constexpr float kFieldOfView = 40.0f;  // vertical, degrees

    CameraPose pose;

    // Turns the camera by a mouse movement of (dx, dy) pixels.
    void Orbit(float dx, float dy);
    // Moves the target in the view plane so that the scene follows a mouse movement of
    // (dx, dy) pixels at the target's depth in a view `viewportHeight` pixels high.
    void Pan(float dx, float dy, float viewportHeight);
    // Moves closer by `steps` wheel notches (negative: away).
    void Zoom(float steps);
    // Looks at the middle of `bounds` from a distance that shows all of it in a view of
    // that aspect (width / height), keeping the direction. Nothing for empty bounds.
    void Frame(const Bounds& bounds, float aspect);
    // Frames `bounds` from the first direction and keeps that view for Reset.
    void SetHome(const Bounds& bounds, float aspect);
    void Reset() { pose = home; }

    Vec3 Eye() const;
    Mat4 View() const;
    // Near and far planes follow the distance, so that a close look keeps its depth
    // precision and a far one its horizon.
    Mat4 Projection(float aspect) const;

  private:
    CameraPose home;
};

}  // namespace kynview
