/*
 * Runs the per-frame steps of character animation on caller-supplied spans: sampling tracks into
 * local transforms, blending layers, composing model transforms, building skinning frames and
 * skinning vertices. The output span of one step is the input of the next, and the jobs share no
 * state beyond the spans the caller hands them. Each Run calls its own Validate first and returns
 * false before writing anything when that fails, so the loops after it index without further
 * checks. Sampling and model space both collect small batches in a stack array for the grouped
 * kernels, and must flush a batch before a later item depends on it.
 */
#include "kynema/jobs.h"

#include <algorithm>
#include <cstddef>

#include "kynema/coreanimation.h"
#include "kynema/internal/posepass.h"
#include "kynema/internal/skinlayout.h"
#include "kynema/internal/skinning.h"
#include "kynema/internal/slerp.h"
#include "kynema/internal/transform.h"

namespace {

// The end of a range whose end -1 means `count`.
size_t EndOf(int end, size_t count) {
    // Only -1 is special; other negative values would wrap to a huge size here, so RangeFits tests
    // end >= -1 before it calls this.
    return end == -1 ? count : static_cast<size_t>(end);
}

// Whether first .. end (end -1: count) is a range within 0 .. count.
bool RangeFits(int first, int end, size_t count) {
    // An empty range fits: with count 10, first 10 and end -1 pass, while first 4 and end 3 fail.
    // The sign tests come first so that the casts see no negative value.
    return first >= 0 && end >= -1 && static_cast<size_t>(first) <= EndOf(end, count) &&
           EndOf(end, count) <= count;
}

// w / (sum + w) in double precision, rounded to float once (as the skeleton
// shares a layer's weight).
float ShareOf(float weight, float sum) {
    return static_cast<float>(double(weight) / (double(sum) + double(weight)));
}

// Blends `sample` of weight `weight` into `pose`, which holds `total` so far:
// the first sample is taken whole, each later one by its share of the sum.
void Merge(KynBoneTransform& pose, float& total, const KynBoneTransform& sample, float weight) {
    // Testing the total rather than a sample counter also keeps 0 / 0 out of ShareOf: after a
    // first sample of weight 0 the total is still 0, and the next sample replaces the pose.
    if (total == 0.0f) {
        pose = sample;
        total = weight;
        return;
    }
    // With weights 1 and then 3 the factor is 3 / 4 = 0.75 and the total becomes 4; a third sample
    // of weight 4 then gets 4 / 8 = 0.5, which leaves the first two with 0.125 and 0.375 of the
    // translation.
    const float factor = ShareOf(weight, total);
    pose.translation.Lerp(factor, sample.translation);
    KynSlerp(pose.rotation, factor, sample.rotation);
    total = static_cast<float>(double(total) + double(weight));
}

// Merge for the scale that goes with a sample, with the shares of its
// translation (called before Merge changes the total).
void MergeScale(KynVector& scale, float total, const KynVector& sample, float weight) {
    if (total == 0.0f)
        scale = sample;
    else
        scale.Lerp(ShareOf(weight, total), sample);
}

// An optional per-bone span: empty or one entry per bone.
template <typename T>
bool Fits(std::span<T> values, size_t count) {
    return values.empty() || values.size() == count;
}

constexpr KynVector kUnitScale{1.0f, 1.0f, 1.0f};

}  // namespace

// One cursor is needed per track, not per bone. The output may have fewer entries than the tracks
// have bone ids, since Run skips tracks whose bone lies outside it.
bool KynSampleJob::Validate() const {
    if (animation == nullptr) return false;
    const KynAnimationTables* tables = animation->poseTables.Get();
    return tables != nullptr && cursors.size() == tables->tracks.size() &&
           posed.size() == output.size() && Fits(scales, output.size()) &&
           Fits(restScales, output.size());
}

