#include "kynema/coreanimation.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "kynema/modelfile.h"

namespace {

constexpr size_t kKeyframeBytes = 4 + 12 + 16;
static_assert(sizeof(KynCoreKeyframe) == kKeyframeBytes &&
              std::is_trivially_copyable_v<KynCoreKeyframe>);
static_assert(sizeof(KynVector) == 12 && std::is_trivially_copyable_v<KynVector>);
constexpr size_t kMinimumTrackBytes = 4 + 4;
// Version 700: the flags word, and a scale in the keyframes of bit 0.
constexpr size_t kScaledKeyframeBytes = kKeyframeBytes + 12;
constexpr size_t kMinimumFlaggedTrackBytes = kMinimumTrackBytes + 4;
// Version 1000: the curves after the tracks.
constexpr size_t kCurveKeyBytes = 4 + 4;
constexpr size_t kMinimumCurveBytes = 4 + 4;

// The compact file (version 800), and the packed one (900) at the least.
constexpr size_t kTranslationKeyBytes = 2 + 3 * 2;
constexpr size_t kRotationKeyBytes = 2 + 3 * 2 + 1;
constexpr size_t kPackedKeyBytes = 1 + 3;  // a change of the codes
// In a packed key's first byte: its codes are a change from the key before.
constexpr uint8_t kChangeBit = 0x80;
// In a packed track's rotation count: a scale channel follows.
constexpr int32_t kScaleChannelBit = 1 << 30;
constexpr size_t kMinimumCompactTrackBytes = 4 + 4 + 4;
constexpr double kSmallestThreeRange = 0.70710678118654752440;  // 1 / sqrt(2)

uint16_t ReadUint16(KynStream& stream, const char* field) {
    uint16_t value;
    stream.Read(&value, sizeof value, field);
    return value;
}

// KynCoreTrack::Sample of `keys` at `time`, keys[later] being the first key
// later than it (keys.size() for none), on the keys that decide it alone:
// the two around the time, or the last and the first before the first key
// and after the last. `window` keeps its room from call to call.
void SampleChannel(const KynCoreKeyframes& keys, size_t later, float time, float duration,
                   KynCoreTrack& window, KynVector& translation, KynQuaternion& rotation) {
    const size_t n = keys.size();
    if (later == 0 || later == n)
        window.coreKeyframes.assign({keys.front(), keys.back()});
    else
        window.coreKeyframes.assign({keys[later - 1], keys[later]});
    window.Sample(time, duration, translation, rotation);
}

// The time unit of a packed key from its step (the bits of its first byte
// above `shift`) and the unit of the key before (-1 before the first): a
// step of 0 is followed by the unit itself.
int32_t PackedUnit(KynStream& stream, uint8_t head, int shift, int32_t previous) {
    const int32_t step = (head & ~kChangeBit) >> shift;
    return step == 0 ? ReadUint16(stream, "time") : previous + step;
}

// A packed key's three codes: in full, or (`change`) as three int8 added
// to `codes`, the key before's, within lowest .. highest.
template <typename Code>
void ReadPackedCodes(KynStream& stream, bool change, bool first, int lowest, int highest,
                     Code (&codes)[3], const char* field) {
    const uint64_t at = stream.GetPosition();
    if (!change) {
        stream.Read(codes, sizeof codes, field);
        return;
    }
    if (first) stream.Fail(at, "a change from no key before", field);
    int8_t changes[3];
    stream.Read(changes, sizeof changes, field);
    for (int i = 0; i < 3; ++i) {
        const int code = codes[i] + changes[i];
        if (code < lowest || code > highest)
            stream.Fail(at, "a change past the codes' range", field);
        codes[i] = static_cast<Code>(code);
    }
}

// One channel's keys: strictly ascending units up to the clip's last.
// readUnit(previous unit) reads a key's time unit, readValue its value.
template <typename ReadUnit, typename ReadValue>
KynCoreKeyframes ReadChannel(KynStream& stream, int32_t count, double lastUnit, float timeRate,
                             const char* kind, ReadUnit readUnit, ReadValue readValue) {
    KynCoreKeyframes keys(static_cast<size_t>(count));
    int32_t previous = -1;
    for (size_t k = 0; k < keys.size(); ++k) {
        try {
            const uint64_t at = stream.GetPosition();
            const int32_t unit = readUnit(previous);
            previous = unit;
            if (unit > lastUnit)
                stream.Fail(at, "time unit " + std::to_string(unit) + " beyond the last frame",
                            "time");
            keys[k].time = KynDecodeTime(static_cast<uint16_t>(unit), timeRate);
            if (k > 0 && !(keys[k].time > keys[k - 1].time))
                stream.Fail(at, "time unit " + std::to_string(unit) + " not after the last",
                            "time");
            readValue(keys[k]);
        } catch (KynReadError& error) {
            error.AddRecord(kind, k);
            throw;
        }
    }
    return keys;
}

// A compact track decoded into keyframes at the union of its channels' times.
// The names of a channel of vectors in messages.
struct VectorChannelNames {
    const char* range;  // the field of the range
    const char* key;    // the record of a key
    const char* value;  // the field of a value
    const char* notFinite;
};
constexpr VectorChannelNames kTranslationNames{"translation range", "translation key",
                                               "translation", "a NaN or infinite translation"};
constexpr VectorChannelNames kScaleNames{"scale range", "scale key", "scale",
                                         "a NaN or infinite scale"};

// A channel of vectors (the translations, a scale): with two keys or more
// their range and then the keys' codes in it; a single key holds its value.
// The decoded vectors are in each keyframe's translation.
KynCoreKeyframes ReadVectorChannel(KynStream& stream, int32_t count, double lastUnit,
                                   float timeRate, bool packed, const VectorChannelNames& names) {
    float range[6] = {0, 0, 0, 0, 0, 0};
    if (count >= 2) {
        const uint64_t rangeAt = stream.GetPosition();
        stream.Read(range, sizeof range, names.range);
        for (int i = 0; i < 3; ++i)
            if (!std::isfinite(range[i]) || !std::isfinite(range[i + 3]) ||
                !(range[i + 3] >= range[i]))
                stream.Fail(rangeAt, "a NaN, infinite or reversed range", names.range);
    }
    uint8_t head = 0;
    auto unit = [&](int32_t previous) -> int32_t {
        if (!packed) return ReadUint16(stream, "time");
        stream.Read(&head, 1, "time");
        return PackedUnit(stream, head, 0, previous);
    };
    uint16_t codes[3] = {0, 0, 0};
    bool first = true;
    return ReadChannel(
        stream, count, lastUnit, timeRate, names.key, unit, [&](KynCoreKeyframe& key) {
            const uint64_t at = stream.GetPosition();
            const bool change = (head & kChangeBit) != 0;
            if (count == 1 && change) stream.Fail(at, "a change from no key before", names.value);
            if (count == 1) {
                key.translation.Read(stream, names.value);
                if (!std::isfinite(key.translation.x) || !std::isfinite(key.translation.y) ||
                    !std::isfinite(key.translation.z))
                    stream.Fail(at, names.notFinite, names.value);
                return;
            }
            if (packed)
                ReadPackedCodes(stream, change, first, 0, 65535, codes, names.value);
            else
                stream.Read(codes, sizeof codes, names.value);
            first = false;
            key.translation = KynVector(KynDecodeTranslation(codes[0], range[0], range[3]),
                                        KynDecodeTranslation(codes[1], range[1], range[4]),
                                        KynDecodeTranslation(codes[2], range[2], range[5]));
        });
}

// A compact track decoded into keyframes at the union of its channels' times.
KynCoreTrack ReadCompactTrack(KynStream& stream, float duration, float timeRate, bool packed) {
    // The unit at the duration, as a writer rounds it: its decoded time may
    // pass the duration by a rounding.
    const double lastUnit = std::round(timeRate > 0.0f ? double(duration) * timeRate
                                                       : double(duration) / -double(timeRate));
    KynCoreTrack track;
    track.coreBoneId = stream.ReadInt32("bone id");
    const uint64_t countsAt = stream.GetPosition();
    const int32_t translationCount =
        stream.ReadCount("translation key count", packed ? kPackedKeyBytes : kTranslationKeyBytes);
    // Packed, bit 30 of the rotation count says that a scale channel follows
    // the rotations.
    const uint64_t rotationCountAt = stream.GetPosition();
    int32_t rotationCount = stream.ReadInt32("rotation key count");
    const bool scaled = packed && rotationCount >= 0 && (rotationCount & kScaleChannelBit) != 0;
    if (scaled) rotationCount &= ~kScaleChannelBit;
    stream.CheckCount(rotationCountAt, rotationCount, packed ? kPackedKeyBytes : kRotationKeyBytes,
                      "rotation key count");
    if ((translationCount == 0) != (rotationCount == 0))
        stream.Fail(countsAt, "keys of one kind only", "key counts");

    const KynCoreKeyframes translations =
        ReadVectorChannel(stream, translationCount, lastUnit, timeRate, packed, kTranslationNames);
    // A packed rotation key's first byte holds the step above the byte
    // that places the largest component (bits 0-2).
    uint8_t largest = 0;
    bool change = false, firstRotation = true;
    auto rotationUnit = [&](int32_t previous) -> int32_t {
        if (!packed) return ReadUint16(stream, "time");
        uint8_t head;
        stream.Read(&head, 1, "time");
        largest = head & 7;
        change = (head & kChangeBit) != 0;
        return PackedUnit(stream, head, 3, previous);
    };
    int16_t codes[3] = {0, 0, 0};
    const KynCoreKeyframes rotations = ReadChannel(
        stream, rotationCount, lastUnit, timeRate, "rotation key", rotationUnit,
        [&](KynCoreKeyframe& key) {
            const uint64_t at = stream.GetPosition();
            if (packed)
                ReadPackedCodes(stream, change, firstRotation, -32767, 32767, codes, "rotation");
            else
                stream.Read(codes, sizeof codes, "rotation");
            firstRotation = false;
            if (!packed) stream.Read(&largest, 1, "rotation");
            if (!KynDecodeRotation(codes, largest, key.rotation))
                stream.Fail(at, "not a unit quaternion in the smallest-three form", "rotation");
        });

    KynCoreKeyframes scales;
    if (scaled) {
        const uint64_t at = stream.GetPosition();
        const int32_t scaleCount = stream.ReadCount("scale key count", kPackedKeyBytes);
        if (scaleCount == 0 || translationCount == 0)
            stream.Fail(at, "a scale channel without keys, or beside none", "scale key count");
        scales = ReadVectorChannel(stream, scaleCount, lastUnit, timeRate, packed, kScaleNames);
    }

    // Every list ascends strictly: a merge, each channel's own key where it
    // has one, its sample elsewhere.
    KynCoreTrack window;
    track.coreKeyframes.reserve(translations.size() + rotations.size() + scales.size());
    if (scaled) track.keyframeScales.reserve(track.coreKeyframes.capacity());
    size_t t = 0, r = 0, c = 0;
    constexpr float kNone = std::numeric_limits<float>::infinity();
    auto next = [](const KynCoreKeyframes& keys, size_t i) {
        return i < keys.size() ? keys[i].time : kNone;
    };
    for (;;) {
        const float time = std::min({next(translations, t), next(rotations, r), next(scales, c)});
        if (time == kNone) break;
        KynCoreKeyframe key;
        key.time = time;
        KynVector unusedTranslation;
        KynQuaternion unusedRotation;
        if (next(translations, t) == time)
            key.translation = translations[t++].translation;
        else
            SampleChannel(translations, t, time, duration, window, key.translation, unusedRotation);
        if (next(rotations, r) == time)
            key.rotation = rotations[r++].rotation;
        else
            SampleChannel(rotations, r, time, duration, window, unusedTranslation, key.rotation);
        if (scaled) {
            KynVector scale;
            if (next(scales, c) == time)
                scale = scales[c++].translation;
            else
                SampleChannel(scales, c, time, duration, window, scale, unusedRotation);
            track.keyframeScales.push_back(scale);
        }
        track.coreKeyframes.push_back(key);
    }
    return track;
}

}  // namespace

