// SPDX-License-Identifier: MIT
// The importer's animations: channels sampled into the bones' tracks.
#include <algorithm>
#include <cmath>
#include <set>

#include "offline/import/converter.h"

namespace kynimport {

// Keys of one component: times in ticks, ascending.
template <typename Key>
void Converter::CheckKeys(const Key* keys, unsigned count, const std::string& what) const {
    // An equal time passes, so two keys may share a tick; a NaN or infinite time is refused. An
    // empty list passes. KeyBefore's binary search and the segment divisions in the samplers rely
    // on this having run.
    for (unsigned k = 0; k < count; ++k) {
        if (!std::isfinite(keys[k].mTime) || (k > 0 && keys[k].mTime < keys[k - 1].mTime))
            Fail(what + " has key times out of order");
    }
}

// The search starts at the second key, so the result is never below 0 even when `time` lies before
// the first key. With keys at 0, 10 and 20, time 10 finds the key at 20 and yields index 1; of
// several keys at one time the last is taken. A count of 0 would start the search past the end, so
// callers test for it first.
template <typename Key>
unsigned Converter::KeyBefore(const Key* keys, unsigned count, double time) {
    // The last of `count` > 0 keys at or before `time` (the first when none
    // is): a binary search, as the keys are in order (CheckKeys).
    const Key* after = std::upper_bound(keys + 1, keys + count, time,
                                        [](double t, const Key& key) { return t < key.mTime; });
    return static_cast<unsigned>(after - keys) - 1;
}

// Linear between two keys; before the first key and after the last one that key's value holds, and
// without keys `rest` does.
Vec3 Converter::SampleVector(const aiVectorKey* keys, unsigned count, double time,
                             const Vec3& rest) {
    if (count == 0) return rest;
    const unsigned k = KeyBefore(keys, count, time);
    // Past this line `time` lies strictly between keys k and k + 1, so key k + 1 exists and the
    // divisor below is positive, also where keys share a time.
    if (k + 1 >= count || time <= keys[k].mTime) return ToVec3(keys[k].mValue);
    const double t = (time - keys[k].mTime) / (keys[k + 1].mTime - keys[k].mTime);
    const Vec3 a = ToVec3(keys[k].mValue), b = ToVec3(keys[k + 1].mValue);
    return a + t * (b + -1.0 * a);
}

// Picks the segment as SampleVector does, but blends with Slerp. The result is still in the
// scene's terms; ToLocalPose turns it into a keyframe's fields.
Quat Converter::SampleRotation(const aiQuatKey* keys, unsigned count, double time,
                               const Quat& rest) {
    if (count == 0) return rest;
    const unsigned k = KeyBefore(keys, count, time);
    if (k + 1 >= count || time <= keys[k].mTime) return ToQuat(keys[k].mValue);
    const double t = (time - keys[k].mTime) / (keys[k + 1].mTime - keys[k].mTime);
    return Slerp(ToQuat(keys[k].mValue), ToQuat(keys[k + 1].mValue), t);
}

template <typename Key>
std::vector<double> Converter::Times(const Key* keys, unsigned count) {
    std::vector<double> times;
    for (unsigned k = 0; k < count; ++k) times.push_back(keys[k].mTime);
    return times;
}

// The tolerance is relative to the time in `a`, and absolute below one tick: at 1000 ticks it is
// 1e-6. ConvertAnimation uses this both to compare whole key lists and, with one-element lists, to
// merge neighbouring times.
bool Converter::SameTimes(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::fabs(a[i] - b[i]) > 1e-9 * std::max(1.0, std::fabs(a[i]))) return false;
    return true;
}

