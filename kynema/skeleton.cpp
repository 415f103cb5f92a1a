#include "kynema/skeleton.h"

#include <algorithm>

#include "kynema/coreskeleton.h"
#include "kynema/internal/slerp.h"
#include "kynema/internal/transform.h"

namespace {

// w / (sum + w) in double precision, rounded to float once.
float ShareOf(float weight, float sum) {
    return static_cast<float>(double(weight) / (double(sum) + double(weight)));
}

}  // namespace

struct KynSkeleton::PassState {
    struct WalkFrame {
        int boneId;
        size_t nextChild;
    };
    // One bone of the absolute transforms and the bone whose absolute pair
    // it reads, -1 for none (KynBone::Parent).
    struct TransformStep {
        int32_t boneId;
        int32_t parentId;
    };
    // A stretch of absoluteSteps: side by side (lanes) or one at a time.
    struct TransformRun {
        int32_t first;
        int32_t count;
        bool lanes;
    };

    explicit PassState(size_t boneCount) : walkMarks(boneCount, 0) { walkStack.reserve(boneCount); }

    // Each walk takes a new stamp; a bone whose mark equals it is done.
    uint64_t walkStamp = 0;
    std::vector<uint64_t> walkMarks;  // by bone id
    // Holds at most one frame per bone (a bone is marked when entered), so
    // reserving the bone count once keeps the walk free of allocation.
    std::vector<WalkFrame> walkStack;
    // The arguments of KynSlerpGroup for a group of blends or merges, filled
    // up to the group's count (kept here, so that no call clears them).
    struct SlerpArguments {
        KynQuaternion* rotations[kKynSlerpGroup];
        float factors[kKynSlerpGroup];
        const KynQuaternion* targets[kKynSlerpGroup];
    };
    SlerpArguments slerpArguments = {};
    // The transforms of the bones the walks of all roots reach, ordered by
    // level and in walk order within a level: a bone's level is above that
    // of a parent the walk reaches before it, and 0 when the walk reaches
    // the parent later or not at all. So every bone reads the parent
    // transform it reads in walk order, and within a level a bone reads no
    // transform computed before it in the level: the bones of a level that
    // have a parent other than themselves run in lanes, the others (roots,
    // bones that are their own parent) one at a time, in runs that keep the
    // order. Kept as bone ids, an eighth of the room of the jobs made from
    // them: the instances of a crowd read them from memory every pass.
    std::vector<TransformStep> absoluteSteps;
    std::vector<TransformRun> absoluteRuns;
};

KynBone::KynBone(KynSkeleton* owner, const KynCoreBone* core) : coreBone(core), skeleton(owner) {}

void KynBone::ResetWeights() {
    lockedWeight = 0.0f;
    layerWeight = 0.0f;
}

void KynBone::StartLayer(float weight, const KynVector& sampleTranslation,
                         const KynQuaternion& sampleRotation) {
    absoluteTranslation = sampleTranslation;
    absoluteRotation = sampleRotation;
    layerWeight = weight;
}

int KynBone::Id() const {
    return static_cast<int>(this - skeleton->bones.data());
}

KynBoneScale& KynBone::Scales() const {
    return skeleton->scaleStates[static_cast<size_t>(Id())];
}

const KynVector& KynBone::GetScale() const {
    return Scales().scale;
}

void KynBone::SetScale(const KynVector& value) {
    if (!skeleton->scaled && !KynIsUnitScale(value)) skeleton->StartScale();
    Scales().scale = value;
}

const KynVector& KynBone::GetAbsoluteScale() const {
    return Scales().absoluteScale;
}

const KynBoneLinear& KynBone::GetAbsoluteLinear() const {
    return Scales().linear;
}

void KynBone::BlendScale(float weight, const KynVector& scale) {
    KynBoneScale& state = Scales();
    if (layerWeight == 0.0f)
        state.layerScale = scale;
    else
        state.layerScale.Lerp(ShareOf(weight, layerWeight), scale);
}

void KynBone::BlendSample(float weight, const KynVector& sampleTranslation,
                          const KynQuaternion& sampleRotation, const KynVector& sampleScale) {
    if (!skeleton->scaled) {
        if (KynIsUnitScale(sampleScale)) {
            BlendSample(weight, sampleTranslation, sampleRotation);
            return;
        }
        skeleton->StartScale();
    }
    BlendScale(weight, sampleScale);
    BlendPair(weight, sampleTranslation, sampleRotation);
}

