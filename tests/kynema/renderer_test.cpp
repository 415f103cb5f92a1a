#include "kynema/renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>

#include "instance_fixture.h"
#include "kynema/internal/skinning.h"
#include "kynema/jobs.h"
#include "lane_path.h"
#include "tolerance.h"

namespace {

using kyninstance::ErrorCapture;
using kyninstance::MakeSkeleton;

Influence MakeInfluence(int boneId, float weight, KynVector position, KynVector normal) {
    Influence influence;
    influence.boneId = boneId;
    influence.weight = weight;
    influence.position = position;
    influence.normal = normal;
    return influence;
}

// Two root bones posed directly; mesh 0 has two submeshes (the first with one
// texture-coordinate set, on thread 0), mesh 1 has none.
class RendererTest : public ::testing::Test {
  protected:
    RendererTest() {
        core.coreSkeleton = MakeSkeleton({-1, -1});
        auto mesh = std::make_unique<KynCoreMesh>();
        mesh->coreSubmeshes.resize(2);
        KynCoreSubmesh& first = mesh->coreSubmeshes[0];
        first.vertices.resize(3);
        first.textureCoordinates = {{{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}}};
        first.faces = {{{0, 1, 2}}};
        first.lodCount = 1;
        first.vertices[2].collapseId = 1;
        first.vertices[2].faceCollapseCount = 0;
        core.AddCoreMesh(std::move(mesh));
        core.AddCoreMesh(std::make_unique<KynCoreMesh>());
        auto material = std::make_unique<KynCoreMaterial>();
        material->ambientColor = {255, 128, 0, 255};
        material->diffuseColor = {1, 2, 3, 4};
        material->specularColor = {5, 6, 7, 8};
        material->maps.resize(2);
        material->SetMapUserData(1, 7);
        core.AddCoreMaterial(std::move(material));
        core.CreateCoreMaterialThread(0);
        model = std::make_unique<KynModel>(&core);
        renderer = model->GetRenderer();
    }

    KynCoreSubmesh& FirstSubmesh() { return core.GetCoreMesh(0)->coreSubmeshes[0]; }

    void PoseBone(int boneId, KynVector translation, KynQuaternion rotation,
                  KynVector scale = {1, 1, 1}) {
        KynSkeleton& skeleton = *model->GetSkeleton();
        KynBone& bone = *skeleton.GetBone(boneId);
        bone.ResetWeights();
        bone.BlendSample(1.0f, translation, rotation, scale);
        bone.CommitLayer();
        bone.ComputeAbsoluteTransform();
    }

