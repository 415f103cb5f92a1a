// SPDX-License-Identifier: MIT
#include "offline/optimize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "kynema/coremodel.h"
#include "kynema/mixer.h"
#include "kynema/model.h"
#include "kynema/skeleton.h"
#include "offline/compactcodes.h"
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

// A posed bone's points: through its affine frame where a scale in its
// chain makes one (a scaled bone carries its points at D farther or
// nearer), else as ModelPoints of its absolute pose.
Points BonePoints(const KynBone& bone, float distance) {
    const KynBoneLinear& linear = bone.GetAbsoluteLinear();
    if (!linear.affine)
        return ModelPoints({bone.GetAbsoluteTranslation(), bone.GetAbsoluteRotation()}, distance);
    Points out;
    out.point[0] = bone.GetAbsoluteTranslation();
    for (int i = 0; i < 3; ++i) {
        KynVector p(distance * linear.rows[0][i], distance * linear.rows[1][i],
                    distance * linear.rows[2][i]);
        p.Add(out.point[0]);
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
        holdsScale = animation.HasScale();
    }

    const KynSkeleton& Pose(float time) {
        KynSkeleton& skeleton = *model->GetSkeleton();
        const KynCoreAnimation& animation = *core.GetCoreAnimation(0);
        const KynCoreTracks& tracks = animation.coreTracks;
        samples.clear();
        scales.clear();
        for (size_t t = 0; t < tracks.size(); ++t) {
            KynBone* bone = skeleton.GetBone(tracks[t].coreBoneId);
            KynBoneSample sample;
            if (bone != nullptr && cycle->SampleTrack(static_cast<int>(t), time, sample.translation,
                                                      sample.rotation)) {
                sample.bone = bone;
                samples.push_back(sample);
                // A track's scale as the mixer samples it (the reference's
                // factor, the bone's rest scale where it holds none).
                KynVector scale = bone->GetCoreBone()->scale, translation;
                KynQuaternion rotation;
                if (holdsScale)
                    tracks[t].Sample(time, animation.duration, translation, rotation, scale);
                scales.push_back(scale);
            }
        }
        skeleton.ResetWeights();
        skeleton.CommitLayer();  // the actions' layer, empty
        skeleton.BlendSamples(1.0f, samples.data(), samples.size(),
                              holdsScale ? scales.data() : nullptr);
        skeleton.CommitLayer();
        skeleton.ComputeAbsoluteTransforms();
        return skeleton;
    }

  private:
    KynCoreModel core{"optimize"};
    std::unique_ptr<KynModel> model;
    const KynAnimationCycle* cycle = nullptr;
    std::vector<KynBoneSample> samples;
    std::vector<KynVector> scales;  // one per sample
    bool holdsScale = false;
};

bool TimesAscend(const KynCoreKeyframes& keys) {
    for (size_t i = 0; i < keys.size(); ++i) {
        if (std::isnan(keys[i].time)) return false;
        if (i > 0 && keys[i].time < keys[i - 1].time) return false;
    }
    return true;
}

// The order of the absolute-transform walk, the bones below each bone,
// and the tracks the optimiser may change.
struct Hierarchy {
    Hierarchy(const KynCoreSkeleton& skeleton, const KynCoreAnimation& raw) {
        const KynCoreBones& bones = skeleton.coreBones;
        const size_t boneCount = bones.size();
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
        for (size_t t = 0; t < raw.coreTracks.size(); ++t) {
            const int32_t b = raw.coreTracks[t].coreBoneId;
            if (b < 0 || static_cast<size_t>(b) >= boneCount) continue;
            if (++tracksOfBone[b] == 1) trackOfBone[b] = static_cast<int>(t);
        }
        for (int32_t b : order) {
            const int t = trackOfBone[b];
            if (t < 0) continue;
            const KynCoreKeyframes& keys = raw.coreTracks[t].coreKeyframes;
            if (tracksOfBone[b] == 1 && !keys.empty() && TimesAscend(keys) &&
                raw.coreTracks[t].keyframeScales.empty())
                changeable.push_back(t);
            else
                trackOfBone[b] = -1;
        }
    }

