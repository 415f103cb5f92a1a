// SPDX-License-Identifier: MIT
// Run-time skeleton of a model instance: the current pose of every bone.
//
// Each bone keeps two transforms. The relative pair (translation, rotation)
// is the pose relative to the parent, written by the mixer by blending
// weighted animation samples in layers. The absolute pair is the model-space
// transform, recomputed from the parent chain after every pose pass; during a
// pass it first serves as the accumulator of the layer being blended.
//
// One pose pass: ResetWeights; BlendSample per action track; CommitLayer;
// BlendSample per cycle track; CommitLayer; ComputeAbsoluteTransforms.
// A pass allocates nothing.
//
// Scale: each bone also has a relative scale, blended with the same shares
// as the translation (a sample without scale brings its bone's rest scale,
// KynCoreBone::scale), and in model space an absolute scale and linear part
// (KynBoneLinear): local = translation * rotation * scale, model = parent *
// local. Where a bone's chain holds no scale the linear part is not affine
// and the absolute pair is what it is without scale, float for float. A
// skeleton whose bones all have scale 1 (HoldsScale false) runs the passes
// of a skeleton without scale and leaves the scale fields at 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kynema/math.h"

class KynCoreBone;
struct KynBoneSample;
class KynCoreSkeleton;
class KynSkeleton;
struct KynTransformJob;

// A bone's scale fields (KynSkeleton keeps them beside the bones): the
// relative scale, the current layer's accumulator, the absolute scale and
// the linear part.
struct KynBoneScale {
    KynVector scale{1.0f, 1.0f, 1.0f};
    KynVector layerScale{1.0f, 1.0f, 1.0f};
    KynVector absoluteScale{1.0f, 1.0f, 1.0f};
    KynBoneLinear linear;
    // KynSkeleton::BlendSamples' copy of the layer weight, which its groups
    // add to the bone only when they blend.
    float blendWeight = 0.0f;
};

class KynBone {
  public:
    // A new bone has both weights 0, zero translations and all-zero
    // rotations (not the identity).
    KynBone(KynSkeleton* skeleton, const KynCoreBone* coreBone);

    // lockedWeight and layerWeight become 0; the transforms keep their values.
    void ResetWeights();
    // Adds one weighted sample to the current layer: the first sample of a
    // layer (layerWeight exactly 0) is copied whatever its weight; later ones
    // are blended in by their share w / (layerWeight + w) of the layer. The
    // scale is the bone's rest scale.
    void BlendSample(float weight, const KynVector& translation, const KynQuaternion& rotation);
    // The same with a scale, blended as the translation is.
    void BlendSample(float weight, const KynVector& translation, const KynQuaternion& rotation,
                     const KynVector& scale);
    // Merges the current layer into the relative pose. The layer's weight is
    // capped to what earlier layers left (1 - lockedWeight), so that all
    // layers together never exceed weight 1.
    void CommitLayer();
    // Absolute transform of this bone and then, depth first, of its subtree:
    // absoluteTranslation = parent's absoluteTranslation + translation rotated
    // by the parent's absoluteRotation; absoluteRotation = rotation * parent's
    // absoluteRotation. A root's absolute pair is its relative pair. Child ids
    // outside the skeleton are skipped and each bone is visited at most once
    // per walk, so child lists with cycles end.
    void ComputeAbsoluteTransform();

    const KynCoreBone* GetCoreBone() const { return coreBone; }
    float GetLockedWeight() const { return lockedWeight; }
    float GetLayerWeight() const { return layerWeight; }
    const KynVector& GetTranslation() const { return translation; }
    const KynQuaternion& GetRotation() const { return rotation; }
    const KynVector& GetAbsoluteTranslation() const { return absoluteTranslation; }
    const KynQuaternion& GetAbsoluteRotation() const { return absoluteRotation; }
    // The relative pair, for the steps that change a pose after the mixer
    // made it (additive layers, IK, root motion). The absolute pair follows
    // with ComputeAbsoluteTransform.
    void SetTranslation(const KynVector& value) { translation = value; }
    void SetRotation(const KynQuaternion& value) { rotation = value; }
    // The relative scale, (1, 1, 1) until something scales the bone.
    const KynVector& GetScale() const;
    void SetScale(const KynVector& value);
    // The chain's scales multiplied component by component (the scale of a
    // chain whose rotations keep its axes; under turning non-uniform scales
    // the frame shears, which only the linear part holds).
    const KynVector& GetAbsoluteScale() const;
    // The model-space linear part: affine where the chain holds a scale.
    const KynBoneLinear& GetAbsoluteLinear() const;

  private:
    friend class KynSkeleton;
    // The bone named by parentId, or nullptr for -1 and ids that name no bone.
    const KynBone* Parent() const;
    // The job of this bone's own absolute pair from that of `parent`
    // (Parent(), given by the caller; nullptr for none).
    KynTransformJob TransformJob(const KynBone* parent);
    int Id() const;
    // The bone's scale fields in the skeleton's scale table.
    KynBoneScale& Scales() const;
    // The scale of a sample in the current layer, by BlendSample's shares.
    void BlendScale(float weight, const KynVector& scale);
    // CommitLayer of a skeleton that holds scale: the layer's scale merged
    // with the shares of the translation, then the pair's merge.
    void CommitScaledLayer();
    // CommitLayer after its cap.
    void MergeLayer();
    // CommitScaledLayer's merge of the scale alone, before the pair's: false
    // when the capped layer has no weight left.
    bool MergeLayerScale();
    // BlendSample of the translation and rotation alone.
    void BlendPair(float weight, const KynVector& translation, const KynQuaternion& rotation);
    // The scale fields of this bone's model transform from `parent`'s
    // (nullptr for none), after its absolute pair (KynTransformScale).
    void TransformScale(const KynBone* parent);
    // BlendSample's first sample of a layer.
    void StartLayer(float weight, const KynVector& sampleTranslation,
                    const KynQuaternion& sampleRotation);
    // CommitLayer's cap: false when the capped layer has no weight left
    // (nothing to merge).
    bool CapLayer();
    // CommitLayer of a capped layer when no weight is locked yet.
    void LockFirstLayer();
    // BlendSample for `count` samples whose bones (all different) have layer
    // weight.
    static void BlendInterpolatedGroup(float weight, const KynBoneSample* const* samples,
                                       int count);
    // The merge of CommitLayer for `count` capped bones (all different) that
    // hold a locked weight.
    static void MergeInterpolatedGroup(KynBone* const* bones, int count);