    KynCoreModel core{"dummy"};
    std::unique_ptr<KynModel> model;
    KynRenderer* renderer = nullptr;
    ErrorCapture errors;
};

TEST_F(RendererTest, PassFailuresAndTheirErrorLines) {
    EXPECT_FALSE(renderer->BeginRendering());
    EXPECT_EQ(KynError::GetLastErrorCode(), KynError::INVALID_HANDLE);
    EXPECT_EQ(KynError::GetLastErrorFile(), "renderer.imp");
    EXPECT_EQ(KynError::GetLastErrorLine(), 108);
    EXPECT_EQ(errors.Lines(), "renderer.imp (108) \u00abInvalid handle as argument\u00bb \n");

    EXPECT_FALSE(renderer->AttachMesh(2));  // names no core mesh
    EXPECT_FALSE(renderer->AttachMesh(-1));
    EXPECT_TRUE(renderer->AttachMesh(0));
    EXPECT_TRUE(renderer->AttachMesh(0));
    EXPECT_EQ(renderer->GetMeshCount(), 1);
    EXPECT_TRUE(renderer->AttachMesh(1));
    EXPECT_EQ(renderer->GetSubmeshCount(0), 2);
    EXPECT_EQ(renderer->GetSubmeshCount(1), 0);
    EXPECT_THROW(renderer->GetSubmeshCount(2), std::out_of_range);

    ASSERT_TRUE(renderer->BeginRendering());
    TVertices vertices;
    ASSERT_TRUE(renderer->SelectMeshSubmesh(0, 0));
    EXPECT_FALSE(renderer->SelectMeshSubmesh(-1, 0));
    EXPECT_EQ(KynError::GetLastErrorLine(), 551);
    renderer->GetVertices(vertices);
    EXPECT_EQ(vertices.size(), 3u);  // the selection stayed

    KynError::RecordError(KynError::OK, "", 0, "");
    EXPECT_FALSE(renderer->SelectMeshSubmesh(0, 99));
    EXPECT_FALSE(renderer->SelectMeshSubmesh(1, 0));
    EXPECT_EQ(KynError::GetLastErrorCode(), KynError::OK);
    renderer->GetVertices(vertices);
    EXPECT_TRUE(vertices.empty());  // nothing selected
    renderer->EndRendering();
}

TEST_F(RendererTest, NothingSelectedGivesEmptyArraysAndDefaults) {
    renderer->AttachMesh(0);
    TVertices vertices(4);
    TNormals normals(4);
    TextureCoordinates coordinates(4);
    Faces faces(4);
    renderer->GetVertices(vertices);
    renderer->GetNormals(normals);
    renderer->GetTextureCoordinates(0, coordinates);
    renderer->GetFaces(faces);
    EXPECT_TRUE(vertices.empty() && normals.empty() && coordinates.empty() && faces.empty());
    KynColor color;
    renderer->GetDiffuseColor(color);
    EXPECT_EQ(color.red, 192);
    EXPECT_EQ(renderer->GetMapCount(), 0);
    EXPECT_EQ(renderer->GetMapUserData(0), 0);
}

TEST_F(RendererTest, MaterialGettersWithAndWithoutMaterial) {
    renderer->AttachMesh(0);
    ASSERT_TRUE(renderer->BeginRendering());
    KynColor ambient, diffuse, specular;
    renderer->GetAmbientColor(ambient);
    renderer->GetDiffuseColor(diffuse);
    renderer->GetSpecularColor(specular);
    EXPECT_EQ((std::vector<int>{ambient.red, ambient.green, ambient.blue, ambient.alpha}),
              (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ((std::vector<int>{diffuse.red, diffuse.green, diffuse.blue, diffuse.alpha}),
              (std::vector<int>{192, 192, 192, 192}));
    EXPECT_EQ((std::vector<int>{specular.red, specular.green, specular.blue, specular.alpha}),
              (std::vector<int>{255, 255, 255, 0}));
    EXPECT_EQ(renderer->GetMapCount(), 0);
    KynError::RecordError(KynError::OK, "", 0, "");
    EXPECT_EQ(renderer->GetMapUserData(0), 0);
    EXPECT_EQ(KynError::GetLastErrorCode(), KynError::OK);

    model->SetMaterialSet(0);
    renderer->GetAmbientColor(ambient);
    renderer->GetSpecularColor(specular);
    EXPECT_EQ(ambient.green, 128);
    EXPECT_EQ(specular.alpha, 8);
    EXPECT_EQ(renderer->GetMapCount(), 2);
    EXPECT_EQ(renderer->GetMapUserData(0), 0);
    EXPECT_EQ(renderer->GetMapUserData(1), 7);
    EXPECT_EQ(renderer->GetMapUserData(5), 0);
    EXPECT_EQ(KynError::GetLastErrorLine(), 279);

    model->SetMaterialSet(3);  // a set thread 0 does not have
    EXPECT_EQ(renderer->GetMapCount(), 0);
}

TEST_F(RendererTest, TextureCoordinatesAndFacesFollowTheLevel) {
    renderer->AttachMesh(0);
    ASSERT_TRUE(renderer->BeginRendering());
    TextureCoordinates coordinates;
    renderer->GetTextureCoordinates(0, coordinates);
    ASSERT_EQ(coordinates.size(), 3u);
    EXPECT_EQ(coordinates[2].v, 0.6f);
    renderer->GetTextureCoordinates(1, coordinates);
    EXPECT_TRUE(coordinates.empty());
    EXPECT_EQ(KynError::GetLastErrorLine(), 439);

    renderer->SetLodLevel(0.0f);
    TVertices vertices;
    TNormals normals;
    Faces faces;
    renderer->GetVertices(vertices);
    renderer->GetNormals(normals);
    renderer->GetTextureCoordinates(0, coordinates);
    renderer->GetFaces(faces);
    EXPECT_EQ(vertices.size(), 2u);
    EXPECT_EQ(normals.size(), 2u);
    EXPECT_EQ(coordinates.size(), 2u);
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0].vertexId[2], 1);

    KynError::RecordError(KynError::OK, "", 0, "");
    ASSERT_TRUE(renderer->SelectMeshSubmesh(0, 1));  // a submesh without sets
    renderer->GetTextureCoordinates(0, coordinates);
    EXPECT_TRUE(coordinates.empty());
    EXPECT_EQ(KynError::GetLastErrorCode(), KynError::OK);
}

TEST_F(RendererTest, SkinningExamples) {
    const float h = std::sqrt(0.5f);
    PoseBone(0, KynVector(1, 2, 3), KynQuaternion(0, 0, 0, 1));
    PoseBone(1, KynVector(0, 0, 1), KynQuaternion(0, 0, h, h));
    auto& vertices = FirstSubmesh().vertices;
    // One full influence; two halves; weights summing to 0.8 with a bone id
    // outside the skeleton skipped.
    vertices[0].influences = {MakeInfluence(0, 1.0f, {1, 0, 0}, {0, 2, 0})};
    vertices[1].influences = {MakeInfluence(0, 0.5f, {1, 0, 0}, {0, 0, 1}),
                              MakeInfluence(1, 0.5f, {1, 0, 0}, {1, 0, 0})};
    vertices[2].influences = {MakeInfluence(0, 0.5f, {1, 0, 0}, {0, 0, 3}),
                              MakeInfluence(7, 1.0f, {5, 5, 5}, {1, 0, 0}),
                              MakeInfluence(1, 0.3f, {1, 0, 0}, {0, 0, 1})};
    renderer->AttachMesh(0);
    ASSERT_TRUE(renderer->BeginRendering());
    TVertices positions;
    TNormals normals;
    renderer->GetVertices(positions);
    renderer->GetNormals(normals);
    ASSERT_EQ(positions.size(), 3u);

    EXPECT_EQ(positions[0].x, 2.0f);
    EXPECT_EQ(positions[0].y, 2.0f);
    EXPECT_EQ(positions[0].z, 3.0f);
    EXPECT_EQ(normals[0].x, 0.0f);
    EXPECT_EQ(normals[0].y, 1.0f);
    // Bone 1 takes (1, 0, 0) to (0, -1, 1): the average with (2, 2, 3).
    EXPECT_FLOAT_ROUNDING(positions[1], KynVector(1.0f, 0.5f, 2.0f));
    EXPECT_FLOAT_ROUNDING(normals[1], KynVector(0.0f, -h, h));
    // 0.5 * (2, 2, 3) + 0.3 * (0, -1, 1): the weights are not normalised.
    EXPECT_FLOAT_ROUNDING(positions[2], KynVector(1.0f, 0.7f, 1.8f));
    EXPECT_FLOAT_ROUNDING(normals[2].z, 1.0f);
}

// The influences are laid out for skinning when the mesh is attached;
// vertices the core submesh gains later (and that a new level of detail
// brings into use) are skinned to (0, 0, 0) instead of being read past the
// layout.
TEST_F(RendererTest, VerticesAddedAfterAttachingAreZero) {
    PoseBone(0, KynVector(1, 2, 3), KynQuaternion(0, 0, 0, 1));
    FirstSubmesh().vertices[0].influences = {MakeInfluence(0, 1.0f, {1, 0, 0}, {0, 2, 0})};
    renderer->AttachMesh(0);
    FirstSubmesh().vertices.resize(700);
    for (Vertex& vertex : FirstSubmesh().vertices)
        vertex.influences = {MakeInfluence(0, 1.0f, {1, 1, 1}, {0, 1, 0})};
    FirstSubmesh().faces.resize(500, Face{{0, 1, 2}});  // no room for them either
    renderer->SetLodLevel(1.0f);
    ASSERT_TRUE(renderer->BeginRendering());
    TVertices positions;
    TNormals normals;
    renderer->GetVertices(positions);
    renderer->GetNormals(normals);
    ASSERT_EQ(positions.size(), 700u);
    ASSERT_EQ(normals.size(), 700u);
    EXPECT_EQ(positions[0].x, 2.0f);
    EXPECT_EQ(normals[0].y, 1.0f);
    for (size_t i = 3; i < positions.size(); ++i) {
        ASSERT_EQ(positions[i].x, 0.0f) << i;
        ASSERT_EQ(normals[i].y, 0.0f) << i;
    }
}

TEST_F(RendererTest, WeightsAreUsedAsStored) {
    PoseBone(0, KynVector(1, 2, 3), KynQuaternion(0, 0, 0, 1));
    PoseBone(1, KynVector(1, 2, 3), KynQuaternion(0, 0, 0, 1));
    auto& vertices = FirstSubmesh().vertices;
    vertices[0].influences = {MakeInfluence(0, 0.5f, {1, 0, 0}, {0, 0, 3}),
                              MakeInfluence(1, 0.5f, {1, 0, 0}, {0, 0, 3})};
    vertices[1].influences = {MakeInfluence(0, 0.4f, {1, 0, 0}, {0, 0, 3}),
                              MakeInfluence(1, 0.4f, {1, 0, 0}, {0, 0, 3})};
    renderer->AttachMesh(0);
    ASSERT_TRUE(renderer->BeginRendering());
    TVertices positions;
    TNormals normals;
    renderer->GetVertices(positions);
    renderer->GetNormals(normals);
    // Weights summing to 0.8 scale the position by 0.8; the normal stays of unit length.
    EXPECT_FLOAT_ROUNDING(positions[1], KynVector(0.8f * positions[0].x, 0.8f * positions[0].y,
                                                  0.8f * positions[0].z));
    EXPECT_EQ(normals[0].z, 1.0f);
    EXPECT_EQ(normals[1].z, 1.0f);
}

TEST_F(RendererTest, NormalsWithoutDirectionAreZero) {
    auto& vertices = FirstSubmesh().vertices;
    PoseBone(0, KynVector(1, 1, 1), KynQuaternion(0, 0, 0, 1));
    vertices[1].influences = {MakeInfluence(0, 1.0f, {1, 0, 0}, {0, 1, 0}),
                              MakeInfluence(0, -1.0f, {1, 0, 0}, {0, 1, 0})};
    vertices[2].influences = {MakeInfluence(0, 1.0f, {0, 0, 0}, {0, 0, 0})};
    renderer->AttachMesh(0);
    ASSERT_TRUE(renderer->BeginRendering());
    TVertices positions;
    TNormals normals;
    renderer->GetVertices(positions);
    renderer->GetNormals(normals);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(normals[i].x, 0.0f) << i;
        EXPECT_EQ(normals[i].y, 0.0f) << i;
        EXPECT_EQ(normals[i].z, 0.0f) << i;
    }
    EXPECT_EQ(positions[0].x, 0.0f);  // no influences
    EXPECT_EQ(positions[2].x, 1.0f);
}

