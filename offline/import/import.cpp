/*
 * Turns a scene read by Assimp into a character of skeleton, mesh, animations, materials and
 * textures, and writes it with its configuration into a folder. ReadScene loads the scene,
 * ImportScene runs one Converter over it, and WriteCharacter saves the result. Core bones are
 * given a rotation and a translation but no scale, so the Converter splits node transforms, moves
 * the scale into the vertices and keeps a BoneFrame per bone that the mesh and animation stages
 * share. Node indices, bone ids and material thread ids are positions in the Converter's lists, so
 * its stages must run in their given order.
 */
#include "offline/import/import.h"

#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <stdlib.h>

#include <algorithm>
#include <assimp/DefaultLogger.hpp>
#include <assimp/Importer.hpp>
#include <assimp/LogStream.hpp>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

#include "offline/import/textures.h"
#include "offline/progressivemesh.h"
#include "offline/writers.h"

namespace {

// Double-precision affine algebra for the conversion; the results are rounded
// to float once, when they are stored.
struct Vec3 {
    double x = 0, y = 0, z = 0;
};

Vec3 operator+(const Vec3& a, const Vec3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 operator*(double s, const Vec3& a) {
    return {s * a.x, s * a.y, s * a.z};
}
double Length(const Vec3& a) {
    return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}

// Row-major 3x3; vectors are columns.
struct Mat3 {
    // Mat3{} is the identity, not zero. Affine{} therefore leaves a point where it is, which
    // MeshInfluences uses for vertices that hang on their node, and Scaled(s, Mat3{}) is a plain
    // scale by s.
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

Mat3 operator*(const Mat3& a, const Mat3& b) {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
    return r;
}
Vec3 operator*(const Mat3& a, const Vec3& v) {
    return {a.m[0][0] * v.x + a.m[0][1] * v.y + a.m[0][2] * v.z,
            a.m[1][0] * v.x + a.m[1][1] * v.y + a.m[1][2] * v.z,
            a.m[2][0] * v.x + a.m[2][1] * v.y + a.m[2][2] * v.z};
}
Mat3 Transposed(const Mat3& a) {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[j][i];
    return r;
}
Mat3 Scaled(double s, Mat3 a) {
    for (auto& row : a.m)
        for (double& v : row) v *= s;
    return a;
}
double Determinant(const Mat3& a) {
    return a.m[0][0] * (a.m[1][1] * a.m[2][2] - a.m[1][2] * a.m[2][1]) -
           a.m[0][1] * (a.m[1][0] * a.m[2][2] - a.m[1][2] * a.m[2][0]) +
           a.m[0][2] * (a.m[1][0] * a.m[2][1] - a.m[1][1] * a.m[2][0]);
}
double MaxAbs(const Mat3& a) {
    double r = 0;
    for (const auto& row : a.m)
        for (double v : row) r = std::max(r, std::fabs(v));
    return r;
}
// Whether the matrix can be inverted in a meaningful way: its determinant is
// finite and not negligible against the size of its entries.
bool Invertible(const Mat3& a) {
    // The determinant grows with the cube of the entries, so the limit does too and the answer
    // does not depend on the scene's units. A scale of 0.01 has determinant 1e-6 against a limit
    // of 1e-18 and passes; diag(1, 1, 0) has 0 against 1e-12 and fails. The zero matrix fails as
    // well, because 0 > 0 is false, and a NaN or infinite determinant stops at isfinite.
    const double det = Determinant(a), size = MaxAbs(a);
    return std::isfinite(det) && std::fabs(det) > 1e-12 * size * size * size;
}
// The inverse transpose (for normals); the caller checks Invertible first.
Mat3 InverseTransposed(const Mat3& a) {
    const double d = Determinant(a);
    Mat3 c;  // cofactors, which are the inverse transposed times d
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Taking the next two rows and columns in cyclic order gives the cofactor with its
            // sign, so no (-1)^(i+j) is needed. For i = 0, j = 1 the indices are rows 1, 2 and
            // columns 2, 0, which gives m12 * m20 - m10 * m22, already the negated minor.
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

// Keeps the upper three rows: the linear part and, from the fourth column, the translation. The
// fourth row is not read, so the matrix is taken to be affine.
Affine ToAffine(const aiMatrix4x4& m) {
    Affine a;
    const double rows[3][4] = {
        {m.a1, m.a2, m.a3, m.a4}, {m.b1, m.b2, m.b3, m.b4}, {m.c1, m.c2, m.c3, m.c4}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a.linear.m[i][j] = rows[i][j];
    a.translation = {rows[0][3], rows[1][3], rows[2][3]};
    return a;
}
Vec3 Apply(const Affine& a, const Vec3& p) {
    return a.linear * p + a.translation;
}
bool Finite(const aiMatrix4x4& m) {
    // Reads the matrix as sixteen floats in a row starting at a1, so the fourth row, which
    // ToAffine leaves out, must be finite as well.
    const float* v = &m.a1;
    return std::all_of(v, v + 16, [](float f) { return std::isfinite(f); });
}

// Rotation quaternion in the usual convention (v' = q v q*).
struct Quat {
    double w = 1, x = 0, y = 0, z = 0;
};

// Expects a unit quaternion; with another length the result would not be orthonormal, and
// BuildSkeleton could not use its transpose as its inverse. The quaternions handed in come from
// Normalized or are the identity default.
Mat3 RotationMatrix(const Quat& q) {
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

Quat Normalized(Quat q) {
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    // Written as !(n > 0) so that a NaN length is caught together with zero. Both, and a length
    // that overflows to infinity, give the identity rotation instead of a quaternion of NaNs that
    // would spread through the poses.
    if (!(n > 0) || !std::isfinite(n)) return {};
    return {q.w / n, q.x / n, q.y / n, q.z / n};
}

// The quaternion of an orthonormal matrix of determinant 1.
Quat FromRotationMatrix(const Mat3& r) {
    const auto& m = r.m;
    // For a rotation matrix the trace is 4 w^2 - 1. Each branch takes its square root for a
    // component that is large in that case, so that the divisor s stays well away from zero. A
    // half turn about X, diag(1, -1, -1), has trace -1 and takes the second branch: s = 2 *
    // sqrt(4) = 4 and q = (0, 1, 0, 0) in the order w, x, y, z.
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

Quat Slerp(const Quat& a, Quat b, double t) {
    double dot = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
    // q and -q are the same rotation, so b is negated when it lies in the other half of the
    // sphere. The interpolation then takes the shorter way round, and dot is non-negative for the
    // acos below.
    if (dot < 0) {
        dot = -dot;
        b = {-b.w, -b.x, -b.y, -b.z};
    }
    double ka = 1 - t, kb = t;
    // For nearly equal rotations sin(angle) goes to zero, so the weights stay the linear 1 - t and
    // t, and Normalized brings the sum back to unit length. The limit also keeps a dot product
    // that rounding has pushed just above 1 away from acos.
    if (dot < 0.9999) {
        const double angle = std::acos(dot), s = std::sin(angle);
        ka = std::sin((1 - t) * angle) / s;
        kb = std::sin(t * angle) / s;
    }
    return Normalized(
        {ka * a.w + kb * b.w, ka * a.x + kb * b.x, ka * a.y + kb * b.y, ka * a.z + kb * b.z});
}

// The library's rotations rotate by conj(q) v q: the conjugate of the usual one.
KynQuaternion LibraryRotation(const Quat& q) {
    const Quat n = Normalized(q);
    return KynQuaternion(static_cast<float>(-n.x), static_cast<float>(-n.y),
                         static_cast<float>(-n.z), static_cast<float>(n.w));
}
KynVector ToKyn(const Vec3& v) {
    return KynVector(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z));
}
Vec3 ToVec3(const aiVector3D& v) {
    return {v.x, v.y, v.z};
}
Quat ToQuat(const aiQuaternion& q) {
    return Normalized({q.w, q.x, q.y, q.z});
}

// A node transform split into translation, rotation and the linear rest.
struct Split {
    Vec3 translation;
    Quat rotation;
    // The column lengths of the linear part, x negative for a mirror. Shear is not held here.
    // BuildSkeleton works from the full matrix, and this field serves just to compare scale keys
    // with the rest pose.
    Vec3 scale{1, 1, 1};
};

// Rotation: the columns made unit length (the first one negated for a mirror),
// then the nearest orthonormal matrix (polar iteration), which takes out any
// shear as well. A column of length zero leaves no rotation to find.
Split SplitTransform(const Affine& a) {
    Split split;
    split.translation = a.translation;
    Mat3 r = a.linear;
    double s[3];
    for (int j = 0; j < 3; ++j) s[j] = Length({r.m[0][j], r.m[1][j], r.m[2][j]});
    // The early return leaves the rotation at the identity. Nothing is lost by that: BuildSkeleton
    // then puts the whole linear part, flattened axis included, into the bone's stretch.
    if (!(s[0] > 0 && s[1] > 0 && s[2] > 0) || !Invertible(a.linear)) {
        split.scale = {s[0], s[1], s[2]};
        return split;
    }
    // The iteration below keeps the sign of the determinant, and a matrix with determinant -1 is a
    // reflection that no quaternion can express. Moving the sign into the first scale avoids that:
    // diag(-2, 3, 4) has lengths 2, 3, 4 and determinant -24, so s[0] becomes -2 and the matrix
    // left over is the identity.
    if (Determinant(a.linear) < 0) s[0] = -s[0];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] /= s[j];
    // Averaging a matrix with its inverse transpose turns each singular value s into (s + 1 / s) /
    // 2, which runs quickly to 1: 2 becomes 1.25, then 1.025, then about 1.0003. An orthonormal
    // matrix is its own inverse transpose and stays put, so a tiny change means the iteration has
    // arrived. The count of 30 bounds the loop where rounding keeps the change above 1e-15.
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

// The output axes: (x, y, z) -> (x, -z, y), a quarter turn about X.
const Mat3 kOutputAxes = [] {
    // Starts from the identity and replaces the lower right block. The point (0, 1, 0) becomes (0,
    // 0, 1): the scene's y axis is the output's z axis, which is why BuildMesh measures the height
    // along z.
    Mat3 m;
    m.m[1][1] = 0;
    m.m[1][2] = -1;
    m.m[2][1] = 1;
    m.m[2][2] = 0;
    return m;
}();

bool NearlyUniform(const Mat3& k) {
    // Tests for a multiple of the identity, measured against the mean of the diagonal so that the
    // size of the scale does not matter. Such a matrix can change places with any rotation in a
    // product, which is what ConvertAnimation needs to know about a parent's stretch.
    const double d = (k.m[0][0] + k.m[1][1] + k.m[2][2]) / 3;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (std::fabs(k.m[i][j] - (i == j ? d : 0)) > 1e-5 * std::fabs(d)) return false;
    return true;
}

bool NearlyEqual(const Vec3& a, const Vec3& b) {
    // The tolerance is one ten-thousandth of the largest component of a, so b is judged relative
    // to a and the two are not interchangeable. Against (1, 1, 1), 1.00005 counts as equal and
    // 1.001 does not. The floor of 1e-30 keeps the tolerance above zero when a is zero.
    const double size = std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(a.z), 1e-30});
    return std::fabs(a.x - b.x) <= 1e-4 * size && std::fabs(a.y - b.y) <= 1e-4 * size &&
           std::fabs(a.z - b.z) <= 1e-4 * size;
}
bool SameRotation(const Quat& a, const Quat& b) {
    // The absolute value makes q and -q equal, as they are the same rotation. The dot product is
    // the cosine of half the angle between the two, so the limit of 1 - 1e-9 lets through a turn
    // of about 9e-5 radians, or 0.005 degrees.
    return std::fabs(a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z) > 1 - 1e-9;
}

std::string Text(const aiString& s) {
    return std::string(s.C_Str(), s.length);
}

// A file name from a scene name: letters, digits, '-', '_' and '.' kept, any
// other byte replaced by '_', no leading '.', unique among `used`.
std::string SafeUniqueName(const std::string& name, const std::string& fallback,
                           const std::string& extension, std::set<std::string>& used) {
    std::string base;
    for (const char c : name) {
        // The cast matters because isalnum is undefined for a negative char, which bytes above 127
        // can be. A '.' at the start finds base empty and becomes '_', so a name such as "../x"
        // turns into "_.._x" less its separators: each '/' becomes '_' as well.
        const bool keep = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' ||
                          c == '_' || (c == '.' && !base.empty());
        base += keep ? c : '_';
    }
    // The cut comes before the extension and the counter are added, so neither can be lost. A name
    // asked for again gets a number from 2 on: "walk" with ".kaf" gives walk.kaf, then walk-2.kaf,
    // then walk-3.kaf. The same `used` set must be passed for names that end up in one group of
    // files.
    if (base.size() > 64) base.resize(64);
    if (base.empty()) base = fallback;
    std::string candidate = base + extension;
    for (int n = 2; used.count(candidate) != 0; ++n)
        candidate = base + "-" + std::to_string(n) + extension;
    used.insert(candidate);
    return candidate;
}

// Serves sizes and indices alike, and throws before the cast could wrap to a negative number.
// 2147483647 still passes. T must be able to hold that value itself, as size_t does.
template <typename T>
int32_t CheckedCount(T count, const std::string& what, const std::string& path) {
    if (count > static_cast<T>(std::numeric_limits<int32_t>::max()))
        throw std::runtime_error(path + ": " + what + " more than the files can hold");
    return static_cast<int32_t>(count);
}

// The bundled characters stand about 180 units tall with the configuration's
// scale 1. The demo's camera stands 270 * scale away and sees no further than
// 800: beyond the largest scale a bundled character uses, 2.2, a character
// reaches behind the view.
constexpr double kBundledHeight = 180.0;
constexpr double kLargestScale = 2.2;
// 180 * 2.2 = 396 units. BuildMesh warns about characters taller than this, and CharacterConfig
// caps its scale at the same factor of 2.2.
constexpr float kTallestShown = static_cast<float>(kBundledHeight * kLargestScale);

// The shortest decimal text without exponent that the configuration reader
// takes (digits and one '.'), six significant digits.
std::string DecimalText(double value) {
    // Needs a positive value, since the logarithm of zero has no integer to cast to. The digits
    // before the point are taken off the six: 1234.5 has floor(log10) = 3, so 2 decimals,
    // "1234.50", trimmed to "1234.5"; 0.0123456 has -2, so 7 decimals. From a million up the count
    // is clamped to 0 and the integer part is written whole.
    int decimals = 6 - static_cast<int>(std::floor(std::log10(value))) - 1;
    decimals = std::clamp(decimals, 0, 12);
    std::ostringstream text;
    text << std::fixed << std::setprecision(decimals) << value;
    std::string s = text.str();
    // Zeros are stripped only behind a point. Without this test "1000000" would lose its own zeros
    // and become "1".
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s;
}

// One node of the scene in depth-first order.
struct NodeEntry {
    const aiNode* node = nullptr;
    int32_t parent = -1;  // index into the node list
    // Set by Mark for a node and its ancestors together, so the parent of a marked node is marked
    // too.
    bool inSkeleton = false;
    // Stays -1 until BuildSkeleton numbers the marked nodes, and remains -1 for the others.
    // NodeBone hands it out unchecked.
    int32_t boneId = -1;
};

// What a bone needs beyond its core record.
struct BoneFrame {
    int32_t node = -1;
    Split rest;                // the node's own transform
    Mat3 parentStretch;        // the stretch the bone's translation goes through
    bool isRoot = false;       // its rotation and translation also turn to the output axes
    // What is left of the node's accumulated transform once the absolute rotation is taken out:
    // scale, shear and mirroring. MakeInfluence multiplies it into the vertices, as LocalPose puts
    // no scale into a bone's pose.
    Mat3 stretch;              // the bone's own stretch
    Mat3 absoluteRotation;     // rest pose, output space
    Vec3 absoluteTranslation;  // rest pose, output space
};

class Converter {
  public:
    // Scene, options and report are kept as references, so they must outlive the Converter. The
    // name goes through SafeUniqueName with an empty set, which cleans it without ever adding a
    // number; it later becomes the stem of the skeleton, mesh and configuration file names.
    Converter(const aiScene& scene, const std::string& path, const std::string& name,
              const ImportOptions& options, const std::function<void(const std::string&)>& report)
        : scene_(scene), path_(path), options_(options), report_(report) {
        std::set<std::string> none;
        character_.name = SafeUniqueName(name, "character", "", none);
    }

    // The order is fixed by what the stages leave for one another. MarkSkeleton needs the node
    // list and the chosen animations, BuildSkeleton the marks, BuildMesh the bone frames,
    // BuildAnimations the finished core skeleton, and BuildMaterials the material list that
    // BuildMesh fills. The result is moved out at the end, so a Converter can run once.
    ImportedCharacter Run() {
        CheckOptions();
        CollectNodes();
        SelectAnimations();
        MarkSkeleton();
        BuildSkeleton();
        BuildMesh();
        BuildAnimations();
        BuildMaterials();
        return std::move(character_);
    }

  private:
    [[noreturn]] void Fail(const std::string& what) const {
        throw std::runtime_error(path_ + ": " + what);
    }
    // A warning is both stored with the character and reported at once, so it reaches a caller
    // that passed no report function too.
    void Warn(const std::string& what) {
        character_.warnings.push_back(what);
        Report("warning: " + what);
    }
    void Report(const std::string& line) const {
        if (report_) report_(line);
    }

    void CheckOptions() const {
        // The negated comparison refuses NaN as well as zero and negative values. Faults in the
        // options throw invalid_argument, while Fail throws runtime_error for faults in the scene,
        // so a caller can tell them apart.
        if (!(options_.scale > 0) || !std::isfinite(options_.scale))
            throw std::invalid_argument("the scale must be a positive number");
        if (!(options_.fps > 0) || !std::isfinite(options_.fps))
            throw std::invalid_argument("the frame rate must be a positive number");
        // 0 stands for no limit. A negative number has to stop here because MeshInfluences casts
        // the limit to size_t, where it would become a huge one.
        if (options_.maxInfluences < 0)
            throw std::invalid_argument("the influence limit must be 0 or more");
    }

    // The node tree in depth-first order, without recursion; a node reached
    // twice (a tree that loops or shares a node) is refused.
    void CollectNodes() {
        if (scene_.mRootNode == nullptr) Fail("the scene has no nodes");
        std::set<const aiNode*> seen;
        std::vector<std::pair<const aiNode*, int32_t>> stack{{scene_.mRootNode, -1}};
        while (!stack.empty()) {
            const auto [node, parent] = stack.back();
            stack.pop_back();
            if (!seen.insert(node).second)
                Fail("node '" + Text(node->mName) + "' is reached twice in the node tree");
            const int32_t index = CheckedCount(nodes_.size(), "nodes", path_);
            nodes_.push_back({node, parent});
            nodeIndex_.emplace(Text(node->mName), index);  // the first of a name wins
            // Children are pushed last to first so that the first one is popped next. With
            // children A and B the order is A, everything below A, then B. A parent thus gets a
            // lower index than its children, and BuildSkeleton relies on that to find the parent's
            // frame ready.
            for (unsigned i = node->mNumChildren; i-- > 0;) {
                if (node->mChildren[i] == nullptr) Fail("a node has an empty child");
                stack.emplace_back(node->mChildren[i], index);
            }
            // Checked once here, for every node, so that the later stages can index the scene's
            // mesh array with these numbers directly.
            for (unsigned i = 0; i < node->mNumMeshes; ++i) {
                if (node->mMeshes[i] >= scene_.mNumMeshes)
                    Fail("node '" + Text(node->mName) + "' names mesh " +
                         std::to_string(node->mMeshes[i]) + " of " +
                         std::to_string(scene_.mNumMeshes));
            }
        }
        Report("read " + path_ + ": " + std::to_string(nodes_.size()) + " nodes, " +
               std::to_string(scene_.mNumMeshes) + " meshes, " +
               std::to_string(scene_.mNumAnimations) + " animations, " +
               std::to_string(scene_.mNumMaterials) + " materials, " +
               std::to_string(scene_.mNumTextures) + " embedded textures");
    }

    int32_t FindNode(const std::string& name) const {
        const auto it = nodeIndex_.find(name);
        return it == nodeIndex_.end() ? -1 : it->second;
    }

    void SelectAnimations() {
        // A wanted name that is absent stops the import before anything is built. The loop after
        // this one walks the scene's list, so the animations keep the scene's order rather than
        // that of the options, and several that share a wanted name are all taken.
        for (const std::string& wanted : options_.animations) {
            bool found = false;
            for (unsigned i = 0; i < scene_.mNumAnimations; ++i)
                found = found || Text(scene_.mAnimations[i]->mName) == wanted;
            if (!found) Fail("has no animation named '" + wanted + "'");
        }
        for (unsigned i = 0; i < scene_.mNumAnimations; ++i) {
            const aiAnimation* animation = scene_.mAnimations[i];
            const std::string name = Text(animation->mName);
            if (options_.animations.empty() ||
                std::find(options_.animations.begin(), options_.animations.end(), name) !=
                    options_.animations.end())
                animations_.push_back(animation);
        }
    }

    static bool IsTriangleMesh(const aiMesh* mesh) {
        // Tests one bit of the primitive types, so a mesh that mixes triangles with other faces
        // passes; BuildMesh then skips the faces that do not have three corners.
        return mesh->mNumFaces > 0 && (mesh->mPrimitiveTypes & aiPrimitiveType_TRIANGLE) != 0;
    }

    // Whether a skinned mesh leaves some vertex without any weight on a bone
    // that names a node.
    bool HasWeightlessVertex(const aiMesh* mesh) const {
        // MeshInfluences hangs a vertex without weight on the node that holds the mesh, so
        // MarkSkeleton must know beforehand whether that node has to be a bone. Both use the same
        // rule: weights of zero and weights on bones that name no node do not count. Vertex
        // numbers out of range are passed over here and refused there.
        std::vector<bool> weighted(mesh->mNumVertices, false);
        for (unsigned b = 0; b < mesh->mNumBones; ++b) {
            const aiBone* bone = mesh->mBones[b];
            if (FindNode(Text(bone->mName)) == -1) continue;
            for (unsigned w = 0; w < bone->mNumWeights; ++w) {
                const aiVertexWeight& weight = bone->mWeights[w];
                if (weight.mVertexId < mesh->mNumVertices && weight.mWeight > 0)
                    weighted[weight.mVertexId] = true;
            }
        }
        return std::find(weighted.begin(), weighted.end(), false) != weighted.end();
    }

    // Walks up from the node and stops at the first one already marked. That is enough because
    // marking always runs on to the root, so the ancestors of a marked node are marked. A node of
    // -1, as FindNode returns for an unknown name, does nothing.
    void Mark(int32_t node) {
        for (; node != -1 && !nodes_[static_cast<size_t>(node)].inSkeleton;
             node = nodes_[static_cast<size_t>(node)].parent)
            nodes_[static_cast<size_t>(node)].inSkeleton = true;
    }

    // Mesh instances (node, mesh) in node order; a skinned mesh only once.
    void MarkSkeleton() {
        std::set<unsigned> skinnedTaken, warnedMorphs;
        for (size_t n = 0; n < nodes_.size(); ++n) {
            const aiNode* node = nodes_[n].node;
            for (unsigned i = 0; i < node->mNumMeshes; ++i) {
                const unsigned meshIndex = node->mMeshes[i];
                const aiMesh* mesh = scene_.mMeshes[meshIndex];
                if (!IsTriangleMesh(mesh)) continue;
                // The insert reports true just for the first sight of a mesh index, so a mesh held
                // by several nodes is warned about once.
                if (mesh->mNumAnimMeshes > 0 && warnedMorphs.insert(meshIndex).second)
                    Warn("mesh '" + Text(mesh->mName) +
                         "': " + std::to_string(mesh->mNumAnimMeshes) + " morph targets dropped");
                if (mesh->mNumBones == 0) {
                    // An unskinned mesh moves with its node, so that node becomes a bone. Every
                    // node that holds the mesh makes an instance of its own, with its own copy of
                    // the vertices.
                    Mark(static_cast<int32_t>(n));
                } else {
                    // The weighted vertices of a skinned mesh are placed by its bones and their
                    // offsets, not by the node that holds it. A second holder would put the same
                    // triangles in the same place again, so it is passed over.
                    if (!skinnedTaken.insert(meshIndex).second) {
                        Warn("skinned mesh '" + Text(mesh->mName) +
                             "' is held by more than one node; imported once");
                        continue;
                    }
                    for (unsigned b = 0; b < mesh->mNumBones; ++b) {
                        const std::string bone = Text(mesh->mBones[b]->mName);
                        const int32_t boneNode = FindNode(bone);
                        if (boneNode == -1) {
                            Warn("bone '" + bone + "' of mesh '" + Text(mesh->mName) +
                                 "' names no node; its weights are dropped");
                        }
                        Mark(boneNode);
                    }
                    if (HasWeightlessVertex(mesh)) Mark(static_cast<int32_t>(n));
                }
                instances_.push_back({static_cast<int32_t>(n), meshIndex});
            }
        }
        if (instances_.empty()) Fail("holds no mesh of triangles");
        // Animated nodes join the skeleton even if no vertex hangs on them, because their motion
        // carries their children. ConvertAnimation also depends on it: it uses the bone id of each
        // node that a channel names as an index without testing for -1.
        for (const aiAnimation* animation : animations_) {
            for (unsigned c = 0; c < animation->mNumChannels; ++c) {
                const int32_t node = FindNode(Text(animation->mChannels[c]->mNodeName));
                if (node != -1) Mark(node);
            }
        }
    }

    // Bones in node order, which puts a parent before its children.
    void BuildSkeleton() {
        auto skeleton = std::make_unique<KynCoreSkeleton>();
        for (size_t n = 0; n < nodes_.size(); ++n) {
            NodeEntry& entry = nodes_[n];
            if (!entry.inSkeleton) continue;
            // The id is the position the bone is about to take in both frames_ and coreBones; each
            // gets one entry at the end of this pass. Skipped nodes use up no id.
            entry.boneId = CheckedCount(frames_.size(), "bones", path_);
            if (!Finite(entry.node->mTransformation))
                Fail("node '" + Text(entry.node->mName) + "' has a transform that is not finite");
            const Affine local = ToAffine(entry.node->mTransformation);
            BoneFrame frame;
            frame.node = static_cast<int32_t>(n);
            frame.rest = SplitTransform(local);
            // The parent's id is already set, since parents come first in nodes_ and a marked node
            // has a marked parent. The result is -1 only for the root of the scene.
            const int32_t parentBone =
                entry.parent == -1 ? -1 : nodes_[static_cast<size_t>(entry.parent)].boneId;
            Mat3 parentRotation = kOutputAxes;
            Vec3 parentTranslation;
            if (parentBone == -1) {
                frame.isRoot = true;
                // The import scale enters here and nowhere else. As the stretch of an imagined
                // parent of the root it is passed down through the products below and reaches
                // translations and vertices alike: with a scale of 0.01, a root translation of 100
                // becomes 1.
                frame.parentStretch = Scaled(options_.scale, Mat3{});
            } else {
                const BoneFrame& parent = frames_[static_cast<size_t>(parentBone)];
                frame.parentStretch = parent.stretch;
                parentRotation = parent.absoluteRotation;
                parentTranslation = parent.absoluteTranslation;
            }
            const Mat3 rotation = RotationMatrix(frame.rest.rotation);
            // Keeps absoluteRotation * stretch equal to the output axes times the import scale
            // times the node's accumulated linear part: the bone's rotation is taken out on the
            // left here and multiplied back in absoluteRotation. If a node scales by 2 without
            // turning, its stretch is 2, and a child at (0, 5, 0) is placed at (0, 10, 0), because
            // the parent's stretch goes into the child's translation.
            frame.stretch = Transposed(rotation) * frame.parentStretch * local.linear;
            frame.absoluteRotation = parentRotation * rotation;
            frame.absoluteTranslation =
                parentTranslation + parentRotation * (frame.parentStretch * local.translation);
            // The bone is given the skeleton's address. That address stays valid when the
            // unique_ptr is moved into the character at the end, because the skeleton object
            // itself does not move.
            KynCoreBone bone(skeleton.get());
            bone.name = Text(entry.node->mName);
            bone.parentId = parentBone;
            const auto [translation, boneRotation] = LocalPose(frame, frame.rest);
            bone.translation = translation;
            bone.rotation = boneRotation;
            if (parentBone == -1) {
                skeleton->rootCoreBoneIds.push_back(entry.boneId);
            } else {
                skeleton->coreBones[static_cast<size_t>(parentBone)].childIds.push_back(
                    entry.boneId);
            }
            skeleton->coreBones.push_back(std::move(bone));
            frames_.push_back(frame);
        }
        skeleton->ComputeAbsoluteTransforms();
        // Counts, for the report, the bones whose vertices are not stored at their original size.
        // An import scale other than 1 is part of the stretch, so it counts here too.
        int32_t stretched = 0;
        for (const BoneFrame& frame : frames_) {
            const Mat3 d = frame.stretch;
            bool identity = true;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    identity = identity && std::fabs(d.m[i][j] - (i == j ? 1 : 0)) < 1e-6;
            stretched += identity ? 0 : 1;
        }
        Report("skeleton: " + std::to_string(frames_.size()) + " bones, " +
               std::to_string(skeleton->rootCoreBoneIds.size()) + " roots, " +
               std::to_string(stretched) + " with scale baked into their vertices");
        character_.coreSkeleton = std::move(skeleton);
    }

    // A node pose (the rest one or an animation key) as the core bone's
    // translation and rotation.
    static std::pair<KynVector, KynQuaternion> LocalPose(const BoneFrame& frame,
                                                         const Split& pose) {
        // Both the rest pose and the animation keys pass through here, so a key that repeats the
        // rest pose yields the very pose stored in the bone. The pose's scale is not read: it is
        // held by the vertices. The turn to the output axes is given to root bones alone, as
        // children inherit it from them.
        Vec3 translation = frame.parentStretch * pose.translation;
        Mat3 rotation = RotationMatrix(pose.rotation);
        if (frame.isRoot) {
            translation = kOutputAxes * translation;
            rotation = kOutputAxes * rotation;
        }
        return {ToKyn(translation), LibraryRotation(FromRotationMatrix(rotation))};
    }

    const BoneFrame& Frame(int32_t boneId) const { return frames_[static_cast<size_t>(boneId)]; }
    int32_t NodeBone(int32_t node) const { return nodes_[static_cast<size_t>(node)].boneId; }

    // One influence with the vertex stored through `toBone` (bone frame
    // before the stretch) and the bone's stretch.
    Influence MakeInfluence(int32_t boneId, double weight, const Affine& toBone, const Vec3& p,
                            const Vec3* n) const {
        const Mat3& stretch = Frame(boneId).stretch;
        Influence influence;
        influence.boneId = boneId;
        influence.weight = static_cast<float>(weight);
        // The stretch is multiplied in here, so that turning and moving the stored point by the
        // bone's absolute pose, as RestVertex does, puts it in place. A vertex at (1, 0, 0) under
        // a stretch of 2 is stored as (2, 0, 0).
        influence.position = ToKyn(stretch * Apply(toBone, p));
        Vec3 normal{0, 0, 1};
        const Mat3 linear = stretch * toBone.linear;
        // A normal needs the inverse transpose to stay perpendicular under an uneven scale. With
        // diag(2, 1, 1), the normal (0.707, 0.707, 0) becomes (0.354, 0.707, 0) and, at unit
        // length, (0.447, 0.894, 0). A flattened matrix has no inverse, so the normal is then left
        // as it came; a mesh without normals gets (0, 0, 1).
        if (n != nullptr) normal = Invertible(linear) ? InverseTransposed(linear) * *n : *n;
        const double length = Length(normal);
        // A normal of length zero cannot be normalised and stays as it is, rather than being
        // divided into NaN.
        if (length > 0 && std::isfinite(length)) normal = (1 / length) * normal;
        influence.normal = ToKyn(normal);
        return influence;
    }

    // The influences of every vertex of one mesh instance; `rigid` tells which
    // vertices hang on the instance's node.
    std::vector<Influences> MeshInfluences(int32_t node, const aiMesh* mesh,
                                           std::vector<bool>& rigid) {
        const std::string meshName = "mesh '" + Text(mesh->mName) + "'";
        const unsigned count = mesh->mNumVertices;
        struct Share {
            unsigned bone;
            double weight;
        };
        // Gathers the weights by vertex, as the scene stores them by bone. The bone number in a
        // Share indexes the mesh's own bone list and leads to both the offset and the bone id.
        std::vector<std::vector<Share>> shares(count);
        std::vector<Affine> offsets(mesh->mNumBones);
        std::vector<int32_t> boneIds(mesh->mNumBones, -1);  // -1: the bone names no node
        for (unsigned b = 0; b < mesh->mNumBones; ++b) {
            const aiBone* bone = mesh->mBones[b];
            const std::string boneName = "bone '" + Text(bone->mName) + "' of " + meshName;
            const int32_t boneNode = FindNode(Text(bone->mName));
            if (boneNode != -1) boneIds[b] = NodeBone(boneNode);
            if (!Finite(bone->mOffsetMatrix)) Fail(boneName + " has an offset that is not finite");
            offsets[b] = ToAffine(bone->mOffsetMatrix);
            if (!Invertible(offsets[b].linear))
                Fail(boneName + " has an offset matrix that cannot be inverted");
            for (unsigned w = 0; w < bone->mNumWeights; ++w) {
                const aiVertexWeight& weight = bone->mWeights[w];
                // Tested ahead of the skip below, so a bad weight or vertex number stops the
                // import even on a bone whose weights are dropped for naming no node.
                if (!std::isfinite(weight.mWeight) || weight.mWeight < 0)
                    Fail(boneName + " has weight " + std::to_string(weight.mWeight) +
                         " on vertex " + std::to_string(weight.mVertexId));
                if (weight.mVertexId >= count)
                    Fail(boneName + " weighs vertex " + std::to_string(weight.mVertexId) + " of " +
                         std::to_string(count));
                if (weight.mWeight == 0 || boneIds[b] == -1) continue;
                auto& list = shares[weight.mVertexId];
                // A bone may weigh the same vertex twice, and the two weights are added. The match
                // is by the mesh's bone entry: two entries that name one node stay apart, since
                // their offsets may differ.
                auto same = std::find_if(list.begin(), list.end(),
                                         [b](const Share& s) { return s.bone == b; });
                if (same == list.end()) {
                    list.push_back({b, weight.mWeight});
                } else {
                    same->weight += weight.mWeight;
                }
            }
        }
        const size_t limit = options_.maxInfluences == 0
                                 ? std::numeric_limits<size_t>::max()
                                 : static_cast<size_t>(options_.maxInfluences);
        std::vector<Influences> result(count);
        rigid.assign(count, false);
        for (unsigned v = 0; v < count; ++v) {
            const Vec3 p = ToVec3(mesh->mVertices[v]);
            Vec3 normalValue;
            const Vec3* normal = nullptr;
            if (mesh->mNormals != nullptr) {
                normalValue = ToVec3(mesh->mNormals[v]);
                normal = &normalValue;
            }
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
                Fail(meshName + " has a vertex that is not finite");
            auto& list = shares[v];
            double sourceSum = 0;
            for (const Share& share : list) sourceSum += share.weight;
            // Just for the report; the division by the sum below evens out small differences as
            // well. The sum is taken before the influence limit cuts the list, so it tells of the
            // source's weights and not of the cut. Vertices without any weight are not counted.
            if (sourceSum > 0 && std::fabs(sourceSum - 1) > 1e-3) {
                ++renormalised_;
                lowestSum_ = std::min(lowestSum_, sourceSum);
                highestSum_ = std::max(highestSum_, sourceSum);
            }
            // Heaviest first, so that the cut below drops the lightest shares. The stable sort
            // leaves equal weights in the mesh's bone order, which makes the choice among them the
            // same on each run.
            std::stable_sort(list.begin(), list.end(),
                             [](const Share& a, const Share& b) { return a.weight > b.weight; });
            if (list.size() > limit) {
                list.resize(limit);
                ++limitedVertices_;
            }
            // Summed again after the cut, so that the kept weights add up to 1. With a limit of 2,
            // weights of 0.5, 0.3 and 0.2 leave a sum of 0.8 and become 0.625 and 0.375.
            double sum = 0;
            for (const Share& share : list) sum += share.weight;
            // MarkSkeleton has marked the node for just these cases, so it has a bone id. The
            // vertex already lies in the node's own frame, hence the identity in place of an
            // offset matrix and the full weight of 1.
            if (!(sum > 0) || !std::isfinite(sum)) {
                // A mesh without bones, or a skinned vertex without any weight.
                result[v].push_back(MakeInfluence(NodeBone(node), 1, Affine{}, p, normal));
                rigid[v] = true;
                continue;
            }
            for (const Share& share : list) {
                result[v].push_back(MakeInfluence(boneIds[share.bone], share.weight / sum,
                                                  offsets[share.bone], p, normal));
            }
        }
        return result;
    }

    // Rest position and normal of a vertex in output space.
    std::pair<KynVector, KynVector> RestVertex(const Influences& influences) const {
        // Linear blend skinning in the rest pose: each stored position goes through its bone's
        // absolute rotation and translation, and the results are summed by weight. The stretch is
        // already in the stored position and must not be applied again. BuildMesh uses this for
        // the input of the level-of-detail planner and once more to measure the height.
        Vec3 position, normal;
        for (const Influence& influence : influences) {
            const BoneFrame& frame = Frame(influence.boneId);
            const Vec3 p{influence.position.x, influence.position.y, influence.position.z};
            const Vec3 n{influence.normal.x, influence.normal.y, influence.normal.z};
            position = position +
                       influence.weight * (frame.absoluteRotation * p + frame.absoluteTranslation);
            normal = normal + influence.weight * (frame.absoluteRotation * n);
        }
        const double length = Length(normal);
        if (length > 0) normal = (1 / length) * normal;
        return {ToKyn(position), ToKyn(normal)};
    }

    void BuildMesh() {
        // One submesh is made per material. The map sorts by the scene's material index, so the
        // order of submeshes does not depend on the node tree. The pointers stay valid because
        // instances_ no longer grows at this stage.
        std::map<unsigned, std::vector<const Instance*>> byMaterial;
        for (const Instance& instance : instances_)
            byMaterial[scene_.mMeshes[instance.mesh]->mMaterialIndex].push_back(&instance);
        size_t vertexTotal = 0, faceTotal = 0, influenceTotal = 0;
        int32_t collapses = 0;
        for (const auto& [material, group] : byMaterial) {
            if (material >= scene_.mNumMaterials)
                Fail("a mesh names material " + std::to_string(material) + " of " +
                     std::to_string(scene_.mNumMaterials));
            // The thread id is the position in usedMaterials_, and BuildMaterials makes one
            // material per entry in the same order. If the meshes use materials 3 and 7 of the
            // scene, their submeshes get threads 0 and 1, and these are the first and second
            // material of the character.
            const int32_t thread = static_cast<int32_t>(usedMaterials_.size());
            usedMaterials_.push_back(material);
            ProgressiveMeshInput input;
            input.coreMaterialThreadId = thread;
            std::vector<SourceVertex> sources;
            unsigned uvSets = 0;
            // The submesh takes the largest number of texture coordinate sets among its meshes. A
            // mesh with fewer adds default coordinates for the rest, so that each set has one
            // entry per vertex and can be indexed by vertex number.
            for (const Instance* instance : group)
                uvSets = std::max(uvSets, scene_.mMeshes[instance->mesh]->GetNumUVChannels());
            input.textureCoordinates.resize(uvSets);
            for (const Instance* instance : group) {
                const aiMesh* mesh = scene_.mMeshes[instance->mesh];
                // Where this mesh's vertices start in the joined list. It is added to the face
                // corners below: corner 2 of a mesh that starts at 100 becomes vertex 102. It has
                // to be read before the vertex loop makes the list grow.
                const size_t first = input.influences.size();
                std::vector<bool> rigid;
                std::vector<Influences> influences = MeshInfluences(instance->node, mesh, rigid);
                for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
                    const auto [position, normal] = RestVertex(influences[v]);
                    input.positions.push_back(position);
                    input.normals.push_back(normal);
                    // Counted before the move in the next statement, which leaves the list behind
                    // empty.
                    influenceTotal += influences[v].size();
                    input.influences.push_back(std::move(influences[v]));
                    for (unsigned s = 0; s < uvSets; ++s) {
                        TextureCoordinate uv;
                        if (mesh->HasTextureCoords(s)) {
                            uv.u = mesh->mTextureCoords[s][v].x;
                            uv.v = mesh->mTextureCoords[s][v].y;
                        }
                        input.textureCoordinates[s].push_back(uv);
                    }
                    // Remembers which mesh and vertex this one came from, and the bone id where it
                    // hangs rigidly on the node, -1 where it is skinned.
                    sources.push_back({static_cast<int32_t>(instance->mesh),
                                       static_cast<int32_t>(v),
                                       rigid[v] ? NodeBone(instance->node) : -1});
                }
                for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
                    const aiFace& face = mesh->mFaces[f];
                    if (face.mNumIndices != 3) continue;
                    Face out;
                    for (int c = 0; c < 3; ++c) {
                        if (face.mIndices[c] >= mesh->mNumVertices)
                            Fail("mesh '" + Text(mesh->mName) + "' face " + std::to_string(f) +
                                 " names vertex " + std::to_string(face.mIndices[c]) + " of " +
                                 std::to_string(mesh->mNumVertices));
                        out.vertexId[c] = CheckedCount(first + face.mIndices[c], "vertices", path_);
                    }
                    input.faces.push_back(out);
                }
            }
            // Called for the exception alone, the results are dropped. Assemble and the planner's
            // data use 32-bit vertex numbers.
            CheckedCount(input.positions.size(), "vertices in a submesh", path_);
            CheckedCount(input.faces.size(), "faces in a submesh", path_);
            KynCoreSubmesh submesh = Assemble(input, sources);
            vertexTotal += submesh.vertices.size();
            faceTotal += submesh.faces.size();
            collapses += submesh.lodCount;
            character_.coreMesh.coreSubmeshes.push_back(std::move(submesh));
            character_.sourceVertices.push_back(std::move(sources));
        }
        // The two start at opposite ends, so the first vertex sets both. If there were no
        // vertices, high would stay below low and the height would be 0, which CharacterConfig
        // answers with a scale of 1.
        float low = std::numeric_limits<float>::max(), high = -low;
        for (const KynCoreSubmesh& submesh : character_.coreMesh.coreSubmeshes) {
            for (const Vertex& vertex : submesh.vertices) {
                const float z = RestVertex(vertex.influences).first.z;
                low = std::min(low, z);
                high = std::max(high, z);
            }
        }
        character_.height = high > low ? high - low : 0.0f;
        Report("mesh: " + std::to_string(instances_.size()) + " source meshes, " +
               std::to_string(character_.coreMesh.coreSubmeshes.size()) + " submeshes, " +
               std::to_string(vertexTotal) + " vertices, " + std::to_string(faceTotal) +
               " faces, " + std::to_string(influenceTotal) + " influences");
        if (renormalised_ > 0) {
            std::ostringstream line;
            line << "mesh: the weights of " << renormalised_ << " vertices renormalised (sums from "
                 << lowestSum_ << " to " << highestSum_ << ")";
            Report(line.str());
        }
        // The proposed scale starts from the one in use, as the height already contains it. A
        // character 1800 units tall at scale 1 is offered 396 / 1800 = 0.22.
        if (character_.height > kTallestShown)
            Warn("the character is " + DecimalText(character_.height) +
                 " units tall; the demo's view shows up to about " +
                 std::to_string(static_cast<int>(kTallestShown)) + " whole (--scale " +
                 DecimalText(kTallestShown / character_.height * options_.scale) + " fits)");
        if (limitedVertices_ > 0)
            Report("mesh: " + std::to_string(limitedVertices_) + " vertices limited to " +
                   std::to_string(options_.maxInfluences) + " influences");
        Report(options_.lod ? "lod: " + std::to_string(collapses) + " collapses" : "lod: none");
    }

    // The submesh in the progressive-mesh builder's order (or in input order
    // without level of detail); `sources` follows the vertices.
    KynCoreSubmesh Assemble(const ProgressiveMeshInput& input,
                            std::vector<SourceVertex>& sources) const {
        KynCoreSubmesh submesh;
        submesh.coreMaterialThreadId = input.coreMaterialThreadId;
        const size_t n = input.positions.size();
        ProgressiveMesh plan;
        if (options_.lod) {
            plan = PlanProgressiveMesh(input);
        } else {
            // Without level of detail the order is kept, each vertex names itself as its collapse
            // target and no collapse removes a face.
            for (size_t v = 0; v < n; ++v) {
                plan.inputVertexIds.push_back(static_cast<int32_t>(v));
                plan.collapseIds.push_back(static_cast<int32_t>(v));
                plan.faceCollapseCounts.push_back(0);
            }
            plan.faces = input.faces;
        }
        submesh.vertices.resize(n);
        submesh.textureCoordinates.assign(input.textureCoordinates.size(), TextureCoordinates(n));
        std::vector<SourceVertex> ordered(n);
        for (size_t v = 0; v < n; ++v) {
            // plan.inputVertexIds[v] tells which input vertex stands at place v of the finished
            // submesh. Influences, texture coordinates and source records must all go through the
            // same mapping, or a vertex would end up with another one's data.
            const auto from = static_cast<size_t>(plan.inputVertexIds[v]);
            submesh.vertices[v].influences = input.influences[from];
            submesh.vertices[v].collapseId = plan.collapseIds[v];
            submesh.vertices[v].faceCollapseCount = plan.faceCollapseCounts[v];
            for (size_t s = 0; s < input.textureCoordinates.size(); ++s)
                submesh.textureCoordinates[s][v] = input.textureCoordinates[s][from];
            ordered[v] = sources[from];
        }
        // Replaces the caller's list, so that entry v again describes vertex v of the submesh that
        // is returned.
        sources = std::move(ordered);
        submesh.faces = plan.faces;
        submesh.lodCount = plan.lodCount;
        return submesh;
    }

    // Keys of one component: times in ticks, ascending.
    template <typename Key>
    void CheckKeys(const Key* keys, unsigned count, const std::string& what) const {
        // Equal neighbouring times are allowed, falling ones and times that are not finite are
        // refused. KeyBefore and the reading of the last key as the latest both rest on this
        // order, so the check runs before any sampling.
        for (unsigned k = 0; k < count; ++k) {
            if (!std::isfinite(keys[k].mTime) || (k > 0 && keys[k].mTime < keys[k - 1].mTime))
                Fail(what + " has key times out of order");
        }
    }

    // The last key at or before the time, found by a scan from the start, or key 0 if the time
    // precedes them all. Of several keys at one time it returns the last.
    template <typename Key>
    static unsigned KeyBefore(const Key* keys, unsigned count, double time) {
        unsigned k = 0;
        while (k + 1 < count && keys[k + 1].mTime <= time) ++k;
        return k;
    }

    static Vec3 SampleVector(const aiVectorKey* keys, unsigned count, double time,
                             const Vec3& rest) {
        if (count == 0) return rest;
        const unsigned k = KeyBefore(keys, count, time);
        // Holds the first value before the keys begin and the last one after they end, and returns
        // a key's exact value at its own time. Beyond this line the time lies strictly between two
        // keys, so the division cannot be by zero. For keys at 0, 10 and 20 and time 15, k is 1
        // and t is 0.5.
        if (k + 1 >= count || time <= keys[k].mTime) return ToVec3(keys[k].mValue);
        const double t = (time - keys[k].mTime) / (keys[k + 1].mTime - keys[k].mTime);
        const Vec3 a = ToVec3(keys[k].mValue), b = ToVec3(keys[k + 1].mValue);
        return a + t * (b + -1.0 * a);
    }

    static Quat SampleRotation(const aiQuatKey* keys, unsigned count, double time,
                               const Quat& rest) {
        if (count == 0) return rest;
        const unsigned k = KeyBefore(keys, count, time);
        // The same rule at the ends and on a key as in SampleVector; between keys the rotation
        // follows the shorter arc.
        if (k + 1 >= count || time <= keys[k].mTime) return ToQuat(keys[k].mValue);
        const double t = (time - keys[k].mTime) / (keys[k + 1].mTime - keys[k].mTime);
        return Slerp(ToQuat(keys[k].mValue), ToQuat(keys[k + 1].mValue), t);
    }

    template <typename Key>
    static std::vector<double> Times(const Key* keys, unsigned count) {
        std::vector<double> times;
        for (unsigned k = 0; k < count; ++k) times.push_back(keys[k].mTime);
        return times;
    }

    static bool SameTimes(const std::vector<double>& a, const std::vector<double>& b) {
        if (a.size() != b.size()) return false;
        // The tolerance is 1e-9 for times up to 1 and grows with larger ones, as the rounding of
        // large tick counts does. ConvertAnimation also calls this with single times to find near
        // duplicates.
        for (size_t i = 0; i < a.size(); ++i)
            if (std::fabs(a[i] - b[i]) > 1e-9 * std::max(1.0, std::fabs(a[i]))) return false;
        return true;
    }

    void BuildAnimations() {
        std::set<std::string> used;
        size_t keyframeTotal = 0;
        for (const aiAnimation* animation : animations_) {
            ImportedAnimation out;
            out.name = Text(animation->mName);
            out.filename = SafeUniqueName(out.name, "animation", ".kaf", used);
            out.coreAnimation = ConvertAnimation(*animation, out.name);
            for (const KynCoreTrack& track : out.coreAnimation.coreTracks)
                keyframeTotal += track.coreKeyframes.size();
            character_.animations.push_back(std::move(out));
        }
        if (scene_.mNumAnimations == 0) {
            // Without any animation the run-time pose would stay empty.
            ImportedAnimation rest;
            rest.name = "rest";
            rest.filename = SafeUniqueName(rest.name, "animation", ".kaf", used);
            // One still track per bone, so that the animation covers the whole skeleton. This case
            // arises only if the scene itself has no animation, since SelectAnimations refuses a
            // wanted name that is not there.
            for (size_t b = 0; b < frames_.size(); ++b)
                rest.coreAnimation.coreTracks.push_back(RestTrack(static_cast<int32_t>(b)));
            rest.coreAnimation.duration = StillDuration();
            keyframeTotal += frames_.size();
            character_.animations.push_back(std::move(rest));
        }
        Report("animations: " + std::to_string(character_.animations.size()) + " animations, " +
               std::to_string(keyframeTotal) + " keyframes");
    }

    // The duration of an animation that holds one pose: one frame, as an
    // animation needs a positive duration.
    float StillDuration() const { return 1.0f / options_.fps; }

    // Copies the bone's own local pose into a single keyframe, which needs the core skeleton to be
    // in the character already. Bones that an animation has no channel for get such a track too.
    KynCoreTrack RestTrack(int32_t boneId) const {
        KynCoreTrack track;
        track.coreBoneId = boneId;
        KynCoreKeyframe keyframe;
        const KynCoreBone& bone = character_.coreSkeleton->coreBones[static_cast<size_t>(boneId)];
        keyframe.translation = bone.translation;
        keyframe.rotation = bone.rotation;
        track.coreKeyframes.push_back(keyframe);
        return track;
    }

    KynCoreAnimation ConvertAnimation(const aiAnimation& animation, const std::string& name) {
        const std::string label = "animation '" + name + "'";
        // Assimp leaves the rate at 0 when the file states none. The fallback covers that and also
        // negative or non-finite rates, so the divisions by ticks below have a positive divisor.
        const double ticks =
            animation.mTicksPerSecond > 0 && std::isfinite(animation.mTicksPerSecond)
                ? animation.mTicksPerSecond
                : 25.0;
        // The end in ticks, moved out to the last position or rotation key if the stated duration
        // falls short of it. Scale keys are checked for order but do not move the end, as they are
        // not written. An end of 50 ticks at 25 per second gives 2 seconds.
        double end = std::isfinite(animation.mDuration) ? std::max(animation.mDuration, 0.0) : 0;
        for (unsigned c = 0; c < animation.mNumChannels; ++c) {
            const aiNodeAnim* channel = animation.mChannels[c];
            const std::string what = label + " channel '" + Text(channel->mNodeName) + "'";
            CheckKeys(channel->mPositionKeys, channel->mNumPositionKeys, what);
            CheckKeys(channel->mRotationKeys, channel->mNumRotationKeys, what);
            CheckKeys(channel->mScalingKeys, channel->mNumScalingKeys, what);
            if (channel->mNumPositionKeys > 0)
                end = std::max(end, channel->mPositionKeys[channel->mNumPositionKeys - 1].mTime);
            if (channel->mNumRotationKeys > 0)
                end = std::max(end, channel->mRotationKeys[channel->mNumRotationKeys - 1].mTime);
        }
        if (animation.mNumMeshChannels + animation.mNumMorphMeshChannels > 0)
            Warn(label + ": " +
                 std::to_string(animation.mNumMeshChannels + animation.mNumMorphMeshChannels) +
                 " morph channels dropped");
        KynCoreAnimation out;
        out.duration = std::max(static_cast<float>(end / ticks), StillDuration());
        // Indexed by bone id; nullptr marks a bone that will keep its rest pose. The first channel
        // on a node is kept and a later one is dropped with a warning.
        std::vector<const aiNodeAnim*> channels(frames_.size(), nullptr);
        int32_t scaled = 0, resampled = 0;
        for (unsigned c = 0; c < animation.mNumChannels; ++c) {
            const aiNodeAnim* channel = animation.mChannels[c];
            const std::string nodeName = Text(channel->mNodeName);
            const int32_t node = FindNode(nodeName);
            if (node == -1) {
                Warn(label + ": channel '" + nodeName + "' names no node; dropped");
                continue;
            }
            const auto boneId = static_cast<size_t>(NodeBone(node));
            if (channels[boneId] != nullptr) {
                Warn(label + ": a second channel on '" + nodeName + "'; dropped");
                continue;
            }
            channels[boneId] = channel;
        }
        for (size_t b = 0; b < frames_.size(); ++b) {
            const aiNodeAnim* channel = channels[b];
            if (channel == nullptr) {
                out.coreTracks.push_back(RestTrack(static_cast<int32_t>(b)));
                continue;
            }
            const BoneFrame& frame = frames_[b];
            const std::vector<double> positions =
                Times(channel->mPositionKeys, channel->mNumPositionKeys);
            const std::vector<double> rotations =
                Times(channel->mRotationKeys, channel->mNumRotationKeys);
            std::vector<double> times;
            // A keyframe holds a translation and a rotation for one time, so two key lists with
            // different times have to be brought onto common times. A list with a single key is
            // constant and does not call for that.
            if (positions.size() > 1 && rotations.size() > 1 && !SameTimes(positions, rotations)) {
                // Every 1 / fps, and at every key of either kind: between two
                // neighbouring times both kinds then run along one segment,
                // which the run-time interpolation follows exactly.
                ++resampled;
                // The step is in ticks: 30 ticks per second at 10 frames per second give 3, and
                // with an end of 9 the loop adds 0, 3 and 6. The end itself comes from a key or
                // from the line that appends it. Multiplying by i, rather than adding the step
                // over and over, keeps rounding errors from piling up.
                const double step = ticks / options_.fps;
                for (int64_t i = 0; static_cast<double>(i) * step < end; ++i)
                    times.push_back(static_cast<double>(i) * step);
                times.insert(times.end(), positions.begin(), positions.end());
                times.insert(times.end(), rotations.begin(), rotations.end());
                std::sort(times.begin(), times.end());
                // Grid times that fall on a key, or differ from it just by rounding, would
                // otherwise give two keyframes at practically one time.
                times.erase(std::unique(times.begin(), times.end(),
                                        [](double a, double b) { return SameTimes({a}, {b}); }),
                            times.end());
            } else {
                // Takes the times of the list that really moves. With one position key and many
                // rotation keys these are the rotation's times, and the single position is sampled
                // unchanged at each of them. If neither kind has keys the list stays empty and the
                // next line supplies time 0.
                times = positions.size() > 1 || rotations.empty() ? positions : rotations;
            }
            // Makes the track reach from the start to the end of the animation. Keys at 10 and 20
            // with an end of 30 give the times 0, 10, 20 and 30, where the samplers repeat the
            // first and last values at the added ones. It also ensures that times.back() below has
            // an element to read.
            if (times.empty() || times.front() > 0) times.insert(times.begin(), 0.0);
            if (times.back() < end) times.push_back(end);
            KynCoreTrack track;
            track.coreBoneId = static_cast<int32_t>(b);
            bool moved = false, scaleDiffers = false;
            for (const double time : times) {
                Split pose;
                pose.translation = SampleVector(channel->mPositionKeys, channel->mNumPositionKeys,
                                                time, frame.rest.translation);
                pose.rotation = SampleRotation(channel->mRotationKeys, channel->mNumRotationKeys,
                                               time, frame.rest.rotation);
                moved = moved || !SameRotation(pose.rotation, frame.rest.rotation);
                KynCoreKeyframe keyframe;
                keyframe.time = static_cast<float>(time / ticks);
                std::tie(keyframe.translation, keyframe.rotation) = LocalPose(frame, pose);
                track.coreKeyframes.push_back(keyframe);
            }
            // Signs are left out of the comparison because SplitTransform puts a mirror's sign on
            // x, while the keys may carry it on another axis. The result just feeds the warning:
            // the vertices already hold the rest scale, and a key cannot change it.
            const Vec3 restScale{std::fabs(frame.rest.scale.x), std::fabs(frame.rest.scale.y),
                                 std::fabs(frame.rest.scale.z)};
            for (unsigned k = 0; k < channel->mNumScalingKeys; ++k) {
                const Vec3 s = ToVec3(channel->mScalingKeys[k].mValue);
                scaleDiffers =
                    scaleDiffers ||
                    !NearlyEqual(restScale, {std::fabs(s.x), std::fabs(s.y), std::fabs(s.z)});
            }
            scaled += scaleDiffers ? 1 : 0;
            // The bone's stretch was worked out for its rest rotation. If the parent's stretch is
            // the same along all axes it can change places with a rotation, and the stretch holds
            // for every pose. Otherwise each other rotation would need a stretch of its own, and
            // the vertices have just one.
            if (moved && !NearlyUniform(frame.parentStretch))
                Warn(label + ": bone '" +
                     Text(nodes_[static_cast<size_t>(frame.node)].node->mName) +
                     "' turns under a non-uniform scale, which the files cannot hold; its "
                     "skinning is approximate");
            out.coreTracks.push_back(std::move(track));
        }
        if (scaled > 0)
            Warn(label + ": scale keys of " + std::to_string(scaled) +
                 " channels dropped (the rest scale holds)");
        if (resampled > 0)
            Report(label + ": " + std::to_string(resampled) + " channels resampled at " +
                   std::to_string(options_.fps) + " frames per second");
        return out;
    }

    void BuildMaterials() {
        std::set<std::string> used, usedTextures;
        std::map<std::string, std::string> textureFiles;  // source path -> raw file
        // Follows usedMaterials_ entry by entry and pushes one material for each, which keeps the
        // thread ids of the submeshes pointing at the right material.
        for (const unsigned index : usedMaterials_) {
            const aiMaterial* material = scene_.mMaterials[index];
            ImportedMaterial out;
            aiString name;
            material->Get(AI_MATKEY_NAME, name);
            const std::string materialName = Text(name);
            out.filename = SafeUniqueName(materialName, "material", ".krf", used);
            KynCoreMaterial& core = out.coreMaterial;
            core.ambientColor = Color(material, AI_MATKEY_COLOR_AMBIENT, {0, 0, 0, 1});
            core.diffuseColor = Color(material, AI_MATKEY_COLOR_DIFFUSE, {1, 1, 1, 1});
            core.specularColor = Color(material, AI_MATKEY_COLOR_SPECULAR, {0, 0, 0, 1});
            for (unsigned t = 0; t < material->GetTextureCount(aiTextureType_DIFFUSE); ++t) {
                aiString file;
                if (material->GetTexture(aiTextureType_DIFFUSE, t, &file) != AI_SUCCESS) continue;
                const std::string source = Text(file);
                // A texture shared by several materials is loaded and stored once and found here
                // by its source path afterwards. One that fails to load is not remembered, so each
                // material that uses it tries again and gives its own warning.
                auto known = textureFiles.find(source);
                if (known == textureFiles.end()) {
                    std::string error;
                    std::optional<RawTexture> texture = LoadTexture(scene_, path_, source, error);
                    if (!texture) {
                        Warn("texture '" + source + "' of material '" + materialName +
                             "' left out: " + error);
                        continue;
                    }
                    texture->filename = SafeUniqueName(TextureName(scene_, source), "texture",
                                                       ".raw", usedTextures);
                    known = textureFiles.emplace(source, texture->filename).first;
                    character_.textures.push_back(std::move(*texture));
                }
                core.maps.push_back({known->second});
            }
            // Where a map exists the colour comes from the map and the diffuse colour is set to
            // white. Its alpha is left as the material gave it.
            if (!core.maps.empty()) {
                core.diffuseColor.red = core.diffuseColor.green = core.diffuseColor.blue = 255;
            }
            character_.materials.push_back(std::move(out));
        }
        Report("materials: " + std::to_string(character_.materials.size()) + " materials, " +
               std::to_string(character_.textures.size()) + " textures");
    }

    static uint8_t ColorByte(float value) {
        // The negated test sends NaN to 0 along with the negative values, before lround could see
        // it. Values of 1 and more are held at 255; 0.5 gives 127.5 and rounds to 128.
        if (!(value > 0)) return 0;
        if (value >= 1) return 255;
        return static_cast<uint8_t>(std::lround(value * 255));
    }

    static KynColor Color(const aiMaterial* material, const char* key, unsigned type,
                          unsigned index, aiColor4D fallback) {
        aiColor4D color = fallback;
        // The fallback is assigned again on failure, so the result does not depend on what the
        // failed call may have left in the variable.
        if (material->Get(key, type, index, color) != AI_SUCCESS) color = fallback;
        return {ColorByte(color.r), ColorByte(color.g), ColorByte(color.b), ColorByte(color.a)};
    }

    struct Instance {
        int32_t node;
        unsigned mesh;
    };

    const aiScene& scene_;
    const std::string path_;
    const ImportOptions& options_;
    const std::function<void(const std::string&)>& report_;
    std::vector<NodeEntry> nodes_;
    std::unordered_map<std::string, int32_t> nodeIndex_;
    std::vector<const aiAnimation*> animations_;
    std::vector<Instance> instances_;
    std::vector<BoneFrame> frames_;  // index = bone id
    std::vector<unsigned> usedMaterials_;
    int32_t limitedVertices_ = 0;
    int32_t renormalised_ = 0;  // vertices whose weights did not sum to 1
    // The starting values lie on the wrong sides on purpose, so that the first counted vertex sets
    // both. They mean something only when renormalised_ is above 0.
    double lowestSum_ = std::numeric_limits<double>::max(), highestSum_ = 0;
    ImportedCharacter character_;
};

}  // namespace

std::vector<uint8_t> EncodeRawTexture(const RawTexture& texture) {
    return WriteRawTexture(texture.width, texture.height, texture.depth, texture.pixels);
}

namespace {

// Collects the reader's warnings and errors while it reads one file (the
// reader's log is process-wide, so reads must not overlap).
class ReaderLog : public Assimp::LogStream {
  public:
    explicit ReaderLog(std::vector<std::string>& lines) : lines_(lines) {
        // No default streams are asked for (the 0), so the messages go just to the stream attached
        // in the next line.
        Assimp::DefaultLogger::create("", Assimp::Logger::NORMAL, 0);
        Assimp::DefaultLogger::get()->attachStream(this, Assimp::Logger::Warn);
    }
    ~ReaderLog() override {
        // The logger deletes the streams still attached when it is killed, and this object is not
        // its to delete, so it has to be detached first. The severity must be the one it was
        // attached with, since the stream is let go only once none of its severities are left.
        Assimp::DefaultLogger::get()->detachStream(this, Assimp::Logger::Warn);
        Assimp::DefaultLogger::kill();
    }
    ReaderLog(const ReaderLog&) = delete;
    ReaderLog& operator=(const ReaderLog&) = delete;

