// Scale at run time: the model frames of chains with scale (local = T R S,
// model = parent * local), the passes that come back to no scale, and the
// mixer blending scale with the translations' shares.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "instance_fixture.h"
#include "kynema/internal/skinning.h"
#include "kynema/kynema.h"
#include "tolerance.h"

namespace {

using kyninstance::MakeAnimation;
using kyninstance::MakeSkeleton;
using kyninstance::MakeTrack;

const float kHalf = static_cast<float>(std::sqrt(0.5));

// A 3 x 4 frame in double: p -> m p + t.
struct Frame {
    double m[3][3];
    double t[3];
};

// parent * (T R S) in double, from the library's rotation matrix.
Frame Compose(const Frame& parent, const KynVector& t, const KynQuaternion& q, const KynVector& s) {
    double r[9];
    KynRotationMatrix(q, r);
    const double scale[3] = {s.x, s.y, s.z}, local[3] = {t.x, t.y, t.z};
    Frame out;
    for (int i = 0; i < 3; ++i) {
        out.t[i] = parent.t[i];
        for (int k = 0; k < 3; ++k) out.t[i] += parent.m[i][k] * local[k];
        for (int j = 0; j < 3; ++j) {
            out.m[i][j] = 0.0;
            for (int k = 0; k < 3; ++k) out.m[i][j] += parent.m[i][k] * r[3 * k + j] * scale[j];
        }
    }
    return out;
}

constexpr Frame kIdentity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}};

void ExpectFrame(const KynBone& bone, const Frame& expected) {
    const KynVector& t = bone.GetAbsoluteTranslation();
    EXPECT_NEAR(t.x, expected.t[0], 1e-5);
    EXPECT_NEAR(t.y, expected.t[1], 1e-5);
    EXPECT_NEAR(t.z, expected.t[2], 1e-5);
    const KynBoneLinear& linear = bone.GetAbsoluteLinear();
    ASSERT_TRUE(linear.affine);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(linear.rows[i][j], expected.m[i][j], 1e-6);
}

struct Pose {
    KynVector translation;
    KynQuaternion rotation;
    KynVector scale;
};

void PoseAll(KynSkeleton& skeleton, const std::vector<Pose>& poses) {
    skeleton.ResetWeights();
    for (size_t b = 0; b < poses.size(); ++b)
        skeleton.GetBone(static_cast<int>(b))
            ->BlendSample(1.0f, poses[b].translation, poses[b].rotation, poses[b].scale);
    skeleton.CommitLayer();
    skeleton.ComputeAbsoluteTransforms();
}

// Bones 0 -> 1 -> 2 with a non-uniform root scale and a mirrored scale in
// the middle; bones 3 -> 4 without scale beside them. The chain with scale
// gives parent * (T R S) also to bone 2, whose own scale is 1; the chain
// without keeps the transforms of a skeleton without scale, float for float.
TEST(ScaleTest, ModelFramesAreParentTimesTranslationRotationScale) {
    auto core = MakeSkeleton({-1, 0, 1, -1, 3});
    KynSkeleton skeleton(core.get());
    EXPECT_FALSE(skeleton.HoldsScale());
    const std::vector<Pose> poses = {
        {{1, 2, 3}, {0, 0, kHalf, kHalf}, {1, 1, 1.3f}},
        {{0, 2, 0}, {kHalf, 0, 0, kHalf}, {2, -0.5f, 1}},
        {{1, 1, 0}, {0, 0.6f, 0, 0.8f}, {1, 1, 1}},
        {{4, 0, 0}, {0, 0.8f, 0, 0.6f}, {1, 1, 1}},
        {{0, 1, 1}, {0.6f, 0, 0, 0.8f}, {1, 1, 1}},
    };
    PoseAll(skeleton, poses);
    EXPECT_TRUE(skeleton.HoldsScale());
    Frame frame = kIdentity;
    for (int b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        frame = Compose(frame, poses[b].translation, poses[b].rotation, poses[b].scale);
        ExpectFrame(*skeleton.GetBone(b), frame);
        // The rotations compose as without scale.
        if (b > 0) {
            KynQuaternion rotation = poses[b].rotation;
            rotation.Multiply(skeleton.GetBone(b - 1)->GetAbsoluteRotation());
            EXPECT_SAME_BITS(skeleton.GetBone(b)->GetAbsoluteRotation(), rotation);
        }
    }
    EXPECT_SAME_BITS(skeleton.GetBone(2)->GetAbsoluteScale(), KynVector(2, -0.5f, 1.3f));

    KynSkeleton plain(core.get());
    std::vector<Pose> rigid = poses;
    for (Pose& pose : rigid) pose.scale = KynVector(1, 1, 1);
    PoseAll(plain, rigid);
    EXPECT_FALSE(plain.HoldsScale());
    for (int b = 3; b < 5; ++b) {
        EXPECT_FALSE(skeleton.GetBone(b)->GetAbsoluteLinear().affine);
        EXPECT_SAME_BITS(skeleton.GetBone(b)->GetAbsoluteTranslation(),
                         plain.GetBone(b)->GetAbsoluteTranslation());
        EXPECT_SAME_BITS(skeleton.GetBone(b)->GetAbsoluteRotation(),
                         plain.GetBone(b)->GetAbsoluteRotation());
    }

    // A pass with every scale 1 again: the skeleton is one without scale,
    // float for float.
    PoseAll(skeleton, rigid);
    EXPECT_FALSE(skeleton.HoldsScale());
    for (int b = 0; b < 5; ++b) {
        EXPECT_FALSE(skeleton.GetBone(b)->GetAbsoluteLinear().affine);
        EXPECT_SAME_BITS(skeleton.GetBone(b)->GetScale(), KynVector(1, 1, 1));
        EXPECT_SAME_BITS(skeleton.GetBone(b)->GetAbsoluteTranslation(),
                         plain.GetBone(b)->GetAbsoluteTranslation());
    }
}

