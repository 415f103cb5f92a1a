// SPDX-License-Identifier: MIT
// The rest pose on request, and bones found by name.
#include <gtest/gtest.h>

#include "instance_fixture.h"
#include "kynema/kynema.h"
#include "tolerance.h"

namespace {

using kyninstance::MakeClockAnimation;
using kyninstance::MakeSkeleton;

// Sine and cosine of 45 degrees, so a quaternion with kHalf in w and in one axis is a quarter turn
// about that axis.
constexpr float kHalf = 0.70710678f;

// root -> arm -> hand, and a second root; turned and moved so that every
// absolute transform differs from its relative one.
std::unique_ptr<KynCoreModel> MakeCore() {
    auto core = std::make_unique<KynCoreModel>("rest");
    // Each entry is the parent's index and -1 makes a root, so bone 3 stands apart from the chain
    // 0, 1, 2.
    core->coreSkeleton = MakeSkeleton({-1, 0, 1, -1});
    KynCoreBones& bones = core->coreSkeleton->coreBones;
    // The name "arm" appears twice, at bones 1 and 3, to give the name lookup a duplicate to
    // decide between.
    const char* names[] = {"root", "arm", "hand", "arm"};
    const KynVector translations[] = {{0, 0, 5}, {1, 0, 0}, {0, 2, 0}, {3, 3, 3}};
    const KynQuaternion rotations[] = {
        {0, 0, kHalf, kHalf}, {kHalf, 0, 0, kHalf}, {0, 0, 0, 1}, {0, kHalf, 0, kHalf}};
    for (size_t i = 0; i < bones.size(); ++i) {
        bones[i].name = names[i];
        bones[i].translation = translations[i];
        bones[i].rotation = rotations[i];
    }
    // Must follow the loop: the absolute transforms derive from the relative ones just set, and
    // the tests take them as the expected values.
    core->coreSkeleton->ComputeAbsoluteTransforms();
    core->AddCoreAnimation(MakeClockAnimation(1.0f, 2));
    return core;
}

void ExpectSame(const KynVector& actual, const KynVector& expected, int id) {
    EXPECT_FLOAT_EXACT(actual.x, expected.x) << id;
    EXPECT_FLOAT_EXACT(actual.y, expected.y) << id;
    EXPECT_FLOAT_EXACT(actual.z, expected.z) << id;
}

void ExpectSame(const KynQuaternion& actual, const KynQuaternion& expected, int id) {
    EXPECT_FLOAT_EXACT(actual.x, expected.x) << id;
    EXPECT_FLOAT_EXACT(actual.y, expected.y) << id;
    EXPECT_FLOAT_EXACT(actual.z, expected.z) << id;
    EXPECT_FLOAT_EXACT(actual.w, expected.w) << id;
}

// Compares the relative and the absolute pair of each listed bone exactly; the list lets a caller
// leave out bones that an animation has moved.
void ExpectRestPose(const KynSkeleton& skeleton, const KynCoreSkeleton& core,
                    const std::vector<int>& boneIds) {
    for (int id : boneIds) {
        const KynBone& bone = *skeleton.GetBone(id);
        const KynCoreBone& rest = core.coreBones[static_cast<size_t>(id)];
        ExpectSame(bone.GetTranslation(), rest.translation, id);
        ExpectSame(bone.GetRotation(), rest.rotation, id);
        ExpectSame(bone.GetAbsoluteTranslation(), rest.absoluteTranslation, id);
        ExpectSame(bone.GetAbsoluteRotation(), rest.absoluteRotation, id);
    }
}

TEST(RestPose, TakesTheCoreSkeletonsTransformsAndSurvivesAnEmptyPass) {
    const auto core = MakeCore();
    KynModel model(core.get());
    KynSkeleton& skeleton = *model.GetSkeleton();
    // Not posed until asked: a new instance holds all-zero transforms.
    ExpectSame(skeleton.GetBone(1)->GetAbsoluteTranslation(), KynVector(0, 0, 0), 1);

    skeleton.SetRestPose();
    ExpectRestPose(skeleton, *core->coreSkeleton, {0, 1, 2, 3});
    // The absolute pair is the core's, not the relative pair again.
    const KynVector& hand = skeleton.GetBone(2)->GetAbsoluteTranslation();
    // The hand's own z is 0. Its offset (0, 2, 0) turns to (0, 0, -2) under the arm's rotation,
    // and with the root's 5 it ends at z 3.
    EXPECT_NE(hand.z, skeleton.GetBone(2)->GetTranslation().z);
    for (const KynBone& bone : skeleton.GetBones()) {
        EXPECT_EQ(bone.GetLockedWeight(), 0.0f);
        EXPECT_EQ(bone.GetLayerWeight(), 0.0f);
    }

    // Nothing plays yet, so this pass has no samples to blend, and the whole pose must come out
    // unchanged.
    model.Update(0.25f);
    ExpectRestPose(skeleton, *core->coreSkeleton, {0, 1, 2, 3});

    // A cycle overwrites the bone it samples; the others keep their rest.
    ASSERT_TRUE(model.GetMixer()->BlendCycle(0, 1.0f, 0.0f));
    model.Update(0.0f);
    model.Update(0.5f);
    // Half a second into the clock animation bone 2 reads x 0.5, and its rest translation (0, 2,
    // 0) is gone. That is why the next check leaves bone 2 out.
    ExpectSame(skeleton.GetBone(2)->GetTranslation(), KynVector(0.5f, 0, 0), 2);
    ExpectRestPose(skeleton, *core->coreSkeleton, {0, 1, 3});
}

TEST(RestPose, WithoutBonesDoesNothing) {
    KynSkeleton skeleton(nullptr);
    skeleton.SetRestPose();
    EXPECT_EQ(skeleton.GetBoneCount(), 0);
}

TEST(BoneNames, FirstMatchOrMinusOne) {
    const auto core = MakeCore();
    // The match is exact: a different case, a trailing space or an empty string finds nothing, and
    // "arm" gives 1, the lower of its two ids.
    const std::pair<const char*, int> cases[] = {
        {"root", 0}, {"hand", 2}, {"arm", 1}, {"Arm", -1}, {"", -1}, {"hand ", -1},
    };
    for (const auto& [name, id] : cases)
        EXPECT_EQ(core->coreSkeleton->GetCoreBoneId(name), id) << name;
    EXPECT_EQ(KynCoreSkeleton().GetCoreBoneId("root"), -1);
}

}  // namespace
