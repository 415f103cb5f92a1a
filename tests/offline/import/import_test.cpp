// SPDX-License-Identifier: MIT
// The importer on a small glTF scene written in code: the skeleton it keeps,
// the influences and keyframes it makes, the configuration, the refusals.
#include "offline/import/import.h"

#include <assimp/scene.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <functional>
#include <limits>

#include "evaluate.h"
#include "gltf_fixture.h"
#include "import_fixture.h"
#include "offline/import/textures.h"

namespace importtest {
namespace {

// Most tests here write a generated glTF scene into a temporary folder, read it with Assimp,
// import it, and compare the result with the scene or with literal values. Tests that need a state
// the file cannot give them change the aiScene between ReadScene and ImportScene. Others write the
// character out and read its files back, or feed CharacterConfig a hand-made character. Bones,
// tracks and animations are often addressed by fixed index, so these tests depend on the node and
// animation order of the generated scene.
class Fixture : public ::testing::Test {
  protected:
    // Each call overwrites the same fixture.gltf. The returned Import owns the Assimp reader and
    // so the scene, which means the result must be kept for as long as its scene is used. The name
    // "fixture" is what later gives fixture.ksf, fixture.kmf and the like.
    std::unique_ptr<Import> Load(const FixtureOptions& fixture = {},
                                 const ImportOptions& options = {}) {
        const std::filesystem::path file = folder.Path() / "fixture.gltf";
        WriteText(file, FixtureGltf(fixture));
        return ImportFile(file.string(), options, "fixture");
    }
    // Names come in bone index order, so comparing the list also checks the order of the bones.
    std::vector<std::string> BoneNames(const Import& import) const {
        std::vector<std::string> names;
        for (const KynCoreBone& bone : import.character.coreSkeleton->coreBones)
            names.push_back(bone.name);
        return names;
    }
    // GoogleTest builds a new Fixture for each test, so tests do not see each other's files.
    TempFolder folder{"import-test"};
};

// The expected order is depth first: hips and its child arm come before spinner and its child
// prop. "body" has neither a bone nor a channel but holds a mesh, so it stays.
TEST_F(Fixture, SkeletonHoldsBonesChannelsRigidHoldersAndTheirAncestorsOnly) {
    const auto import = Load();
    const KynCoreSkeleton& skeleton = *import->character.coreSkeleton;
    // The camera is in no way needed; the spinner only carries a channel.
    EXPECT_EQ(BoneNames(*import),
              (std::vector<std::string>{"root", "hips", "arm", "spinner", "prop", "body"}));
    EXPECT_EQ(skeleton.rootCoreBoneIds, (Integers{0}));
    // Starts at 1 because bone 0 is the only root, as just checked, and has no parent to look up.
    for (size_t b = 1; b < skeleton.coreBones.size(); ++b) {
        const int32_t parent = skeleton.coreBones[b].parentId;
        // Must stop the test on failure: the parent is used as an index below, and a negative one
        // would become a huge size_t.
        ASSERT_GE(parent, 0);
        EXPECT_LT(parent, static_cast<int32_t>(b)) << "a parent comes before its children";
        const Integers& siblings = skeleton.coreBones[static_cast<size_t>(parent)].childIds;
        // The links are stored twice, as parentId and as childIds, and both directions have to
        // agree.
        EXPECT_NE(std::find(siblings.begin(), siblings.end(), static_cast<int32_t>(b)),
                  siblings.end());
    }
}

TEST_F(Fixture, RestPoseIsTheScenesOwnInOutputAxesAndScale) {
    const float scale = 2.5f;
    struct Case {
        UpAxis up;
        std::function<aiVector3D(const aiVector3D&)> output;
    };
    // With Z up the scene's axes stay as they are and only the scale applies; with Y up the
    // expected point comes from OutputPoint.
    const Case cases[] = {
        {UpAxis::Y, [&](const aiVector3D& p) { return OutputPoint(p, scale); }},
        {UpAxis::Z, [&](const aiVector3D& p) { return p * scale; }},
    };
    for (const Case& c : cases) {
        ImportOptions options;
        options.scale = scale;
        options.up = c.up;
        const auto import = Load({}, options);
        // The expected positions are worked out from the scene's own nodes, independently of the
        // bones the importer made.
        const ScenePose rest(*import->scene, nullptr, 0);
        for (const KynCoreBone& bone : import->character.coreSkeleton->coreBones) {
            const aiMatrix4x4& global = rest.Global(bone.name);
            // Assimp's matrices keep the translation in the fourth column, hence a4, b4 and c4.
            const aiVector3D expected = c.output(aiVector3D(global.a4, global.b4, global.c4));
            EXPECT_NEAR(bone.absoluteTranslation.x, expected.x, 1e-5) << bone.name;
            EXPECT_NEAR(bone.absoluteTranslation.y, expected.y, 1e-5) << bone.name;
            EXPECT_NEAR(bone.absoluteTranslation.z, expected.z, 1e-5) << bone.name;
            const KynQuaternion& q = bone.rotation;
            // A unit quaternion shows that the hips' scale of 2 has not leaked into the rotations.
            EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0, 1e-6) << bone.name;
        }
        // hips: (0, 0.5 + 1, 0) in the scene; the arm hangs from hips' scale
        // of 2, so its translation of 1 becomes 2.
        EXPECT_NEAR(import->character.coreSkeleton->coreBones[2].absoluteTranslation.x, 2 * scale,
                    1e-5);
    }
}

TEST_F(Fixture, InfluencesAreRenormalisedLimitedAndRigidWhereNoBoneHolds) {
    struct Case {
        const char* what;
        int32_t maxInfluences;
        size_t mostPerVertex;
    };
    // Vertices 1 and 3 of the body name two bones with weight, and no vertex names more, so limits
    // of four and of zero both give 2. Only a limit of one cuts anything.
    const Case cases[] = {{"the default keeps up to four", 4, 2},
                          {"zero keeps all", 0, 2},
                          {"one keeps the largest", 1, 1}};
    for (const Case& c : cases) {
        ImportOptions options;
        options.maxInfluences = c.maxInfluences;
        const auto import = Load({}, options);
        const ImportedCharacter& character = import->character;
        size_t most = 0;
        for (size_t s = 0; s < character.coreMesh.coreSubmeshes.size(); ++s) {
            const KynCoreSubmesh& submesh = character.coreMesh.coreSubmeshes[s];
            for (size_t v = 0; v < submesh.vertices.size(); ++v) {
                const Influences& influences = submesh.vertices[v].influences;
                // sourceVertices runs parallel to the submeshes' vertices and tells which scene
                // mesh and vertex each one came from. The checks below go by the source's numbers,
                // so they hold whatever order the output vertices have.
                const SourceVertex& source = character.sourceVertices[s][v];
                most = std::max(most, influences.size());
                double sum = 0;
                for (const Influence& influence : influences) sum += influence.weight;
                // This must hold after the limit too: with one influence kept, vertex 1 ends with
                // its hips' weight raised from 0.5 to 1.
                EXPECT_NEAR(sum, 1.0, 1e-6) << c.what;
                // The prop is the mesh without bones, since only the body has a skin.
                const bool propMesh = import->scene->mMeshes[source.mesh]->mNumBones == 0;
                if (propMesh || source.vertex == 4) {
                    // The prop hangs on its node; vertex 4 of the body has no weight.
                    ASSERT_EQ(influences.size(), 1u) << c.what;
                    EXPECT_EQ(character.coreSkeleton->coreBones[influences[0].boneId].name,
                              propMesh ? "prop" : "body");
                    // The source record must name the same bone as the single influence, so that
                    // the two descriptions of a rigid vertex cannot drift apart.
                    EXPECT_EQ(source.rigidBoneId, influences[0].boneId);
                }
                // With a limit of one this vertex has a single influence, so the check for two
                // leaves that case out.
                if (!propMesh && source.vertex == 1 && c.maxInfluences != 1) {
                    ASSERT_EQ(influences.size(), 2u);
                    EXPECT_NEAR(influences[0].weight, 0.5 / 0.9, 1e-6);  // 0.5 and 0.4 of 0.9
                }
            }
        }
        // The largest count, not just a bound, is compared, so a limit that cut too much would
        // show as well.
        EXPECT_EQ(most, c.mostPerVertex) << c.what;
        // Vertex 1 sums to 0.5 + 0.4 = 0.9 and vertex 3 to 0.3 + 0.3 = 0.6. Vertex 4, with a sum
        // of 0, is not counted here. The line is the same for each limit, so the sums are those of
        // the source weights before any are cut.
        EXPECT_NE(std::find(import->lines.begin(), import->lines.end(),
                            "mesh: the weights of 2 vertices renormalised (sums from 0.6 to 0.9)"),
                  import->lines.end());
    }
}

TEST_F(Fixture, AnimationsTrackEveryBoneAtTheSourcesKeyTimesOrResampled) {
    ImportOptions options;
    // A step of 0.25 s is exact in binary, so the key times below can be compared without a
    // tolerance.
    options.fps = 4;
    const auto import = Load({}, options);
    const std::vector<ImportedAnimation>& animations = import->character.animations;
    ASSERT_EQ(animations.size(), 2u);
    EXPECT_EQ(animations[0].name, "Walk");
    EXPECT_EQ(animations[0].filename, "Walk.kaf");
    const KynCoreAnimation& walk = animations[0].coreAnimation;
    // The spinner's last key, at 2 s, sets the length; the hips' and the arm's own keys end at 1
    // s.
    EXPECT_FLOAT_EQ(walk.duration, 2.0f);
    ASSERT_EQ(walk.coreTracks.size(), 6u);
    // Looks a track up by bone id, which works only because track b belongs to bone b, as the loop
    // below checks.
    auto times = [&](int32_t bone) {
        std::vector<float> result;
        for (const KynCoreKeyframe& key : walk.coreTracks[static_cast<size_t>(bone)].coreKeyframes)
            result.push_back(key.time);
        return result;
    };
    for (int32_t b = 0; b < 6; ++b)
        EXPECT_EQ(walk.coreTracks[static_cast<size_t>(b)].coreBoneId, b);
    // root: no channel, its rest pose; hips: keys at 0 and 1, held to the end;
    // arm: translation keys at 0, 0.5 and 1 and rotation keys at 0 and 1, so
    // every 1/4 s and at those keys (with 3 frames per second below, 0.5
    // comes in).
    EXPECT_EQ(times(0), (std::vector<float>{0}));
    EXPECT_EQ(times(1), (std::vector<float>{0, 1, 2}));
    EXPECT_EQ(times(2), (std::vector<float>{0, 0.25f, 0.5f, 0.75f, 1, 1.25f, 1.5f, 1.75f, 2}));
    // The spinner has two channels, rotation and scale, but both have keys at 0, 1 and 2, so
    // nothing needs resampling.
    EXPECT_EQ(times(3), (std::vector<float>{0, 1, 2}));
    options.fps = 3;
    const auto thirds = Load({}, options);
    std::vector<float> arm;
    for (const KynCoreKeyframe& key :
         thirds->character.animations[0].coreAnimation.coreTracks[2].coreKeyframes)
        arm.push_back(key.time);
    // Compared exactly, so the frame times have to round as frame / 3.0f does; times made by
    // adding up a rounded step could differ in the last bit.
    EXPECT_EQ(arm, (std::vector<float>{0, 1 / 3.0f, 0.5f, 2 / 3.0f, 1, 4 / 3.0f, 5 / 3.0f, 2}));
}

// A rotation key between two frames is kept at its own time, with its value.
TEST_F(Fixture, ResamplingKeepsARotationKeyBetweenFrames) {
    FixtureOptions fixture;
    // At 4 frames per second the neighbouring frames are at 0.25 and 0.5, so 0.3 falls on none of
    // them.
    fixture.armTurnMidKey = 0.3f;
    ImportOptions options;
    options.fps = 4;
    const auto import = Load(fixture, options);
    const KynCoreTrack& arm = import->character.animations[0].coreAnimation.coreTracks[2];
    // The time is matched exactly: a key moved to a nearby frame or slightly shifted on the way
    // through ticks would not be found.
    const auto key = std::find_if(arm.coreKeyframes.begin(), arm.coreKeyframes.end(),
                                  [](const KynCoreKeyframe& k) { return k.time == 0.3f; });
    // The iterator is dereferenced below, so a missing key must end the test here.
    ASSERT_NE(key, arm.coreKeyframes.end());
    // 30 degrees about X, in the library's convention (the conjugate).
    EXPECT_NEAR(key->rotation.x, -0.25881905, 1e-7);
    EXPECT_NEAR(key->rotation.y, 0, 1e-7);
    EXPECT_NEAR(key->rotation.z, 0, 1e-7);
    // A quaternion holds the half angle: sin 15 degrees is 0.2588 and cos 15 degrees is 0.9659.
    // The conjugate turns the sign of x and leaves w as it was.
    EXPECT_NEAR(key->rotation.w, 0.96592583, 1e-7);
}

// Key times are ticks; a file that gives no rate has 25 ticks per second.
TEST_F(Fixture, TicksPerSecondAreTheFilesOr25) {
    const std::filesystem::path file = folder.Path() / "fixture.gltf";
    WriteText(file, FixtureGltf());
    struct Case {
        double given, used;
    };
    // Zero and negative rates both count as not given and fall back to 25, while a positive one is
    // used as it stands.
    for (const Case& c : {Case{0, 25}, Case{-3, 25}, Case{50, 50}}) {
        Assimp::Importer reader;
        std::vector<std::string> warnings;
        // The scene is read afresh for each case, since the rate is changed in place. ReadScene
        // hands it out as const, and the reader still owns it.
        aiScene& scene = const_cast<aiScene&>(*ReadScene(reader, file.string(), warnings));
        aiAnimation& walk = *scene.mAnimations[0];
        walk.mTicksPerSecond = c.given;
        // The progress callback may be null.
        const ImportedCharacter character = ImportScene(scene, file.string(), "c", {}, nullptr);
        // The duration is in ticks, so 100 ticks would last 4 s at the fallback rate of 25 and 2 s
        // at 50.
        EXPECT_FLOAT_EQ(character.animations[0].coreAnimation.duration,
                        static_cast<float>(walk.mDuration / c.used))
            << c.given;
        // The hips' second key, at tick 1 s of the file's own rate.
        const auto& hips = character.animations[0].coreAnimation.coreTracks[1].coreKeyframes;
        // Guards the use of hips[1] below.
        ASSERT_GE(hips.size(), 2u);
        // Track 1 belongs to bone 1, the hips, whereas the scene's channel 0 is the hips' one:
        // tracks count bones, channels count only what is animated.
        EXPECT_FLOAT_EQ(hips[1].time,
                        static_cast<float>(walk.mChannels[0]->mRotationKeys[1].mTime / c.used))
            << c.given;
    }
}

// Positions and normals; the second fixture's normals are tilted off the axes
// of the arm's non-uniformly scaling offset matrix, which only the inverse
// transpose carries right; in the third the prop's holder scales, in the
// fourth the arm turns under the hips' non-uniform scale (positions only).
TEST_F(Fixture, SkinningMatchesTheSceneEvaluatedDirectly) {
    FixtureOptions tilted, scaled, stretched;
    tilted.normals = true;
    tilted.bindStretchY = 3;
    scaled.spinnerScale = 2;
    stretched.hipsScaleY = 3;
    stretched.idleTurnsArm = true;
    // The plain fixture runs beside the three variants, so a failure only in a variant points to
    // what that variant changes.
    for (const FixtureOptions& fixture : {FixtureOptions{}, tilted, scaled, stretched}) {
        for (const bool lod : {true, false}) {
            ImportOptions options;
            options.scale = 2.5f;
            // No influence may be cut here: dropping a weight moves a vertex away from where the
            // scene puts it, and the comparison would fail for that reason alone.
            options.maxInfluences = 0;
            options.lod = lod;
            const auto import = Load(fixture, options);
            // Made anew in each round, so the write without replacement never meets an earlier
            // round's output.
            const TempFolder out("import-out");
            WriteCharacter(import->character, (out.Path() / "c").string(), false);
            // The pose is taken from the folder just written, so the comparison covers the written
            // files and not only the character in memory.
            LibraryPose library(out.Path() / "c", import->character);
            const double size = ModelSize(library);
            for (int a = 0; a < 2; ++a) {
                // 0.3 lies between keys; 1.7 lies past the last keys of the hips and the arm in
                // Walk but between the spinner's keys at 1 and 2.
                for (const float t : {0.0f, 0.3f, 0.5f, 1.0f, 1.7f}) {
                    const std::string where = "animation " + std::to_string(a) + " at " +
                                              std::to_string(t) +
                                              (fixture.normals ? " tilted" : "") +
                                              (fixture.spinnerScale != 1 ? " scaled" : "") +
                                              (fixture.hipsScaleY != 2 ? " stretched" : "") +
                                              (lod ? " with" : " without") + " lod";
                    // The bound is relative to the model's size, because distances grow with the
                    // output scale of 2.5.
                    EXPECT_LT(WorstDistance(*import->scene, import->character, library, a, t, 2.5f),
                              1e-4 * size)
                        << where;
                    // A normal blended from shares under a non-uniform frame follows
                    // the skinning's rule (the weighted sum of each share's normal
                    // through its inverse transpose), which weighs the shares otherwise
                    // than the direct evaluation's unit shares do.
                    if (fixture.hipsScaleY == 2) {
                        // Normals do not grow with the model, so this bound is absolute, unlike
                        // the one for positions.
                        EXPECT_LT(
                            WorstNormalDistance(*import->scene, import->character, library, a, t),
                            1e-4)
                            << where;
                    }
                }
            }
        }
    }
}

TEST_F(Fixture, MaterialsTakeColoursAndDecodeTheirTexture) {
    const auto import = Load();
    const ImportedCharacter& character = import->character;
    ASSERT_EQ(character.materials.size(), 2u);
    // Either order of the two materials is accepted; they are told apart by file name, and the
    // other one must then be the wood.
    const bool skinFirst = character.materials[0].filename == "skin.krf";
    const KynCoreMaterial& skin = character.materials[skinFirst ? 0 : 1].coreMaterial;
    const KynCoreMaterial& wood = character.materials[skinFirst ? 1 : 0].coreMaterial;
    EXPECT_EQ(character.materials[skinFirst ? 1 : 0].filename, "wood.krf");
    // Textured: a white diffuse; untextured: the scene's colour.
    EXPECT_EQ((std::vector<int>{skin.diffuseColor.red, skin.diffuseColor.green,
                                skin.diffuseColor.blue, skin.diffuseColor.alpha}),
              (std::vector<int>{255, 255, 255, 255}));
    // 0.5 * 255 = 127.5 is rounded up to 128 and 0.25 * 255 = 63.75 to 64, so the colours are
    // rounded rather than cut off.
    EXPECT_EQ(
        (std::vector<int>{wood.diffuseColor.red, wood.diffuseColor.green, wood.diffuseColor.blue}),
        (std::vector<int>{128, 64, 0}));
    EXPECT_TRUE(wood.maps.empty());
    // Both counts are asserted because their first elements are used next.
    ASSERT_EQ(skin.maps.size(), 1u);
    ASSERT_EQ(character.textures.size(), 1u);
    const RawTexture& texture = character.textures[0];
    // A material refers to its texture by file name only, so the two names have to match exactly.
    EXPECT_EQ(skin.maps[0].filename, texture.filename);
    // The name comes from the image's name in the scene, "tiles", with the extension of the raw
    // format.
    EXPECT_EQ(texture.filename, "tiles.raw");
    EXPECT_EQ(texture.width, 2);
    EXPECT_EQ(texture.height, 2);
    EXPECT_EQ(texture.depth, 3);
    // The first row is the image's top row: red, green; then blue, white.
    EXPECT_EQ(texture.pixels,
              (std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}));
    const std::vector<uint8_t> raw = EncodeRawTexture(texture);
    // A header of 12 bytes, then 2 x 2 pixels of 3 bytes, another 12.
    ASSERT_EQ(raw.size(), 12u + 12u);
    // The header is three little-endian 32-bit numbers: width 2, height 2 and depth 3.
    EXPECT_EQ((std::vector<uint8_t>(raw.begin(), raw.begin() + 12)),
              (std::vector<uint8_t>{2, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}));
}

