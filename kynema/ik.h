// SPDX-License-Identifier: MIT
// Steps that change a posed skeleton after the mixer's pose pass and before
// skinning: two-bone IK (a foot on uneven ground, a hand on a rail) and
// look-at (a head or an eye toward a point).
//
// Both work in model space on the absolute transforms that the pose pass
// left, turn bones by writing their relative rotations, and then recompute
// the absolute transforms of the subtree of the highest bone they turned.
// Translations are never changed, so bone lengths stay as they are. They
// allocate nothing. Rotations follow the library's convention: rotating by
// a and then by b is a.Multiply(b).
#pragma once

#include "kynema/math.h"

class KynSkeleton;

// Turns the two bones above `endBoneId` (its parent, the middle joint, and
// that bone's parent, the chain's root) so that the end bone's origin
// reaches `target` when the chain can reach it, and lies on the line from
// the chain's root toward it when it cannot (the chain straight when the
// target is too far, folded when it is too near). The middle joint bends
// toward `pole`, a point in model space; when the pole lies on the line to
// the target, it keeps the side it bends to now. The middle joint turns
// about the axis it bends about now (a knee stays a hinge), and the whole
// chain then swings and twists about its root. With keepEndRotation the end
// bone keeps its model-space rotation (a foot stays level), otherwise it
// turns with its parent. False, with nothing changed, when the chain does
// not exist (no such bone, no parent or grandparent, bones repeated), a
// bone of it has length 0, or a coordinate of the target or the pole is not
// finite.
bool KynSolveTwoBoneIK(KynSkeleton& skeleton, int endBoneId, const KynVector& target,
                       const KynVector& pole, bool keepEndRotation);

// Turns bone `boneId` so that `axis` (a direction in the bone's own space)
// points from the bone's origin toward `target`, by at most `limit` radians
// from where it points after the pose pass (toward the target as far as the
// limit allows; a limit of pi or more does not limit). False, with nothing
// changed, for an id that names no bone, an axis of length 0, a target at the
// bone's origin, or a target, axis or limit that is not finite.
bool KynLookAt(KynSkeleton& skeleton, int boneId, const KynVector& target, const KynVector& axis,
               float limit);