float KynDecodeTime(uint16_t unit, float timeRate) {
    return static_cast<float>(timeRate > 0.0f ? double(unit) / double(timeRate)
                                              : double(unit) * -double(timeRate));
}

float KynDecodeTranslation(uint16_t code, float minimum, float maximum) {
    return static_cast<float>(double(minimum) +
                              double(code) * (double(maximum) - double(minimum)) / 65535.0);
}

bool KynDecodeRotation(const int16_t components[3], uint8_t largest, KynQuaternion& rotation) {
    if ((largest & ~7) != 0) return false;
    const int big = largest & 3;
    double q[4];
    double sum = 0.0;
    for (int i = 0, k = 0; i < 4; ++i) {
        if (i == big) continue;
        if (components[k] == INT16_MIN) return false;
        q[i] = components[k++] / 32767.0 * kSmallestThreeRange;
        sum += q[i] * q[i];
    }
    if (sum > 1.0) return false;
    q[big] = std::sqrt(1.0 - sum) * ((largest & 4) != 0 ? -1.0 : 1.0);
    rotation = KynQuaternion(static_cast<float>(q[0]), static_cast<float>(q[1]),
                             static_cast<float>(q[2]), static_cast<float>(q[3]));
    return true;
}

// Fills the members directly in file order, so a failure halfway leaves a mixed keyframe;
// KynCoreTrack::Read keeps that in a local list.
void KynCoreKeyframe::Read(KynStream& stream) {
    time = stream.ReadFloat("time");
    translation.Read(stream, "translation");
    rotation.Read(stream, "rotation");
}

