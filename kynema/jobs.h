// SPDX-License-Identifier: MIT
// The library's steps as jobs, for an engine that drives them itself: sample
// an animation, blend the samples, bring them to model space, skin a mesh.
// Each job is a struct of inputs and output spans: Validate() says whether
// they fit together, Run() validates and then runs (false, with nothing
// written, when they do not). A job allocates nothing, reads only its inputs
// and writes only its outputs, so jobs run on any thread, several at once on
// disjoint outputs. The model instances (KynModel, KynMixer, KynSkeleton,
// KynRenderer) run the same steps with the same kernels: a job gives the
// floats the instance gives, bit for bit, on every lane path.
//
// A frame of one character through the jobs:
//
//   KynSampleJob sample{animation, time, cursors, local, posed};   // per animation
//   KynBlendLayer layer{local, posed, weight};
//   KynBlendJob blend{{&layer, 1}, {}, pose};
//   KynLocalToModelJob toModel{parents, pose, model};
//   KynSkinFramesJob frames{model, skinFrames};
//   KynSkinJob skin{layout, skinFrames, positions, normals};
//   sample.Run() && blend.Run() && toModel.Run() && frames.Run() && skin.Run();
//
// Optional spans are empty by default, so that later inputs (a scale per
// bone, morph weights) can join a job without changing its callers. Scale
// runs through the optional scale spans of each job:
//
//   KynSampleJob sample{...};  sample.scales = scales;  sample.restScales = rest;
//   layer.scales = scales;  blend.outputScales = poseScales;  blend.restScales = rest;
//   toModel.localScales = poseScales;  toModel.modelLinears = linears;
//   frames.linears = linears;  frames.normalFrames = normalFrames;
//   skin.normalFrames = normalFrames;
#pragma once

#include <cstdint>
#include <span>

#include "kynema/math.h"

class KynCoreAnimation;
struct KynSkinInfluences;

// A bone's transform: relative to its parent (local) or in model space.
struct KynBoneTransform {
    KynVector translation;
    KynQuaternion rotation;
};

// Samples a prepared core animation (KynCoreAnimation::Prepare; the core
// model prepares what it loads) at `time`, as KynAnimation::SampleTrack
// does: each track with keyframes whose bone id lies within `output` writes
// that bone's entry and marks it in `posed` (1); the other entries of
// `posed` become 0 and their transforms stay as they are. Of several tracks
// of one bone the last one's sample stays.
struct KynSampleJob {
    const KynCoreAnimation* animation = nullptr;
    float time = 0.0f;
    // The instance's sampling context: one entry per track of the prepared
    // animation, where each track's keyframe search starts (left at the
    // answer, so that the next time close by finds it at once). Start with
    // zeros; any values give the same samples.
    std::span<int32_t> cursors;
    std::span<KynBoneTransform> output;  // per bone
    std::span<uint8_t> posed;            // per bone, as many as output
    // Optional, as many as output: a posed bone's scale, interpolated as its
    // translation, or from a track that holds none its rest scale (the
    // entry of restScales, or (1, 1, 1) without them).
    std::span<KynVector> scales = {};
    std::span<const KynVector> restScales = {};  // optional, as many as output

    bool Validate() const;
    bool Run() const;
};

// One layer of KynBlendJob: samples of some bones and the weight they have.
struct KynBlendLayer {
    std::span<const KynBoneTransform> transforms;  // per bone
    std::span<const uint8_t> posed;                // per bone: 0 where it has no sample
    float weight = 0.0f;
    // Optional, per bone: each sample's weight is weight * boneWeights[bone].
    std::span<const float> boneWeights = {};
    // The priority group: the layers of one group blend together, in the
    // order given, then groups are merged in ascending order, each capped to
    // the weight the groups before it left (the two-layer rule of the mixer:
    // its actions are group 0, its cycles group 1).
    int group = 0;
    // Optional, per bone: the samples' scales (KynSampleJob::scales);
    // without them the samples bring KynBlendJob::restScales.
    std::span<const KynVector> scales = {};
};

// Blends layers into a pose by the mixer's rule (KynBone::BlendSample and
// CommitLayer for the bones in firstBone .. endBone - 1): within a group a
// bone's first sample is taken whole, later ones by their share of the
// group's weight so far; the groups are then merged in order. A bone that no
// group gives any weight keeps its entry of `output` (as a skeleton keeps
// its last pose), or takes the rest pose's when one is given.
struct KynBlendJob {
    std::span<const KynBlendLayer> layers;  // in ascending group order
    std::span<const KynBoneTransform> restPose = {};
    std::span<KynBoneTransform> output = {};  // per bone
    int firstBone = 0;
    int endBone = -1;  // -1: every bone from firstBone on
    // Optional, per bone: the scales blended with the translations' shares
    // (KynBone::BlendSample and CommitLayer). A bone without weight keeps
    // its entry, or with a rest pose takes restScales' entry ((1, 1, 1)
    // without them), which are also the scales of the layers without scales.
    std::span<KynVector> outputScales = {};
    std::span<const KynVector> restScales = {};

