// SPDX-License-Identifier: MIT
// The humanoid bone hierarchy shared by the three characters, its bind pose
// and forward kinematics.
//
// Model space: z up, the character faces -y, its left hand lies toward +x.
// Every bone's local x axis points along the bone toward its end, so the bind
// rotations are real rotations, not the identity.
//
// A pose gives each bone a delta rotation `turn` in model-aligned axes that
// are carried along by the parent's delta: a bone's model-space delta is its
// own turn followed by its parent's model-space delta. Keyframes store the
// resulting relative rotation bind * turn * conj(parentBind).
#pragma once

#include <string>
#include <vector>

#include "vecmath.h"

namespace makechars {

enum BoneId : int {
    kPelvis,
    kSpine1,
    kSpine2,
    kChest,
    kNeck,
    kHead,
    kJaw,
    kLClavicle,
    kLUpperArm,
    kLForearm,
    kLHand,
    kLFingers,
    kRClavicle,
    kRUpperArm,
    kRForearm,
    kRHand,
    kRFingers,
    kLThigh,
    kLShin,
    kLFoot,
    kLToes,
    kRThigh,
    kRShin,
    kRFoot,
    kRToes,
    kBoneCount
};

// Body measurements, in the character's own units.
struct Proportions {
    double unit = 1;                              // one centimetre in these units
    double hipHalfWidth = 9;                      // hip joint from the mid plane
    double spine1 = 10, spine2 = 12, chest = 18;  // pelvis to the base of the neck
    double neck = 8, head = 22;
    double shoulderHalfWidth = 18;
    double upperArm = 28, forearm = 25, hand = 9, fingers = 9;
    double armSpreadDegrees = 18;  // bind pose: arms this far out from vertical
    double thigh = 44, shin = 42;  // hip to knee, knee to ankle; they set the hip height
    double ankleHeight = 8;
    double footLength = 25;  // heel to toe tip
};

struct BoneDef {
    std::string name;
    int parent = -1;
    V3 head;  // joint, model space, bind pose
    V3 tail;  // where the bone ends
};

struct Pose {
    V3 rootOffset;         // added to the pelvis position, model space
    std::vector<Q> turns;  // kBoneCount deltas, identity when unset
    Pose() : turns(kBoneCount) {}
};

// Bone transforms in the library's terms: relative to the parent, and model space.
struct BoneTransform {
    V3 translation;
    Q rotation;
    V3 absoluteTranslation;
    Q absoluteRotation;
};

class Rig {
  public:
    explicit Rig(const Proportions& p);

    const Proportions& proportions() const { return proportions_; }
    const std::vector<BoneDef>& bones() const { return bones_; }
    std::vector<int> Children(int bone) const;

    // Bind pose: relative and model-space transforms of every bone.
    const std::vector<BoneTransform>& bind() const { return bind_; }
    // The pose's transforms (relative ones as keyframes store them).
    std::vector<BoneTransform> Evaluate(const Pose& pose) const;
    // Model-space delta of a bone under a pose (its turn after its parents').
    Q WorldTurn(const Pose& pose, int bone) const;
    // Sets the turns of thigh, shin and foot so that the ankle of the given
    // leg reaches `ankle` with the knee bending forward and the foot turned by
    // `footTurn` in model space. Everything above the thigh must be set first.
    void SolveLeg(Pose& pose, bool left, V3 ankle, Q footTurn) const;

  private:
    Proportions proportions_;
    std::vector<BoneDef> bones_;
    std::vector<BoneTransform> bind_;
};

}  // namespace makechars
