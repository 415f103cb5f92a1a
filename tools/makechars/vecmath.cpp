#include "vecmath.h"

namespace makechars {

Q FrameRotation(V3 xAxis, V3 zHint) {
    V3 X = Normalized(xAxis);
    V3 Y = Normalized(Cross(zHint, X));
    V3 Z = Cross(X, Y);
    // Matrix with columns X, Y, Z (local to model), to the quaternion s with
    // s * v * conj(s) = M v; the library's form of the same rotation is conj(s).
    double m00 = X.x, m01 = Y.x, m02 = Z.x;
    double m10 = X.y, m11 = Y.y, m12 = Z.y;
    double m20 = X.z, m21 = Y.z, m22 = Z.z;
    double trace = m00 + m11 + m22;
    Q s;
    if (trace > 0) {
        double k = 0.5 / std::sqrt(trace + 1.0);
        s = {(m21 - m12) * k, (m02 - m20) * k, (m10 - m01) * k, 0.25 / k};
    } else if (m00 > m11 && m00 > m22) {
        double k = 2.0 * std::sqrt(1.0 + m00 - m11 - m22);
        s = {0.25 * k, (m01 + m10) / k, (m02 + m20) / k, (m21 - m12) / k};
    } else if (m11 > m22) {
        double k = 2.0 * std::sqrt(1.0 + m11 - m00 - m22);
        s = {(m01 + m10) / k, 0.25 * k, (m12 + m21) / k, (m02 - m20) / k};
    } else {
        double k = 2.0 * std::sqrt(1.0 + m22 - m00 - m11);
        s = {(m02 + m20) / k, (m12 + m21) / k, 0.25 * k, (m10 - m01) / k};
    }
    return Conj(Normalized(s));
}

Q RotationBetween(V3 a, V3 b) {
    V3 na = Normalized(a), nb = Normalized(b);
    V3 axis = Cross(na, nb);
    double s = Length(axis);
    double c = Dot(na, nb);
    if (s < 1e-12) {
        if (c > 0) return Q{};
        // Opposite directions: half a turn about any axis perpendicular to a.
        V3 p = std::fabs(na.x) < 0.9 ? Cross(na, V3{1, 0, 0}) : Cross(na, V3{0, 1, 0});
        return AxisAngle(p, 180.0);
    }
    return AxisAngle(axis, std::atan2(s, c) * 180.0 / kPi);
}

}  // namespace makechars
