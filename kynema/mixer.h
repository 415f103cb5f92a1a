// SPDX-License-Identifier: MIT
// The mixer of a model instance: plays animations and turns them into a pose.
//
// Two kinds of playing animation, both on a core animation:
//  - a cycle loops; its weight fades linearly toward a target weight. Cycles
//    normally run on the mixer's shared clock, whose length is the weighted
//    mean duration of the synchronized cycles, so that cycles of different
//    lengths stay in step;
//  - an action plays once: it fades in, plays at full weight, fades out
//    before its end and is then removed.
//
// PoseSkeleton builds the pose in two layers, actions first, so that a
// running action takes priority over the cycles underneath it (see
// KynBone::CommitLayer). Within a layer the newest animation comes first.
// AdvanceAnimations and PoseSkeleton allocate nothing.
//
// Playback control: every animation has a speed (a factor on the time it
// advances by, negative runs it backwards) and can be paused, resumed and
// moved to a time. Synchronized cycles share one clock, so for them these
// act on the shared clock as a whole: every synchronized cycle keeps its
// phase against the others. Weight fades of cycles run in seconds of the
// update, whatever the speed and also while paused; an action's fades are
// stretches of its own time, so its speed scales them and a pause holds them.
//
// Masks and additive layers: any cycle or action can carry a per-bone
// weight mask, by which the weight of each of its samples is multiplied.
// An additive cycle or action does not take part in the two layers; after
// them, its samples are added to the pose as their difference from a
// reference pose of its own (the first keyframe of each track, or the pose
// at a given time), scaled by its weight.
//
// Values that are not finite: every call that takes a time, speed, weight,
// delay or fade time refuses a NaN or an infinity in any of them, before
// anything changes. Those that return a bool return false; the others
// (AdvanceAnimations, and the animations' Advance, Desynchronize and Seek)
// record code 11, invalid attribute value, in KynError (source tag
// "mixer.imp", the text naming the call, its argument and the value).
//
// Curves: PoseSkeleton also blends the curves of the playing animations
// (KynCoreAnimation::coreCurves), each by its name, with the weights and
// the two layers of the bones, but without masks (a mask weighs bones);
// additive animations' curves do not take part.
//
// Events: after each AdvanceAnimations, CollectMarkers lists the markers of
// the core animations that the playing animations passed, and
// GetEndedActions the actions that ended. Nothing is called back during the
// pass.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kynema/math.h"
#include "kynema/skeleton.h"

class KynCoreAnimation;
class KynCoreModel;
struct KynCoreMarker;
class KynModel;
// The pose pass's own state, kept private to the library.
struct KynAnimationTables;
struct KynKeyframeSpot;
struct KynSampleContext;

enum class KynAnimationState : uint8_t {
    None = 0,          // action: created, not started
    Synchronized = 1,  // cycle: follows the shared clock
    FreeRunning = 2,   // cycle: follows its own time
    FadingIn = 3,      // action: weight rises from 0 to 1 over fadeInTime
    Playing = 4,       // action: weight 1
    FadingOut = 5,     // action: weight falls to 0 at the end of the animation
};

// Base of cycles and actions.
class KynAnimation {
  public:
    const KynCoreAnimation* GetCoreAnimation() const { return coreAnimation; }
    // The core animation id it was started with.
    int GetAnimationId() const { return animationId; }
    KynAnimationState GetState() const { return state; }
    float GetTime() const { return time; }
    float GetTimeScale() const { return timeScale; }
    // 1 unless changed by KynMixer::SetSpeed; a synchronized cycle runs at
    // the shared clock's speed instead (KynMixer::GetClockSpeed).
    float GetSpeed() const { return speed; }
    bool IsPaused() const { return paused; }
    // The factor on the weight of this bone's samples: 1 unless set by
    // KynMixer::SetBoneWeight (and for ids that name no bone).
    float GetBoneWeight(int boneId) const;
    bool IsAdditive() const { return additive; }

