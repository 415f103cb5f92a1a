// SPDX-License-Identifier: MIT
// Feet on a sloped floor: a character's legs found by the names of its foot bones, and
// the step that stands both feet on a tilted plane with two-bone IK.
//
// Model space, z up; the characters face -y (the bundled rigs do, and the importer keeps
// a scene's own axes). The step runs on a posed skeleton, after the model's Update and
// before its renderer skins, so the CPU and the shader skinning both draw its result.
#pragma once

#include <array>
#include <optional>

#include "kynema/math.h"

class KynSkeleton;

// The two legs: each a chain of three bones, the foot (its origin is the ankle), its
// parent (the knee) and grandparent (the hip).
struct TLegs {
    std::array<int, 2> feet{};  // left, right
    int hips = -1;              // the nearest bone above both thighs
};

// The legs of a skeleton whose foot bones are named as the bundled characters' are
// (l_foot, r_foot) or in the usual other ways (LeftFoot, foot.L, foot_r, ...): case,
// '_', '.', '-' and blanks do not count, nor a prefix that ends in ':'. Each foot needs
// a parent and a grandparent, and the two chains a common bone above them. nullopt for
// a skeleton without such legs.
std::optional<TLegs> FindLegs(const KynSkeleton& skeleton);

// The floor: the plane through (0, 0, ground) that rises toward -y by `angle` radians,
// turned about the x axis (flat for an angle of 0).
struct TSlope {
    float ground = 0.0f;
    float angle = 0.0f;

    // The height of the plane at the x and y of `point`.
    double HeightBelow(const KynVector& point) const;
    // How far `point` lies above the plane, along the plane's normal.
    double Distance(const KynVector& point) const;
};

// Stands the posed skeleton on the slope. Each ankle goes where it keeps the height
// above the plane that the pose gave it above the flat floor at `ground` (moved along
// z only), and each foot turns with the slope, so every point of the foot keeps its
// height above the floor. The hips come down as far as the ankle that must go down most
// needs, then each leg is bent to its ankle's place by two-bone IK, the knee toward the
// front (-y). Bone lengths stay as they are.
void PlantFeet(KynSkeleton& skeleton, const TLegs& legs, const TSlope& slope);
