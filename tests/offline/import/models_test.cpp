// The importer on real third-party models (the reader's own test models): the
// library's skinning of the imported files against the scene skinned directly,
// at several times of every animation, within 1e-4 of the model's size.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "evaluate.h"
#include "import_fixture.h"

namespace importtest {
namespace {

struct Model {
    const char* file;  // under the test models' folder
    float scale;
};

class RealModel : public ::testing::TestWithParam<Model> {};

TEST_P(RealModel, SkinningMatchesTheSceneEvaluatedDirectly) {
    const Model& model = GetParam();
    ImportOptions options;
    options.scale = model.scale;
    options.maxInfluences = 0;  // the direct evaluation keeps every weight
    const auto import = ImportFile(std::string(ASSIMP_MODELS) + "/" + model.file, options);
    const ImportedCharacter& character = import->character;
    const TempFolder out("import-model");
    WriteCharacter(character, (out.Path() / "c").string(), false);
    LibraryPose library(out.Path() / "c", character);
    const double size = ModelSize(library);
    ASSERT_GT(size, 0);
    double worst = 0;
    for (size_t a = 0; a < character.animations.size(); ++a) {
        const float duration = character.animations[a].coreAnimation.duration;
        for (const double phase : {0.0, 0.13, 0.37, 0.5, 0.81, 0.99}) {
            const auto t = static_cast<float>(phase * duration);
            const double distance = WorstDistance(*import->scene, character, library,
                                                  static_cast<int>(a), t, model.scale);
            EXPECT_LT(distance, 1e-4 * size)
                << character.animations[a].name << " at " << t << " s of " << duration;
            worst = std::max(worst, distance / size);
        }
    }
    std::printf("%s: worst distance %.3g of the model's size (%zu animations)\n", model.file, worst,
                character.animations.size());
}

INSTANTIATE_TEST_SUITE_P(Models, RealModel,
                         ::testing::Values(Model{"glTF2/simple_skin/simple_skin.gltf", 1},
                                           Model{"X/Testwuson.X", 1}, Model{"X/anim_test.x", 1},
                                           Model{"FBX/huesitos.fbx", 0.5f},
                                           Model{"FBX/animation_with_skeleton.fbx", 1},
                                           Model{"X/BCN_Epileptic.X", 1}),
                         [](const ::testing::TestParamInfo<Model>& info) {
                             std::string name = info.param.file;
                             for (char& c : name)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
}  // namespace importtest