// 1 x 1 TGA images: grey, grey and alpha, B G R, B G R A.
std::string TinyTga(int type, int bits, int alphaBits, const std::vector<uint8_t>& pixel) {
    // A TGA header is 18 bytes; those left at zero mean no image id, no colour map and an origin
    // of 0.
    std::string tga(18, '\0');
    // Type 2 is uncompressed true colour, type 3 uncompressed grey.
    tga[2] = static_cast<char>(type);
    // These are the low bytes of two little-endian 16-bit numbers; their high bytes stay zero.
    tga[12] = tga[14] = 1;  // width, height
    tga[16] = static_cast<char>(bits);
    // The low four bits of the descriptor give the number of alpha bits per pixel.
    tga[17] = static_cast<char>(alphaBits | 0x20);  // top row first
    tga.append(pixel.begin(), pixel.end());
    return tga;
}

TEST_F(Fixture, TexturesKeepTheirAlphaAndAPathThatNamesNoFileIsLeftOut) {
    struct Case {
        std::string path;
        std::string file;  // written at `path` beside the source; empty: none
        int depth;         // 0: left out
        std::vector<uint8_t> first;
    };
    // A folder of this name exists, so the case "sub" tests a path that exists but is not a file.
    std::filesystem::create_directories(folder.Path() / "sub");
    // Colour pixels are stored as B G R, so {1, 2, 3} must come out as {3, 2, 1}. Grey is spread
    // over three channels, 64 becoming 64, 64, 64, and alpha such as 128 follows as a fourth
    // channel unchanged.
    const Case cases[] = {
        {"grey.tga", TinyTga(3, 8, 0, {64}), 3, {64, 64, 64}},
        {"greyalpha.tga", TinyTga(3, 16, 8, {64, 128}), 4, {64, 64, 64, 128}},
        {"rgb.tga", TinyTga(2, 24, 0, {1, 2, 3}), 3, {3, 2, 1}},
        {"rgba.tga", TinyTga(2, 32, 8, {1, 2, 3, 4}), 4, {3, 2, 1, 4}},
        {"", "", 0, {}},
        {"sub", "", 0, {}},
        {"missing.tga", "", 0, {}},
    };
    // A scene with no embedded textures, so what is loaded can only come from the files on disk.
    const aiScene scene;
    for (const Case& c : cases) {
        if (!c.file.empty()) WriteText(folder.Path() / c.path, c.file);
        std::string error;
        // scene.gltf is never written in this test; the path only gives the folder that the
        // textures lie in.
        const std::optional<RawTexture> texture =
            LoadTexture(scene, (folder.Path() / "scene.gltf").string(), c.path, error);
        if (c.depth == 0) {
            EXPECT_FALSE(texture) << c.path;
            // A texture that is left out must come with a reason in `error`.
            EXPECT_FALSE(error.empty()) << c.path;
            continue;
        }
        ASSERT_TRUE(texture) << c.path << ": " << error;
        EXPECT_EQ(texture->depth, c.depth) << c.path;
        EXPECT_EQ(
            std::vector<uint8_t>(texture->pixels.begin(), texture->pixels.begin() + texture->depth),
            c.first)
            << c.path;
    }
    // A material whose texture path is empty: the import goes on without it.
    const auto cube = ImportFile(std::string(ASSIMP_MODELS) + "/MD5/SimpleCube.md5mesh");
    // The warning names the material by its index and quotes the path as found; the import itself
    // must not throw.
    EXPECT_NE(std::find(cube->character.warnings.begin(), cube->character.warnings.end(),
                        "texture '' of material 0 left out: the path is empty"),
              cube->character.warnings.end());
    EXPECT_TRUE(cube->character.textures.empty());
}

