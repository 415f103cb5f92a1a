#include "kynema/ik.h"

#include <algorithm>
#include <cmath>

#include "kynema/coreskeleton.h"
#include "kynema/internal/dmath.h"
#include "kynema/internal/finite.h"
#include "kynema/skeleton.h"

namespace {

// The solvers compute in double precision and round once, when they store.
using dmath::Vec;
using Rot = dmath::Quat;
using dmath::FromKyn;

// Lengths below this (relative to the chain) count as 0.
constexpr double kTiny = 1e-9;

// A unit vector at right angles to the unit vector a.
Vec Perpendicular(Vec a) {
    const Vec other = std::fabs(a.x) < 0.6 ? Vec{1, 0, 0} : Vec{0, 1, 0};
    const Vec c = Cross(a, other);
    return (1 / Length(c)) * c;
}

// The shortest rotation that turns direction a into direction b (neither 0).
Rot Between(Vec a, Vec b) {
    a = (1 / Length(a)) * a;
    b = (1 / Length(b)) * b;
    const double cosine = std::clamp(Dot(a, b), -1.0, 1.0);
    const Vec axis = Cross(a, b);
    const double sine = Length(axis);
    if (sine < kTiny) return cosine > 0 ? Rot{} : AboutAxis(Perpendicular(a), M_PI);
    return AboutAxis((1 / sine) * axis, std::atan2(sine, cosine));
}

// dmath::Rotate(v, r) in fewer products: the standard rotation by s = conj(r),
// v + 2 w (u x v) + 2 u x (u x v) with u the vector part of s.
Vec Apply(Vec v, Rot r) {
    const Vec u{-r.x, -r.y, -r.z};
    const Vec t = 2.0 * Cross(u, v);
    return v + r.w * t + Cross(u, t);
}

// The inverse (the conjugate over the squared norm, so that rotations that
// are not of unit length still undo their parent's).
Rot Inverse(Rot q) {
    const double n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    return {-q.x / n, -q.y / n, -q.z / n, q.w / n};
}

const KynBone* ParentOf(const KynSkeleton& skeleton, const KynBone& bone) {
    const int parentId = bone.GetCoreBone()->parentId;
    return parentId == -1 ? nullptr : skeleton.GetBone(parentId);
}

// Gives `bone` the model-space rotation `absolute`, as a relative rotation
// under its parent's current absolute one.
void SetAbsoluteRotation(const KynSkeleton& skeleton, KynBone& bone, Rot absolute,
                         const Rot* parentAbsolute) {
    const KynBone* parent = ParentOf(skeleton, bone);
    if (parent == nullptr) {
        bone.SetRotation(ToKyn(absolute));
        return;
    }
    const Rot p =
        parentAbsolute != nullptr ? *parentAbsolute : FromKyn(parent->GetAbsoluteRotation());
    bone.SetRotation(ToKyn(absolute * Inverse(p)));
}

}  // namespace

