// SPDX-License-Identifier: MIT
// Core animation: one motion of a character, a duration and one track per
// animated bone, each a time-ordered list of keyframe poses.
//
// Animation file (magic "KAF", version 600), after the 8-byte header:
//
//   field          type                  meaning
//   duration       float32               seconds
//   trackCount     int32                 number of track records
//   tracks         trackCount records
//
// One track record:
//
//   coreBoneId     int32                 bone id in the character's skeleton
//   keyframeCount  int32                 number of keyframe records
//   keyframes      keyframeCount x 32 bytes, ascending time
//
// One keyframe record (32 bytes):
//
//   offset 0   time         float32, seconds from the start
//   offset 4   translation  3 x float32
//   offset 16  rotation     4 x float32
//
// Animation file of version 700 (ScaleFileVersion): the same, with a word of
// flags in each track record and a scale in the keyframes of the tracks
// that hold one:
//
//   coreBoneId     int32
//   keyframeCount  int32
//   flags          int32                 bit 0: the keyframes hold a scale;
//                                        bits 1-31 zero
//   keyframes      keyframeCount x 32 bytes as above, or with bit 0
//                  keyframeCount x 44 bytes: the 32 and then
//                  offset 32  scale  3 x float32, x, y, z
//
// Animation file of version 1000 (CurveFileVersion): the tracks as in
// version 700 (each with its flags word), and after them
//
//   curveCount     int32                 number of curve records
//   curves         curveCount records
//
// One curve record:
//
//   name           string                its name (a morph target's name
//                                        drives that target's weight)
//   keyCount       int32
//   keys           keyCount x 8 bytes, ascending time:
//                  offset 0 time float32, offset 4 value float32
//
// A track that holds no scale (every track of a 600 file) leaves its bone
// at the bone's rest scale (KynCoreBone::scale), so an animation without
// scale plays on a skeleton without scale at scale 1, and scale keys that
// are all the rest scale need not be stored. A track that holds scale keeps
// it even where every key is (1, 1, 1): against a rest scale of its own, 1
// is a pose.
//
// Nothing is validated: not the duration, the bone ids (users must check
// coreBoneId against their skeleton) or the order of the times.
//
// Compact animation file (magic "KAF", version 800): quantised tracks with
// translations and rotations keyed apart, decoded into the keyframes above
// when read (so the pose pass samples them as any other). After the header:
//
//   field          type                  meaning
//   duration       float32               seconds, finite, >= 0
//   timeRate       float32               time units per second, finite, > 0;
//                                        or minus the seconds of one unit
//   trackCount     int32
//   tracks         trackCount records
//
// One track record:
//
//   coreBoneId        int32
//   translationCount  int32              keys of the translation
//   rotationCount     int32              keys of the rotation; both 0 (a track
//                                        without keyframes) or both >= 1
//   minimum           3 x float32        only with translationCount >= 2: the
//   maximum           3 x float32        translations' range, finite, maximum
//                                        >= minimum per axis
//   translations      translationCount x 8 bytes, strictly ascending times;
//                     a single key: 14 bytes
//   rotations         rotationCount x 9 bytes, strictly ascending times
//
// One translation key (8 bytes): offset 0 time, uint16; offset 2 x, y, z,
// uint16 each, the value minimum + code * (maximum - minimum) / 65535. The
// single translation key of a track (a translation that stands still, the
// common case): offset 0 time, uint16; offset 2 x, y, z, float32, finite.
// One rotation key (9 bytes): offset 0 time, uint16; offset 2 three int16 in
// -32767 .. 32767, the components other than the largest in x, y, z, w order
// (the "smallest three"), each code / 32767 / sqrt(2); offset 8 uint8, bits
// 0-1 the index of the largest component (0 x .. 3 w), bit 2 set when it is
// negative, bits 3-7 zero. The largest is sqrt(1 - the sum of the squares
// of the three), which must not be negative: the rotation is a unit
// quaternion, its sign kept, so that interpolation takes the way it took
// before it was stored.
// A time is unit / timeRate seconds (frame indices at a per-clip rate, or
// fractions of the duration with timeRate = 65535 / duration), or with a
// negative timeRate unit * -timeRate seconds: frames of a frame time that
// no float rate divides out exactly (BVH's 0.0083333 s), whose times k
// frames then decode to the float of k * frame time, as they were made.
// No unit may pass the clip's last, the duration in units rounded to the
// nearest whole number (so a last frame may decode a rounding past the
// duration).
//
// Packed compact animation file (version 900): as version 800 but for the
// time of each key, a step from the key before in the same list (from unit
// -1 for the first) wherever it fits a key's first byte:
//
// One translation key (7 bytes): offset 0 uint8, bits 0-6 the step
// (1 .. 127), bit 7 "changes"; offset 1 x, y, z, uint16 each. The single
// key: the step, then x, y, z, float32 each (13 bytes).
// One rotation key (7 bytes): offset 0 uint8, bits 0-2 as the last byte of
// a version-800 rotation key (the index of the largest component and its
// sign), bits 3-6 the step (1 .. 15), bit 7 "changes"; offset 1 three
// int16.
// A step of 0 is followed by the unit itself, uint16 (2 bytes more): for a
// first key past unit 14 or 126, and for gaps the bits cannot hold. With
// "changes" set the three codes are three int8 instead (4 bytes a key),
// each added to the code of the key before in the same list; not for a
// first or single key, and the sums stay within the codes' range.
// Scale: where bit 30 of a track's rotationCount is set (the count is the
// bits below), a scale channel follows its rotation keys: scaleCount int32,
// at least 1 and only beside keys of the other two, then as the
// translations: a range with two keys or more, keys of 7 bytes (the single
// key of 13, its value). The decoded track holds scale (keyframeScales).
//
// Decoding: a track's keyframes are at the union of its two lists of times.
// At a time of its own list a channel takes its key; at a time of the other
// list it takes what KynCoreTrack::Sample gives on its own keys at that
// time, so the decoded track poses as its two channels do. Each decoded
// value is rounded to float once (KynDecode* below).
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "kynema/math.h"
#include "kynema/prepared.h"

