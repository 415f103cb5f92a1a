/*
 * Reads a bone hierarchy and turns parent-relative transforms into absolute ones. A read builds
 * the bones and the root list aside, moves them in once complete, then walks down from the roots.
 * A parent has to be finished before its children, since a child's result is built from the
 * parent's absolute values.
 */
#include "kynema/coreskeleton.h"

#include <utility>

#include "kynema/internal/transform.h"
#include "kynema/modelfile.h"

namespace {

// Smallest bone record: empty name, translation, rotation, parent id, no children.
constexpr size_t kMinimumBoneBytes = 4 + 12 + 16 + 4 + 4;
// The same with a scale (version 700).
constexpr size_t kMinimumScaledBoneBytes = kMinimumBoneBytes + 12;

}  // namespace

void KynCoreBone::Read(KynStream& stream) {
    name = stream.ReadString("name");
    translation.Read(stream, "translation");
    rotation.Read(stream, "rotation");
    // The scale sits between rotation and parent id in the stream, so skipping it would make the
    // fields after it come out wrong.
    if (stream.GetVersion() == ScaleFileVersion)
        scale.Read(stream, "scale");
    else
        scale = KynVector(1.0f, 1.0f, 1.0f);
    parentId = stream.ReadInt32("parent id");
    const int32_t childCount = stream.ReadCount("child count", sizeof(int32_t));
    // The list needs its full size before the raw ids are copied into it. They are not checked
    // here; Walk skips those that name no bone.
    childIds.resize(static_cast<size_t>(childCount));
    stream.Read(childIds.data(), childIds.size() * sizeof(int32_t), "child ids");
}

// Updates this bone and those below it with fresh marks. The parent's absolute values are taken as
// they stand, so they must be current.
void KynCoreBone::ComputeAbsoluteTransform() {
    std::vector<bool> reached(coreSkeleton->coreBones.size(), false);
    Walk(reached);
}

// The transform of one bone from its own parent; false when the parent id
// names no bone (the bone and what hangs below it are then left as they are).
static bool ComputeFromParent(KynCoreBone& bone) {
    if (bone.parentId == -1) {
        bone.absoluteTranslation = bone.translation;
        bone.absoluteRotation = bone.rotation;
        KynTransformScale(bone.translation, bone.rotation, bone.scale, nullptr, nullptr, nullptr,
                          nullptr, bone.absoluteTranslation, bone.absoluteLinear,
                          bone.absoluteScale);
        return true;
    }
    const KynCoreBone* parent = bone.coreSkeleton->GetCoreBone(bone.parentId);
    if (parent == nullptr) return false;
    // Rotating before adding turns the bone about the parent's origin. Without scales, translation
    // (0, 2, 0) under a parent at (10, 0, 0) turned 180 degrees about z gives (10, -2, 0).
    bone.absoluteTranslation = bone.translation;
    bone.absoluteTranslation.Rotate(parent->absoluteRotation);
    bone.absoluteTranslation.Add(parent->absoluteTranslation);
    // Own rotation first, as the run-time bones compose theirs: rotating by a
    // and then by b is rotating by a * b.
    bone.absoluteRotation = bone.rotation;
    bone.absoluteRotation.Multiply(parent->absoluteRotation);
    KynTransformScale(bone.translation, bone.rotation, bone.scale, &parent->absoluteTranslation,
                      &parent->absoluteRotation, &parent->absoluteLinear, &parent->absoluteScale,
                      bone.absoluteTranslation, bone.absoluteLinear, bone.absoluteScale);
    return true;
}

