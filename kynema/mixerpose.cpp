// SPDX-License-Identifier: MIT
// The pose pass: the sampling of an animation's tracks from its tables, and the
// two layers and the additive animations blended into the skeleton.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#include "kynema/coreanimation.h"
#include "kynema/internal/posepass.h"
#include "kynema/internal/slerp.h"
#include "kynema/mixer.h"
#include "kynema/model.h"
#include "kynema/skeleton.h"

struct KynAnimation::SampleContext {
    const KynAnimationTables* tables;
    const KynCoreTrack* tracks;
    size_t trackCount;  // the tracks that have an entry in lastIndexes
    const size_t* pairStart;
    const int* timesTrack;
    const KynSlerpSetup* pairs;
    float duration;
};

KynAnimation::KynAnimation(const KynCoreAnimation* core, const KynAnimationTables* animationTables,
                           int id, KynAnimationState initialState)
    : coreAnimation(core), animationId(id), state(initialState), startTables(animationTables) {
    lastIndexes.assign(Tables().tracks.size(), 0);
}

const KynAnimationTables& KynAnimation::Tables() const {
    const KynAnimationTables* prepared = coreAnimation->poseTables.Get();
    return prepared != nullptr ? *prepared : *startTables;
}

// The first index whose keyframe time is greater than T (n when there is
// none; NaN compares false, so a NaN T gives n).
int KynAnimation::FindKeyframe(const KynCoreTrack& track, bool ascending, int& lastIndex,
                               float T) const {
    const KynCoreKeyframes& keys = track.coreKeyframes;
    const int n = static_cast<int>(keys.size());
    if (!ascending) {
        int i = 0;
        while (i < n && !(keys[i].time > T)) ++i;
        return i;
    }
    // With ascending times, i is the answer exactly when the keyframe before
    // it is not later than T and keyframe i is. The search gallops from the
    // last answer toward T (time mostly moves on by a few keyframes), then
    // bisects the stretch it found.
    auto later = [](float t, const KynCoreKeyframe& k) { return t < k.time; };
    const KynCoreKeyframe* begin = keys.data();
    ptrdiff_t i = std::min(lastIndex, n);  // n may have shrunk since (changed core data)
    if (i > 0 && keys[i - 1].time > T) {
        ptrdiff_t hi = i - 1;  // keys[hi] is later than T
        ptrdiff_t step = 1;
        while (hi - step >= 0 && keys[hi - step].time > T) {
            hi -= step;
            step *= 2;
        }
        const ptrdiff_t lo = std::max<ptrdiff_t>(0, hi - step + 1);
        i = std::upper_bound(begin + lo, begin + hi, T, later) - begin;
    } else if (i < n && !(keys[i].time > T)) {
        ptrdiff_t lo = i + 1;  // no keyframe before lo is later than T
        ptrdiff_t step = 1;
        while (lo + step - 1 < n && !(keys[lo + step - 1].time > T)) {
            lo += step;
            step *= 2;
        }
        const ptrdiff_t hi = std::min<ptrdiff_t>(lo + step - 1, n);
        i = std::upper_bound(begin + lo, begin + hi, T, later) - begin;
    }
    lastIndex = static_cast<int>(i);
    return static_cast<int>(i);
}

bool KynAnimation::SampleTrack(int trackIndex, float T, KynVector& translation,
                               KynQuaternion& rotation) const {
    KynKeyframeSpot spot;
    return KynSampleTrack(*this, trackIndex, T, spot, translation, rotation);
}

bool KynSampleTrack(const KynAnimation& animation, int trackIndex, float T, KynKeyframeSpot& spot,
                    KynVector& translation, KynQuaternion& rotation) {
    const KynAnimation::SampleContext context = animation.Context();
    if (trackIndex < 0 || static_cast<size_t>(trackIndex) >= context.trackCount) return false;
    KynSlerpJob job;
    if (!animation.PrepareSample(context, static_cast<size_t>(trackIndex), T, spot, translation,
                                 rotation, job))
        return false;
    KynFinishSlerp(job.setup, job.factor, rotation, *job.to);
    return true;
}

KynAnimation::SampleContext KynAnimation::Context() const {
    const KynAnimationTables& tables = Tables();
    // Tracks prepared since the animation started are not sampled.
    return {&tables,
            tables.tracks.data(),
            std::min(tables.tracks.size(), lastIndexes.size()),
            tables.pairStart.data(),
            tables.timesTrack.data(),
            tables.pairs.data(),
            coreAnimation->duration};
}

float KynAnimation::GetBoneWeight(int boneId) const {
    if (boneId < 0 || static_cast<size_t>(boneId) >= boneWeights.size()) return 1.0f;
    return boneWeights[static_cast<size_t>(boneId)];
}

