#include "kynema/skeleton.h"

#include "kynema/coreskeleton.h"
#include "kynema/slerp.h"

namespace {

// w / (sum + w) in double precision, rounded to float once.
float ShareOf(float weight, float sum) {
    return static_cast<float>(double(weight) / (double(sum) + double(weight)));
}

}  // namespace

KynBone::KynBone(KynSkeleton* owner, const KynCoreBone* core) : coreBone(core), skeleton(owner) {}

void KynBone::ResetWeights() {
    lockedWeight = 0.0f;
    layerWeight = 0.0f;
}

void KynBone::BlendSample(float weight, const KynVector& sampleTranslation,
                          const KynQuaternion& sampleRotation) {
    if (layerWeight == 0.0f) {
        absoluteTranslation.Assign(sampleTranslation);
        absoluteRotation.Assign(sampleRotation);
        layerWeight = weight;
        return;
    }
    float factor = ShareOf(weight, layerWeight);
    KynLerp(absoluteTranslation, factor, sampleTranslation);
    KynSlerp(absoluteRotation, factor, sampleRotation);
    layerWeight = static_cast<float>(double(layerWeight) + double(weight));
}

bool KynBone::CapLayer() {
    double room = 1.0 - double(lockedWeight);
    if (!(room >= double(layerWeight))) layerWeight = static_cast<float>(room);
    return layerWeight > 0.0f;
}

void KynBone::CommitLayer() {
    if (!CapLayer()) return;
    if (lockedWeight == 0.0f) {
        translation.Assign(absoluteTranslation);
        rotation.Assign(absoluteRotation);
        lockedWeight = layerWeight;
    } else {
        float factor = ShareOf(layerWeight, lockedWeight);
        KynLerp(translation, factor, absoluteTranslation);
        KynSlerp(rotation, factor, absoluteRotation);
        lockedWeight = static_cast<float>(double(lockedWeight) + double(layerWeight));
    }
    layerWeight = 0.0f;
}

void KynBone::BlendInterpolatedPair(float weight, KynBone& a, const KynVector& translationA,
                                    const KynQuaternion& rotationA, KynBone& b, const KynVector& translationB,
                                    const KynQuaternion& rotationB) {
    const float factorA = ShareOf(weight, a.layerWeight);
    const float factorB = ShareOf(weight, b.layerWeight);
    KynLerp(a.absoluteTranslation, factorA, translationA);
    KynLerp(b.absoluteTranslation, factorB, translationB);
    KynSlerp2(a.absoluteRotation, factorA, rotationA, b.absoluteRotation, factorB, rotationB);
    a.layerWeight = static_cast<float>(double(a.layerWeight) + double(weight));
    b.layerWeight = static_cast<float>(double(b.layerWeight) + double(weight));
}

void KynBone::MergeInterpolatedPair(KynBone& a, KynBone& b) {
    const float factorA = ShareOf(a.layerWeight, a.lockedWeight);
    const float factorB = ShareOf(b.layerWeight, b.lockedWeight);
    KynLerp(a.translation, factorA, a.absoluteTranslation);
    KynLerp(b.translation, factorB, b.absoluteTranslation);
    KynSlerp2(a.rotation, factorA, a.absoluteRotation, b.rotation, factorB, b.absoluteRotation);
    for (KynBone* bone : {&a, &b}) {
        bone->lockedWeight = static_cast<float>(double(bone->lockedWeight) + double(bone->layerWeight));
        bone->layerWeight = 0.0f;
    }
}

void KynBone::ComputeOwnAbsoluteTransform() {
    // A parent id that names no bone is treated like -1.
    const KynBone* parent = coreBone->parentId == -1 ? nullptr : skeleton->GetBone(coreBone->parentId);
    absoluteTranslation.Assign(translation);
    absoluteRotation.Assign(rotation);
    if (parent == nullptr) return;
    absoluteTranslation.Rotate(parent->absoluteRotation);
    absoluteTranslation.Add(parent->absoluteTranslation);
    absoluteRotation.Multiply(parent->absoluteRotation);
}

void KynBone::ComputeAbsoluteTransform() {
    skeleton->WalkSubtree(static_cast<int>(this - skeleton->bones.data()), ++skeleton->walkStamp);
}

