// SPDX-License-Identifier: MIT
// The pose pass: the sampling of an animation's tracks from its tables, and the
// two layers and the additive animations blended into the skeleton.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "kynema/coreanimation.h"
#include "kynema/coreskeleton.h"
#include "kynema/internal/posepass.h"
#include "kynema/internal/slerp.h"
#include "kynema/mixer.h"
#include "kynema/skeleton.h"

KynAnimation::KynAnimation(const KynCoreAnimation* core, const KynAnimationTables* animationTables,
                           int id, KynAnimationState initialState)
    : coreAnimation(core),
      animationId(id),
      state(initialState),
      startTables(animationTables),
      preparedAtStart(core->poseTables.Shared()) {
    lastIndexes.assign(Tables().tracks.size(), 0);
}

const KynAnimationTables& KynAnimation::Tables() const {
    const KynAnimationTables* prepared = coreAnimation->poseTables.Get();
    return prepared != nullptr && prepared != preparedAtStart.get() ? *prepared : *startTables;
}

bool KynAnimation::SampleTrack(int trackIndex, float T, KynVector& translation,
                               KynQuaternion& rotation) const {
    KynKeyframeSpot spot;
    return KynSampleTrack(*this, trackIndex, T, spot, translation, rotation);
}

bool KynSampleTrack(const KynAnimation& animation, int trackIndex, float T, KynKeyframeSpot& spot,
                    KynVector& translation, KynQuaternion& rotation) {
    const KynSampleContext context = animation.Context();
    if (trackIndex < 0 || static_cast<size_t>(trackIndex) >= context.trackCount) return false;
    KynSlerpJob job;
    if (!KynPrepareTrackSample(context, static_cast<size_t>(trackIndex), T,
                               animation.lastIndexes[static_cast<size_t>(trackIndex)], spot,
                               translation, rotation, job))
        return false;
    KynFinishSlerp(job.setup, job.factor, rotation, *job.to);
    return true;
}

KynSampleContext KynAnimation::Context() const {
    KynSampleContext context = KynContextOf(Tables(), coreAnimation->duration);
    // Tracks prepared since the animation started are not sampled.
    context.trackCount = std::min(context.trackCount, lastIndexes.size());
    return context;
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

// Tracks sampled and blended together, a multiple of the slerp group.
constexpr size_t kSampleStretch = 4 * kKynSlerpGroup;
// Plain bytes hold them without construction (SampleAnimation).
static_assert(std::is_trivially_copyable_v<KynBoneSample> &&
              std::is_trivially_copyable_v<KynSlerpJob>);

template <typename Use>
void KynMixer::SampleAnimation(const KynAnimation& animation, float sampleTime, Use&& use) {
    KynSkeleton& skeleton = *this->skeleton;
    const KynSampleContext context = animation.Context();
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
    KynVector scaleRoom[kSampleStretch];
    KynVector* const scales = context.tables->holdsScale ? scaleRoom : nullptr;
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
                !KynPrepareTrackSample(context, first + i, sampleTime,
                                       animation.lastIndexes[first + i], spot, sample.translation,
                                       sample.rotation, jobs[jobCount]))
                bone = nullptr;
            sample.bone = bone;
            if (bone == nullptr) continue;
            ++jobCount;
            if (scales != nullptr)
                scales[i] =
                    KynTrackScale(context.tracks[first + i], spot, bone->GetCoreBone()->scale);
        }
        KynFinishSlerps(jobs, jobCount);
        use(static_cast<const KynBoneSample*>(samples), first, stretch,
            static_cast<const KynVector*>(scales));
    }
}

void KynMixer::BlendAnimation(const KynAnimation& animation, float sampleTime, float weight) {
    KynSkeleton& skeleton = *this->skeleton;
    if (animation.boneWeights.empty()) {
        SampleAnimation(
            animation, sampleTime,
            [&](const KynBoneSample* samples, size_t, size_t count, const KynVector* scales) {
                skeleton.BlendSamples(weight, samples, count, scales);
            });
        return;
    }
    // Masked: each sample by its own weight, one at a time.
    const KynBone* const bones = skeleton.GetBone(0);
    SampleAnimation(
        animation, sampleTime,
        [&](const KynBoneSample* samples, size_t, size_t count, const KynVector* scales) {
            for (size_t i = 0; i < count; ++i) {
                const KynBoneSample& sample = samples[i];
                if (sample.bone == nullptr) continue;
                const float factor = animation.GetBoneWeight(static_cast<int>(sample.bone - bones));
                const float masked = static_cast<float>(double(weight) * double(factor));
                if (scales != nullptr)
                    sample.bone->BlendSample(masked, sample.translation, sample.rotation,
                                             scales[i]);
                else
                    sample.bone->BlendSample(masked, sample.translation, sample.rotation);
            }
        });
}