    std::vector<int32_t> order;
    std::vector<int32_t> parent;
    std::vector<std::vector<int32_t>> below;  // in walk order
    std::vector<int> trackOfBone;             // the changeable track of a bone, or -1
    std::vector<int> changeable;              // in walk order
};

// What the optimiser may change of a track: its keys of the translation,
// of the rotation, or of both (a version-600 track, whose keyframes hold
// both). `source` names each key's index in the channel as it came.
struct Channel {
    int32_t boneId = -1;
    bool translation = true;
    bool rotation = true;
    KynCoreKeyframes keys;
    std::vector<size_t> source;
};

// The optimiser's state: per check time and bone the relative and absolute
// pose of the clip as it stands, and the raw clip's points.
class Reducer {
  public:
    // `start` is the clip the channels make before anything is removed.
    Reducer(const KynCoreSkeleton& skeleton, const KynCoreAnimation& raw,
            const KynCoreAnimation& start, float distance)
        : times(ErrorCheckTimes(raw)),
          boneCount(skeleton.coreBones.size()),
          duration(raw.duration),
          distance(distance),
          hierarchy(skeleton, raw),
          order(hierarchy.order),
          parent(hierarchy.parent),
          below(hierarchy.below) {
        ClipPoser rawPoser(skeleton, raw);
        ClipPoser startPoser(skeleton, start);
        local.resize(times.size() * boneCount);
        model.resize(times.size() * boneCount);
        reference.resize(times.size() * boneCount);
        for (size_t m = 0; m < times.size(); ++m) {
            const KynBones& rawBones = rawPoser.Pose(times[m]).GetBones();
            for (size_t b = 0; b < boneCount; ++b)
                reference[m * boneCount + b] = BonePoints(rawBones[b], distance);
            const KynBones& bones = startPoser.Pose(times[m]).GetBones();
            for (size_t b = 0; b < boneCount; ++b) {
                const size_t at = m * boneCount + b;
                local[at] = {bones[b].GetTranslation(), bones[b].GetRotation()};
                model[at] = {bones[b].GetAbsoluteTranslation(), bones[b].GetAbsoluteRotation()};
            }
        }
        channelsOfBone.assign(boneCount, {});
        scratch.resize(boneCount);
        stamp.assign(boneCount, 0);
    }

    // The tracks of `animation` whose keys may go (one per bone the walk
    // reaches, times ascending), by index.
    const std::vector<int>& ChangeableTracks() const { return hierarchy.changeable; }

    void AddChannel(Channel channel) {
        channelsOfBone[channel.boneId].push_back(channels.size());
        channels.push_back(std::move(channel));
    }

    // One pass over the channels, parents first: each first tried as one
    // keyframe, then from each keyframe kept the furthest one that may
    // follow it with those between removed. That one is found by galloping
    // and halving, so that a stretch of n keyframes that may all go (a bone
    // at rest for seconds) costs log n checks of it, not n.
    void Pass(double limit) {
        constexpr double kAny = std::numeric_limits<double>::infinity();
        for (int32_t b : order) {
            for (size_t c : channelsOfBone[b]) {
                Channel& channel = channels[c];
                KynCoreKeyframes& keys = channel.keys;
                if (keys.size() >= 2) {
                    window.coreKeyframes.assign(1, keys[0]);
                    if (Own(b, channel, 0, times.size(), limit) &&
                        AllBelow(b, 0, times.size(), 0, limit)) {
                        Commit(b, 0, times.size());
                        keys.resize(1);
                        channel.source.resize(1);
                        continue;
                    }
                }
                for (size_t a = 0; a + 2 < keys.size(); ++a) {
                    size_t good = a + 1, bad = keys.size();
                    for (size_t step = 1; good + 1 < bad; step *= 2) {
                        const size_t j = bad == keys.size() ? std::min(good + step, bad - 1)
                                                            : good + (bad - good) / 2;
                        (Span(b, channel, a, j, limit) ? good : bad) = j;
                    }
                    if (good == a + 1) continue;
                    window.coreKeyframes.assign({keys[a], keys[good]});
                    const size_t from = FirstAtOrAfter(keys[a].time);
                    const size_t to = FirstAtOrAfter(keys[good].time);
                    Own(b, channel, from, to, kAny);
                    Commit(b, from, to);
                    keys.erase(keys.begin() + static_cast<ptrdiff_t>(a + 1),
                               keys.begin() + static_cast<ptrdiff_t>(good));
                    channel.source.erase(channel.source.begin() + static_cast<ptrdiff_t>(a + 1),
                                         channel.source.begin() + static_cast<ptrdiff_t>(good));
                }
            }
        }
    }

