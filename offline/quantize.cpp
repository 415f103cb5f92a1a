// SPDX-License-Identifier: MIT
// The compact animation version's tracks: a clip quantised to 16-bit codes, and
// decoded back through the library's own reader.
#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include "offline/compactcodes.h"
#include "offline/optimize.h"
#include "offline/writers.h"

namespace {

using kyncompact::kLargestUnit;
using kyncompact::RotationCodes;

// Among the components of a unit quaternion, only the largest can exceed this in magnitude: if two
// did, their squares alone would sum to more than 1. Dividing by it spreads the other three over
// -1 .. 1.
constexpr double kSmallestThreeRange = 0.70710678118654752440;  // 1 / sqrt(2)

bool Finite(const KynVector& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A time in units of the rate (per second, or minus the seconds of one).
double Units(double seconds, float rate) {
    // A rate of 30 puts 0.5 s at unit 15; a rate of -0.25, a quarter second per unit, puts it at
    // unit 2. The rate must not be 0.
    return rate > 0.0f ? seconds * rate : seconds / -rate;
}

// The rate whose units decode to every key time exactly: frames per
// second (the whole number nearest the smallest gap between key times),
// else frames of the smallest key time (a frame time that no float rate
// divides out, BVH's 0.0083333 s). Failing both, frames per second within
// a thousandth of a frame: the whole rate, then the mean gap of the longest
// track. Else units per second that spread the duration over all units.
float ChooseTimeRate(const KynCoreAnimation& animation) {
    std::vector<float> times;
    double meanRate = 0.0;
    size_t longest = 0;
    for (const KynCoreTrack& track : animation.coreTracks) {
        const KynCoreKeyframes& keys = track.coreKeyframes;
        for (const KynCoreKeyframe& key : keys) times.push_back(key.time);
        if (keys.size() > longest && keys.size() > 1 && keys.back().time > keys.front().time) {
            longest = keys.size();
            // A track of 31 keys from 0 to 1 s gives 30 / 1 = 30 frames per second.
            meanRate = double(keys.size() - 1) / (double(keys.back().time) - keys.front().time);
        }
    }
    std::sort(times.begin(), times.end());
    // Without duplicates every gap below is greater than 0, which leaves 0.0 free to mean that no
    // gap was found yet.
    times.erase(std::unique(times.begin(), times.end()), times.end());
    double gap = 0.0;
    for (size_t i = 1; i < times.size(); ++i)
        if (gap == 0.0 || double(times[i]) - times[i - 1] < gap)
            gap = double(times[i]) - times[i - 1];
    // Tells whether every key time lands on a unit at this rate. Exact means that the unit decodes
    // to the very same float; otherwise the time may lie a thousandth of a unit off. Negative
    // rates pass only the exact test.
    auto frames = [&](float rate, bool exact) {
        return std::isfinite(rate) && (rate >= 1.0f || (exact && rate < 0.0f)) &&
               std::all_of(times.begin(), times.end(), [&](float t) {
                   const double unit = std::round(Units(t, rate));
                   // Tested before the cast, since a larger unit would not fit the 16-bit code.
                   if (unit > kLargestUnit) return false;
                   return exact ? KynDecodeTime(static_cast<uint16_t>(unit), rate) == t
                                : std::abs(Units(t, rate) - unit) <= 1e-3;
               });
    };
    if (gap > 0.0) {
        const float whole = static_cast<float>(std::round(1.0 / gap));
        if (frames(whole, true)) return whole;
        // Key times are not negative, so this finds the smallest one above 0; the minus sign marks
        // it as seconds per unit.
        const auto firstFrame = std::upper_bound(times.begin(), times.end(), 0.0f);
        if (firstFrame != times.end() && frames(-*firstFrame, true)) return -*firstFrame;
        if (frames(whole, false)) return whole;
        if (frames(static_cast<float>(meanRate), false)) return static_cast<float>(meanRate);
    }
    // The last unit then falls on the duration. A clip of duration 0 gets 1, which avoids a
    // division by 0.
    return animation.duration > 0.0f ? static_cast<float>(kLargestUnit / animation.duration) : 1.0f;
}

// Within the clip's units, as the reader bounds them.
uint16_t TimeUnit(float time, float rate, float duration) {
    // The duration is rounded like the keys, so a key at the very end cannot land past it: at rate
    // 30 and duration 1.01 s both give unit 30.
    const double last = std::min(std::round(Units(duration, rate)), kLargestUnit);
    return static_cast<uint16_t>(std::clamp(std::round(Units(time, rate)), 0.0, last));
}

uint16_t TranslationCode(float value, float minimum, float maximum) {
    // A flat axis has no width to divide by; code 0 means the minimum, which is then the value
    // itself.
    if (!(maximum > minimum)) return 0;
    const double code = (double(value) - minimum) / (double(maximum) - minimum) * kLargestUnit;
    return static_cast<uint16_t>(std::clamp(std::round(code), 0.0, kLargestUnit));
}

// The box around the vectors; throws std::invalid_argument with `problem`
// for a vector that is not finite.
std::pair<KynVector, KynVector> Range(const std::vector<KynVector>& vectors, const char* problem) {
    // The list must hold at least one vector: at() throws std::out_of_range for an empty one.
    KynVector low = vectors.at(0), high = vectors.at(0);
    for (const KynVector& v : vectors) {
        // Checked before the comparisons, because std::min and std::max as called here keep the
        // old bound for a NaN and would let it through unnoticed.
        if (!Finite(v)) throw std::invalid_argument(problem);
        low = KynVector(std::min(low.x, v.x), std::min(low.y, v.y), std::min(low.z, v.z));
        high = KynVector(std::max(high.x, v.x), std::max(high.y, v.y), std::max(high.z, v.z));
    }
    return {low, high};
}

KynCompactTranslationKey VectorCodes(uint16_t unit, const KynVector& v, const KynVector& minimum,
                                     const KynVector& maximum) {
    KynCompactTranslationKey key;
    key.time = unit;
    key.codes[0] = TranslationCode(v.x, minimum.x, maximum.x);
    key.codes[1] = TranslationCode(v.y, minimum.y, maximum.y);
    key.codes[2] = TranslationCode(v.z, minimum.z, maximum.z);
    return key;
}

}  // namespace

namespace kyncompact {

// Normalises the rotation, drops its largest component and codes the other three in the order x,
// y, z, w. The dropped one needs only its index and sign, since its magnitude follows from the
// unit length. (0, 0, -0.8, 0.6) gives largest = 2 | 4 = 6 and the codes 0, 0 and 0.6 / 0.7071 *
// 32767 = 27804. The key's time stays 0 for the caller to set.
KynCompactRotationKey RotationCodes(const KynQuaternion& rotation) {
    double q[4] = {rotation.x, rotation.y, rotation.z, rotation.w};
    const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!std::isfinite(length) || length == 0.0)
        throw std::invalid_argument("a rotation of length 0 or not finite");
    int big = 0;
    for (int i = 0; i < 4; ++i) {
        q[i] /= length;
        // The index `big` never runs ahead of i, so both sides are already normalised. Of equal
        // magnitudes the first wins.
        if (std::abs(q[i]) > std::abs(q[big])) big = i;
    }
    KynCompactRotationKey key;
    key.largest = static_cast<uint8_t>(big | (q[big] < 0 ? 4 : 0));
    for (int i = 0, k = 0; i < 4; ++i) {
        if (i == big) continue;
        const double code = std::round(q[i] / kSmallestThreeRange * 32767.0);
        key.components[k++] = static_cast<int16_t>(std::clamp(code, -32767.0, 32767.0));
    }
    return key;
}

// The eight codes around a rotation: each of the smallest three rounded
// down or up.
std::array<KynCompactRotationKey, 8> NearbyCodes(const KynQuaternion& rotation) {
    // Throws for a rotation of length 0 or not finite, so the divisions below need no check of
    // their own.
    const KynCompactRotationKey nearest = RotationCodes(rotation);
    const double length =
        std::sqrt(double(rotation.x) * rotation.x + double(rotation.y) * rotation.y +
                  double(rotation.z) * rotation.z + double(rotation.w) * rotation.w);
    const double q[4] = {rotation.x / length, rotation.y / length, rotation.z / length,
                         rotation.w / length};
    const int big = nearest.largest & 3;
    std::array<KynCompactRotationKey, 8> codes;
    // Bit k of `down` picks the rounding of slot k: down = 5, binary 101, rounds slots 0 and 2
    // down and slot 1 up. A slot that is already whole gives the same code both ways, so some of
    // the eight can be equal.
    for (int down = 0; down < 8; ++down) {
        codes[down] = nearest;
        for (int i = 0, k = 0; i < 4; ++i) {
            if (i == big) continue;
            const double scaled = q[i] / kSmallestThreeRange * 32767.0;
            const double code = (down >> k & 1) != 0 ? std::floor(scaled) : std::ceil(scaled);
            codes[down].components[k++] = static_cast<int16_t>(std::clamp(code, -32767.0, 32767.0));
        }
    }
    return codes;
}

}  // namespace kyncompact