    // The pose of track `trackIndex` of the core animation at time T, as
    // KynCoreTrack::Sample (the reference) gives it, float for float. When the track's key
    // times ascend, the keyframes are found by a search that starts from the
    // pair used last; the part of the spherical interpolation that depends
    // only on the pair (dot product, angle, 1 / sin) comes from the tables.
    // False (outputs untouched) for a track without keyframes or an index
    // that names no track.
    bool SampleTrack(int trackIndex, float T, KynVector& translation,
                     KynQuaternion& rotation) const;

  protected:
    // `tables` are those of coreAnimation as it was when the animation
    // started, and outlive the animation.
    KynAnimation(const KynCoreAnimation* coreAnimation, const KynAnimationTables* tables,
                 int animationId, KynAnimationState state);

    const KynCoreAnimation* coreAnimation;
    int animationId;
    KynAnimationState state;
    float time = 0.0f;       // seconds on the animation's own clock
    float timeScale = 1.0f;  // factor on elapsed time for the own clock
    float speed = 1.0f;      // a further factor, set by the caller
    bool paused = false;
    // The animation time the last advance went from and to, unwrapped (a
    // cycle that wrapped twice ends two durations further on); the markers
    // in between were passed. throughEnd: an action that ended there, whose
    // markers at that end (its duration, or its start when running
    // backwards) count as passed.
    struct Span {
        double from = 0.0;
        double to = 0.0;
        bool throughEnd = false;
    };
    Span span;
    // The factor on elapsed time of the own clock, 0 while paused.
    double Rate() const { return paused ? 0.0 : double(timeScale) * double(speed); }
    // The mask, one factor per bone; empty when none was set.
    std::vector<float> boneWeights;
    // An additive animation's reference pose, one entry per track (whether
    // the track has one: a track without keyframes has none).
    struct Reference {
        KynVector translation;
        KynQuaternion rotation;
        bool valid = false;
    };
    bool additive = false;
    std::vector<Reference> reference;
    // Per curve of the core animation as it started, the mixer's entry for
    // its name.
    std::vector<int> curveSlots;
    // Makes the animation additive, against the first keyframes or the pose
    // at referenceTime.
    void MakeAdditive(std::optional<float> referenceTime);

  private:
    friend class KynMixer;
    friend bool KynSampleTrack(const KynAnimation& animation, int trackIndex, float T,
                               KynKeyframeSpot& spot, KynVector& translation,
                               KynQuaternion& rotation);
    // What sampling reads of the tables (KynPrepareTrackSample), for the
    // tracks that have an entry in lastIndexes.
    KynSampleContext Context() const;

    // The tables sampled: those it had when the animation started, or the
    // core animation's once it was prepared anew since.
    const KynAnimationTables& Tables() const;
    const KynAnimationTables* startTables;
    std::shared_ptr<const KynAnimationTables> preparedAtStart;  // held: compared by address
    // Per track the index found by the last search.
    mutable std::vector<int> lastIndexes;
};

class KynAnimationCycle : public KynAnimation {
  public:
    KynAnimationCycle(const KynCoreAnimation* coreAnimation, const KynAnimationTables* tables,
                      int animationId);

    // The weight will move in a straight line to `weight` within `delay`
    // seconds. Returns true.
    bool SetTarget(float weight, float delay);
    // Moves the cycle onto its own clock at the phase and speed it had on the
    // shared clock (time t of length d). Nothing happens when free running.
    void Desynchronize(float cycleTime, float cycleDuration);
    // False when the fade toward weight 0 has completed: remove the cycle.
    bool Advance(float deltaTime);

    float GetWeight() const { return weight; }
    float GetTargetWeight() const { return targetWeight; }
    float GetFadeRemaining() const { return fadeRemaining; }

  private:
    float weight = 0.0f;
    float fadeRemaining = 0.0f;  // seconds until weight reaches targetWeight
    float targetWeight = 0.0f;
};

class KynAnimationAction : public KynAnimation {
  public:
    KynAnimationAction(const KynCoreAnimation* coreAnimation, const KynAnimationTables* tables,
                       int animationId);

