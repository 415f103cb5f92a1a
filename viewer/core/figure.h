// SPDX-License-Identifier: MIT
// A figure: one character on the stage, its model instance and where it stands.
// No GL here; the scene renderer keeps the figure's buffers and textures.
#pragma once

#include <memory>
#include <string>

#include "kynema/character.h"
#include "kynema/model.h"
#include "matrix.h"

namespace kynview {

// What becomes of the travel in the animations.
enum class RootMotion {
    InPlace,  // taken out of the pose and dropped: the figure walks on the spot
    Travel,   // taken out of the pose and applied to the figure's place: it walks away
    Off,      // left in the pose as animated
};

class Figure {
  public:
    // Loads the configuration (throws KynCharacterError) and makes the instance at
    // `place`. With `playing`, root motion is in place on the root bone and the first
    // animation, if any, is blended in as a cycle at full weight; without, the
    // instance is as kynema-tool play makes it (nothing playing, root motion off),
    // its bones at rest.
    Figure(const std::string& filename, Vec3 place, bool playing = true);

    const std::string& GetName() const { return name; }
    KynCharacter& GetCharacter() { return *character; }
    const KynCharacter& GetCharacter() const { return *character; }
    KynModel& GetModel() { return *model; }
    const KynModel& GetModel() const { return *model; }

    // The model's Update, then the travel of that step under Travel.
    void Update(float deltaTime);

    RootMotion GetRootMotion() const { return rootMotion; }
    // The root bone carries the travel; a skeleton without bones has none to take.
    void SetRootMotion(RootMotion mode);
    // Where the figure stands before any travel.
    void SetPlace(Vec3 where) { place = where; }
    // Back to where the figure was placed, facing as it was.
    void ResetPlace();

    // Model space to the scene: scaled by the inverse of the configuration's scale,
    // turned by the heading, moved to the place plus the travel.
    Mat4 ModelMatrix() const;
    // The bones' joints in the scene, padded by a tenth of their extent: a bound of
    // the mesh that costs no skinning. Empty for a skeleton without bones.
    Bounds PoseBounds() const;

  private:
    std::string name;  // the configuration's base name without extension
    std::unique_ptr<KynCharacter> character;
    std::unique_ptr<KynModel> model;
    Vec3 place;
    Vec3 travelled;
    float heading = 0.0f;  // radians about z
    float scale = 1.0f;
    RootMotion rootMotion = RootMotion::InPlace;
    int rootBone = -1;
};

}  // namespace kynview