// Every skinning path against the formulas evaluated step by step with the
// vector operations, on random poses and influences, and against the
// portable path bit for bit.
class SkinningPathTest : public RendererTest, public ::testing::WithParamInterface<KynLanePath> {
  protected:
    void SetUp() override {
        if (!path.Offered()) GTEST_SKIP() << "not offered by this processor";
    }
    const LanePathScope path{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Paths, SkinningPathTest, kLanePaths, LanePathName);

struct Skinned {
    TVertices positions, bothPositions;
    TNormals normals, bothNormals;
};

// The three getters on the selected submesh; the one-pass call must give
// the same floats as the two others.
Skinned SkinSelected(KynRenderer& renderer) {
    Skinned out;
    renderer.GetVertices(out.positions);
    renderer.GetNormals(out.normals);
    renderer.GetVerticesAndNormals(out.bothPositions, out.bothNormals);
    EXPECT_EQ(out.bothPositions.size(), out.positions.size());
    EXPECT_EQ(out.bothNormals.size(), out.normals.size());
    EXPECT_SAME_BITS(out.bothPositions, out.positions);
    EXPECT_SAME_BITS(out.bothNormals, out.normals);
    return out;
}

// SkinSelected on the active path, which must give the portable path's
// floats.
Skinned SkinSelectedAsPortable(KynRenderer& renderer) {
    const Skinned got = SkinSelected(renderer);
    Skinned portable;
    {
        const LanePathScope scope(KynLanePath::Portable);
        portable = SkinSelected(renderer);
    }
    EXPECT_SAME_BITS(got.positions, portable.positions);
    EXPECT_SAME_BITS(got.normals, portable.normals);
    return got;
}

TEST_P(SkinningPathTest, MatchesTheOperationsStepByStepAndThePortablePath) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    auto randomVector = [&](float scale) {
        return KynVector(scale * unit(random), scale * unit(random), scale * unit(random));
    };
    for (int bone = 0; bone < 2; ++bone) {
        KynQuaternion q(unit(random), unit(random), unit(random), unit(random));
        PoseBone(bone, randomVector(10.0f), q);
    }
    // Bone 1's first row and translation are negative: its zero normal terms
    // make -0 products, whose sum must still come out +0.
    PoseBone(1, KynVector(-1, -2, -3), KynQuaternion(-0.6f, 0.48f, 0.64f, 0.0f));
    // Submesh 0: more vertices than are skinned in one run, 0 to 4
    // influences each, some naming no bone (-1 and 2 here: they are
    // skipped). Submeshes 1 to 4: that many influences on every vertex.
    // Submesh 5: runs of rigid vertices (one influence of weight 1) between
    // runs of one influence of another weight, of two and of five, some
    // normals 0, and a level of detail that keeps an odd count.
    constexpr int kSubmeshes = 6;
    core.GetCoreMesh(0)->coreSubmeshes.resize(kSubmeshes);
    for (int submesh = 0; submesh < kSubmeshes; ++submesh) {
        auto& vertices = core.GetCoreMesh(0)->coreSubmeshes[submesh].vertices;
        vertices.resize(1300 + submesh);
        for (size_t i = 0; i < vertices.size(); ++i) {
            Vertex& vertex = vertices[i];
            vertex.influences.clear();
            const int run = static_cast<int>(i / 7 + i / 50) % 4;
            const int count = submesh == 0   ? static_cast<int>(random() % 5)
                              : submesh == 5 ? (run == 2   ? 2
                                                : run == 3 ? 5
                                                           : 1)
                                             : submesh;
            for (int k = 0; k < count; ++k) {
                const int boneId = submesh == 0 ? static_cast<int>(random() % 4) - 1
                                                : static_cast<int>(random() % 2);
                if (submesh != 5) {
                    vertex.influences.push_back(MakeInfluence(boneId, 0.5f * (unit(random) + 1.0f),
                                                              randomVector(5.0f),
                                                              randomVector(1.0f)));
                    continue;
                }
                const float weight = run == 0 ? 1.0f : 0.5f * (unit(random) + 1.0f);
                const KynVector normal = i % 13 == 0 ? KynVector(0, 0, 0) : randomVector(1.0f);
                vertex.influences.push_back(
                    MakeInfluence(boneId, weight, randomVector(5.0f), normal));
            }
        }
    }
    core.GetCoreMesh(0)->coreSubmeshes[5].lodCount = 600;
    renderer->AttachMesh(0);
    ASSERT_TRUE(renderer->BeginRendering());
    const KynSkeleton& skeleton = *model->GetSkeleton();
    for (float level : {1.0f, 0.25f}) {
        renderer->SetLodLevel(level);
        for (int submesh = 0; submesh < kSubmeshes; ++submesh) {
            SCOPED_TRACE("submesh " + std::to_string(submesh));
            ASSERT_TRUE(renderer->SelectMeshSubmesh(0, submesh));
            const Skinned got = SkinSelectedAsPortable(*renderer);
            const auto& vertices = core.GetCoreMesh(0)->coreSubmeshes[submesh].vertices;
            const size_t count = got.positions.size();
            ASSERT_EQ(count, static_cast<size_t>(
                                 renderer->GetMesh(0)->GetSubmesh(submesh)->GetVertexCount()));
            if (submesh == 5) {
                EXPECT_EQ(count, level == 1.0f ? 1305u : 855u);
            }
            for (size_t i = 0; i < count; ++i) {
                float sum[3] = {0, 0, 0}, normal[3] = {0, 0, 0};
                for (const Influence& influence : vertices[i].influences) {
                    if (skeleton.GetBone(influence.boneId) == nullptr) continue;
                    const KynBone& bone = *skeleton.GetBone(influence.boneId);
                    KynVector p = influence.position;
                    p.Rotate(bone.GetAbsoluteRotation());
                    p.Add(bone.GetAbsoluteTranslation());
                    KynVector n = influence.normal;
                    n.Rotate(bone.GetAbsoluteRotation());
                    const float pc[] = {p.x, p.y, p.z}, nc[] = {n.x, n.y, n.z};
                    for (int c = 0; c < 3; ++c) {
                        sum[c] = static_cast<float>(sum[c] + double(influence.weight) * pc[c]);
                        normal[c] =
                            static_cast<float>(normal[c] + double(influence.weight) * nc[c]);
                    }
                }
                const double length2 = double(normal[0]) * normal[0] +
                                       double(normal[1]) * normal[1] +
                                       double(normal[2]) * normal[2];
                const float s =
                    length2 == 0.0 ? 0.0f : static_cast<float>(1.0 / std::sqrt(length2));
                const float position[] = {got.positions[i].x, got.positions[i].y,
                                          got.positions[i].z};
                const float gotNormal[] = {got.normals[i].x, got.normals[i].y, got.normals[i].z};
                for (int c = 0; c < 3; ++c) {
                    // The rotation rounds once instead of twice: within a few
                    // units of the last place of the vector's size.
                    EXPECT_NEAR(position[c], sum[c], 1e-5f) << submesh << " " << i;
                    EXPECT_NEAR(gotNormal[c], static_cast<float>(normal[c] * double(s)), 1e-6f)
                        << submesh << " " << i;
                }
            }
        }
    }
}

