// SPDX-License-Identifier: MIT
// The five overlay images of the demo's main form, drawn from code.
//
// The demo paints them in pieces (its menu, slider and digit paint handlers), so the
// drawings keep to a fixed layout; rows count from the top of each picture:
//
// menu32.TEX   256 x 256 RGBA  columns 0-127 every item highlighted, 128-255 every item
//                              plain; rows 0-27 Idle, 28-55 Funky, 56-161 Motion with the
//                              blend triangle (corners (42, 88), (80, 154), (118, 88) in
//                              picture coordinates, where the demo draws its marker),
//                              162-189 F/X 1, 190-217 F/X 2, 218-255 four 32-pixel icons
//                              (skeleton, wireframe, light, next character). The switch
//                              icons keep their highlight above row 255.
// lod32.TEX    256 x 64 RGBA   rows 0-31 the slider filled, 32-63 empty; columns 0-46
//                              hold the label in both; the bar runs from column 47 (full
//                              detail) to the right end (lowest).
// fps24.tex    256 x 16 RGB    the digit d in the 16 x 16 cell at x = 16 d.
// logo32.TEX   128 x 128 RGBA  the logo, with a display field at (29, 18), 52 x 16, on
//                              which the demo draws the frame-rate digits.
// Cursor32.TEX 32 x 32 RGBA    a pointer with its tip at the top-left pixel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ArtImage {
    std::string name;  // the archive entry's name
    int width = 0, height = 0;
    int bytesPerPixel = 4;
    std::vector<std::uint8_t> pixels;  // rows top first, RGB or RGBA
};

// The five images in the archive's order: menu, cursor, slider, digits, logo.
std::vector<ArtImage> DrawArt();

// The menu's items in the order of its rows.
enum MenuItem { kIdle, kFunky, kMotion, kAction1, kAction2, kSkeleton, kWireframe, kLight, kNext };
inline constexpr int kMenuItemCount = 9;

// One 128 x 256 copy of the menu with the given item lit, or none for -1. The menu
// picture's lit half is made of these, each cut to the rectangle the demo copies.
ArtImage DrawMenu(int litItem);
