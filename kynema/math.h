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
    // and the result is not normalised.
    void Slerp(float factor, const KynQuaternion& other);
    // Reads x, y, z, w as little-endian float32 (16 bytes).
    void Read(KynStream& stream, const char* field = "quaternion");
};

// x - y * trunc(x / y) in double precision, rounded to float. The result has
// the sign of x; y = 0 gives a NaN.
float FloatMod(float x, float y);