void KynBone::BlendSample(float weight, const KynVector& sampleTranslation,
                          const KynQuaternion& sampleRotation) {
    if (skeleton->scaled) BlendScale(weight, coreBone->scale);
    BlendPair(weight, sampleTranslation, sampleRotation);
}

void KynBone::BlendPair(float weight, const KynVector& sampleTranslation,
                        const KynQuaternion& sampleRotation) {
    ++skeleton->poseGeneration;
    if (layerWeight == 0.0f) {
        StartLayer(weight, sampleTranslation, sampleRotation);
        return;
    }
    float factor = ShareOf(weight, layerWeight);
    absoluteTranslation.Lerp(factor, sampleTranslation);
    KynSlerp(absoluteRotation, factor, sampleRotation);
    layerWeight = static_cast<float>(double(layerWeight) + double(weight));
}

bool KynBone::CapLayer() {
    double room = 1.0 - double(lockedWeight);
    if (!(room >= double(layerWeight))) layerWeight = static_cast<float>(room);
    return layerWeight > 0.0f;
}

void KynBone::LockFirstLayer() {
    translation = absoluteTranslation;
    rotation = absoluteRotation;
    lockedWeight = layerWeight;
    layerWeight = 0.0f;
}

void KynBone::CommitLayer() {
    if (skeleton->scaled) {
        CommitScaledLayer();
        return;
    }
    if (!CapLayer()) return;
    MergeLayer();
}

bool KynBone::MergeLayerScale() {
    if (!CapLayer()) return false;
    KynBoneScale& state = Scales();
    if (lockedWeight == 0.0f)
        state.scale = state.layerScale;
    else
        state.scale.Lerp(ShareOf(layerWeight, lockedWeight), state.layerScale);
    return true;
}

void KynBone::CommitScaledLayer() {
    // The cap is the same when the pair's merge takes it again.
    if (MergeLayerScale()) MergeLayer();
}

void KynBone::MergeLayer() {
    if (lockedWeight == 0.0f) {
        LockFirstLayer();
        return;
    }
    float factor = ShareOf(layerWeight, lockedWeight);
    translation.Lerp(factor, absoluteTranslation);
    KynSlerp(rotation, factor, absoluteRotation);
    lockedWeight = static_cast<float>(double(lockedWeight) + double(layerWeight));
    layerWeight = 0.0f;
}

void KynBone::BlendInterpolatedGroup(float weight, const KynBoneSample* const* samples, int count) {
    KynSkeleton& skeleton = *samples[0]->bone->skeleton;
    KynSkeleton::PassState::SlerpArguments& arguments = skeleton.pass->slerpArguments;
    KynQuaternion** rotations = arguments.rotations;
    float* factors = arguments.factors;
    const KynQuaternion** targets = arguments.targets;
    for (int l = 0; l < count; ++l) {
        KynBone& bone = *samples[l]->bone;
        const float factor = ShareOf(weight, bone.layerWeight);
        factors[l] = factor;
        bone.absoluteTranslation.Lerp(factor, samples[l]->translation);
        rotations[l] = &bone.absoluteRotation;
        targets[l] = &samples[l]->rotation;
        // The weights are done with; the slerps do not read them.
        bone.layerWeight = static_cast<float>(double(bone.layerWeight) + double(weight));
    }
    KynSlerpGroup(count, rotations, factors, targets);
}

void KynBone::MergeInterpolatedGroup(KynBone* const* bones, int count) {
    KynSkeleton::PassState::SlerpArguments& arguments = bones[0]->skeleton->pass->slerpArguments;
    KynQuaternion** rotations = arguments.rotations;
    float* factors = arguments.factors;
    const KynQuaternion** targets = arguments.targets;
    for (int l = 0; l < count; ++l) {
        KynBone& bone = *bones[l];
        const float factor = ShareOf(bone.layerWeight, bone.lockedWeight);
        factors[l] = factor;
        bone.translation.Lerp(factor, bone.absoluteTranslation);
        rotations[l] = &bone.rotation;
        targets[l] = &bone.absoluteRotation;
        // The weights are done with; the slerps do not read them.
        bone.lockedWeight =
            static_cast<float>(double(bone.lockedWeight) + double(bone.layerWeight));
        bone.layerWeight = 0.0f;
    }
    KynSlerpGroup(count, rotations, factors, targets);
}