KynSkeleton::KynSkeleton(const KynCoreSkeleton* core) : coreSkeleton(core) {
    if (coreSkeleton == nullptr) return;
    bones.reserve(coreSkeleton->coreBones.size());
    for (const KynCoreBone& coreBone : coreSkeleton->coreBones) bones.emplace_back(this, &coreBone);
    walkStack.reserve(bones.size());
}

KynBone* KynSkeleton::GetBone(int boneId) {
    if (boneId < 0 || boneId >= GetBoneCount()) return nullptr;
    return &bones[boneId];
}

const KynBone* KynSkeleton::GetBone(int boneId) const {
    if (boneId < 0 || boneId >= GetBoneCount()) return nullptr;
    return &bones[boneId];
}

void KynSkeleton::ResetWeights() {
    for (KynBone& bone : bones) bone.ResetWeights();
}

void KynSkeleton::BlendSamples(float weight, const KynBoneSample* samples, size_t count) {
    // A sample that interpolates waits for a second one of another bone. A
    // later sample of its own bone blends it first, so every bone still
    // takes its samples in order.
    const KynBoneSample* waiting = nullptr;
    for (size_t i = 0; i < count; ++i) {
        const KynBoneSample& sample = samples[i];
        KynBone* bone = sample.bone;
        if (bone == nullptr) continue;
        if (waiting != nullptr && waiting->bone == bone) {
            bone->BlendSample(weight, waiting->translation, waiting->rotation);
            waiting = nullptr;
        }
        if (bone->layerWeight == 0.0f) {
            bone->BlendSample(weight, sample.translation, sample.rotation);
        } else if (waiting == nullptr) {
            waiting = &sample;
        } else {
            KynBone::BlendInterpolatedPair(weight, *waiting->bone, waiting->translation, waiting->rotation, *bone,
                                           sample.translation, sample.rotation);
            waiting = nullptr;
        }
    }
    if (waiting != nullptr) waiting->bone->BlendSample(weight, waiting->translation, waiting->rotation);
}

void KynSkeleton::CommitLayer() {
    // Bones that interpolate are merged two at a time.
    KynBone* waiting = nullptr;
    for (KynBone& bone : bones) {
        if (bone.lockedWeight == 0.0f || !bone.CapLayer()) {
            bone.CommitLayer();
        } else if (waiting == nullptr) {
            waiting = &bone;
        } else {
            KynBone::MergeInterpolatedPair(*waiting, bone);
            waiting = nullptr;
        }
    }
    if (waiting != nullptr) waiting->CommitLayer();
}

void KynSkeleton::ComputeAbsoluteTransforms() {
    if (coreSkeleton == nullptr) return;
    uint64_t stamp = ++walkStamp;
    for (int32_t rootId : coreSkeleton->rootCoreBoneIds)
        if (GetBone(rootId) != nullptr) WalkSubtree(rootId, stamp);
}

void KynSkeleton::WalkSubtree(int boneId, uint64_t stamp) {
    KynBone& start = bones[boneId];
    if (start.walkMark == stamp) return;
    start.walkMark = stamp;
    start.ComputeOwnAbsoluteTransform();
    walkStack.clear();
    walkStack.push_back({boneId, 0});
    while (!walkStack.empty()) {
        WalkFrame& frame = walkStack.back();
        const Integers& childIds = bones[frame.boneId].coreBone->childIds;
        if (frame.nextChild >= childIds.size()) {
            walkStack.pop_back();
            continue;
        }
        KynBone* child = GetBone(childIds[frame.nextChild++]);
        if (child == nullptr || child->walkMark == stamp) continue;
        child->walkMark = stamp;
        child->ComputeOwnAbsoluteTransform();
        walkStack.push_back({static_cast<int>(child - bones.data()), 0});
    }
}

void KynSkeleton::ForEachBonePoint(KynBonePointCallback callback) const {
    for (const KynBone& bone : bones) {
        const KynVector& p = bone.absoluteTranslation;
        callback(p.x, p.y, p.z);
    }
}

void KynSkeleton::ForEachBoneLine(KynBoneLineCallback callback) const {
    for (const KynBone& bone : bones) {
        int parentId = bone.coreBone->parentId;
        const KynBone* parent = parentId == -1 ? nullptr : GetBone(parentId);
        if (parent == nullptr) continue;
        const KynVector& p = parent->absoluteTranslation;
        const KynVector& c = bone.absoluteTranslation;
        callback(p.x, p.y, p.z, c.x, c.y, c.z);
    }
}