TEST_F(Fixture, ConfigurationListsAnimationsInSlotOrder) {
    const auto import = Load();
    const std::string config = CharacterConfig(import->character, "out/fixture/");
    // The scene has Walk first and Idle second, but the slots decide the order: Idle fills idle
    // and funky, Walk fills walk, jog and run. The leading line break makes the match begin at the
    // start of a line.
    EXPECT_NE(config.find("\npath=out/fixture/\nskeleton=fixture.ksf\n"
                          "animation=Idle.kaf\nanimation=Idle.kaf\nanimation=Walk.kaf\n"
                          "animation=Walk.kaf\nanimation=Walk.kaf\nmesh=fixture.kmf\n"
                          "material=wood.krf\nmaterial=skin.krf\n"),
              std::string::npos)
        << config;
    // Slots idle, funky, walk, jog, run: each takes the animation whose name
    // holds its word; an empty one the next that names none, else the
    // nearest kind; the rest follow in source order.
    struct Case {
        std::vector<const char*> names;
        const char* order;
    };
    // Case is ignored but words must be whole. In the first case "RUNNING" does not hold the word
    // "run", so the run slot takes "Take 1", the first name without a kind, and "RUNNING" follows
    // after the slots. "Dance!" goes to funky ahead of the earlier "Take 1", so it counts as that
    // kind. An underscore or a bar ends a word, as "Wuson_Run" and "armature|idle" show, while
    // "walkabout" is no walk and fills the idle slot.
    const Case cases[] = {
        {{"Take 1", "RUNNING", "Walk cycle", "Dance!", "idle_2", "jog"},
         "idle_2 Dance! Walk cycle jog Take 1 RUNNING "},
        {{"Wuson_Run", "Wuson_Walk", "Wuson_Bind"},
         "Wuson_Bind Wuson_Bind Wuson_Walk Wuson_Run Wuson_Run "},
        {{"Run_Cycle", "armature|idle"},
         "armature|idle armature|idle Run_Cycle Run_Cycle Run_Cycle "},
        {{"FUNKY", "walkabout", "Take 2"}, "walkabout FUNKY Take 2 Take 2 Take 2 "},
        {{"Take 1"}, "Take 1 Take 1 Take 1 Take 1 Take 1 "},
    };
    for (const Case& c : cases) {
        // Only the name and the animations are filled in: the configuration can be written without
        // a skeleton, meshes or materials.
        ImportedCharacter named;
        named.name = "n";
        for (const char* name : c.names)
            named.animations.push_back({name, std::string(name) + ".kaf", KynCoreAnimation()});
        std::string order;
        const std::string text = CharacterConfig(named, "");
        // Collects the names in the order of their lines: 10 is the length of "animation=", and
        // each name ends at the next ".kaf". Searching on from at + 1 moves past the line just
        // found.
        for (size_t at = text.find("animation="); at != std::string::npos;
             at = text.find("animation=", at + 1))
            order += text.substr(at + 10, text.find(".kaf", at) - at - 10) + " ";
        EXPECT_EQ(order, c.order);
    }
}

