// SPDX-License-Identifier: MIT
// The importer's materials: colours and diffuse textures.
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "offline/import/converter.h"
#include "offline/import/textures.h"

namespace kynimport {

// Walks usedMaterials_, which BuildMesh fills with one entry per submesh, so BuildMesh has to run
// first. The order is kept: the material at position i belongs to the submesh whose
// coreMaterialThreadId is i. A texture that cannot be loaded costs a warning and its map, not the
// material, since skipping the material would shift the positions after it.
void Converter::BuildMaterials() {
    std::set<std::string> used, usedTextures;
    std::map<std::string, std::string> textureFiles;  // source path -> raw file
    for (const unsigned index : usedMaterials_) {
        const aiMaterial* material = scene_.mMaterials[index];
        ImportedMaterial out;
        aiString name;
        material->Get(AI_MATKEY_NAME, name);
        const std::string materialName = Text(name);
        out.filename = SafeUniqueName(materialName, "material", ".krf", used);
        KynCoreMaterial& core = out.coreMaterial;
        core.ambientColor = Color(material, AI_MATKEY_COLOR_AMBIENT, {0, 0, 0, 1});
        core.diffuseColor = Color(material, AI_MATKEY_COLOR_DIFFUSE, {1, 1, 1, 1});
        core.specularColor = Color(material, AI_MATKEY_COLOR_SPECULAR, {0, 0, 0, 1});
        for (unsigned t = 0; t < material->GetTextureCount(aiTextureType_DIFFUSE); ++t) {
            aiString file;
            if (material->GetTexture(aiTextureType_DIFFUSE, t, &file) != AI_SUCCESS) continue;
            const std::string source = Text(file);
            // Materials that name the same source path share one raw file. A failed load is not
            // remembered, so the next use of that path tries again and warns again.
            auto known = textureFiles.find(source);
            if (known == textureFiles.end()) {
                std::string error;
                std::optional<RawTexture> texture = LoadTexture(scene_, path_, source, error);
                if (!texture) {
                    Warn("texture '" + source + "' of " +
                         (materialName.empty() ? "material " + std::to_string(index)
                                               : "material '" + materialName + "'") +
                         " left out: " + error);
                    continue;
                }
                // The name is set before the texture is moved into character_.textures; the map
                // keeps its own copy of it for the materials that follow.
                texture->filename =
                    SafeUniqueName(TextureName(scene_, source), "texture", ".raw", usedTextures);
                known = textureFiles.emplace(source, texture->filename).first;
                character_.textures.push_back(std::move(*texture));
            }
            core.maps.push_back({known->second});
        }
        // Tests the maps that were really added, so a material whose textures all failed keeps its
        // own colour. Alpha is left alone: (0.5, 0.5, 0.5, 0.8) with a map becomes 255, 255, 255,
        // 204.
        if (!core.maps.empty()) {
            core.diffuseColor.red = core.diffuseColor.green = core.diffuseColor.blue = 255;
        }
        character_.materials.push_back(std::move(out));
    }
    Report("materials: " + std::to_string(character_.materials.size()) + " materials, " +
           std::to_string(character_.textures.size()) + " textures");
}

uint8_t Converter::ColorByte(float value) {
    // The negated test also sends NaN to 0. With values of 1 and more returned early, the rounded
    // product fits a byte: 0.5 gives 127.5, which rounds to 128.
    if (!(value > 0)) return 0;
    if (value >= 1) return 255;
    return static_cast<uint8_t>(std::lround(value * 255));
}

KynColor Converter::Color(const aiMaterial* material, const char* key, unsigned type,
                          unsigned index, aiColor4D fallback) {
    aiColor4D color = fallback;
    // Assigned again on failure, so that nothing a failed Get may have written to `color` is used.
    if (material->Get(key, type, index, color) != AI_SUCCESS) color = fallback;
    return {ColorByte(color.r), ColorByte(color.g), ColorByte(color.b), ColorByte(color.a)};
}

}  // namespace kynimport