void KynCoreTrack::Read(KynStream& stream) {
    const int32_t boneId = stream.ReadInt32("bone id");
    const uint64_t countAt = stream.GetPosition();
    const int32_t keyframeCount = stream.ReadCount("keyframe count", kKeyframeBytes);
    bool scaled = false;
    if (stream.GetVersion() == ScaleFileVersion || stream.GetVersion() == CurveFileVersion) {
        const uint64_t flagsAt = stream.GetPosition();
        const int32_t flags = stream.ReadInt32("flags");
        if ((flags & ~KynTrackScaleFlag) != 0)
            stream.Fail(flagsAt, "unknown flags " + std::to_string(flags), "flags");
        scaled = (flags & KynTrackScaleFlag) != 0;
        if (scaled)
            stream.CheckCount(countAt, keyframeCount, kScaledKeyframeBytes, "keyframe count");
    }
    KynCoreKeyframes keyframes(static_cast<size_t>(keyframeCount));
    std::vector<KynVector> scales(scaled ? keyframes.size() : 0);
    const size_t recordBytes = scaled ? kScaledKeyframeBytes : kKeyframeBytes;
    if (const uint8_t* bytes = stream.ReadInPlace(keyframes.size() * recordBytes)) {
        // The records at hand are copied as they are: a keyframe's layout is
        // the file's, and a scale follows it in the records that hold one.
        if (!scaled) {
            if (!keyframes.empty())
                std::memcpy(keyframes.data(), bytes, keyframes.size() * kKeyframeBytes);
        } else {
            for (size_t i = 0; i < keyframes.size(); ++i, bytes += kScaledKeyframeBytes) {
                std::memcpy(&keyframes[i], bytes, kKeyframeBytes);
                std::memcpy(&scales[i], bytes + kKeyframeBytes, sizeof(KynVector));
            }
        }
    } else {
        for (size_t i = 0; i < keyframes.size(); ++i) {
            try {
                keyframes[i].Read(stream);
                if (scaled) scales[i].Read(stream, "scale");
            } catch (KynReadError& error) {
                error.AddRecord("keyframe", i);
                throw;
            }
        }
    }
    coreBoneId = boneId;
    coreKeyframes = std::move(keyframes);
    keyframeScales = std::move(scales);
}