const KynBone* KynBone::Parent() const {
    // A parent id that names no bone is treated like -1.
    return coreBone->parentId == -1 ? nullptr : skeleton->GetBone(coreBone->parentId);
}

KynTransformJob KynBone::TransformJob(const KynBone* parent) {
    KynTransformJob job{&translation,         &rotation,        nullptr, nullptr,
                        &absoluteTranslation, &absoluteRotation};
    if (parent != nullptr) {
        job.parentTranslation = &parent->absoluteTranslation;
        job.parentRotation = &parent->absoluteRotation;
    }
    return job;
}

template <typename Visit>
void KynSkeleton::WalkSubtree(int boneId, uint64_t stamp, Visit&& visit) {
    std::vector<uint64_t>& marks = pass->walkMarks;
    std::vector<PassState::WalkFrame>& walkStack = pass->walkStack;
    if (marks[boneId] == stamp) return;
    marks[boneId] = stamp;
    visit(bones[boneId]);
    walkStack.clear();
    walkStack.push_back({boneId, 0});
    while (!walkStack.empty()) {
        PassState::WalkFrame& frame = walkStack.back();
        const Integers& childIds = bones[frame.boneId].coreBone->childIds;
        if (frame.nextChild >= childIds.size()) {
            walkStack.pop_back();
            continue;
        }
        const int childId = childIds[frame.nextChild++];
        if (!Contains(childId) || marks[childId] == stamp) continue;
        marks[childId] = stamp;
        visit(bones[childId]);
        walkStack.push_back({childId, 0});
    }
}

void KynBone::TransformScale(const KynBone* parent) {
    KynBoneScale& state = Scales();
    if (parent == nullptr) {
        KynTransformScale(translation, rotation, state.scale, nullptr, nullptr, nullptr, nullptr,
                          absoluteTranslation, state.linear, state.absoluteScale);
        return;
    }
    const KynBoneScale& parentState = parent->Scales();
    KynTransformScale(translation, rotation, state.scale, &parent->absoluteTranslation,
                      &parent->absoluteRotation, &parentState.linear, &parentState.absoluteScale,
                      absoluteTranslation, state.linear, state.absoluteScale);
}

void KynBone::ComputeAbsoluteTransform() {
    ++skeleton->poseGeneration;
    const bool scaled = skeleton->scaled;
    skeleton->WalkSubtree(static_cast<int>(this - skeleton->bones.data()),
                          ++skeleton->pass->walkStamp, [scaled](KynBone& bone) {
                              const KynBone* parent = bone.Parent();
                              KynTransform(bone.TransformJob(parent));
                              if (scaled) bone.TransformScale(parent);
                          });
}

KynSkeleton::KynSkeleton(const KynCoreSkeleton* core) : coreSkeleton(core) {
    const size_t boneCount = coreSkeleton == nullptr ? 0 : coreSkeleton->coreBones.size();
    pass = std::make_unique<PassState>(boneCount);
    scaleStates.resize(boneCount);
    if (coreSkeleton == nullptr) return;
    coreScaled = coreSkeleton->HasScale();
    scaled = coreScaled;
    bones.reserve(boneCount);
    for (const KynCoreBone& coreBone : coreSkeleton->coreBones) bones.emplace_back(this, &coreBone);
    ScheduleAbsoluteTransforms();
}

KynSkeleton::~KynSkeleton() = default;

