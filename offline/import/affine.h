// SPDX-License-Identifier: MIT
// Vectors, 3x3 matrices, quaternions and the split of a node transform, for
// the importer only.
#pragma once

#include <assimp/matrix4x4.h>
#include <assimp/quaternion.h>
#include <assimp/vector3.h>

#include <algorithm>
#include <cmath>

#include "kynema/math.h"

namespace kynimport {

// Double-precision affine algebra for the conversion; the results are rounded
// to float once, when they are stored.
struct Vec3 {
    double x = 0, y = 0, z = 0;
};

inline Vec3 operator+(const Vec3& a, const Vec3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 operator*(double s, const Vec3& a) {
    return {s * a.x, s * a.y, s * a.z};
}
inline double Length(const Vec3& a) {
    return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}

// Row-major 3x3; vectors are columns.
struct Mat3 {
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

inline Mat3 operator*(const Mat3& a, const Mat3& b) {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
    return r;
}
inline Vec3 operator*(const Mat3& a, const Vec3& v) {
    return {a.m[0][0] * v.x + a.m[0][1] * v.y + a.m[0][2] * v.z,
            a.m[1][0] * v.x + a.m[1][1] * v.y + a.m[1][2] * v.z,
            a.m[2][0] * v.x + a.m[2][1] * v.y + a.m[2][2] * v.z};
}
inline Mat3 Transposed(const Mat3& a) {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[j][i];
    return r;
}
inline Mat3 Scaled(double s, Mat3 a) {
    for (auto& row : a.m)
        for (double& v : row) v *= s;
    return a;
}
inline double Determinant(const Mat3& a) {
    return a.m[0][0] * (a.m[1][1] * a.m[2][2] - a.m[1][2] * a.m[2][1]) -
           a.m[0][1] * (a.m[1][0] * a.m[2][2] - a.m[1][2] * a.m[2][0]) +
           a.m[0][2] * (a.m[1][0] * a.m[2][1] - a.m[1][1] * a.m[2][0]);
}
inline double MaxAbs(const Mat3& a) {
    double r = 0;
    for (const auto& row : a.m)
        for (double v : row) r = std::max(r, std::fabs(v));
    return r;
}
// Whether the matrix can be inverted in a meaningful way: its determinant is
// finite and not negligible against the size of its entries.
inline bool Invertible(const Mat3& a) {
    const double det = Determinant(a), size = MaxAbs(a);
    return std::isfinite(det) && std::fabs(det) > 1e-12 * size * size * size;
}
// The inverse transpose (for normals); the caller checks Invertible first.
inline Mat3 InverseTransposed(const Mat3& a) {
    const double d = Determinant(a);
    Mat3 c;  // cofactors, which are the inverse transposed times d
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            c.m[i][j] = (a.m[i1][j1] * a.m[i2][j2] - a.m[i1][j2] * a.m[i2][j1]) / d;
        }
    }
    return c;
}

struct Affine {
    Mat3 linear;
    Vec3 translation;
};

inline Affine ToAffine(const aiMatrix4x4& m) {
    Affine a;
    const double rows[3][4] = {
        {m.a1, m.a2, m.a3, m.a4}, {m.b1, m.b2, m.b3, m.b4}, {m.c1, m.c2, m.c3, m.c4}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a.linear.m[i][j] = rows[i][j];
    a.translation = {rows[0][3], rows[1][3], rows[2][3]};
    return a;
}
inline Vec3 Apply(const Affine& a, const Vec3& p) {
    return a.linear * p + a.translation;
}
inline bool Finite(const aiMatrix4x4& m) {
    const float* v = &m.a1;
    return std::all_of(v, v + 16, [](float f) { return std::isfinite(f); });
}

// Rotation quaternion in the usual convention (v' = q v q*).
struct Quat {
    double w = 1, x = 0, y = 0, z = 0;
};

inline Mat3 RotationMatrix(const Quat& q) {
    Mat3 r;
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    r.m[0][0] = 1 - 2 * (y * y + z * z);
    r.m[0][1] = 2 * (x * y - w * z);
    r.m[0][2] = 2 * (x * z + w * y);
    r.m[1][0] = 2 * (x * y + w * z);
    r.m[1][1] = 1 - 2 * (x * x + z * z);
    r.m[1][2] = 2 * (y * z - w * x);
    r.m[2][0] = 2 * (x * z - w * y);
    r.m[2][1] = 2 * (y * z + w * x);
    r.m[2][2] = 1 - 2 * (x * x + y * y);
    return r;
}

inline Quat Normalized(Quat q) {
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (!(n > 0) || !std::isfinite(n)) return {};
    return {q.w / n, q.x / n, q.y / n, q.z / n};
}

// The quaternion of an orthonormal matrix of determinant 1.
inline Quat FromRotationMatrix(const Mat3& r) {
    const auto& m = r.m;
    const double trace = m[0][0] + m[1][1] + m[2][2];
    Quat q;
    if (trace > 0) {
        const double s = 2 * std::sqrt(1 + trace);
        q = {s / 4, (m[2][1] - m[1][2]) / s, (m[0][2] - m[2][0]) / s, (m[1][0] - m[0][1]) / s};
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        const double s = 2 * std::sqrt(1 + m[0][0] - m[1][1] - m[2][2]);
        q = {(m[2][1] - m[1][2]) / s, s / 4, (m[0][1] + m[1][0]) / s, (m[0][2] + m[2][0]) / s};
    } else if (m[1][1] > m[2][2]) {
        const double s = 2 * std::sqrt(1 + m[1][1] - m[0][0] - m[2][2]);
        q = {(m[0][2] - m[2][0]) / s, (m[0][1] + m[1][0]) / s, s / 4, (m[1][2] + m[2][1]) / s};
    } else {
        const double s = 2 * std::sqrt(1 + m[2][2] - m[0][0] - m[1][1]);
        q = {(m[1][0] - m[0][1]) / s, (m[0][2] + m[2][0]) / s, (m[1][2] + m[2][1]) / s, s / 4};
    }
    return Normalized(q);
}

inline Quat Slerp(const Quat& a, Quat b, double t) {
    double dot = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
    if (dot < 0) {
        dot = -dot;
        b = {-b.w, -b.x, -b.y, -b.z};
    }
    double ka = 1 - t, kb = t;
    if (dot < 0.9999) {
        const double angle = std::acos(dot), s = std::sin(angle);
        ka = std::sin((1 - t) * angle) / s;
        kb = std::sin(t * angle) / s;
    }
    return Normalized(
        {ka * a.w + kb * b.w, ka * a.x + kb * b.x, ka * a.y + kb * b.y, ka * a.z + kb * b.z});
}

// The library's rotations rotate by conj(q) v q: the conjugate of the usual one.
inline KynQuaternion LibraryRotation(const Quat& q) {
    const Quat n = Normalized(q);
    return KynQuaternion(static_cast<float>(-n.x), static_cast<float>(-n.y),
                         static_cast<float>(-n.z), static_cast<float>(n.w));
}
inline KynVector ToKyn(const Vec3& v) {
    return KynVector(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z));
}
inline Vec3 ToVec3(const aiVector3D& v) {
    return {v.x, v.y, v.z};
}
inline Quat ToQuat(const aiQuaternion& q) {
    return Normalized({q.w, q.x, q.y, q.z});
}

// A node transform split into translation, rotation and the linear rest.
struct Split {
    Vec3 translation;
    Quat rotation;
    Vec3 scale{1, 1, 1};
};

// Rotation: the columns made unit length (the first one negated for a mirror),
// then the nearest orthonormal matrix (polar iteration), which takes out any
// shear as well. A column of length zero leaves no rotation to find.
inline Split SplitTransform(const Affine& a) {
    Split split;
    split.translation = a.translation;
    Mat3 r = a.linear;
    double s[3];
    for (int j = 0; j < 3; ++j) s[j] = Length({r.m[0][j], r.m[1][j], r.m[2][j]});
    if (!(s[0] > 0 && s[1] > 0 && s[2] > 0) || !Invertible(a.linear)) {
        split.scale = {s[0], s[1], s[2]};
        return split;
    }
    if (Determinant(a.linear) < 0) s[0] = -s[0];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] /= s[j];
    for (int iteration = 0; iteration < 30; ++iteration) {
        const Mat3 inverseT = InverseTransposed(r);
        Mat3 next;
        double change = 0;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                next.m[i][j] = 0.5 * (r.m[i][j] + inverseT.m[i][j]);
                change = std::max(change, std::fabs(next.m[i][j] - r.m[i][j]));
            }
        }
        r = next;
        if (change < 1e-15) break;
    }
    split.rotation = FromRotationMatrix(r);
    split.scale = {s[0], s[1], s[2]};
    return split;
}

// The output axes of a Y-up scene: (x, y, z) -> (x, -z, y), a quarter turn
// about X. A Z-up scene keeps its axes.
inline const Mat3 kYUpToZUp = [] {
    Mat3 m;
    m.m[1][1] = 0;
    m.m[1][2] = -1;
    m.m[2][1] = 1;
    m.m[2][2] = 0;
    return m;
}();

inline bool NearlyUniform(const Mat3& k) {
    const double d = (k.m[0][0] + k.m[1][1] + k.m[2][2]) / 3;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (std::fabs(k.m[i][j] - (i == j ? d : 0)) > 1e-5 * std::fabs(d)) return false;
    return true;
}

inline bool NearlyEqual(const Vec3& a, const Vec3& b) {
    const double size = std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(a.z), 1e-30});
    return std::fabs(a.x - b.x) <= 1e-4 * size && std::fabs(a.y - b.y) <= 1e-4 * size &&
           std::fabs(a.z - b.z) <= 1e-4 * size;
}
inline bool SameRotation(const Quat& a, const Quat& b) {
    return std::fabs(a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z) > 1 - 1e-9;
}

}  // namespace kynimport