bool KynCoreTrack::Sample(float T, float D, KynVector& translation, KynQuaternion& rotation) const {
    KynVector unusedScale;
    return Sample(T, D, translation, rotation, unusedScale);
}

bool KynCoreTrack::Sample(float T, float D, KynVector& translation, KynQuaternion& rotation,
                          KynVector& scale) const {
    const size_t n = coreKeyframes.size();
    if (n == 0) return false;
    size_t i = 0;
    // Written as !(time > T) so that a NaN time runs to the end.
    while (i < n && !(coreKeyframes[i].time > T)) ++i;

    const KynCoreKeyframe* previous;
    const KynCoreKeyframe* next;
    float end;
    if (i == n) {
        // After the last keyframe the pose runs back to the first, reached at D.
        previous = &coreKeyframes[n - 1];
        next = &coreKeyframes[0];
        end = D;
    } else if (i == 0) {
        previous = &coreKeyframes[n - 1];
        next = &coreKeyframes[0];
        end = coreKeyframes[0].time;
    } else {
        previous = &coreKeyframes[i - 1];
        next = &coreKeyframes[i];
        end = coreKeyframes[i].time;
    }
    // A keyframe that stands at its end (a last keyframe at the duration, a
    // single keyframe sampled before itself) spans no time: its own pose
    // holds, where the quotient would give 0/0 or an infinity.
    const double span = double(end) - previous->time;
    const float factor =
        span == 0.0 ? 0.0f : static_cast<float>((double(T) - previous->time) / span);
    translation = previous->translation;
    translation.Lerp(factor, next->translation);
    rotation = previous->rotation;
    rotation.Slerp(factor, next->rotation);
    if (HoldsScale()) {
        scale = keyframeScales[static_cast<size_t>(previous - coreKeyframes.data())];
        scale.Lerp(factor, keyframeScales[static_cast<size_t>(next - coreKeyframes.data())]);
    }
    return true;
}

