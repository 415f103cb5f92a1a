// SPDX-License-Identifier: MIT
// Single-precision vector and rotation quaternion of the animation library.
//
// Rounding rule: every operation evaluates its formula in double precision and
// rounds each stored component to float32 once, when it is stored. Where an
// algorithm rounds an intermediate value (Slerp), it says so at that step.
// Nothing here normalises a quaternion.
#pragma once

#include <cstdint>

class KynStream;
class KynQuaternion;

// Three float32 components; standard layout, 12 bytes, so that an array of
// vectors goes to OpenGL as it is.
class KynVector {
  public:
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr KynVector() = default;
    constexpr KynVector(float vx, float vy, float vz) : x(vx), y(vy), z(vz) {}

    void Assign(const KynVector& other);
    void Add(const KynVector& other);
    // c' = c + (other.c - c) * factor for each component; factor is not clamped.
    void Lerp(float factor, const KynVector& other);
    // v' = conj(q) * (v, 0) * q, with the quaternion products of KynQuaternion.
    // Rotating by a and then by b equals rotating by a.Multiply(b).
    void Rotate(const KynQuaternion& q);
    // Reads x, y, z as little-endian float32 (12 bytes); `field` names it in
    // the message when the file ends.
    void Read(KynStream& stream, const char* field = "vector");
};

// x, y, z (vector part) and w (scalar part). Made without components it is
// (0, 0, 0, 0), not the identity.
class KynQuaternion {
  public:
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    constexpr KynQuaternion() = default;
    constexpr KynQuaternion(float qx, float qy, float qz, float qw) : x(qx), y(qy), z(qz), w(qw) {}

    void Assign(const KynQuaternion& other);
    // self = self * other (Hamilton product, self on the left).
    void Multiply(const KynQuaternion& other);
    // self = self * (v, 0).
    void MultiplyVector(const KynVector& v);
    // Spherical interpolation from self toward other; takes the shorter way
    // (toward -other when the dot product is negative). factor is not clamped
    // and the result is not normalised. This is the reference of the pose
    // pass, whose own split and lane forms give its floats bit for bit.
    void Slerp(float factor, const KynQuaternion& other);
    // Reads x, y, z, w as little-endian float32 (16 bytes).
    void Read(KynStream& stream, const char* field = "quaternion");
};

// The linear part of a bone's model-space frame where a scale in its chain
// makes the frame affine: the model-space point of p is rows * p plus the
// bone's model translation (row r dotted with p gives component r). With
// affine false the chain holds no scale: the frame is the rotation's, and
// rows are not set.
struct KynBoneLinear {
    float rows[3][3] = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    bool affine = false;
};

// Whether a scale is exactly (1, 1, 1), the scale of data that holds none.
constexpr bool KynIsUnitScale(const KynVector& s) {
    return s.x == 1.0f && s.y == 1.0f && s.z == 1.0f;
}

// x - y * trunc(x / y) in double precision, rounded to float. The result has
// the sign of x; y = 0 gives a NaN.
float FloatMod(float x, float y);

// The operations the pose pass runs for every bone, inline.

inline void KynVector::Assign(const KynVector& other) {
    *this = other;
}

inline void KynVector::Add(const KynVector& other) {
    x = static_cast<float>(double(x) + double(other.x));
    y = static_cast<float>(double(y) + double(other.y));
    z = static_cast<float>(double(z) + double(other.z));
}

inline void KynVector::Rotate(const KynQuaternion& q) {
    KynQuaternion p(-q.x, -q.y, -q.z, q.w);
    p.MultiplyVector(*this);
    p.Multiply(q);
    x = p.x;
    y = p.y;
    z = p.z;
}

inline void KynVector::Lerp(float factor, const KynVector& other) {
    const double t = factor;
    x = static_cast<float>(x + (double(other.x) - x) * t);
    y = static_cast<float>(y + (double(other.y) - y) * t);
    z = static_cast<float>(z + (double(other.z) - z) * t);
}

inline void KynQuaternion::Assign(const KynQuaternion& other) {
    *this = other;
}

inline void KynQuaternion::Multiply(const KynQuaternion& q) {
    const double ox = x, oy = y, oz = z, ow = w;
    const double qx = q.x, qy = q.y, qz = q.z, qw = q.w;
    x = static_cast<float>(ow * qx + ox * qw + oy * qz - oz * qy);
    y = static_cast<float>(ow * qy - ox * qz + oy * qw + oz * qx);
    z = static_cast<float>(ow * qz + ox * qy - oy * qx + oz * qw);
    w = static_cast<float>(ow * qw - ox * qx - oy * qy - oz * qz);
}

inline void KynQuaternion::MultiplyVector(const KynVector& v) {
    const double ox = x, oy = y, oz = z, ow = w;
    const double vx = v.x, vy = v.y, vz = v.z;
    x = static_cast<float>(ow * vx + oy * vz - oz * vy);
    y = static_cast<float>(ow * vy - ox * vz + oz * vx);
    z = static_cast<float>(ow * vz + ox * vy - oy * vx);
    w = static_cast<float>(-ox * vx - oy * vy - oz * vz);
}