    const KynCoreBone* coreBone;
    KynSkeleton* skeleton;
    float lockedWeight = 0.0f;
    float layerWeight = 0.0f;
    KynVector translation;
    KynQuaternion rotation;
    KynVector absoluteTranslation;
    KynQuaternion absoluteRotation;
};

using KynBones = std::vector<KynBone>;

// One weighted sample of KynSkeleton::BlendSamples.
struct KynBoneSample {
    KynBone* bone = nullptr;  // nullptr: no sample
    KynVector translation;
    KynQuaternion rotation;
};

// Plain-function callbacks of the bone iterators; no context argument.
using KynBonePointCallback = void (*)(float x, float y, float z);
using KynBoneLineCallback = void (*)(float parentX, float parentY, float parentZ, float childX,
                                     float childY, float childZ);

class KynSkeleton {
  public:
    // One bone per core bone, in the same order. A null core skeleton gives a
    // skeleton without bones.
    explicit KynSkeleton(const KynCoreSkeleton* coreSkeleton);
    ~KynSkeleton();
    KynSkeleton(const KynSkeleton&) = delete;
    KynSkeleton& operator=(const KynSkeleton&) = delete;

    const KynCoreSkeleton* GetCoreSkeleton() const { return coreSkeleton; }
    // Whether some bone may hold a scale other than (1, 1, 1): the core
    // skeleton has a rest scale, or a scale was blended or set since the
    // last absolute transforms found every scale 1.
    bool HoldsScale() const { return scaled; }
    // The bone of that id, or nullptr for an id outside 0..count - 1.
    KynBone* GetBone(int boneId) { return Contains(boneId) ? &bones[boneId] : nullptr; }
    const KynBone* GetBone(int boneId) const { return Contains(boneId) ? &bones[boneId] : nullptr; }
    const KynBones& GetBones() const { return bones; }
    int GetBoneCount() const { return static_cast<int>(bones.size()); }
    // Changes with every call that may write a bone's absolute pair (the
    // blends, whose layer accumulates there, SetRestPose and the absolute
    // transforms, of one bone's subtree or of all), and only then: what is
    // worked out from the absolute pairs holds while it stays the same. A
    // new skeleton's is 1.
    uint64_t GetPoseGeneration() const { return poseGeneration; }

    void ResetWeights();
    // Poses every bone at its core bone's rest transform: the relative pair
    // from the core bone's translation and rotation, the absolute pair from
    // its absolute ones as the core skeleton worked them out. Both weights
    // become 0. A pose pass in which nothing plays leaves this pose as it is;
    // one in which something plays overwrites the bones it samples. Only on
    // request: a new skeleton is not posed.
    void SetRestPose();
    // BlendSample(weight, translation, rotation) on the bone of every sample,
    // in order; the result is the same, but the interpolations of different
    // bones run a group at a time. With `scales` (one per sample) the
    // samples bring those scales, without them their bones' rest scales.
    void BlendSamples(float weight, const KynBoneSample* samples, size_t count,
                      const KynVector* scales = nullptr);
    // CommitLayer of every bone.
    void CommitLayer();
    // Walks the subtree of every root bone, in root-list order. The bones
    // reached and the order of their transforms come from the core
    // skeleton, which does not change, so they are worked out once.
    void ComputeAbsoluteTransforms();

    // callback(x, y, z) with every bone's absoluteTranslation, in id order.
    void ForEachBonePoint(KynBonePointCallback callback) const;
    // callback(parent, child) with the absolute translations of every bone
    // that has a parent, in id order; roots (and bones whose parent id names
    // no bone) produce no call.
    void ForEachBoneLine(KynBoneLineCallback callback) const;

  private:
    friend class KynBone;
    bool Contains(int boneId) const { return boneId >= 0 && boneId < GetBoneCount(); }
    // Depth-first walk from `boneId` over the child lists, skipping bones
    // already visited by walk `stamp`, calling visit(bone) on each bone it
    // enters. Iterative, on the preallocated stack.
    template <typename Visit>
    void WalkSubtree(int boneId, uint64_t stamp, Visit&& visit);
    // The transform order of ComputeAbsoluteTransforms.
    void ScheduleAbsoluteTransforms();

    // The scratch of the pose pass and the walks: what they keep between
    // calls so that a pass allocates nothing.
    struct PassState;
    // The affine parts of the bones after the absolute pairs of a pass (in
    // its order), and whether any scale is still not 1.
    void TransformScales();
    // HoldsScale becomes true, the scale fields of every bone being 1.
    void StartScale() { scaled = true; }

    const KynCoreSkeleton* coreSkeleton;
    KynBones bones;
    std::unique_ptr<PassState> pass;
    // Per bone, kept apart from the bones, which the passes without scale
    // read and write alone.
    std::vector<KynBoneScale> scaleStates;
    bool scaled = false;
    bool coreScaled = false;  // the core skeleton had a rest scale when last looked at
    uint64_t poseGeneration = 1;
};
