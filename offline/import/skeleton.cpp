// SPDX-License-Identifier: MIT
// The importer's walk of the scene's nodes and the skeleton built from them.
#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

#include "offline/import/converter.h"

namespace kynimport {

void Converter::CheckOptions() const {
    if (!(options_.scale > 0) || !std::isfinite(options_.scale))
        throw std::invalid_argument("the scale must be a positive number");
    if (!(options_.fps > 0) || !std::isfinite(options_.fps))
        throw std::invalid_argument("the frame rate must be a positive number");
    if (options_.maxInfluences < 0)
        throw std::invalid_argument("the influence limit must be 0 or more");
}

// The node tree in depth-first order, without recursion; a node reached
// twice (a tree that loops or shares a node) is refused.
void Converter::CollectNodes() {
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
        for (unsigned i = node->mNumChildren; i-- > 0;) {
            if (node->mChildren[i] == nullptr) Fail("a node has an empty child");
            stack.emplace_back(node->mChildren[i], index);
        }
        for (unsigned i = 0; i < node->mNumMeshes; ++i) {
            if (node->mMeshes[i] >= scene_.mNumMeshes)
                Fail("node '" + Text(node->mName) + "' names mesh " +
                     std::to_string(node->mMeshes[i]) + " of " + std::to_string(scene_.mNumMeshes));
        }
    }
    Report("read " + path_ + ": " + std::to_string(nodes_.size()) + " nodes, " +
           std::to_string(scene_.mNumMeshes) + " meshes, " + std::to_string(scene_.mNumAnimations) +
           " animations, " + std::to_string(scene_.mNumMaterials) + " materials, " +
           std::to_string(scene_.mNumTextures) + " embedded textures");
}

int32_t Converter::FindNode(const std::string& name) const {
    const auto it = nodeIndex_.find(name);
    return it == nodeIndex_.end() ? -1 : it->second;
}

