// SPDX-License-Identifier: MIT
// The little vector and matrix vocabulary of the drawing core: 4 x 4 matrices stored
// column by column (as GL reads them), right-handed, z up as the characters are.
#pragma once

#include <array>
#include <cmath>

namespace kynview {

struct Vec3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

inline Vec3 operator+(Vec3 a, Vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 operator-(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 operator*(Vec3 a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
inline float Dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3 Cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Length(Vec3 a) {
    return std::sqrt(Dot(a, a));
}
inline Vec3 Normalize(Vec3 a) {
    const float length = Length(a);
    return length > 0.0f ? a * (1.0f / length) : a;
}

// An axis-aligned box; empty (min above max) until a point is added.
struct Bounds {
    Vec3 min{1e30f, 1e30f, 1e30f};
    Vec3 max{-1e30f, -1e30f, -1e30f};

    bool Empty() const { return min.x > max.x; }
    void Add(Vec3 p);
    void Add(const Bounds& other);
    Vec3 Center() const { return (min + max) * 0.5f; }
    float Radius() const { return Length(max - min) * 0.5f; }
};

struct Mat4 {
    std::array<float, 16> m{};  // column c, row r at m[4 * c + r]

    static Mat4 Identity();
    static Mat4 Translation(Vec3 t);
    static Mat4 Scale(float s);
    // A turn by `radians` about the z axis.
    static Mat4 RotationZ(float radians);
    static Mat4 Perspective(float fovyRadians, float aspect, float near, float far);
    static Mat4 Orthographic(float left, float right, float bottom, float top, float near,
                             float far);
    static Mat4 LookAt(Vec3 eye, Vec3 target, Vec3 up);

    const float* Data() const { return m.data(); }
    // The point transformed, divided by w.
    Vec3 Project(Vec3 p) const;
    // The point transformed with w = 1, w dropped.
    Vec3 TransformPoint(Vec3 p) const;
};

Mat4 operator*(const Mat4& a, const Mat4& b);

inline constexpr float kPi = 3.14159265358979f;
inline float Radians(float degrees) {
    return degrees * (kPi / 180.0f);
}

}  // namespace kynview