void KynSkeleton::ScheduleAbsoluteTransforms() {
    // Levels in walk order: a bone whose parent the walk has reached comes
    // one above it; any other bone (its parent reached later, if at all)
    // takes level 0, where walk order keeps it before the parent.
    std::vector<int> level(bones.size(), 0);
    std::vector<int> reached;
    const uint64_t stamp = ++pass->walkStamp;
    auto visit = [&](KynBone& bone) {
        const size_t id = static_cast<size_t>(&bone - bones.data());
        const KynBone* parent = bone.Parent();
        if (parent != nullptr && parent != &bone &&
            pass->walkMarks[static_cast<size_t>(parent - bones.data())] == stamp)
            level[id] = level[static_cast<size_t>(parent - bones.data())] + 1;
        reached.push_back(static_cast<int>(id));
    };
    for (int32_t rootId : coreSkeleton->rootCoreBoneIds)
        if (GetBone(rootId) != nullptr) WalkSubtree(rootId, stamp, visit);
    // Level by level, in walk order within a level (a counting sort; a level
    // is below the number of bones reached).
    std::vector<size_t> start(reached.size() + 1, 0);
    for (int id : reached) ++start[static_cast<size_t>(level[static_cast<size_t>(id)]) + 1];
    for (size_t l = 1; l < start.size(); ++l) start[l] += start[l - 1];
    std::vector<int> ordered(reached.size());
    for (int id : reached)
        ordered[start[static_cast<size_t>(level[static_cast<size_t>(id)])]++] = id;
    std::vector<PassState::TransformStep>& absoluteSteps = pass->absoluteSteps;
    std::vector<PassState::TransformRun>& absoluteRuns = pass->absoluteRuns;
    absoluteSteps.reserve(ordered.size());
    for (size_t i = 0; i < ordered.size(); ++i) {
        KynBone& bone = bones[static_cast<size_t>(ordered[i])];
        const KynBone* parent = bone.Parent();
        absoluteSteps.push_back(
            {ordered[i], parent == nullptr ? -1 : static_cast<int32_t>(parent - bones.data())});
        const bool lanes = parent != nullptr && parent != &bone;
        const bool sameLevel = i > 0 && level[static_cast<size_t>(ordered[i - 1])] ==
                                            level[static_cast<size_t>(ordered[i])];
        if (sameLevel && absoluteRuns.back().lanes == lanes)
            ++absoluteRuns.back().count;
        else
            absoluteRuns.push_back({static_cast<int32_t>(i), 1, lanes});
    }
}

void KynSkeleton::SetRestPose() {
    ++poseGeneration;
    for (KynBone& bone : bones) {
        const KynCoreBone& core = *bone.coreBone;
        bone.lockedWeight = 0.0f;
        bone.layerWeight = 0.0f;
        bone.translation = core.translation;
        bone.rotation = core.rotation;
        bone.absoluteTranslation = core.absoluteTranslation;
        bone.absoluteRotation = core.absoluteRotation;
    }
    coreScaled = coreSkeleton != nullptr && coreSkeleton->HasScale();
    scaled = coreScaled;
    for (size_t b = 0; b < bones.size(); ++b) {
        const KynCoreBone& core = *bones[b].coreBone;
        scaleStates[b] =
            scaled ? KynBoneScale{core.scale, core.scale, core.absoluteScale, core.absoluteLinear}
                   : KynBoneScale{};
    }
}

void KynSkeleton::ResetWeights() {
    for (KynBone& bone : bones) bone.ResetWeights();
}

void KynSkeleton::BlendSamples(float weight, const KynBoneSample* samples, size_t count,
                               const KynVector* scales) {
    if (!scaled && scales != nullptr) {
        for (size_t i = 0; i < count && !scaled; ++i)
            if (samples[i].bone != nullptr && !KynIsUnitScale(scales[i])) StartScale();
    }
    if (scaled) {
        // The scales first, in sample order, with the shares the pairs will
        // have: each bone's layer weight followed on a copy, as the groups
        // below add to it only when they blend.
        for (size_t i = 0; i < count; ++i)
            if (samples[i].bone != nullptr)
                samples[i].bone->Scales().blendWeight = samples[i].bone->layerWeight;
        for (size_t i = 0; i < count; ++i) {
            KynBone* bone = samples[i].bone;
            if (bone == nullptr) continue;
            KynBoneScale& state = bone->Scales();
            const KynVector& scale = scales != nullptr ? scales[i] : bone->coreBone->scale;
            if (state.blendWeight == 0.0f) {
                state.layerScale = scale;
                state.blendWeight = weight;
            } else {
                state.layerScale.Lerp(ShareOf(weight, state.blendWeight), scale);
                state.blendWeight = static_cast<float>(double(state.blendWeight) + double(weight));
            }
        }
    }
    ++poseGeneration;
    // Samples that interpolate wait until there are a group of them, of
    // different bones. A later sample of a waiting bone blends the waiting
    // ones first, so every bone still takes its samples in order. Only a bone
    // with layer weight can be waiting; it is marked by a bit of its address
    // (in steps of 8 bytes, modulo 64: no division, and the bones of any 32
    // neighbouring ids take different bits). A bit that another bone set
    // only blends a group early, which changes no result.
    const KynBoneSample* group[kKynSlerpGroup];
    int waitingCount = 0;
    uint64_t marks = 0;
    auto blendWaiting = [&] {
        if (waitingCount > 0) KynBone::BlendInterpolatedGroup(weight, group, waitingCount);
        waitingCount = 0;
        marks = 0;
    };
    for (size_t i = 0; i < count; ++i) {
        const KynBoneSample& sample = samples[i];
        KynBone* bone = sample.bone;
        if (bone == nullptr) continue;
        if (bone->layerWeight != 0.0f) {
            const uint64_t mark = uint64_t{1} << ((reinterpret_cast<uintptr_t>(bone) >> 3) & 63);
            if (marks & mark) blendWaiting();
            // The blend may have brought the weight to 0.
            if (bone->layerWeight != 0.0f) {
                marks |= mark;
                group[waitingCount++] = &sample;
                if (waitingCount == kKynSlerpGroup) blendWaiting();
                continue;
            }
        }
        bone->StartLayer(weight, sample.translation, sample.rotation);
    }
    blendWaiting();
}

