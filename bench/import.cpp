// SPDX-License-Identifier: MIT
// The importer's animation pass on a channel of many keys: a bone whose
// position and rotation keys lie at different times, so that the channel is
// resampled and every sample looks up its neighbouring keys.
#include "offline/import/import.h"

#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

// root -> bone, a triangle hanging rigidly on the bone, one animation.
std::unique_ptr<aiScene> ManyKeys(unsigned keys) {
    // The scene's destructor frees the nodes, mesh, material and animation, so each must come from
    // new and is never deleted here.
    auto scene = std::make_unique<aiScene>();
    scene->mRootNode = new aiNode("root");
    aiNode* bone = new aiNode("bone");
    bone->mParent = scene->mRootNode;
    scene->mRootNode->addChildren(1, &bone);
    bone->mNumMeshes = 1;
    // An index into the scene's mMeshes, not a mesh count.
    bone->mMeshes = new unsigned[1]{0};
    aiMesh* mesh = new aiMesh;
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mNumVertices = 3;
    mesh->mVertices = new aiVector3D[3]{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh->mNumFaces = 1;
    mesh->mFaces = new aiFace[1];
    mesh->mFaces[0].mNumIndices = 3;
    mesh->mFaces[0].mIndices = new unsigned[3]{0, 1, 2};
    scene->mNumMeshes = 1;
    scene->mMeshes = new aiMesh* [1] { mesh };
    scene->mNumMaterials = 1;
    scene->mMaterials = new aiMaterial* [1] { new aiMaterial };
    aiNodeAnim* channel = new aiNodeAnim;
    // Assimp ties a channel to its node by name, so this must match the node made above.
    channel->mNodeName = "bone";
    channel->mNumPositionKeys = channel->mNumRotationKeys = keys;
    channel->mPositionKeys = new aiVectorKey[keys];
    channel->mRotationKeys = new aiQuatKey[keys];
    for (unsigned k = 0; k < keys; ++k) {
        // The quaternion takes w = cos(angle) and y = sin(angle), so the bone turns about y by
        // twice the angle: key 100 has angle 1.0 and a turn of 2 radians.
        const double angle = 0.01 * k;
        channel->mPositionKeys[k] = aiVectorKey(k, aiVector3D(0, static_cast<float>(k), 0));
        // The half tick keeps the two tracks from ever sharing a time: with 3 keys, positions lie
        // at 0, 1, 2 and rotations at 0.5, 1.5, 2.5.
        channel->mRotationKeys[k] =
            aiQuatKey(k + 0.5, aiQuaternion(static_cast<float>(std::cos(angle)), 0,
                                            static_cast<float>(std::sin(angle)), 0));
    }
    aiAnimation* animation = new aiAnimation;
    animation->mName = "many";
    animation->mTicksPerSecond = 30;
    // In ticks, half a tick past the last rotation key at keys - 0.5.
    animation->mDuration = keys;
    animation->mNumChannels = 1;
    animation->mChannels = new aiNodeAnim* [1] { channel };
    scene->mNumAnimations = 1;
    scene->mAnimations = new aiAnimation* [1] { animation };
    return scene;
}

void BM_ImportManyKeys(benchmark::State& state) {
    // Built once outside the loop, so filling the keys is not timed.
    const auto scene = ManyKeys(static_cast<unsigned>(state.range(0)));
    ImportOptions options;
    options.lod = false;
    for (auto _ : state) {
        // Lives for one iteration, so its destruction is timed too.
        ImportedCharacter character = ImportScene(*scene, "many", "many", options, nullptr);
        benchmark::DoNotOptimize(character.animations.data());
    }
    // A position and rotation pair counts as one item.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Steps of ten show how the cost grows: if it is linear in the keys, items per second stays level.
BENCHMARK(BM_ImportManyKeys)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
