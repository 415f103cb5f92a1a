// SPDX-License-Identifier: MIT
// The two sides of the importer's differential tests: a scene skinned directly
// from the reader's data (node channels interpolated, global transforms down
// the hierarchy, offset matrices, normalised weights), and the library's own
// skinning of the imported files.
#pragma once

#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kynema/kynema.h"
#include "offline/import/import.h"

namespace importtest {

// Every node's model-space transform at one time of one animation (none: the
// rest pose), in the scene root's space, and the skinned vertices from it.
class ScenePose {
  public:
    ScenePose(const aiScene& scene, const aiAnimation* animation, double seconds) : scene_(scene) {
        std::map<std::string, const aiNodeAnim*> channels;
        double ticks = 0;
        if (animation != nullptr) {
            for (unsigned c = 0; c < animation->mNumChannels; ++c)
                channels.emplace(animation->mChannels[c]->mNodeName.C_Str(),
                                 animation->mChannels[c]);
            const double rate = animation->mTicksPerSecond > 0 ? animation->mTicksPerSecond : 25;
            ticks = seconds * rate;
        }
        Walk(scene.mRootNode, aiMatrix4x4(), channels, ticks);
    }

    const aiMatrix4x4& Global(const std::string& node) const { return globals_.at(node); }

    // A vertex of mesh `mesh`, held by the node named `holder` where it hangs
    // rigidly (a mesh without bones, a vertex without weight).
    aiVector3D Vertex(unsigned mesh, unsigned vertex, const std::string& holder) const {
        const aiMesh* m = scene_.mMeshes[mesh];
        const aiVector3D p = m->mVertices[vertex];
        aiVector3D sum(0, 0, 0);
        double total = 0;
        std::vector<std::pair<aiMatrix4x4, double>> shares;
        for (unsigned b = 0; b < m->mNumBones; ++b) {
            const aiBone* bone = m->mBones[b];
            const auto global = globals_.find(bone->mName.C_Str());
            if (global == globals_.end()) continue;  // a bone without a node: nothing to follow
            for (unsigned w = 0; w < bone->mNumWeights; ++w) {
                if (bone->mWeights[w].mVertexId != vertex || bone->mWeights[w].mWeight <= 0)
                    continue;
                shares.emplace_back(global->second * bone->mOffsetMatrix,
                                    bone->mWeights[w].mWeight);
                total += bone->mWeights[w].mWeight;
            }
        }
        if (shares.empty()) return Global(holder) * p;
        for (const auto& [matrix, weight] : shares) sum += (matrix * p) * float(weight / total);
        return sum;
    }

    // The vertex's unit normal: each share's through the inverse transpose
    // of its matrix, weighted and normalised.
    aiVector3D Normal(unsigned mesh, unsigned vertex, const std::string& holder) const {
        const aiMesh* m = scene_.mMeshes[mesh];
        auto through = [&](aiMatrix4x4 matrix) {
            matrix.a4 = matrix.b4 = matrix.c4 = 0;
            matrix.Inverse().Transpose();
            return (matrix * m->mNormals[vertex]).Normalize();
        };
        aiVector3D sum(0, 0, 0);
        for (unsigned b = 0; b < m->mNumBones; ++b) {
            const aiBone* bone = m->mBones[b];
            const auto global = globals_.find(bone->mName.C_Str());
            if (global == globals_.end()) continue;
            for (unsigned w = 0; w < bone->mNumWeights; ++w) {
                if (bone->mWeights[w].mVertexId == vertex && bone->mWeights[w].mWeight > 0)
                    sum +=
                        through(global->second * bone->mOffsetMatrix) * bone->mWeights[w].mWeight;
            }
        }
        return sum.Length() > 0 ? sum.Normalize() : through(Global(holder));
    }

  private:
    template <typename Key>
    static size_t KeyAt(const Key* keys, unsigned count, double ticks) {
        size_t k = 0;
        while (k + 1 < count && keys[k + 1].mTime <= ticks) ++k;
        return k;
    }
    template <typename Key>
    static double Factor(const Key* keys, unsigned count, size_t k, double ticks) {
        if (k + 1 >= count || ticks <= keys[k].mTime) return 0;
        return (ticks - keys[k].mTime) / (keys[k + 1].mTime - keys[k].mTime);
    }

