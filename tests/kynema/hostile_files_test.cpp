// SPDX-License-Identifier: MIT
// Model files that lie: cut short, counts beyond the data, negative lengths.
// Every one must end in KynReadError naming the file, and allocate nothing the
// file cannot justify (a sanitized build aborts on a huge allocation).
#include <gtest/gtest.h>

#include <functional>

#include "fixtures.h"
#include "kynema/coreanimation.h"
#include "kynema/corematerial.h"
#include "kynema/coremesh.h"
#include "kynema/coreskeleton.h"
#include "kynema/modelfile.h"

namespace {

using kyntest::FileBytes;

using Loader = std::function<void(std::span<const uint8_t>)>;

// The loaders give four classes one signature, so one table can hold them all. A temporary object
// is built per call, so nothing a failed load leaves behind reaches the next one. The four names
// share the start that ExpectReadError looks for in the message.
const Loader kLoadSkeleton = [](std::span<const uint8_t> bytes) {
    KynCoreSkeleton().LoadFromMemory("data\\a.ksf", bytes);
};
const Loader kLoadAnimation = [](std::span<const uint8_t> bytes) {
    KynCoreAnimation().LoadFromMemory("data\\a.kaf", bytes);
};
const Loader kLoadMesh = [](std::span<const uint8_t> bytes) {
    KynCoreMesh().LoadFromMemory("data\\a.kmf", bytes);
};
const Loader kLoadMaterial = [](std::span<const uint8_t> bytes) {
    KynCoreMaterial().LoadFromMemory("data\\a.krf", bytes);
};

// The offsets used further down follow from this layout: the bone count at 8, then bone 0 with its
// name length at 12, name at 16, seven floats at 20, parent id at 48, child count at 52 and child
// id at 56. Bone 1 starts at 60 and lists no child, so the last four bytes are its child count.
std::vector<uint8_t> SmallSkeleton() {
    FileBytes f;
    f.Header(SkeletonFileMagic).Int32(2);
    f.Int32(4).Text("root").Floats({0, 0, 0, 0, 0, 0, 1}).Int32(-1).Int32(1).Int32(1);
    f.Int32(3).Text("arm").Floats({1, 0, 0, 0, 0, 0, 1}).Int32(0).Int32(0);
    return f.bytes;
}

// The track count lies at 12 and track 0's keyframe count at 20. A keyframe is eight floats, 32
// bytes: time, translation, rotation.
std::vector<uint8_t> SmallAnimation() {
    FileBytes f;
    f.Header(AnimationFileMagic).Float(1.0f).Int32(2);
    f.Int32(0).Int32(2).Floats({0, 0, 0, 0, 0, 0, 0, 1}).Floats({1, 1, 0, 0, 0, 0, 0, 1});
    f.Int32(1).Int32(1).Floats({0, 2, 0, 0, 0, 0, 0, 1});
    return f.bytes;
}

// The same in version 700: the arm with a scale, track 0 holding scale.
std::vector<uint8_t> SmallScaledSkeleton() {
    FileBytes f;
    f.Header(SkeletonFileMagic, ScaleFileVersion).Int32(2);
    // Ten floats instead of seven move bone 0's child count from offset 52 to 64.
    f.Int32(4).Text("root").Floats({0, 0, 0, 0, 0, 0, 1, 1, 1, 1}).Int32(-1).Int32(1).Int32(1);
    f.Int32(3).Text("arm").Floats({1, 0, 0, 0, 0, 0, 1, 2, 2, 0.5f}).Int32(0).Int32(0);
    return f.bytes;
}

std::vector<uint8_t> SmallScaledAnimation() {
    FileBytes f;
    f.Header(AnimationFileMagic, ScaleFileVersion).Float(1.0f).Int32(2);
    // Here a flags word follows the keyframe count, at offset 24 for track 0. Its keyframes take
    // 11 floats, while those of track 1, with flags 0, keep 8: the record size is chosen per
    // track.
    f.Int32(0).Int32(2).Int32(KynTrackScaleFlag);
    f.Floats({0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}).Floats({1, 1, 0, 0, 0, 0, 0, 1, 2, 2, 2});
    f.Int32(1).Int32(1).Int32(0).Floats({0, 2, 0, 0, 0, 0, 0, 1});
    return f.bytes;
}

// Five int32 fields open the submesh at 12, the set count last at 28. A vertex takes 92 bytes: 8,
// then 16 for two coordinate sets, 4 for the influence count and 64 for two influences.
std::vector<uint8_t> SmallMesh() {
    FileBytes f;
    f.Header(MeshFileMagic).Int32(1);
    f.Int32(0).Int32(3).Int32(1).Int32(1).Int32(2);
    for (int i = 0; i < 3; ++i) {
        f.Int32(0).Int32(i == 2 ? 1 : 0).Floats({0, 0, 1, 1}).Int32(2);
        f.Int32(0).Float(0.5f).Floats({float(i), 0, 0, 0, 0, 1});
        f.Int32(1).Float(0.5f).Floats({float(i), 0, 0, 0, 0, 1});
    }
    f.Int32(0).Int32(1).Int32(2);
    return f.bytes;
}

std::vector<uint8_t> SmallMaterial() {
    FileBytes f;
    f.Header(MaterialFileMagic).Floats({0, 0, 0, 0}).Int32(2);
    f.Int32(8).Text("skin.raw").Int32(4).Text("eyes");
    return f.bytes;
}

// Fails if the load succeeds, if the message does not begin with the file name, or if the reported
// offset lies past the data. Other exception types are not caught here and so fail the test as
// well. An empty expectedText skips the text check.
void ExpectReadError(const Loader& load, const std::vector<uint8_t>& bytes,
                     const std::string& expectedText = "") {
    try {
        load(bytes);
        ADD_FAILURE() << "accepted " << bytes.size() << " bytes";
    } catch (const KynReadError& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind("data\\a.k", 0), 0u) << message;
        EXPECT_LE(error.GetOffset(), bytes.size()) << message;
        if (!expectedText.empty()) {
            EXPECT_NE(message.find(expectedText), std::string::npos) << message;
        }
    }
}

