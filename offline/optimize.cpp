// SPDX-License-Identifier: MIT
#include "offline/optimize.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "kynema/coremodel.h"
#include "kynema/mixer.h"
#include "kynema/model.h"
#include "kynema/skeleton.h"
#include "offline/writers.h"

namespace {

// Check times come every millisecond.
constexpr double kCheckRate = 1000.0;

struct Pose {
    KynVector translation;
    KynQuaternion rotation;
};

// A bone's origin and the points at distance D along its three axes.
struct Points {
    KynVector point[4];
};

Points ModelPoints(const Pose& pose, float distance) {
    Points out;
    out.point[0] = pose.translation;
    const KynVector axes[3] = {{distance, 0, 0}, {0, distance, 0}, {0, 0, distance}};
    for (int i = 0; i < 3; ++i) {
        KynVector p = axes[i];
        p.Rotate(pose.rotation);
        p.Add(pose.translation);
        out.point[i + 1] = p;
    }
    return out;
}

double Distance(const KynVector& a, const KynVector& b) {
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The largest distance between the points and its point index; NaN wins.
std::pair<double, int> PointsError(const Points& a, const Points& b) {
    double worst = 0.0;
    int which = 0;
    for (int i = 0; i < 4; ++i) {
        const double d = Distance(a.point[i], b.point[i]);
        if (std::isnan(d)) return {d, i};
        if (d > worst) {
            worst = d;
            which = i;
        }
    }
    return {worst, which};
}

// A bone's absolute pose from its relative one and its parent's absolute
// pose, with the operations of the pose pass's absolute transforms.
Pose Compose(const Pose& local, const Pose& parent) {
    Pose out = local;
    out.translation.Rotate(parent.rotation);
    out.translation.Add(parent.translation);
    out.rotation.Multiply(parent.rotation);
    return out;
}

// Poses a clip as the mixer poses one cycle of weight 1 playing alone, at
// any time: the mixer's sampling of the cycle's tracks, then the skeleton's
// layers and absolute transforms in the order of the pose pass.
class ClipPoser {
  public:
    ClipPoser(const KynCoreSkeleton& skeleton, const KynCoreAnimation& animation) {
        // The skeleton is not copyable; its file round trip is exact.
        const std::vector<uint8_t> bytes = WriteCoreSkeleton(skeleton);
        core.coreSkeleton = std::make_unique<KynCoreSkeleton>();
        core.coreSkeleton->LoadFromMemory("skeleton", bytes);
        core.AddCoreAnimation(std::make_unique<KynCoreAnimation>(animation));
        model = std::make_unique<KynModel>(&core);
        model->GetMixer()->BlendCycle(0, 1.0f, 0.0f);
        cycle = model->GetMixer()->GetSlot(0);
        model->GetSkeleton()->SetRestPose();
        samples.reserve(animation.coreTracks.size());
    }

    const KynSkeleton& Pose(float time) {
        KynSkeleton& skeleton = *model->GetSkeleton();
        const KynCoreTracks& tracks = core.GetCoreAnimation(0)->coreTracks;
        samples.clear();
        for (size_t t = 0; t < tracks.size(); ++t) {
            KynBone* bone = skeleton.GetBone(tracks[t].coreBoneId);
            KynBoneSample sample;
            if (bone != nullptr && cycle->SampleTrack(static_cast<int>(t), time, sample.translation,
                                                      sample.rotation)) {
                sample.bone = bone;
                samples.push_back(sample);
            }
        }
        skeleton.ResetWeights();
        skeleton.CommitLayer();  // the actions' layer, empty
        skeleton.BlendSamples(1.0f, samples.data(), samples.size());
        skeleton.CommitLayer();
        skeleton.ComputeAbsoluteTransforms();
        return skeleton;
    }

  private:
    KynCoreModel core{"optimize"};
    std::unique_ptr<KynModel> model;
    const KynAnimationCycle* cycle = nullptr;
    std::vector<KynBoneSample> samples;
};

bool TimesAscend(const KynCoreKeyframes& keys) {
    for (size_t i = 0; i < keys.size(); ++i) {
        if (std::isnan(keys[i].time)) return false;
        if (i > 0 && keys[i].time < keys[i - 1].time) return false;
    }
    return true;
}

// The optimiser's state: per check time and bone the relative and absolute
// pose of the clip as it stands, and the raw clip's points.
class Reducer {
  public:
    Reducer(const KynCoreSkeleton& skeleton, const KynCoreAnimation& raw, float distance)
        : times(ErrorCheckTimes(raw)),
          boneCount(skeleton.coreBones.size()),
          duration(raw.duration),
          distance(distance),
          result(raw) {
        ClipPoser poser(skeleton, raw);
        local.resize(times.size() * boneCount);
        model.resize(times.size() * boneCount);
        reference.resize(times.size() * boneCount);
        for (size_t m = 0; m < times.size(); ++m) {
            const KynBones& bones = poser.Pose(times[m]).GetBones();
            for (size_t b = 0; b < boneCount; ++b) {
                const size_t at = m * boneCount + b;
                local[at] = {bones[b].GetTranslation(), bones[b].GetRotation()};
                model[at] = {bones[b].GetAbsoluteTranslation(), bones[b].GetAbsoluteRotation()};
                reference[at] = ModelPoints(model[at], distance);
            }
        }
        Structure(skeleton);
        scratch.resize(boneCount);
        stamp.assign(boneCount, 0);
    }

    // One pass over the tracks, parents first: each first tried as one
    // keyframe, then its keyframes tried one after another.
    void Pass(double limit) {
        for (int32_t b : order) {
            const int track = trackOfBone[b];
            if (track < 0) continue;
            KynCoreKeyframes& keys = result.coreTracks[track].coreKeyframes;
            if (keys.size() >= 2) {
                window.coreKeyframes.assign(1, keys[0]);
                if (Try(b, 0, times.size(), limit)) {
                    keys.resize(1);
                    continue;
                }
            }
            for (size_t i = 1; i + 1 < keys.size();) {
                // Removing keyframe i changes the samples from the keyframe
                // before it up to, not including, the one after it.
                window.coreKeyframes.assign({keys[i - 1], keys[i + 1]});
                const size_t from = FirstAtOrAfter(keys[i - 1].time);
                const size_t to = FirstAtOrAfter(keys[i + 1].time);
                if (Try(b, from, to, limit))
                    keys.erase(keys.begin() + static_cast<ptrdiff_t>(i));
                else
                    ++i;
            }
        }
    }

    KynCoreAnimation& Result() { return result; }

  private:
    size_t FirstAtOrAfter(float time) const {
        return static_cast<size_t>(std::lower_bound(times.begin(), times.end(), time) -
                                   times.begin());
    }

    // The order of the absolute-transform walk, the bones below each bone,
    // and the tracks the optimiser may change.
    void Structure(const KynCoreSkeleton& skeleton) {
        const KynCoreBones& bones = skeleton.coreBones;
        std::vector<bool> reached(boneCount, false);
        std::vector<int32_t> stack;
        for (int32_t root : skeleton.rootCoreBoneIds) {
            if (root < 0 || static_cast<size_t>(root) >= boneCount) continue;
            stack.push_back(root);
            while (!stack.empty()) {
                const int32_t b = stack.back();
                stack.pop_back();
                if (reached[b]) continue;
                reached[b] = true;
                order.push_back(b);
                const Integers& children = bones[b].childIds;
                for (auto c = children.rbegin(); c != children.rend(); ++c)
                    if (*c >= 0 && static_cast<size_t>(*c) < boneCount && !reached[*c])
                        stack.push_back(*c);
            }
        }
        parent.assign(boneCount, -1);
        below.assign(boneCount, {});
        for (int32_t b : order) {
            const int32_t p = bones[b].parentId;
            parent[b] = p >= 0 && static_cast<size_t>(p) < boneCount ? p : -1;
            // Up the parent ids, at most one step per bone (they may loop).
            int32_t a = parent[b];
            for (size_t steps = 0; a >= 0 && reached[a] && steps < boneCount; ++steps) {
                below[a].push_back(b);
                const int32_t next = bones[a].parentId;
                a = next >= 0 && static_cast<size_t>(next) < boneCount ? next : -1;
            }
        }
        trackOfBone.assign(boneCount, -1);
        std::vector<int> tracksOfBone(boneCount, 0);
        for (size_t t = 0; t < result.coreTracks.size(); ++t) {
            const int32_t b = result.coreTracks[t].coreBoneId;
            if (b < 0 || static_cast<size_t>(b) >= boneCount) continue;
            if (++tracksOfBone[b] == 1) trackOfBone[b] = static_cast<int>(t);
        }
        for (size_t b = 0; b < boneCount; ++b) {
            const int t = trackOfBone[b];
            if (t < 0) continue;
            const KynCoreKeyframes& keys = result.coreTracks[t].coreKeyframes;
            if (tracksOfBone[b] != 1 || !reached[b] || keys.empty() || !TimesAscend(keys))
                trackOfBone[b] = -1;
        }
    }

    // Whether bone b, sampled from `window` over check times from .. to - 1,
    // keeps every point of it and the bones below within `limit`; if so,
    // the poses are taken over.
    bool Try(int32_t b, size_t from, size_t to, double limit) {
        if (!Measure(b, from, to, limit, false)) return false;
        Measure(b, from, to, limit, true);
        return true;
    }

    bool Measure(int32_t b, size_t from, size_t to, double limit, bool commit) {
        for (size_t m = from; m < to; ++m) {
            Pose* const row = &model[m * boneCount];
            ++pose;
            Pose own;
            if (!window.Sample(times[m], duration, own.translation, own.rotation)) return false;
            scratch[b] = parent[b] < 0 ? own : Compose(own, row[parent[b]]);
            stamp[b] = pose;
            if (!Within(m, b, limit)) return false;
            for (int32_t d : below[b]) {
                const int32_t p = parent[d];
                scratch[d] =
                    Compose(local[m * boneCount + d], stamp[p] == pose ? scratch[p] : row[p]);
                stamp[d] = pose;
                if (!Within(m, d, limit)) return false;
            }
            if (commit) {
                local[m * boneCount + b] = own;
                row[b] = scratch[b];
                for (int32_t d : below[b]) row[d] = scratch[d];
            }
        }
        return true;
    }

    bool Within(size_t m, int32_t b, double limit) const {
        const double error =
            PointsError(ModelPoints(scratch[b], distance), reference[m * boneCount + b]).first;
        return error <= limit;
    }

    std::vector<float> times;
    size_t boneCount;
    float duration;
    float distance;
    KynCoreAnimation result;
    std::vector<Pose> local;
    std::vector<Pose> model;
    std::vector<Points> reference;
    std::vector<int32_t> order;
    std::vector<int32_t> parent;
    std::vector<std::vector<int32_t>> below;  // in walk order
    std::vector<int> trackOfBone;             // -1: not to be changed
    // A track of the keyframes around a candidate removal: sampled over the
    // times the removal changes, it finds the keyframes the reduced track
    // would find there, and samples them with the library's interpolation.
    KynCoreTrack window;
    std::vector<Pose> scratch;
    std::vector<uint64_t> stamp;  // scratch[b] is of the current pose when stamp[b] == pose
    uint64_t pose = 0;
};

}  // namespace

float RestPoseHeight(const KynCoreSkeleton& skeleton) {
    double low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
    bool any = false;
    for (const KynCoreBone& bone : skeleton.coreBones) {
        const double p[3] = {bone.absoluteTranslation.x, bone.absoluteTranslation.y,
                             bone.absoluteTranslation.z};
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
        for (int i = 0; i < 3; ++i) {
            low[i] = any ? std::min(low[i], p[i]) : p[i];
            high[i] = any ? std::max(high[i], p[i]) : p[i];
        }
        any = true;
    }
    const double extent = std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
    return extent > 0.0 ? static_cast<float>(extent) : 1.0f;
}

std::vector<float> ErrorCheckTimes(const KynCoreAnimation& reference) {
    std::vector<float> times;
    const float duration = reference.duration;
    if (std::isfinite(duration) && duration > 0.0f) {
        const double steps = std::floor(double(duration) * kCheckRate);
        times.reserve(static_cast<size_t>(steps) + 2);
        for (double i = 0; i <= steps; ++i) {
            const float t = static_cast<float>(i / kCheckRate);
            if (t <= duration) times.push_back(t);
        }
        times.push_back(duration);
    } else {
        times.push_back(0.0f);
    }
    for (const KynCoreTrack& track : reference.coreTracks)
        for (const KynCoreKeyframe& key : track.coreKeyframes)
            if (key.time >= 0.0f && key.time <= std::max(duration, 0.0f)) times.push_back(key.time);
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

KynAnimationError MeasureAnimationError(const KynCoreSkeleton& skeleton,
                                        const KynCoreAnimation& reference,
                                        const KynCoreAnimation& candidate, float distance) {
    KynCoreAnimation sameDuration = candidate;
    sameDuration.duration = reference.duration;
    ClipPoser raw(skeleton, reference);
    ClipPoser other(skeleton, sameDuration);
    KynAnimationError error;
    for (float time : ErrorCheckTimes(reference)) {
        const KynBones& a = raw.Pose(time).GetBones();
        const KynBones& b = other.Pose(time).GetBones();
        for (size_t i = 0; i < a.size(); ++i) {
            const auto [d, point] = PointsError(
                ModelPoints({a[i].GetAbsoluteTranslation(), a[i].GetAbsoluteRotation()}, distance),
                ModelPoints({b[i].GetAbsoluteTranslation(), b[i].GetAbsoluteRotation()}, distance));
            if (error.boneId < 0 || std::isnan(d) || d > error.worst) {
                error = {d, static_cast<int32_t>(i), time, point};
                if (std::isnan(d)) return error;
            }
        }
    }
    return error;
}

KynCoreAnimation OptimizeAnimation(const KynCoreSkeleton& skeleton, const KynCoreAnimation& raw,
                                   float tolerance, float distance) {
    Reducer reducer(skeleton, raw, distance);
    // The tolerance is spent in steps, so that the bones high in the tree,
    // reduced first, do not use up what the bones below them could spend.
    for (double share : {0.25, 0.5, 0.75, 1.0}) reducer.Pass(share * tolerance);
    KynCoreAnimation& result = reducer.Result();
    const KynAnimationError error = MeasureAnimationError(skeleton, raw, result, distance);
    if (!(error.worst <= tolerance)) return raw;
    return std::move(result);
}

size_t CountKeyframes(const KynCoreAnimation& animation) {
    size_t count = 0;
    for (const KynCoreTrack& track : animation.coreTracks) count += track.coreKeyframes.size();
    return count;
}