// Up to the largest scale at which the demo's camera still sees the character.
TEST_F(Fixture, ConfigurationScaleMakesTheCharacterAsLargeAsTheBundledOnes) {
    ImportedCharacter character;
    character.name = "n";
    struct Case {
        float size;
        const char* line;
    };
    // The expected scale is size / 180: 1.8 gives 0.01 and 360 gives 2. 1234.5 would give about
    // 6.9 and is held at 2.2, and a size of 0 falls back to 1. The last case wants plain decimals,
    // not an exponent, however small the number.
    for (const Case& c : {Case{180, "scale=1\n"}, Case{1.8f, "scale=0.01\n"},
                          Case{360, "scale=2\n"}, Case{1234.5f, "scale=2.2\n"},
                          Case{0, "scale=1\n"}, Case{1.8e-12f, "scale=0.00000000000001\n"}}) {
        character.size = c.size;
        EXPECT_NE(CharacterConfig(character, "").find(c.line), std::string::npos)
            << c.size << "\n"
            << CharacterConfig(character, "");
    }
}

// The version of a written file (its second int32).
int32_t FileVersion(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Zeroed first, so a missing or short file gives a version that no case expects instead of
    // stray bytes.
    uint8_t header[8] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    // Put together byte by byte as little-endian, whatever the machine's own order: 600 is stored
    // as 88, 2, 0, 0, which is 88 + 2 * 256.
    return header[4] | header[5] << 8 | header[6] << 16 | header[7] << 24;
}