// x with m^T x = n, by elimination with pivoting: the inverse transpose
// applied to n, worked out apart from the cofactors the frames use.
KynVector SolveTransposed(const KynBoneLinear& linear, const KynVector& n) {
    double a[3][4];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) a[r][c] = linear.rows[c][r];
        a[r][3] = r == 0 ? n.x : r == 1 ? n.y : n.z;
    }
    for (int k = 0; k < 3; ++k) {
        int pivot = k;
        for (int r = k + 1; r < 3; ++r)
            if (std::fabs(a[r][k]) > std::fabs(a[pivot][k])) pivot = r;
        std::swap(a[k], a[pivot]);
        for (int r = 0; r < 3; ++r) {
            if (r == k) continue;
            const double f = a[r][k] / a[k][k];
            for (int c = k; c < 4; ++c) a[r][c] -= f * a[k][c];
        }
    }
    return KynVector(static_cast<float>(a[0][3] / a[0][0]), static_cast<float>(a[1][3] / a[1][1]),
                     static_cast<float>(a[2][3] / a[2][2]));
}

// Affine frames (non-uniform, mirrored and sheared linear parts beside a
// rigid bone) through the frames and skin jobs: position = sum of w (M p +
// T), normal = the sum of w M^-T n at unit length, on every path the
// portable path's floats. Without an affine bone the normal frames change
// no float.
TEST_P(SkinningPathTest, AffineFramesGiveTheFormulaAndThePortableFloats) {
    std::mt19937 random(23);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    auto randomVector = [&](float size) {
        return KynVector(size * unit(random), size * unit(random), size * unit(random));
    };
    constexpr int kBones = 3;
    std::vector<KynBoneTransform> model(kBones);
    std::vector<KynBoneLinear> linears(kBones);
    for (int b = 0; b < kBones; ++b) {
        model[b].translation = randomVector(10.0f);
        const KynQuaternion q(unit(random), unit(random), unit(random), unit(random));
        const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        model[b].rotation = KynQuaternion(q.x / length, q.y / length, q.z / length, q.w / length);
    }
    // Bone 1: its rotation times (2, 0.5, -1.5); bone 2: any matrix (a shear).
    double m[9];
    KynRotationMatrix(model[1].rotation, m);
    const float scale[3] = {2.0f, 0.5f, -1.5f};
    linears[1].affine = true;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            linears[1].rows[r][c] = static_cast<float>(m[3 * r + c] * scale[c]);
    linears[2].affine = true;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) linears[2].rows[r][c] = (r == c ? 1.5f : 0.0f) + unit(random);

    KynCoreSubmesh submesh;
    submesh.vertices.resize(1300);
    for (size_t i = 0; i < submesh.vertices.size(); ++i) {
        const int run = static_cast<int>(i / 7 + i / 50) % 4;
        const int count = run == 0 ? 1 : run == 1 ? 2 + static_cast<int>(i % 3) : 6;
        for (int k = 0; k < count; ++k) {
            const float weight = run == 0 ? 1.0f : 0.5f * (unit(random) + 1.0f);
            submesh.vertices[i].influences.push_back(
                MakeInfluence(static_cast<int>(random() % kBones), weight, randomVector(5.0f),
                              randomVector(1.0f)));
        }
    }
    submesh.Prepare(kBones);
    const KynSkinInfluences* layout = submesh.skinLayout.Get();
    ASSERT_NE(layout, nullptr);

    auto skin = [&](std::span<const KynBoneLinear> linearParts, TVertices& positions,
                    TNormals& normals) {
        std::vector<KynSkinFrame> frames(kBones), normalFrames(kBones);
        ASSERT_TRUE((KynSkinFramesJob{model, frames, true, linearParts, normalFrames}.Run()));
        positions.assign(submesh.vertices.size(), KynVector());
        normals.assign(submesh.vertices.size(), KynVector());
        KynSkinJob job{layout, frames, positions, normals};
        job.normalFrames = normalFrames;
        ASSERT_TRUE(job.Run());
    };
    TVertices positions, portablePositions;
    TNormals normals, portableNormals;
    skin(linears, positions, normals);
    {
        const LanePathScope scope(KynLanePath::Portable);
        skin(linears, portablePositions, portableNormals);
    }
    EXPECT_SAME_BITS(positions, portablePositions);
    EXPECT_SAME_BITS(normals, portableNormals);

    for (size_t i = 0; i < submesh.vertices.size(); ++i) {
        double sum[3] = {0, 0, 0}, normal[3] = {0, 0, 0};
        for (const Influence& influence : submesh.vertices[i].influences) {
            const int b = influence.boneId;
            const KynVector& p = influence.position;
            KynVector n = influence.normal;
            double mp[3];
            if (linears[b].affine) {
                for (int r = 0; r < 3; ++r)
                    mp[r] = double(linears[b].rows[r][0]) * p.x +
                            double(linears[b].rows[r][1]) * p.y +
                            double(linears[b].rows[r][2]) * p.z;
                n = SolveTransposed(linears[b], n);
            } else {
                KynVector rotated = p;
                rotated.Rotate(model[b].rotation);
                mp[0] = rotated.x, mp[1] = rotated.y, mp[2] = rotated.z;
                n.Rotate(model[b].rotation);
            }
            const double t[3] = {model[b].translation.x, model[b].translation.y,
                                 model[b].translation.z};
            const double nc[3] = {n.x, n.y, n.z};
            for (int c = 0; c < 3; ++c) {
                sum[c] += double(influence.weight) * (mp[c] + t[c]);
                normal[c] += double(influence.weight) * nc[c];
            }
        }
        const double length =
            std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        const float got[3] = {positions[i].x, positions[i].y, positions[i].z};
        const float gotNormal[3] = {normals[i].x, normals[i].y, normals[i].z};
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(got[c], sum[c], 1e-4) << i;
            EXPECT_NEAR(gotNormal[c], normal[c] / length, 1e-5) << i;
        }
    }

    // No affine bone: the normal frames give the floats of skinning without them.
    const std::vector<KynBoneLinear> rigid(kBones);
    skin(rigid, positions, normals);
    std::vector<KynSkinFrame> frames(kBones);
    ASSERT_TRUE((KynSkinFramesJob{model, frames}.Run()));
    TVertices plainPositions(submesh.vertices.size());
    TNormals plainNormals(submesh.vertices.size());
    ASSERT_TRUE((KynSkinJob{layout, frames, plainPositions, plainNormals}.Run()));
    EXPECT_SAME_BITS(positions, plainPositions);
    EXPECT_SAME_BITS(normals, plainNormals);
}