void KynMixer::AddAnimation(const KynAnimation& animation, float sampleTime, float weight) {
    if (weight == 0.0f) return;
    KynSkeleton& skeleton = *this->skeleton;
    const KynBone* const bones = skeleton.GetBone(0);
    SampleAnimation(
        animation, sampleTime,
        [&](const KynBoneSample* samples, size_t first, size_t count, const KynVector*) {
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

// KynVector::Lerp of one component: a curve blends to the floats of a
// bone's translation blended by the same weights.
static float Lerp(float from, float factor, float to) {
    return static_cast<float>(from + (double(to) - from) * double(factor));
}

void KynMixer::AttachCurves(KynAnimation& animation) {
    const KynCoreCurves& curves = animation.coreAnimation->coreCurves;
    animation.curveSlots.resize(curves.size());
    for (size_t c = 0; c < curves.size(); ++c) {
        const auto known = std::find(curveNames.begin(), curveNames.end(), curves[c].name);
        animation.curveSlots[c] = static_cast<int>(known - curveNames.begin());
        if (known == curveNames.end()) curveNames.push_back(curves[c].name);
    }
    curveBlends.resize(curveNames.size());
    curveValues.resize(curveNames.size(), std::numeric_limits<float>::quiet_NaN());
}

void KynMixer::BlendCurves(const KynAnimation& animation, float sampleTime, float weight) {
    const KynCoreCurves& curves = animation.coreAnimation->coreCurves;
    // Curves added to the core animation since it started have no entry.
    const size_t count = std::min(curves.size(), animation.curveSlots.size());
    for (size_t c = 0; c < count; ++c) {
        float value;
        if (!curves[c].Sample(sampleTime, value)) continue;
        CurveBlend& blend = curveBlends[static_cast<size_t>(animation.curveSlots[c])];
        if (!blend.sampled) blend.first = value;
        blend.sampled = true;
        // KynBone::BlendSample's running mean: each sample's share of the
        // layer's weight so far, in double, rounded once.
        if (blend.layerWeight == 0.0f) {
            blend.layerValue = value;
            blend.layerWeight = weight;
            continue;
        }
        const float share =
            static_cast<float>(double(weight) / (double(blend.layerWeight) + double(weight)));
        blend.layerValue = Lerp(blend.layerValue, share, value);
        blend.layerWeight = static_cast<float>(double(blend.layerWeight) + double(weight));
    }
}

void KynMixer::CommitCurves() {
    for (CurveBlend& blend : curveBlends) {
        // A later layer gets what the earlier ones left of the weight 1.
        const double room = 1.0 - double(blend.lockedWeight);
        if (!(room >= double(blend.layerWeight))) blend.layerWeight = static_cast<float>(room);
        if (blend.layerWeight > 0.0f) {
            if (blend.lockedWeight == 0.0f) {
                blend.lockedValue = blend.layerValue;
            } else {
                const float share =
                    static_cast<float>(double(blend.layerWeight) /
                                       (double(blend.lockedWeight) + double(blend.layerWeight)));
                blend.lockedValue = Lerp(blend.lockedValue, share, blend.layerValue);
            }
            blend.lockedWeight =
                static_cast<float>(double(blend.lockedWeight) + double(blend.layerWeight));
        }
        blend.layerWeight = 0.0f;
    }
}

void KynMixer::PoseCurves() {
    for (CurveBlend& blend : curveBlends) blend = CurveBlend{};
    for (const auto& action : actions)
        if (!action->IsAdditive()) BlendCurves(*action, action->GetTime(), action->GetWeight());
    CommitCurves();
    for (const auto& cycle : cycles)
        if (!cycle->IsAdditive()) BlendCurves(*cycle, SampleTimeOf(*cycle), cycle->GetWeight());
    CommitCurves();
    for (size_t c = 0; c < curveBlends.size(); ++c) {
        const CurveBlend& blend = curveBlends[c];
        curveValues[c] = blend.lockedWeight > 0.0f ? blend.lockedValue
                         : blend.sampled           ? blend.first
                                                   : std::numeric_limits<float>::quiet_NaN();
    }
}

float KynMixer::GetCurve(std::string_view name) const {
    const auto known = std::find(curveNames.begin(), curveNames.end(), name);
    if (known == curveNames.end()) return std::numeric_limits<float>::quiet_NaN();
    return curveValues[static_cast<size_t>(known - curveNames.begin())];
}

size_t KynMixer::GetCurves(std::span<float> values) const {
    const size_t count = std::min(values.size(), curveValues.size());
    std::copy_n(curveValues.begin(), count, values.begin());
    return count;
}

void KynMixer::PoseSkeleton() {
    if (!curveNames.empty()) PoseCurves();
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