    const std::vector<Channel>& Channels() const { return channels; }

  private:
    size_t FirstAtOrAfter(float time) const {
        return static_cast<size_t>(std::lower_bound(times.begin(), times.end(), time) -
                                   times.begin());
    }

    // Whether the channel's keys a and j, those between removed, keep
    // bone b and the bones below within `limit` over the check times they
    // span (from key a up to, not including, key j). A span that fails
    // mostly fails at its own bone, and among the bones below near the
    // keys removed: those are checked first.
    bool Span(int32_t b, const Channel& channel, size_t a, size_t j, double limit) {
        const KynCoreKeyframes& keys = channel.keys;
        window.coreKeyframes.assign({keys[a], keys[j]});
        const size_t from = FirstAtOrAfter(keys[a].time);
        const size_t to = FirstAtOrAfter(keys[j].time);
        return Own(b, channel, from, to, limit) &&
               AllBelow(b, from, to, FirstAtOrAfter(keys[(a + j) / 2].time), limit);
    }

    // Bone b with its channel sampled from `window` over check times
    // from .. to - 1 (into ownLocal, ownModel): whether its points stay
    // within `limit`.
    bool Own(int32_t b, const Channel& channel, size_t from, size_t to, double limit) {
        ownLocal.resize(to - from);
        ownModel.resize(to - from);
        for (size_t m = from; m < to; ++m) {
            Pose own = local[m * boneCount + b];
            Pose sampled;
            if (!window.Sample(times[m], duration, sampled.translation, sampled.rotation))
                return false;
            if (channel.translation) own.translation = sampled.translation;
            if (channel.rotation) own.rotation = sampled.rotation;
            ownLocal[m - from] = own;
            scratch[b] = parent[b] < 0 ? own : Compose(own, model[m * boneCount + parent[b]]);
            ownModel[m - from] = scratch[b];
            if (!Within(m, b, limit)) return false;
        }
        return true;
    }

    // Whether the bones below b, b as Own left it, stay within `limit` over
    // check times from .. to - 1, from `centre` outwards.
    bool AllBelow(int32_t b, size_t from, size_t to, size_t centre, double limit) {
        if (below[b].empty() || from == to) return true;
        centre = std::clamp(centre, from, to - 1);
        // centre, centre + 1, centre - 1, centre + 2, ... within the span
        for (size_t step = 0; step < 2 * (to - from); ++step) {
            const size_t offset = (step + 1) / 2;
            if (step % 2 == 1 ? centre + offset >= to : offset > centre - from) continue;
            const size_t m = step % 2 == 1 ? centre + offset : centre - offset;
            if (!Below(b, m, ownModel[m - from], limit)) return false;
        }
        return true;
    }

    // Takes over the poses Own left for check times from .. to - 1, and
    // those of the bones below that follow from them.
    void Commit(int32_t b, size_t from, size_t to) {
        for (size_t m = from; m < to; ++m) {
            local[m * boneCount + b] = ownLocal[m - from];
            model[m * boneCount + b] = ownModel[m - from];
            Below(b, m, ownModel[m - from], std::numeric_limits<double>::infinity());
            Pose* const row = &model[m * boneCount];
            for (int32_t d : below[b]) row[d] = scratch[d];
        }
    }

