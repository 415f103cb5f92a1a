// SPDX-License-Identifier: MIT
// The writers against the readers: what is written reads back field for
// field, and writing it again gives the same bytes.
#include "offline/writers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "kynema/modelfile.h"
#include "tolerance.h"

namespace {

// Copies the four bytes out with memcpy, so the offset need not be aligned for an int32_t. The
// value comes out in the machine's own byte order, and the offset is not checked: callers must
// first know that offset + 4 lies within the bytes.
int32_t Int32At(const std::vector<uint8_t>& bytes, size_t offset) {
    int32_t value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// Checks the eight bytes each unscaled file starts with: the magic, then version 600. Files that
// carry scale have another version, so their tests read offset 4 themselves. A failed ASSERT_GE
// returns from this helper only, and the calling test goes on; the helper must return void for
// ASSERT to compile.
void ExpectHeader(const std::vector<uint8_t>& bytes, uint32_t magic) {
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(static_cast<uint32_t>(Int32At(bytes, 0)), magic);
    EXPECT_EQ(Int32At(bytes, 4), 600);
}

TEST(WritersTest, SkeletonRoundTrip) {
    KynCoreSkeleton skeleton;
    skeleton.coreBones.emplace_back(&skeleton);
    skeleton.coreBones.emplace_back(&skeleton);
    // The explicit length 4 keeps the trailing NUL as part of the name; built from the literal
    // alone, the string would stop at "hip". The name must be written and read by length for it to
    // survive.
    skeleton.coreBones[0].name = std::string("hip\0", 4);
    skeleton.coreBones[0].childIds = {1};
    skeleton.coreBones[0].rotation = KynQuaternion(0.0f, 0.0f, 0.0f, 1.0f);
    skeleton.coreBones[1].name = "thigh";
    skeleton.coreBones[1].parentId = 0;
    // The NaN makes plain == useless for this vector, so the reading is compared with
    // EXPECT_SAME_BITS, which takes any NaN for any other. The byte comparison at the end of the
    // test is stricter: there the NaN's own bits must match too.
    skeleton.coreBones[1].translation = KynVector(0.1f, -2.0f, NAN);
    skeleton.coreBones[1].rotation = KynQuaternion(0.5f, 0.5f, 0.5f, 0.5f);
    const std::vector<uint8_t> bytes = WriteCoreSkeleton(skeleton);
    ExpectHeader(bytes, SkeletonFileMagic);
    // After header and bone count, a bone is a length-prefixed name, 28 bytes for translation and
    // rotation (7 floats), 8 for parent id and child count, and 4 per child. That gives 12 + 48 +
    // 45 = 105 bytes.
    EXPECT_EQ(bytes.size(), 8 + 4 + (4 + 4 + 28 + 8 + 4) + (4 + 5 + 28 + 8));

    KynCoreSkeleton read;
    read.LoadFromMemory("skeleton", bytes);
    // Fatal, because the loop below indexes both bones.
    ASSERT_EQ(read.coreBones.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(read.coreBones[i].name, skeleton.coreBones[i].name);
        EXPECT_EQ(read.coreBones[i].parentId, skeleton.coreBones[i].parentId);
        EXPECT_EQ(read.coreBones[i].childIds, skeleton.coreBones[i].childIds);
        EXPECT_SAME_BITS(read.coreBones[i].translation, skeleton.coreBones[i].translation);
        EXPECT_SAME_BITS(read.coreBones[i].rotation, skeleton.coreBones[i].rotation);
    }
    // The test never filled the root list, and the size checked above leaves no room for one, so
    // the loader must work it out from the bones: bone 0 is the one without a parent.
    EXPECT_EQ(read.rootCoreBoneIds, (Integers{0}));
    EXPECT_EQ(WriteCoreSkeleton(read), bytes);
}

TEST(WritersTest, AnimationRoundTrip) {
    KynCoreAnimation animation;
    animation.duration = 2.5f;
    animation.coreTracks.resize(2);
    animation.coreTracks[0].coreBoneId = 3;
    KynCoreKeyframe keyframe;
    keyframe.time = 0.75f;
    keyframe.translation = KynVector(1, 2, 3);
    keyframe.rotation = KynQuaternion(0, 1, 0, 0);
    animation.coreTracks[0].coreKeyframes = {KynCoreKeyframe(), keyframe};
    const std::vector<uint8_t> bytes = WriteCoreAnimation(animation);
    ExpectHeader(bytes, AnimationFileMagic);
    // Duration and track count take 8 bytes, and each track 8 more for bone id and keyframe count.
    // A keyframe is 32 bytes: time, translation and rotation, 8 floats. Track 1 has no keyframes
    // and costs its 8 bytes alone, so the total is 16 + 72 + 8 = 96.
    EXPECT_EQ(bytes.size(), 8 + 8 + (8 + 2 * 32) + 8);

    KynCoreAnimation read;
    read.LoadFromMemory("animation", bytes);
    EXPECT_EQ(read.duration, 2.5f);
    ASSERT_EQ(read.coreTracks.size(), 2u);
    EXPECT_EQ(read.coreTracks[0].coreBoneId, 3);
    // Track 1's bone id was never set, so this is the default -1 passing through the file as a
    // signed value.
    EXPECT_EQ(read.coreTracks[1].coreBoneId, -1);
    ASSERT_EQ(read.coreTracks[0].coreKeyframes.size(), 2u);
    EXPECT_EQ(read.coreTracks[0].coreKeyframes[1].time, 0.75f);
    EXPECT_SAME_BITS(read.coreTracks[0].coreKeyframes[1].translation, keyframe.translation);
    EXPECT_SAME_BITS(read.coreTracks[0].coreKeyframes[1].rotation, keyframe.rotation);
    EXPECT_EQ(WriteCoreAnimation(read), bytes);
}

// A rest scale anywhere makes the skeleton a version-700 file, every bone
// with its scale; written again it is the same bytes.
TEST(WritersTest, ScaledSkeletonRoundTrip) {
    KynCoreSkeleton skeleton;
    skeleton.coreBones.emplace_back(&skeleton);
    skeleton.coreBones.emplace_back(&skeleton);
    skeleton.coreBones[0].name = "root";
    skeleton.coreBones[0].childIds = {1};
    skeleton.coreBones[1].name = "head";
    skeleton.coreBones[1].parentId = 0;
    skeleton.coreBones[1].scale = KynVector(1.0f, -2.0f, 0.25f);
    const std::vector<uint8_t> bytes = WriteCoreSkeleton(skeleton);
    EXPECT_EQ(Int32At(bytes, 4), ScaleFileVersion);
    // Each bone grows from 28 to 40 bytes of transform, 12 for the three scale floats, even bone 0
    // whose scale was never set: 12 + 60 + 56 = 128 bytes.
    EXPECT_EQ(bytes.size(), 8 + 4 + (4 + 4 + 40 + 8 + 4) + (4 + 4 + 40 + 8));
    // The scale follows the rotation.
    float y;
    // Bone 1 starts at 8 + 4 + 60 = 72. Its name length and four letters lead to 80, translation
    // and rotation to 108, where scale x lies, so y is at 112.
    std::memcpy(&y, bytes.data() + 8 + 4 + 60 + 4 + 4 + 28 + 4, 4);
    EXPECT_EQ(y, -2.0f);

    KynCoreSkeleton read;
    read.LoadFromMemory("skeleton", bytes);
    ASSERT_EQ(read.coreBones.size(), 2u);
    EXPECT_SAME_BITS(read.coreBones[0].scale, KynVector(1, 1, 1));
    EXPECT_SAME_BITS(read.coreBones[1].scale, skeleton.coreBones[1].scale);
    EXPECT_EQ(read.coreBones[1].parentId, 0);
    EXPECT_EQ(read.coreBones[0].childIds, (Integers{1}));
    EXPECT_EQ(WriteCoreSkeleton(read), bytes);

    // Back to scale 1 everywhere: version 600 again, the bytes of a skeleton
    // that never had scale.
    read.coreBones[1].scale = KynVector(1, 1, 1);
    const std::vector<uint8_t> plain = WriteCoreSkeleton(read);
    EXPECT_EQ(Int32At(plain, 4), 600);
    // Two bones lose 12 bytes each: 128 - 24 = 104.
    EXPECT_EQ(plain.size(), bytes.size() - 2 * 12);
}

// Only the tracks that hold scale carry it, flagged; a track whose scales
// are all 1 still holds them (they differ from a rest scale of its bone).
TEST(WritersTest, ScaledAnimationRoundTrip) {
    KynCoreAnimation animation;
    animation.duration = 1.0f;
    animation.coreTracks.resize(3);
    KynCoreKeyframe keyframe;
    keyframe.rotation = KynQuaternion(0, 0, 0, 1);
    for (KynCoreTrack& track : animation.coreTracks) track.coreKeyframes = {keyframe, keyframe};
    animation.coreTracks[1].coreKeyframes[1].time = 0.5f;
    animation.coreTracks[1].keyframeScales = {KynVector(1, 1, 1), KynVector(2, 0.5f, -1)};
    animation.coreTracks[2].keyframeScales = {KynVector(1, 1, 1), KynVector(1, 1, 1)};
    const std::vector<uint8_t> bytes = WriteCoreAnimation(animation);
    EXPECT_EQ(Int32At(bytes, 4), ScaleFileVersion);
    // In this version every track has a third int, its flags, so a track header is 12 bytes. A
    // keyframe takes 32 bytes, or 44 with scale: 16 + 76 + 2 * 100 = 292.
    EXPECT_EQ(bytes.size(), 8 + 8 + (12 + 2 * 32) + 2 * (12 + 2 * 44));
    EXPECT_EQ(Int32At(bytes, 16 + 8), 0);                            // track 0's flags
    // Track 0 takes 12 + 2 * 32 = 76 bytes after the first 16, so track 1 starts at 92 and its
    // flags are at 100.
    EXPECT_EQ(Int32At(bytes, 16 + 12 + 64 + 8), KynTrackScaleFlag);  // track 1's

    KynCoreAnimation read;
    read.LoadFromMemory("animation", bytes);
    ASSERT_EQ(read.coreTracks.size(), 3u);
    EXPECT_FALSE(read.coreTracks[0].HoldsScale());
    // Fatal, since keyframeScales[1] is read below and an unscaled track would have no such
    // element.
    ASSERT_TRUE(read.coreTracks[1].HoldsScale());
    EXPECT_TRUE(read.coreTracks[2].HoldsScale());
    EXPECT_EQ(read.coreTracks[1].coreKeyframes[1].time, 0.5f);
    EXPECT_SAME_BITS(read.coreTracks[1].keyframeScales[1], KynVector(2, 0.5f, -1));
    EXPECT_EQ(WriteCoreAnimation(read), bytes);

    // Without the tracks that hold scale the animation is a 600 file.
    read.coreTracks.resize(1);
    EXPECT_EQ(Int32At(WriteCoreAnimation(read), 4), 600);
    // A scale list that does not match the keyframes cannot be written.
    read.coreTracks[0].keyframeScales = {KynVector(2, 2, 2)};
    // One scale stands against the two keyframes track 0 still has.
    EXPECT_THROW(WriteCoreAnimation(read), std::invalid_argument);
}

// Builds a mesh whose parts differ in size, so that a miscounted field shifts all that follows.
// Vertex i has i influences of weight 1/i: none, then one of 1.0, then two of 0.5. The second
// submesh is empty but for its material thread id.
KynCoreMesh SampleMesh() {
    KynCoreMesh mesh;
    mesh.coreSubmeshes.resize(2);
    KynCoreSubmesh& submesh = mesh.coreSubmeshes[0];
    submesh.coreMaterialThreadId = 1;
    submesh.lodCount = 1;
    submesh.vertices.resize(3);
    submesh.textureCoordinates.assign(2, TextureCoordinates(3));
    for (int i = 0; i < 3; ++i) {
        Vertex& vertex = submesh.vertices[i];
        // Vertex 2 collapses onto vertex 0 and takes the only face with it, which agrees with
        // lodCount 1; the other two name themselves.
        vertex.collapseId = i == 2 ? 0 : i;
        vertex.faceCollapseCount = i == 2 ? 1 : 0;
        submesh.textureCoordinates[0][i] = {float(i), 0.25f};
        submesh.textureCoordinates[1][i] = {0.5f, float(-i)};
        for (int n = 0; n < i; ++n) {
            Influence influence;
            influence.boneId = n;
            // No division by zero: for i = 0 the loop body does not run.
            influence.weight = 1.0f / float(i);
            influence.position = KynVector(float(i), float(n), 1.0f);
            influence.normal = KynVector(0.0f, 1.0f, 0.0f);
            vertex.influences.push_back(influence);
        }
    }
    submesh.faces = {Face{{0, 1, 2}}};
    mesh.coreSubmeshes[1].coreMaterialThreadId = 7;
    return mesh;
}

TEST(WritersTest, MeshRoundTrip) {
    const KynCoreMesh mesh = SampleMesh();
    const std::vector<uint8_t> bytes = WriteCoreMesh(mesh);
    ExpectHeader(bytes, MeshFileMagic);
    // An empty submesh is 20 bytes. A vertex adds 12 plus 16 for its two u, v pairs, an influence
    // 32 (bone id, weight, position, normal) and a face 12. So 12 + (20 + 84 + 96 + 12) + 20 =
    // 244.
    EXPECT_EQ(bytes.size(), 8 + 4 + (20 + 3 * (12 + 16) + (0 + 1 + 2) * 32 + 12) + 20);

    KynCoreMesh read;
    read.LoadFromMemory("mesh", bytes);
    ASSERT_EQ(read.coreSubmeshes.size(), 2u);
    const KynCoreSubmesh& a = mesh.coreSubmeshes[0];
    const KynCoreSubmesh& b = read.coreSubmeshes[0];
    EXPECT_EQ(b.coreMaterialThreadId, 1);
    EXPECT_EQ(b.lodCount, 1);
    ASSERT_EQ(b.GetVertexCount(), 3);
    ASSERT_EQ(b.textureCoordinates.size(), 2u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(b.vertices[i].collapseId, a.vertices[i].collapseId);
        EXPECT_EQ(b.vertices[i].faceCollapseCount, a.vertices[i].faceCollapseCount);
        EXPECT_EQ(b.textureCoordinates[1][i].v, a.textureCoordinates[1][i].v);
        ASSERT_EQ(b.vertices[i].influences.size(), a.vertices[i].influences.size());
        for (size_t n = 0; n < a.vertices[i].influences.size(); ++n) {
            const Influence& got = b.vertices[i].influences[n];
            const Influence& want = a.vertices[i].influences[n];
            EXPECT_EQ(got.boneId, want.boneId);
            EXPECT_SAME_BITS(got.weight, want.weight);
            EXPECT_SAME_BITS(got.position, want.position);
            EXPECT_SAME_BITS(got.normal, want.normal);
        }
    }
    EXPECT_EQ(b.faces[0].vertexId[2], 2);
    EXPECT_EQ(read.coreSubmeshes[1].coreMaterialThreadId, 7);
    // Covers the fields not compared one by one above, such as the u coordinates and the whole of
    // coordinate set 0.
    EXPECT_EQ(WriteCoreMesh(read), bytes);
}

TEST(WritersTest, MeshWithAShortCoordinateSetIsRefused) {
    KynCoreMesh mesh = SampleMesh();
    // Set 1 now has two entries for three vertices. The writer must throw rather than read past
    // the end of the set.
    mesh.coreSubmeshes[0].textureCoordinates[1].pop_back();
    EXPECT_THROW(WriteCoreMesh(mesh), std::invalid_argument);
}

TEST(WritersTest, MaterialRoundTrip) {
    KynCoreMaterial material;
    material.ambientColor = {255, 128, 0, 255};
    material.diffuseColor = {1, 2, 3, 4};
    material.specularColor = {9, 8, 7, 6};
    material.extraValue = 0x01020304;
    material.maps = {{"body.raw", 99}, {"", 0}};
    const std::vector<uint8_t> bytes = WriteCoreMaterial(material);
    ExpectHeader(bytes, MaterialFileMagic);
    // The first 28 bytes are the header (8), three colours of 4 bytes, the extra value and the map
    // count. Each map name is a 4-byte length and its characters without a terminator: 4 + 8 for
    // "body.raw", 4 for the empty name, 44 in all.
    EXPECT_EQ(bytes.size(), 28u + 4 + 8 + 4);
    EXPECT_EQ(bytes[8], 255);
    EXPECT_EQ(bytes[9], 128);
    // Offset 20 is the 8-byte header plus the 12 bytes of colours.
    EXPECT_EQ(bytes[20], 0x04);  // little-endian extra value

    KynCoreMaterial read;
    read.LoadFromMemory("material", bytes);
    EXPECT_EQ(read.specularColor.alpha, 6);
    EXPECT_EQ(read.extraValue, 0x01020304u);
    ASSERT_EQ(read.GetMapCount(), 2);
    EXPECT_EQ(read.GetMapFilename(0), "body.raw");
    EXPECT_EQ(read.GetMapUserData(0), 0);  // user data is not part of the file
    EXPECT_EQ(read.GetMapFilename(1), "");
}

TEST(WritersTest, SaveFileWritesWhatTheReadersOpen) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("kynema-writers-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "sub");
    // On POSIX a backslash is an ordinary file name character. The file turns up as sub/a.krf only
    // if SaveFile treats it as a separator, and the material constructor below must do the same to
    // open it by this name.
    const std::string windowsName = (folder / "sub").string() + "\\a.krf";
    KynCoreMaterial material;
    material.maps = {{"x.raw", 0}};
    SaveFile(windowsName, WriteCoreMaterial(material));
    EXPECT_TRUE(std::filesystem::exists(folder / "sub" / "a.krf"));
    const KynCoreMaterial read(windowsName);
    EXPECT_EQ(read.GetMapFilename(0), "x.raw");
    // SaveFile does not create the missing parent folder; it reports the failure by throwing.
    EXPECT_THROW(SaveFile((folder / "missing" / "a.krf").string(), {1, 2}), std::runtime_error);
    std::filesystem::remove_all(folder);
}

}  // namespace
