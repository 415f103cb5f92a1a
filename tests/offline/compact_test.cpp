// SPDX-License-Identifier: MIT
// Compact animation files (versions 800 and 900): the layout against hand-made codes,
// quantised round trips within the bound, and lying files refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "clips.h"
#include "kynema/modelfile.h"
#include "offline/optimize.h"
#include "offline/writers.h"
#include "tolerance.h"

namespace {

using kyntest::Clip;

// Bone 2 over 1 s at 10 units a second: translation keys at 0 and 1 s,
// rotation keys at 0, 0.5 and 1 s (the identity, a quarter turn about z with
// its largest component w, and w negative: the same rotation, the other
// sign).
KynCompactAnimation HandMade() {
    KynCompactAnimation animation;
    animation.duration = 1.0f;
    animation.timeRate = 10.0f;
    KynCompactTrack& track = animation.tracks.emplace_back();
    track.coreBoneId = 2;
    track.minimum = KynVector(-1, 0, 2);
    track.maximum = KynVector(1, 0, 4);
    track.translations = {{0, {0, 0, 0}}, {10, {65535, 0, 65535}}};
    // z at the top of the range, 1 / sqrt(2); w the largest.
    track.rotations = {{0, {0, 0, 0}, 3}, {5, {0, 0, 32767}, 3}, {10, {0, 0, 0}, 3 | 4}};
    return animation;
}

TEST(CompactTest, LayoutAndDecoding) {
    const std::vector<uint8_t> bytes = WriteCompactAnimation(HandMade());
    int32_t version;
    std::memcpy(&version, bytes.data() + 4, 4);
    EXPECT_EQ(version, 800);
    EXPECT_EQ(bytes.size(), 8 + 4 + 4 + 4 + (4 + 4 + 4 + 24 + 2 * 8 + 3 * 9));

    KynCoreAnimation read;
    read.LoadFromMemory("hand.kaf", bytes);
    EXPECT_EQ(read.duration, 1.0f);
    ASSERT_EQ(read.coreTracks.size(), 1u);
    EXPECT_EQ(read.coreTracks[0].coreBoneId, 2);
    // The union of the times: the translation at 0.5 s is sampled halfway.
    const KynCoreKeyframes& keys = read.coreTracks[0].coreKeyframes;
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].time, 0.0f);
    EXPECT_EQ(keys[1].time, 0.5f);
    EXPECT_EQ(keys[2].time, 1.0f);
    EXPECT_SAME_BITS(keys[0].translation, KynVector(-1, 0, 2));
    EXPECT_FLOAT_ROUNDING(keys[1].translation, KynVector(0, 0, 3));
    EXPECT_SAME_BITS(keys[2].translation, KynVector(1, 0, 4));
    EXPECT_SAME_BITS(keys[0].rotation, KynQuaternion(0, 0, 0, 1));
    const float half = static_cast<float>(std::sqrt(0.5));
    EXPECT_FLOAT_ROUNDING(keys[1].rotation, KynQuaternion(0, 0, half, half));
    EXPECT_SAME_BITS(keys[2].rotation, KynQuaternion(0, 0, 0, -1));
}