bool KynSampleJob::Run() const {
    if (!Validate()) return false;
    const KynSampleContext context =
        KynContextOf(*animation->poseTables.Get(), animation->duration);
    // Cleared before the loop because the marks also serve within this run: a mark already set
    // tells that an earlier track has sampled the same bone.
    std::fill(posed.begin(), posed.end(), uint8_t{0});
    // The rotations are finished a stretch at a time, as the mixer's pass
    // does; a bone sampled a second time within a stretch finishes those
    // before it, so that the later track's sample is the one that stays.
    constexpr size_t kStretch = 4 * kKynSlerpGroup;
    KynSlerpJob jobs[kStretch];
    size_t jobCount = 0;
    KynKeyframeSpot spot;
    for (size_t t = 0; t < context.trackCount; ++t) {
        const int32_t boneId = context.tracks[t].coreBoneId;
        if (boneId < 0 || static_cast<size_t>(boneId) >= output.size()) continue;
        const size_t b = static_cast<size_t>(boneId);
        // With tracks for bones 3, 5, 3 the third one finishes the two pending rotations and
        // starts again at slot 0. The mark outlives the stretch, so a repeated bone flushes even
        // when its first sample is long finished, which costs a shorter batch but changes no
        // result.
        if (posed[b] != 0 || jobCount == kStretch) {
            KynFinishSlerps(jobs, jobCount);
            jobCount = 0;
        }
        // The cursor goes through an int: the search keeps its answer there.
        int cursor = cursors[t];
        KynBoneTransform& sample = output[b];
        // The job slot is claimed only on success; a track that gives no sample leaves jobCount as
        // it was, and the next track reuses the slot. The spot belongs to this track until the
        // next call, so the scale has to be taken from it here.
        if (KynPrepareTrackSample(context, t, time, cursor, spot, sample.translation,
                                  sample.rotation, jobs[jobCount])) {
            posed[b] = 1;
            ++jobCount;
            if (!scales.empty())
                scales[b] = KynTrackScale(context.tracks[t], spot,
                                          restScales.empty() ? kUnitScale : restScales[b]);
        }
        cursors[t] = cursor;
    }
    // Finishes the last, usually partial stretch; without it the rotations still pending would be
    // left undone.
    KynFinishSlerps(jobs, jobCount);
    return true;
}

bool KynBlendJob::Validate() const {
    const size_t count = output.size();
    if (!RangeFits(firstBone, endBone, count)) return false;
    if (!restPose.empty() && restPose.size() != count) return false;
    if (!Fits(outputScales, count) || !Fits(restScales, count)) return false;
    for (size_t l = 0; l < layers.size(); ++l) {
        const KynBlendLayer& layer = layers[l];
        if (layer.transforms.size() != count || layer.posed.size() != count) return false;
        if (!layer.boneWeights.empty() && layer.boneWeights.size() != count) return false;
        if (!Fits(layer.scales, count)) return false;
        // Run closes a group at the first layer with a different number, so groups 0, 1, 0 would
        // be merged as three groups; ascending order keeps each group in one piece.
        if (l > 0 && layer.group < layers[l - 1].group) return false;
    }
    return true;
}

bool KynBlendJob::Run() const {
    if (!Validate()) return false;
    const size_t end = EndOf(endBone, output.size());
    const bool scaled = !outputScales.empty();
    for (size_t b = static_cast<size_t>(firstBone); b < end; ++b) {
        // Starts from the present entry, so that a bone without any weight is written back
        // unchanged. The first group that does have weight replaces it whole, because lockedWeight
        // is still 0 in Merge.
        KynBoneTransform pose = output[b];
        const KynVector rest = restScales.empty() ? kUnitScale : restScales[b];
        KynVector scale = scaled ? outputScales[b] : kUnitScale;
        float lockedWeight = 0.0f;
        for (size_t l = 0; l < layers.size();) {
            // One group: its samples into the accumulator, then merged.
            KynBoneTransform layerPose{};
            KynVector layerScale;
            float layerWeight = 0.0f;
            const int group = layers[l].group;
            // This loop advances the outer loop's index, which has no step of its own. It takes at
            // least one layer, since group was read from layers[l], so the outer loop always ends.
            for (; l < layers.size() && layers[l].group == group; ++l) {
                const KynBlendLayer& layer = layers[l];
                if (layer.posed[b] == 0) continue;
                const KynBoneTransform& sample = layer.transforms[b];
                const float weight =
                    layer.boneWeights.empty()
                        ? layer.weight
                        : static_cast<float>(double(layer.weight) * double(layer.boneWeights[b]));
                // Must precede Merge: both need the weight gathered before this sample, and Merge
                // adds to it.
                if (scaled)
                    MergeScale(layerScale, layerWeight,
                               layer.scales.empty() ? rest : layer.scales[b], weight);
                Merge(layerPose, layerWeight, sample, weight);
            }
            // Groups of weight 0.75 and 0.5: the first locks 0.75, the second is cut to the
            // remaining 0.25 and gets the share 0.25 / (0.75 + 0.25) = 0.25. The negated
            // comparison also sends a NaN weight to the remaining room.
            const double room = 1.0 - double(lockedWeight);
            if (!(room >= double(layerWeight))) layerWeight = static_cast<float>(room);
            // Skips groups without samples or with a sum of zero or less, and every group that
            // comes after the locked weight has reached 1.
            if (!(layerWeight > 0.0f)) continue;
            if (scaled) MergeScale(scale, lockedWeight, layerScale, layerWeight);
            Merge(pose, lockedWeight, layerPose, layerWeight);
        }
        if (lockedWeight == 0.0f && !restPose.empty()) {
            pose = restPose[b];
            scale = rest;
        }
        output[b] = pose;
        if (scaled) outputScales[b] = scale;
    }
    return true;
}