// With one full influence on a bone that does not turn, the weighted sum is
// the stored normal itself, so what comes back is exactly its scaling by
// the rounded 1 / length: on every path, at every position in a group.
TEST_P(SkinningPathTest, NormalsScaleByTheRoundedInverseLength) {
    PoseBone(0, KynVector(1, 2, 3), KynQuaternion(0, 0, 0, 1));
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-60, 60);
    auto& vertices = FirstSubmesh().vertices;
    vertices.resize(1031);
    for (size_t i = 0; i < vertices.size(); ++i) {
        const float scale = std::ldexp(1.0f, exponent(random));
        KynVector n(scale * unit(random), scale * unit(random), scale * unit(random));
        if (i % 97 == 0) n = KynVector(0, 0, 0);
        vertices[i].influences = {MakeInfluence(0, 1.0f, {0, 0, 0}, n)};
    }
    renderer->AttachMesh(0);
    ASSERT_TRUE(renderer->BeginRendering());
    TVertices positions;
    TNormals normals, bothNormals;
    renderer->GetNormals(normals);
    renderer->GetVerticesAndNormals(positions, bothNormals);
    ASSERT_EQ(normals.size(), vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i) {
        const KynVector& n = vertices[i].influences[0].normal;
        const double length2 = double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z;
        const double s = length2 == 0.0 ? 0.0 : static_cast<float>(1.0 / std::sqrt(length2));
        const KynVector expected(static_cast<float>(n.x * s), static_cast<float>(n.y * s),
                                 static_cast<float>(n.z * s));
        EXPECT_SAME_BITS(normals[i], expected) << i;
        EXPECT_SAME_BITS(bothNormals[i], expected) << i;
    }
}