    static aiMatrix4x4 Local(const aiNode* node, const aiNodeAnim* channel, double ticks) {
        if (channel == nullptr) return node->mTransformation;
        aiVector3D scaling, position;
        aiQuaternion rotation;
        node->mTransformation.Decompose(scaling, rotation, position);
        if (channel->mNumPositionKeys > 0) {
            const aiVectorKey* keys = channel->mPositionKeys;
            const size_t k = KeyAt(keys, channel->mNumPositionKeys, ticks);
            const double f = Factor(keys, channel->mNumPositionKeys, k, ticks);
            position = keys[k].mValue;
            if (f > 0) position += (keys[k + 1].mValue - keys[k].mValue) * float(f);
        }
        if (channel->mNumRotationKeys > 0) {
            const aiQuatKey* keys = channel->mRotationKeys;
            const size_t k = KeyAt(keys, channel->mNumRotationKeys, ticks);
            const double f = Factor(keys, channel->mNumRotationKeys, k, ticks);
            rotation = keys[k].mValue;
            if (f > 0)
                aiQuaternion::Interpolate(rotation, keys[k].mValue, keys[k + 1].mValue, float(f));
            rotation.Normalize();
        }
        if (channel->mNumScalingKeys > 0) {
            const aiVectorKey* keys = channel->mScalingKeys;
            const size_t k = KeyAt(keys, channel->mNumScalingKeys, ticks);
            const double f = Factor(keys, channel->mNumScalingKeys, k, ticks);
            scaling = keys[k].mValue;
            if (f > 0) scaling += (keys[k + 1].mValue - keys[k].mValue) * float(f);
        }
        // T * R * S: the reader's own (scaling, rotation, position)
        // constructor scales the rotation's rows, which is S * R.
        aiMatrix4x4 translate, scale;
        aiMatrix4x4::Translation(position, translate);
        aiMatrix4x4::Scaling(scaling, scale);
        return translate * aiMatrix4x4(rotation.GetMatrix()) * scale;
    }

    void Walk(const aiNode* node, const aiMatrix4x4& parent,
              const std::map<std::string, const aiNodeAnim*>& channels, double ticks) {
        const auto channel = channels.find(node->mName.C_Str());
        const aiMatrix4x4 global =
            parent * Local(node, channel == channels.end() ? nullptr : channel->second, ticks);
        globals_.emplace(node->mName.C_Str(), global);  // the first node of a name counts
        for (unsigned i = 0; i < node->mNumChildren; ++i)
            Walk(node->mChildren[i], global, channels, ticks);
    }

    const aiScene& scene_;
    std::map<std::string, aiMatrix4x4> globals_;
};

// The output axes and scale: (x, y, z) -> (x, -z, y) * scale.
inline aiVector3D OutputPoint(const aiVector3D& p, float scale) {
    return aiVector3D(p.x, -p.z, p.y) * scale;
}

// The imported files loaded into a core model and posed by the library.
class LibraryPose {
  public:
    LibraryPose(const std::filesystem::path& folder, const ImportedCharacter& character)
        : core_("imported") {
        EXPECT_TRUE(core_.LoadCoreSkeleton((folder / (character.name + ".ksf")).string()));
        for (const ImportedAnimation& animation : character.animations)
            EXPECT_GE(core_.LoadCoreAnimation((folder / animation.filename).string()), 0);
        EXPECT_EQ(core_.LoadCoreMesh((folder / (character.name + ".kmf")).string()), 0);
    }

    // Every submesh's skinned vertices after `seconds` of animation `id`
    // playing alone as a cycle of weight 1.
    std::vector<TVertices> Vertices(int id, float seconds) { return Skin(id, seconds).first; }
    std::vector<TNormals> Normals(int id, float seconds) { return Skin(id, seconds).second; }

    KynCoreModel& Core() { return core_; }

  private:
    std::pair<std::vector<TVertices>, std::vector<TNormals>> Skin(int id, float seconds) {
        model_ = std::make_unique<KynModel>(&core_);
        KynRenderer& renderer = *model_->GetRenderer();
        EXPECT_TRUE(renderer.AttachMesh(0));
        EXPECT_TRUE(model_->GetMixer()->BlendCycle(id, 1.0f, 0.0f));
        model_->Update(0.0f);  // the clock runs from the first update that knows the cycle
        model_->Update(seconds);
        std::pair<std::vector<TVertices>, std::vector<TNormals>> result;
        EXPECT_TRUE(renderer.BeginRendering());
        for (int s = 0; s < renderer.GetSubmeshCount(0); ++s) {
            EXPECT_TRUE(renderer.SelectMeshSubmesh(0, s));
            result.first.emplace_back();
            result.second.emplace_back();
            renderer.GetVerticesAndNormals(result.first.back(), result.second.back());
        }
        renderer.EndRendering();
        return result;
    }

