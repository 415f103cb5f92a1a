// The run-time tables of the core data (pose tables, skin layouts) are made
// when the data is added to the core model and by Prepare(), and are never
// changed by an instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "instance_fixture.h"
#include "kynema/internal/skinlayout.h"

namespace {

using kyninstance::MakeAnimation;
using kyninstance::MakeSkeleton;
using kyninstance::MakeTrack;

Vertex OnBones(std::initializer_list<int> boneIds) {
    Vertex vertex;
    for (int boneId : boneIds) {
        Influence& influence = vertex.influences.emplace_back();
        influence.boneId = boneId;
        influence.weight = 1.0f;
    }
    return vertex;
}

// Adding lays a mesh out for the skeleton it finds; instances share that
// layout and keep it through later edits; an instance made after an edit
// lays the edited submesh out for itself, until it is prepared again.
TEST(PrepareTest, SkinLayoutIsMadeWhenAddedAndByPrepare) {
    KynCoreModel core("dummy");
    core.coreSkeleton = MakeSkeleton({-1, 0});
    auto mesh = std::make_unique<KynCoreMesh>();
    mesh->coreSubmeshes.resize(1);
    mesh->coreSubmeshes[0].vertices = {OnBones({0}), OnBones({1, 2})};
    const KynCoreSubmesh& submesh = mesh->coreSubmeshes[0];
    EXPECT_EQ(submesh.skinLayout.Get(), nullptr);
    core.AddCoreMesh(std::move(mesh));
    const KynSkinInfluences* added = submesh.skinLayout.Get();
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->boneCount, 2);
    EXPECT_EQ(added->influences.size(), 2u);  // bone 2 is not in the skeleton

    KynModel model(&core);
    model.GetRenderer()->AttachMesh(0);
    EXPECT_EQ(&model.GetRenderer()->GetMesh(0)->GetSubmesh(0)->GetSkinInfluences(), added);

    core.GetCoreMesh(0)->coreSubmeshes[0].vertices.push_back(OnBones({0}));
    KynModel beforePrepare(&core);
    beforePrepare.GetRenderer()->AttachMesh(0);
    const KynSkinInfluences& own =
        beforePrepare.GetRenderer()->GetMesh(0)->GetSubmesh(0)->GetSkinInfluences();
    EXPECT_NE(&own, added);
    EXPECT_EQ(own.GetVertexCount(), 3);
    // An edit that keeps every count (a weight) is seen as well.
    core.GetCoreMesh(0)->coreSubmeshes[0].vertices[0].influences[0].weight = 0.5f;
    KynModel reweighted(&core);
    reweighted.GetRenderer()->AttachMesh(0);
    const std::vector<double>& weights =
        reweighted.GetRenderer()->GetMesh(0)->GetSubmesh(0)->GetSkinInfluences().weights;
    EXPECT_NE(std::find(weights.begin(), weights.end(), 0.5), weights.end());
    core.Prepare();
    ASSERT_NE(submesh.skinLayout.Get(), added);
    EXPECT_EQ(submesh.skinLayout.Get()->GetVertexCount(), 3);
    KynModel afterPrepare(&core);
    afterPrepare.GetRenderer()->AttachMesh(0);
    EXPECT_EQ(&afterPrepare.GetRenderer()->GetMesh(0)->GetSubmesh(0)->GetSkinInfluences(),
              submesh.skinLayout.Get());
    // The instance made before keeps what it was made with.
    EXPECT_EQ(model.GetRenderer()->GetMesh(0)->GetSubmesh(0)->GetSkinInfluences().GetVertexCount(),
              2);
}

// A mixer plays an animation that was never prepared from tables of its
// own, and samples exactly what a prepared one gives.
TEST(PrepareTest, AnAnimationNeverPreparedPlaysAsAPreparedOne) {
    KynCoreModel core("dummy");
    core.coreSkeleton = MakeSkeleton({-1});
    auto track = MakeTrack(0, {{0.0f, {0, 0, 0}, KynQuaternion(0, 0, 0, 1)},
                               {0.5f, {1, 2, 3}, KynQuaternion(0.6f, 0, 0, 0.8f)}});
    core.AddCoreAnimation(MakeAnimation(1.0f, {track}));
    core.coreAnimations.push_back(MakeAnimation(1.0f, {track}));
    ASSERT_EQ(core.GetCoreAnimation(1)->poseTables.Get(), nullptr);
    KynModel prepared(&core), unprepared(&core);
    prepared.GetMixer()->BlendCycle(0, 1.0f, 0.0f);
    unprepared.GetMixer()->BlendCycle(1, 1.0f, 0.0f);
    for (float step : {0.1f, 0.27f, 0.4f, 0.33f}) {
        prepared.Update(step);
        unprepared.Update(step);
        const KynBone& a = *prepared.GetSkeleton()->GetBone(0);
        const KynBone& b = *unprepared.GetSkeleton()->GetBone(0);
        EXPECT_EQ(std::memcmp(&a.GetTranslation(), &b.GetTranslation(), sizeof(KynVector)), 0);
        EXPECT_EQ(std::memcmp(&a.GetRotation(), &b.GetRotation(), sizeof(KynQuaternion)), 0);
    }
    EXPECT_EQ(core.GetCoreAnimation(1)->poseTables.Get(), nullptr);
}

}  // namespace