// The parent order is checked for the bones of the range alone, as only their entries are read. A
// parent below its child is both a valid index and already computed when the child needs it.
bool KynLocalToModelJob::Validate() const {
    const size_t count = parents.size();
    if (local.size() != count || model.size() != count) return false;
    if (!RangeFits(firstBone, endBone, count)) return false;
    for (size_t b = static_cast<size_t>(firstBone); b < EndOf(endBone, count); ++b)
        if (parents[b] < -1 || parents[b] >= static_cast<int32_t>(b)) return false;
    if (localScales.empty() != modelLinears.empty()) return false;
    if (!Fits(localScales, count) || !Fits(modelLinears, count) || !Fits(modelScales, count))
        return false;
    // Model scales are filled by the scale pass, which Run leaves out when there are no local
    // scales.
    if (!modelScales.empty() && localScales.empty()) return false;
    // The lanes read all inputs of a stretch before they store: the outputs
    // must not be the inputs.
    return local.empty() || local.data() + count <= model.data() ||
           model.data() + count <= local.data();
}

bool KynLocalToModelJob::Run() const {
    if (!Validate()) return false;
    const size_t end = EndOf(endBone, parents.size());
    // Gathers pointers only; the parent's values are read when the job runs. A queued job
    // therefore needs its parent finished by the time of the flush, not when it is queued.
    auto job = [&](size_t b) {
        KynTransformJob made{&local[b].translation, &local[b].rotation, nullptr, nullptr,
                             &model[b].translation, &model[b].rotation};
        if (parents[b] >= 0) {
            made.parentTranslation = &model[static_cast<size_t>(parents[b])].translation;
            made.parentRotation = &model[static_cast<size_t>(parents[b])].rotation;
        }
        return made;
    };
    // Bones whose parents come before the stretch run side by side; a root,
    // or a bone whose parent is in the stretch, ends it.
    constexpr size_t kStretch = 16;
    KynTransformJob jobs[kStretch];
    size_t count = 0;
    size_t stretchStart = static_cast<size_t>(firstBone);
    for (size_t b = stretchStart; b < end; ++b) {
        const int32_t parent = parents[b];
        // Bones from stretchStart to b - 1 are the ones still queued, so a parent at or past
        // stretchStart has no result yet. For parents -1, 0, 0, 1, 1, bone 0 runs alone, bones 1
        // and 2 queue together, bone 3 flushes them because its parent is 1, and bone 4 joins bone
        // 3 in the final flush.
        if (parent < 0 || static_cast<size_t>(parent) >= stretchStart || count == kStretch) {
            KynTransformJobs(jobs, count);
            count = 0;
            stretchStart = b;
        }
        // A root cannot join the lanes, whose jobs all need a parent pair. It is finished at once,
        // so the next stretch starts after it and its children may queue directly.
        if (parent < 0) {
            KynTransform(job(b));
            stretchStart = b + 1;
            continue;
        }
        jobs[count++] = job(b);
    }
    // Has to come before the scale pass, which reads the parents' model rotations and overwrites
    // the translations of bones under an affine parent.
    KynTransformJobs(jobs, count);
    if (localScales.empty()) return true;
    // The affine parts, each bone after its parent (which comes before it).
    KynVector unusedScale;
    // Goes strictly in order: a child reads its parent's final translation, linear part and scale.
    // For a range that starts above 0, the entries of parents below firstBone must already hold
    // their results.
    for (size_t b = static_cast<size_t>(firstBone); b < end; ++b) {
        // Without modelScales the product still needs somewhere to go; it is not read back, since
        // the parent scale is then passed as null.
        KynVector& scale = modelScales.empty() ? unusedScale : modelScales[b];
        const int32_t p = parents[b];
        if (p < 0) {
            KynTransformScale(local[b].translation, local[b].rotation, localScales[b], nullptr,
                              nullptr, nullptr, nullptr, model[b].translation, modelLinears[b],
                              scale);
            continue;
        }
        const size_t parent = static_cast<size_t>(p);
        KynTransformScale(local[b].translation, local[b].rotation, localScales[b],
                          &model[parent].translation, &model[parent].rotation,
                          &modelLinears[parent],
                          modelScales.empty() ? nullptr : &modelScales[parent],
                          model[b].translation, modelLinears[b], scale);
    }
    return true;
}