    // Starts fading in from weight 0 at time 0. Returns true.
    bool Start(float fadeInTime, float fadeOutTime);
    // One call may pass through several states. False when the action has
    // reached its end while fading out, or its start when running
    // backwards: remove it. Its time never wraps.
    bool Advance(float deltaTime);
    // Moves the action to `time`, held within 0 .. duration; its state and
    // weight become those of that time (fading in before fadeInTime, fading
    // out within fadeOutTime of the end, playing between; at 0 with a
    // fade-in, fading in from weight 0, without one, at full weight).
    void Seek(float time);

    float GetWeight() const { return weight; }
    float GetFadeInTime() const { return fadeInTime; }
    float GetFadeOutTime() const { return fadeOutTime; }

  private:
    // State and weight from the time alone, for a seek or backward play.
    // False at or before the start, when running backwards ends the action.
    bool SetEnvelope();
    // The state and weight of the time, the start included.
    void Envelope();

    float weight = 0.0f;
    float fadeInTime = 0.0f;
    float fadeOutTime = 0.0f;
};

// A marker passed during the last update: which animation, which marker,
// and how many seconds of the update were left after it was passed (0 when
// passed at the update's very end, up to the update's length at its start).
struct KynMarkerEvent {
    int animationId = -1;
    // Into the core animation's marker list: valid until it is destroyed or
    // assigned to.
    const KynCoreMarker* marker = nullptr;
    float late = 0.0f;
};

using KynMarkerEvents = std::vector<KynMarkerEvent>;

using KynAnimationCycles = std::vector<std::unique_ptr<KynAnimationCycle>>;
using KynAnimationActions = std::vector<std::unique_ptr<KynAnimationAction>>;

class KynMixer {
  public:
    // Plays the core model's animations and poses `skeleton` (which may be
    // null: nothing is posed then). One empty slot per core animation of the
    // core model at this moment; animations loaded later have no slot
    // (cycles of them cannot be blended, actions can). Both must outlive
    // the mixer.
    KynMixer(const KynCoreModel* coreModel, KynSkeleton* skeleton);
    // The mixer of a model instance: its core model and its skeleton.
    explicit KynMixer(KynModel* model);
    ~KynMixer();
    KynMixer(const KynMixer&) = delete;
    KynMixer& operator=(const KynMixer&) = delete;

    // Fades the cycle of that animation linearly from its weight to `weight`
    // within `delay` seconds, creating it when none plays and weight is not
    // 0. A weight of 0 empties the slot: the cycle fades out on the shared
    // clock and is removed when the fade completes. True, except for an id
    // that has no slot (nothing changes then).
    bool BlendCycle(int animationId, float weight, float delay);
    // Moves the cycle of that animation onto its own clock and fades it to 0
    // within `delay` seconds. True, also when no cycle plays for the id;
    // false for an id that has no slot.
    bool ClearCycle(int animationId, float delay);
    // Starts a new action of that animation; false, with nothing changed,
    // when the core model has no core animation of that id.
    bool ExecuteAction(int animationId, float fadeInTime, float fadeOutTime);
    // An additive cycle: as BlendCycle, but the cycle created runs on its
    // own clock from time 0 (it does not count toward the shared clock's
    // length) and is added on top of the pose as its difference from its
    // reference pose: the first keyframe of each track, or the pose at
    // referenceTime. False, with nothing changed, for an id without a slot
    // or whose slot holds a cycle that is not additive. BlendCycle and
    // ClearCycle then change its weight as that of any cycle.
    bool BlendAdditiveCycle(int animationId, float weight, float delay,
                            std::optional<float> referenceTime = std::nullopt);
    // An additive action: as ExecuteAction, with the reference pose of
    // BlendAdditiveCycle.
    bool ExecuteAdditiveAction(int animationId, float fadeInTime, float fadeOutTime,
                               std::optional<float> referenceTime = std::nullopt);
    // Sets the mask factor of bone `boneId` (1 for bones never set) in the
    // cycle in the slot of that id and in every action of that id; false,
    // with nothing changed, when neither plays or the id names no bone. A
    // mask of all ones poses as no mask does, float for float.
    bool SetBoneWeight(int animationId, int boneId, float weight);