class KynStream;

// Bit 0 of a version-700 track's flags: its keyframes hold a scale.
inline constexpr int32_t KynTrackScaleFlag = 1;

class KynCoreKeyframe {
  public:
    KynCoreKeyframe() = default;
    explicit KynCoreKeyframe(KynStream& stream) { Read(stream); }

    void Read(KynStream& stream);

    float time = 0.0f;
    KynVector translation;
    KynQuaternion rotation;
};

using KynCoreKeyframes = std::vector<KynCoreKeyframe>;

class KynCoreTrack {
  public:
    KynCoreTrack() = default;
    explicit KynCoreTrack(KynStream& stream) { Read(stream); }

    void Read(KynStream& stream);

    // The bone's pose at time T of an animation of duration D. Between the
    // keyframes around T it interpolates (Lerp, Slerp); after the last one it
    // runs back to the first, reached at D; before the first it comes from the
    // last. The factor is not clamped; where the two times are equal (a
    // keyframe at D) it is 0, so that keyframe's pose holds. Returns true; a track without
    // keyframes returns false and leaves both outputs as they were.
    // The reference of the mixer's KynAnimation::SampleTrack.
    bool Sample(float T, float D, KynVector& translation, KynQuaternion& rotation) const;
    // The same, and for a track that holds scale its scale interpolated as
    // the translation is (Lerp, the same factor); a track that holds none
    // leaves `scale` as it is (callers pass the bone's rest scale).
    bool Sample(float T, float D, KynVector& translation, KynQuaternion& rotation,
                KynVector& scale) const;
    // Whether keyframeScales holds the scale of every keyframe (one per
    // keyframe, none missing). A track that holds none leaves its bone at its
    // rest scale, even where its list has scales, but not as many as keyframes.
    bool HoldsScale() const {
        return !keyframeScales.empty() && keyframeScales.size() == coreKeyframes.size();
    }

    int32_t coreBoneId = -1;
    KynCoreKeyframes coreKeyframes;
    // The scale of each keyframe (KynCoreKeyframes[k] has keyframeScales[k]),
    // or empty: kept beside the keyframes so that those stay the 32-byte
    // records of the file and of the pose pass.
    std::vector<KynVector> keyframeScales;
};

