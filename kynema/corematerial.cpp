/*
 * Loads a core material, its colours, extra value and list of map names, and gives range-checked
 * access to the maps by id. Both loaders pass an opened stream to Read, which stores its results
 * only after the last map has been read.
 */
#include "kynema/corematerial.h"

#include <utility>

#include "kynema/modelfile.h"

// Colours are read as 4-byte blocks; any padding would shift the fields that follow.
static_assert(sizeof(KynColor) == 4);

KynCoreMaterial::KynCoreMaterial(const std::string& filename) {
    if (!filename.empty()) Load(filename);
}

void KynCoreMaterial::Load(const std::string& filename) {
    if (auto stream = OpenModelFile(filename, MaterialFileMagic)) Read(*stream);
}

void KynCoreMaterial::LoadFromMemory(const std::string& name, std::span<const uint8_t> bytes) {
    if (auto stream = OpenModelBuffer(name, bytes, MaterialFileMagic)) Read(*stream);
}

void KynCoreMaterial::Read(KynStream& stream) {
    KynColor ambient, diffuse, specular;
    stream.Read(&ambient, sizeof ambient, "ambient colour");
    stream.Read(&diffuse, sizeof diffuse, "diffuse colour");
    stream.Read(&specular, sizeof specular, "specular colour");
    uint32_t extra;
    stream.Read(&extra, sizeof extra, "extra value");
    // A map with an empty name still takes the 4 bytes of its length, the least size per map.
    const int32_t mapCount = stream.ReadCount("map count", sizeof(int32_t));
    Maps fileMaps(static_cast<size_t>(mapCount));
    for (size_t i = 0; i < fileMaps.size(); ++i) {
        try {
            fileMaps[i].filename = stream.ReadString("file name");
        } catch (KynReadError& error) {
            error.AddRecord("map", i);
            throw;
        }
    }
    ambientColor = ambient;
    diffuseColor = diffuse;
    specularColor = specular;
    extraValue = extra;
    // The new maps replace the old ones whole, so user data set before is back to 0.
    maps = std::move(fileMaps);
}

std::string KynCoreMaterial::GetMapFilename(int32_t mapId) const {
    if (mapId < 0 || mapId >= GetMapCount()) return std::string();
    return maps[static_cast<size_t>(mapId)].filename;
}

void KynCoreMaterial::SetMapUserData(int32_t mapId, int32_t userData) {
    if (mapId < 0 || mapId >= GetMapCount()) return;
    maps[static_cast<size_t>(mapId)].userData = userData;
}

// The 0 for a bad id is also the default, so callers can't tell the two apart.
int32_t KynCoreMaterial::GetMapUserData(int32_t mapId) const {
    if (mapId < 0 || mapId >= GetMapCount()) return 0;
    return maps[static_cast<size_t>(mapId)].userData;
}
