// SPDX-License-Identifier: MIT
// Double-precision vector and quaternion helpers for building the characters.
//
// Rotation convention (the same as the library's): rotating v by q gives
// conj(q) * v * q, so rotating by a and then by b is rotating by a * b, and a
// bone's model-space rotation is its own rotation times its parent's.
#pragma once

#include <cmath>

namespace makechars {

constexpr double kPi = 3.14159265358979323846;

struct V3 {
    double x = 0, y = 0, z = 0;
};

inline V3 operator+(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline V3 operator-(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline V3 operator*(V3 a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
inline V3 operator*(double s, V3 a) {
    return a * s;
}
inline double Dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline V3 Cross(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Length(V3 a) {
    return std::sqrt(Dot(a, a));
}
inline V3 Normalized(V3 a) {
    double l = Length(a);
    return l > 0 ? a * (1.0 / l) : V3{0, 0, 1};
}
inline V3 Lerp(V3 a, V3 b, double t) {
    return a + (b - a) * t;
}

struct Q {
    double x = 0, y = 0, z = 0, w = 1;
};

// Hamilton product a * b.
inline Q operator*(Q a, Q b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
inline Q Conj(Q q) {
    return {-q.x, -q.y, -q.z, q.w};
}
inline double Dot(Q a, Q b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}
inline Q Normalized(Q q) {
    double l = std::sqrt(Dot(q, q));
    return {q.x / l, q.y / l, q.z / l, q.w / l};
}

// conj(q) * (v, 0) * q.
inline V3 Rotate(V3 v, Q q) {
    Q p = Conj(q) * Q{v.x, v.y, v.z, 0} * q;
    return {p.x, p.y, p.z};
}
inline V3 Unrotate(V3 v, Q q) {
    return Rotate(v, Conj(q));
}

// The rotation by `degrees` about `axis`, counter-clockwise seen from the tip
// of the axis, in the convention above.
inline Q AxisAngle(V3 axis, double degrees) {
    V3 a = Normalized(axis);
    double h = degrees * kPi / 360.0;
    double s = std::sin(h);
    return {-a.x * s, -a.y * s, -a.z * s, std::cos(h)};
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
