// SPDX-License-Identifier: MIT
// Affine transforms, the slerp of animation keys and the split of a node
// transform, for the importer only.
#pragma once

#include <assimp/matrix4x4.h>
#include <assimp/quaternion.h>
#include <assimp/vector3.h>

#include <algorithm>
#include <cmath>

#include "kynema/internal/dmath.h"
#include "kynema/math.h"

namespace kynimport {

// The importer computes in double precision and rounds to float once, when it
// stores; its quaternions are in the library's convention (dmath.h).
using Vec3 = dmath::Vec;
using Mat3 = dmath::Mat3;
using Quat = dmath::Quat;
using dmath::Length;
using dmath::NormalizedOrIdentity;
using dmath::ToKyn;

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

inline Quat Slerp(const Quat& a, Quat b, double t) {
    double dot = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
    if (dot < 0) {
        dot = -dot;
        b = {-b.x, -b.y, -b.z, -b.w};
    }
    double ka = 1 - t, kb = t;
    if (dot < 0.9999) {
        const double angle = std::acos(dot), s = std::sin(angle);
        ka = std::sin((1 - t) * angle) / s;
        kb = std::sin(t * angle) / s;
    }
    return NormalizedOrIdentity(
        {ka * a.x + kb * b.x, ka * a.y + kb * b.y, ka * a.z + kb * b.z, ka * a.w + kb * b.w});
}

inline KynQuaternion LibraryRotation(const Quat& q) {
    return ToKyn(NormalizedOrIdentity(q));
}
inline Vec3 ToVec3(const aiVector3D& v) {
    return {v.x, v.y, v.z};
}
// The file's quaternions are in the standard convention: their conjugates.
inline Quat ToQuat(const aiQuaternion& q) {
    return NormalizedOrIdentity({-q.x, -q.y, -q.z, q.w});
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

inline bool NearlyUniform(const Mat3& k, double tolerance = 1e-5) {
    const double d = (k.m[0][0] + k.m[1][1] + k.m[2][2]) / 3;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (std::fabs(k.m[i][j] - (i == j ? d : 0)) > tolerance * std::fabs(d)) return false;
    return true;
}

inline Vec3 Absolute(const Vec3& a) {
    return {std::fabs(a.x), std::fabs(a.y), std::fabs(a.z)};
}
inline bool NearlyEqual(const Vec3& a, const Vec3& b) {
    const double size = std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(a.z), 1e-30});
    return std::fabs(a.x - b.x) <= 1e-4 * size && std::fabs(a.y - b.y) <= 1e-4 * size &&
           std::fabs(a.z - b.z) <= 1e-4 * size;
}
// Scales that differ by no more than a float's rounding of a decomposition.
inline bool SameScale(const Vec3& a, const Vec3& b) {
    const double size = std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(a.z)});
    return std::fabs(a.x - b.x) <= 1e-6 * size && std::fabs(a.y - b.y) <= 1e-6 * size &&
           std::fabs(a.z - b.z) <= 1e-6 * size;
}
inline bool SameRotation(const Quat& a, const Quat& b) {
    return std::fabs(a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z) > 1 - 1e-9;
}

}  // namespace kynimport