bool KynSolveTwoBoneIK(KynSkeleton& skeleton, int endBoneId, const KynVector& target,
                       const KynVector& pole, bool keepEndRotation) {
    if (!KynAllFinite(target, pole)) return false;
    KynBone* end = skeleton.GetBone(endBoneId);
    if (end == nullptr) return false;
    KynBone* middle = const_cast<KynBone*>(ParentOf(skeleton, *end));
    if (middle == nullptr || middle == end) return false;
    KynBone* root = const_cast<KynBone*>(ParentOf(skeleton, *middle));
    if (root == nullptr || root == middle || root == end) return false;

    const Vec a = FromKyn(root->GetAbsoluteTranslation());
    const Vec b = FromKyn(middle->GetAbsoluteTranslation());
    const Vec c = FromKyn(end->GetAbsoluteTranslation());
    const double upper = Length(b - a), lower = Length(c - b);
    const double scale = upper + lower;
    if (!(upper > kTiny * scale) || !(lower > kTiny * scale)) return false;
    const Vec t = FromKyn(target);
    const Vec p = FromKyn(pole);

    // The distance the chain will span, and the direction toward the target
    // (where it now points when the target is at its root).
    Vec toTarget = t - a;
    double distance = Length(toTarget);
    if (!(distance > kTiny * scale)) toTarget = c - a;
    if (!(Length(toTarget) > kTiny * scale)) toTarget = b - a;
    const Vec u = (1 / Length(toTarget)) * toTarget;
    const double reach = std::clamp(distance, std::fabs(upper - lower), scale);

    // 1. The middle joint bends to the angle that spans `reach`, about the
    // axis it bends about now; a straight chain bends toward the pole.
    Rot rootAbs = FromKyn(root->GetAbsoluteRotation());
    Rot middleAbs = FromKyn(middle->GetAbsoluteRotation());
    const Rot endAbs = FromKyn(end->GetAbsoluteRotation());
    const Vec e1 = a - b, e2 = c - b;
    Vec normal = Cross(e1, e2);
    if (!(Length(normal) > kTiny * upper * lower)) {
        const Vec side = (p - b) - (Dot(p - b, e1) / Dot(e1, e1)) * e1;
        normal = Length(side) > kTiny * scale ? Cross(side, e1) : Perpendicular((1 / upper) * e1);
    }
    normal = (1 / Length(normal)) * normal;
    const double current = std::atan2(Length(Cross(e1, e2)), Dot(e1, e2));
    const double wanted = std::acos(std::clamp(
        (upper * upper + lower * lower - reach * reach) / (2 * upper * lower), -1.0, 1.0));
    const Rot bend = AboutAxis(normal, wanted - current);
    middleAbs = middleAbs * bend;
    Vec endAt = b + Apply(c - b, bend);

    // 2. The whole chain swings about its root onto the line to the target.
    const Rot swing = Between(endAt - a, u);
    rootAbs = rootAbs * swing;
    middleAbs = middleAbs * swing;
    Vec middleAt = a + Apply(b - a, swing);

    // 3. It twists about that line so that the middle joint faces the pole.
    auto across = [&](Vec v) { return v - Dot(v, u) * u; };
    const Vec from = across(middleAt - a), toward = across(p - a);
    if (Length(from) > kTiny * scale && Length(toward) > kTiny * scale) {
        const Rot twist = Between(from, toward);
        rootAbs = rootAbs * twist;
        middleAbs = middleAbs * twist;
    }

    SetAbsoluteRotation(skeleton, *root, rootAbs, nullptr);
    SetAbsoluteRotation(skeleton, *middle, middleAbs, &rootAbs);
    if (keepEndRotation) SetAbsoluteRotation(skeleton, *end, endAbs, &middleAbs);
    root->ComputeAbsoluteTransform();
    return true;
}

bool KynLookAt(KynSkeleton& skeleton, int boneId, const KynVector& target, const KynVector& axis,
               float limit) {
    if (!KynAllFinite(target, axis, limit)) return false;
    KynBone* bone = skeleton.GetBone(boneId);
    if (bone == nullptr || !(Length(FromKyn(axis)) > 0)) return false;
    const Vec toTarget = FromKyn(target) - FromKyn(bone->GetAbsoluteTranslation());
    if (!(Length(toTarget) > 0)) return false;
    const Rot absolute = FromKyn(bone->GetAbsoluteRotation());
    const Vec facing = Apply(FromKyn(axis), absolute);
    if (!(Length(facing) > 0)) return false;
    // The shortest turn toward the target, cut to the limit.
    const Vec f = (1 / Length(facing)) * facing, d = (1 / Length(toTarget)) * toTarget;
    const double angle = std::atan2(Length(Cross(f, d)), Dot(f, d));
    const double allowed = std::clamp(double(limit), 0.0, angle);
    Rot turn;
    if (allowed > 0) {
        const Vec n = Cross(f, d);
        turn = Length(n) > kTiny ? AboutAxis((1 / Length(n)) * n, allowed)
                                 : AboutAxis(Perpendicular(f), allowed);
    }
    SetAbsoluteRotation(skeleton, *bone, absolute * turn, nullptr);
    bone->ComputeAbsoluteTransform();
    return true;
}