KynCoreAnimation::KynCoreAnimation(const std::string& filename) {
    if (!filename.empty()) Load(filename);
}

void KynCoreAnimation::Load(const std::string& filename) {
    if (auto stream = OpenModelFile(filename, AnimationFileMagic)) Read(*stream);
}

void KynCoreAnimation::LoadFromMemory(const std::string& name, std::span<const uint8_t> bytes) {
    if (auto stream = OpenModelBuffer(name, bytes, AnimationFileMagic)) Read(*stream);
}

void KynCoreAnimation::Read(KynStream& stream) {
    const bool compact = IsCompactAnimationVersion(stream.GetVersion());
    const bool packed = stream.GetVersion() == PackedAnimationFileVersion;
    const uint64_t durationAt = stream.GetPosition();
    const float fileDuration = stream.ReadFloat("duration");
    float timeRate = 0.0f;
    if (compact) {
        if (!std::isfinite(fileDuration) || fileDuration < 0.0f)
            stream.Fail(durationAt, "a NaN, infinite or negative duration", "duration");
        const uint64_t rateAt = stream.GetPosition();
        timeRate = stream.ReadFloat("time rate");
        if (!std::isfinite(timeRate) || timeRate == 0.0f)
            stream.Fail(rateAt, "a time rate of 0 or not a finite number", "time rate");
    }
    const size_t minimumTrackBytes =
        compact ? kMinimumCompactTrackBytes
        : stream.GetVersion() == ScaleFileVersion || stream.GetVersion() == CurveFileVersion
            ? kMinimumFlaggedTrackBytes
            : kMinimumTrackBytes;
    const int32_t trackCount = stream.ReadCount("track count", minimumTrackBytes);
    KynCoreTracks tracks(static_cast<size_t>(trackCount));
    for (size_t i = 0; i < tracks.size(); ++i) {
        try {
            if (compact)
                tracks[i] = ReadCompactTrack(stream, fileDuration, timeRate, packed);
            else
                tracks[i].Read(stream);
        } catch (KynReadError& error) {
            error.AddRecord("track", i);
            throw;
        }
    }
    KynCoreCurves curves;
    if (stream.GetVersion() == CurveFileVersion) {
        curves.resize(static_cast<size_t>(stream.ReadCount("curve count", kMinimumCurveBytes)));
        for (size_t i = 0; i < curves.size(); ++i) {
            try {
                curves[i].name = stream.ReadString("curve name");
                curves[i].keys.resize(
                    static_cast<size_t>(stream.ReadCount("curve key count", kCurveKeyBytes)));
                for (KynCoreCurveKey& key : curves[i].keys) {
                    key.time = stream.ReadFloat("time");
                    key.value = stream.ReadFloat("value");
                }
            } catch (KynReadError& error) {
                error.AddRecord("curve", i);
                throw;
            }
        }
    }
    duration = fileDuration;
    coreTracks = std::move(tracks);
    coreCurves = std::move(curves);
    poseTables.Reset();
}

bool KynCoreCurve::Sample(float T, float& value) const {
    const size_t n = keys.size();
    if (n == 0) return false;
    size_t i = 0;
    // Written as !(time > T) so that a NaN time runs to the end.
    while (i < n && !(keys[i].time > T)) ++i;
    if (i == 0 || i == n) {
        value = keys[i == 0 ? 0 : n - 1].value;
        return true;
    }
    const KynCoreCurveKey& a = keys[i - 1];
    const KynCoreCurveKey& b = keys[i];
    // T lies in [a.time, b.time) with a.time < b.time: the span is not 0.
    // The factor and the interpolation of a track's translation
    // (KynVector::Lerp), so a curve keyed as a track gives its floats.
    const float factor =
        static_cast<float>((double(T) - a.time) / (double(b.time) - double(a.time)));
    value = static_cast<float>(a.value + (double(b.value) - a.value) * double(factor));
    return true;
}

bool KynCoreAnimation::HasScale() const {
    for (const KynCoreTrack& track : coreTracks)
        if (track.HoldsScale()) return true;
    return false;
}

bool KynCoreAnimation::AddMarker(float time, const std::string& name) {
    if (!std::isfinite(time)) return false;
    markers.insert(KynCoreMarker{time, name, markersAdded++});
    return true;
}
