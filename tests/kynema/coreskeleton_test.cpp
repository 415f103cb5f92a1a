/*
 * Checks that a skeleton file loads its bones in file order and that loading also works out
 * absolute translations and rotations down from the roots. Tests describe bones as BoneRecord
 * values, SkeletonFile turns them into bytes, and Load hands these to the skeleton; the absolute
 * values are then ready without a further call. The later tests supply ids that loop, share
 * children or form a very long chain, which the walk over the bones must get through in bounded
 * time and stack.
 */
#include "kynema/coreskeleton.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.h"
#include "kynema/modelfile.h"
#include "tolerance.h"

namespace {

using kyntest::FileBytes;

const float kHalfRoot = static_cast<float>(std::sqrt(0.5));

// Parent and child ids are written as given and need not agree, which lets a test describe bones
// that form no tree. An explicit {} for the rotation uses KynQuaternion's own default, not the
// identity set here.
struct BoneRecord {
    std::string name;
    KynVector translation;
    KynQuaternion rotation = KynQuaternion(0.0f, 0.0f, 0.0f, 1.0f);
    int32_t parentId = -1;
    std::vector<int32_t> childIds;
};

std::vector<uint8_t> SkeletonFile(const std::vector<BoneRecord>& bones) {
    FileBytes file;
    file.Header(SkeletonFileMagic).Int32(static_cast<int32_t>(bones.size()));
    for (const BoneRecord& bone : bones) {
        // The length goes before the text and counts any nulls inside it, so a name may contain
        // them.
        file.Int32(static_cast<int32_t>(bone.name.size())).Text(bone.name);
        file.Floats({bone.translation.x, bone.translation.y, bone.translation.z});
        file.Floats({bone.rotation.x, bone.rotation.y, bone.rotation.z, bone.rotation.w});
        file.Int32(bone.parentId).Int32(static_cast<int32_t>(bone.childIds.size()));
        for (int32_t child : bone.childIds) file.Int32(child);
    }
    return file.bytes;
}

void Load(KynCoreSkeleton& skeleton, const std::vector<uint8_t>& bytes) {
    skeleton.LoadFromMemory("test.ksf", bytes);
}

TEST(CoreSkeletonTest, ReadsBonesAndRootsInFileOrder) {
    KynCoreSkeleton skeleton;
    Load(skeleton, SkeletonFile({{"root", {}, {}, -1, {1, 2}},
                                 {std::string("abc\0\0", 5), {}, {}, 0, {}},
                                 {"arm", {}, {}, 0, {}},
                                 {"second root", {}, {}, -1, {}}}));
    ASSERT_EQ(skeleton.coreBones.size(), 4u);
    // Bones 0 and 3 have parent -1, which makes them the roots.
    EXPECT_EQ(skeleton.rootCoreBoneIds, (Integers{0, 3}));
    EXPECT_EQ(skeleton.coreBones[1].name, std::string("abc\0\0", 5));
    EXPECT_EQ(skeleton.coreBones[0].childIds, (Integers{1, 2}));
    EXPECT_EQ(skeleton.coreBones[2].parentId, 0);
    EXPECT_EQ(skeleton.coreBones[2].coreSkeleton, &skeleton);
    EXPECT_EQ(skeleton.GetCoreBone(3), &skeleton.coreBones[3]);
}

TEST(CoreSkeletonTest, NoBones) {
    KynCoreSkeleton skeleton;
    Load(skeleton, SkeletonFile({}));
    EXPECT_TRUE(skeleton.coreBones.empty());
    EXPECT_TRUE(skeleton.rootCoreBoneIds.empty());
    EXPECT_EQ(skeleton.GetCoreBone(0), nullptr);
}

TEST(CoreSkeletonTest, AbsoluteTransforms) {
    const KynQuaternion quarterZ(0.0f, 0.0f, kHalfRoot, kHalfRoot);
    const KynQuaternion quarterX(kHalfRoot, 0.0f, 0.0f, kHalfRoot);
    KynCoreSkeleton skeleton;
    Load(skeleton, SkeletonFile({{"root", {1.0f, 0.0f, 0.0f}, quarterZ, -1, {1}},
                                 {"child", {0.0f, 1.0f, 0.0f}, quarterX, 0, {2}},
                                 {"grandchild", {0.0f, 0.0f, 1.0f}, {0, 0, 0, 1}, 1, {}}}));
    const KynCoreBone& root = skeleton.coreBones[0];
    EXPECT_FLOAT_EXACT(root.absoluteTranslation.x, 1.0f);
    EXPECT_FLOAT_EXACT(root.absoluteRotation.z, kHalfRoot);
    EXPECT_FLOAT_EXACT(root.absoluteRotation.w, kHalfRoot);

    const KynCoreBone& child = skeleton.coreBones[1];
    // The root's quarter turn takes the child's offset (0, 1, 0) to (1, 0, 0), and adding the
    // root's translation (1, 0, 0) gives (2, 0, 0).
    EXPECT_FLOAT_ROUNDING(child.absoluteTranslation, KynVector(2.0f, 0.0f, 0.0f));

    // The grandchild's offset goes through the child's rotation, then the
    // root's: its absolute rotation is own * parent's absolute.
    KynVector expected(0.0f, 0.0f, 1.0f);
    // The order matters: quarterX takes (0, 0, 1) to (0, 1, 0), quarterZ takes that to (1, 0, 0),
    // and the child's (2, 0, 0) makes it (3, 0, 0).
    expected.Rotate(quarterX);
    expected.Rotate(quarterZ);
    expected.Add(child.absoluteTranslation);
    const KynCoreBone& grandchild = skeleton.coreBones[2];
    EXPECT_FLOAT_ROUNDING(grandchild.absoluteTranslation, expected);
    // Compares the rotations by what they do to a vector, so the sign of the quaternion does not
    // matter. Three different components keep a swapped axis from going unnoticed.
    KynVector probe(0.3f, 0.5f, 0.7f), viaChain(0.3f, 0.5f, 0.7f);
    probe.Rotate(grandchild.absoluteRotation);
    viaChain.Rotate(quarterX);
    viaChain.Rotate(quarterZ);
    EXPECT_FLOAT_ROUNDING(probe, viaChain);
}

// Ids that do not form a tree load as they are; the walk stays inside the
// bone list and ends.
TEST(CoreSkeletonTest, WalkSurvivesIdsThatAreNoTree) {
    KynCoreSkeleton skeleton;
    Load(skeleton, SkeletonFile({
                       {"root", {1, 0, 0}, {0, 0, 0, 1}, -1, {1, 7, -3, 0}},  // self, out of range
                       {"loop", {0, 1, 0}, {0, 0, 0, 1}, 0, {2, 0}},          // back to the root
                       {"bad parent", {0, 0, 1}, {0, 0, 0, 1}, 9, {1}},
                       {"negative parent", {5, 5, 5}, {0, 0, 0, 1}, -2, {}},
                   }));
    // Only parent -1 makes a root; the bone with parent -2 is not listed.
    EXPECT_EQ(skeleton.rootCoreBoneIds, (Integers{0}));
    EXPECT_EQ(skeleton.coreBones[0].childIds, (Integers{1, 7, -3, 0}));
    EXPECT_FLOAT_ROUNDING(skeleton.coreBones[1].absoluteTranslation.x, 1.0f);
    EXPECT_FLOAT_ROUNDING(skeleton.coreBones[1].absoluteTranslation.y, 1.0f);
    // Bones whose parent is no bone keep their initial absolute transform.
    EXPECT_EQ(skeleton.coreBones[2].absoluteTranslation.z, 0.0f);
    // Nothing reaches this bone, so its own offset of 5 never enters the absolute value.
    EXPECT_EQ(skeleton.coreBones[3].absoluteTranslation.x, 0.0f);
    EXPECT_EQ(skeleton.GetCoreBone(-1), nullptr);
    EXPECT_EQ(skeleton.GetCoreBone(4), nullptr);
    // This walk goes from bone 1 to the root and meets bone 1 again. It must end, and y must stay
    // 1 rather than gain the offset a second time.
    skeleton.coreBones[1].ComputeAbsoluteTransform();  // from inside the loop
    EXPECT_FLOAT_ROUNDING(skeleton.coreBones[1].absoluteTranslation.y, 1.0f);
}

// Each bone lists the next one twice: without a mark per walk the visits
// double at every level.
TEST(CoreSkeletonTest, SharedChildrenAreWalkedOnce) {
    // Following both links at every level would mean 2^199 visits to the last bone.
    const int count = 200;
    std::vector<BoneRecord> bones(count);
    for (int i = 0; i < count; ++i) {
        bones[i].parentId = i - 1;
        bones[i].translation = KynVector(1.0f, 0.0f, 0.0f);
        if (i + 1 < count) bones[i].childIds = {i + 1, i + 1};
    }
    KynCoreSkeleton skeleton;
    Load(skeleton, SkeletonFile(bones));
    EXPECT_FLOAT_EXACT(skeleton.coreBones[count - 1].absoluteTranslation.x, float(count));
}

// A chain as long as the file allows must not exhaust the stack.
TEST(CoreSkeletonTest, LongChainIsWalkedWithoutRecursion) {
    const int count = 200000;
    std::vector<BoneRecord> bones(count);
    for (int i = 0; i < count; ++i) {
        bones[i].parentId = i - 1;
        bones[i].translation = KynVector(0.0f, 0.0f, 1.0f);
        if (i + 1 < count) bones[i].childIds = {i + 1};
    }
    KynCoreSkeleton skeleton;
    Load(skeleton, SkeletonFile(bones));
    // The sum grows by 1 per bone up to 200000. Whole numbers up to 2^24 are exact in a float, so
    // no tolerance is needed.
    EXPECT_FLOAT_EXACT(skeleton.coreBones[count - 1].absoluteTranslation.z, float(count));
}

}  // namespace
