#include "Feet.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "kynema/coreskeleton.h"
#include "kynema/ik.h"
#include "kynema/skeleton.h"

namespace {

// A bone name reduced to what tells a foot: lower case, without a prefix ending in ':'
// and without separators.
std::string Reduced(const std::string& name) {
    const std::size_t colon = name.rfind(':');
    std::string reduced;
    for (char c : name.substr(colon == std::string::npos ? 0 : colon + 1)) {
        if (c == '_' || c == '.' || c == '-' || c == ' ') continue;
        reduced += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return reduced;
}

// 0 for a left foot's name, 1 for a right one's, -1 for any other.
int FootSide(const std::string& name) {
    const std::string reduced = Reduced(name);
    for (const char* left : {"lfoot", "leftfoot", "footl", "footleft"})
        if (reduced == left) return 0;
    for (const char* right : {"rfoot", "rightfoot", "footr", "footright"})
        if (reduced == right) return 1;
    return -1;
}

int ParentOf(const KynSkeleton& skeleton, int boneId) {
    const KynBone* bone = skeleton.GetBone(boneId);
    if (bone == nullptr) return -1;
    const int parentId = bone->GetCoreBone()->parentId;
    return skeleton.GetBone(parentId) != nullptr ? parentId : -1;
}

// The bones above `boneId`, nearest first; a parent chain that loops ends where it
// would repeat a bone.
std::vector<int> Ancestors(const KynSkeleton& skeleton, int boneId) {
    std::vector<int> ancestors;
    for (int id = ParentOf(skeleton, boneId);
         id != -1 && id != boneId &&
         std::find(ancestors.begin(), ancestors.end(), id) == ancestors.end();
         id = ParentOf(skeleton, id))
        ancestors.push_back(id);
    return ancestors;
}

// The inverse of a rotation that is a unit quaternion up to rounding.
KynQuaternion Inverse(const KynQuaternion& q) {
    const double n = double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w;
    return KynQuaternion(static_cast<float>(-q.x / n), static_cast<float>(-q.y / n),
                         static_cast<float>(-q.z / n), static_cast<float>(q.w / n));
}

double Length(const KynVector& v) {
    return std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
}

}  // namespace

std::optional<TLegs> FindLegs(const KynSkeleton& skeleton) {
    std::array<int, 2> feet = {-1, -1};
    for (int id = 0; id < skeleton.GetBoneCount(); ++id) {
        const int side = FootSide(skeleton.GetBone(id)->GetCoreBone()->name);
        if (side >= 0 && feet[side] == -1) feet[side] = id;
    }
    if (feet[0] == -1 || feet[1] == -1) return std::nullopt;

    std::array<std::vector<int>, 2> above;
    for (int side = 0; side < 2; ++side) {
        above[side] = Ancestors(skeleton, feet[side]);
        if (above[side].size() < 2) return std::nullopt;
    }
    // The chains' own bones: a foot, knee or hip that is part of the other leg is no leg.
    const std::array<int, 6> chains = {feet[0], above[0][0], above[0][1],
                                       feet[1], above[1][0], above[1][1]};
    for (std::size_t i = 0; i < chains.size(); ++i)
        if (std::count(chains.begin(), chains.end(), chains[i]) > 1) return std::nullopt;
    for (std::size_t i = 2; i < above[0].size(); ++i) {
        const int id = above[0][i];
        if (std::find(above[1].begin() + 2, above[1].end(), id) != above[1].end())
            return TLegs{feet, id};
    }
    return std::nullopt;
}

double TSlope::HeightBelow(const KynVector& point) const {
    return ground - point.y * std::tan(double(angle));
}

double TSlope::Distance(const KynVector& point) const {
    return point.y * std::sin(double(angle)) + (point.z - double(ground)) * std::cos(double(angle));
}

void PlantFeet(KynSkeleton& skeleton, const TLegs& legs, const TSlope& slope) {
    // The slope's turn about x, as a rotation applied after the bone's own: it takes the
    // flat floor's up (0, 0, 1) to the plane's normal (0, sin angle, cos angle).
    const double half = slope.angle / 2.0;
    const KynQuaternion tilt(static_cast<float>(std::sin(half)), 0.0f, 0.0f,
                             static_cast<float>(std::cos(half)));
    const double rise = 1.0 / std::cos(double(slope.angle));

    std::array<KynVector, 2> targets;
    std::array<KynQuaternion, 2> footRotations;
    double lower = 0.0;
    for (int side = 0; side < 2; ++side) {
        const KynBone& foot = *skeleton.GetBone(legs.feet[side]);
        const KynVector& ankle = foot.GetAbsoluteTranslation();
        const double z = slope.HeightBelow(ankle) + (ankle.z - double(slope.ground)) * rise;
        targets[side] = KynVector(ankle.x, ankle.y, static_cast<float>(z));
        lower = std::max(lower, ankle.z - z);
        footRotations[side] = foot.GetAbsoluteRotation();
        footRotations[side].Multiply(tilt);
    }

    // The hips down by `lower` in model space, as a translation under their parent.
    KynBone& hips = *skeleton.GetBone(legs.hips);
    KynVector down(0.0f, 0.0f, static_cast<float>(-lower));
    if (const KynBone* parent = skeleton.GetBone(hips.GetCoreBone()->parentId))
        down.Rotate(Inverse(parent->GetAbsoluteRotation()));
    KynVector translation = hips.GetTranslation();
    translation.Add(down);
    hips.SetTranslation(translation);
    hips.ComputeAbsoluteTransform();

    for (int side = 0; side < 2; ++side) {
        KynBone& foot = *skeleton.GetBone(legs.feet[side]);
        const KynBone& knee = *skeleton.GetBone(foot.GetCoreBone()->parentId);
        const double reach = Length(foot.GetTranslation()) + Length(knee.GetTranslation());
        KynVector pole = knee.GetAbsoluteTranslation();
        pole.y = static_cast<float>(pole.y - reach);
        KynSolveTwoBoneIK(skeleton, legs.feet[side], targets[side], pole, true);
        // Absolute = relative * parent's absolute, so relative = absolute * inverse.
        KynQuaternion rotation = footRotations[side];
        rotation.Multiply(Inverse(knee.GetAbsoluteRotation()));
        foot.SetRotation(rotation);
        foot.ComputeAbsoluteTransform();
    }
}
