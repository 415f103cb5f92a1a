// SPDX-License-Identifier: MIT
// The importer on real third-party models (the reader's own test models): the
// library's skinning of the imported files against the scene skinned directly,
// at several times of every animation, within 1e-4 of the model's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "evaluate.h"
#include "import_fixture.h"

namespace importtest {
namespace {

// Runs the importer on models made by other tools and compares the library's skinning with a
// direct evaluation of the same scene. CheckSkinning covers the whole path: import, write to a
// temporary folder, hand that folder to LibraryPose, then measure at several times of the
// animations. The parameterised test feeds it the listed models, and another test first converts
// one of them to binary glTF. The last test looks at decoded images instead and takes the expected
// size from the image's own header bytes. The models are found under ASSIMP_MODELS, which comes
// from the build.
struct Model {
    const char* file;  // under the test models' folder
    float scale;
};

class RealModel : public ::testing::TestWithParam<Model> {};

// The worst distance over every animation at several phases, relative to the
// model's size; each comparison must stay within 1e-4.
double CheckSkinning(const std::string& file, float scale) {
    ImportOptions options;
    options.scale = scale;
    options.maxInfluences = 0;  // the direct evaluation keeps every weight
    const auto import = ImportFile(file, options);
    const ImportedCharacter& character = import->character;
    const TempFolder out("import-model");
    WriteCharacter(character, (out.Path() / "c").string(), false);
    LibraryPose library(out.Path() / "c", character);
    const double size = ModelSize(library);
    // The limits below are parts of this size, so it must be above 0. EXPECT is used because a
    // failing ASSERT returns without a value and this function returns a double.
    EXPECT_GT(size, 0);
    double worst = 0;
    for (size_t a = 0; a < character.animations.size(); ++a) {
        const float duration = character.animations[a].coreAnimation.duration;
        // Phases are parts of the duration, so a 2 s animation is compared at 0, 0.26, 0.74, 1,
        // 1.62 and 1.98 s. A model without animations skips the loop and gives 0.
        for (const double phase : {0.0, 0.13, 0.37, 0.5, 0.81, 0.99}) {
            const auto t = static_cast<float>(phase * duration);
            const double distance =
                WorstDistance(*import->scene, character, library, static_cast<int>(a), t, scale);
            EXPECT_LT(distance, 1e-4 * size)
                << character.animations[a].name << " at " << t << " s of " << duration;
            worst = std::max(worst, distance / size);
        }
    }
    std::printf("%s: worst distance %.3g of the model's size (%zu animations)\n", file.c_str(),
                worst, character.animations.size());
    return worst;
}

TEST_P(RealModel, SkinningMatchesTheSceneEvaluatedDirectly) {
    CheckSkinning(std::string(ASSIMP_MODELS) + "/" + GetParam().file, GetParam().scale);
}

// The same character through the binary glTF writer of the reader's tools.
TEST(RealModelExported, SkinningMatchesTheSceneEvaluatedDirectly) {
    const TempFolder folder("import-glb");
    const std::string glb = (folder.Path() / "wuson.glb").string();
    const std::string command = "/usr/bin/assimp export '" + std::string(ASSIMP_MODELS) +
                                "/X/Testwuson.X' '" + glb + "' > /dev/null";
    // Stops here if the tool fails, since there would be no file to import.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    CheckSkinning(glb, 1);
}

// Width and height from an image file's own header (PNG IHDR, TGA header).
std::pair<int, int> PngSize(const uint8_t* bytes) {
    // PNG numbers are big-endian: after 8 signature bytes and 8 of chunk length and type, the
    // width starts at 16 and the height at 20. Bytes 0, 0, 1, 0 give 256.
    auto big = [&](int at) {
        return bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
    };
    return {big(16), big(20)};
}
std::pair<int, int> TgaSize(const std::vector<uint8_t>& bytes) {
    // TGA stores these 16-bit numbers low byte first: 0, 2 gives 512.
    return {bytes[12] | bytes[13] << 8, bytes[14] | bytes[15] << 8};
}

TEST(RealModelTextures, EmbeddedAndExternalImagesAreDecoded) {
    struct Case {
        const char* file;
        std::function<std::pair<int, int>(const aiScene&)> size;  // from the image's header
    };
    const Case cases[] = {
        {"glTF2/BoxTextured-glTF-Binary/BoxTextured.glb",
         [](const aiScene& scene) {
             // Assimp keeps a compressed embedded image as its original file bytes in pcData, so
             // the PNG header can be read there.
             return PngSize(reinterpret_cast<const uint8_t*>(scene.mTextures[0]->pcData));
         }},
        {"Collada/duck.dae", [](const aiScene&) {
             std::ifstream file(std::string(ASSIMP_MODELS) + "/Collada/duckCM.tga",
                                std::ios::binary);
             return TgaSize(std::vector<uint8_t>((std::istreambuf_iterator<char>(file)),
                                                 std::istreambuf_iterator<char>()));
         }}};
    for (const Case& c : cases) {
        const auto import = ImportFile(std::string(ASSIMP_MODELS) + "/" + c.file);
        const ImportedCharacter& character = import->character;
        ASSERT_EQ(character.textures.size(), 1u) << c.file;
        const RawTexture& texture = character.textures[0];
        EXPECT_EQ(std::make_pair(texture.width, texture.height), c.size(*import->scene)) << c.file;
        EXPECT_EQ(texture.pixels.size(), size_t(texture.width) * texture.height * texture.depth);
        // Counts the bytes equal to the first one; if that were all of them, the picture would
        // hold a single value throughout.
        EXPECT_NE(std::count(texture.pixels.begin(), texture.pixels.end(), texture.pixels[0]),
                  static_cast<long>(texture.pixels.size()))
            << c.file << ": not one flat colour";
        ASSERT_EQ(character.materials.size(), 1u);
        const KynCoreMaterial& material = character.materials[0].coreMaterial;
        ASSERT_EQ(material.maps.size(), 1u);
        EXPECT_EQ(material.maps[0].filename, texture.filename);
        EXPECT_EQ(
            material.diffuseColor.red + material.diffuseColor.green + material.diffuseColor.blue,
            3 * 255);
    }
}

// A model longer than it is tall: the advised scale makes its whole rest pose
// fit the demo's view along every axis, and is then not advised again.
TEST(RealModelScale, TheAdvisedScaleFitsTheBoundingBox) {
    const std::string file = std::string(ASSIMP_MODELS) + "/FBX/spider.fbx";
    auto advice = [](const ImportedCharacter& character) {
        for (const std::string& warning : character.warnings) {
            const size_t at = warning.find("(--scale ");
            if (at != std::string::npos) return std::stod(warning.substr(at + 9));
        }
        return 0.0;
    };
    const double scale = advice(ImportFile(file)->character);
    ASSERT_GT(scale, 0);
    ImportOptions options;
    options.scale = static_cast<float>(scale);
    const auto fitted = ImportFile(file, options);
    EXPECT_EQ(advice(fitted->character), 0.0);
    const auto [low, high] =
        RestBounds(*fitted->character.coreSkeleton, fitted->character.coreMesh.coreSubmeshes);
    const aiVector3D extent = high - low;
    EXPECT_GT(extent.y, 1.5 * extent.z) << "longer than tall, or the test shows nothing";
    for (const float e : {extent.x, extent.y, extent.z}) EXPECT_LE(e, 396 * (1 + 1e-5)) << e;
}

INSTANTIATE_TEST_SUITE_P(Models, RealModel,
                         ::testing::Values(Model{"glTF2/simple_skin/simple_skin.gltf", 1},
                                           Model{"X/Testwuson.X", 1}, Model{"X/anim_test.x", 1},
                                           Model{"FBX/huesitos.fbx", 0.5f},
                                           Model{"FBX/animation_with_skeleton.fbx", 1},
                                           Model{"X/BCN_Epileptic.X", 1},
                                           Model{"ASE/anim2.ASE", 1}),
                         [](const ::testing::TestParamInfo<Model>& info) {
                             std::string name = info.param.file;
                             for (char& c : name)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
}  // namespace importtest