// Depth first without recursion (a chain of bones may be as long as the file
// allows). `reached` marks bones already handled in this walk, so that child
// lists that loop or share a child end.
void KynCoreBone::Walk(std::vector<bool>& reached) {
    KynCoreBones& bones = coreSkeleton->coreBones;
    // A bone object outside the skeleton's array has no id and so no mark to set; for one inside,
    // the pointer distance is the id.
    if (this >= bones.data() && this < bones.data() + bones.size()) {
        reached[static_cast<size_t>(this - bones.data())] = true;
    }
    if (!ComputeFromParent(*this)) return;

    struct Step {
        KynCoreBone* bone;
        size_t nextChild;
    };
    std::vector<Step> path{{this, 0}};
    // If bone 0 lists 1 and 2, and 1 lists 2, the path grows 0, 1, 2; back at bone 0, child 2 is
    // already marked and is passed over.
    while (!path.empty()) {
        Step& step = path.back();
        if (step.nextChild == step.bone->childIds.size()) {
            path.pop_back();
            continue;
        }
        // nextChild advances before the push below, which may reallocate path and leave step
        // dangling; step is not used after it.
        const int32_t childId = step.bone->childIds[step.nextChild++];
        KynCoreBone* child = coreSkeleton->GetCoreBone(childId);
        if (child == nullptr || reached[static_cast<size_t>(childId)]) continue;
        reached[static_cast<size_t>(childId)] = true;
        if (ComputeFromParent(*child)) path.push_back({child, 0});
    }
}

KynCoreSkeleton::KynCoreSkeleton(const std::string& filename) {
    if (!filename.empty()) Load(filename);
}

void KynCoreSkeleton::Load(const std::string& filename) {
    if (auto stream = OpenModelFile(filename, SkeletonFileMagic)) Read(*stream);
}

void KynCoreSkeleton::LoadFromMemory(const std::string& name, std::span<const uint8_t> bytes) {
    if (auto stream = OpenModelBuffer(name, bytes, SkeletonFileMagic)) Read(*stream);
}

void KynCoreSkeleton::Read(KynStream& stream) {
    const int32_t boneCount = stream.ReadCount("bone count", stream.GetVersion() == ScaleFileVersion
                                                                 ? kMinimumScaledBoneBytes
                                                                 : kMinimumBoneBytes);
    KynCoreBones bones;
    bones.reserve(static_cast<size_t>(boneCount));
    Integers roots;
    for (int32_t id = 0; id < boneCount; ++id) {
        // The bone points at the skeleton, not at this local list, so the pointer stays right when
        // the list is moved into coreBones.
        KynCoreBone& bone = bones.emplace_back(this);
        try {
            bone.Read(stream);
        } catch (KynReadError& error) {
            error.AddRecord("bone", static_cast<size_t>(id));
            throw;
        }
        if (bone.parentId == -1) roots.push_back(id);
    }
    // Nothing in the skeleton changes until every record has been read. The transforms come after
    // this, as Walk works on coreBones.
    coreBones = std::move(bones);
    rootCoreBoneIds = std::move(roots);
    ComputeAbsoluteTransforms();
}

void KynCoreSkeleton::ComputeAbsoluteTransforms() {
    // The roots share the marks, so a bone under two of them is computed once. A bone no root
    // leads to keeps the absolute values it had.
    std::vector<bool> reached(coreBones.size(), false);
    for (const int32_t id : rootCoreBoneIds) {
        KynCoreBone* root = GetCoreBone(id);
        if (root != nullptr && !reached[static_cast<size_t>(id)]) root->Walk(reached);
    }
}

// The pointer goes into coreBones and is good only until that list is replaced or reallocated.
KynCoreBone* KynCoreSkeleton::GetCoreBone(int32_t id) {
    if (id < 0 || static_cast<size_t>(id) >= coreBones.size()) return nullptr;
    return &coreBones[static_cast<size_t>(id)];
}

const KynCoreBone* KynCoreSkeleton::GetCoreBone(int32_t id) const {
    if (id < 0 || static_cast<size_t>(id) >= coreBones.size()) return nullptr;
    return &coreBones[static_cast<size_t>(id)];
}

int32_t KynCoreSkeleton::GetCoreBoneId(const std::string& name) const {
    for (size_t id = 0; id < coreBones.size(); ++id)
        if (coreBones[id].name == name) return static_cast<int32_t>(id);
    return -1;
}

bool KynCoreSkeleton::HasScale() const {
    for (const KynCoreBone& bone : coreBones)
        if (!KynIsUnitScale(bone.scale)) return true;
    return false;
}