void KynAnimation::MakeAdditive(std::optional<float> referenceTime) {
    additive = true;
    const KynCoreTracks& tracks = Tables().tracks;
    reference.assign(tracks.size(), {});
    for (size_t t = 0; t < tracks.size(); ++t) {
        const KynCoreKeyframes& keys = tracks[t].coreKeyframes;
        Reference& pose = reference[t];
        if (keys.empty()) continue;
        if (referenceTime) {
            pose.valid =
                SampleTrack(static_cast<int>(t), *referenceTime, pose.translation, pose.rotation);
        } else {
            pose = {keys[0].translation, keys[0].rotation, true};
        }
    }
}

// Track t is below context.trackCount.
inline bool KynAnimation::PrepareSample(const SampleContext& context, size_t t, float T,
                                        KynKeyframeSpot& spot, KynVector& translation,
                                        KynQuaternion& rotation, KynSlerpJob& job) const {
    const KynCoreTrack& track = context.tracks[t];
    const KynCoreKeyframes& keys = track.coreKeyframes;
    if (keys.empty()) return false;
    const int n = static_cast<int>(keys.size());
    const int timesTrack = context.timesTrack[t];
    const bool found = spot.timesTrack == timesTrack && spot.index <= n &&
                       std::memcmp(&spot.time, &T, sizeof T) == 0;
    if (!found) {
        const int i = FindKeyframe(track, context.tables->ascending[t], lastIndexes[t], T);
        // After the last keyframe the pose runs back to the first, reached at
        // the duration; before the first it comes from the last.
        const float start = keys[i == 0 || i == n ? n - 1 : i - 1].time;
        const float end = i == n ? context.duration : keys[i].time;
        // A keyframe at its own end spans no time and holds its pose, as in
        // KynCoreTrack::Sample.
        const double span = double(end) - double(start);
        spot = {timesTrack, T, i,
                span == 0.0 ? 0.0f : static_cast<float>((double(T) - double(start)) / span)};
    }
    const int i = spot.index;
    const float factor = spot.factor;
    const KynCoreKeyframe& prev = keys[i == 0 || i == n ? n - 1 : i - 1];
    const KynCoreKeyframe& next = keys[i == n ? 0 : i];
    KynVector lerped = prev.translation;
    lerped.Lerp(factor, next.translation);
    translation = lerped;
    rotation = prev.rotation;
    const int pair = i == 0 ? n : i;
    job.setup = context.pairs[context.pairStart[t] + pair - 1];
    job.factor = factor;
    job.q = &rotation;
    job.to = &next.rotation;
    return true;
}

// Tracks sampled and blended together, a multiple of the slerp group.
constexpr size_t kSampleStretch = 4 * kKynSlerpGroup;
// Plain bytes hold them without construction (SampleAnimation).
static_assert(std::is_trivially_copyable_v<KynBoneSample> &&
              std::is_trivially_copyable_v<KynSlerpJob>);

template <typename Use>
void KynMixer::SampleAnimation(const KynAnimation& animation, float sampleTime, Use&& use) {
    KynSkeleton& skeleton = *model->GetSkeleton();
    const KynAnimation::SampleContext context = animation.Context();
    // The tracks the core animation had when the animation was made; tracks
    // added since are not sampled.
    const size_t count = context.trackCount;
    // The bones looked up in a local copy of the list: the stores of the
    // loop could change it as far as the compiler knows, which would reload
    // it for every track.
    const int boneCount = skeleton.GetBoneCount();
    KynBone* const bones = boneCount > 0 ? skeleton.GetBone(0) : nullptr;
    KynKeyframeSpot spot;
    // Room for a stretch's samples and jobs, left as it is: every entry is
    // written before it is read, and arrays of them would be cleared on
    // every call, which costs the pass over a small skeleton a few percent.
    alignas(KynBoneSample) std::byte sampleRoom[sizeof(KynBoneSample) * kSampleStretch];
    alignas(KynSlerpJob) std::byte jobRoom[sizeof(KynSlerpJob) * kSampleStretch];
    KynBoneSample* const samples = std::launder(reinterpret_cast<KynBoneSample*>(sampleRoom));
    KynSlerpJob* const jobs = std::launder(reinterpret_cast<KynSlerpJob*>(jobRoom));
    // Per stretch all samples first, their rotations finished together,
    // then all blends: the samples of different tracks do not depend on
    // each other, nor do the blends into different bones, so they run side
    // by side.
    for (size_t first = 0; first < count; first += kSampleStretch) {
        const size_t stretch = std::min(kSampleStretch, count - first);
        size_t jobCount = 0;
        for (size_t i = 0; i < stretch; ++i) {
            KynBoneSample& sample = samples[i];
            const int boneId = context.tracks[first + i].coreBoneId;
            KynBone* bone = boneId >= 0 && boneId < boneCount ? bones + boneId : nullptr;
            if (bone != nullptr &&
                !animation.PrepareSample(context, first + i, sampleTime, spot, sample.translation,
                                         sample.rotation, jobs[jobCount]))
                bone = nullptr;
            sample.bone = bone;
            if (bone != nullptr) ++jobCount;
        }
        KynFinishSlerps(jobs, jobCount);
        use(static_cast<const KynBoneSample*>(samples), first, stretch);
    }
}