// Needs BuildSkeleton to have run, as it reads the bone frames and the core skeleton.
// ConvertAnimation collects the bones whose motion could not be held in two sets, which are turned
// into warnings only after the last animation.
void Converter::BuildAnimations() {
    // Shared by all animations so that no two get the same file: two named "walk" become walk.kaf
    // and walk-2.kaf.
    std::set<std::string> used;
    size_t keyframeTotal = 0;
    for (const aiAnimation* animation : animations_) {
        ImportedAnimation out;
        out.name = Text(animation->mName);
        out.filename = SafeUniqueName(out.name, "animation", ".kaf", used);
        out.coreAnimation = ConvertAnimation(*animation, out.name);
        for (const KynCoreTrack& track : out.coreAnimation.coreTracks)
            keyframeTotal += track.coreKeyframes.size();
        character_.animations.push_back(std::move(out));
    }
    if (scene_.mNumAnimations == 0) {
        // Without any animation the run-time pose would stay empty. Some
        // readers drop a file's skin and animations, so the user is told.
        Warn(path_ + " has no animation (or no skin): wrote its rest pose");
        ImportedAnimation rest;
        rest.name = "rest";
        rest.filename = SafeUniqueName(rest.name, "animation", ".kaf", used);
        for (size_t b = 0; b < frames_.size(); ++b)
            rest.coreAnimation.coreTracks.push_back(RestTrack(static_cast<int32_t>(b)));
        // A single pose has no length of its own, but an animation needs a positive duration.
        rest.coreAnimation.duration = StillDuration();
        keyframeTotal += frames_.size();
        character_.animations.push_back(std::move(rest));
    }
    // Once per cause for all animations, as a scaled armature scales in each.
    if (!scaleKeyBones_.empty())
        Warn("scale keys dropped (the rest scale holds) on " + BoneList(scaleKeyBones_));
    if (!stretchedTurnBones_.empty()) {
        const bool one = stretchedTurnBones_.size() == 1;
        Warn(BoneList(stretchedTurnBones_) + (one ? " turns" : " turn") +
             " under a non-uniform scale, which the files cannot hold; " + (one ? "its" : "their") +
             " skinning is approximate");
    }
    Report("animations: " + std::to_string(character_.animations.size()) + " animations, " +
           std::to_string(keyframeTotal) + " keyframes");
}

// "bone 'a'" or "bones 'a', 'b' and 'c'", the first 20 named.
std::string Converter::BoneList(const std::set<int32_t>& boneIds) const {
    constexpr size_t kNamed = 20;
    std::string text = boneIds.size() == 1 ? "bone " : "bones ";
    size_t n = 0;
    for (const int32_t boneId : boneIds) {
        if (n == kNamed) break;
        // Compared with the full count, not with the 20 named: for 25 bones no name gets the
        // "and", and the text ends in "and 5 more" instead.
        const bool last = n + 1 == boneIds.size();
        text += n == 0 ? "" : last ? " and " : ", ";
        text += "'" + character_.coreSkeleton->coreBones[static_cast<size_t>(boneId)].name + "'";
        ++n;
    }
    if (boneIds.size() > kNamed)
        text += " and " + std::to_string(boneIds.size() - kNamed) + " more";
    return text;
}

// The core bone's rest fields are already in the form a keyframe holds, so they are copied without
// ToLocalPose. No scale is stored, which leaves the bone at its rest scale.
KynCoreTrack Converter::RestTrack(int32_t boneId) const {
    KynCoreTrack track;
    track.coreBoneId = boneId;
    KynCoreKeyframe keyframe;
    const KynCoreBone& bone = character_.coreSkeleton->coreBones[static_cast<size_t>(boneId)];
    keyframe.translation = bone.translation;
    keyframe.rotation = bone.rotation;
    track.coreKeyframes.push_back(keyframe);
    return track;
}

