// SPDX-License-Identifier: MIT
// Core material: three colours and a list of maps (image file names the
// application loads itself, each with one integer of user data).
//
// Material file (magic "KRF", version 600):
//
//   offset  field           type
//   8       ambient colour  4 bytes: red, green, blue, alpha
//   12      diffuse colour  4 bytes
//   16      specular colour 4 bytes
//   20      extra value     4 bytes, stored as read
//   24      mapCount        int32
//   28      maps            mapCount map records: filenameLength int32, then
//                           that many bytes of the file name
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class KynStream;

// Colour bytes as stored, 0..255 each.
struct KynColor {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t alpha = 0;
};

struct Map {
    std::string filename;  // as stored in the material file
    int32_t userData = 0;  // 0 when read; only the application changes it
};

using Maps = std::vector<Map>;

class KynCoreMaterial {
  public:
    // An empty name gives an empty material; any other name loads that file.
    explicit KynCoreMaterial(const std::string& filename = "");

    // A bad header is recorded in KynError and leaves the material empty; a
    // missing or damaged file throws.
    void Load(const std::string& filename);
    void LoadFromMemory(const std::string& name, std::span<const uint8_t> bytes);
    // Reads everything after the header. On an exception nothing changes.
    void Read(KynStream& stream);

    int32_t GetMapCount() const { return static_cast<int32_t>(maps.size()); }
    // Out of range: an empty name.
    std::string GetMapFilename(int32_t mapId) const;
    // Out of range: nothing happens.
    void SetMapUserData(int32_t mapId, int32_t userData);
    // Out of range: 0.
    int32_t GetMapUserData(int32_t mapId) const;

    KynColor ambientColor;
    KynColor diffuseColor;
    KynColor specularColor;
    uint32_t extraValue = 0;  // the fourth 4-byte field, as read (little-endian)
    Maps maps;                // index = map id
};