// Scale that the stretch cannot hold is the bones' own, and the files that
// hold none stay of version 600; without that (--no-scale) each cause is
// reported once, whatever number of animations hold it, with the bones named.
TEST_F(Fixture, ScaleTheStretchCannotHoldIsKeptOrReported) {
    struct Case {
        const char* what;
        FixtureOptions fixture;
        bool keepScale;
        std::vector<std::string> warnings;  // beside the vertex without weight
        std::string scaledBone;             // the one bone with a rest scale other than 1
        KynVector restScale;
        std::string scaledTrack;        // the one track that holds scale, in Walk
        std::vector<int32_t> versions;  // skeleton, Walk, Idle
    };
    FixtureOptions scaled, stretched;
    scaled.spinnerScale = 2;
    stretched.hipsScaleY = 3;
    stretched.idleTurnsArm = true;
    // Version 700 appears only on the file that holds the scale: scale keys raise Walk, and a
    // non-uniform rest scale raises the skeleton. The hips' uniform scale of 2 in the plain
    // fixture raises neither, and all its bones keep scale 1.
    const Case cases[] = {
        {"nothing", {}, true, {}, "", {}, "", {600, 600, 600}},
        {"scale keys", scaled, true, {}, "", {}, "spinner", {600, 700, 600}},
        {"non-uniform scale", stretched, true, {}, "hips", {2, 3, 2}, "", {700, 600, 600}},
        {"scale keys, --no-scale",
         scaled,
         false,
         {"scale keys dropped (the rest scale holds) on bone 'spinner'"},
         "",
         {},
         "",
         {600, 600, 600}},
        {"non-uniform scale, --no-scale",
         stretched,
         false,
         {"bone 'arm' turns under a non-uniform scale, which the files cannot hold; its "
          "skinning is approximate"},
         "",
         {},
         "",
         {600, 600, 600}},
    };
    for (const Case& c : cases) {
        ImportOptions options;
        options.keepScale = c.keepScale;
        const auto import = Load(c.fixture, options);
        const ImportedCharacter& character = import->character;
        // Vertex 4 of the body has no weight in any of these fixtures, so this warning comes first
        // in each case.
        std::vector<std::string> expected = {
            "mesh: 1 skinned vertices arrived without a weight; they follow their mesh's node"};
        expected.insert(expected.end(), c.warnings.begin(), c.warnings.end());
        // The whole list is compared, so a warning given twice or an extra one fails the case too.
        EXPECT_EQ(character.warnings, expected) << c.what;
        for (const KynCoreBone& bone : character.coreSkeleton->coreBones) {
            const KynVector want = bone.name == c.scaledBone ? c.restScale : KynVector(1, 1, 1);
            EXPECT_EQ(std::vector<float>({bone.scale.x, bone.scale.y, bone.scale.z}),
                      std::vector<float>({want.x, want.y, want.z}))
                << c.what << ": " << bone.name;
        }
        for (const ImportedAnimation& animation : character.animations) {
            for (const KynCoreTrack& track : animation.coreAnimation.coreTracks) {
                const std::string& bone =
                    character.coreSkeleton->coreBones[static_cast<size_t>(track.coreBoneId)].name;
                // Checked for each track of both animations: Idle has no scale keys, so none of
                // its tracks may hold scale, even when Walk's spinner does.
                EXPECT_EQ(track.HoldsScale(), animation.name == "Walk" && bone == c.scaledTrack)
                    << c.what << ": " << animation.name << " " << bone;
            }
        }
        const TempFolder out("import-versions");
        WriteCharacter(character, (out.Path() / "c").string(), false);
        EXPECT_EQ((std::vector<int32_t>{FileVersion(out.Path() / "c" / "fixture.ksf"),
                                        FileVersion(out.Path() / "c" / "Walk.kaf"),
                                        FileVersion(out.Path() / "c" / "Idle.kaf")}),
                  c.versions)
            << c.what;
    }
    // The spinner's scale keys as they are (1, 2, 1 at 0, 1 and 2 s), beside
    // its rotation keys at the same times.
    const auto import = Load(scaled);
    // Guards the fixed index 3 used for the track on the next line.
    ASSERT_EQ(import->character.coreSkeleton->coreBones[3].name, "spinner");
    const KynCoreTrack& spinner = import->character.animations[0].coreAnimation.coreTracks[3];
    // keyframeScales has one entry for each keyframe when a track holds scale; the loop below
    // indexes both with the same k.
    ASSERT_EQ(spinner.keyframeScales.size(), spinner.coreKeyframes.size());
    std::vector<std::vector<float>> keys;
    for (size_t k = 0; k < spinner.coreKeyframes.size(); ++k) {
        const KynVector& scale = spinner.keyframeScales[k];
        keys.push_back({spinner.coreKeyframes[k].time, scale.x, scale.y, scale.z});
    }
    EXPECT_EQ(keys, (std::vector<std::vector<float>>{{0, 1, 1, 1}, {1, 2, 2, 2}, {2, 1, 1, 1}}));
}

