// SPDX-License-Identifier: MIT
// Model instances on core data whose ids and counts do not fit together:
// random parent, child and root ids (cycles included), tracks of bones that
// do not exist with unordered or NaN times, collapse ids, corners and counts
// out of range, influences of missing bones. Nothing may index outside a
// list (the sanitizers watch), loop without end, or hand out a face corner
// that names no vertex in use.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "instance_fixture.h"

namespace {

TEST(InstanceRobustnessTest, RandomInconsistentData) {
    // The fixed seed repeats the same data from run to run. Another standard library may still
    // draw other values, since the distributions and the order in which call arguments are
    // evaluated are left to the implementation.
    std::mt19937 random(2024);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    auto real = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(random);
    };
    for (int round = 0; round < 40; ++round) {
        KynCoreModel core("dummy");
        // Zero is included, so some rounds may run on a skeleton without bones.
        const int boneCount = pick(0, 12);
        auto skeleton = std::make_unique<KynCoreSkeleton>();
        for (int b = 0; b < boneCount; ++b) {
            KynCoreBone& bone = skeleton->coreBones.emplace_back(skeleton.get());
            // Valid ids are 0 to boneCount - 1, so this reaches three past either end: with 5
            // bones, -3 to 7. Parents, children and roots are drawn independently, which is how
            // they come to contradict each other and form cycles.
            bone.parentId = pick(-3, boneCount + 2);
            for (int c = pick(0, 4); c > 0; --c) bone.childIds.push_back(pick(-2, boneCount + 2));
            // The four parts are drawn freely, so the rotation is generally not of unit length.
            bone.rotation = KynQuaternion(real(-1, 1), real(-1, 1), real(-1, 1), real(-1, 1));
        }
        for (int r = pick(0, 4); r > 0; --r)
            skeleton->rootCoreBoneIds.push_back(pick(-2, boneCount + 2));
        core.coreSkeleton = std::move(skeleton);

        for (int a = 0; a < 3; ++a) {
            auto animation = std::make_unique<KynCoreAnimation>();
            // About one animation in six has no duration, which strikes code that divides by the
            // duration or wraps time around it.
            animation->duration = pick(0, 5) == 0 ? 0.0f : real(0.1f, 3.0f);
            for (int t = pick(0, 6); t > 0; --t) {
                KynCoreTrack& track = animation->coreTracks.emplace_back();
                track.coreBoneId = pick(-2, boneCount + 2);
                for (int k = pick(0, 5); k > 0; --k) {
                    KynCoreKeyframe key;
                    // About one key in nine is NaN, which compares false with any time, so a
                    // search cannot count on an ordering. The others may lie before 0 or after the
                    // end and are left unsorted.
                    key.time =
                        pick(0, 8) == 0 ? std::numeric_limits<float>::quiet_NaN() : real(-1, 4);
                    key.rotation =
                        KynQuaternion(real(-1, 1), real(-1, 1), real(-1, 1), real(-1, 1));
                    track.coreKeyframes.push_back(key);
                }
            }
            // Three animations give the ids 0 to 2; the mixer calls below pick from -1 to 3 and so
            // also name one missing animation on either side.
            core.AddCoreAnimation(std::move(animation));
        }

        auto mesh = std::make_unique<KynCoreMesh>();
        for (int s = pick(0, 3); s > 0; --s) {
            KynCoreSubmesh& submesh = mesh->coreSubmeshes.emplace_back();
            const int vertexCount = pick(0, 30);
            // Sized once before the loop, so the vertex references stay valid while influences are
            // added.
            submesh.vertices.resize(vertexCount);
            for (Vertex& vertex : submesh.vertices) {
                vertex.collapseId = pick(-3, vertexCount + 3);
                vertex.faceCollapseCount = pick(-2, 4);
                for (int i = pick(0, 3); i > 0; --i) {
                    Influence influence;
                    influence.boneId = pick(-2, boneCount + 2);
                    // Weights may be negative and need not add up to 1, so skinning cannot rely on
                    // a proper average.
                    influence.weight = real(-1, 1);
                    influence.position = KynVector(real(-5, 5), real(-5, 5), real(-5, 5));
                    influence.normal = KynVector(real(-1, 1), real(-1, 1), real(-1, 1));
                    vertex.influences.push_back(influence);
                }
            }
            for (int f = pick(0, 40); f > 0; --f)
                submesh.faces.push_back({{pick(-2, vertexCount + 2), pick(-2, vertexCount + 2),
                                          pick(-2, vertexCount + 2)}});
            // The LOD count may be negative or exceed the number of vertices, so taking it from
            // the vertex count unchecked could give a size below zero.
            submesh.lodCount = pick(-5, vertexCount + 5);
            submesh.textureCoordinates.resize(pick(0, 2));
            for (TextureCoordinates& set : submesh.textureCoordinates)
                set.resize(pick(0, vertexCount));
        }
        core.AddCoreMesh(std::move(mesh));

        KynModel model(&core);
        KynMixer& mixer = *model.GetMixer();
        KynRenderer& renderer = *model.GetRenderer();
        renderer.AttachMesh(0);
        for (int step = 0; step < 30; ++step) {
            // One draw in four leaves the mixer alone, so blends and actions also run on
            // undisturbed for a step.
            switch (pick(0, 3)) {
                case 0:
                    mixer.BlendCycle(pick(-1, 3), real(-0.5f, 1.5f), real(-0.1f, 0.5f));
                    break;
                case 1:
                    mixer.ClearCycle(pick(-1, 3), real(0, 0.5f));
                    break;
                case 2:
                    mixer.ExecuteAction(pick(-1, 3), real(0, 0.5f), real(0, 0.5f));
                    break;
                default:
                    break;
            }
            model.Update(real(0, 0.2f));
            // The level goes beyond 0 to 1 on both sides. It changes after each update, so the
            // geometry is fetched at a different level from step to step.
            renderer.SetLodLevel(real(-0.2f, 1.2f));
            for (int m = 0; m < renderer.GetMeshCount(); ++m) {
                for (int s = 0; s < renderer.GetSubmeshCount(m); ++s) {
                    // The getters below work on the selected submesh, so a failed selection ends
                    // the test instead of checking the wrong data.
                    ASSERT_TRUE(renderer.SelectMeshSubmesh(m, s));
                    TVertices vertices;
                    TNormals normals;
                    TextureCoordinates coordinates;
                    Faces faces;
                    renderer.GetVertices(vertices);
                    renderer.GetNormals(normals);
                    renderer.GetTextureCoordinates(0, coordinates);
                    renderer.GetFaces(faces);
                    EXPECT_EQ(normals.size(), vertices.size());
                    TVertices bothVertices;
                    TNormals bothNormals;
                    // The combined getter fills lists of its own, so its sizes can be compared
                    // with those of the separate calls for the same pose and level.
                    renderer.GetVerticesAndNormals(bothVertices, bothNormals);
                    EXPECT_EQ(bothVertices.size(), vertices.size());
                    EXPECT_EQ(bothNormals.size(), normals.size());
                    EXPECT_LE(coordinates.size(), vertices.size());
                    for (const Face& face : faces)
                        for (int32_t id : face.vertexId) {
                            // Corners are measured against the vertices just returned at this
                            // level, not those stored in the core. When the vertex list is empty,
                            // any face at all fails, since no id can be both at least 0 and below
                            // 0.
                            EXPECT_GE(id, 0);
                            EXPECT_LT(id, static_cast<int32_t>(vertices.size()));
                        }
                }
            }
        }
    }
}

}  // namespace
