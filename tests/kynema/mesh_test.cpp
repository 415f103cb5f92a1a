/*
 * Checks how an instance submesh derives its vertex count, faces, material and skin layout from a
 * shared core submesh. The level-of-detail tests build small core submeshes by hand, set a level
 * and read back the faces in use, so each expected list can be worked out from the collapse data.
 * The inconsistent meshes go through the same path. The material test goes through a core model
 * and a mesh, because the choice depends on material threads the model holds. The skin layout
 * tests compare addresses to prove sharing, and whole index arrays to fix the order of the packed
 * data.
 */
#include "kynema/mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

#include "instance_fixture.h"
#include "kynema/internal/skinlayout.h"

namespace {

// The collapse data of one vertex: the vertex that replaces it once it is removed, and how many
// faces go from the end of the face list with it.
struct VertexSpec {
    int collapseId;
    int faceCollapseCount;
};

// Copies the collapse data and lodCount in unclamped, so a test can pass values that do not fit
// together. Callers keep the result in a named object, since KynSubmesh is built from its address.
KynCoreSubmesh MakeSubmesh(const std::vector<VertexSpec>& vertices, const std::vector<Face>& faces,
                           int lodCount) {
    KynCoreSubmesh submesh;
    for (const VertexSpec& given : vertices) {
        Vertex vertex;
        vertex.collapseId = given.collapseId;
        vertex.faceCollapseCount = given.faceCollapseCount;
        submesh.vertices.push_back(vertex);
    }
    submesh.faces = faces;
    submesh.lodCount = lodCount;
    return submesh;
}

// Reads the faces at the current level as plain lists, which compare directly with the expected
// ones. Each call also checks that GetFaceCount agrees with the number of faces delivered.
std::vector<std::vector<int>> FacesInUse(const KynSubmesh& submesh) {
    Faces faces;
    submesh.GetFaces(faces);
    EXPECT_EQ(static_cast<int>(faces.size()), submesh.GetFaceCount());
    std::vector<std::vector<int>> result;
    for (const Face& face : faces)
        result.push_back({face.vertexId[0], face.vertexId[1], face.vertexId[2]});
    return result;
}

// Four vertices; vertex 3 collapses onto 1 and takes the second face.
TEST(SubmeshLodTest, LevelsOfTheSmallestMesh) {
    const KynCoreSubmesh core =
        MakeSubmesh({{0, 0}, {0, 0}, {0, 0}, {1, 1}}, {{{0, 1, 2}}, {{1, 3, 2}}}, 1);
    KynSubmesh submesh(&core);
    EXPECT_EQ(submesh.GetCoreMaterialId(), -1);
    struct Case {
        float level;
        int vertexCount;
        std::vector<std::vector<int>> faces;
    };
    // The vertices removed are lodCount * (1 - level), rounded: with lodCount 1, level 0.4 gives
    // 0.6, so vertex 3 goes and takes one face along. A level below 0 or NaN acts as 0, and one
    // above 1 acts as 1.
    const Case cases[] = {
        {1.0f, 4, {{0, 1, 2}, {1, 3, 2}}},
        {0.5f, 4, {{0, 1, 2}, {1, 3, 2}}},  // 0.5 rounds to 0
        {0.4f, 3, {{0, 1, 2}}},
        {0.0f, 3, {{0, 1, 2}}},
        {-0.5f, 3, {{0, 1, 2}}},
        {NAN, 3, {{0, 1, 2}}},
        {2.0f, 4, {{0, 1, 2}, {1, 3, 2}}},
    };
    // One submesh runs through all the levels, so the last case also shows that a reduced mesh
    // comes back whole.
    for (const Case& c : cases) {
        submesh.SetLodLevel(c.level);
        EXPECT_EQ(submesh.GetVertexCount(), c.vertexCount) << c.level;
        EXPECT_EQ(FacesInUse(submesh), c.faces) << c.level;
    }
}

// Half a vertex goes to the even neighbour: 5 * 0.5 = 2.5 removes 2, while 7 * 0.5 = 3.5 removes
// 4. Rounding halves up would pass the second and fail the first.
TEST(SubmeshLodTest, RemovedCountRoundsTiesToEven) {
    struct Case {
        int lodCount;
        float level;
        int removed;
    };
    const Case cases[] = {{5, 0.5f, 2},   {3, 0.5f, 2}, {1, 0.5f, 0},  {7, 0.5f, 4},
                          {10, 0.25f, 8}, {0, 0.0f, 0}, {10, 0.0f, 10}};
    for (const Case& c : cases) {
        // Ten vertices are at least as many as any lodCount in the table, so the count is never
        // cut short and shows the rounding alone.
        const KynCoreSubmesh core =
            MakeSubmesh(std::vector<VertexSpec>(10, {0, 0}), {}, c.lodCount);
        KynSubmesh submesh(&core);
        submesh.SetLodLevel(c.level);
        EXPECT_EQ(submesh.GetVertexCount(), 10 - c.removed) << c.lodCount << " at " << c.level;
    }
}

TEST(SubmeshLodTest, CornersFollowCollapseChains) {
    // Vertex 9 collapses onto 7, 7 onto 3, 8 onto 2; nothing takes faces away.
    std::vector<VertexSpec> vertices(10, {0, 0});
    vertices[7] = {3, 0};
    vertices[8] = {2, 0};
    vertices[9] = {7, 0};
    // With lodCount 3, level 0 removes vertices 7, 8 and 9. Corner 9 must then be followed through
    // 7, itself removed, to 3; a single step would leave it on a missing vertex.
    const KynCoreSubmesh core = MakeSubmesh(vertices, {{{9, 8, 0}}}, 3);
    KynSubmesh submesh(&core);
    submesh.SetLodLevel(0.0f);
    EXPECT_EQ(FacesInUse(submesh), (std::vector<std::vector<int>>{{3, 2, 0}}));
    // 3 * (1 - 2/3) removes only vertex 9, so its corner stops at 7, the first kept vertex on the
    // chain, and corner 8 stays as it is.
    submesh.SetLodLevel(2.0f / 3.0f);  // one vertex removed
    EXPECT_EQ(submesh.GetVertexCount(), 9);
    EXPECT_EQ(FacesInUse(submesh), (std::vector<std::vector<int>>{{7, 8, 0}}));
    submesh.SetLodLevel(1.0f);  // raising the level restores the core faces
    EXPECT_EQ(FacesInUse(submesh), (std::vector<std::vector<int>>{{9, 8, 0}}));
}

// Counts and ids that do not fit together never index outside a list, never
// loop, and leave only faces whose corners name kept vertices.
TEST(SubmeshLodTest, InconsistentDataStaysInside) {
    struct Case {
        const char* what;
        KynCoreSubmesh core;
        float level;
        int vertexCount;
        std::vector<std::vector<int>> faces;
    };
    std::vector<Case> cases;
    cases.push_back({"lodCount above the vertex count",
                     MakeSubmesh({{0, 0}, {0, 1}}, {{{0, 1, 0}}}, 9),
                     0.0f,
                     0,
                     {}});
    cases.push_back({"negative lodCount",
                     MakeSubmesh({{0, 0}, {0, 1}}, {{{0, 1, 0}}}, -4),
                     0.0f,
                     2,
                     {{0, 1, 0}}});
    // The only face uses just the kept vertex 0, so the empty result comes from the face count
    // stopping at zero: 1 - 5 must not turn negative.
    cases.push_back({"face collapses above the face count",
                     MakeSubmesh({{0, 0}, {0, 5}}, {{{0, 0, 0}}}, 1),
                     0.0f,
                     1,
                     {}});
    // A negative count takes no faces and adds none. Corner 2 moves to 0, and the resulting face
    // {0, 0, 1} is kept although two of its corners coincide.
    cases.push_back({"negative face collapses",
                     MakeSubmesh({{0, 0}, {0, 0}, {0, -5}}, {{{0, 1, 0}}, {{0, 2, 1}}}, 1),
                     0.0f,
                     2,
                     {{0, 1, 0}, {0, 0, 1}}});
    // No vertex is removed here, so corners are checked even at full detail; the two faces naming
    // 7 and -1 are dropped whole.
    cases.push_back({"corners outside the vertex list",
                     MakeSubmesh({{0, 0}, {0, 0}}, {{{0, 1, 7}}, {{-1, 0, 1}}, {{1, 0, 1}}}, 0),
                     1.0f,
                     2,
                     {{1, 0, 1}}});
    cases.push_back({"collapse id out of range",
                     MakeSubmesh({{0, 0}, {0, 0}, {40, 0}}, {{{2, 0, 1}}, {{0, 1, 0}}}, 1),
                     0.0f,
                     2,
                     {{0, 1, 0}}});
    // Vertices 2 and 3 collapse onto each other and both are removed, so corner 3 never reaches a
    // kept vertex. The walk has to end by itself, and that face is dropped.
    cases.push_back({"collapse chain in a cycle",
                     MakeSubmesh({{0, 0}, {3, 0}, {3, 0}, {2, 0}}, {{{3, 0, 0}}, {{0, 0, 0}}}, 3),
                     0.0f,
                     1,
                     {{0, 0, 0}}});
    cases.push_back(
        {"negative collapse id", MakeSubmesh({{0, 0}, {-3, 0}}, {{{1, 0, 0}}}, 1), 0.0f, 1, {}});
    // Submeshes are made only once the list is complete, because a growing vector would move the
    // cores whose addresses they take.
    for (Case& c : cases) {
        KynSubmesh submesh(&c.core);
        submesh.SetLodLevel(c.level);
        EXPECT_EQ(submesh.GetVertexCount(), c.vertexCount) << c.what;
        EXPECT_EQ(FacesInUse(submesh), c.faces) << c.what;
    }
}

TEST(MeshTest, MaterialSetPicksEachThreadsMaterial) {
    KynCoreModel core("dummy");
    auto coreMesh = std::make_unique<KynCoreMesh>();
    coreMesh->coreSubmeshes.resize(3);
    // Thread ids deliberately differ from the submesh indices, so a lookup by index instead of by
    // thread would give the wrong materials.
    coreMesh->coreSubmeshes[0].coreMaterialThreadId = 1;
    coreMesh->coreSubmeshes[1].coreMaterialThreadId = 0;
    coreMesh->coreSubmeshes[2].coreMaterialThreadId = 5;
    core.AddCoreMesh(std::move(coreMesh));
    core.CreateCoreMaterialThread(0);
    core.CreateCoreMaterialThread(1);
    // The arguments are thread, set and material. Thread 1 has materials for sets 0 and 2, thread
    // 0 for set 0 only.
    core.SetCoreMaterialId(0, 0, 4);
    core.SetCoreMaterialId(1, 0, 6);
    core.SetCoreMaterialId(1, 2, 7);
    KynModel model(&core);
    KynMesh mesh(&model, core.GetCoreMesh(0));
    ASSERT_EQ(mesh.GetSubmeshCount(), 3);
    EXPECT_EQ(mesh.GetSubmesh(3), nullptr);
    EXPECT_EQ(mesh.GetSubmesh(-1), nullptr);
    mesh.SetMaterialSet(0);
    EXPECT_EQ(mesh.GetSubmesh(0)->GetCoreMaterialId(), 6);
    EXPECT_EQ(mesh.GetSubmesh(1)->GetCoreMaterialId(), 4);
    EXPECT_EQ(mesh.GetSubmesh(2)->GetCoreMaterialId(), -1);  // no thread 5
    // Submesh 1 had material 4 from set 0; a set its thread lacks must reset it to -1 rather than
    // leave the old material.
    mesh.SetMaterialSet(2);
    EXPECT_EQ(mesh.GetSubmesh(0)->GetCoreMaterialId(), 7);
    EXPECT_EQ(mesh.GetSubmesh(1)->GetCoreMaterialId(), -1);  // thread 0 has no set 2
}

// The skin layout is made once per core submesh and bone count: instances of
// one core model share it, a skeleton of another size gets its own (without
// the influences on bones it lacks), and a copy of the core submesh starts
// afresh from its own vertices.
TEST(MeshTest, SkinLayoutIsSharedPerCoreSubmeshAndBoneCount) {
    KynCoreModel core("dummy");
    core.coreSkeleton = kyninstance::MakeSkeleton({-1, 0});
    auto coreMesh = std::make_unique<KynCoreMesh>();
    coreMesh->coreSubmeshes.resize(1);
    Vertex vertex;
    vertex.influences.resize(3);
    for (int k = 0; k < 3; ++k) vertex.influences[k].boneId = k;  // bone 2 is missing
    coreMesh->coreSubmeshes[0].vertices = {vertex, vertex};
    core.AddCoreMesh(std::move(coreMesh));
    const KynCoreSubmesh& coreSubmesh = core.GetCoreMesh(0)->coreSubmeshes[0];

    KynModel first(&core), second(&core);
    KynMesh firstMesh(&first, core.GetCoreMesh(0)), secondMesh(&second, core.GetCoreMesh(0));
    const KynSkinInfluences& shared = firstMesh.GetSubmesh(0)->GetSkinInfluences();
    // Comparing addresses shows that both instances use one layout, not two equal ones.
    EXPECT_EQ(&secondMesh.GetSubmesh(0)->GetSkinInfluences(), &shared);
    std::vector<int32_t> boneIds;
    for (const KynSkinInfluence& influence : shared.influences) boneIds.push_back(influence.boneId);
    EXPECT_EQ(boneIds, (std::vector<int32_t>{0, 1, 0, 1}));
    ASSERT_EQ(shared.groups.size(), 1u);
    EXPECT_EQ(shared.groups[0].count, 2);

    // Three bones keep all the influences, 2 * 3 = 6. The reference to the two-bone layout is read
    // again afterwards, so making another layout must leave the first in place.
    KynSubmesh wider(&coreSubmesh, 3);
    EXPECT_EQ(wider.GetSkinInfluences().influences.size(), 6u);
    ASSERT_EQ(wider.GetSkinInfluences().groups.size(), 1u);
    EXPECT_EQ(wider.GetSkinInfluences().groups[0].count, 3);
    // The two-bone instances keep theirs.
    EXPECT_EQ(shared.influences.size(), 4u);

    // The copy is taken after layouts exist for the original. Had it carried over the three-bone
    // one, the starts would be {0, 3, 6} for two vertices instead of {0, 3} for one.
    KynCoreSubmesh copy = coreSubmesh;
    copy.vertices.resize(1);
    KynSubmesh ofCopy(&copy, 3);
    EXPECT_EQ(ofCopy.GetSkinInfluences().start, (std::vector<int32_t>{0, 3}));
}

// The layout groups the vertices by the number of influences they keep
// (rigid ones first), each group in ascending id, and every vertex keeps
// its own influences in stored order.
TEST(MeshTest, SkinLayoutGroupsVerticesByInfluenceCount) {
    // Builds a vertex whose influence positions repeat the bone id and weight, so a packed
    // position can be traced to the influence it came from.
    auto influences = [](std::vector<std::pair<int, float>> list) {
        Vertex vertex;
        for (auto [boneId, weight] : list) {
            Influence& influence = vertex.influences.emplace_back();
            influence.boneId = boneId;
            influence.weight = weight;
            influence.position = KynVector(float(boneId), weight, 0);
        }
        return vertex;
    };
    KynCoreSubmesh core;
    core.vertices = {
        influences({{1, 0.5f}, {0, 0.5f}}),  // 0: two
        influences({{1, 1.0f}}),             // 1: rigid
        influences({{0, 0.5f}}),             // 2: one, not rigid
        influences({}),                      // 3: none
        influences({{0, 1.0f}, {9, 1.0f}}),  // 4: rigid once bone 9 is left out
        influences({{0, 0.2f}, {1, 0.2f}, {0, 0.2f}, {1, 0.2f}, {0, 0.2f}}),  // 5: five
        influences({{1, 0.3f}, {0, 0.3f}, {1, 0.4f}}),                        // 6: three
        influences({{0, 0.5f}, {1, 0.5f}}),                                   // 7: two
    };
    // Two bones leave out bone 9, so vertex 4 keeps a single influence of weight 1 and counts as
    // rigid. Vertex 2 also has one, but its weight of 0.5 keeps it out of that group.
    KynSubmesh submesh(&core, 2);
    const KynSkinInfluences& skin = submesh.GetSkinInfluences();
    EXPECT_EQ(skin.vertexId, (std::vector<int32_t>{1, 4, 2, 0, 7, 6, 3, 5}));
    // Starts follow the order of vertexId, not the vertex ids, with one extra entry as the end.
    // The repeated 10 is vertex 3, which has no influences; vertex 5 then takes 10 to 15.
    EXPECT_EQ(skin.start, (std::vector<int32_t>{0, 1, 2, 3, 5, 7, 10, 10, 15}));
    struct Expected {
        int count;
        bool rigid;
        int first, end;
    };
    // Here first and end are a half-open range of places in vertexId. The last group has count 0
    // yet holds both vertex 3 with none and vertex 5 with five, so its influence numbers must come
    // from the starts.
    const Expected expected[] = {
        {1, true, 0, 2}, {1, false, 2, 3}, {2, false, 3, 5}, {3, false, 5, 6}, {0, false, 6, 8}};
    // A mismatch has to stop the test here, since the loop indexes the expected table by group.
    ASSERT_EQ(skin.groups.size(), std::size(expected));
    for (size_t g = 0; g < skin.groups.size(); ++g) {
        EXPECT_EQ(skin.groups[g].count, expected[g].count) << g;
        EXPECT_EQ(skin.groups[g].rigid, expected[g].rigid) << g;
        EXPECT_EQ(skin.groups[g].first, expected[g].first) << g;
        EXPECT_EQ(skin.groups[g].end, expected[g].end) << g;
    }
    // Vertex 0's two influences, in stored order, weights and positions kept.
    EXPECT_EQ(skin.influences[3].boneId, 1);
    EXPECT_EQ(skin.influences[4].boneId, 0);
    // Weights lie parallel to the influences. Vertex 0 is fourth in vertexId and starts at 3, so
    // index 3 is its first influence in both.
    EXPECT_EQ(skin.weights[3], 0.5);
    EXPECT_EQ(skin.influences[3].position[0], 1.0f);
    // Each bone is listed once, however many influences name it, and the left-out bone 9 does not
    // appear.
    EXPECT_EQ(skin.bones, (std::vector<int32_t>{0, 1}));
}

}  // namespace
