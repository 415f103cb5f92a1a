// SPDX-License-Identifier: MIT
// The importer on scenes Blender built and exported itself (blender/scenes.py):
// the library's skinning of the imported files at the dumped times against
// Blender's own evaluated mesh, and against the scene skinned directly, within
// 1e-5 of the model's size, in both of Blender's writers' formats: a scene
// without scale, an armature scaled (1, 1, 1.3), a head whose scale bounces,
// a bone scaled above bones that turn, and a mirrored armature.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "evaluate.h"
#include "import_fixture.h"

namespace importtest {
namespace {

// Blender's evaluated mesh: world space (Z up, metres), one entry per vertex
// of Blender's mesh, at rest and at the dumped times.
struct BlenderPoses {
    std::vector<aiVector3D> rest;
    std::vector<std::pair<float, std::vector<aiVector3D>>> timed;
};

BlenderPoses ReadPoses(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    BlenderPoses poses;
    std::getline(in, line);
    size_t count = 0;
    EXPECT_EQ(std::sscanf(line.c_str(), "evaluated mesh: %zu vertices", &count), 1) << line;
    while (std::getline(in, line)) {
        std::vector<aiVector3D>* positions = &poses.rest;
        if (line != "rest") {
            poses.timed.emplace_back(std::stof(line.substr(line.find(' ') + 1)),
                                     std::vector<aiVector3D>());
            positions = &poses.timed.back().second;
        }
        for (size_t v = 0; v < count && std::getline(in, line); ++v) {
            std::istringstream numbers(line);
            aiVector3D p;
            numbers >> p.x >> p.y >> p.z;
            positions->push_back(p);
        }
        EXPECT_EQ(positions->size(), count) << path;
    }
    return poses;
}

double Diagonal(const std::vector<aiVector3D>& points) {
    aiVector3D low(1e30f, 1e30f, 1e30f), high(-1e30f, -1e30f, -1e30f);
    for (const aiVector3D& p : points) {
        low = aiVector3D(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
        high = aiVector3D(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
    }
    return (high - low).Length();
}

struct Scene {
    const char* name;
    const char* extension;
    float scale;  // the import's: Blender's FBX files are in centimetres
};

void PrintTo(const Scene& scene, std::ostream* out) {
    *out << scene.name << scene.extension;
}

class BlenderScene : public ::testing::TestWithParam<Scene> {};

// The output axes are Blender's own (Z up) and its units with the scale, so
// the library's vertices and Blender's compare as they are. The scene skinned
// directly is checked against Blender's mesh too: it is the other reference,
// and it gives the match of vertices (the writers split and reorder them):
// each imported vertex is Blender's vertex nearest it at the first time.
TEST_P(BlenderScene, SkinningMatchesBlendersEvaluatedMesh) {
    const Scene& scene = GetParam();
    const std::string stem = std::string(BLENDER_SCENES) + "/" + scene.name;
    const BlenderPoses blender = ReadPoses(stem + ".pose");
    ASSERT_FALSE(blender.timed.empty());
    ImportOptions options;
    options.scale = scene.scale;
    options.maxInfluences = 0;  // the scene skinned directly keeps every weight
    const auto import = ImportFile(stem + scene.extension, options);
    const ImportedCharacter& character = import->character;
    ASSERT_EQ(character.animations.size(), 1u);
    ASSERT_EQ(import->scene->mNumAnimations, 1u);
    const TempFolder out("import-blender");
    WriteCharacter(character, (out.Path() / "c").string(), false);
    LibraryPose library(out.Path() / "c", character);
    const double size = Diagonal(blender.rest);

    auto scenePositions = [&](float seconds) {
        const ScenePose pose(*import->scene, import->scene->mAnimations[0], seconds);
        std::vector<std::vector<aiVector3D>> positions;
        for (const std::vector<SourceVertex>& submesh : character.sourceVertices) {
            positions.emplace_back();
            for (const SourceVertex& source : submesh) {
                EXPECT_LT(source.rigidBoneId, 0) << "every vertex of the scenes is skinned";
                positions.back().push_back(
                    OutputPoint(pose.Vertex(static_cast<unsigned>(source.mesh),
                                            static_cast<unsigned>(source.vertex), std::string()),
                                scene.scale));
            }
        }
        return positions;
    };
    std::vector<std::vector<size_t>> match;
    for (const std::vector<aiVector3D>& submesh : scenePositions(blender.timed[0].first)) {
        match.emplace_back();
        for (const aiVector3D& p : submesh) {
            const std::vector<aiVector3D>& candidates = blender.timed[0].second;
            size_t nearest = 0;
            for (size_t b = 1; b < candidates.size(); ++b)
                if ((candidates[b] - p).SquareLength() < (candidates[nearest] - p).SquareLength())
                    nearest = b;
            match.back().push_back(nearest);
        }
    }

    double worstReference = 0, worstBlender = 0, worstScene = 0;
    for (const auto& [seconds, expected] : blender.timed) {
        const std::vector<std::vector<aiVector3D>> direct = scenePositions(seconds);
        const std::vector<TVertices> skinned = library.Vertices(0, seconds);
        ASSERT_EQ(skinned.size(), match.size());
        double reference = 0, fromBlender = 0, fromScene = 0;
        for (size_t s = 0; s < skinned.size(); ++s) {
            ASSERT_EQ(skinned[s].size(), match[s].size());
            for (size_t v = 0; v < skinned[s].size(); ++v) {
                const aiVector3D got(skinned[s][v].x, skinned[s][v].y, skinned[s][v].z);
                const aiVector3D& blenders = expected[match[s][v]];
                reference = std::max(reference, double((direct[s][v] - blenders).Length()));
                fromBlender = std::max(fromBlender, double((got - blenders).Length()));
                fromScene = std::max(fromScene, double((got - direct[s][v]).Length()));
            }
        }
        ASSERT_LT(reference, 1e-5 * size)
            << "the scene skinned directly is not Blender's mesh at " << seconds << " s";
        EXPECT_LT(fromBlender, 1e-5 * size) << "Blender's mesh at " << seconds << " s";
        EXPECT_LT(fromScene, 1e-5 * size) << "the scene skinned directly at " << seconds << " s";
        worstReference = std::max(worstReference, reference / size);
        worstBlender = std::max(worstBlender, fromBlender / size);
        worstScene = std::max(worstScene, fromScene / size);
    }
    std::printf(
        "%s%s: worst distance of the library's mesh from Blender's %.3g of the model's "
        "size, from the scene skinned directly %.3g (the two apart: %.3g)\n",
        scene.name, scene.extension, worstBlender, worstScene, worstReference);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, BlenderScene,
    ::testing::Values(Scene{"plain", ".glb", 1}, Scene{"plain", ".fbx", 0.01f},
                      Scene{"scaled_armature", ".glb", 1}, Scene{"scaled_armature", ".fbx", 0.01f},
                      Scene{"bounce", ".glb", 1}, Scene{"bounce", ".fbx", 0.01f},
                      Scene{"scaled_parent", ".glb", 1}, Scene{"scaled_parent", ".fbx", 0.01f},
                      Scene{"mirrored", ".glb", 1}, Scene{"mirrored", ".fbx", 0.01f}),
    [](const ::testing::TestParamInfo<Scene>& info) {
        return std::string(info.param.name) + "_" + (info.param.extension + 1);
    });

}  // namespace
}  // namespace importtest
