// SPDX-License-Identifier: MIT
// The character builder's helpers over the double-precision vector and
// quaternion of dmath.h.
//
// The rotation convention is the library's, stated there.
#pragma once

#include <cmath>

#include "kynema/internal/dmath.h"

namespace makechars {

constexpr double kPi = 3.14159265358979323846;

using V3 = dmath::Vec;
using Q = dmath::Quat;
using dmath::Conj;
using dmath::Cross;
using dmath::Dot;
using dmath::Length;
using dmath::Rotate;

inline V3 Normalized(V3 a) {
    double l = Length(a);
    return l > 0 ? a * (1.0 / l) : V3{0, 0, 1};
}
inline V3 Lerp(V3 a, V3 b, double t) {
    return a + (b - a) * t;
}

inline double Dot(Q a, Q b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}
inline Q Normalized(Q q) {
    double l = std::sqrt(Dot(q, q));
    return {q.x / l, q.y / l, q.z / l, q.w / l};
}

inline V3 Unrotate(V3 v, Q q) {
    return Rotate(v, Conj(q));
}

// The rotation by `degrees` about `axis`, counter-clockwise seen from the tip
// of the axis. (degrees * kPi / 180) / 2 is degrees * kPi / 360 to the bit.
inline Q AxisAngle(V3 axis, double degrees) {
    return dmath::AboutAxis(Normalized(axis), degrees * kPi / 180.0);
}

// Rotation whose local x axis is `xAxis` and whose local z axis is as near
// `zHint` as the x axis allows: the columns of a frame, turned into a
// quaternion that maps local vectors to model space.
Q FrameRotation(V3 xAxis, V3 zHint);

// Shortest rotation taking direction a to direction b.
Q RotationBetween(V3 a, V3 b);

inline double Smoothstep(double e0, double e1, double x) {
    double t = (x - e0) / (e1 - e0);
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    return t * t * (3 - 2 * t);
}
inline double Clamp(double x, double lo, double hi) {
    return x < lo ? lo : (x > hi ? hi : x);
}

}  // namespace makechars