// The core skeleton works out the rest frames by the same rule, and the
// rest pose takes them.
TEST(ScaleTest, RestPoseTakesTheCoreSkeletonsFrames) {
    auto core = MakeSkeleton({-1, 0});
    core->coreBones[0].translation = KynVector(0, 1, 0);
    core->coreBones[0].scale = KynVector(1, 1, 1.3f);
    core->coreBones[1].translation = KynVector(0, 0, 2);
    core->coreBones[1].rotation = KynQuaternion(0, kHalf, 0, kHalf);
    core->ComputeAbsoluteTransforms();
    const KynCoreBone& child = core->coreBones[1];
    EXPECT_NEAR(child.absoluteTranslation.z, 2.6f, 1e-6f);
    ASSERT_TRUE(child.absoluteLinear.affine);
    EXPECT_SAME_BITS(child.absoluteScale, KynVector(1, 1, 1.3f));

    KynSkeleton skeleton(core.get());
    EXPECT_TRUE(skeleton.HoldsScale());
    skeleton.SetRestPose();
    const Frame root = Compose(kIdentity, core->coreBones[0].translation,
                               core->coreBones[0].rotation, core->coreBones[0].scale);
    ExpectFrame(*skeleton.GetBone(1),
                Compose(root, child.translation, child.rotation, child.scale));
    EXPECT_SAME_BITS(skeleton.GetBone(0)->GetScale(), KynVector(1, 1, 1.3f));
    // The next pass recomputes the same frames from the relative pose.
    skeleton.ComputeAbsoluteTransforms();
    EXPECT_SAME_BITS(skeleton.GetBone(1)->GetAbsoluteTranslation(), child.absoluteTranslation);
}

// Two cycles on bone 1, one with scale keys and one with a constant scale,
// blended 3 : 1: the scales mix with the translations' shares. Bone 0's
// track holds no scale and brings its rest scale.
TEST(ScaleTest, MixerBlendsScaleAsTranslation) {
    KynCoreModel core("scaled");
    core.coreSkeleton = MakeSkeleton({-1, 0});
    core.coreSkeleton->coreBones[0].scale = KynVector(1, 1, 1.3f);
    core.coreSkeleton->ComputeAbsoluteTransforms();
    KynCoreTrack bounce = MakeTrack(1, {{0.0f, {0, 0, 0}}, {1.0f, {4, 0, 0}}});
    bounce.keyframeScales = {KynVector(1, 1, 1), KynVector(3, 1, 1)};
    const int first =
        core.AddCoreAnimation(MakeAnimation(2.0f, {MakeTrack(0, {{0.0f, {0, 0, 0}}}), bounce}));
    KynCoreTrack steady = MakeTrack(1, {{0.0f, {8, 0, 0}}});
    steady.keyframeScales = {KynVector(4, 4, 4)};
    const int second = core.AddCoreAnimation(MakeAnimation(2.0f, {steady}));
    KynModel model(&core);
    KynMixer& mixer = *model.GetMixer();
    ASSERT_TRUE(mixer.BlendCycle(first, 0.75f, 0.0f));
    ASSERT_TRUE(mixer.BlendCycle(second, 0.25f, 0.0f));
    model.Update(0.0f);
    model.Update(0.5f);
    const KynBone& bone = *model.GetSkeleton()->GetBone(1);
    // At 0.5 s the first gives x 2 and scale (2, 1, 1); a quarter of the way
    // to the second's x 8 and scale 4.
    EXPECT_FLOAT_ROUNDING(bone.GetTranslation().x, 3.5f);
    EXPECT_FLOAT_ROUNDING(bone.GetScale(), KynVector(2.5f, 1.75f, 1.75f));
    EXPECT_SAME_BITS(model.GetSkeleton()->GetBone(0)->GetScale(), KynVector(1, 1, 1.3f));
    EXPECT_FLOAT_ROUNDING(bone.GetAbsoluteScale(), KynVector(2.5f, 1.75f, 1.75f * 1.3f));
}

}  // namespace