TEST_F(Fixture, AStaticSceneIsReportedAndWritesItsRestPose) {
    const std::filesystem::path file = folder.Path() / "static.gltf";
    // Two nodes, the second with a triangle, and neither skin nor animation.
    WriteText(file, DeepChainGltf(2));
    const auto import = ImportFile(file.string());
    EXPECT_EQ(import->character.warnings,
              (std::vector<std::string>{file.string() +
                                        " has no animation (or no skin): wrote its rest pose"}));
    // The rest pose is written as an animation of its own, so even a static scene gives one.
    ASSERT_EQ(import->character.animations.size(), 1u);
    EXPECT_EQ(import->character.animations[0].name, "rest");
}

// Runs the import and expects a std::runtime_error whose text starts with the file's path and
// contains `message`. An exception of another type is not caught here and so fails the test as
// well.
void ExpectRefusal(const std::function<void()>& import, const std::string& file, const char* what,
                   const char* message) {
    try {
        import();
        // Reached only when the import returns normally.
        ADD_FAILURE() << what << ": imported";
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        // rfind with position 0 can match only at the start, so this is a test for the prefix.
        EXPECT_EQ(text.rfind(file + ": ", 0), 0u) << what << ": " << text;
        EXPECT_NE(text.find(message), std::string::npos) << what << ": " << text;
    }
}

