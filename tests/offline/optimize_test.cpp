// SPDX-License-Identifier: MIT
// The error check against hand-worked errors, and the optimiser against the
// check on clips that each break a naive bound in their own way.
#include "offline/optimize.h"

#include <gtest/gtest.h>

#include <cmath>

#include "clips.h"

namespace {

using kyntest::AxisAngle;
using kyntest::Clip;

TEST(OptimizeTest, ErrorIsTheFurthestPointOfAnyBone) {
    // A root at the origin and a child 1 along x.
    const auto skeleton = kyntest::MakeSkeleton({-1, 0}, {KynVector(), KynVector(1, 0, 0)});
    auto still = [](size_t b, double, KynCoreKeyframe& key) {
        key.rotation = KynQuaternion(0, 0, 0, 1);
        key.translation = KynVector(b == 0 ? 0.0f : 1.0f, 0, 0);
    };
    const KynCoreAnimation raw = kyntest::MakeAnimation(2, 1.0f, 10, still);
    EXPECT_EQ(MeasureAnimationError(*skeleton, raw, raw, 2.0f).worst, 0.0);

    // The root turned a quarter about z from 0.5 s on: its x-axis point at
    // distance 2 moves by 2 * sqrt(2), the child's origin by sqrt(2) and the
    // child's x-axis point, 3 from the root, by 3 * sqrt(2).
    KynCoreAnimation turned = raw;
    for (KynCoreKeyframe& key : turned.coreTracks[0].coreKeyframes)
        if (key.time >= 0.5f) key.rotation = AxisAngle(0, 0, 1, M_PI / 2);
    const KynAnimationError error = MeasureAnimationError(*skeleton, raw, turned, 2.0f);
    EXPECT_NEAR(error.worst, 3 * std::sqrt(2.0), 1e-5);
    EXPECT_EQ(error.boneId, 1);
    EXPECT_EQ(error.point, 1);
    // Between the keys at 0.4 and 0.5 s the turn is interpolated: the first
    // check time at the full turn is the key at 0.5 s.
    EXPECT_FLOAT_EQ(error.time, 0.5f);
}

TEST(OptimizeTest, AScaledBoneCarriesItsPointsAtDistanceD) {
    // Bone 1 stretches along z by up to 1.2 and thins to 1 / sqrt(1.2): the
    // same clip without its scales is off by 0.2 D at the point along z.
    const kyntest::Clip squash = kyntest::SquashClip();
    KynCoreAnimation unscaled = squash.animation;
    unscaled.coreTracks[1].keyframeScales.clear();
    const float distance = 0.1f;
    const KynAnimationError error =
        MeasureAnimationError(*squash.skeleton, squash.animation, unscaled, distance);
    EXPECT_EQ(error.boneId, 1);
    EXPECT_EQ(error.point, 3);
    EXPECT_NEAR(error.worst, 0.2 * distance, 0.002 * distance);
}

TEST(OptimizeTest, CheckTimesAreEveryMillisecondAndEveryKey) {
    KynCoreAnimation animation;
    animation.duration = 0.0105f;
    animation.coreTracks.resize(1);
    animation.coreTracks[0].coreKeyframes.resize(3);
    animation.coreTracks[0].coreKeyframes[0].time = 0.0f;
    animation.coreTracks[0].coreKeyframes[1].time = 0.0042f;
    animation.coreTracks[0].coreKeyframes[2].time = 0.5f;  // after the end: not a check time
    const std::vector<float> times = ErrorCheckTimes(animation);
    ASSERT_EQ(times.size(), 13u);  // 0 .. 10 ms, the key at 4.2 ms, the end
    EXPECT_EQ(times[5], 0.0042f);
    EXPECT_EQ(times.back(), 0.0105f);
}

TEST(OptimizeTest, TheBoundHoldsOnEveryClip) {
    for (const Clip& clip : kyntest::BoundClips()) {
        SCOPED_TRACE(clip.name);
        const float height = RestPoseHeight(*clip.skeleton);
        const float tolerance = DefaultTolerance(height), distance = DefaultDistance(height);
        const KynCoreAnimation reduced =
            OptimizeAnimation(*clip.skeleton, clip.animation, tolerance, distance);
        const KynAnimationError error =
            MeasureAnimationError(*clip.skeleton, clip.animation, reduced, distance);
        EXPECT_LE(error.worst, tolerance);
        EXPECT_LE(CountKeyframes(reduced), CountKeyframes(clip.animation));
        ASSERT_EQ(reduced.coreTracks.size(), clip.animation.coreTracks.size());
        EXPECT_EQ(reduced.duration, clip.animation.duration);
        for (size_t t = 0; t < reduced.coreTracks.size(); ++t) {
            const KynCoreKeyframes& before = clip.animation.coreTracks[t].coreKeyframes;
            const KynCoreKeyframes& after = reduced.coreTracks[t].coreKeyframes;
            ASSERT_FALSE(after.empty());
            EXPECT_EQ(after.front().time, before.front().time);
            if (after.size() > 1) {
                EXPECT_EQ(after.back().time, before.back().time);
            }
        }
    }
}

TEST(OptimizeTest, WhatEachClipKeeps) {
    const std::vector<Clip> clips = kyntest::BoundClips();
    auto reduce = [](const Clip& clip) {
        const float height = RestPoseHeight(*clip.skeleton);
        return OptimizeAnimation(*clip.skeleton, clip.animation, DefaultTolerance(height),
                                 DefaultDistance(height));
    };
    // Motion loses keys wherever it is nearly linear at the scale of the
    // tolerance.
    EXPECT_LT(CountKeyframes(reduce(clips[0])), CountKeyframes(clips[0].animation));
    EXPECT_LT(CountKeyframes(reduce(clips[1])), CountKeyframes(clips[1].animation));
    // The near-constant child becomes one key, the moving root does not.
    const KynCoreAnimation nearConstant = reduce(clips[2]);
    EXPECT_EQ(nearConstant.coreTracks[1].coreKeyframes.size(), 1u);
    EXPECT_GT(nearConstant.coreTracks[0].coreKeyframes.size(), 2u);
    // Every half turn stays.
    EXPECT_EQ(CountKeyframes(reduce(clips[3])), CountKeyframes(clips[3].animation));
}

TEST(OptimizeTest, TheRootOfADeepChainKeepsTheKeysItsTipNeeds) {
    // Judged by its own points alone the root's wobble is within the
    // tolerance; at the tip of the chain it is not.
    const Clip clip = kyntest::DeepChainClip();
    const float tolerance = 2e-5f, distance = 0.1f;
    KynCoreAnimation rootFlat = clip.animation;
    KynCoreKeyframes& root = rootFlat.coreTracks[0].coreKeyframes;
    root.erase(root.begin() + 1, root.end() - 1);
    const KynAnimationError flat =
        MeasureAnimationError(*clip.skeleton, clip.animation, rootFlat, distance);
    ASSERT_GT(flat.worst, tolerance);
    ASSERT_GT(flat.boneId, 10);

    const KynCoreAnimation reduced =
        OptimizeAnimation(*clip.skeleton, clip.animation, tolerance, distance);
    EXPECT_LE(MeasureAnimationError(*clip.skeleton, clip.animation, reduced, distance).worst,
              tolerance);
    EXPECT_GT(reduced.coreTracks[0].coreKeyframes.size(), 2u);
}

TEST(OptimizeTest, ToleranceZeroRemovesOnlyKeysThatChangeNothing) {
    // Keys repeated in runs: all but the ends of each run change no sample.
    const auto skeleton = kyntest::MakeSkeleton({-1, 0}, {KynVector(), KynVector(0, 0, 1)});
    auto steps = [](size_t b, double t, KynCoreKeyframe& key) {
        const double step = std::floor(t * 4) / 4;  // a new pose every 0.25 s
        key.rotation = AxisAngle(1, b, 0, step + 0.1 * b);
        key.translation = KynVector(0, 0, float(b));
    };
    const KynCoreAnimation raw = kyntest::MakeAnimation(2, 1.0f, 40, steps);
    const KynCoreAnimation reduced = OptimizeAnimation(*skeleton, raw, 0.0f, 0.1f);
    EXPECT_EQ(MeasureAnimationError(*skeleton, raw, reduced, 0.1f).worst, 0.0);
    EXPECT_LT(CountKeyframes(reduced), CountKeyframes(raw) / 2);
    // Each key left changes some sample when it goes.
    for (size_t t = 0; t < reduced.coreTracks.size(); ++t) {
        const KynCoreKeyframes& keys = reduced.coreTracks[t].coreKeyframes;
        for (size_t k = 1; k + 1 < keys.size(); ++k) {
            KynCoreAnimation fewer = reduced;
            KynCoreKeyframes& less = fewer.coreTracks[t].coreKeyframes;
            less.erase(less.begin() + static_cast<ptrdiff_t>(k));
            EXPECT_GT(MeasureAnimationError(*skeleton, raw, fewer, 0.1f).worst, 0.0)
                << "track " << t << " key " << k;
        }
    }
}

TEST(OptimizeTest, TracksItCannotReasonAboutStayAsTheyAre) {
    const auto skeleton = kyntest::MakeSkeleton({-1, 0}, {KynVector(), KynVector(0, 0, 1)});
    auto still = [](size_t, double, KynCoreKeyframe& key) {
        key.rotation = KynQuaternion(0, 0, 0, 1);
    };
    KynCoreAnimation raw = kyntest::MakeAnimation(2, 1.0f, 10, still);
    raw.coreTracks[1].coreKeyframes[3].time = 0.05f;  // out of order
    raw.coreTracks.push_back(raw.coreTracks[0]);      // a second track of bone 0
    raw.coreTracks.push_back(raw.coreTracks[0]);
    raw.coreTracks.back().coreBoneId = 7;  // no such bone
    const KynCoreAnimation reduced = OptimizeAnimation(*skeleton, raw, 1.0f, 0.1f);
    for (size_t t = 0; t < raw.coreTracks.size(); ++t)
        EXPECT_EQ(reduced.coreTracks[t].coreKeyframes.size(),
                  raw.coreTracks[t].coreKeyframes.size())
            << "track " << t;

    // A track that holds scale keeps its keyframes and their scales, and
    // writes (a scale list shorter than the keyframes would not).
    const kyntest::Clip squash = kyntest::SquashClip();
    const KynCoreAnimation kept = OptimizeAnimation(*squash.skeleton, squash.animation, 1.0f, 0.1f);
    EXPECT_EQ(kept.coreTracks[0].coreKeyframes.size(), 1u);  // the root's went
    EXPECT_EQ(WriteCoreAnimation(kept), [&] {
        KynCoreAnimation expected = squash.animation;
        expected.coreTracks[0] = kept.coreTracks[0];
        return WriteCoreAnimation(expected);
    }());
}

}  // namespace
