// SPDX-License-Identifier: MIT
// Float skinning (KynSkinPrecision::Float) against the exact skinning of the
// same frames, on every lane path, with rigid and affine frames.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <span>
#include <vector>

#include "instance_fixture.h"
#include "kynema/coremesh.h"
#include "kynema/internal/skinlayout.h"
#include "kynema/jobs.h"
#include "kynema/model.h"
#include "kynema/renderer.h"
#include "lane_path.h"
#include "tolerance.h"

namespace {

constexpr int kBones = 5;

// Random bones (bone 3 scaled, mirrored on one axis; bone 4 sheared) and a
// submesh whose vertices make every kind of group: rigid, one to four
// influences and six, in runs short enough that each group's last vectors
// are partly filled.
struct Rig {
    std::vector<KynBoneTransform> model = std::vector<KynBoneTransform>(kBones);
    std::vector<KynBoneLinear> linears = std::vector<KynBoneLinear>(kBones);
    KynCoreSubmesh submesh;

    Rig() {
        std::mt19937 random(5);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        auto vector = [&](float size) {
            return KynVector(size * unit(random), size * unit(random), size * unit(random));
        };
        for (KynBoneTransform& bone : model) {
            bone.translation = vector(20.0f);
            const KynQuaternion q(unit(random), unit(random), unit(random), unit(random));
            const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
            bone.rotation = KynQuaternion(q.x / length, q.y / length, q.z / length, q.w / length);
        }
        linears[3].affine = true;
        linears[4].affine = true;
        const float scale[3] = {2.0f, 0.5f, -1.5f};
        for (int r = 0; r < 3; ++r) {
            KynVector axis(r == 0, r == 1, r == 2);
            axis.Rotate(model[3].rotation);
            const float column[3] = {axis.x, axis.y, axis.z};
            for (int c = 0; c < 3; ++c) {
                linears[3].rows[c][r] = column[c] * scale[r];
                linears[4].rows[r][c] = (r == c ? 1.2f : 0.0f) + 0.4f * unit(random);
            }
        }
        submesh.vertices.resize(1003);
        for (size_t i = 0; i < submesh.vertices.size(); ++i) {
            const int kind = static_cast<int>(i / 9 + i / 61) % 6;
            const int count = kind == 5 ? 6 : kind + 1;
            for (int k = 0; k < count; ++k) {
                Influence influence;
                influence.boneId = static_cast<int>(random() % kBones);
                influence.weight = kind == 0 ? 1.0f : 0.05f + 0.5f * (unit(random) + 1.0f);
                influence.position = vector(8.0f);
                influence.normal = vector(1.0f);
                submesh.vertices[i].influences.push_back(influence);
            }
        }
        submesh.Prepare(kBones);
    }