    bool Validate() const;
    bool Run() const;
};

// Brings local transforms into model space for the bones in firstBone ..
// endBone - 1, each from its parent's model transform as
// KynBone::ComputeAbsoluteTransform does: model = local rotated by the
// parent's rotation plus the parent's translation, rotation = local times
// the parent's; a root's model transform is its local one. Every parent
// comes before its child (parents[b] < b, or -1 for a root); a parent below
// firstBone is read from `model` as it is, so a skeleton can be done in
// ranges, in order.
struct KynLocalToModelJob {
    std::span<const int32_t> parents;  // per bone
    std::span<const KynBoneTransform> local;
    std::span<KynBoneTransform> model;
    int firstBone = 0;
    int endBone = -1;  // -1: every bone from firstBone on
    // Optional, per bone, both or neither: the local scales, and the model
    // transforms' linear parts, made by the rule of KynSkeleton (local = T R
    // S, model = parent * local): affine where the chain holds a scale,
    // and under an affine parent the model translation is the parent's
    // frame applied to the local one. Where no scale is in a bone's chain
    // its model transform is that of the job without scales. With
    // modelScales (optional too) the chains' scales multiplied component by
    // component, as KynBone::GetAbsoluteScale.
    std::span<const KynVector> localScales = {};
    std::span<KynBoneLinear> modelLinears = {};
    std::span<KynVector> modelScales = {};

    bool Validate() const;
    bool Run() const;
};

// A bone's model transform prepared for skinning (KynSkinFramesJob): row c
// holds row c of the linear map v -> conj(R) * v * R (of an affine frame:
// row c of its linear part) and then component c of the translation (0 in
// frames made without translations), and the same map by columns
// (columns[l][c] = rows[c][l], 0 for c = 3); and the rows rounded to float
// and a row of zeros, which float skinning reads (KynSkinPrecision::Float)
// as one 64-byte line: a frame is made once per pose, so the rounding is not
// done per vertex.
struct alignas(64) KynSkinFrame {
    float floatRows[4][4];
    double rows[3][4];
    double columns[4][4];
};

// The skinning frames of model transforms, one per bone.
struct KynSkinFramesJob {
    std::span<const KynBoneTransform> model;
    std::span<KynSkinFrame> frames;  // as many as model
    // Without them the frames skin normals whatever the translations are
    // (infinities and NaNs included).
    bool translations = true;
    // Optional, per bone, both or neither: the model transforms' linear
    // parts (KynLocalToModelJob::modelLinears) and the frames for normals.
    // A bone whose linear part is affine gets the frame of linear and
    // translation, and a normal frame of linear's inverse transpose
    // (without translation); any other bone its rotation's frame, and as
    // normal frame the same without translation. Skinning with them
    // (KynSkinJob::normalFrames) gives, where no bone is affine, the floats
    // of skinning without them.
    std::span<const KynBoneLinear> linears = {};
    std::span<KynSkinFrame> normalFrames = {};

    bool Validate() const;
    bool Run() const;
};

// Skins the vertices firstVertex .. endVertex - 1 of a submesh by the rule of
// renderer.h, as KynRenderer::GetVertices and GetNormals do: positions[v]
// and normals[v] for each vertex v of the range (the spans are indexed by
// vertex id and may be longer; either may be empty). The layout is a core
// submesh's prepared one (KynCoreSubmesh::skinLayout) or a mesh instance's
// (KynSubmesh::GetSkinInfluences). Positions need frames made with
// translations; normals together with positions need those translations
// finite, normals alone do not with frames made without.
//
// With normalFrames (KynSkinFramesJob's) the normals are skinned from them
// and the positions from frames, in a pass each: position = sum of w (M p
// + T), normal = the sum of w (N n) brought to unit length, N the inverse
// transpose of M; the normals then need no finite translations.
//
// Precision Float evaluates the same sums in single precision from the
// frames' floatRows (so frames must come from KynSkinFramesJob), with the
// same needs on translations, twice as many lanes to a vector: every
// component within about 1e-5 of the exact result, relative to the size of
// the terms summed (the bones' translations and the vertex's distance from
// them; 1 for normals), but not the exact floats (nor the portable path's
// floats on the AVX2 and AVX-512 paths, which fuse each product with its
// sum).
enum class KynSkinPrecision { Exact, Float };

struct KynSkinJob {
    const KynSkinInfluences* layout = nullptr;
    std::span<const KynSkinFrame> frames;  // per bone, at least every bone the layout names
    std::span<KynVector> positions = {};
    std::span<KynVector> normals = {};
    int firstVertex = 0;
    int endVertex = -1;  // -1: every vertex of the layout from firstVertex on
    // Optional: as many as frames, or empty.
    std::span<const KynSkinFrame> normalFrames = {};
    KynSkinPrecision precision = KynSkinPrecision::Exact;

    bool Validate() const;
    bool Run() const;
};