void Converter::SelectAnimations() {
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

void Converter::Mark(int32_t node) {
    for (; node != -1 && !nodes_[static_cast<size_t>(node)].inSkeleton;
         node = nodes_[static_cast<size_t>(node)].parent)
        nodes_[static_cast<size_t>(node)].inSkeleton = true;
}

// Mesh instances (node, mesh) in node order; a skinned mesh only once.
void Converter::MarkSkeleton() {
    std::set<unsigned> skinnedTaken, warnedMorphs;
    for (size_t n = 0; n < nodes_.size(); ++n) {
        const aiNode* node = nodes_[n].node;
        for (unsigned i = 0; i < node->mNumMeshes; ++i) {
            const unsigned meshIndex = node->mMeshes[i];
            const aiMesh* mesh = scene_.mMeshes[meshIndex];
            if (!IsTriangleMesh(mesh)) continue;
            if (mesh->mNumAnimMeshes > 0 && warnedMorphs.insert(meshIndex).second)
                Warn("mesh '" + Text(mesh->mName) + "': " + std::to_string(mesh->mNumAnimMeshes) +
                     " morph targets dropped");
            if (mesh->mNumBones == 0) {
                Mark(static_cast<int32_t>(n));
            } else {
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
    for (const aiAnimation* animation : animations_) {
        for (unsigned c = 0; c < animation->mNumChannels; ++c) {
            const int32_t node = FindNode(Text(animation->mChannels[c]->mNodeName));
            if (node != -1) Mark(node);
        }
    }
}

// The rotation and scale of a node's rest transform, and whether that scale
// can be a bone's own: an invertible linear part that is a rotation times a
// scale along the node's axes, without shear.
namespace {

// The split of a node's rest transform and whether its scale is far from
// uniform: further than a float exporter's rounding of a uniform one (a
// mirror is as far as can be). A scale that cannot be inverted is no bone's own.
struct RestScale {
    Split split;
    bool nonUniform = false;
};

RestScale NodeRestScale(const aiNode* node) {
    RestScale rest;
    const Affine local = ToAffine(node->mTransformation);
    rest.split = SplitTransform(local);
    if (!Finite(node->mTransformation) || !Invertible(local.linear)) return rest;
    rest.nonUniform =
        !NearlyUniform(Transposed(RotationMatrix(rest.split.rotation)) * local.linear, 1e-4);
    return rest;
}

}  // namespace

// The bones that need a scale of their own (import.h, "Scale"): a node whose
// scale keys differ from its rest scale, and each ancestor with a non-uniform
// scale of a node that turns or scales. BuildSkeleton grants it where the
// parent's stretch is uniform and the scale can be inverted.
void Converter::MarkOwnScales() {
    if (!options_.keepScale) return;
    for (const aiAnimation* animation : animations_) {
        for (unsigned c = 0; c < animation->mNumChannels; ++c) {
            const aiNodeAnim* channel = animation->mChannels[c];
            const int32_t node = FindNode(Text(channel->mNodeName));
            if (node == -1) continue;
            const RestScale rest = NodeRestScale(nodes_[static_cast<size_t>(node)].node);
            bool turns = false, scales = false;
            for (unsigned k = 0; k < channel->mNumRotationKeys; ++k)
                turns = turns || !SameRotation(ToQuat(channel->mRotationKeys[k].mValue),
                                               rest.split.rotation);
            for (unsigned k = 0; k < channel->mNumScalingKeys; ++k)
                scales = scales || !NearlyEqual(Absolute(rest.split.scale),
                                                Absolute(ToVec3(channel->mScalingKeys[k].mValue)));
            if (scales) nodes_[static_cast<size_t>(node)].ownScale = true;
            if (!turns && !scales) continue;
            for (int32_t a = nodes_[static_cast<size_t>(node)].parent; a != -1;
                 a = nodes_[static_cast<size_t>(a)].parent) {
                if (NodeRestScale(nodes_[static_cast<size_t>(a)].node).nonUniform)
                    nodes_[static_cast<size_t>(a)].ownScale = true;
            }
        }
    }
}

// Bones in node order, which puts a parent before its children.
void Converter::BuildSkeleton() {
    auto skeleton = std::make_unique<KynCoreSkeleton>();
    for (size_t n = 0; n < nodes_.size(); ++n) {
        NodeEntry& entry = nodes_[n];
        if (!entry.inSkeleton) continue;
        entry.boneId = CheckedCount(frames_.size(), "bones", path_);
        if (!Finite(entry.node->mTransformation))
            Fail("node '" + Text(entry.node->mName) + "' has a transform that is not finite");
        const Affine local = ToAffine(entry.node->mTransformation);
        BoneFrame frame;
        frame.node = static_cast<int32_t>(n);
        frame.rest = SplitTransform(local);
        const int32_t parentBone =
            entry.parent == -1 ? -1 : nodes_[static_cast<size_t>(entry.parent)].boneId;
        Mat3 parentLinear = outputAxes_;
        Vec3 parentTranslation;
        if (parentBone == -1) {
            frame.isRoot = true;
            frame.parentStretch = Scaled(options_.scale, Mat3{});
        } else {
            const BoneFrame& parent = frames_[static_cast<size_t>(parentBone)];
            frame.parentStretch = parent.stretch;
            frame.scaledChain = parent.scaledChain;
            parentLinear = parent.absoluteLinear;
            parentTranslation = parent.absoluteTranslation;
        }
        const Mat3 rotation = RotationMatrix(frame.rest.rotation);
        // Under a stretch that is not uniform the bone's scale would act in
        // other axes than the scene's, so it stays in the stretch; so does a
        // scale that cannot be inverted.
        frame.ownScale =
            entry.ownScale && NearlyUniform(frame.parentStretch) && Invertible(local.linear);
        if (frame.ownScale) {
            // What the rotation and scale leave of the node's transform (a
            // shear, 1 without one) stays in the stretch.
            Mat3 scale, inverse;
            scale.m[0][0] = frame.rest.scale.x;
            scale.m[1][1] = frame.rest.scale.y;
            scale.m[2][2] = frame.rest.scale.z;
            inverse.m[0][0] = 1 / frame.rest.scale.x;
            inverse.m[1][1] = 1 / frame.rest.scale.y;
            inverse.m[2][2] = 1 / frame.rest.scale.z;
            frame.stretch = frame.parentStretch * inverse * Transposed(rotation) * local.linear;
            frame.scaledChain = true;
            frame.absoluteLinear = parentLinear * rotation * scale;
        } else {
            frame.stretch = Transposed(rotation) * frame.parentStretch * local.linear;
            frame.absoluteLinear = parentLinear * rotation;
        }
        frame.absoluteTranslation =
            parentTranslation + parentLinear * (frame.parentStretch * local.translation);
        KynCoreBone bone(skeleton.get());
        bone.name = Text(entry.node->mName);
        bone.parentId = parentBone;
        const LocalPose pose = ToLocalPose(frame, frame.rest);
        bone.translation = pose.translation;
        bone.rotation = pose.rotation;
        bone.scale = pose.scale;
        if (parentBone == -1) {
            skeleton->rootCoreBoneIds.push_back(entry.boneId);
        } else {
            skeleton->coreBones[static_cast<size_t>(parentBone)].childIds.push_back(entry.boneId);
        }
        skeleton->coreBones.push_back(std::move(bone));
        frames_.push_back(frame);
    }
    skeleton->ComputeAbsoluteTransforms();
    int32_t stretched = 0, own = 0;
    for (const BoneFrame& frame : frames_) {
        own += frame.ownScale ? 1 : 0;
        const Mat3 d = frame.stretch;
        bool identity = true;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                identity = identity && std::fabs(d.m[i][j] - (i == j ? 1 : 0)) < 1e-6;
        stretched += identity ? 0 : 1;
    }
    Report("skeleton: " + std::to_string(frames_.size()) + " bones, " +
           std::to_string(skeleton->rootCoreBoneIds.size()) + " roots, " +
           std::to_string(stretched) + " with scale baked into their vertices" +
           (own > 0 ? ", " + std::to_string(own) + " with a scale of their own" : ""));
    character_.coreSkeleton = std::move(skeleton);
}

// A node pose (the rest one or an animation key) as the core bone's
// translation, rotation and scale (1 unless the bone has a scale of its own).
LocalPose Converter::ToLocalPose(const BoneFrame& frame, const Split& pose) const {
    Vec3 translation = frame.parentStretch * pose.translation;
    Mat3 rotation = RotationMatrix(pose.rotation);
    if (frame.isRoot) {
        translation = outputAxes_ * translation;
        rotation = outputAxes_ * rotation;
    }
    LocalPose local{ToKyn(translation), LibraryRotation(FromRotationMatrix(rotation))};
    if (frame.ownScale) local.scale = ToKyn(pose.scale);
    return local;
}

}  // namespace kynimport
