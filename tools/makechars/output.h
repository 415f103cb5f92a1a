// SPDX-License-Identifier: MIT
// Turns a character into the library's core data and writes its files: the
// configuration file OUTDIR/<name>.cfg and the folder OUTDIR/<name>/ with the
// skeleton, animations, meshes, materials and raw textures.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "characters.h"
#include "kynema/coreanimation.h"
#include "kynema/corematerial.h"
#include "kynema/coremesh.h"
#include "kynema/coreskeleton.h"

namespace makechars {

std::unique_ptr<KynCoreSkeleton> BuildCoreSkeleton(const Rig& rig);
std::unique_ptr<KynCoreAnimation> BuildCoreAnimation(const Clip& clip);
// Level-of-detail order from the progressive-mesh builder.
std::unique_ptr<KynCoreMesh> BuildCoreMesh(const Rig& rig, const MeshDef& mesh);
std::unique_ptr<KynCoreMaterial> BuildCoreMaterial(const MaterialDef& material);

// The configuration file's text; the demo reads the files from data\<name>\.
std::string ConfigurationText(const Character& character);

// Writes one character; returns the paths written, relative to outDir.
std::vector<std::string> WriteCharacter(const Character& character, const std::string& outDir);
// The three bundled characters.
std::vector<std::string> WriteAllCharacters(const std::string& outDir);

}  // namespace makechars