// The shader layout and palette, evaluated as a vertex shader does (in
// float), give GetVertices' and GetNormals' results within float rounding.
// Influences on missing bones are left out and vertices with more than four
// influences are named; the palette holds only the bones the submesh uses.
// Once rigid and once with bone 2 scaled non-uniformly and mirrored, so
// that its palette entry is its affine frame and its normal palette entry
// the inverse transpose of the frame's linear part.
TEST_F(RendererTest, ShaderSkinAgreesWithTheCpuPath) {
    for (const bool scaled : {false, true}) {
        SCOPED_TRACE(scaled ? "scaled" : "rigid");
        core.coreSkeleton = MakeSkeleton({-1, -1, -1});
        model = std::make_unique<KynModel>(&core);
        renderer = model->GetRenderer();
        PoseBone(0, KynVector(1, 2, 3), KynQuaternion(0.6f, 0, 0, 0.8f));
        PoseBone(2, KynVector(-4, 0.5f, 2), KynQuaternion(0, 0.28f, 0.96f, 0),
                 scaled ? KynVector(2, 0.5f, -1) : KynVector(1, 1, 1));
        auto& vertices = FirstSubmesh().vertices;
        vertices[0].influences = {MakeInfluence(2, 1.0f, {1, 2, 3}, {0, 0, 1})};
        vertices[1].influences = {MakeInfluence(0, 0.25f, {1, 0, 0}, {0, 1, 0}),
                                  MakeInfluence(7, 0.5f, {9, 9, 9}, {1, 0, 0}),  // no such bone
                                  MakeInfluence(2, 0.75f, {0, -2, 1}, {0.6f, 0.8f, 0})};
        vertices[2].influences.assign(5, MakeInfluence(0, 0.2f, {0.5f, 1, -1}, {1, 0, 0}));
        vertices[2].influences[4].weight = 0.0f;  // the fifth is left out
        renderer->AttachMesh(0);
        ASSERT_TRUE(renderer->BeginRendering());

        KynShaderSkin skin;
        TBonePalette palette, normalPalette;
        renderer->GetShaderSkin(skin);
        renderer->GetBonePalette(palette);
        renderer->GetNormalPalette(normalPalette);
        EXPECT_EQ(skin.paletteBoneIds, (std::vector<int32_t>{0, 2}));
        EXPECT_EQ(skin.overflowing, (std::vector<int32_t>{2}));
        ASSERT_EQ(skin.vertices.size(), 3u);
        ASSERT_EQ(palette.size(), 2u);
        ASSERT_EQ(normalPalette.size(), 2u);
        EXPECT_EQ(skin.vertices[1].influences[1].paletteIndex, 1.0f);
        EXPECT_EQ(skin.vertices[1].influences[2].weight, 0.0f);
        const KynBoneLinear& linear = model->GetSkeleton()->GetBone(2)->GetAbsoluteLinear();
        EXPECT_EQ(linear.affine, scaled);
        for (int c = 0; c < 3; ++c) {
            for (int l = 0; l < 3; ++l) {
                // Without scale the normal palette is the rotation, as the
                // bone palette; with it the bone palette holds the frame.
                EXPECT_EQ(scaled ? linear.rows[c][l] : normalPalette[1].rows[c][l],
                          palette[1].rows[c][l]);
            }
            EXPECT_EQ(normalPalette[1].rows[c][3], 0.0f);
        }

        TVertices positions;
        TNormals normals;
        renderer->GetVertices(positions);
        renderer->GetNormals(normals);
        for (size_t i = 0; i < skin.vertices.size(); ++i) {
            float position[3] = {0, 0, 0}, normal[3] = {0, 0, 0};
            for (const KynShaderInfluence& influence : skin.vertices[i].influences) {
                const size_t entry = static_cast<size_t>(influence.paletteIndex);
                for (int c = 0; c < 3; ++c) {
                    const float* row = palette[entry].rows[c];
                    const float* normalRow = normalPalette[entry].rows[c];
                    position[c] += influence.weight * (row[0] * influence.position[0] +
                                                       row[1] * influence.position[1] +
                                                       row[2] * influence.position[2] + row[3]);
                    normal[c] += influence.weight * (normalRow[0] * influence.normal[0] +
                                                     normalRow[1] * influence.normal[1] +
                                                     normalRow[2] * influence.normal[2]);
                }
            }
            const float length =
                std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
            const float cpu[] = {positions[i].x, positions[i].y, positions[i].z};
            const float cpuNormal[] = {normals[i].x, normals[i].y, normals[i].z};
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(position[c], cpu[c], 1e-5f) << i << " " << c;
                EXPECT_NEAR(normal[c] / length, cpuNormal[c], 1e-6f) << i << " " << c;
            }
        }
        if (scaled) {
            // Vertex 0 hangs from bone 2 alone: M p + T, and M^-T n.
            double m[9];
            KynRotationMatrix(KynQuaternion(0, 0.28f, 0.96f, 0), m);
            const double p[3] = {1 * 2.0, 2 * 0.5, 3 * -1.0}, t[3] = {-4, 0.5, 2};
            const float got[3] = {positions[0].x, positions[0].y, positions[0].z};
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(got[c],
                            m[3 * c] * p[0] + m[3 * c + 1] * p[1] + m[3 * c + 2] * p[2] + t[c],
                            1e-5);
            // A rotation's inverse transpose is itself, a scale's the
            // inverse: n = (0, 0, 1) becomes R (0, 0, -1), at unit length.
            const float gotNormal[3] = {normals[0].x, normals[0].y, normals[0].z};
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(gotNormal[c], -m[3 * c + 2], 1e-6);
        }

        renderer->EndRendering();
        renderer->GetShaderSkin(skin);
        renderer->GetBonePalette(palette);
        renderer->GetNormalPalette(normalPalette);
        EXPECT_TRUE(skin.vertices.empty() && skin.paletteBoneIds.empty() && palette.empty() &&
                    normalPalette.empty());
    }
}

