#include "kynema/coreanimation.h"

#include <cmath>
#include <utility>

#include "kynema/modelfile.h"

namespace {

constexpr size_t kKeyframeBytes = 4 + 12 + 16;
constexpr size_t kMinimumTrackBytes = 4 + 4;

}  // namespace

void KynCoreKeyframe::Read(KynStream& stream) {
    time = stream.ReadFloat("time");
    translation.Read(stream, "translation");
    rotation.Read(stream, "rotation");
}

void KynCoreTrack::Read(KynStream& stream) {
    const int32_t boneId = stream.ReadInt32("bone id");
    const int32_t keyframeCount = stream.ReadCount("keyframe count", kKeyframeBytes);
    KynCoreKeyframes keyframes(static_cast<size_t>(keyframeCount));
    for (size_t i = 0; i < keyframes.size(); ++i) {
        try {
            keyframes[i].Read(stream);
        } catch (KynReadError& error) {
            error.AddRecord("keyframe", i);
            throw;
        }
    }
    coreBoneId = boneId;
    coreKeyframes = std::move(keyframes);
}

bool KynCoreTrack::Sample(float T, float D, KynVector& translation, KynQuaternion& rotation) const {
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
    const float fileDuration = stream.ReadFloat("duration");
    const int32_t trackCount = stream.ReadCount("track count", kMinimumTrackBytes);
    KynCoreTracks tracks(static_cast<size_t>(trackCount));
    for (size_t i = 0; i < tracks.size(); ++i) {
        try {
            tracks[i].Read(stream);
        } catch (KynReadError& error) {
            error.AddRecord("track", i);
            throw;
        }
    }
    duration = fileDuration;
    coreTracks = std::move(tracks);
    poseTables.Reset();
}

bool KynCoreAnimation::AddMarker(float time, const std::string& name) {
    if (!std::isfinite(time)) return false;
    markers.insert(KynCoreMarker{time, name, markersAdded++});
    return true;
}
