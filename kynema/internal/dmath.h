// SPDX-License-Identifier: MIT
// Double-precision vector, 3x3 matrix and rotation quaternion for the code
// that computes in double and rounds to float once, when it stores (the IK
// solvers, the offline tools). Not installed; no public header includes it.
//
// Rotation convention, the library's (KynVector::Rotate): rotating v by q
// gives conj(q) * (v, 0) * q, which is the standard rotation by conj(q). So
// rotating by a and then by b is rotating by a * b, and a bone's model-space
// rotation is its own rotation times its parent's. Every quaternion here is in
// that convention; code that meets the standard one (a matrix's quaternion, a
// file format's) conjugates where it crosses.
//
// The formulas are written out term by term on purpose: callers rely on their
// exact floats, so an operation must keep its order of evaluation.
#pragma once

#include <cmath>

#include "kynema/math.h"

namespace dmath {

struct Vec {
    double x = 0, y = 0, z = 0;
};

inline Vec operator+(Vec a, Vec b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec operator-(Vec a, Vec b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec operator*(double s, Vec a) {
    return {s * a.x, s * a.y, s * a.z};
}
inline Vec operator*(Vec a, double s) {
    return s * a;
}
inline double Dot(Vec a, Vec b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec Cross(Vec a, Vec b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Length(Vec a) {
    return std::sqrt(Dot(a, a));
}

inline Vec FromKyn(const KynVector& v) {
    return {v.x, v.y, v.z};
}
inline KynVector ToKyn(Vec v) {
    return KynVector(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z));
}

// Row-major; vectors are columns. Made without entries it is the identity.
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
inline Vec operator*(const Mat3& a, Vec v) {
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
// The inverse transpose (for normals); the determinant must not be 0.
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

// x, y, z (vector part) and w; made without components it is the identity.
struct Quat {
    double x = 0, y = 0, z = 0, w = 1;
};

// Hamilton product a * b: the rotation by a, then by b.
inline Quat operator*(Quat a, Quat b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
inline Quat Conj(Quat q) {
    return {-q.x, -q.y, -q.z, q.w};
}
// conj(q) * (v, 0) * q.
inline Vec Rotate(Vec v, Quat q) {
    const Quat p = Conj(q) * Quat{v.x, v.y, v.z, 0} * q;
    return {p.x, p.y, p.z};
}
// The rotation by `angle` radians about the unit axis n, counter-clockwise
// seen from the tip of the axis.
inline Quat AboutAxis(Vec n, double angle) {
    const double s = std::sin(angle / 2);
    return {-n.x * s, -n.y * s, -n.z * s, std::cos(angle / 2)};
}
// q over its length; the identity when that is 0 or not finite.
inline Quat NormalizedOrIdentity(Quat q) {
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (!(n > 0) || !std::isfinite(n)) return {};
    return {q.x / n, q.y / n, q.z / n, q.w / n};
}

// The matrix M with M v = Rotate(v, q), for a unit q.
inline Mat3 RotationMatrix(Quat q) {
    Mat3 r;
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    r.m[0][0] = 1 - 2 * (y * y + z * z);
    r.m[0][1] = 2 * (x * y + w * z);
    r.m[0][2] = 2 * (x * z - w * y);
    r.m[1][0] = 2 * (x * y - w * z);
    r.m[1][1] = 1 - 2 * (x * x + z * z);
    r.m[1][2] = 2 * (y * z + w * x);
    r.m[2][0] = 2 * (x * z + w * y);
    r.m[2][1] = 2 * (y * z - w * x);
    r.m[2][2] = 1 - 2 * (x * x + y * y);
    return r;
}

// The unit q with Rotate(v, q) = M v, for an orthonormal M of determinant 1:
// the conjugate of the standard quaternion s with s v conj(s) = M v.
inline Quat FromRotationMatrix(const Mat3& r) {
    const auto& m = r.m;
    const double trace = m[0][0] + m[1][1] + m[2][2];
    Quat s;
    if (trace > 0) {
        const double k = 2 * std::sqrt(1 + trace);
        s = {(m[2][1] - m[1][2]) / k, (m[0][2] - m[2][0]) / k, (m[1][0] - m[0][1]) / k, k / 4};
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        const double k = 2 * std::sqrt(1 + m[0][0] - m[1][1] - m[2][2]);
        s = {k / 4, (m[0][1] + m[1][0]) / k, (m[0][2] + m[2][0]) / k, (m[2][1] - m[1][2]) / k};
    } else if (m[1][1] > m[2][2]) {
        const double k = 2 * std::sqrt(1 + m[1][1] - m[0][0] - m[2][2]);
        s = {(m[0][1] + m[1][0]) / k, k / 4, (m[1][2] + m[2][1]) / k, (m[0][2] - m[2][0]) / k};
    } else {
        const double k = 2 * std::sqrt(1 + m[2][2] - m[0][0] - m[1][1]);
        s = {(m[0][2] + m[2][0]) / k, (m[1][2] + m[2][1]) / k, k / 4, (m[1][0] - m[0][1]) / k};
    }
    return NormalizedOrIdentity(Conj(s));
}

inline Quat FromKyn(const KynQuaternion& q) {
    return {q.x, q.y, q.z, q.w};
}
inline KynQuaternion ToKyn(Quat q) {
    return KynQuaternion(static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z),
                         static_cast<float>(q.w));
}

}  // namespace dmath