// A translation that is not finite spoils the positions it moves but not the
// normals, in the one-pass call as in GetNormals; and with nothing selected
// the one-pass call empties both arrays.
TEST_P(SkinningPathTest, OnePassKeepsNormalsClearOfTranslations) {
    PoseBone(0, KynVector(INFINITY, 0, 0), KynQuaternion(0, 0, 0, 1));
    PoseBone(1, KynVector(NAN, 1, 2), KynQuaternion(0, 0, 0, 1));
    for (Vertex& vertex : FirstSubmesh().vertices)
        vertex.influences = {MakeInfluence(0, 0.5f, {1, 2, 3}, {0, 3, 4}),
                             MakeInfluence(1, 0.5f, {1, 2, 3}, {0, 3, 4})};
    renderer->AttachMesh(0);
    TVertices positions(5);
    TNormals normals(5);
    renderer->GetVerticesAndNormals(positions, normals);
    EXPECT_TRUE(positions.empty() && normals.empty());

    ASSERT_TRUE(renderer->BeginRendering());
    renderer->GetVerticesAndNormals(positions, normals);
    ASSERT_EQ(normals.size(), 3u);
    for (const KynVector& n : normals) {
        EXPECT_EQ(n.x, 0.0f);
        EXPECT_FLOAT_ROUNDING(n.y, 0.6f);
        EXPECT_FLOAT_ROUNDING(n.z, 0.8f);
    }
    EXPECT_TRUE(std::isnan(positions[0].x));
}

// A group whose vertex ids follow each other ends just before a vertex of
// a group skinned earlier (the rigid ones come first): storing the group's
// last vertex must leave that neighbour as it was.
TEST_P(SkinningPathTest, GroupEndingBeforeAnEarlierGroupLeavesItsNeighbour) {
    PoseBone(0, KynVector(1, 2, 3), KynQuaternion(0.6f, 0.0f, 0.0f, 0.8f));
    PoseBone(1, KynVector(-4, 5, 6), KynQuaternion(0.0f, 0.8f, 0.0f, 0.6f));
    // Submesh s: six vertices of 2 (s = 0) or 4 (s = 1) influences, then a
    // rigid one.
    auto& submeshes = core.GetCoreMesh(0)->coreSubmeshes;
    submeshes.resize(2);
    for (int s = 0; s < 2; ++s) {
        const int count = 2 + 2 * s;
        auto& vertices = submeshes[s].vertices;
        vertices.resize(7);
        for (int i = 0; i < 6; ++i) {
            vertices[i].influences.clear();
            for (int k = 0; k < count; ++k)
                vertices[i].influences.push_back(MakeInfluence(
                    k % 2, 1.0f / count, KynVector(i + 1.0f, k - 2.0f, 0.5f), {0, 1, 0}));
        }
        vertices[6].influences = {MakeInfluence(1, 1.0f, {7, 8, 9}, {1, 0, 0})};
    }
    renderer->AttachMesh(0);
    ASSERT_TRUE(renderer->BeginRendering());
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE("submesh " + std::to_string(s));
        ASSERT_TRUE(renderer->SelectMeshSubmesh(0, s));
        SkinSelectedAsPortable(*renderer);
    }
}

