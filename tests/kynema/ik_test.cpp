/*
 * Poses a five-bone leg, runs the two-bone solver or the look-at on it, and measures the result
 * from the bones' model-space positions. The fixture sets the pose and computes the absolute
 * transforms; the tests then take reference points, solve, and compare. Bone lengths and the
 * knee's side are checked by one shared helper, while reach, direction and angle are checked in
 * each test. Calls within a test work on the same skeleton, so a later solve starts from the pose
 * the earlier one left.
 */
#include "kynema/ik.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "instance_fixture.h"
#include "kynema/kynema.h"

namespace {

using kyninstance::MakeSkeleton;

// Doubles keep the rounding of the checks themselves far below the tolerances, which are there for
// the library's float results.
struct V {
    double x, y, z;
};
V Of(const KynVector& v) {
    return {v.x, v.y, v.z};
}
V Sub(V a, V b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double Dot(V a, V b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
double Length(V a) {
    return std::sqrt(Dot(a, a));
}
V Cross(V a, V b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The axis may have any length except zero, which would divide by zero: (1, 1, 0) is scaled by 1 /
// sqrt(2) before use.
KynQuaternion AxisAngle(float x, float y, float z, float angle) {
    const float n = std::sqrt(x * x + y * y + z * z);
    const float s = std::sin(angle / 2) / n;
    return KynQuaternion(x * s, y * s, z * s, std::cos(angle / 2));
}

// A leg posed by hand: hips (turned), thigh 0.3 to the side of it, shin 1
// below the thigh, foot 0.8 below the shin, toe 0.2 beyond the foot; every
// bone turned a little, so that model and bone space differ. `straight`
// leaves the knee unbent.
class TwoBoneTest : public ::testing::Test {
  protected:
    static constexpr int kHips = 0, kThigh = 1, kShin = 2, kFoot = 3, kToe = 4;
    // The default argument lets TEST_F construct the fixture without arguments, while
    // StraightChainTest passes true.
    explicit TwoBoneTest(bool straight = false) {
        // The core skeleton has to be in place before the model is built from the core, since the
        // bones posed below come from that model.
        core.coreSkeleton = MakeSkeleton({-1, 0, 1, 2, 3});
        model = std::make_unique<KynModel>(&core);
        skeleton = model->GetSkeleton();
        const KynVector translations[] = {
            {0, 0, 2}, {0.3f, 0, 0}, {1, 0, 0}, {0.8f, 0, 0}, {0.2f, 0, 0}};
        const KynQuaternion rotations[] = {AxisAngle(0, 0, 1, 0.5f), AxisAngle(0, 1, 0, -1.4f),
                                           AxisAngle(0, 1, 0, straight ? 0.0f : 0.4f),
                                           AxisAngle(1, 1, 0, 0.7f), AxisAngle(0, 0, 1, 0.2f)};
        for (int b = 0; b < 5; ++b) {
            skeleton->GetBone(b)->SetTranslation(translations[b]);
            skeleton->GetBone(b)->SetRotation(rotations[b]);
        }
        // At() reads absolute translations, so they must be brought up to date after the local
        // pose is set and before a test takes its first reference point.
        skeleton->ComputeAbsoluteTransforms();
    }
    V At(int bone) const { return Of(skeleton->GetBone(bone)->GetAbsoluteTranslation()); }
    double Span(int from, int to) const { return Length(Sub(At(to), At(from))); }

    // The lengths of every bone stay; the knee lies on the pole's side.
    void ExpectSoundChain(const KynVector& pole, const char* what) const {
        EXPECT_NEAR(Span(kThigh, kShin), 1.0, 1e-5) << what;
        EXPECT_NEAR(Span(kShin, kFoot), 0.8, 1e-5) << what;
        EXPECT_NEAR(Span(kFoot, kToe), 0.2, 1e-5) << what;
        EXPECT_NEAR(Span(kHips, kThigh), 0.3, 1e-6) << what;
        const V line = Sub(At(kFoot), At(kThigh));
        // Removes the part of v that runs along the thigh-to-foot line and leaves the part that
        // tells the side. The division needs the foot away from the thigh; with bones of 1 and 0.8
        // the two stay at least 0.2 apart.
        auto across = [&](V v) {
            const double f = Dot(v, line) / Dot(line, line);
            return V{v.x - f * line.x, v.y - f * line.y, v.z - f * line.z};
        };
        const V knee = across(Sub(At(kShin), At(kThigh)));
        // A nearly straight leg has its knee almost on the line, where rounding decides the
        // direction, so the side is tested above 1e-3 only.
        if (Length(knee) > 1e-3) {
            EXPECT_GT(Dot(knee, across(Sub(Of(pole), At(kThigh)))), 0.0) << what;
        }
    }

    // Declared before the model, which holds a pointer to it, so that it is destroyed after the
    // model.
    KynCoreModel core{"dummy"};
    std::unique_ptr<KynModel> model;
    KynSkeleton* skeleton = nullptr;
};

TEST_F(TwoBoneTest, ReachesReachableTargetsWithTheKneeTowardThePole) {
    const KynVector pole(0.3f, -3, 1);
    const V thigh = At(kThigh);
    // The targets lie between the folded length 1 - 0.8 = 0.2 and the straight length 1 + 0.8 =
    // 1.8 from the thigh. The nearly folded one is sqrt(0.15^2 + 0.2^2) = 0.25 away, the nearly
    // straight one 1.79.
    const struct {
        const char* what;
        KynVector target;
    } cases[] = {
        {"below", KynVector(float(thigh.x), float(thigh.y), float(thigh.z) - 1.5f)},
        {"forward and down", KynVector(float(thigh.x) + 0.2f, float(thigh.y) - 0.9f, 0.6f)},
        {"nearly straight", KynVector(float(thigh.x), float(thigh.y), float(thigh.z) - 1.79f)},
        {"nearly folded", KynVector(float(thigh.x) + 0.15f, float(thigh.y), float(thigh.z) - 0.2f)},
        {"up beside",
         KynVector(float(thigh.x) + 1.0f, float(thigh.y) + 0.5f, float(thigh.z) + 0.6f)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(KynSolveTwoBoneIK(*skeleton, kFoot, c.target, pole, false));
        EXPECT_LT(Length(Sub(At(kFoot), Of(c.target))), 1e-4) << c.what;
        ExpectSoundChain(pole, c.what);
    }
}

TEST_F(TwoBoneTest, PointsAtTargetsOutOfReach) {
    const KynVector pole(0, -3, 1);
    const V thigh = At(kThigh);
    for (const KynVector& target :
         {KynVector(3, -2, -1),
          KynVector(float(thigh.x) + 0.05f, float(thigh.y), float(thigh.z))}) {
        ASSERT_TRUE(KynSolveTwoBoneIK(*skeleton, kFoot, target, pole, false));
        const V toFoot = Sub(At(kFoot), thigh), toTarget = Sub(Of(target), thigh);
        // The cross product over the target's distance is how far the foot lies off the line to
        // the target. The line runs both ways, so the dot product below rules out a leg pointing
        // backwards.
        EXPECT_LT(Length(Cross(toFoot, toTarget)) / Length(toTarget), 1e-4);
        EXPECT_GT(Dot(toFoot, toTarget), 0.0);
        ExpectSoundChain(pole, "out of reach");
    }
    // Too far: straight, as long as the chain; too near: folded.
    ASSERT_TRUE(KynSolveTwoBoneIK(*skeleton, kFoot, KynVector(3, -2, -1), pole, false));
    EXPECT_NEAR(Span(kThigh, kFoot), 1.8, 1e-5);
}

TEST_F(TwoBoneTest, KeepsTheEndBonesRotationWhenAsked) {
    // Taken by value, so that the solve cannot change it. The components are compared one by one,
    // which also demands the same sign, although q and -q are the same rotation.
    const KynQuaternion before = skeleton->GetBone(kFoot)->GetAbsoluteRotation();
    const KynVector target(0.5f, -0.4f, 0.7f);
    ASSERT_TRUE(KynSolveTwoBoneIK(*skeleton, kFoot, target, KynVector(0, -3, 1), true));
    const KynQuaternion& after = skeleton->GetBone(kFoot)->GetAbsoluteRotation();
    EXPECT_NEAR(after.x, before.x, 1e-5);
    EXPECT_NEAR(after.y, before.y, 1e-5);
    EXPECT_NEAR(after.z, before.z, 1e-5);
    EXPECT_NEAR(after.w, before.w, 1e-5);
    EXPECT_LT(Length(Sub(At(kFoot), Of(target))), 1e-4);
}

TEST_F(TwoBoneTest, RefusesChainsThatDoNotExist) {
    const V foot = At(kFoot);
    // The end bone needs a parent and a grandparent: the hips have neither, the thigh has just the
    // hips, and -1 and 5 lie outside the five bones.
    for (int bone : {kHips, kThigh, -1, 5})
        EXPECT_FALSE(
            KynSolveTwoBoneIK(*skeleton, bone, KynVector(0, 0, 0), KynVector(0, -1, 0), false))
            << bone;
    // Exactly zero, without a tolerance: a refused call must leave the pose untouched.
    EXPECT_EQ(Length(Sub(At(kFoot), foot)), 0.0);
}

class StraightChainTest : public TwoBoneTest {
  protected:
    StraightChainTest() : TwoBoneTest(true) {}
};

TEST_F(StraightChainTest, BendsTowardThePoleAndStaysFinite) {
    const V thigh = At(kThigh), foot = At(kFoot);
    const V along = Sub(foot, thigh);
    auto onLine = [&](double f) {
        return KynVector(float(thigh.x + f * along.x), float(thigh.y + f * along.y),
                         float(thigh.z + f * along.z));
    };
    // The pole on the chain's own line: the knee keeps its (unbent) side.
    for (double f : {1.0, 1.5, 0.7})
        for (const KynVector& pole : {KynVector(0, -3, 1), onLine(0.5)}) {
            ASSERT_TRUE(KynSolveTwoBoneIK(*skeleton, kFoot, onLine(f), pole, false));
            for (int b = 0; b < 5; ++b) {
                const KynQuaternion& q = skeleton->GetBone(b)->GetRotation();
                ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) &&
                            std::isfinite(q.w));
            }
            // At f = 1.5 the target is 2.7 from the thigh, beyond the 1.8 the leg spans, so the
            // foot is expected at its straight position, f = 1.
            EXPECT_LT(Length(Sub(At(kFoot), Of(onLine(std::min(f, 1.0))))), 1e-4) << f;
            ExpectSoundChain(pole, "straight");
        }
}

TEST_F(TwoBoneTest, LookAtTurnsTowardTheTargetWithinTheLimit) {
    // The shin's own axis (x, along the bone toward the foot).
    const KynVector axis(1, 0, 0);
    const V shin = At(kShin);
    const V before = Sub(At(kFoot), shin);
    const KynVector target(float(shin.x) + 1, float(shin.y) + 2, float(shin.z) + 0.5f);
    const V toTarget = Sub(Of(target), shin);
    // atan2 of sine and cosine parts stays accurate for small angles, where acos of a dot product
    // loses digits.
    const double angle = std::atan2(Length(Cross(before, toTarget)), Dot(before, toTarget));
    ASSERT_TRUE(KynLookAt(*skeleton, kShin, target, axis, 0.25f));
    V now = Sub(At(kFoot), shin);  // the subtree followed
    EXPECT_NEAR(std::atan2(Length(Cross(before, now)), Dot(before, now)), 0.25, 1e-5);
    // The two angles add up to the first one only if the turn took the shortest way; a turn about
    // another axis would leave more than angle - 0.25.
    EXPECT_NEAR(std::atan2(Length(Cross(now, toTarget)), Dot(now, toTarget)), angle - 0.25, 1e-5);
    // A limit of 4 is more than pi, the largest angle between two directions, so it no longer
    // holds the turn back.
    ASSERT_TRUE(KynLookAt(*skeleton, kShin, target, axis, 4.0f));
    now = Sub(At(kFoot), shin);
    EXPECT_LT(Length(Cross(now, toTarget)) / Length(toTarget) / Length(now), 1e-5);
    EXPECT_GT(Dot(now, toTarget), 0.0);
    EXPECT_NEAR(Span(kShin, kFoot), 0.8, 1e-5);
    EXPECT_FALSE(KynLookAt(*skeleton, 9, target, axis, 1.0f));
    // A zero axis has no direction to turn toward the target, so the call must refuse even though
    // the bone exists.
    EXPECT_FALSE(KynLookAt(*skeleton, kShin, target, KynVector(0, 0, 0), 1.0f));
}

}  // namespace