void KynMixer::BlendAnimation(const KynAnimation& animation, float sampleTime, float weight) {
    KynSkeleton& skeleton = *model->GetSkeleton();
    if (animation.boneWeights.empty()) {
        SampleAnimation(animation, sampleTime,
                        [&](const KynBoneSample* samples, size_t, size_t count) {
                            skeleton.BlendSamples(weight, samples, count);
                        });
        return;
    }
    // Masked: each sample by its own weight, one at a time.
    const KynBone* const bones = skeleton.GetBone(0);
    SampleAnimation(animation, sampleTime, [&](const KynBoneSample* samples, size_t, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const KynBoneSample& sample = samples[i];
            if (sample.bone == nullptr) continue;
            const float factor = animation.GetBoneWeight(static_cast<int>(sample.bone - bones));
            sample.bone->BlendSample(static_cast<float>(double(weight) * double(factor)),
                                     sample.translation, sample.rotation);
        }
    });
}

void KynMixer::AddAnimation(const KynAnimation& animation, float sampleTime, float weight) {
    if (weight == 0.0f) return;
    KynSkeleton& skeleton = *model->GetSkeleton();
    const KynBone* const bones = skeleton.GetBone(0);
    SampleAnimation(
        animation, sampleTime, [&](const KynBoneSample* samples, size_t first, size_t count) {
            for (size_t i = 0; i < count && first + i < animation.reference.size(); ++i) {
                const KynBoneSample& sample = samples[i];
                const KynAnimation::Reference& reference = animation.reference[first + i];
                KynBone* bone = sample.bone;
                // A bone the layers did not pose keeps the pose of an earlier pass,
                // to which nothing is added again.
                if (bone == nullptr || !reference.valid || bone->GetLockedWeight() == 0.0f)
                    continue;
                const double factor =
                    double(weight) *
                    double(animation.GetBoneWeight(static_cast<int>(bone - bones)));
                if (factor == 0.0) continue;
                // No difference, no change, float for float.
                if (std::memcmp(&sample.translation, &reference.translation, sizeof(KynVector)) ==
                        0 &&
                    std::memcmp(&sample.rotation, &reference.rotation, sizeof(KynQuaternion)) == 0)
                    continue;
                const KynVector& base = bone->GetTranslation();
                const KynVector& t = sample.translation;
                const KynVector& r = reference.translation;
                bone->SetTranslation(KynVector(
                    static_cast<float>(double(base.x) + factor * (double(t.x) - double(r.x))),
                    static_cast<float>(double(base.y) + factor * (double(t.y) - double(r.y))),
                    static_cast<float>(double(base.z) + factor * (double(t.z) - double(r.z)))));
                // The rotation that takes the reference to the sample, applied
                // before the pose's own: sample = difference * reference.
                const KynQuaternion& q = reference.rotation;
                KynQuaternion difference = sample.rotation;
                difference.Multiply(KynQuaternion(-q.x, -q.y, -q.z, q.w));
                KynQuaternion scaled(0, 0, 0, 1);
                scaled.Slerp(static_cast<float>(factor), difference);
                scaled.Multiply(bone->GetRotation());
                bone->SetRotation(scaled);
            }
        });
}

float KynMixer::SampleTimeOf(const KynAnimationCycle& cycle) const {
    if (cycle.GetState() != KynAnimationState::Synchronized) return cycle.GetTime();
    // The same phase cycleTime / cycleDuration of every synchronized cycle.
    return cycleDuration == 0.0f
               ? 0.0f
               : static_cast<float>(double(cycleTime) * double(cycle.GetCoreAnimation()->duration) /
                                    double(cycleDuration));
}

void KynMixer::PoseSkeleton() {
    KynSkeleton* skeleton = model->GetSkeleton();
    if (skeleton == nullptr) return;
    skeleton->ResetWeights();
    for (const auto& action : actions)
        if (!action->IsAdditive()) BlendAnimation(*action, action->GetTime(), action->GetWeight());
    skeleton->CommitLayer();
    for (const auto& cycle : cycles)
        if (!cycle->IsAdditive()) BlendAnimation(*cycle, SampleTimeOf(*cycle), cycle->GetWeight());
    skeleton->CommitLayer();
    for (const auto& action : actions)
        if (action->IsAdditive()) AddAnimation(*action, action->GetTime(), action->GetWeight());
    for (const auto& cycle : cycles)
        if (cycle->IsAdditive()) AddAnimation(*cycle, cycle->GetTime(), cycle->GetWeight());
    skeleton->ComputeAbsoluteTransforms();
}