    KynCoreModel core_;
    std::unique_ptr<KynModel> model_;
};

// The scene's animation that imported animation `a` came from (null if none).
inline const aiAnimation* SceneAnimation(const aiScene& scene, const ImportedCharacter& character,
                                         int a) {
    const aiAnimation* animation = nullptr;
    for (unsigned i = 0; i < scene.mNumAnimations; ++i)
        if (character.animations[static_cast<size_t>(a)].name ==
            scene.mAnimations[i]->mName.C_Str())
            animation = scene.mAnimations[i];
    return animation;
}

// The scene's time for `seconds` into animation `a`: the cycle loops, the
// scene holds its last pose.
inline float SceneSeconds(const ImportedCharacter& character, int a, float seconds) {
    const float duration = character.animations[static_cast<size_t>(a)].coreAnimation.duration;
    return duration > 0 ? std::fmod(seconds, duration) : 0;
}

// The largest distance between the library's skinned vertices and the scene's
// own at `seconds` into animation `a`, over every vertex.
inline double WorstDistance(const aiScene& scene, const ImportedCharacter& character,
                            LibraryPose& library, int a, float seconds, float scale) {
    const ScenePose pose(scene, SceneAnimation(scene, character, a),
                         SceneSeconds(character, a, seconds));
    const std::vector<TVertices> skinned = library.Vertices(a, seconds);
    double worst = 0;
    for (size_t s = 0; s < skinned.size(); ++s) {
        const std::vector<SourceVertex>& sources = character.sourceVertices[s];
        EXPECT_EQ(skinned[s].size(), sources.size());
        for (size_t v = 0; v < std::min(skinned[s].size(), sources.size()); ++v) {
            const SourceVertex& source = sources[v];
            const std::string holder =
                source.rigidBoneId < 0
                    ? std::string()
                    : character.coreSkeleton->coreBones[static_cast<size_t>(source.rigidBoneId)]
                          .name;
            const aiVector3D expected =
                OutputPoint(pose.Vertex(static_cast<unsigned>(source.mesh),
                                        static_cast<unsigned>(source.vertex), holder),
                            scale);
            const KynVector& got = skinned[s][v];
            worst = std::max(worst, double((aiVector3D(got.x, got.y, got.z) - expected).Length()));
        }
    }
    return worst;
}

// The largest distance between the library's skinned unit normals and the
// scene's own at `seconds` into animation `a`, over every vertex.
inline double WorstNormalDistance(const aiScene& scene, const ImportedCharacter& character,
                                  LibraryPose& library, int a, float seconds) {
    const ScenePose pose(scene, SceneAnimation(scene, character, a),
                         SceneSeconds(character, a, seconds));
    const std::vector<TNormals> skinned = library.Normals(a, seconds);
    double worst = 0;
    for (size_t s = 0; s < skinned.size(); ++s) {
        const std::vector<SourceVertex>& sources = character.sourceVertices[s];
        for (size_t v = 0; v < std::min(skinned[s].size(), sources.size()); ++v) {
            const SourceVertex& source = sources[v];
            const std::string holder =
                source.rigidBoneId < 0
                    ? std::string()
                    : character.coreSkeleton->coreBones[static_cast<size_t>(source.rigidBoneId)]
                          .name;
            const aiVector3D expected =
                OutputPoint(pose.Normal(static_cast<unsigned>(source.mesh),
                                        static_cast<unsigned>(source.vertex), holder),
                            1);
            aiVector3D got(skinned[s][v].x, skinned[s][v].y, skinned[s][v].z);
            got.Normalize();
            worst = std::max(worst, double((got - expected).Length()));
        }
    }
    return worst;
}

// The corners of the rest pose's bounding box in output space: every bone at
// its core bone's transform, T * R * S down the chain (the importer puts a
// parent before its children).
inline std::pair<aiVector3D, aiVector3D> RestBounds(const KynCoreSkeleton& skeleton,
                                                    const KynCoreSubmeshes& submeshes) {
    std::vector<aiMatrix4x4> frames(skeleton.coreBones.size());
    for (size_t b = 0; b < frames.size(); ++b) {
        const KynCoreBone& bone = skeleton.coreBones[b];
        aiMatrix4x4 local;
        const float scale[3] = {bone.scale.x, bone.scale.y, bone.scale.z};
        for (unsigned j = 0; j < 3; ++j) {
            KynVector axis(j == 0 ? 1.0f : 0.0f, j == 1 ? 1.0f : 0.0f, j == 2 ? 1.0f : 0.0f);
            axis.Rotate(bone.rotation);
            local[0][j] = axis.x * scale[j];
            local[1][j] = axis.y * scale[j];
            local[2][j] = axis.z * scale[j];
        }
        local.a4 = bone.translation.x;
        local.b4 = bone.translation.y;
        local.c4 = bone.translation.z;
        frames[b] = bone.parentId < 0 ? local : frames[static_cast<size_t>(bone.parentId)] * local;
    }
    aiVector3D low(1e30f, 1e30f, 1e30f), high(-1e30f, -1e30f, -1e30f);
    for (const KynCoreSubmesh& submesh : submeshes) {
        for (const Vertex& vertex : submesh.vertices) {
            aiVector3D p(0, 0, 0);
            for (const Influence& influence : vertex.influences) {
                const KynVector& v = influence.position;
                p += (frames[static_cast<size_t>(influence.boneId)] * aiVector3D(v.x, v.y, v.z)) *
                     influence.weight;
            }
            low = aiVector3D(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
            high = aiVector3D(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
        }
    }
    return {low, high};
}

// The diagonal of the rest pose's bounding box in output space.
inline double ModelSize(LibraryPose& library) {
    const auto [low, high] =
        RestBounds(*library.Core().GetCoreSkeleton(), library.Core().GetCoreMesh(0)->coreSubmeshes);
    return (high - low).Length();
}

}  // namespace importtest
