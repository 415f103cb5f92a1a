// SPDX-License-Identifier: MIT
// The floor grid under the demo's character (key g) and its slope (key i), both off
// until their key is pressed.
//
// The grid lies in the character's model space at its ground height (TModel::
// groundHeight): a round patch of squares about the point below the view's centre,
// drawn as unlit lines of one colour with the depth test on, so that the character
// hides what lies behind it. Root motion keeps the character above its origin; the grid
// moves the other way by what the character travelled and turned in each update, so
// that a planted foot stays on its square. The grid's offset is kept within one square
// and its turn within one full turn, so neither grows however long the character walks.
//
// Tilted, the floor is TSlope's plane through the point under the character, rising by
// SlopeDegrees toward where it faces, and PlantFeet stands the feet on it. A character
// without legs (FindLegs) keeps the flat floor.
#pragma once

#include <array>
#include <cstdint>

#include "Feet.h"

class TModel;

class TFloor {
  public:
    static constexpr float SlopeDegrees = 12.0f;
    // The side of a square and the radius of the patch, multiplied by the character's
    // view scale.
    static constexpr float SquareSize = 15.0f;
    static constexpr float Radius = 90.0f;
    static constexpr std::array<std::uint8_t, 3> Color = {112, 128, 144};

    bool shown = false;
    bool tilted = false;  // only while shown
    // The lattice in model space: its axes turned by `turn` radians about z (within
    // -pi..pi), a lattice point at `offset` squares along them (each within 0..1).
    float turn = 0.0f;
    std::array<float, 2> offset = {0.0f, 0.0f};

    // The floor the character stands on: tilted when `tilted` and it has legs.
    TSlope Slope(const TModel& model) const;
    // Moves the grid the other way from a character that moved by `displacement` (model
    // x and y) and then turned by `yaw` radians about z, for squares `square` units wide.
    void Follow(const KynVector& displacement, float yaw, float square);
    // After an update of the character: follows its root motion while shown, and stands
    // its feet on the slope while tilted.
    void Carry(TModel& model);
    // Draws the grid in the current modelview transform (the character's model space);
    // the GL state is left as it was.
    void Draw(const TModel& model) const;
};
