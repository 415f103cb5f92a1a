/*
 * Builds and applies the column-major matrices of the drawing core and grows its bounding boxes.
 * Products apply the right factor first, so projection * view * model takes a model point to clip
 * space.
 */
#include "matrix.h"

#include <algorithm>

namespace kynview {

void Bounds::Add(Vec3 p) {
    min = {std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
    max = {std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
}

void Bounds::Add(const Bounds& other) {
    // An empty box holds inverted sentinel corners; adding those would stretch this box to 1e30 on
    // all sides.
    if (other.Empty()) return;
    Add(other.min);
    Add(other.max);
}

Mat4 Mat4::Identity() {
    Mat4 r;
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0f;
    return r;
}

Mat4 Mat4::Translation(Vec3 t) {
    Mat4 r = Identity();
    r.m[12] = t.x;
    r.m[13] = t.y;
    r.m[14] = t.z;
    return r;
}

Mat4 Mat4::Scale(float s) {
    Mat4 r;
    r.m[0] = r.m[5] = r.m[10] = s;
    r.m[15] = 1.0f;
    return r;
}

// Counter-clockwise seen from +z: a quarter turn has c = 0 and s = 1 and takes (1, 0, 0) to (0, 1,
// 0).
Mat4 Mat4::RotationZ(float radians) {
    Mat4 r = Identity();
    const float c = std::cos(radians), s = std::sin(radians);
    r.m[0] = c;
    r.m[1] = s;
    r.m[4] = -s;
    r.m[5] = c;
    return r;
}

// The eye looks along -z. The -1 in m[11] puts -z into w, so dividing by w shrinks what is far; z
// = -near comes out at -1 and z = -far at 1.
Mat4 Mat4::Perspective(float fovyRadians, float aspect, float near, float far) {
    Mat4 r;
    const float f = 1.0f / std::tan(fovyRadians * 0.5f);
    r.m[0] = f / aspect;
    r.m[5] = f;
    r.m[10] = (far + near) / (near - far);
    r.m[11] = -1.0f;
    r.m[14] = 2.0f * far * near / (near - far);
    return r;
}

Mat4 Mat4::Orthographic(float left, float right, float bottom, float top, float near, float far) {
    Mat4 r = Identity();
    r.m[0] = 2.0f / (right - left);
    r.m[5] = 2.0f / (top - bottom);
    r.m[10] = -2.0f / (far - near);
    r.m[12] = -(right + left) / (right - left);
    r.m[13] = -(top + bottom) / (top - bottom);
    r.m[14] = -(far + near) / (far - near);
    return r;
}

Mat4 Mat4::LookAt(Vec3 eye, Vec3 target, Vec3 up) {
    const Vec3 f = Normalize(target - eye);
    Vec3 s = Cross(f, up);
    // Looking straight along `up`: any side will do.
    if (Length(s) < 1e-6f) s = Cross(f, Vec3{0.0f, 1.0f, 0.0f});
    s = Normalize(s);
    // Both s and f are unit length and perpendicular, so u needs no normalizing.
    const Vec3 u = Cross(s, f);
    Mat4 r = Identity();
    r.m[0] = s.x;
    r.m[4] = s.y;
    r.m[8] = s.z;
    r.m[1] = u.x;
    r.m[5] = u.y;
    r.m[9] = u.z;
    r.m[2] = -f.x;
    r.m[6] = -f.y;
    r.m[10] = -f.z;
    // Moves the eye to the origin: the translation is the eye measured along the three view axes,
    // negated.
    r.m[12] = -Dot(s, eye);
    r.m[13] = -Dot(u, eye);
    r.m[14] = Dot(f, eye);
    return r;
}

Vec3 Mat4::Project(Vec3 p) const {
    const float x = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
    const float y = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
    const float z = m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14];
    const float w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    return {x / w, y / w, z / w};
}

Vec3 Mat4::TransformPoint(Vec3 p) const {
    return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
            m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
            m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

Mat4 operator*(const Mat4& a, const Mat4& b) {
    Mat4 r;
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            // Row of a times column of b; r is separate storage, so a and b may be the same
            // matrix.
            for (int k = 0; k < 4; ++k) sum += a.m[4 * k + row] * b.m[4 * c + k];
            r.m[4 * c + row] = sum;
        }
    return r;
}

}  // namespace kynview