TEST(HostileFilesTest, EveryTruncationFails) {
    struct Case {
        const char* what;
        Loader load;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {{"skeleton", kLoadSkeleton, SmallSkeleton()},
                          {"animation", kLoadAnimation, SmallAnimation()},
                          {"scaled skeleton", kLoadSkeleton, SmallScaledSkeleton()},
                          {"scaled animation", kLoadAnimation, SmallScaledAnimation()},
                          {"mesh", kLoadMesh, SmallMesh()},
                          {"material", kLoadMaterial, SmallMaterial()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole file has to load first; otherwise a mistake in a builder would make the cut
        // copies fail for the wrong reason. The cuts then run from an empty file to one byte
        // short.
        ASSERT_NO_THROW(c.load(c.bytes));
        for (size_t size = 0; size < c.bytes.size(); ++size) {
            ExpectReadError(c.load, std::vector<uint8_t>(c.bytes.begin(), c.bytes.begin() + size));
        }
    }
}

TEST(HostileFilesTest, MessageNamesTheRecord) {
    std::vector<uint8_t> mesh = SmallMesh();
    // Cut inside vertex 1's second influence.
    const size_t vertex1 = 8 + 4 + 20 + (12 + 16 + 64);
    // Vertex 1 starts at 124 and its second influence at 184, so the cut at 194 leaves the bone
    // id, the weight and two bytes of the position.
    mesh.resize(vertex1 + 8 + 16 + 4 + 32 + 10);
    ExpectReadError(kLoadMesh, mesh, "in submesh 0, vertex 1");
    // A long first name leaves room for the cut to land inside bone 1's
    // translation rather than before the count check.
    FileBytes named;
    named.Header(SkeletonFileMagic).Int32(2).Int32(100).Text(std::string(100, 'x'));
    // The last Int32(0) is bone 1's empty name length, and the float is the first 4 of its
    // translation's 12 bytes: 8 + 4 + 4 + 100 + 28 + 4 + 4 + 4 + 4 = 160, with 8 missing.
    named.Floats({0, 0, 0, 0, 0, 0, 1}).Int32(-1).Int32(0).Int32(0).Float(1.0f);
    ExpectReadError(kLoadSkeleton, named.bytes,
                    "ends at byte 160 in bone 1, translation (needs 8 more bytes)");
    std::vector<uint8_t> skeleton = SmallSkeleton();
    skeleton.resize(skeleton.size() - 2);
    ExpectReadError(kLoadSkeleton, skeleton,
                    "ends at byte " + std::to_string(skeleton.size()) + " in bone 1, child count");
}

// A count field replaced by a huge or negative value.
TEST(HostileFilesTest, CountsBeyondTheDataOrNegative) {
    struct Field {
        const char* what;
        Loader load;
        std::vector<uint8_t> bytes;
        size_t offset;  // of the int32 count or length
    };
    const size_t vertex0 = 8 + 4 + 20;
    const Field fields[] = {
        {"bone count", kLoadSkeleton, SmallSkeleton(), 8},
        {"bone name length", kLoadSkeleton, SmallSkeleton(), 12},
        {"child count", kLoadSkeleton, SmallSkeleton(), 12 + 4 + 4 + 28 + 4},
        {"track count", kLoadAnimation, SmallAnimation(), 12},
        {"keyframe count", kLoadAnimation, SmallAnimation(), 20},
        {"scaled bone count", kLoadSkeleton, SmallScaledSkeleton(), 8},
        {"scaled child count", kLoadSkeleton, SmallScaledSkeleton(), 12 + 4 + 4 + 40 + 4},
        {"scaled track count", kLoadAnimation, SmallScaledAnimation(), 12},
        {"scaled keyframe count", kLoadAnimation, SmallScaledAnimation(), 20},
        {"submesh count", kLoadMesh, SmallMesh(), 8},
        {"vertex count", kLoadMesh, SmallMesh(), 16},
        {"face count", kLoadMesh, SmallMesh(), 20},
        {"texture-coordinate set count", kLoadMesh, SmallMesh(), 28},
        {"influence count", kLoadMesh, SmallMesh(), vertex0 + 8 + 16},
        {"map count", kLoadMaterial, SmallMaterial(), 24},
        {"map name length", kLoadMaterial, SmallMaterial(), 28},
    };
    for (const Field& field : fields) {
        // 0x10000000 is 2^28; times a 32-byte keyframe it gives 2^33, which is 0 in 32 bits, so a
        // size check done in 32-bit arithmetic would let it pass.
        for (const int32_t value : {INT32_MAX, 0x10000000, -1, INT32_MIN}) {
            SCOPED_TRACE(std::string(field.what) + " = " + std::to_string(value));
            std::vector<uint8_t> bytes = field.bytes;
            std::memcpy(bytes.data() + field.offset, &value, 4);
            ExpectReadError(field.load, bytes, value < 0 ? "negative count" : "ends at byte");
        }
    }
}

// A scaled track's keyframes take 44 bytes: a count that 32-byte records
// would fit is still a truncated file. Flags other than bit 0 are refused.
TEST(HostileFilesTest, ScaledTracksCountTheirScales) {
    FileBytes fits32;
    fits32.Header(AnimationFileMagic, ScaleFileVersion).Float(1.0f).Int32(1);
    fits32.Int32(0).Int32(3).Int32(KynTrackScaleFlag);
    // These 96 bytes hold three records of 32, but three of 44 need 132. The error names the count
    // although the flags come after it, because the record size is known only once the flags are
    // read.
    for (int k = 0; k < 3; ++k) fits32.Floats({0, 0, 0, 0, 0, 0, 0, 1});
    ExpectReadError(kLoadAnimation, fits32.bytes, "in track 0, keyframe count");
    // Both -1 and the last value have the scale bit set too, so testing that bit alone would not
    // refuse them.
    for (const int32_t flags : {2, -1, KynTrackScaleFlag | 0x100}) {
        std::vector<uint8_t> bytes = SmallScaledAnimation();
        std::memcpy(bytes.data() + 24, &flags, 4);
        ExpectReadError(kLoadAnimation, bytes,
                        "unknown flags " + std::to_string(flags) + " in track 0, flags");
    }
    KynCoreAnimation animation;
    animation.LoadFromMemory("data\\a.kaf", SmallScaledAnimation());
    ASSERT_EQ(animation.coreTracks.size(), 2u);
    ASSERT_TRUE(animation.coreTracks[0].HoldsScale());
    EXPECT_EQ(animation.coreTracks[0].keyframeScales[1].z, 2.0f);
    EXPECT_FALSE(animation.coreTracks[1].HoldsScale());
    // Track 1 lies right behind track 0's scales, so a wrong record size for track 0 would show
    // here.
    EXPECT_EQ(animation.coreTracks[1].coreKeyframes[0].translation.x, 2.0f);
}

TEST(HostileFilesTest, EmptySetsOfSubmeshesWithoutVertices) {
    // Two empty sets of a vertex-less submesh at the very end still load ...
    FileBytes small;
    small.Header(MeshFileMagic).Int32(1).Int32(0).Int32(0).Int32(0).Int32(0).Int32(2);
    KynCoreMesh mesh;
    mesh.LoadFromMemory("data\\a.kmf", small.bytes);
    EXPECT_EQ(mesh.coreSubmeshes.at(0).textureCoordinates.size(), 2u);
    // ... but sets that no bytes back are limited by the file's size.
    FileBytes huge;
    huge.Header(MeshFileMagic).Int32(1).Int32(0).Int32(0).Int32(0).Int32(0).Int32(INT32_MAX);
    ExpectReadError(kLoadMesh, huge.bytes, "can justify");
    FileBytes many;
    // The file has 12 + 50 * 20 = 1012 bytes. Submesh 0's 1000 sets pass and the error falls in
    // submesh 1, at 2000 in all, so the limit counts over the whole file, not per submesh.
    many.Header(MeshFileMagic).Int32(50);
    for (int i = 0; i < 50; ++i) many.Int32(0).Int32(0).Int32(0).Int32(0).Int32(1000);
    ExpectReadError(kLoadMesh, many.bytes, "in submesh 1");
}

// A failed read leaves the object as it was.
TEST(HostileFilesTest, FailedReadChangesNothing) {
    KynCoreSkeleton skeleton;
    skeleton.LoadFromMemory("data\\a.ksf", SmallSkeleton());
    std::vector<uint8_t> cut = SmallSkeleton();
    // The lost byte belongs to the last field, so the failure comes after nearly all of both bones
    // has been read. Filling the object directly would have changed it by then.
    cut.pop_back();
    EXPECT_THROW(skeleton.LoadFromMemory("data\\a.ksf", cut), KynReadError);
    EXPECT_EQ(skeleton.coreBones.size(), 2u);
    EXPECT_EQ(skeleton.rootCoreBoneIds, (Integers{0}));
}

}  // namespace