TEST_F(Fixture, BadFilesAreRefusedNamingTheFile) {
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    };
    FixtureOptions singular;
    // The scale multiplies the whole 3 x 3 part of the arm's inverse bind matrix, so 0 leaves a
    // determinant of 0.
    singular.bindScale = 0;
    const Case cases[] = {
        {"not a scene", "this is no scene", ""},
        {"no mesh",
         R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[0]}],"nodes":[{"name":"a"}]})",
         "no mesh"},
        {"offset not invertible", FixtureGltf(singular), "cannot be inverted"},
    };
    for (const Case& c : cases) {
        const std::filesystem::path file = folder.Path() / "bad.gltf";
        WriteText(file, c.text);
        ExpectRefusal([&] { ImportFile(file.string()); }, file.string(), c.what, c.message);
    }
}

// The glTF reader drops weights that are not positive; other readers pass
// them on, so the scene is changed after reading.
TEST_F(Fixture, BadWeightsAreRefusedNamingTheFile) {
    struct Case {
        const char* what;
        float weight;
    };
    // The three need different checks: a NaN makes every ordered comparison false, so testing for
    // less than zero alone would let it pass, and infinity is positive.
    const Case cases[] = {{"negative", -0.5f},
                          {"not a number", std::numeric_limits<float>::quiet_NaN()},
                          {"infinite", std::numeric_limits<float>::infinity()}};
    const std::filesystem::path file = folder.Path() / "fixture.gltf";
    WriteText(file, FixtureGltf());
    for (const Case& c : cases) {
        Assimp::Importer reader;
        std::vector<std::string> warnings;
        aiScene& scene = const_cast<aiScene&>(*ReadScene(reader, file.string(), warnings));
        // Changes the first weight of the first bone in each skinned mesh. It is a plain number,
        // so nothing has to be put back before the reader frees the scene.
        for (unsigned m = 0; m < scene.mNumMeshes; ++m)
            if (scene.mMeshes[m]->mNumBones > 0)
                scene.mMeshes[m]->mBones[0]->mWeights[0].mWeight = c.weight;
        ExpectRefusal([&] { ImportScene(scene, file.string(), "c", {}, nullptr); }, file.string(),
                      c.what, "has weight");
    }
}