    // Playback control. Each acts on the cycle in the slot of that id and
    // on every action of that id, and is false, with nothing changed, when
    // neither plays. For a synchronized cycle it acts on the shared clock,
    // that is on every synchronized cycle; a cycle moved onto its own clock
    // by ClearCycle keeps the shared clock's speed and pause.
    //  - SetSpeed: elapsed time is multiplied by `speed` (negative runs
    //    backwards; a cycle wraps at its start as at its end, an action that
    //    runs back to its start ends there).
    bool SetSpeed(int animationId, float speed);
    //  - Seek: a cycle moves to `time` of its own animation, wrapped into its
    //    duration (the shared clock moves to the same phase; before the
    //    first update it has no length and does not move); actions as
    //    KynAnimationAction::Seek. No markers are passed by a seek.
    bool Seek(int animationId, float time);
    //  - Pause / Resume: while paused the time stands still (speed 0), the
    //    speed is kept for Resume.
    bool Pause(int animationId);
    bool Resume(int animationId);
    float GetClockSpeed() const { return clockSpeed; }
    bool IsClockPaused() const { return clockPaused; }

    // The markers passed during the last AdvanceAnimations by the cycles and
    // actions (those that ended in it included), into `events`, earliest
    // first; a step over several laps of a cycle passes its markers once a
    // lap. A marker counts as passed by the step that starts at its time or
    // before and ends after it (backwards: at it or after, ending before
    // it), except one at the duration: on a cycle it stands at each lap's
    // end and is passed by the step that starts before that end and reaches
    // it; an action passes it in the step in which it ends there. Markers
    // passed at the same moment come in the order of the animation's
    // markers. Allocates nothing when `events` has the room.
    void CollectMarkers(KynMarkerEvents& events) const;
    // The animation ids of the actions that ended during the last
    // AdvanceAnimations, in the order of the action list.
    const std::vector<int>& GetEndedActions() const { return endedActions; }

    // How far bone `boneId` travelled during the last AdvanceAnimations, in
    // its parent's space. An animation's travel is even over its time: a
    // lap's travel per duration, a cycle's laps adding up, an action's time
    // held within its duration. A lap travels from the track's pose at 0 to
    // its pose at the duration (which a keyframe at the duration gives) and
    // turns by its yaw, the turn about the vertical (z) axis in radians,
    // right-handed, followed through the keyframes between, so that a lap
    // may turn by half a turn or more. What the track does beside that
    // even travel (a surge, a sway, a twist) is not travel. Blended by the
    // weights, masks and layers of the coming pose pass; additive animations
    // do not take part. Zero when nothing playing has a track of the bone or
    // its laps travel nowhere. Example: a 1 s walk whose hips end a lap 0.9
    // further on travels 0.09 in a 0.1 s update, wherever in the lap.
    void GetTravel(int boneId, KynVector& displacement, float& yaw) const;
    // Where that even travel stands within the current laps in the coming
    // pose, blended alike: per animation a lap's travel times the time of
    // the pose within its lap over the duration (an action's time held
    // within its duration). The pose less this is the track's motion with
    // the travel taken out. Exactly zero when no lap travels (or turns).
    void GetPhaseTravel(int boneId, KynVector& offset, float& yaw) const;

    // Advances the shared clock, every action and every cycle by deltaTime
    // seconds, removes the finished ones and sets the shared duration for
    // the coming pose pass.
    void AdvanceAnimations(float deltaTime);
    // Writes the blended pose of all playing animations into the skeleton.
    // Tracks without keyframes or whose bone id names no bone are skipped.
    void PoseSkeleton();

    // The value of the curve of that name as the last PoseSkeleton blended
    // it: the weighted mean of the playing animations' samples, layers as
    // for bones (where every weight is 0, the first sample). NaN when no
    // animation that played in it has a curve of that name.
    float GetCurve(std::string_view name) const;
    // Every curve name of the animations started so far, in the order they
    // were first met; GetCurves writes their values in that order (as
    // GetCurve gives them) into `values`, as many as fit, and returns how
    // many it wrote.
    const std::vector<std::string>& GetCurveNames() const { return curveNames; }
    size_t GetCurves(std::span<float> values) const;