// Works in three passes: check the keys and find the end, give each bone at most one channel, then
// sample bone by bone. The result has one track per bone in bone id order. Key times stay in ticks
// until a keyframe is written.
KynCoreAnimation Converter::ConvertAnimation(const aiAnimation& animation,
                                             const std::string& name) {
    const std::string label = "animation '" + name + "'";
    // Zero, negative, NaN and infinite rates all fall back to 25, so the divisions by `ticks`
    // below are well defined.
    const double ticks = animation.mTicksPerSecond > 0 && std::isfinite(animation.mTicksPerSecond)
                             ? animation.mTicksPerSecond
                             : 25.0;
    // A negative or non-finite duration counts as 0; the keys can then raise it.
    double end = std::isfinite(animation.mDuration) ? std::max(animation.mDuration, 0.0) : 0;
    for (unsigned c = 0; c < animation.mNumChannels; ++c) {
        const aiNodeAnim* channel = animation.mChannels[c];
        const std::string what = label + " channel '" + Text(channel->mNodeName) + "'";
        CheckKeys(channel->mPositionKeys, channel->mNumPositionKeys, what);
        CheckKeys(channel->mRotationKeys, channel->mNumRotationKeys, what);
        CheckKeys(channel->mScalingKeys, channel->mNumScalingKeys, what);
        // CheckKeys has passed, so the last key is the latest. A declared duration of 30 with a
        // position key at 40 gives an end of 40.
        if (channel->mNumPositionKeys > 0)
            end = std::max(end, channel->mPositionKeys[channel->mNumPositionKeys - 1].mTime);
        if (channel->mNumRotationKeys > 0)
            end = std::max(end, channel->mRotationKeys[channel->mNumRotationKeys - 1].mTime);
    }
    if (animation.mNumMeshChannels + animation.mNumMorphMeshChannels > 0)
        Warn(label + ": " +
             std::to_string(animation.mNumMeshChannels + animation.mNumMorphMeshChannels) +
             " morph channels dropped");
    KynCoreAnimation out;
    out.duration = std::max(static_cast<float>(end / ticks), StillDuration());
    // Indexed by bone id; null marks a bone without a channel, which gets a rest track below.
    std::vector<const aiNodeAnim*> channels(frames_.size(), nullptr);
    int32_t resampled = 0;
    for (unsigned c = 0; c < animation.mNumChannels; ++c) {
        const aiNodeAnim* channel = animation.mChannels[c];
        const std::string nodeName = Text(channel->mNodeName);
        const int32_t node = FindNode(nodeName);
        if (node == -1) {
            Warn(label + ": channel '" + nodeName + "' names no node; dropped");
            continue;
        }
        // Valid because every node with a channel of an imported animation is part of the
        // skeleton; a node without a bone has id -1, which the cast would turn into a huge index.
        const auto boneId = static_cast<size_t>(NodeBone(node));
        // A bone has one track, so the first channel wins.
        if (channels[boneId] != nullptr) {
            Warn(label + ": a second channel on '" + nodeName + "'; dropped");
            continue;
        }
        channels[boneId] = channel;
    }
    for (size_t b = 0; b < frames_.size(); ++b) {
        const aiNodeAnim* channel = channels[b];
        if (channel == nullptr) {
            out.coreTracks.push_back(RestTrack(static_cast<int32_t>(b)));
            continue;
        }
        const BoneFrame& frame = frames_[b];
        // A bone of its own scale keeps its scale keys where one differs from
        // its rest scale; otherwise its track holds none and it stays at the
        // rest scale.
        bool holdsScale = false;
        for (unsigned k = 0; frame.ownScale && k < channel->mNumScalingKeys; ++k)
            holdsScale =
                holdsScale || !SameScale(ToVec3(channel->mScalingKeys[k].mValue), frame.rest.scale);
        const std::vector<double> positions =
            Times(channel->mPositionKeys, channel->mNumPositionKeys);
        const std::vector<double> rotations =
            Times(channel->mRotationKeys, channel->mNumRotationKeys);
        // Left empty when the scale is not held, so that dropped scale keys cannot force a
        // resampling.
        const std::vector<double> scales =
            holdsScale ? Times(channel->mScalingKeys, channel->mNumScalingKeys)
                       : std::vector<double>();
        std::vector<const std::vector<double>*> keyed;  // the kinds of more than one key
        for (const std::vector<double>* kind : {&positions, &rotations, &scales})
            if (kind->size() > 1) keyed.push_back(kind);
        std::vector<double> times;
        // A kind with one key or none is constant and fits any times: positions at 0, 10 and 20
        // with a single rotation key keep those three times. With `keyed` empty the predicate
        // never runs, so front() is not called on an empty list.
        if (std::any_of(keyed.begin(), keyed.end(), [&](const std::vector<double>* kind) {
                return !SameTimes(*keyed.front(), *kind);
            })) {
            // Every 1 / fps, and at every key of each kind: between two
            // neighbouring times every kind then runs along one segment,
            // which the run-time interpolation follows exactly.
            ++resampled;
            // In ticks: at 25 ticks per second and 30 fps a step is about 0.833 ticks.
            const double step = ticks / options_.fps;
            // Each time is a product rather than a running sum, so rounding errors do not build
            // up. The end itself is left out here and appended below if no key lies there.
            for (int64_t i = 0; static_cast<double>(i) * step < end; ++i)
                times.push_back(static_cast<double>(i) * step);
            for (const std::vector<double>* kind : keyed)
                times.insert(times.end(), kind->begin(), kind->end());
            std::sort(times.begin(), times.end());
            // A grid time and a key that differ only by rounding would otherwise give two
            // keyframes almost on top of each other. Only neighbours are compared, hence the sort
            // before.
            times.erase(std::unique(times.begin(), times.end(),
                                    [](double a, double b) { return SameTimes({a}, {b}); }),
                        times.end());
        } else if (!keyed.empty()) {
            times = *keyed.front();
        } else {
            times = rotations.empty() ? positions : rotations;
        }
        // Makes the list non-empty, which back() on the next line needs. Keys from 5 to 15 with an
        // end of 20 gain the times 0 and 20, where the samplers hold the first and last values.
        if (times.empty() || times.front() > 0) times.insert(times.begin(), 0.0);
        if (times.back() < end) times.push_back(end);
        KynCoreTrack track;
        track.coreBoneId = static_cast<int32_t>(b);
        bool moved = false, scaleDiffers = false;
        for (const double time : times) {
            Split pose;
            pose.translation = SampleVector(channel->mPositionKeys, channel->mNumPositionKeys, time,
                                            frame.rest.translation);
            pose.rotation = SampleRotation(channel->mRotationKeys, channel->mNumRotationKeys, time,
                                           frame.rest.rotation);
            if (holdsScale)
                pose.scale = SampleVector(channel->mScalingKeys, channel->mNumScalingKeys, time,
                                          frame.rest.scale);
            moved = moved || !SameRotation(pose.rotation, frame.rest.rotation);
            KynCoreKeyframe keyframe;
            keyframe.time = static_cast<float>(time / ticks);
            // Applies the stretch the bone's translation goes through and, at a root, the turn to
            // the output axes.
            const LocalPose local = ToLocalPose(frame, pose);
            keyframe.translation = local.translation;
            keyframe.rotation = local.rotation;
            track.coreKeyframes.push_back(keyframe);
            // Either one scale per keyframe, in the same order, or none for the whole track.
            if (holdsScale) track.keyframeScales.push_back(local.scale);
        }
        // Only magnitudes are compared, so a key that differs from the rest scale just in sign
        // does not count as different.
        const Vec3 restScale{std::fabs(frame.rest.scale.x), std::fabs(frame.rest.scale.y),
                             std::fabs(frame.rest.scale.z)};
        for (unsigned k = 0; k < channel->mNumScalingKeys; ++k) {
            const Vec3 s = ToVec3(channel->mScalingKeys[k].mValue);
            scaleDiffers = scaleDiffers || !NearlyEqual(restScale, {std::fabs(s.x), std::fabs(s.y),
                                                                    std::fabs(s.z)});
        }
        // A bone with its own scale keeps such keys in its track, so only the others lose them.
        // The set names a bone once, however many animations scale it.
        if (scaleDiffers && !frame.ownScale) scaleKeyBones_.insert(static_cast<int32_t>(b));
        // A turn under a parent stretch such as (1, 2, 1) would shear the bone, which a rotation
        // and a translation cannot express. A bone that stays at its rest rotation is still exact
        // and is not listed.
        if (moved && !NearlyUniform(frame.parentStretch))
            stretchedTurnBones_.insert(static_cast<int32_t>(b));
        out.coreTracks.push_back(std::move(track));
    }
    if (resampled > 0)
        Report(label + ": " + std::to_string(resampled) + " channels resampled at " +
               std::to_string(options_.fps) + " frames per second");
    return out;
}

}  // namespace kynimport