// Scene damage that the readers let through, made after reading (and undone
// before the reader frees the scene): the import refuses it without indexing
// through it.
TEST_F(Fixture, BrokenSceneStructureIsRefusedNamingTheFile) {
    const std::filesystem::path file = folder.Path() / "fixture.gltf";
    WriteText(file, FixtureGltf());
    struct Case {
        const char* what;
        // Damages the scene and returns a function that undoes it. The repair runs after the
        // damaging function has returned, so it may hold only values and references into the
        // scene, not that function's locals.
        std::function<std::function<void()>(aiScene&)> damage;  // returns the repair
        const char* message;
    };
    const Case cases[] = {
        {"a node tree that loops",
         [](aiScene& scene) -> std::function<void()> {
             // By the fixture's node order, the root's first child is the hips and their only
             // child is the arm.
             aiNode* hips = scene.mRootNode->mChildren[0];
             aiNode* arm = hips->mChildren[0];
             aiNode** children = arm->mChildren;
             const unsigned count = arm->mNumChildren;
             // Static, because the arm's child pointer refers to this array after the function has
             // returned, until the repair runs.
             static aiNode* loop[1];
             loop[0] = hips;
             // The arm now has its own parent as child. The old pointer and count must come back,
             // since the scene's destructor deletes children recursively and would follow the
             // loop.
             arm->mChildren = loop;
             arm->mNumChildren = 1;
             return [=] {
                 arm->mChildren = children;
                 arm->mNumChildren = count;
             };
         },
         "reached twice"},
        {"a face corner out of range",
         [](aiScene& scene) -> std::function<void()> {
             // A reference into the scene itself, so capturing it by reference stays valid after
             // this function returns.
             unsigned& corner = scene.mMeshes[0]->mFaces[0].mIndices[1];
             const unsigned kept = corner;
             corner = 1000;
             return [&corner, kept] { corner = kept; };
         },
         "names vertex 1000"},
        {"a node naming a missing mesh",
         [](aiScene& scene) -> std::function<void()> {
             // Among the root's direct children only the body holds a mesh; the prop's node sits
             // one level lower, under the spinner.
             aiNode* holder = nullptr;
             for (unsigned i = 0; i < scene.mRootNode->mNumChildren; ++i)
                 if (scene.mRootNode->mChildren[i]->mNumMeshes > 0)
                     holder = scene.mRootNode->mChildren[i];
             unsigned& mesh = holder->mMeshes[0];
             const unsigned kept = mesh;
             // The fixture has two meshes, so index 7 is out of range.
             mesh = 7;
             return [&mesh, kept] { mesh = kept; };
         },
         "names mesh 7"},
    };
    for (const Case& c : cases) {
        Assimp::Importer reader;
        std::vector<std::string> warnings;
        aiScene& scene = const_cast<aiScene&>(*ReadScene(reader, file.string(), warnings));
        const std::function<void()> repair = c.damage(scene);
        ExpectRefusal([&] { ImportScene(scene, file.string(), "c", {}, nullptr); }, file.string(),
                      c.what, c.message);
        // Has to come before the end of this round, when the reader goes out of scope and frees
        // the scene.
        repair();
    }
}

TEST_F(Fixture, WritingRefusesAnExistingFolderAndLeavesNothingBehind) {
    const auto import = Load();
    const std::filesystem::path target = folder.Path() / "out";
    const std::vector<std::string> files =
        WriteCharacter(import->character, target.string(), false);
    EXPECT_EQ(files.size(), 8u);  // skeleton, 2 animations, mesh, 2 materials, texture, cfg
    for (const std::string& file : files)
        EXPECT_TRUE(std::filesystem::exists(target / file)) << file;
    // Without the replace flag an existing folder is refused, even though this very call wrote it.
    EXPECT_THROW(WriteCharacter(import->character, target.string(), false), std::runtime_error);
    // Taken away so that finding it again proves the replacing call really wrote the folder anew.
    std::filesystem::remove(target / "fixture.ksf");
    WriteCharacter(import->character, target.string(), true);
    EXPECT_TRUE(std::filesystem::exists(target / "fixture.ksf"));
    size_t entries = 0;
    // The iterator lists hidden entries too, so a leftover work folder would raise the count above
    // the scene file and "out".
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 2u) << "only the scene and the output folder";
}

// The folder gets the mode of any new folder; a write that fails (here past
// a file size limit) leaves no hidden folder behind.
TEST_F(Fixture, OutputFolderTakesTheUmaskAndAFailedWriteLeavesNothing) {
    const auto import = Load();
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        // The umask belongs to the whole process; the old one is put back right after the write,
        // before any check can end the test early.
        const mode_t kept = umask(mask);
        const std::filesystem::path target = folder.Path() / ("mask" + std::to_string(mask));
        WriteCharacter(import->character, target.string(), false);
        umask(kept);
        struct stat status {};
        ASSERT_EQ(stat(target.c_str(), &status), 0);
        // 0777 without 022 is 0755, and without 077 it is 0700.
        EXPECT_EQ(status.st_mode & 0777, 0777 & ~mask);
    }
    rlimit limit{}, small{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    small = limit;
    small.rlim_cur = 64;
    // By default SIGXFSZ ends the process when a write passes the limit; ignored, it lets the
    // write fail with an error that can be reported.
    void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THROW(WriteCharacter(import->character, (folder.Path() / "big").string(), false),
                 std::runtime_error);
    // The limit and the handler hold for the whole process, so both are restored before the
    // remaining checks and later tests.
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, handler);
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        const std::string name = entry.path().filename().string();
        // Only the two folders written above and the scene may remain, so both an unfinished "big"
        // and a leftover work folder would be found.
        EXPECT_TRUE(name.rfind("mask", 0) == 0 || name == "fixture.gltf") << name << " left behind";
    }
}

// The root folder is only checked here: the tool's tests run the checks on
// folders of their own.
TEST_F(Fixture, TheRootFolderIsNeverReplaced) {
    // Three spellings of the root: the parent of the root is the root itself, so "/../" names it
    // too.
    for (const char* root : {"/", "//", "/../"}) {
        try {
            // Asks for replacement, the strongest permission, and the root must be refused even
            // so. Only the check is called; nothing is written.
            CheckOutputFolder(root, "", true);
            ADD_FAILURE() << root << " accepted";
        } catch (const std::runtime_error& error) {
            // The message repeats the path as it was given, not a shortened form of it.
            EXPECT_EQ(std::string(error.what()),
                      std::string(root) + ": --force will not replace the root folder");
        }
    }
}

}  // namespace
}  // namespace importtest