void KynSkeleton::CommitLayer() {
    // The scales first; the pairs' merge below takes the same caps again.
    if (scaled)
        for (KynBone& bone : bones) bone.MergeLayerScale();
    // Bones that interpolate are merged a group at a time.
    KynBone* waiting[kKynSlerpGroup];
    int waitingCount = 0;
    for (KynBone& bone : bones) {
        if (!bone.CapLayer()) continue;
        if (bone.lockedWeight == 0.0f) {
            bone.LockFirstLayer();
            continue;
        }
        waiting[waitingCount++] = &bone;
        if (waitingCount == kKynSlerpGroup) {
            KynBone::MergeInterpolatedGroup(waiting, waitingCount);
            waitingCount = 0;
        }
    }
    if (waitingCount > 0) KynBone::MergeInterpolatedGroup(waiting, waitingCount);
}

void KynSkeleton::ComputeAbsoluteTransforms() {
    ++poseGeneration;
    const PassState::TransformStep* steps = pass->absoluteSteps.data();
    auto job = [&](const PassState::TransformStep& step) {
        return bones[static_cast<size_t>(step.boneId)].TransformJob(
            step.parentId < 0 ? nullptr : &bones[static_cast<size_t>(step.parentId)]);
    };
    // The jobs of a run in lanes, made a stretch at a time.
    constexpr int32_t kStretch = 16;
    KynTransformJob jobs[kStretch];
    for (const PassState::TransformRun& run : pass->absoluteRuns) {
        const int32_t end = run.first + run.count;
        if (!run.lanes) {
            for (int32_t i = run.first; i < end; ++i) KynTransform(job(steps[i]));
            continue;
        }
        for (int32_t first = run.first; first < end; first += kStretch) {
            const int32_t count = std::min(kStretch, end - first);
            for (int32_t i = 0; i < count; ++i) jobs[i] = job(steps[first + i]);
            KynTransformJobs(jobs, static_cast<size_t>(count));
        }
    }
    if (scaled) TransformScales();
}

void KynSkeleton::TransformScales() {
    for (const PassState::TransformStep& step : pass->absoluteSteps)
        bones[static_cast<size_t>(step.boneId)].TransformScale(
            step.parentId < 0 ? nullptr : &bones[static_cast<size_t>(step.parentId)]);
    if (coreScaled) return;
    for (const KynBoneScale& state : scaleStates)
        if (!KynIsUnitScale(state.scale)) return;
    // Every scale is 1 again: the passes without scale take over.
    std::fill(scaleStates.begin(), scaleStates.end(), KynBoneScale{});
    scaled = false;
}

void KynSkeleton::ForEachBonePoint(KynBonePointCallback callback) const {
    for (const KynBone& bone : bones) {
        const KynVector& p = bone.absoluteTranslation;
        callback(p.x, p.y, p.z);
    }
}

void KynSkeleton::ForEachBoneLine(KynBoneLineCallback callback) const {
    for (const KynBone& bone : bones) {
        int parentId = bone.coreBone->parentId;
        const KynBone* parent = parentId == -1 ? nullptr : GetBone(parentId);
        if (parent == nullptr) continue;
        const KynVector& p = parent->absoluteTranslation;
        const KynVector& c = bone.absoluteTranslation;
        callback(p.x, p.y, p.z, c.x, c.y, c.z);
    }
}