using KynCoreTracks = std::vector<KynCoreTrack>;

struct KynCoreCurveKey {
    float time = 0.0f;  // seconds from the start
    float value = 0.0f;
};

// A named float over the animation's time (a foot's contact, an IK blend
// weight, a morph target's weight), which the mixer blends as it blends
// the bones.
struct KynCoreCurve {
    // The value at time T: linear between the keys around it, the first
    // key's value before it and the last key's after it (a curve does not
    // run back to its start as a track does). False, with `value` as it
    // was, for a curve without keys.
    bool Sample(float T, float& value) const;

    std::string name;
    std::vector<KynCoreCurveKey> keys;
};

using KynCoreCurves = std::vector<KynCoreCurve>;

// A named moment of an animation (a footfall, the release of a throw), which
// the mixer reports when a playing animation's time passes it. Markers are
// not part of the animation file: the caller or an importer adds them.
struct KynCoreMarker {
    float time = 0.0f;  // seconds from the start
    std::string name;
    // Its place among the animation's markers of the same time: AddMarker
    // numbers the markers in the order they are added.
    uint64_t order = 0;
};

// Ascending time, markers of the same time in the order they were added.
struct KynCoreMarkerOrder {
    bool operator()(const KynCoreMarker& a, const KynCoreMarker& b) const {
        return a.time < b.time || (a.time == b.time && a.order < b.order);
    }
};

// A tree, so that adding n markers in any order takes n log n and a marker
// never moves once added.
using KynCoreMarkers = std::set<KynCoreMarker, KynCoreMarkerOrder>;

// The pose tables of a core animation (private to the library): a copy of
// its tracks with what the pose pass works out from them once.
struct KynAnimationTables;

// The value rules of the compact file, shared with its writer.
float KynDecodeTime(uint16_t unit, float timeRate);
float KynDecodeTranslation(uint16_t code, float minimum, float maximum);
// The rotation of three smallest components and the byte that places the
// largest; false for codes the layout does not allow (-32768, bits 3-7 set,
// squares summing to more than 1).
bool KynDecodeRotation(const int16_t components[3], uint8_t largest, KynQuaternion& rotation);

class KynCoreAnimation {
  public:
    // An empty name gives an empty animation; any other name loads that file.
    explicit KynCoreAnimation(const std::string& filename = "");

    // A bad header is recorded in KynError and leaves the animation empty; a
    // missing or damaged file throws.
    void Load(const std::string& filename);
    void LoadFromMemory(const std::string& name, std::span<const uint8_t> bytes);
    // Reads everything after the header, by the stream's version, which
    // leaves the animation unprepared. On an exception nothing changes.
    void Read(KynStream& stream);
    // Whether some track holds scale (KynCoreTrack::HoldsScale): the
    // animation is then written as version 700, else as 600.
    bool HasScale() const;
    // Whether it has some curve: it is then written as version 1000.
    bool HasCurves() const { return !coreCurves.empty(); }

    // Works out the pose tables from the tracks as they are now (the core
    // model does when the animation is loaded into or added to it). The
    // mixers sample the prepared tracks; a mixer that starts to play an
    // animation never prepared, or whose tracks changed since, prepares it
    // for itself, so a change before instances use the animation reaches
    // them with or without another Prepare().
    void Prepare();

    // Adds a marker after those at the same or an earlier time, so markers
    // stay in ascending time. False, with nothing added, for a time that is
    // not finite. Takes log n of the n markers so far; pointers to markers
    // of this animation stay valid until it is destroyed or assigned to.
    bool AddMarker(float time, const std::string& name);
    // Ascending time (KynCoreMarkerOrder); reading a file leaves them as
    // they are.
    const KynCoreMarkers& GetMarkers() const { return markers; }

    float duration = 0.0f;  // seconds, as read
    KynCoreTracks coreTracks;
    // Read from version 1000, empty otherwise. The mixer finds a playing
    // animation's curves by name when it starts.
    KynCoreCurves coreCurves;
    // Run-time data of the mixers, not part of the file (prepared.h).
    KynPrepared<KynAnimationTables> poseTables;

  private:
    KynCoreMarkers markers;
    uint64_t markersAdded = 0;
};
