/*
 * Checks that colours, the extra value and the map list of a material file are loaded intact, and
 * how the map accessors answer an index outside the list. Both tests append their own map records
 * to one shared beginning.
 */
#include "kynema/corematerial.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "kynema/modelfile.h"

namespace {

using kyntest::FileBytes;

// Stops just before the map count, which the caller must append. The header's 8 bytes and these 16
// make 24, and the count brings the smallest file to 28.
FileBytes MaterialStart() {
    FileBytes file;
    // The last four bytes form one little-endian number: EF BE AD DE reads as 0xDEADBEEF.
    const uint8_t colours[16] = {255, 128, 0, 255, 1, 2, 3, 4, 5, 6, 7, 8, 0xEF, 0xBE, 0xAD, 0xDE};
    file.Header(MaterialFileMagic).Raw(colours, sizeof colours);
    return file;
}

TEST(CoreMaterialTest, ColoursAndNoMaps) {
    FileBytes file = MaterialStart();
    file.Int32(0);
    EXPECT_EQ(file.bytes.size(), 28u);
    KynCoreMaterial material;
    material.LoadFromMemory("skin.krf", file.bytes);
    EXPECT_EQ(material.ambientColor.red, 255);
    EXPECT_EQ(material.ambientColor.green, 128);
    EXPECT_EQ(material.ambientColor.blue, 0);
    EXPECT_EQ(material.ambientColor.alpha, 255);
    EXPECT_EQ(material.diffuseColor.alpha, 4);
    EXPECT_EQ(material.specularColor.red, 5);
    EXPECT_EQ(material.extraValue, 0xDEADBEEFu);
    EXPECT_EQ(material.GetMapCount(), 0);
}

TEST(CoreMaterialTest, MapsAndUserData) {
    FileBytes file = MaterialStart();
    // The stored length 9 includes the terminating null, and the loaded name keeps it. The second
    // map has length 0 and so no text bytes.
    file.Int32(2).Int32(9).Text(std::string("skin.raw\0", 9)).Int32(0);
    KynCoreMaterial material;
    material.LoadFromMemory("skin.krf", file.bytes);
    ASSERT_EQ(material.GetMapCount(), 2);
    EXPECT_EQ(material.GetMapFilename(0), std::string("skin.raw\0", 9));
    EXPECT_EQ(material.GetMapFilename(1), "");
    EXPECT_EQ(material.GetMapUserData(1), 0);

    material.SetMapUserData(1, 7);
    EXPECT_EQ(material.GetMapUserData(1), 7);
    EXPECT_EQ(material.GetMapUserData(0), 0);

    // Out of range: harmless, nothing changes.
    material.SetMapUserData(2, 5);
    material.SetMapUserData(-1, 5);
    EXPECT_EQ(material.GetMapFilename(2), "");
    EXPECT_EQ(material.GetMapFilename(-1), "");
    EXPECT_EQ(material.GetMapUserData(-1), 0);
    EXPECT_EQ(material.maps[0].userData + material.maps[1].userData, 7);
}

}  // namespace