bool KynSkinFramesJob::Validate() const {
    if (linears.empty() != normalFrames.empty()) return false;
    return frames.size() == model.size() &&
           (linears.empty() ||
            (linears.size() == model.size() && normalFrames.size() == model.size()));
}

bool KynSkinFramesJob::Run() const {
    if (!Validate()) return false;
    for (size_t b = 0; b < model.size(); ++b) {
        // The flag must be tested before the rows are used: KynTransformScale returns without
        // writing them when a bone is not affine.
        if (!linears.empty() && linears[b].affine) {
            KynMakeAffineSkinFrame(model[b].translation, linears[b], translations, frames[b]);
            KynMakeNormalSkinFrame(linears[b], normalFrames[b]);
            continue;
        }
        KynMakeSkinFrame(model[b].translation, model[b].rotation, translations, frames[b]);
        // Bones that are not affine need a normal frame too, because KynSkinJob takes all its
        // normals from normalFrames once that span is given.
        if (!linears.empty())
            KynMakeSkinFrame(model[b].translation, model[b].rotation, false, normalFrames[b]);
    }
    return true;
}

// The spans are indexed by vertex id, so a range of 10 to 20 needs 20 entries, not 10. Of the
// layout's bones only the last id is compared with the frame count, which covers the others as
// long as the ids ascend.
bool KynSkinJob::Validate() const {
    if (layout == nullptr) return false;
    if (precision != KynSkinPrecision::Exact && precision != KynSkinPrecision::Float) return false;
    const size_t count = static_cast<size_t>(layout->GetVertexCount());
    if (!RangeFits(firstVertex, endVertex, count)) return false;
    const size_t end = EndOf(endVertex, count);
    if (positions.empty() && normals.empty()) return false;
    if (!positions.empty() && positions.size() < end) return false;
    if (!normals.empty() && normals.size() < end) return false;
    if (!normalFrames.empty() && normalFrames.size() != frames.size()) return false;
    return layout->bones.empty() || static_cast<size_t>(layout->bones.back()) < frames.size();
}

// Float precision uses one kernel that takes null for an output not wanted, while Exact has a
// kernel for each combination. Separate normal frames force two passes in either precision, as a
// single pass reads one set of frames.
bool KynSkinJob::Run() const {
    if (!Validate()) return false;
    const int end =
        static_cast<int>(EndOf(endVertex, static_cast<size_t>(layout->GetVertexCount())));
    if (precision == KynSkinPrecision::Float) {
        KynVector* normalsOut = normals.empty() ? nullptr : normals.data();
        if (normalFrames.empty()) {
            KynSkinFloat(*layout, firstVertex, end, frames.data(),
                         positions.empty() ? nullptr : positions.data(), normalsOut);
        } else {
            if (!positions.empty())
                KynSkinFloat(*layout, firstVertex, end, frames.data(), positions.data(), nullptr);
            if (normalsOut != nullptr)
                KynSkinFloat(*layout, firstVertex, end, normalFrames.data(), nullptr, normalsOut);
        }
        return true;
    }
    if (!normalFrames.empty()) {
        if (!positions.empty())
            KynSkinPositions(*layout, firstVertex, end, frames.data(), positions.data());
        if (!normals.empty())
            KynSkinNormals(*layout, firstVertex, end, normalFrames.data(), normals.data());
        return true;
    }
    // Validate refuses a job with both spans empty, so when positions are missing the normals are
    // there.
    if (positions.empty())
        KynSkinNormals(*layout, firstVertex, end, frames.data(), normals.data());
    else if (normals.empty())
        KynSkinPositions(*layout, firstVertex, end, frames.data(), positions.data());
    else
        KynSkinBoth(*layout, firstVertex, end, frames.data(), positions.data(), normals.data());
    return true;
}
