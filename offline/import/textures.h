// SPDX-License-Identifier: MIT
// Texture images of a scene decoded into raw textures: PNG, JPEG, TGA and BMP,
// embedded in the scene or in a file beside the source.
#pragma once

#include <optional>
#include <string>

#include "offline/import/import.h"

struct aiScene;

// The texture a material names: "*N" or an embedded file's name for an
// embedded texture, otherwise a file name relative to the source's folder
// ('\' taken as a separator; the bare file name beside the source is tried
// too). Depth 4 where the image has alpha, else 3; rows top first. None, with
// the reason in `error`, when it cannot be found or decoded.
std::optional<RawTexture> LoadTexture(const aiScene& scene, const std::string& sourcePath,
                                      const std::string& texturePath, std::string& error);

// A name for the texture's file: the file name's stem, or an embedded
// texture's own name ("texture" when it has none).
std::string TextureName(const aiScene& scene, const std::string& texturePath);
