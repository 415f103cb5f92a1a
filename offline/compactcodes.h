// SPDX-License-Identifier: MIT
// The 16-bit codes of the compact animation version that the quantiser writes
// and the optimiser weighs (offline/quantize.cpp): not installed.
#pragma once

#include <array>

#include "kynema/math.h"
#include "offline/writers.h"

namespace kyncompact {

constexpr double kLargestUnit = 65535.0;

// The nearest codes of a rotation in the smallest-three form.
KynCompactRotationKey RotationCodes(const KynQuaternion& rotation);
// The eight codes around a rotation: each of the smallest three rounded
// down or up.
std::array<KynCompactRotationKey, 8> NearbyCodes(const KynQuaternion& rotation);

}  // namespace kyncompact
