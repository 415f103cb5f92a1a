// SPDX-License-Identifier: MIT
// The three bundled characters as data: rig, animations, meshes, materials and
// textures, before they are written as files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "motions.h"
#include "rig.h"
#include "shapes.h"
#include "textures.h"

namespace makechars {

struct MaterialDef {
    std::string file;                                   // material file name
    std::array<uint8_t, 4> ambient, diffuse, specular;  // red, green, blue, alpha
    std::string textureFile;                            // its one map
    Image texture;
};

struct MeshDef {
    std::string file;
    std::vector<SubmeshData> submeshes;  // each names its material (= thread)
};

struct Character {
    std::string name;     // also its folder and configuration file name
    std::string comment;  // first line of the configuration file
    std::string scale;    // the "scale" value as written
    Rig rig;
    std::vector<Clip> clips;
    std::vector<MeshDef> meshes;
    std::vector<MaterialDef> materials;
};

Character MakeZorva();
Character MakeSkeleton();
Character MakePaladin();

}  // namespace makechars