    void write(const char* message) override {
        // Cuts at the first ": " alone, so a colon inside the message survives: "Warn,  T0: a: b"
        // becomes "a: b". A line without that mark is kept whole.
        std::string line = message;
        // "Warn,  T0: text\n" -> "text"
        if (const size_t colon = line.find(": "); colon != std::string::npos)
            line.erase(0, colon + 2);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        lines_.push_back(line);
    }

  private:
    std::vector<std::string>& lines_;
};

}  // namespace

// The scene returned belongs to the reader and lives until the reader is destroyed or reads again.
// The reader's warnings are added to the list given, and a failed read leaves by an exception,
// never by a null pointer.
const aiScene* ReadScene(Assimp::Importer& reader, const std::string& path,
                         std::vector<std::string>& warnings) {
    // Pivot helper nodes are folded into their nodes, points and lines dropped.
    reader.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
    reader.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE,
                              aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    const aiScene* scene = nullptr;
    {
        // The inner block ends the logging as soon as the file is read, also if the reader throws,
        // so that the process-wide logger is not left pointing at a dead object.
        ReaderLog log(warnings);
        scene = reader.ReadFile(path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                                          aiProcess_GenSmoothNormals | aiProcess_SortByPType |
                                          aiProcess_ValidateDataStructure);
    }
    if (scene == nullptr) throw std::runtime_error(path + ": " + reader.GetErrorString());
    // Weight sums other than 1 are renormalised and counted by the import.
    std::erase_if(warnings, [](const std::string& warning) {
        return warning.find("bone weight sum != 1.0") != std::string::npos;
    });
    for (const std::string& warning : warnings) {
        // The glTF reader drops such faces and goes on; a hole in the mesh is
        // not an import.
        if (warning.find("out-of-range indices") != std::string::npos)
            throw std::runtime_error(path + ": face corners out of range (" + warning + ")");
    }
    if ((scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) != 0 || scene->mNumMeshes == 0)
        throw std::runtime_error(path + ": holds no mesh");
    return scene;
}

ImportedCharacter ImportScene(const aiScene& scene, const std::string& path,
                              const std::string& name, const ImportOptions& options,
                              const std::function<void(const std::string&)>& report) {
    return Converter(scene, path, name, options, report).Run();
}

std::string CharacterConfig(const ImportedCharacter& character, const std::string& path) {
    constexpr size_t kPlayedSlots = 5;
    static const std::vector<std::vector<std::string>> kSlotWords = {
        {"idle"}, {"dance", "funky"}, {"walk"}, {"jog"}, {"run"}};
    std::vector<const ImportedAnimation*> order;
    // Looks for the words anywhere in the name, whatever its case, so "Female_Walk_01" says
    // "walk".
    auto says = [](const std::string& name, const std::vector<std::string>& words) {
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return std::any_of(words.begin(), words.end(), [&](const std::string& word) {
            return lower.find(word) != std::string::npos;
        });
    };
    // The words are tried group by group, so the groups decide the order and the character's own
    // order decides within a group. An animation is listed once, under the first group that fits:
    // one called "idle_walk" goes with the idle ones. Names that fit no group follow in the next
    // loop.
    for (const auto& words : kSlotWords) {
        for (const ImportedAnimation& animation : character.animations) {
            if (std::find(order.begin(), order.end(), &animation) == order.end() &&
                says(animation.name, words))
                order.push_back(&animation);
        }
    }
    for (const ImportedAnimation& animation : character.animations) {
        if (std::find(order.begin(), order.end(), &animation) == order.end())
            order.push_back(&animation);
    }
    // The demo's idle, funky and motion states play slots 0 to 4; a slot
    // without an animation would leave the pose empty, so the list repeats.
    for (size_t k = order.size(); k < kPlayedSlots && !order.empty(); ++k)
        order.push_back(order[k % character.animations.size()]);
    // Tells the demo how large the character is against a bundled one: 90 units give 0.5, and
    // anything above 396 stays at 2.2. A character without height gets 1, as DecimalText needs a
    // positive number.
    const double scale =
        character.height > 0 ? std::min(character.height / kBundledHeight, kLargestScale) : 1.0;
    std::string text = "# " + character.name + ": an imported character\n";
    text += "scale=" + DecimalText(scale) + "\n";
    text += "path=" + path + "\n";
    text += "skeleton=" + character.name + ".ksf\n";
    for (const ImportedAnimation* animation : order)
        text += "animation=" + animation->filename + "\n";
    text += "mesh=" + character.name + ".kmf\n";
    for (const ImportedMaterial& material : character.materials)
        text += "material=" + material.filename + "\n";
    return text;
}

std::vector<std::string> WriteCharacter(const ImportedCharacter& character,
                                        const std::string& folder, bool replace) {
    namespace fs = std::filesystem;
    std::string trimmed = folder;
    // With a separator at the end, the path's filename would be empty and its parent would be the
    // target folder itself, so the temporary folder would land inside it. A lone "/" is kept.
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\'))
        trimmed.pop_back();
    const fs::path target(trimmed);
    if (!replace && fs::exists(target))
        throw std::runtime_error(folder + ": exists already (--force replaces it)");
    // The files are first written to a hidden folder next to the target. Being in the same parent
    // folder lets the rename at the end move it in one step, without copying. mkdtemp replaces the
    // X's in the string itself, which is why it gets data() and why the path is built from the
    // string afterwards.
    const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string pattern = (parent / ("." + target.filename().string() + ".import-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error(
            folder + ": cannot make a temporary folder beside it: " + std::strerror(errno));
    const fs::path temporary(pattern);
    std::vector<std::string> written;
    try {
        // Writes into the temporary folder but notes the bare file name, so the list returned fits
        // the target folder after the rename.
        auto save = [&](const std::string& file, const std::vector<uint8_t>& bytes) {
            SaveFile((temporary / file).string(), bytes);
            written.push_back(file);
        };
        save(character.name + ".ksf", WriteCoreSkeleton(*character.coreSkeleton));
        for (const ImportedAnimation& animation : character.animations)
            save(animation.filename, WriteCoreAnimation(animation.coreAnimation));
        save(character.name + ".kmf", WriteCoreMesh(character.coreMesh));
        for (const ImportedMaterial& material : character.materials)
            save(material.filename, WriteCoreMaterial(material.coreMaterial));
        for (const RawTexture& texture : character.textures)
            save(texture.filename, EncodeRawTexture(texture));
        // The configuration names the folder as the caller wrote it, not the temporary one, and
        // with a separator at the end because file names are to follow it.
        const bool separated = folder.back() == '/' || folder.back() == '\\';
        const std::string config = CharacterConfig(character, separated ? folder : folder + "/");
        save(character.name + ".cfg", std::vector<uint8_t>(config.begin(), config.end()));
        // Looked at again because the folder may have appeared while the files were being written.
        // The old folder goes only now, when the new one is complete, so a failed write leaves it
        // as it was. It is removed whole, with files this import did not write.
        if (fs::exists(target)) {
            if (!replace)
                throw std::runtime_error(folder + ": exists already (--force replaces it)");
            fs::remove_all(target);
        }
        fs::rename(temporary, target);
    } catch (const fs::filesystem_error& error) {
        fs::remove_all(temporary);
        throw std::runtime_error(folder + ": " + error.code().message());
    } catch (...) {
        fs::remove_all(temporary);
        throw;
    }
    return written;
}