template <typename T>
void Put(std::vector<uint8_t>& bytes, size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// The keyframes of two clips, bit for bit.
void ExpectSameKeyframes(const KynCoreAnimation& a, const KynCoreAnimation& b) {
    ASSERT_EQ(a.coreTracks.size(), b.coreTracks.size());
    for (size_t t = 0; t < a.coreTracks.size(); ++t) {
        const KynCoreKeyframes& x = a.coreTracks[t].coreKeyframes;
        const KynCoreKeyframes& y = b.coreTracks[t].coreKeyframes;
        ASSERT_EQ(x.size(), y.size()) << t;
        for (size_t k = 0; k < x.size(); ++k) {
            EXPECT_SAME_BITS(x[k].time, y[k].time);
            EXPECT_SAME_BITS(x[k].translation, y[k].translation);
            EXPECT_SAME_BITS(x[k].rotation, y[k].rotation);
        }
    }
}

TEST(CompactTest, PackedTimesAreStepsAndDecodeAsVersion800) {
    KynCompactAnimation packed = HandMade();
    packed.packed = true;
    const std::vector<uint8_t> bytes = WriteCompactAnimation(packed);
    int32_t version;
    std::memcpy(&version, bytes.data() + 4, 4);
    EXPECT_EQ(version, 900);
    // Steps 1 and 10, then 1, 5 and 5: every key 7 bytes.
    EXPECT_EQ(bytes.size(), 8 + 4 + 4 + 4 + (4 + 4 + 4 + 24 + 2 * 7 + 3 * 7));
    EXPECT_EQ(bytes[63], 10);              // the second translation's step
    EXPECT_EQ(bytes[84], 5 << 3 | 3 | 4);  // the third rotation's step, w largest and negative
    KynCoreAnimation read, full;
    read.LoadFromMemory("packed.kaf", bytes);
    full.LoadFromMemory("full.kaf", WriteCompactAnimation(HandMade()));
    ExpectSameKeyframes(read, full);

    // A first key past unit 14 and gaps above 15 units do not fit a
    // rotation's four bits: their units follow in full.
    KynCompactAnimation far = HandMade();
    far.duration = 10.0f;
    far.tracks[0].translations.back().time = 100;
    far.tracks[0].rotations = {{31, {0, 0, 0}, 3}, {71, {0, 0, 32767}, 3}, {100, {0, 0, 0}, 3}};
    KynCompactAnimation farPacked = far;
    farPacked.packed = true;
    const std::vector<uint8_t> farBytes = WriteCompactAnimation(farPacked);
    EXPECT_EQ(farBytes.size(), bytes.size() + 3 * 2);
    read.LoadFromMemory("far.kaf", farBytes);
    full.LoadFromMemory("far800.kaf", WriteCompactAnimation(far));
    ExpectSameKeyframes(read, full);
    EXPECT_EQ(read.coreTracks[0].coreKeyframes.at(1).time, 3.1f);
}

TEST(CompactTest, PackedCodesNearTheKeyBeforeAreItsChanges) {
    // Codes within -128 .. 127 of the key before's take 3 bytes, not 6.
    KynCompactAnimation near = HandMade();
    near.tracks[0].translations = {{0, {100, 0, 65535}}, {4, {227, 0, 65407}}, {10, {0, 0, 0}}};
    near.tracks[0].rotations = {
        {0, {10, -20, 30}, 3}, {5, {-118, 107, -97}, 3}, {10, {-118, 107, -97}, 3 | 4}};
    KynCompactAnimation packed = near;
    packed.packed = true;
    const std::vector<uint8_t> bytes = WriteCompactAnimation(packed);
    // The second translation and both later rotations (their largest
    // component placed anew each time) are changes.
    EXPECT_EQ(bytes.size(), 8 + 4 + 4 + 4 + (4 + 4 + 4 + 24 + 7 + 4 + 7 + 7 + 4 + 4));
    EXPECT_EQ(bytes[63], 0x80 | 4);
    KynCoreAnimation read, full;
    read.LoadFromMemory("near.kaf", bytes);
    full.LoadFromMemory("near800.kaf", WriteCompactAnimation(near));
    ExpectSameKeyframes(read, full);

    // A change first in its list, or past the codes' range, is refused
    // (translation keys from byte 56, rotation keys from 74).
    const struct {
        size_t offset;
        uint8_t value;
        const char* message;
    } cases[] = {
        {56, 0x80 | 1, "a change from no key before in track 0, translation key 0"},
        {66, 0x7F, "a change past the codes' range in track 0, translation key 1"},  // 65535 + 127
        {74, 0x80 | 1 << 3 | 3, "a change from no key before in track 0, rotation key 0"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> lie = bytes;
        lie[c.offset] = c.value;
        try {
            read.LoadFromMemory("lie.kaf", lie);
            ADD_FAILURE() << c.message;
        } catch (const KynReadError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST(CompactTest, ScaleRidesInVersion900AsTranslationsDo) {
    const Clip clip = kyntest::SquashClip();
    const KynCoreTrack& raw = clip.animation.coreTracks[1];
    const KynCompactAnimation compact = QuantizeAnimation(clip.animation);
    EXPECT_TRUE(compact.packed);  // 800 holds no scale
    EXPECT_TRUE(compact.tracks[0].scales.empty());
    EXPECT_EQ(compact.tracks[1].scales.size(), raw.coreKeyframes.size());
    KynCompactAnimation full = compact;
    full.packed = false;
    EXPECT_THROW(WriteCompactAnimation(full), std::invalid_argument);

    // Each scale within half a code of its range, at its key's time.
    const KynCoreAnimation decoded = DecodeCompactAnimation(compact);
    EXPECT_FALSE(decoded.coreTracks[0].HoldsScale());
    const KynCoreTrack& track = decoded.coreTracks[1];
    ASSERT_TRUE(track.HoldsScale());
    ASSERT_EQ(track.coreKeyframes.size(), raw.coreKeyframes.size());
    const KynVector low = compact.tracks[1].scaleMinimum, high = compact.tracks[1].scaleMaximum;
    for (size_t k = 0; k < raw.keyframeScales.size(); ++k) {
        const KynVector& a = raw.keyframeScales[k];
        const KynVector& b = track.keyframeScales[k];
        EXPECT_LE(std::abs(a.x - b.x), (high.x - low.x) / 65535.0f * 0.51f) << k;
        EXPECT_LE(std::abs(a.z - b.z), (high.z - low.z) / 65535.0f * 0.51f) << k;
    }
    // The optimiser keeps every key of the track that holds scale, and
    // reduces the other within the bound, the scaled bone's points at D
    // included (its own model of the pose has no scale, so it keeps what a
    // scaled bone's points tell it to).
    const float tolerance = 0.01f, distance = DefaultDistance(RestPoseHeight(*clip.skeleton));
    const KynCompactAnimation reduced =
        OptimizeCompactAnimation(*clip.skeleton, clip.animation, tolerance, distance);
    EXPECT_LE(MeasureAnimationError(*clip.skeleton, clip.animation, DecodeCompactAnimation(reduced),
                                    distance)
                  .worst,
              tolerance);
    EXPECT_LT(reduced.tracks[0].rotations.size(), compact.tracks[0].rotations.size());
    EXPECT_EQ(reduced.tracks[1].rotations.size(), raw.coreKeyframes.size());
    EXPECT_EQ(reduced.tracks[1].scales.size(), raw.coreKeyframes.size());
    const KynCoreTrack kept = DecodeCompactAnimation(reduced).coreTracks[1];
    ASSERT_EQ(kept.keyframeScales.size(), track.keyframeScales.size());
    for (size_t k = 0; k < kept.keyframeScales.size(); ++k)
        EXPECT_SAME_BITS(kept.keyframeScales[k], track.keyframeScales[k]);

    // A scale channel cut anywhere, or flagged without keys, is refused.
    const std::vector<uint8_t> whole = WriteCompactAnimation(compact);
    for (size_t size = whole.size() - 200; size < whole.size(); ++size) {
        KynCoreAnimation read;
        EXPECT_THROW(read.LoadFromMemory("cut.kaf", std::span<const uint8_t>(whole.data(), size)),
                     KynReadError)
            << size;
    }
    KynCompactAnimation none = HandMade();
    none.packed = true;
    none.tracks[0].scales.resize(1);
    std::vector<uint8_t> bytes = WriteCompactAnimation(none);
    Put<int32_t>(bytes, 91, 0);  // the scale count after HandMade's 91 bytes
    KynCoreAnimation read;
    try {
        read.LoadFromMemory("none.kaf", bytes);
        ADD_FAILURE() << "read";
    } catch (const KynReadError& error) {
        EXPECT_NE(std::string(error.what()).find("a scale channel without keys"), std::string::npos)
            << error.what();
    }
}

TEST(CompactTest, ASingleTranslationKeyIsStoredAsItsValue) {
    KynCompactAnimation animation;
    KynCompactTrack& track = animation.tracks.emplace_back();
    track.minimum = track.maximum = KynVector(0.1f, -2.5f, 7.0f);
    track.translations.resize(1);
    track.rotations.resize(1);
    track.rotations[0].largest = 3;
    const std::vector<uint8_t> bytes = WriteCompactAnimation(animation);
    EXPECT_EQ(bytes.size(), 8 + 12 + 12 + 14 + 9);
    KynCoreAnimation read;
    read.LoadFromMemory("still.kaf", bytes);
    EXPECT_SAME_BITS(read.coreTracks[0].coreKeyframes.at(0).translation, track.minimum);

    track.minimum = track.maximum = KynVector(0, NAN, 0);
    EXPECT_THROW(read.LoadFromMemory("nan.kaf", WriteCompactAnimation(animation)), KynReadError);
}

TEST(CompactTest, SkeletonsMeshesAndMaterialsOfVersion800Or900AreRefused) {
    for (uint32_t magic : {SkeletonFileMagic, MeshFileMagic, MaterialFileMagic}) {
        for (const int32_t version : {800, 900}) {
            std::vector<uint8_t> bytes(16, 0);
            std::memcpy(bytes.data(), &magic, 4);
            std::memcpy(bytes.data() + 4, &version, 4);
            EXPECT_EQ(OpenModelBuffer("file", bytes, magic), nullptr);
        }
    }
}

TEST(CompactTest, QuantisedRoundTripsHoldTheBound) {
    for (const Clip& clip : kyntest::BoundClips()) {
        SCOPED_TRACE(clip.name);
        const float height = RestPoseHeight(*clip.skeleton);
        const float tolerance = DefaultTolerance(height), distance = DefaultDistance(height);
        const KynCompactAnimation compact =
            OptimizeCompactAnimation(*clip.skeleton, clip.animation, tolerance, distance);
        const KynCoreAnimation decoded = DecodeCompactAnimation(compact);
        EXPECT_LE(MeasureAnimationError(*clip.skeleton, clip.animation, decoded, distance).worst,
                  tolerance);
        KynCompactAnimation packed = compact;
        packed.packed = true;
        ExpectSameKeyframes(DecodeCompactAnimation(packed), decoded);
        // Beyond the fixed cost of a track (36 bytes, 8 in version 600).
        if (CountKeyframes(clip.animation) > 100) {
            EXPECT_LT(WriteCompactAnimation(compact).size(),
                      WriteCoreAnimation(clip.animation).size() / 2);
        }
    }
}

TEST(CompactTest, FrameTimesStayFramesAndOtherTimesBecomeFractions) {
    const Clip clip = kyntest::DeepChainClip();  // 120 keys a second
    const KynCompactAnimation frames = QuantizeAnimation(clip.animation);
    EXPECT_EQ(frames.timeRate, 120.0f);
    EXPECT_EQ(frames.tracks[0].rotations.back().time, 120);
    // Frames of 0.01 s summed in float: the last frame decodes a rounding
    // past the duration, and is still the last.
    KynCoreAnimation summed;
    summed.duration = 30.679998f;
    KynCoreTrack& track = summed.coreTracks.emplace_back();
    for (float time : {0.0f, 30.67f, 30.679998f}) {
        KynCoreKeyframe& key = track.coreKeyframes.emplace_back();
        key.time = time;
        key.rotation = KynQuaternion(0, 0, 0, 1);
    }
    const KynCompactAnimation hundred = QuantizeAnimation(summed);
    EXPECT_EQ(hundred.timeRate, 100.0f);
    EXPECT_EQ(hundred.tracks[0].rotations.back().time, 3068);
    EXPECT_EQ(DecodeCompactAnimation(hundred).coreTracks[0].coreKeyframes.size(), 3u);

    KynCoreAnimation uneven = clip.animation;
    uneven.coreTracks[0].coreKeyframes[1].time = 0.003f;
    EXPECT_FLOAT_EQ(QuantizeAnimation(uneven).timeRate, 65535.0f);

    KynCoreAnimation outside = clip.animation;
    outside.coreTracks[3].coreKeyframes.back().time = 1.5f;
    EXPECT_THROW(QuantizeAnimation(outside), std::invalid_argument);
    KynCoreAnimation zero = clip.animation;
    zero.coreTracks[3].coreKeyframes[4].rotation = KynQuaternion();
    EXPECT_THROW(QuantizeAnimation(zero), std::invalid_argument);
    // Compact files hold no curves: quantising would drop them.
    KynCoreAnimation curved = clip.animation;
    curved.coreCurves.push_back({"contact", {{0.0f, 1.0f}}});
    EXPECT_THROW(QuantizeAnimation(curved), std::invalid_argument);
}

TEST(CompactTest, CaptureFramesDecodeToTheirOwnTimes) {
    // No float rate divides the float of k * 0.0083333 s out for every k; a
    // rate of minus the frame time gives each key its own time back.
    const Clip clip = kyntest::CaptureGlitchClip();
    const KynCompactAnimation compact = QuantizeAnimation(clip.animation);
    EXPECT_EQ(compact.timeRate, -0.0083333f);
    const KynCoreAnimation decoded = DecodeCompactAnimation(compact);
    for (size_t t = 0; t < clip.animation.coreTracks.size(); ++t) {
        const KynCoreKeyframes& keys = clip.animation.coreTracks[t].coreKeyframes;
        ASSERT_EQ(decoded.coreTracks[t].coreKeyframes.size(), keys.size());
        for (size_t k = 0; k < keys.size(); ++k)
            ASSERT_EQ(decoded.coreTracks[t].coreKeyframes[k].time, keys[k].time) << t << " " << k;
    }
    // The glitches hold the bound once quantised and reduced.
    const float height = RestPoseHeight(*clip.skeleton);
    const float tolerance = DefaultTolerance(height), distance = DefaultDistance(height);
    const KynCoreAnimation reduced = DecodeCompactAnimation(
        OptimizeCompactAnimation(*clip.skeleton, clip.animation, tolerance, distance));
    EXPECT_LE(MeasureAnimationError(*clip.skeleton, clip.animation, reduced, distance).worst,
              tolerance);
}

TEST(CompactTest, LyingFilesAreRefused) {
    // Duration at 8, time rate 12; the track record: bone 20, counts 24 and
    // 28, range 32 .. 55, translation keys from 56 (8 bytes each), rotation
    // keys from 72 (9 bytes each).
    const struct {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> change;
        const char* message;
    } cases[] = {
        {"NaN range", [](auto& b) { Put(b, 32, NAN); }, "a NaN, infinite or reversed range"},
        {"reversed range", [](auto& b) { Put(b, 44, -2.0f); }, "reversed range"},
        {"infinite range", [](auto& b) { Put(b, 52, INFINITY); }, "infinite"},
        {"time rate 0", [](auto& b) { Put(b, 12, 0.0f); }, "time rate"},
        {"NaN time rate", [](auto& b) { Put(b, 12, NAN); }, "time rate"},
        {"infinite time rate", [](auto& b) { Put(b, 12, -INFINITY); }, "time rate"},
        {"a frame time past the last unit",
         [](auto& b) { Put(b, 12, -0.2f); },  // 1 s is unit 5; the keys run to 10
         "time unit 10 beyond the last frame in track 0, translation key 1"},
        {"NaN duration", [](auto& b) { Put(b, 8, NAN); }, "duration"},
        {"time beyond the last frame", [](auto& b) { Put<uint16_t>(b, 64, 11); },
         "time unit 11 beyond the last frame in track 0, translation key 1"},
        {"times out of order", [](auto& b) { Put<uint16_t>(b, 81, 0); },
         "time unit 0 not after the last in track 0, rotation key 1"},
        {"component -32768", [](auto& b) { Put<int16_t>(b, 74, -32768); }, "not a unit quaternion"},
        {"bits above the sign", [](auto& b) { Put<uint8_t>(b, 80, 0x13); },
         "not a unit quaternion"},
        {"squares above 1",
         [](auto& b) {
             for (size_t i = 0; i < 3; ++i) Put<int16_t>(b, 74 + 2 * i, 32767);
         },
         "not a unit quaternion"},
        {"keys of one kind", [](auto& b) { Put<int32_t>(b, 24, 0); }, "keys of one kind"},
        {"more keys than bytes", [](auto& b) { Put<int32_t>(b, 28, 1000000); }, "ends at byte"},
        {"negative count", [](auto& b) { Put<int32_t>(b, 24, -1); }, "negative count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = WriteCompactAnimation(HandMade());
        c.change(bytes);
        KynCoreAnimation animation;
        animation.duration = 7.0f;
        try {
            animation.LoadFromMemory("lie.kaf", bytes);
            ADD_FAILURE() << "read";
        } catch (const KynReadError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        EXPECT_EQ(animation.duration, 7.0f);  // nothing changed
    }
    // Cut at every byte, with key times in full and packed.
    for (bool packed : {false, true}) {
        KynCompactAnimation animation = HandMade();
        animation.packed = packed;
        const std::vector<uint8_t> whole = WriteCompactAnimation(animation);
        for (size_t size = 8; size < whole.size(); ++size) {
            KynCoreAnimation read;
            EXPECT_THROW(
                read.LoadFromMemory("cut.kaf", std::span<const uint8_t>(whole.data(), size)),
                KynReadError)
                << packed << " " << size;
        }
    }
}

TEST(CompactTest, PackedStepsPastTheLastFrameAreRefused) {
    // As HandMade's, translation keys from 56 and rotation keys from 70, 7
    // bytes each.
    const struct {
        size_t offset;
        uint8_t head;
        const char* message;
    } cases[] = {
        {63, 20, "time unit 20 beyond the last frame in track 0, translation key 1"},
        {84, 15 << 3 | 3, "time unit 20 beyond the last frame in track 0, rotation key 2"},
    };
    for (const auto& c : cases) {
        KynCompactAnimation animation = HandMade();
        animation.packed = true;
        std::vector<uint8_t> bytes = WriteCompactAnimation(animation);
        bytes[c.offset] = c.head;
        KynCoreAnimation read;
        try {
            read.LoadFromMemory("lie.kaf", bytes);
            ADD_FAILURE() << c.message;
        } catch (const KynReadError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

}  // namespace