    float GetCycleTime() const { return cycleTime; }
    float GetCycleDuration() const { return cycleDuration; }
    // Newest first; the cycles include those fading out without a slot.
    const KynAnimationCycles& GetCycles() const { return cycles; }
    const KynAnimationActions& GetActions() const { return actions; }
    // The cycle that answers to the id, or nullptr.
    const KynAnimationCycle* GetSlot(int animationId) const;

  private:
    // BlendCycle and BlendAdditiveCycle.
    bool Blend(int animationId, float weight, float delay, bool additive,
               std::optional<float> referenceTime);
    void BlendAnimation(const KynAnimation& animation, float sampleTime, float weight);
    // Samples `animation`'s tracks at sampleTime a stretch of tracks at a
    // time and hands each stretch to use(samples, first, count, scales):
    // the samples of tracks first .. first + count - 1, in a buffer on the
    // stack, so that the instances of a thread share its cache lines, and
    // for an animation that holds scale their scales (a track without scale
    // giving its bone's rest scale), else nullptr.
    template <typename Use>
    void SampleAnimation(const KynAnimation& animation, float sampleTime, Use&& use);
    // Adds an additive animation's difference from its reference pose.
    void AddAnimation(const KynAnimation& animation, float sampleTime, float weight);
    // Gives the animation an entry for each of its curves' names.
    void AttachCurves(KynAnimation& animation);
    // The animation's curves sampled and blended into the current layer.
    void BlendCurves(const KynAnimation& animation, float sampleTime, float weight);
    // The layer's curves capped and merged as KynBone::CommitLayer does.
    void CommitCurves();
    void PoseCurves();
    // The time at which a cycle is sampled in the coming pose.
    float SampleTimeOf(const KynAnimationCycle& cycle) const;
    // The tables of core animation `animationId`, taken from the core
    // animation on first use.
    const KynAnimationTables* TablesOf(int animationId, const KynCoreAnimation* coreAnimation);

    const KynCoreModel* coreModel;
    KynSkeleton* skeleton;
    std::vector<KynAnimationCycle*> animationSlots;  // not owned: entries of cycles
    // Index = animation id; declared before the animations, which use them.
    std::vector<std::shared_ptr<const KynAnimationTables>> tables;
    // Per animation id the core animation's prepared tables when its entry of
    // `tables` was made (held, so that a new preparation is told apart).
    std::vector<std::shared_ptr<const KynAnimationTables>> tablesPrepared;
    // Declared so that actions are destroyed before cycles.
    KynAnimationCycles cycles;
    KynAnimationActions actions;
    // The markers of `animation` within `span`, appended to `events`.
    void AppendMarkers(int animationId, const KynCoreAnimation& animation,
                       const KynAnimation::Span& span, bool wraps, KynMarkerEvents& events) const;
    // SetSpeed, Seek, Pause and Resume: `change` on each animation of the
    // id, `clock` instead for a synchronized cycle.
    template <typename Change, typename Clock>
    bool Control(int animationId, Change&& change, Clock&& clock);

    float cycleTime = 0.0f;
    float cycleDuration = 0.0f;
    float clockSpeed = 1.0f;
    bool clockPaused = false;
    // Of the last AdvanceAnimations: its step and the actions that ended,
    // with what they went over. Reserved as actions are added, so that the
    // pass allocates nothing.
    float lastDeltaTime = 0.0f;
    std::vector<int> endedActions;
    struct EndedAction {
        int animationId;
        const KynCoreAnimation* coreAnimation;
        KynAnimation::Span span;
    };
    std::vector<EndedAction> endedSpans;

    // Per curve name (curveNames) its blend in the pose pass and its value
    // after it.
    std::vector<std::string> curveNames;
    struct CurveBlend {
        float layerValue = 0.0f;
        float layerWeight = 0.0f;
        float lockedValue = 0.0f;
        float lockedWeight = 0.0f;
        bool sampled = false;  // some animation of the pass has it
        float first = 0.0f;    // the pass's first sample
    };
    std::vector<CurveBlend> curveBlends;
    std::vector<float> curveValues;
};