    // The frames, rigid (the rotations) or with the affine bones.
    void Frames(bool affine, std::vector<KynSkinFrame>& frames,
                std::vector<KynSkinFrame>& normalFrames) const {
        frames.assign(kBones, KynSkinFrame());
        normalFrames.assign(kBones, KynSkinFrame());
        KynSkinFramesJob job{model, frames};
        if (affine) {
            job.linears = linears;
            job.normalFrames = normalFrames;
        }
        ASSERT_TRUE(job.Run());
    }
};

struct Skinned {
    TVertices positions;
    TNormals normals;
};

// Positions and normals through one job (or one job each with `apart`).
Skinned Skin(const Rig& rig, bool affine, KynSkinPrecision precision, bool apart) {
    std::vector<KynSkinFrame> frames, normalFrames;
    rig.Frames(affine, frames, normalFrames);
    const size_t count = rig.submesh.vertices.size();
    Skinned out{TVertices(count), TNormals(count)};
    KynSkinJob job{rig.submesh.skinLayout.Get(), frames};
    job.precision = precision;
    if (affine) job.normalFrames = normalFrames;
    if (apart) {
        KynSkinJob positions = job, normals = job;
        positions.positions = out.positions;
        normals.normals = out.normals;
        EXPECT_TRUE(positions.Run());
        EXPECT_TRUE(normals.Run());
    } else {
        job.positions = out.positions;
        job.normals = out.normals;
        EXPECT_TRUE(job.Run());
    }
    return out;
}

double Length(double x, double y, double z) {
    return std::sqrt(x * x + y * y + z * z);
}

class FloatSkinningTest : public ::testing::TestWithParam<KynLanePath> {
  protected:
    void SetUp() override {
        if (!path.Offered()) GTEST_SKIP() << "not offered by this processor";
    }
    const LanePathScope path{GetParam()};
    const Rig rig;
};

INSTANTIATE_TEST_SUITE_P(Paths, FloatSkinningTest, kLanePaths, LanePathName);

// Every component within 1e-5 of the exact one, relative to the size of the
// terms the vertex sums: positions to the sum over its influences of |w| (|T|
// + |M p|), the largest a sum of them can be; normals to the sum of the
// |w N n| over the length of their sum (a short sum of long terms is where
// bringing it to unit length magnifies what the sum rounded).
TEST_P(FloatSkinningTest, WithinOneInAHundredThousandOfTheExactFloats) {
    for (bool affine : {false, true}) {
        SCOPED_TRACE(affine ? "affine frames" : "rigid frames");
        std::vector<KynSkinFrame> frames, normalFrames;
        rig.Frames(affine, frames, normalFrames);
        const Skinned exact = Skin(rig, affine, KynSkinPrecision::Exact, false);
        const Skinned got = Skin(rig, affine, KynSkinPrecision::Float, false);
        double worstPosition = 0, worstNormal = 0;
        for (size_t v = 0; v < rig.submesh.vertices.size(); ++v) {
            double size = 0, normalSize = 0, normal[3] = {0, 0, 0};
            for (const Influence& influence : rig.submesh.vertices[v].influences) {
                const KynSkinFrame& frame = frames[influence.boneId];
                const KynSkinFrame& normalFrame =
                    (affine ? normalFrames : frames)[influence.boneId];
                const float* p = &influence.position.x;
                const float* n = &influence.normal.x;
                double mp[3], nn[3];
                for (int c = 0; c < 3; ++c) {
                    mp[c] =
                        frame.rows[c][0] * p[0] + frame.rows[c][1] * p[1] + frame.rows[c][2] * p[2];
                    nn[c] = influence.weight *
                            (normalFrame.rows[c][0] * n[0] + normalFrame.rows[c][1] * n[1] +
                             normalFrame.rows[c][2] * n[2]);
                    normal[c] += nn[c];
                }
                size += std::fabs(influence.weight) *
                        (Length(frame.rows[0][3], frame.rows[1][3], frame.rows[2][3]) +
                         Length(mp[0], mp[1], mp[2]));
                normalSize += Length(nn[0], nn[1], nn[2]);
            }
            const double normalScale = normalSize / Length(normal[0], normal[1], normal[2]);
            const float* e = &exact.positions[v].x;
            const float* f = &got.positions[v].x;
            const float* en = &exact.normals[v].x;
            const float* fn = &got.normals[v].x;
            for (int c = 0; c < 3; ++c) {
                worstPosition = std::max(worstPosition, std::fabs(double(f[c]) - e[c]) / size);
                worstNormal = std::max(worstNormal, std::fabs(double(fn[c]) - en[c]) / normalScale);
            }
        }
        EXPECT_LE(worstPosition, 1e-5);
        EXPECT_LE(worstNormal, 1e-5);
        // Not the exact floats: the test would not see float skinning left
        // undone.
        EXPECT_GT(worstPosition, 0.0);
    }
}

// The same floats with positions and normals in one job or one each, and
// for any split of the vertices into ranges; AVX-512 gives AVX2's floats
// (both fuse each product with its sum, the portable path rounds it).
TEST_P(FloatSkinningTest, GivesTheSameFloatsInOneJobApartAndInRanges) {
    for (bool affine : {false, true}) {
        SCOPED_TRACE(affine ? "affine frames" : "rigid frames");
        const Skinned got = Skin(rig, affine, KynSkinPrecision::Float, false);
        const Skinned apart = Skin(rig, affine, KynSkinPrecision::Float, true);
        EXPECT_SAME_BITS(apart.positions, got.positions);
        EXPECT_SAME_BITS(apart.normals, got.normals);
        if (GetParam() == KynLanePath::Avx512) {
            const LanePathScope avx2(KynLanePath::Avx2);
            const Skinned reference = Skin(rig, affine, KynSkinPrecision::Float, false);
            EXPECT_SAME_BITS(got.positions, reference.positions);
            EXPECT_SAME_BITS(got.normals, reference.normals);
        }

        std::vector<KynSkinFrame> frames, normalFrames;
        rig.Frames(affine, frames, normalFrames);
        const size_t count = rig.submesh.vertices.size();
        Skinned ranges{TVertices(count), TNormals(count)};
        for (auto [first, end] : {std::pair{0, 1}, {1, 122}, {122, 123}, {123, 777}, {777, -1}}) {
            KynSkinJob job{
                rig.submesh.skinLayout.Get(), frames, ranges.positions, ranges.normals, first, end};
            if (affine) job.normalFrames = normalFrames;
            job.precision = KynSkinPrecision::Float;
            EXPECT_TRUE(job.Run());
        }
        EXPECT_SAME_BITS(ranges.positions, got.positions);
        EXPECT_SAME_BITS(ranges.normals, got.normals);
    }
}

// The renderer's getters with Float give the skin job's floats from the
// pose's frames, and Exact again afterwards.
TEST_P(FloatSkinningTest, RendererSkinsAtItsPrecision) {
    KynCoreModel core("float");
    core.coreSkeleton = kyninstance::MakeSkeleton(std::vector<int>(kBones, -1));
    auto mesh = std::make_unique<KynCoreMesh>();
    mesh->coreSubmeshes.push_back(rig.submesh);
    core.AddCoreMesh(std::move(mesh));
    KynModel model(&core);
    for (int b = 0; b < kBones; ++b) {
        KynBone& bone = *model.GetSkeleton()->GetBone(b);
        bone.ResetWeights();
        bone.BlendSample(1.0f, rig.model[b].translation, rig.model[b].rotation);
        bone.CommitLayer();
        bone.ComputeAbsoluteTransform();
    }
    KynRenderer& renderer = *model.GetRenderer();
    ASSERT_TRUE(renderer.AttachMesh(0));
    ASSERT_TRUE(renderer.BeginRendering());
    EXPECT_EQ(renderer.GetSkinPrecision(), KynSkinPrecision::Exact);
    auto getters = [&](Skinned& out) {
        TVertices positions;
        TNormals normals;
        renderer.GetVertices(out.positions);
        renderer.GetNormals(out.normals);
        renderer.GetVerticesAndNormals(positions, normals);
        EXPECT_SAME_BITS(positions, out.positions);
        EXPECT_SAME_BITS(normals, out.normals);
    };
    Skinned got, exact;
    renderer.SetSkinPrecision(KynSkinPrecision::Float);
    getters(got);
    ASSERT_EQ(got.positions.size(), rig.submesh.vertices.size());
    const Skinned expected = Skin(rig, false, KynSkinPrecision::Float, false);
    EXPECT_SAME_BITS(got.positions, expected.positions);
    EXPECT_SAME_BITS(got.normals, expected.normals);
    renderer.SetSkinPrecision(KynSkinPrecision::Exact);
    getters(exact);
    const Skinned expectedExact = Skin(rig, false, KynSkinPrecision::Exact, false);
    EXPECT_SAME_BITS(exact.positions, expectedExact.positions);
    EXPECT_SAME_BITS(exact.normals, expectedExact.normals);
}

TEST(FloatSkinning, ZeroNormalSumsStayZeroAndUnknownPrecisionIsRefused) {
    KynCoreSubmesh submesh;
    submesh.vertices.resize(3);
    Influence up;
    up.boneId = 0;
    up.weight = 1.0f;
    up.position = KynVector(1, 2, 3);
    up.normal = KynVector(0, 2, 0);
    Influence down = up;
    down.normal = KynVector(0, -2, 0);
    submesh.vertices[0].influences = {up, down};
    submesh.vertices[1].influences = {up};
    submesh.Prepare(1);
    std::vector<KynBoneTransform> model(1);
    model[0].rotation = KynQuaternion(0, 0, 0, 1);
    std::vector<KynSkinFrame> frames(1);
    ASSERT_TRUE((KynSkinFramesJob{model, frames}.Run()));
    TVertices positions(3);
    TNormals normals(3);
    KynSkinJob job{submesh.skinLayout.Get(), frames, positions, normals};
    job.precision = KynSkinPrecision::Float;
    ASSERT_TRUE(job.Run());
    EXPECT_EQ(normals[0].x, 0.0f);
    EXPECT_EQ(normals[0].y, 0.0f);
    EXPECT_EQ(normals[0].z, 0.0f);
    EXPECT_EQ(normals[1].y, 1.0f);
    EXPECT_EQ(positions[0].x, 2.0f);
    EXPECT_EQ(positions[0].z, 6.0f);

    job.precision = static_cast<KynSkinPrecision>(2);
    EXPECT_FALSE(job.Validate());
}

}  // namespace
