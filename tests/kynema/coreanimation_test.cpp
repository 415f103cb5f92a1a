/*
 * Checks how a track is sampled at a given time, how an animation is read from bytes in memory,
 * and how markers are kept in order. The sampling tests build small tracks by hand and compare the
 * result with values worked out from the interpolation factor, wrap from the last keyframe to the
 * first included. The loading tests write the file's fields one after the other and read them
 * back. The float checks are either exact or allow for rounding, depending on whether the
 * arithmetic can round.
 */
#include "kynema/coreanimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "kynema/modelfile.h"
#include "tolerance.h"

namespace {

using kyntest::FileBytes;

// The sine and cosine of 45 degrees: a quaternion holds half the angle, so a turn of 90 degrees
// about z is (0, 0, kHalfRoot, kHalfRoot).
const float kHalfRoot = static_cast<float>(std::sqrt(0.5));

KynCoreKeyframe Key(float time, float x, const KynQuaternion& rotation) {
    KynCoreKeyframe keyframe;
    keyframe.time = time;
    keyframe.translation = KynVector(x, 0.0f, 0.0f);
    keyframe.rotation = rotation;
    return keyframe;
}

// Keyframes at 0, 1, 2 moving x through 0, 10, 20 and turning about z
// through 0, 90, 180 degrees.
KynCoreTrack ThreeKeyTrack() {
    KynCoreTrack track;
    track.coreKeyframes = {Key(0.0f, 0.0f, {0, 0, 0, 1}),
                           Key(1.0f, 10.0f, {0, 0, kHalfRoot, kHalfRoot}),
                           Key(2.0f, 20.0f, {0, 0, 1, 0})};
    return track;
}

TEST(CoreTrackTest, SampleBetweenAroundAndBeyondTheKeyframes) {
    struct Case {
        float time;
        float x;  // expected translation
    };
    const KynCoreTrack track = ThreeKeyTrack();
    // The duration is 3, so after the last keyframe at 2 there is a span of 1 back to keyframe 0.
    // Time 2.5 is halfway from 20 to 0, which gives 10. Time 4 lies past the duration and is
    // neither wrapped nor clamped: the factor is 2 and x is 20 + 2 * (0 - 20) = -20.
    for (const Case& c : {Case{0.5f, 5.0f}, Case{1.0f, 10.0f}, Case{2.5f, 10.0f}, Case{3.0f, 0.0f},
                          Case{4.0f, -20.0f}, Case{0.0f, 0.0f}}) {
        SCOPED_TRACE(c.time);
        KynVector translation;
        KynQuaternion rotation;
        ASSERT_TRUE(track.Sample(c.time, 3.0f, translation, rotation));
        EXPECT_FLOAT_ROUNDING(translation.x, c.x);
    }
    KynVector translation;
    KynQuaternion rotation;
    track.Sample(1.0f, 3.0f, translation, rotation);  // keyframe 1 with factor 0
    EXPECT_FLOAT_EXACT(translation.x, 10.0f);
    EXPECT_FLOAT_ROUNDING(rotation.z, kHalfRoot);
    EXPECT_FLOAT_ROUNDING(rotation.w, kHalfRoot);
    track.Sample(3.0f, 3.0f, translation, rotation);  // back at keyframe 0, the short way
    // A quaternion and its negative are the same rotation, so w may come out as 1 or -1.
    EXPECT_FLOAT_ROUNDING(std::fabs(rotation.w), 1.0f);
    EXPECT_FLOAT_ROUNDING(rotation.z, 0.0f);
}

// Scale goes as the translation does, wrap included; a track without
// scales leaves the caller's (the rest scale) as it is.
TEST(CoreTrackTest, ScaleIsInterpolatedAsTheTranslation) {
    KynCoreTrack track = ThreeKeyTrack();
    // One scale per keyframe, with a negative and uneven values so that a mixed-up axis or
    // keyframe would show.
    track.keyframeScales = {KynVector(1, 1, 1), KynVector(3, 1, -1), KynVector(1, 5, 1)};
    for (const float time : {0.5f, 1.0f, 1.25f, 2.5f, 4.0f}) {
        SCOPED_TRACE(time);
        // The 7s mark a scale that Sample has not written.
        KynVector translation, scale(7, 7, 7);
        KynQuaternion rotation;
        ASSERT_TRUE(track.Sample(time, 3.0f, translation, rotation, scale));
        // Both lerp with one factor: x moves 10 per key, scale x 2 per key.
        const float factor = time == 2.5f ? 0.5f : time == 4.0f ? 2.0f : time - int(time);
        // Picks the keyframes around the time: 0 to 1 below 1, 1 to 2 below 2, and 2 back to 0
        // from there on. At 1.25 that is keyframe 1 to 2 with factor 0.25. The same Lerp is used
        // as a reference, so the results can be compared bit for bit.
        const KynVector& from = track.keyframeScales[time < 1.0f ? 0 : time < 2.0f ? 1 : 2];
        const KynVector& to = track.keyframeScales[time < 1.0f ? 1 : time < 2.0f ? 2 : 0];
        KynVector expected = from;
        expected.Lerp(factor, to);
        EXPECT_SAME_BITS(scale, expected);
    }
    // Two scales for three keyframes: the whole list is ignored rather than used as far as it
    // goes, so the 7s stay while the translation is still sampled.
    track.keyframeScales.pop_back();  // no longer one per keyframe: holds none
    KynVector translation, scale(7, 7, 7);
    KynQuaternion rotation;
    ASSERT_TRUE(track.Sample(0.5f, 3.0f, translation, rotation, scale));
    EXPECT_SAME_BITS(scale, KynVector(7, 7, 7));
    EXPECT_FLOAT_ROUNDING(translation.x, 5.0f);
}

// Time 0.2 is before the first keyframe, so the span runs from the last keyframe to the first by
// their own times, and the duration does not enter. The factor 1.3 overshoots the first keyframe
// and gives x = 0.7.
TEST(CoreTrackTest, BeforeTheFirstKeyframeComesFromTheLast) {
    KynCoreTrack track;
    track.coreKeyframes = {Key(0.5f, 1.0f, {0, 0, 0, 1}), Key(1.5f, 2.0f, {0, 0, 0, 1})};
    KynVector translation;
    KynQuaternion rotation;
    track.Sample(0.2f, 2.0f, translation, rotation);
    // factor (0.2 - 1.5) / (0.5 - 1.5) = 1.3, from 2 toward 1.
    EXPECT_FLOAT_ROUNDING(translation.x, 2.0f + (1.0f - 2.0f) * 1.3f);
}

TEST(CoreTrackTest, SingleKeyframeHoldsItsPose) {
    KynCoreTrack track;
    track.coreKeyframes = {Key(0.0f, 4.0f, {0, 0, kHalfRoot, kHalfRoot})};
    // Both ends of the span are the same keyframe, so every factor gives the same pose, up to the
    // duration itself.
    for (const float time : {0.0f, 0.7f, 1.99f, 2.0f}) {
        KynVector translation;
        KynQuaternion rotation;
        track.Sample(time, 2.0f, translation, rotation);
        EXPECT_FLOAT_ROUNDING(translation.x, 4.0f);
        EXPECT_FLOAT_ROUNDING(rotation.z, kHalfRoot);
        EXPECT_FLOAT_ROUNDING(rotation.w, kHalfRoot);
    }
}

TEST(CoreTrackTest, KeyframeAtTheDurationHoldsItsPose) {
    // Keyframes at 0, 1, 2 in an animation of duration 2: at and past 2 the
    // span back to the first keyframe is empty, so keyframe 2's pose holds.
    const KynCoreTrack track = ThreeKeyTrack();
    // The span is the duration minus the last keyframe's time, 2 - 2 = 0. Dividing by it would
    // give NaN at 2.0 and infinity at 2.25, so the pose has to be held instead.
    for (const float time : {2.0f, 2.25f}) {
        SCOPED_TRACE(time);
        KynVector translation;
        KynQuaternion rotation;
        ASSERT_TRUE(track.Sample(time, 2.0f, translation, rotation));
        EXPECT_FLOAT_EXACT(translation.x, 20.0f);
        EXPECT_FLOAT_ROUNDING(rotation.z, 1.0f);
        EXPECT_FLOAT_ROUNDING(rotation.w, 0.0f);
    }
    KynCoreTrack single;
    single.coreKeyframes = {Key(1.0f, 4.0f, {0, 0, 0, 1})};
    KynVector translation;
    KynQuaternion rotation;
    // The last keyframe is also the first, so the span back to it is 1 - 1 = 0 here too.
    single.Sample(0.5f, 2.0f, translation, rotation);  // before its only keyframe
    EXPECT_FLOAT_EXACT(translation.x, 4.0f);
    EXPECT_FLOAT_EXACT(rotation.w, 1.0f);
}

TEST(CoreTrackTest, WithoutKeyframesNothingIsRead) {
    const KynCoreTrack track;
    // Values that a fresh result would not have by chance: Sample returns false and must leave
    // both as they are.
    KynVector translation(1.0f, 2.0f, 3.0f);
    KynQuaternion rotation(0.0f, 0.0f, 0.0f, 1.0f);
    EXPECT_FALSE(track.Sample(0.5f, 1.0f, translation, rotation));
    EXPECT_EQ(translation.y, 2.0f);
    EXPECT_EQ(rotation.w, 1.0f);
}

// No comparison with NaN is true, so the keyframe search cannot stop by time and must stop at the
// end of the list. The call still succeeds, and the NaN passes through the factor into the
// translation.
TEST(CoreTrackTest, NanTimeScansToTheEnd) {
    const KynCoreTrack track = ThreeKeyTrack();
    KynVector translation;
    KynQuaternion rotation;
    EXPECT_TRUE(track.Sample(std::numeric_limits<float>::quiet_NaN(), 3.0f, translation, rotation));
    EXPECT_TRUE(std::isnan(translation.x));
}

TEST(CoreAnimationTest, ReadsDurationTracksAndKeyframes) {
    FileBytes file;
    // After the header come the duration and the number of tracks. Each track has a bone id and a
    // keyframe count, and each keyframe a time, three floats of translation and four of rotation
    // in the order x, y, z, w.
    file.Header(AnimationFileMagic).Float(1.25f).Int32(2);
    file.Int32(4).Int32(2);
    file.Float(0.0f).Floats({1, 2, 3}).Floats({0, 0, 0, 1});
    file.Float(1.0f).Floats({4, 5, 6}).Floats({0, 1, 0, 0});
    file.Int32(-9).Int32(0);  // bone ids are not checked; an empty track loads
    KynCoreAnimation animation;
    animation.LoadFromMemory("walk.kaf", file.bytes);
    EXPECT_EQ(animation.duration, 1.25f);
    ASSERT_EQ(animation.coreTracks.size(), 2u);
    const KynCoreTrack& track = animation.coreTracks[0];
    EXPECT_EQ(track.coreBoneId, 4);
    ASSERT_EQ(track.coreKeyframes.size(), 2u);
    EXPECT_EQ(track.coreKeyframes[1].time, 1.0f);
    EXPECT_EQ(track.coreKeyframes[1].translation.z, 6.0f);
    EXPECT_EQ(track.coreKeyframes[1].rotation.y, 1.0f);
    EXPECT_EQ(animation.coreTracks[1].coreBoneId, -9);
    EXPECT_TRUE(animation.coreTracks[1].coreKeyframes.empty());
}

TEST(CoreAnimationTest, NoTracks) {
    KynCoreAnimation animation;
    animation.LoadFromMemory("still.kaf",
                             FileBytes().Header(AnimationFileMagic).Float(2.0f).Int32(0).bytes);
    EXPECT_EQ(animation.duration, 2.0f);
    EXPECT_TRUE(animation.coreTracks.empty());
}

// Markers stand in ascending time, those of one time in the order they were
// added, whatever order the times come in; a marker stays where it is while
// others are added around it.
TEST(CoreAnimationTest, MarkersInAscendingTimeEqualTimesAsAdded) {
    KynCoreAnimation animation;
    // The times -0.0 and 0.0 compare equal, so "zero" stays ahead of "zero again" as the one added
    // first.
    const std::pair<float, const char*> added[] = {
        {0.5f, "b1"},    {0.25f, "a"}, {0.5f, "b2"},        {1.0f, "c"},
        {-0.0f, "zero"}, {0.5f, "b3"}, {0.0f, "zero again"}};
    for (const auto& [time, name] : added) ASSERT_TRUE(animation.AddMarker(time, name));
    // An infinite time is refused and stores nothing, which the count of 2007 below confirms
    // again.
    EXPECT_FALSE(animation.AddMarker(std::numeric_limits<float>::infinity(), "never"));
    std::vector<std::string> names;
    for (const KynCoreMarker& marker : animation.GetMarkers()) names.push_back(marker.name);
    EXPECT_EQ(names, (std::vector<std::string>{"zero", "zero again", "a", "b1", "b2", "b3", "c"}));

    const KynCoreMarker* b2 = &*std::next(animation.GetMarkers().begin(), 4);
    // Times from 2.0 down to 0.001 put new markers on both sides of b2. The pointer to it must
    // stay valid, so markers cannot live in storage that moves its elements when it grows.
    for (int i = 2000; i > 0; --i) animation.AddMarker(0.001f * float(i), "more");
    EXPECT_EQ(b2->name, "b2");
    EXPECT_EQ(animation.GetMarkers().size(), 2007u);
}

}  // namespace
