// SPDX-License-Identifier: MIT
// Small core models built in code for the instance tests.
#pragma once

#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "kynema/kynema.h"

namespace kyninstance {

// A core skeleton with `count` bones; parents[i] is bone i's parent (-1 for a
// root), child lists and the root list follow from it (parents outside the
// list are stored but list no child).
inline std::unique_ptr<KynCoreSkeleton> MakeSkeleton(const std::vector<int>& parents) {
    auto skeleton = std::make_unique<KynCoreSkeleton>();
    for (size_t i = 0; i < parents.size(); ++i) {
        skeleton->coreBones.emplace_back(skeleton.get());
        skeleton->coreBones.back().parentId = parents[i];
        skeleton->coreBones.back().rotation = KynQuaternion(0, 0, 0, 1);
    }
    for (size_t i = 0; i < parents.size(); ++i) {
        if (parents[i] == -1)
            skeleton->rootCoreBoneIds.push_back(static_cast<int>(i));
        else if (parents[i] >= 0 && parents[i] < static_cast<int>(parents.size()))
            skeleton->coreBones[parents[i]].childIds.push_back(static_cast<int>(i));
    }
    return skeleton;
}

struct Key {
    float time;
    KynVector translation;
    KynQuaternion rotation = KynQuaternion(0, 0, 0, 1);
};

inline KynCoreTrack MakeTrack(int boneId, const std::vector<Key>& keys) {
    KynCoreTrack track;
    track.coreBoneId = boneId;
    for (const Key& key : keys) {
        KynCoreKeyframe keyframe;
        keyframe.time = key.time;
        keyframe.translation = key.translation;
        keyframe.rotation = key.rotation;
        track.coreKeyframes.push_back(keyframe);
    }
    return track;
}

inline std::unique_ptr<KynCoreAnimation> MakeAnimation(float duration,
                                                       std::vector<KynCoreTrack> tracks) {
    auto animation = std::make_unique<KynCoreAnimation>();
    animation->duration = duration;
    animation->coreTracks = std::move(tracks);
    return animation;
}

// An animation that moves bone `boneId` along x at unit speed: its pose at
// time T (0 <= T < duration) has translation (T, 0, 0), so the bone shows at
// which time the animation was sampled.
inline std::unique_ptr<KynCoreAnimation> MakeClockAnimation(float duration, int boneId) {
    return MakeAnimation(duration,
                         {MakeTrack(boneId, {{0.0f, {0, 0, 0}}, {duration, {duration, 0, 0}}})});
}

// Routes the library's error lines into a string for the test's lifetime.
class ErrorCapture {
  public:
    ErrorCapture() {
        KynError::SetOutput(lines);
        KynError::RecordError(KynError::OK, "", -1, "");
        lines.str("");
    }
    ~ErrorCapture() { KynError::SetOutput(std::cout); }
    std::string Lines() const { return lines.str(); }

  private:
    std::ostringstream lines;
};

}  // namespace kyninstance