KynCompactAnimation QuantizeAnimation(const KynCoreAnimation& animation) {
    const float duration = animation.duration;
    if (!std::isfinite(duration) || duration < 0.0f)
        throw std::invalid_argument("a duration that is not a finite number >= 0");
    // Compact files have no room for them; they would be lost.
    if (animation.HasCurves())
        throw std::invalid_argument("curves, which compact files do not hold");
    // Written as a negation so that a NaN time fails too. ChooseTimeRate and TimeUnit rely on
    // times within these bounds.
    for (const KynCoreTrack& track : animation.coreTracks)
        for (const KynCoreKeyframe& key : track.coreKeyframes)
            if (!(key.time >= 0.0f && key.time <= duration))
                throw std::invalid_argument("a key time outside 0 .. the duration");
    KynCompactAnimation compact;
    compact.duration = duration;
    compact.timeRate = ChooseTimeRate(animation);
    // Version 800 holds no scale.
    compact.packed = animation.HasScale();
    for (const KynCoreTrack& track : animation.coreTracks) {
        KynCompactTrack& out = compact.tracks.emplace_back();
        out.coreBoneId = track.coreBoneId;
        const KynCoreKeyframes& keys = track.coreKeyframes;
        // An empty track keeps its place and bone id; Range could not take its empty list.
        if (keys.empty()) continue;
        const bool scaled = track.HoldsScale();
        std::vector<KynVector> translations;
        for (const KynCoreKeyframe& key : keys) translations.push_back(key.translation);
        const auto [minimum, maximum] = Range(translations, "a translation not finite");
        out.minimum = minimum;
        out.maximum = maximum;
        if (scaled) {
            const auto [low, high] = Range(track.keyframeScales, "a scale not finite");
            out.scaleMinimum = low;
            out.scaleMaximum = high;
        }
        for (size_t k = 0; k < keys.size(); ++k) {
            const KynCoreKeyframe& key = keys[k];
            const uint16_t unit = TimeUnit(key.time, compact.timeRate, duration);
            // Rounding can merge close keys: at rate 30, keys at 0.100 s and 0.110 s are units 3.0
            // and 3.3, both rounded to 3, and the clip is refused.
            if (!out.translations.empty() && unit <= out.translations.back().time)
                throw std::invalid_argument("key times not ascending, or closer than a time unit");
            out.translations.push_back(
                VectorCodes(unit, key.translation, out.minimum, out.maximum));
            KynCompactRotationKey rotation = RotationCodes(key.rotation);
            rotation.time = unit;
            out.rotations.push_back(rotation);
            if (scaled)
                out.scales.push_back(
                    VectorCodes(unit, track.keyframeScales[k], out.scaleMinimum, out.scaleMaximum));
        }
    }
    return compact;
}

KynCoreAnimation DecodeCompactAnimation(const KynCompactAnimation& compact) {
    // Going through the file bytes gives the keyframes that loading the saved file would give,
    // rounding included. What the writer throws passes on to the caller.
    const std::vector<uint8_t> bytes = WriteCompactAnimation(compact);
    KynCoreAnimation animation;
    animation.LoadFromMemory("compact animation", bytes);
    return animation;
}
