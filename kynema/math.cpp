#include "kynema/math.h"

#include <cmath>
#include <type_traits>

#include "kynema/modelfile.h"

// Arrays of vectors go to OpenGL and to the files as packed floats.
static_assert(sizeof(KynVector) == 12 && std::is_standard_layout_v<KynVector> &&
              std::is_trivially_copyable_v<KynVector>);
static_assert(sizeof(KynQuaternion) == 16 && std::is_standard_layout_v<KynQuaternion> &&
              std::is_trivially_copyable_v<KynQuaternion>);

namespace {

// The stored value of a result evaluated in double precision.
float Store(double value) {
    return static_cast<float>(value);
}

}  // namespace

void KynVector::Read(KynStream& stream, const char* field) {
    float components[3];
    stream.Read(components, sizeof components, field);
    x = components[0];
    y = components[1];
    z = components[2];
}

void KynQuaternion::Slerp(float factor, const KynQuaternion& other) {
    const double t = factor;
    // The dot product, the angle and its inverse sine are rounded to float
    // where they are formed; the weights too in the general branch.
    float d = Store(double(x) * other.x + double(y) * other.y + double(z) * other.z +
                    double(w) * other.w);
    bool negate = false;
    if (d < 0.0f) {
        d = -d;
        negate = true;
    }
    double s1;
    double s2;
    if (1.0 - double(d) < 0.000001) {
        // Nearly the same rotation: a linear blend avoids dividing by sin(0).
        s1 = 1.0 - t;
        s2 = t;
    } else {
        const float theta = Store(std::acos(double(d)));
        const float k = Store(1.0 / std::sin(double(theta)));
        s1 = Store(std::sin((1.0 - t) * theta) * k);
        s2 = Store(std::sin(t * theta) * k);
    }
    if (negate) s2 = -s2;
    x = Store(s1 * x + s2 * other.x);
    y = Store(s1 * y + s2 * other.y);
    z = Store(s1 * z + s2 * other.z);
    w = Store(s1 * w + s2 * other.w);
}

void KynQuaternion::Read(KynStream& stream, const char* field) {
    float components[4];
    stream.Read(components, sizeof components, field);
    x = components[0];
    y = components[1];
    z = components[2];
    w = components[3];
}

float FloatMod(float x, float y) {
    const double dx = x, dy = y;
    return Store(dx - dy * std::trunc(dx / dy));
}
