// SPDX-License-Identifier: MIT
// A model instance: one animated character at run time.
//
// Built on a core model that holds the character's shared, read-only data.
// Given by pointer, the core model is not owned and must outlive the
// instance; given by shared pointer (as KynCharacter::CreateModel does), the
// instance shares its ownership and keeps it alive as long as it lives, so
// the core model's other owners may go first. The instance owns, in this
// order of construction, its skeleton (the current pose), its mixer (the
// playing animations) and its renderer (skinned geometry for the caller);
// they are destroyed in the reverse order, the core model it keeps alive
// after them.
#pragma once

#include <memory>

#include "kynema/math.h"

class KynCoreModel;
class KynMixer;
class KynRenderer;
class KynSkeleton;

class KynModel {
  public:
    // A core model without a core skeleton gives a skeleton without bones.
    explicit KynModel(KynCoreModel* coreModel);
    explicit KynModel(std::shared_ptr<KynCoreModel> coreModel);
    ~KynModel();
    KynModel(const KynModel&) = delete;
    KynModel& operator=(const KynModel&) = delete;

    // One frame step of deltaTime seconds: the mixer advances its clocks,
    // fades and removals, then poses the skeleton (and takes the root motion
    // out of the pose when it is on). Allocates nothing. A deltaTime that is
    // not finite changes nothing and records code 11, invalid attribute
    // value, in KynError ("model.imp", line 1, text "Update deltaTime nan",
    // "inf" or "-inf").
    void Update(float deltaTime);

    // Root motion, off unless set: the animations' travel of bone `boneId`
    // (see KynMixer::GetTravel: even over each animation's time, a lap's
    // travel per duration) is taken out of the pose, and reported by
    // GetRootDisplacement and GetRootYaw per update, in model space, for the
    // caller to move and turn the character by. Only the horizontal travel
    // (model x and y; z is up) is taken: the displacement's z is 0, the
    // vertical motion stays in the pose. After each pose pass the bone's
    // position loses the travel of the current phase (KynMixer::
    // GetPhaseTravel); with `yaw` the bone is also turned back about the
    // vertical axis through the origin by the phase's turn. So the pose
    // keeps the bone's own sway and twist, the displacements summed plus
    // the pose give the track's own motion, and an animation whose laps
    // travel nowhere (an idle on the spot) poses exactly as without root
    // motion. False, with nothing changed, for an id that names no bone; an
    // id of -1 turns root motion off.
    bool SetRootMotion(int boneId, bool yaw = false);
    int GetRootMotionBone() const { return rootMotionBone; }
    const KynVector& GetRootDisplacement() const { return rootDisplacement; }
    float GetRootYaw() const { return rootYaw; }
    // Gives every submesh of every attached mesh the material of its
    // material thread in set setId.
    void SetMaterialSet(int setId);

    KynCoreModel* GetCoreModel() const { return coreModel; }
    KynSkeleton* GetSkeleton() const { return skeleton.get(); }
    KynMixer* GetMixer() const { return mixer.get(); }
    KynRenderer* GetRenderer() const { return renderer.get(); }

  private:
    // Member order is the construction order; destruction runs backwards.
    // Empty for a core model given by pointer.
    std::shared_ptr<KynCoreModel> sharedCoreModel;
    KynCoreModel* coreModel;
    std::unique_ptr<KynSkeleton> skeleton;
    std::unique_ptr<KynMixer> mixer;
    std::unique_ptr<KynRenderer> renderer;
    int rootMotionBone = -1;
    bool rootMotionYaw = false;
    KynVector rootDisplacement;
    float rootYaw = 0.0f;

    void ExtractRootMotion();
};
