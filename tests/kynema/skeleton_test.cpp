/*
 * Checks how a pose is built up. Samples blend into a bone's absolute transform, which serves as
 * working space; committing the layer moves the result into the relative transform and locks its
 * weight, so that later layers share what is left of 1. Only then are absolute transforms computed
 * along the parent ids. Single bones are tested with worked numbers, while the tree walk and the
 * batched blending are compared bit for bit with plain reference versions on random input,
 * including broken trees.
 */
#include "kynema/skeleton.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "instance_fixture.h"
#include "lane_path.h"
#include "tolerance.h"

namespace {

using kyninstance::MakeSkeleton;

// Sine and cosine of 45 degrees. The tests reuse this same float, so a rotation that is merely
// copied can be compared with EXPECT_EQ.
const float kHalf = std::sqrt(0.5f);

// Holds a skeleton of one root bone. The order of the members matters: the skeleton is built from
// core, and bone refers into the skeleton, so each must be initialised after the one it uses.
class BoneBlendTest : public ::testing::Test {
  protected:
    std::unique_ptr<KynCoreSkeleton> core = MakeSkeleton({-1});
    KynSkeleton skeleton{core.get()};
    KynBone& bone = *skeleton.GetBone(0);
    const KynQuaternion turnZ{0, 0, kHalf, kHalf};
    const KynQuaternion identity{0, 0, 0, 1};
};

// Even w is 0, so a fresh bone holds no identity rotation; it has no usable pose until something
// is blended and committed.
TEST_F(BoneBlendTest, NewBoneIsAllZero) {
    EXPECT_EQ(bone.GetLockedWeight(), 0.0f);
    EXPECT_EQ(bone.GetRotation().w, 0.0f);
    EXPECT_EQ(bone.GetAbsoluteRotation().w, 0.0f);
}

TEST_F(BoneBlendTest, SingleSampleIsCopiedAndCommitted) {
    bone.BlendSample(0.2f, KynVector(1, 2, 3), turnZ);
    // Before the commit the blend is read from the absolute pair. The lone sample is taken whole,
    // not scaled by its weight of 0.2.
    EXPECT_EQ(bone.GetAbsoluteTranslation().y, 2.0f);
    EXPECT_EQ(bone.GetAbsoluteRotation().z, kHalf);
    bone.CommitLayer();
    EXPECT_EQ(bone.GetTranslation().x, 1.0f);
    EXPECT_EQ(bone.GetTranslation().z, 3.0f);
    EXPECT_EQ(bone.GetRotation().w, kHalf);
    // The commit moves the layer's weight into the locked weight and sets the layer back to 0,
    // ready for the next one.
    EXPECT_EQ(bone.GetLockedWeight(), 0.2f);
    EXPECT_EQ(bone.GetLayerWeight(), 0.0f);
}

TEST_F(BoneBlendTest, EqualSamplesGiveTheMidpoint) {
    bone.BlendSample(0.5f, KynVector(0, 0, 0), identity);
    // The second sample's share is its weight over the sum so far, 0.5 / (0.5 + 0.5), which puts
    // the result halfway.
    bone.BlendSample(0.5f, KynVector(2, 4, -2), turnZ);
    EXPECT_FLOAT_ROUNDING(bone.GetAbsoluteTranslation(), KynVector(1, 2, -1));
    KynQuaternion halfway = identity;
    halfway.Slerp(0.5f, turnZ);
    EXPECT_FLOAT_ROUNDING(bone.GetAbsoluteRotation(), halfway);
    // Halfway to a turn of 90 degrees is 45 degrees, and a quaternion stores the sine of half the
    // angle: 22.5 degrees, or pi / 8.
    EXPECT_FLOAT_ROUNDING(bone.GetAbsoluteRotation().z, std::sin(float(M_PI) / 8));
    EXPECT_EQ(bone.GetLayerWeight(), 1.0f);
}

TEST_F(BoneBlendTest, FirstSampleOfWeightZeroIsReplacedOutright) {
    bone.BlendSample(0.0f, KynVector(5, 5, 5), turnZ);
    EXPECT_EQ(bone.GetAbsoluteTranslation().x, 5.0f);
    EXPECT_EQ(bone.GetLayerWeight(), 0.0f);
    // The layer's weight is still 0, so this sample's share is 0.3 / (0 + 0.3) = 1 and nothing of
    // the first one remains.
    bone.BlendSample(0.3f, KynVector(1, 0, 0), identity);
    EXPECT_EQ(bone.GetAbsoluteTranslation().x, 1.0f);
    EXPECT_EQ(bone.GetAbsoluteRotation().w, 1.0f);
    EXPECT_EQ(bone.GetLayerWeight(), 0.3f);
}

TEST_F(BoneBlendTest, SecondLayerGetsWhatTheFirstLeft) {
    bone.BlendSample(0.3f, KynVector(0, 0, 0), identity);
    bone.CommitLayer();
    // The first layer locked 0.3, so of this weight of 2 only 0.7 can count. x moves from 0
    // towards 10 by 0.7 of a total of 1, which gives 7.
    bone.BlendSample(2.0f, KynVector(10, 0, 0), identity);
    bone.CommitLayer();  // capped to 0.7: 70 % of the way to the cycles' pose
    EXPECT_FLOAT_ROUNDING(bone.GetTranslation().x, 7.0f);
    EXPECT_FLOAT_ROUNDING(bone.GetLockedWeight(), 1.0f);
    EXPECT_EQ(bone.GetLayerWeight(), 0.0f);
}

TEST_F(BoneBlendTest, FirstLayerAboveOneLeavesNothingToTheSecond) {
    bone.BlendSample(1.5f, KynVector(1, 1, 1), turnZ);
    bone.CommitLayer();
    // The weight of 1.5 is cut to 1. The next layer is left with 0, and the pose must stay exactly
    // as it was, without rounding.
    EXPECT_EQ(bone.GetLockedWeight(), 1.0f);
    bone.BlendSample(1.0f, KynVector(9, 9, 9), identity);
    bone.CommitLayer();
    EXPECT_EQ(bone.GetTranslation().x, 1.0f);
    EXPECT_EQ(bone.GetRotation().z, kHalf);
    EXPECT_EQ(bone.GetLockedWeight(), 1.0f);
}

TEST_F(BoneBlendTest, ResetKeepsThePose) {
    bone.BlendSample(1.0f, KynVector(4, 0, 0), identity);
    bone.CommitLayer();
    // Clears the weights and not the transforms, so a bone that receives no sample in the next
    // pass goes on showing its last pose.
    bone.ResetWeights();
    EXPECT_EQ(bone.GetLockedWeight(), 0.0f);
    bone.CommitLayer();  // an empty layer changes nothing
    EXPECT_EQ(bone.GetTranslation().x, 4.0f);
}

// Poses every bone with one full-weight sample and computes the transforms.
void Pose(KynSkeleton& skeleton, const std::vector<std::pair<KynVector, KynQuaternion>>& pose) {
    // Without the reset a second call on the same skeleton would find the weight locked at 1, and
    // the new samples would change nothing.
    skeleton.ResetWeights();
    for (size_t i = 0; i < pose.size(); ++i)
        skeleton.GetBone(static_cast<int>(i))->BlendSample(1.0f, pose[i].first, pose[i].second);
    // Must come before the absolute transforms are computed: the samples sit in the absolute pair
    // until the commit, and that computation overwrites it from the relative pair.
    skeleton.CommitLayer();
    skeleton.ComputeAbsoluteTransforms();
}

TEST(SkeletonTest, AbsoluteTransformsFollowTheParentChain) {
    auto core = MakeSkeleton({-1, 0, 1});
    KynSkeleton skeleton(core.get());
    const KynQuaternion turnZ(0, 0, kHalf, kHalf);
    const KynQuaternion turnX(kHalf, 0, 0, kHalf);
    Pose(skeleton, {{KynVector(1, 0, 0), turnZ},
                    {KynVector(1, 0, 0), turnX},
                    {KynVector(0, 1, 0), {0, 0, 0, 1}}});

    const KynBone& root = *skeleton.GetBone(0);
    EXPECT_EQ(root.GetAbsoluteTranslation().x, 1.0f);
    EXPECT_EQ(root.GetAbsoluteRotation().z, kHalf);
    // (1, 0, 0) rotated by turnZ is (0, -1, 0).
    EXPECT_FLOAT_ROUNDING(skeleton.GetBone(1)->GetAbsoluteTranslation(), KynVector(1, -1, 0));
    KynQuaternion expected = turnX;
    expected.Multiply(turnZ);  // own rotation on the left
    EXPECT_FLOAT_ROUNDING(skeleton.GetBone(1)->GetAbsoluteRotation(), expected);
    // Rotating by the product equals rotating by turnX, then by turnZ.
    KynVector step(0, 1, 0);
    // By hand: turnX takes (0, 1, 0) to (0, 0, -1), turnZ leaves that alone, and adding bone 1's
    // position (1, -1, 0) gives (1, -1, -1).
    step.Rotate(turnX);
    step.Rotate(turnZ);
    step.Add(skeleton.GetBone(1)->GetAbsoluteTranslation());
    EXPECT_FLOAT_ROUNDING(skeleton.GetBone(2)->GetAbsoluteTranslation(), step);
}

TEST(SkeletonTest, BrokenBoneTreesEndAndStayInside) {
    // Bone 1 and 2 list each other (a cycle), bone 2 lists itself, bone 0
    // lists ids outside the skeleton, bone 3's parent id names no bone.
    auto core = MakeSkeleton({-1, 0, 1, 7});
    // The child lists are replaced after the skeleton is made, so they no longer agree with the
    // parent ids given above.
    core->coreBones[0].childIds = {1, 99, -5};
    core->coreBones[1].childIds = {2};
    core->coreBones[2].childIds = {1, 2};
    core->coreBones[3].childIds = {0};
    core->rootCoreBoneIds.push_back(42);
    KynSkeleton skeleton(core.get());
    Pose(skeleton, {{KynVector(1, 0, 0), {0, 0, 0, 1}},
                    {KynVector(1, 0, 0), {0, 0, 0, 1}},
                    {KynVector(1, 0, 0), {0, 0, 0, 1}},
                    {KynVector(5, 0, 0), {0, 0, 0, 1}}});
    // Three steps of 1 along x. Reaching this line also shows that the loop between bones 1 and 2
    // came to an end.
    EXPECT_EQ(skeleton.GetBone(2)->GetAbsoluteTranslation().x, 3.0f);
    // Bone 3 is reached by no root; walking it directly treats it as a root.
    skeleton.GetBone(3)->ComputeAbsoluteTransform();
    EXPECT_EQ(skeleton.GetBone(3)->GetAbsoluteTranslation().x, 5.0f);
    // Bone 3 lists bone 0 as a child, but bone 0's parent id is -1. Its 5 therefore does not shift
    // the chain, and bone 2 stays at 3.
    EXPECT_EQ(skeleton.GetBone(2)->GetAbsoluteTranslation().x, 3.0f);
    EXPECT_EQ(skeleton.GetBone(4), nullptr);
    EXPECT_EQ(skeleton.GetBone(-1), nullptr);
}

TEST(SkeletonTest, DeepChainsNeedNoRecursion) {
    std::vector<int> parents(200000);
    // Each bone's parent is the one before it and bone 0 gets -1, which makes one chain 200000
    // deep; a call per level could exhaust the stack.
    for (size_t i = 0; i < parents.size(); ++i) parents[i] = static_cast<int>(i) - 1;
    auto core = MakeSkeleton(parents);
    KynSkeleton skeleton(core.get());
    skeleton.ResetWeights();
    for (int i = 0; i < skeleton.GetBoneCount(); ++i)
        skeleton.GetBone(i)->BlendSample(1.0f, KynVector(1, 0, 0), KynQuaternion(0, 0, 0, 1));
    skeleton.CommitLayer();
    skeleton.ComputeAbsoluteTransforms();
    // Exact in spite of the many additions: whole numbers up to 2^24 fit a float without rounding.
    EXPECT_EQ(skeleton.GetBones().back().GetAbsoluteTranslation().x, 200000.0f);
}

// The absolute transforms of a whole pass, which are worked out in an order
// of their own, equal those of the plain depth-first walk, bit for bit, on
// broken bone trees: parent ids that name no bone or the bone itself or
// disagree with the child lists, cycles, shared children, repeated and bad
// root ids, bones no root reaches; a bone whose parent the walk reaches
// later reads what the parent held before the walk. On both lane paths.
void ExpectPlainWalk() {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // Both ends are included, so pick(-2, count + 1) can return -2, -1, count and count + 1, none
    // of which names a bone.
    auto pick = [&](int lo, int hi) {
        return lo + static_cast<int>(random() % static_cast<unsigned>(hi - lo + 1));
    };
    for (int trial = 0; trial < 200; ++trial) {
        const int count = pick(1, 40);
        auto core = std::make_unique<KynCoreSkeleton>();
        for (int b = 0; b < count; ++b) {
            // May move the bones already in the vector, so the reference taken next is used within
            // this round of the loop only.
            core->coreBones.emplace_back(core.get());
            KynCoreBone& bone = core->coreBones.back();
            // Half of the parent ids come from a range that includes invalid ids and the bone
            // itself. The rest name an earlier bone, as in a sound tree, with bone 0 as a root.
            bone.parentId =
                random() % 2 == 0 ? pick(-2, count + 1) : (b == 0 ? -1 : pick(0, b - 1));
            for (int c = pick(0, 3); c > 0; --c)
                bone.childIds.push_back(random() % 3 == 0 ? pick(-2, count + 1)
                                                          : pick(0, count - 1));
        }
        for (int r = pick(1, 3); r > 0; --r) core->rootCoreBoneIds.push_back(pick(-1, count));
        KynSkeleton skeleton(core.get());
        std::vector<KynVector> translations(static_cast<size_t>(count));
        std::vector<KynQuaternion> rotations(static_cast<size_t>(count));
        // The same skeleton is posed three times with new samples, so whatever it holds over from
        // one pass must not disturb the next.
        for (int pass = 0; pass < 3; ++pass) {
            skeleton.ResetWeights();
            for (int b = 0; b < count; ++b)
                skeleton.GetBone(b)->BlendSample(
                    1.0f, KynVector(unit(random), unit(random), unit(random)),
                    KynQuaternion(unit(random), unit(random), unit(random), unit(random)));
            skeleton.CommitLayer();
            // The plain walk: every root's subtree in turn, each bone once,
            // computed when it is entered from its parent's current transform
            // (before the walk what blending left there).
            for (int b = 0; b < count; ++b) {
                // Read before ComputeAbsoluteTransforms replaces them. For a bone that no root
                // reaches, these values are also the expected result.
                translations[static_cast<size_t>(b)] =
                    skeleton.GetBone(b)->GetAbsoluteTranslation();
                rotations[static_cast<size_t>(b)] = skeleton.GetBone(b)->GetAbsoluteRotation();
            }
            std::vector<bool> entered(static_cast<size_t>(count), false);
            auto enter = [&](int b) {
                entered[static_cast<size_t>(b)] = true;
                const KynBone& bone = *skeleton.GetBone(b);
                KynVector& t = translations[static_cast<size_t>(b)];
                KynQuaternion& q = rotations[static_cast<size_t>(b)];
                t = bone.GetTranslation();
                q = bone.GetRotation();
                // The parent id decides, not the bone whose child list led here; in these trees
                // the two often differ.
                const int p = core->coreBones[static_cast<size_t>(b)].parentId;
                if (p < 0 || p >= count) return;
                // The rotation is changed last. When a bone is its own parent, t and q are the
                // very entries read here, and its translation must be turned by the rotation it
                // had on entry.
                t.Rotate(rotations[static_cast<size_t>(p)]);
                t.Add(translations[static_cast<size_t>(p)]);
                q.Multiply(rotations[static_cast<size_t>(p)]);
            };
            for (int root : core->rootCoreBoneIds) {
                if (root < 0 || root >= count || entered[static_cast<size_t>(root)]) continue;
                enter(root);
                // Pairs a bone with the index of its next child, so children are entered in list
                // order and each subtree is finished before its next sibling.
                std::vector<std::pair<int, size_t>> stack = {{root, 0}};
                while (!stack.empty()) {
                    auto& [b, next] = stack.back();
                    const Integers& children = core->coreBones[static_cast<size_t>(b)].childIds;
                    if (next == children.size()) {
                        stack.pop_back();
                        continue;
                    }
                    // Copies the id and advances next while the references into the stack still
                    // hold; the push below may reallocate it.
                    const int c = children[next++];
                    if (c < 0 || c >= count || entered[static_cast<size_t>(c)]) continue;
                    enter(c);
                    stack.push_back({c, 0});
                }
            }
            skeleton.ComputeAbsoluteTransforms();
            for (int b = 0; b < count; ++b) {
                const KynBone& bone = *skeleton.GetBone(b);
                ASSERT_SAME_BITS(bone.GetAbsoluteTranslation(),
                                 translations[static_cast<size_t>(b)])
                    << "trial " << trial << " pass " << pass << " bone " << b;
                ASSERT_SAME_BITS(bone.GetAbsoluteRotation(), rotations[static_cast<size_t>(b)])
                    << "trial " << trial << " pass " << pass << " bone " << b;
            }
        }
    }
}

TEST(SkeletonTest, AbsoluteTransformsEqualThePlainWalk) {
    for (KynLanePath path : {KynLanePath::Portable, KynLanePath::Avx2, KynLanePath::Avx512}) {
        // Lives for one round of the loop, so each path gets its own run; a path that is not
        // offered is passed over.
        const LanePathScope scope(path);
        if (scope.Offered()) ExpectPlainWalk();
    }
}

// The callbacks receive coordinates and nothing else, so they record into this shared variable.
// Clear it before each iteration under test.
std::vector<std::vector<float>> calls;
void RecordPoint(float x, float y, float z) {
    calls.push_back({x, y, z});
}
void RecordLine(float px, float py, float pz, float cx, float cy, float cz) {
    calls.push_back({px, py, pz, cx, cy, cz});
}

TEST(SkeletonTest, IteratorsVisitBonesInIdOrder) {
    auto core = MakeSkeleton({-1, 0, -1, 0});
    KynSkeleton skeleton(core.get());
    Pose(skeleton, {{KynVector(1, 0, 0), {0, 0, 0, 1}},
                    {KynVector(0, 1, 0), {0, 0, 0, 1}},
                    {KynVector(0, 0, 7), {0, 0, 0, 1}},
                    {KynVector(0, 2, 0), {0, 0, 0, 1}}});
    calls.clear();
    skeleton.ForEachBonePoint(RecordPoint);
    EXPECT_EQ(calls, (std::vector<std::vector<float>>{{1, 0, 0}, {1, 1, 0}, {0, 0, 7}, {1, 2, 0}}));
    calls.clear();
    skeleton.ForEachBoneLine(RecordLine);
    // Each line runs from parent to child. Bones 1 and 3 give one each, starting at bone 0, while
    // the roots 0 and 2 have no parent and give none.
    EXPECT_EQ(calls, (std::vector<std::vector<float>>{{1, 0, 0, 1, 1, 0}, {1, 0, 0, 1, 2, 0}}));

    auto roots = MakeSkeleton({-1, -1});
    KynSkeleton flat(roots.get());
    calls.clear();
    flat.ForEachBoneLine(RecordLine);
    EXPECT_TRUE(calls.empty());
}

// With a null core skeleton the steps of a pass still run, over an empty list of bones.
TEST(SkeletonTest, WithoutCoreSkeletonThereAreNoBones) {
    KynSkeleton skeleton(nullptr);
    EXPECT_EQ(skeleton.GetBoneCount(), 0);
    skeleton.ResetWeights();
    skeleton.CommitLayer();
    skeleton.ComputeAbsoluteTransforms();
    EXPECT_EQ(skeleton.GetBone(0), nullptr);
}

}  // namespace

