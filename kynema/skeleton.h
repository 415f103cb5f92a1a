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

class KynBone {
  public:
    // A new bone has both weights 0, zero translations and all-zero
    // rotations (not the identity).
    KynBone(KynSkeleton* skeleton, const KynCoreBone* coreBone);

    // lockedWeight and layerWeight become 0; the transforms keep their values.
    void ResetWeights();
    // Adds one weighted sample to the current layer: the first sample of a
    // layer (layerWeight exactly 0) is copied whatever its weight; later ones
    // are blended in by their share w / (layerWeight + w) of the layer.
    void BlendSample(float weight, const KynVector& translation, const KynQuaternion& rotation);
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

  private:
    friend class KynSkeleton;
    // The bone named by parentId, or nullptr for -1 and ids that name no bone.
    const KynBone* Parent() const;
    // The job of this bone's own absolute pair from that of `parent`
    // (Parent(), given by the caller; nullptr for none).
    KynTransformJob TransformJob(const KynBone* parent);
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
    // bones run a group at a time.
    void BlendSamples(float weight, const KynBoneSample* samples, size_t count);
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

    const KynCoreSkeleton* coreSkeleton;
    KynBones bones;
    std::unique_ptr<PassState> pass;
    uint64_t poseGeneration = 1;
};