// The renderer keeps the bone frames of a pose for the submeshes that
// follow; whatever changes the bones' absolute transforms in between must be
// seen by the next skinning call, of any kind, float for float as by a
// renderer that never skinned before.
TEST(RendererPoseChangesTest, NoSkinningCallUsesFramesOfAnEarlierPose) {
    using kyninstance::Key;
    using kyninstance::MakeAnimation;
    using kyninstance::MakeTrack;
    KynCoreModel core("dummy");
    // A chain of three bones, one up from the other; the animation carries
    // the root along -y (taken out again by root motion) and bends the
    // middle.
    core.coreSkeleton = MakeSkeleton({-1, 0, 1});
    for (KynCoreBone& bone : core.coreSkeleton->coreBones) bone.translation = KynVector(0, 0, 1);
    core.coreSkeleton->ComputeAbsoluteTransforms();
    const KynQuaternion bent(0.6f, 0, 0, 0.8f);
    core.AddCoreAnimation(
        MakeAnimation(1.0f, {MakeTrack(0, {{0.0f, {0, 0, 1}}, {1.0f, {0, -2, 1}}}),
                             MakeTrack(1, {{0.0f, {0, 0, 1}}, {1.0f, {0, 0, 1}, bent}})}));
    // Two submeshes: one vertex on each bone, and one shared by the last two.
    auto mesh = std::make_unique<KynCoreMesh>();
    mesh->coreSubmeshes.resize(2);
    for (KynCoreSubmesh& submesh : mesh->coreSubmeshes) {
        submesh.vertices.resize(4);
        for (int bone = 0; bone < 3; ++bone)
            submesh.vertices[bone].influences = {
                MakeInfluence(bone, 1.0f, {0.5f, 0.25f * bone, 0}, {0, 0.6f, 0.8f})};
        submesh.vertices[3].influences = {MakeInfluence(1, 0.5f, {1, 0, 0}, {1, 0, 0}),
                                          MakeInfluence(2, 0.5f, {0, 1, 0}, {0, 1, 0})};
    }
    core.AddCoreMesh(std::move(mesh));
    KynModel model(&core);
    ASSERT_TRUE(model.SetRootMotion(0));
    model.GetMixer()->BlendCycle(0, 1.0f, 0.0f);
    model.Update(0.25f);
    KynSkeleton& skeleton = *model.GetSkeleton();
    KynRenderer& renderer = *model.GetRenderer();
    ASSERT_TRUE(renderer.AttachMesh(0));

    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"a pose pass with root motion", [&] { model.Update(0.25f); }},
        {"a relative rotation, then its subtree",
         [&] {
             skeleton.GetBone(1)->SetRotation(KynQuaternion(0, 0.28f, 0, 0.96f));
             skeleton.GetBone(1)->ComputeAbsoluteTransform();
         }},
        {"a relative translation, then every bone",
         [&] {
             skeleton.GetBone(0)->SetTranslation(KynVector(3, 0, 1));
             skeleton.ComputeAbsoluteTransforms();
         }},
        {"a sample blended into the layer, which lives in the absolute pair",
         [&] {
             skeleton.GetBone(2)->ResetWeights();
             skeleton.GetBone(2)->BlendSample(1.0f, KynVector(7, 7, 7), bent);
         }},
        {"the rest pose", [&] { skeleton.SetRestPose(); }},
        {"two-bone IK",
         [&] {
             ASSERT_TRUE(KynSolveTwoBoneIK(skeleton, 2, KynVector(0.5f, 0.5f, 1.2f),
                                           KynVector(0, 1, 1), false));
         }},
        {"look-at",
         [&] {
             ASSERT_TRUE(KynLookAt(skeleton, 1, {1, 1, 5}, {0, 0, 1}, 1.0f));
         }},
        {"a translation that is not finite",
         [&] {
             skeleton.GetBone(0)->SetTranslation(KynVector(INFINITY, 0, 0));
             skeleton.ComputeAbsoluteTransforms();
         }},
        {"finite again", [&] { model.Update(0.25f); }},
    };
    ASSERT_TRUE(renderer.BeginRendering());
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        // Frames made for the pose before the change.
        TVertices positions;
        TNormals normals;
        ASSERT_TRUE(renderer.SelectMeshSubmesh(0, 0));
        renderer.GetVerticesAndNormals(positions, normals);
        c.change();
        for (int s = 0; s < 2; ++s) {
            ASSERT_TRUE(renderer.SelectMeshSubmesh(0, s));
            const Skinned got = SkinSelected(renderer);
            KynRenderer fresh(&model);
            ASSERT_TRUE(fresh.AttachMesh(0));
            ASSERT_TRUE(fresh.SelectMeshSubmesh(0, s));
            const Skinned expected = SkinSelected(fresh);
            EXPECT_SAME_BITS(got.positions, expected.positions) << s;
            EXPECT_SAME_BITS(got.normals, expected.normals) << s;
        }
    }
}

// A weight that is not finite spoils its vertex's normal, all three
// components NaN, on every path and in whatever lane of a vector the vertex
// lies; its neighbours keep the portable path's floats.
TEST_P(SkinningPathTest, WeightsThatAreNotFiniteGiveNaNNormals) {
    PoseBone(0, KynVector(1, 2, 3), KynQuaternion(0.6f, 0.0f, 0.0f, 0.8f));
    PoseBone(1, KynVector(-4, 5, 6), KynQuaternion(0.0f, 0.8f, 0.0f, 0.6f));
    const float weights[] = {INFINITY, 0.5f, -INFINITY, 0.25f, NAN, 0.75f};
    auto& vertices = FirstSubmesh().vertices;
    vertices.resize(4 * std::size(weights));
    for (size_t i = 0; i < vertices.size(); ++i) {
        // Groups of one, two and three influences; the first takes the weight.
        const int count = 1 + static_cast<int>(i / std::size(weights)) % 3;
        vertices[i].influences.clear();
        for (int k = 0; k < count; ++k)
            vertices[i].influences.push_back(
                MakeInfluence(k % 2, k == 0 ? weights[i % std::size(weights)] : 0.5f,
                              KynVector(1.0f + i, -2.0f, 0.5f * k), KynVector(0.0f, 0.6f, 0.8f)));
    }
    renderer->AttachMesh(0);
    ASSERT_TRUE(renderer->BeginRendering());
    const Skinned got = SkinSelected(*renderer);
    Skinned portable;
    {
        const LanePathScope scope(KynLanePath::Portable);
        portable = SkinSelected(*renderer);
    }
    ASSERT_EQ(got.normals.size(), vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i) {
        const KynVector& n = got.normals[i];
        if (std::isfinite(vertices[i].influences[0].weight)) {
            EXPECT_SAME_BITS(n, portable.normals[i]) << i;
            EXPECT_SAME_BITS(got.positions[i], portable.positions[i]) << i;
        } else {
            EXPECT_TRUE(std::isnan(n.x) && std::isnan(n.y) && std::isnan(n.z)) << i;
            EXPECT_TRUE(std::isnan(portable.normals[i].x)) << i;
        }
    }
}

TEST(RendererWithoutSkeletonTest, InfluencesNameNoBone) {
    KynCoreModel core("dummy");
    auto mesh = std::make_unique<KynCoreMesh>();
    mesh->coreSubmeshes.resize(1);
    mesh->coreSubmeshes[0].vertices.resize(1);
    mesh->coreSubmeshes[0].vertices[0].influences = {MakeInfluence(0, 1.0f, {1, 2, 3}, {0, 1, 0})};
    core.AddCoreMesh(std::move(mesh));
    KynModel model(&core);
    ASSERT_TRUE(model.GetRenderer()->AttachMesh(0));
    ASSERT_TRUE(model.GetRenderer()->BeginRendering());
    TVertices positions;
    model.GetRenderer()->GetVertices(positions);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].x, 0.0f);
}

}  // namespace