namespace {

// BlendSamples and the skeleton's CommitLayer, which interpolate bones a group
// at a time, end in the pose of one BlendSample per sample and one
// KynBone::CommitLayer per bone, bit for bit: random layers over the bones
// of `parents` with repeated bones in a row and apart, samples without a
// bone, and weights from `weight`.
template <typename Weight>
void ExpectBatchedBlendingEqualsSingle(const std::vector<int>& parents, int samplesAtMost,
                                       Weight&& weight) {
    std::unique_ptr<KynCoreSkeleton> core = MakeSkeleton(parents);
    // Both skeletons come from the same core and get the same samples in the same order, so a
    // difference can come only from the way they are blended.
    KynSkeleton batched(core.get());
    KynSkeleton single(core.get());
    std::mt19937 random(17);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const int boneCount = static_cast<int>(parents.size());
    for (int pass = 0; pass < 300; ++pass) {
        batched.ResetWeights();
        single.ResetWeights();
        // The second layer starts from the weight that the first one locked, which brings the
        // sharing between layers into the comparison.
        for (int layer = 0; layer < 2; ++layer) {
            const int animations = 1 + static_cast<int>(random() % 3);
            for (int a = 0; a < animations; ++a) {
                const float w = weight(random);
                std::vector<KynBoneSample> samples(1 + random() % samplesAtMost);
                std::vector<int> boneIds;
                for (KynBoneSample& sample : samples) {
                    // Ranges from -1 to boneCount - 1. GetBone returns null for -1, which
                    // BlendSamples must skip just as the single form does below.
                    const int id = static_cast<int>(random() % (boneCount + 1)) - 1;  // -1: none
                    boneIds.push_back(id);
                    sample.bone = batched.GetBone(id);
                    sample.translation = KynVector(unit(random), unit(random), unit(random));
                    sample.rotation =
                        KynQuaternion(unit(random), unit(random), unit(random), unit(random));
                }
                batched.BlendSamples(w, samples.data(), samples.size());
                for (size_t i = 0; i < samples.size(); ++i)
                    if (KynBone* bone = single.GetBone(boneIds[i]))
                        bone->BlendSample(w, samples[i].translation, samples[i].rotation);
            }
            batched.CommitLayer();
            for (int b = 0; b < single.GetBoneCount(); ++b) single.GetBone(b)->CommitLayer();
        }
        for (int b = 0; b < single.GetBoneCount(); ++b) {
            const KynBone& x = *batched.GetBone(b);
            const KynBone& y = *single.GetBone(b);
            // The two weights are compared along with the pose, since an error in them would show
            // only in a later layer.
            const float got[] = {x.GetTranslation().x, x.GetTranslation().z, x.GetRotation().x,
                                 x.GetRotation().w,    x.GetLockedWeight(),  x.GetLayerWeight()};
            const float want[] = {y.GetTranslation().x, y.GetTranslation().z, y.GetRotation().x,
                                  y.GetRotation().w,    y.GetLockedWeight(),  y.GetLayerWeight()};
            for (int c = 0; c < 6; ++c)
                ASSERT_SAME_BITS(got[c], want[c]) << "pass " << pass << " bone " << b;
        }
    }
}

// Weights that leave the second layer some room, none or all.
TEST(SkeletonTest, BatchedBlendingEqualsOneSampleAtATime) {
    // With seven bones and up to twelve samples, repeats within a batch are common. The weights
    // run from 0 to 1.4: a single 0.4 leaves 0.6 to the second layer, a single 1.2 leaves nothing.
    ExpectBatchedBlendingEqualsSingle({-1, 0, 1, 2, 0, 4, 5}, 12, [](std::mt19937& random) {
        return 0.7f * (std::uniform_real_distribution<float>(-1.0f, 1.0f)(random) + 1.0f);
    });
}

// Many bones, so that groups hold bones far apart in the list, and weights of
// both signs that bring a layer's weight back to exactly 0 now and then.
TEST(SkeletonTest, BatchedBlendingOfManyBonesAndCancellingWeights) {
    std::vector<int> parents;
    for (int b = 0; b < 140; ++b) parents.push_back(b - 1);
    ExpectBatchedBlendingEqualsSingle(parents, 400, [](std::mt19937& random) {
        // Fractions a float holds exactly, so 0.5 followed by -0.5 sums to 0 with no remainder,
        // and the next sample meets a layer weight of 0 again.
        const float weights[] = {0.5f, -0.5f, 0.25f, -0.25f, 1.0f, 0.0f};
        return weights[random() % 6];
    });
}

}  // namespace
