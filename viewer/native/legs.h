// SPDX-License-Identifier: MIT
// The legs that stand a figure on the tilted floor: found by the foot bones' names
// (FindLegs, demo/Feet.h), or chosen by the user when the names say nothing.
#pragma once

#include <optional>
#include <string>

#include "Feet.h"

class KynSkeleton;

namespace kynview {

// The legs ending in these two feet: each foot needs a parent (the knee) and a
// grandparent (the hip), the six bones distinct, and a bone above both hips. nullopt,
// with the reason in `problem`, otherwise.
std::optional<TLegs> ChooseLegs(const KynSkeleton& skeleton, int leftFoot, int rightFoot,
                                std::string& problem);

}  // namespace kynview
