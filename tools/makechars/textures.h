// SPDX-License-Identifier: MIT
// Procedural textures, written as raw texture files: width, height and depth
// as int32, then the rows, each width x depth bytes. The demo uploads the last
// row first, so row y of the file shows at t = 1 - (y + 0.5) / height.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace makechars {

struct Rgb {
    double r = 0, g = 0, b = 0;  // 0..1
};

struct Image {
    int width = 0, height = 0, depth = 3;
    std::vector<uint8_t> pixels;  // file row order
};

// Texture painters: each takes (u, v) in 0..1 as the mesh's texture
// coordinates address them.
Image FabricTexture(Rgb base, Rgb trim);
Image FaceTexture(Rgb skin, Rgb hair, Rgb eyes, Rgb lips);
Image HairTexture(Rgb hair);
Image LeatherTexture(Rgb base);
Image BoneTexture(bool skull);
Image PlateTexture(Rgb steel, bool helmet);
Image TabardTexture(Rgb cloth, Rgb gold);

}  // namespace makechars