    // Whether the bones below b at check time m, b at the absolute pose
    // given, keep their points within `limit`; their poses are left in
    // scratch.
    bool Below(int32_t b, size_t m, const Pose& at, double limit) {
        const Pose* const row = &model[m * boneCount];
        ++pose;
        scratch[b] = at;
        stamp[b] = pose;
        for (int32_t d : below[b]) {
            const int32_t p = parent[d];
            scratch[d] = Compose(local[m * boneCount + d], stamp[p] == pose ? scratch[p] : row[p]);
            stamp[d] = pose;
            if (!Within(m, d, limit)) return false;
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
    std::vector<Pose> local;
    std::vector<Pose> model;
    std::vector<Points> reference;
    Hierarchy hierarchy;
    const std::vector<int32_t>& order;
    const std::vector<int32_t>& parent;
    const std::vector<std::vector<int32_t>>& below;
    std::vector<Channel> channels;
    std::vector<std::vector<size_t>> channelsOfBone;
    // A track of the keyframes around a candidate removal: sampled over the
    // times the removal changes, it finds the keyframes the reduced track
    // would find there, and samples them with the library's interpolation.
    KynCoreTrack window;
    std::vector<Pose> ownLocal, ownModel;  // the candidate's poses of the bone over its span
    std::vector<Pose> scratch;
    std::vector<uint64_t> stamp;  // scratch[b] is of the current pose when stamp[b] == pose
    uint64_t pose = 0;
};

// The tolerance is spent in steps, so that the bones high in the tree,
// reduced first, do not use up what the bones below them could spend.
void Reduce(Reducer& reducer, double tolerance) {
    for (double share : {0.25, 0.5, 0.75, 1.0}) reducer.Pass(share * tolerance);
}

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
            const auto [d, point] =
                PointsError(BonePoints(a[i], distance), BonePoints(b[i], distance));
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
    Reducer reducer(skeleton, raw, raw, distance);
    for (int t : reducer.ChangeableTracks()) {
        const KynCoreTrack& track = raw.coreTracks[t];
        Channel channel;
        channel.boneId = track.coreBoneId;
        channel.keys = track.coreKeyframes;
        channel.source.resize(channel.keys.size());
        reducer.AddChannel(std::move(channel));
    }
    Reduce(reducer, tolerance);
    KynCoreAnimation result = raw;
    const std::vector<Channel>& channels = reducer.Channels();
    for (size_t c = 0; c < channels.size(); ++c)
        result.coreTracks[reducer.ChangeableTracks()[c]].coreKeyframes = channels[c].keys;
    const KynAnimationError error = MeasureAnimationError(skeleton, raw, result, distance);
    if (!(error.worst <= tolerance)) return raw;
    return result;
}

size_t CountKeyframes(const KynCoreAnimation& animation) {
    size_t count = 0;
    for (const KynCoreTrack& track : animation.coreTracks) count += track.coreKeyframes.size();
    return count;
}

namespace {

using kyncompact::kLargestUnit;
using kyncompact::NearbyCodes;

// The rotations to quantise, parents first. Each bone's is the one whose
// model-space rotation over its quantised parent is the raw one: without
// that, each bone inherits the rounding of every rotation above it, which
// at the tip of a long chain outgrows a tolerance that 16 bits meet per
// bone. Of the eight codes around it, the one is taken that keeps the
// bone's points and the origins of the bones below (their own rotations
// made good in turn) nearest the raw ones, so that a rounding may undo what
// those above left. The keys keep the sign of the raw ones, so that
// interpolation between them takes the same way.
KynCoreAnimation CompensatedRotations(const KynCoreSkeleton& skeleton, const KynCoreAnimation& raw,
                                      const Hierarchy& hierarchy, float distance) {
    KynCoreAnimation target = raw;  // the decoded rotations chosen
    ClipPoser rawPoser(skeleton, raw);
    for (int32_t b : hierarchy.order) {
        const int t = hierarchy.trackOfBone[b];
        if (t < 0) continue;
        KynCoreKeyframes& keys = target.coreTracks[t].coreKeyframes;
        const int32_t p = hierarchy.parent[b];
        ClipPoser seenPoser(skeleton, target);  // the bones above as they are quantised
        // The track's range, as QuantizeAnimation finds it (the values
        // chosen in it decode to themselves there).
        std::pair<KynVector, KynVector> range{keys[0].translation, keys[0].translation};
        for (const KynCoreKeyframe& key : keys) {
            KynVector& lo = range.first;
            KynVector& hi = range.second;
            lo = KynVector(std::min(lo.x, key.translation.x), std::min(lo.y, key.translation.y),
                           std::min(lo.z, key.translation.z));
            hi = KynVector(std::max(hi.x, key.translation.x), std::max(hi.y, key.translation.y),
                           std::max(hi.z, key.translation.z));
        }
        for (KynCoreKeyframe& key : keys) {
            const KynBones& rawBones = rawPoser.Pose(key.time).GetBones();
            const Pose rawPose{rawBones[b].GetAbsoluteTranslation(),
                               rawBones[b].GetAbsoluteRotation()};
            Pose parentPose{KynVector(), KynQuaternion(0, 0, 0, 1)};
            KynQuaternion local = key.rotation;
            if (p >= 0) {
                const KynBone& seen = seenPoser.Pose(key.time).GetBones()[p];
                parentPose = {seen.GetAbsoluteTranslation(), seen.GetAbsoluteRotation()};
                // local * parent = absolute, so local = absolute * parent^-1
                const KynQuaternion& a = rawPose.rotation;
                const KynQuaternion& q = parentPose.rotation;
                const double n =
                    double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w;
                const double ax = a.x, ay = a.y, az = a.z, aw = a.w;
                const double bx = -q.x / n, by = -q.y / n, bz = -q.z / n, bw = q.w / n;
                double l[4] = {
                    aw * bx + ax * bw + ay * bz - az * by, aw * by - ax * bz + ay * bw + az * bx,
                    aw * bz + ax * by - ay * bx + az * bw, aw * bw - ax * bx - ay * by - az * bz};
                const KynQuaternion& r = key.rotation;
                if (l[0] * r.x + l[1] * r.y + l[2] * r.z + l[3] * r.w < 0.0)
                    for (double& c : l) c = -c;
                const KynQuaternion compensated(static_cast<float>(l[0]), static_cast<float>(l[1]),
                                                static_cast<float>(l[2]), static_cast<float>(l[3]));
                if (n > 0.0 && std::isfinite(compensated.x) && std::isfinite(compensated.y) &&
                    std::isfinite(compensated.z) && std::isfinite(compensated.w))
                    local = compensated;
            }
            const Points rawPoints = ModelPoints(rawPose, distance);
            const KynQuaternion rawInverse(-rawPose.rotation.x, -rawPose.rotation.y,
                                           -rawPose.rotation.z, rawPose.rotation.w);
            // How far b's points and the origins below it are from the raw
            // ones with b's relative pose as given.
            auto error = [&](const KynVector& translation, const KynQuaternion& rotation) {
                const Pose pose = p >= 0 ? Compose({translation, rotation}, parentPose)
                                         : Pose{translation, rotation};
                double worst = PointsError(ModelPoints(pose, distance), rawPoints).first;
                for (int32_t d : hierarchy.below[b]) {
                    // d's origin with the rotations below b made good: its offset
                    // from b in b's frame, turned by b's rotation as quantised.
                    const KynVector& origin = rawBones[d].GetAbsoluteTranslation();
                    KynVector offset(float(double(origin.x) - rawPose.translation.x),
                                     float(double(origin.y) - rawPose.translation.y),
                                     float(double(origin.z) - rawPose.translation.z));
                    offset.Rotate(rawInverse);
                    offset.Rotate(pose.rotation);
                    offset.Add(pose.translation);
                    worst = std::max(worst, Distance(offset, origin));
                }
                return worst;
            };
            // The translation first, each axis rounded down or up in its
            // range: the root's rounding moves every bone.
            const KynVector low = range.first, high = range.second;
            if (!(low.x == high.x && low.y == high.y && low.z == high.z)) {
                const float axes[3][2] = {{low.x, high.x}, {low.y, high.y}, {low.z, high.z}};
                const float value[3] = {key.translation.x, key.translation.y, key.translation.z};
                double best = std::numeric_limits<double>::infinity();
                KynVector chosen = key.translation;
                for (int down = 0; down < 8; ++down) {
                    float decoded[3];
                    for (int a = 0; a < 3; ++a) {
                        const float lo = axes[a][0], hi = axes[a][1];
                        double code = 0.0;
                        if (hi > lo) {
                            const double scaled =
                                (double(value[a]) - lo) / (double(hi) - lo) * kLargestUnit;
                            code = std::clamp(
                                (down >> a & 1) != 0 ? std::floor(scaled) : std::ceil(scaled), 0.0,
                                kLargestUnit);
                        }
                        decoded[a] = KynDecodeTranslation(static_cast<uint16_t>(code), lo, hi);
                    }
                    const KynVector candidate(decoded[0], decoded[1], decoded[2]);
                    const double worst = error(candidate, local);
                    if (worst < best) {
                        best = worst;
                        chosen = candidate;
                    }
                }
                key.translation = chosen;
            }
            double best = std::numeric_limits<double>::infinity();
            for (const KynCompactRotationKey& codes : NearbyCodes(local)) {
                KynQuaternion decoded;
                if (!KynDecodeRotation(codes.components, codes.largest, decoded)) continue;
                const double worst = error(key.translation, decoded);
                if (worst < best) {
                    best = worst;
                    key.rotation = decoded;
                }
            }
        }
    }
    return target;
}

}  // namespace

KynCompactAnimation OptimizeCompactAnimation(const KynCoreSkeleton& skeleton,
                                             const KynCoreAnimation& raw, float tolerance,
                                             float distance) {
    const KynCompactAnimation full =
        QuantizeAnimation(CompensatedRotations(skeleton, raw, Hierarchy(skeleton, raw), distance));
    Reducer reducer(skeleton, raw, DecodeCompactAnimation(full), distance);
    // Per track its translation channel, then its rotation channel, of the
    // decoded values.
    for (int t : reducer.ChangeableTracks()) {
        const KynCompactTrack& track = full.tracks[t];
        Channel translations, rotations;
        translations.boneId = rotations.boneId = track.coreBoneId;
        translations.rotation = false;
        rotations.translation = false;
        for (size_t k = 0; k < track.translations.size(); ++k) {
            const KynCompactTranslationKey& code = track.translations[k];
            KynCoreKeyframe key;
            key.time = KynDecodeTime(code.time, full.timeRate);
            key.rotation = KynQuaternion(0, 0, 0, 1);
            key.translation =
                KynVector(KynDecodeTranslation(code.codes[0], track.minimum.x, track.maximum.x),
                          KynDecodeTranslation(code.codes[1], track.minimum.y, track.maximum.y),
                          KynDecodeTranslation(code.codes[2], track.minimum.z, track.maximum.z));
            translations.keys.push_back(key);
            translations.source.push_back(k);
        }
        for (size_t k = 0; k < track.rotations.size(); ++k) {
            const KynCompactRotationKey& code = track.rotations[k];
            KynCoreKeyframe key;
            key.time = KynDecodeTime(code.time, full.timeRate);
            KynDecodeRotation(code.components, code.largest, key.rotation);
            rotations.keys.push_back(key);
            rotations.source.push_back(k);
        }
        reducer.AddChannel(std::move(translations));
        reducer.AddChannel(std::move(rotations));
    }
    Reduce(reducer, tolerance);
    KynCompactAnimation result = full;
    const std::vector<Channel>& channels = reducer.Channels();
    for (size_t c = 0; c + 1 < channels.size(); c += 2) {
        KynCompactTrack& track = result.tracks[reducer.ChangeableTracks()[c / 2]];
        const KynCompactTrack& all = full.tracks[reducer.ChangeableTracks()[c / 2]];
        track.translations.clear();
        for (size_t k : channels[c].source) track.translations.push_back(all.translations[k]);
        track.rotations.clear();
        for (size_t k : channels[c + 1].source) track.rotations.push_back(all.rotations[k]);
    }
    return result;
}
