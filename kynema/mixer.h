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
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kynema/math.h"
#include "kynema/skeleton.h"

class KynCoreAnimation;
class KynCoreTrack;
class KynModel;
// The pose pass's own state, kept private to the library.
struct KynAnimationTables;
struct KynKeyframeSpot;
struct KynSlerpJob;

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
    // `tables` are those of coreAnimation and outlive the animation.
    KynAnimation(const KynCoreAnimation* coreAnimation, const KynAnimationTables* tables,
                 int animationId, KynAnimationState state);

    const KynCoreAnimation* coreAnimation;
    int animationId;
    KynAnimationState state;
    float time = 0.0f;       // seconds on the animation's own clock
    float timeScale = 1.0f;  // factor on elapsed time for the own clock

  private:
    friend class KynMixer;
    friend bool KynSampleTrack(const KynAnimation& animation, int trackIndex, float T,
                               KynKeyframeSpot& spot, KynVector& translation,
                               KynQuaternion& rotation);
    int FindKeyframe(const KynCoreTrack& track, bool ascending, int& lastIndex, float T) const;
    // What PrepareSample reads of the core animation and the tables: the
    // same for every track of a pose pass, so gathered once.
    struct SampleContext;
    SampleContext Context() const;
    // SampleTrack up to the spherical interpolation, which it leaves to the
    // job: rotation holds the keyframe it starts from.
    bool PrepareSample(const SampleContext& context, size_t t, float T, KynKeyframeSpot& spot,
                       KynVector& translation, KynQuaternion& rotation, KynSlerpJob& job) const;

    const KynAnimationTables* tables;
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
    // reached its end while fading out: remove it. Its time never wraps.
    bool Advance(float deltaTime);

    float GetWeight() const { return weight; }
    float GetFadeInTime() const { return fadeInTime; }
    float GetFadeOutTime() const { return fadeOutTime; }

  private:
    float weight = 0.0f;
    float fadeInTime = 0.0f;
    float fadeOutTime = 0.0f;
};

using KynAnimationCycles = std::vector<std::unique_ptr<KynAnimationCycle>>;
using KynAnimationActions = std::vector<std::unique_ptr<KynAnimationAction>>;

class KynMixer {
  public:
    // One empty slot per core animation of the model's core model at this
    // moment; animations loaded later have no slot (cycles of them cannot be
    // blended, actions can).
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

    // Advances the shared clock, every action and every cycle by deltaTime
    // seconds, removes the finished ones and sets the shared duration for
    // the coming pose pass.
    void AdvanceAnimations(float deltaTime);
    // Writes the blended pose of all playing animations into the skeleton.
    // Tracks without keyframes or whose bone id names no bone are skipped.
    void PoseSkeleton();

    float GetCycleTime() const { return cycleTime; }
    float GetCycleDuration() const { return cycleDuration; }
    // Newest first; the cycles include those fading out without a slot.
    const KynAnimationCycles& GetCycles() const { return cycles; }
    const KynAnimationActions& GetActions() const { return actions; }
    // The cycle that answers to the id, or nullptr.
    const KynAnimationCycle* GetSlot(int animationId) const;

  private:
    void BlendAnimation(const KynAnimation& animation, float sampleTime, float weight);
    // The tables of core animation `animationId`, made on first use.
    const KynAnimationTables* TablesOf(int animationId, const KynCoreAnimation* coreAnimation);

    KynModel* model;
    std::vector<KynAnimationCycle*> animationSlots;  // not owned: entries of cycles
    // Index = animation id; declared before the animations, which use them.
    std::vector<std::unique_ptr<KynAnimationTables>> tables;
    // Declared so that actions are destroyed before cycles.
    KynAnimationCycles cycles;
    KynAnimationActions actions;
    float cycleTime = 0.0f;
    float cycleDuration = 0.0f;
    // The samples of one animation's tracks before they are blended, and
    // the interpolations of their rotations, finished together: sized to the
    // largest track count when an animation is made, so the pose pass
    // allocates nothing.
    std::vector<KynBoneSample> samples;
    std::vector<KynSlerpJob> slerpJobs;
};
