/*
 * Tests the path of a model file from its bytes to loaded objects: the header check in
 * OpenModelFile and OpenModelBuffer, the reads through KynStream, and the records that KynError
 * keeps. Two outcomes are kept apart throughout: a wrong magic or version is recorded in KynError
 * and gives no stream, while a missing or short file throws and records nothing. The large-file
 * tests build an object, write it to bytes, load it from disk and write it again, so equal bytes
 * prove the load. Cut files and a pipe then check where reading stops and what the message says.
 */
#include "kynema/modelfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "fixtures.h"
#include "kynema/coreanimation.h"
#include "kynema/coremesh.h"
#include "kynema/coreskeleton.h"
#include "kynema/error.h"
#include "offline/writers.h"

namespace {

using kyntest::FileBytes;

class ModelFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KynError::SetOutput(output_);
        std::filesystem::create_directory("data");
    }
    // Runs before the members are destroyed, so the error output goes back to std::cout while
    // output_ still exists.
    void TearDown() override { KynError::SetOutput(std::cout); }

    kyntest::ScratchFolder folder_;
    std::ostringstream output_;
};

// A skeleton file with no bones, the header given.
std::vector<uint8_t> EmptySkeleton(uint32_t magic, int32_t version) {
    // Twelve bytes: magic and version make the 8-byte header, and the bone count of 0 follows.
    return FileBytes().Header(magic, version).Int32(0).bytes;
}

TEST_F(ModelFileTest, HeaderChecks) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int code;  // 0: accepted
        int line;
    };
    // The stored magic is K, S, F, 0 in little-endian order, so its top byte is the fourth in the
    // file. The OR makes that byte 0x41 and leaves the first three matching, which shows that all
    // four are compared.
    const uint32_t fourthByteSet = SkeletonFileMagic | 0x41000000u;
    const Case cases[] = {
        {"version 600", EmptySkeleton(SkeletonFileMagic, 600), 0, 0},
        {"version 599", EmptySkeleton(SkeletonFileMagic, 599), 16, 232},
        {"version 601", EmptySkeleton(SkeletonFileMagic, 601), 16, 232},
        {"negative version", EmptySkeleton(SkeletonFileMagic, -600), 16, 232},
        {"mesh magic, bad version not looked at", EmptySkeleton(MeshFileMagic, 12), 5, 226},
        {"fourth magic byte not zero", EmptySkeleton(fourthByteSet, 600), 5, 226},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SaveFile("data\\f.ksf", c.bytes);
        // A successful open leaves an earlier failure in the record, so each case starts from code
        // 0; otherwise an accepted file could show the code of the case before it.
        KynError::RecordError(0, "", -1, "");
        std::unique_ptr<KynStream> stream = OpenModelFile("data\\f.ksf", SkeletonFileMagic);
        EXPECT_EQ(stream != nullptr, c.code == 0);
        EXPECT_EQ(KynError::GetLastErrorCode(), c.code);
        if (c.code != 0) {
            EXPECT_EQ(KynError::GetLastErrorFile(), "DKynema");
            EXPECT_EQ(KynError::GetLastErrorLine(), c.line);
            EXPECT_EQ(KynError::GetLastErrorText(), "data\\f.ksf");
        } else {
            // The header is consumed by the check, so the caller's next read is the first field of
            // the body.
            EXPECT_EQ(stream->GetPosition(), 8u);
        }
    }
}

// 700 holds scale, which only skeletons and animations have; 800 and 900
// are the compact animation, 1000 the animation with curves.
TEST_F(ModelFileTest, VersionsEachKindReads) {
    struct Case {
        uint32_t magic;
        // reads800 also stands for 900 and 1000, since each kind here reads all three or none.
        bool reads700, reads800;
    };
    const Case cases[] = {{SkeletonFileMagic, true, false},
                          {AnimationFileMagic, true, true},
                          {MeshFileMagic, false, false},
                          {MaterialFileMagic, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.magic);
        EXPECT_TRUE(KynReadsFileVersion(c.magic, 600));
        EXPECT_EQ(KynReadsFileVersion(c.magic, 700), c.reads700);
        EXPECT_EQ(KynReadsFileVersion(c.magic, 800), c.reads800);
        EXPECT_EQ(KynReadsFileVersion(c.magic, 900), c.reads800);
        EXPECT_EQ(KynReadsFileVersion(c.magic, 1000), c.reads800);
        for (const int32_t version : {599, 601, 699, 701, 799, 801, 899, 901, 999, 1001})
            EXPECT_FALSE(KynReadsFileVersion(c.magic, version)) << version;
        // The skeleton body does not matter for the other kinds, because opening looks only at the
        // header. The magic always matches the one asked for, so a refusal can only be about the
        // version, code 16.
        const std::vector<uint8_t> bytes = EmptySkeleton(c.magic, 700);
        KynError::RecordError(0, "", -1, "");
        EXPECT_EQ(OpenModelBuffer("data\\f", bytes, c.magic) != nullptr, c.reads700);
        EXPECT_EQ(KynError::GetLastErrorCode(), c.reads700 ? 0 : 16);
    }
}

TEST_F(ModelFileTest, ConsoleLineForAnOldSkeleton) {
    SaveFile("data\\a", EmptySkeleton(SkeletonFileMagic, 599));
    KynCoreSkeleton skeleton("data\\a");
    // The whole output is compared, so a second line or a repeated message would fail too. The
    // constructor does not throw on a refused header; it leaves the skeleton empty.
    EXPECT_EQ(output_.str(), "DKynema (232) \u00ABIncompatible file version\u00BB data\\a\n");
    EXPECT_TRUE(skeleton.coreBones.empty());
}

TEST_F(ModelFileTest, RecordKeepsTheFailureAfterASuccess) {
    SaveFile("data\\bad.ksf", EmptySkeleton(MeshFileMagic, 600));
    SaveFile("data\\good.ksf", EmptySkeleton(SkeletonFileMagic, 600));
    // The failing load has to come first: the good one after it is what could wipe the record.
    KynCoreSkeleton bad("data\\bad.ksf");
    KynCoreSkeleton good("data\\good.ksf");
    EXPECT_EQ(KynError::GetLastErrorCode(), 5);
    EXPECT_EQ(KynError::GetLastErrorText(), "data\\bad.ksf");
}

TEST_F(ModelFileTest, WindowsStyleNamesOpenNestedFolders) {
    std::filesystem::create_directories("data/zorva");
    // Saved with forward slashes and opened with backslashes, so the test passes only if opening
    // converts the separators itself.
    SaveFile("data/zorva/body.ksf", EmptySkeleton(SkeletonFileMagic, 600));
    EXPECT_NE(OpenModelFile("data\\zorva\\body.ksf", SkeletonFileMagic), nullptr);
}

TEST_F(ModelFileTest, MissingOrShortFilesThrowAndRecordNothing) {
    KynError::RecordError(0, "", -1, "");
    // Emptied after the reset above, so that only output from the failing opens counts at the end.
    output_.str("");
    try {
        OpenModelFile("data\\missing.ksf", SkeletonFileMagic);
        FAIL() << "no exception";
    } catch (const KynFileError& error) {
        EXPECT_NE(std::string(error.what()).find("data\\missing.ksf"), std::string::npos);
    }
    try {
        OpenModelFile("data", SkeletonFileMagic);  // a folder
        FAIL() << "no exception";
    } catch (const KynFileError& error) {
        // rfind with position 0 is a starts-with test; the reason after the colon is left open.
        EXPECT_EQ(std::string(error.what()).rfind("cannot read data: ", 0), 0u) << error.what();
    }
    // Seven bytes, one short of a header: the magic is right and 0x58, 0x02 begins version 600, so
    // the failure is about length alone.
    SaveFile("data\\short.ksf", {'K', 'S', 'F', 0, 0x58, 0x02, 0});
    EXPECT_THROW(OpenModelFile("data\\short.ksf", SkeletonFileMagic), KynReadError);
    EXPECT_EQ(KynError::GetLastErrorCode(), 0);
    EXPECT_EQ(output_.str(), "");
}

// About 1.2 MB with vertex records of varying length, so that fields and
// influence blocks straddle the file window's refills, plus one face block
// larger than the window.
KynCoreMesh LargeMesh() {
    KynCoreMesh mesh;
    KynCoreSubmesh& submesh = mesh.coreSubmeshes.emplace_back();
    submesh.vertices.resize(9000);
    submesh.textureCoordinates.assign(1, TextureCoordinates(9000));
    for (size_t i = 0; i < submesh.vertices.size(); ++i) {
        submesh.vertices[i].collapseId = int32_t(i);
        submesh.textureCoordinates[0][i] = {float(i), -float(i)};
        // Vertices have 0 to 5 influences in turn, which keeps shifting where the next record
        // starts.
        submesh.vertices[i].influences.resize(i % 6);
        for (Influence& influence : submesh.vertices[i].influences) influence.boneId = int32_t(i);
    }
    submesh.faces.resize(40000);
    // The values run to 39999, past the 9000 vertices; the round trip only needs them to come back
    // unchanged.
    for (size_t f = 0; f < submesh.faces.size(); ++f) submesh.faces[f].vertexId[1] = int32_t(f);
    return mesh;
}

TEST_F(ModelFileTest, FilesLargerThanTheReadWindow) {
    const std::vector<uint8_t> bytes = WriteCoreMesh(LargeMesh());
    SaveFile("data\\large.kmf", bytes);
    const KynCoreMesh fromFile("data\\large.kmf");
    EXPECT_EQ(WriteCoreMesh(fromFile), bytes);

    // Cut inside the vertices, at a window edge, inside the face block (read
    // in place) and before the last byte.
    const size_t facesAt = bytes.size() - 40000 * 12;
    for (const size_t size : {size_t{300000}, size_t{1} << 18, facesAt + 5, bytes.size() - 1}) {
        SCOPED_TRACE(size);
        SaveFile("data\\cut.kmf", std::vector<uint8_t>(bytes.begin(), bytes.begin() + size));
        try {
            KynCoreMesh mesh("data\\cut.kmf");
            // Does not leave the test, unlike FAIL, so the remaining cuts are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const KynReadError& error) {
            // The offset is the count of bytes really present, whichever field was being read.
            EXPECT_EQ(error.GetOffset(), size) << error.what();
            const std::string start = "data\\cut.kmf: ends at byte " + std::to_string(size);
            EXPECT_EQ(std::string(error.what()).rfind(start + " in submesh 0", 0), 0u)
                << error.what();
        }
    }
}

// About 400 KB of tracks of varying length, a third of them with scale, so
// that keyframe blocks straddle the window's refills; read from the file
// and written again, byte for byte.
TEST_F(ModelFileTest, AnimationsLargerThanTheReadWindow) {
    KynCoreAnimation animation;
    animation.duration = 10.0f;
    for (int t = 0; t < 40; ++t) {
        KynCoreTrack& track = animation.coreTracks.emplace_back();
        track.coreBoneId = t;
        // Gives 1 to 500 keyframes, never none: track 0 has 1, track 1 has 38, and track 27 has
        // 999 % 500 + 1 = 500.
        track.coreKeyframes.resize(size_t(t * 37 % 500 + 1));
        for (size_t k = 0; k < track.coreKeyframes.size(); ++k) {
            track.coreKeyframes[k].time = float(k) * 0.01f;
            track.coreKeyframes[k].translation = KynVector(float(t), float(k), 1.0f);
            // Beyond the first keyframe these are not unit length, so equal bytes also show that
            // loading does not normalize them.
            track.coreKeyframes[k].rotation = KynQuaternion(0.0f, float(k), 0.0f, 1.0f);
            // One scale is added for each keyframe, so the two lists of a scaled track stay
            // equally long; other tracks have an empty list.
            if (t % 3 == 0) track.keyframeScales.push_back(KynVector(1.0f, float(k), 2.0f));
        }
    }
    const std::vector<uint8_t> bytes = WriteCoreAnimation(animation);
    // Guards the test itself: a file that fits in the 262144-byte window would never cause a
    // refill.
    ASSERT_GT(bytes.size(), size_t{1} << 18);
    SaveFile("data\\large.kaf", bytes);
    EXPECT_EQ(WriteCoreAnimation(KynCoreAnimation("data\\large.kaf")), bytes);
}

// A file that is shorter than it was when its size was taken: the reads that
// cross the real end fail where it is.
TEST_F(ModelFileTest, FileShorterThanItsSize) {
    const std::vector<uint8_t> bytes = WriteCoreMesh(LargeMesh());
    SaveFile("data/cut.kmf", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 300000));
    // The stream is told the full size although the file holds only 300000 bytes, so checks
    // against the size pass and the shortage shows up only while reading.
    KynStream stream("data\\cut.kmf", std::fopen("data/cut.kmf", "rb"), bytes.size());
    uint8_t header[8];
    // Read expects a stream that is already past the header, as OpenModelFile would return it.
    stream.Read(header, sizeof header, "header");
    KynCoreMesh mesh;
    try {
        mesh.Read(stream);
        FAIL() << "read past the end";
    } catch (const KynReadError& error) {
        EXPECT_EQ(error.GetOffset(), 300000u);
        EXPECT_EQ(std::string(error.what())
                      .rfind("data\\cut.kmf: ends at byte 300000 in submesh 0, vertex ", 0),
                  0u)
            << error.what();
    }
    // A failed read leaves no half-filled submesh behind.
    EXPECT_TRUE(mesh.coreSubmeshes.empty());
    // The stream stays consistent after the failure: more reads fail too.
    std::vector<uint8_t> more(1 << 19);
    // One request is larger than the window and the next far smaller. The claimed size would allow
    // both, so they must fail because of the real end.
    EXPECT_THROW(stream.Read(more.data(), more.size(), "more"), KynReadError);
    EXPECT_THROW(stream.Read(more.data(), 100, "more"), KynReadError);
}

// A named pipe cannot tell its size; it is read whole, then parsed.
TEST_F(ModelFileTest, NamedPipe) {
#ifdef __EMSCRIPTEN__
    GTEST_SKIP() << "the pipe's writer needs a second thread, which WebAssembly builds lack";
#endif
    ASSERT_EQ(mkfifo("data/pipe.kmf", 0600), 0);
    const std::vector<uint8_t> bytes = WriteCoreMesh(LargeMesh());
    // Opening a pipe waits for the other end, and its buffer is smaller than this mesh, so writing
    // has to run beside the load. Joining before the load would wait forever.
    std::thread writer([&bytes] {
        std::ofstream pipe("data/pipe.kmf", std::ios::binary);
        pipe.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    });
    const KynCoreMesh mesh("data\\pipe.kmf");
    writer.join();
    EXPECT_EQ(WriteCoreMesh(mesh), bytes);
}

TEST(KynStreamTest, MessagesNameFileOffsetAndRecord) {
    // The counts lie at bytes 0, 4 and 8, and the data ends at 12.
    const std::vector<uint8_t> bytes = FileBytes().Int32(3).Int32(-2).Int32(1000).bytes;
    KynStream stream("data\\a.kmf", std::span<const uint8_t>(bytes));
    // The second argument is the least size of one element in bytes: 3 elements of 1 byte fit in
    // the 8 bytes left.
    EXPECT_EQ(stream.ReadCount("name length", 1), 3);
    try {
        stream.ReadCount("child count", 4);
        FAIL() << "negative count accepted";
    } catch (KynReadError& error) {
        error.AddRecord("bone", 2);
        EXPECT_STREQ(error.what(),
                     "data\\a.kmf: negative count -2 at byte 4 in bone 2, child count");
        // Points at the start of the bad count, not behind it. The count is still consumed, so the
        // next read gets the 1000 at byte 8.
        EXPECT_EQ(error.GetOffset(), 4u);
    }
    try {
        // 1000 elements of 32 bytes need 32000 bytes and none are left, so the count is refused
        // before anything could be allocated for it.
        stream.ReadCount("keyframe count", 32);
        FAIL() << "count beyond the file accepted";
    } catch (const KynReadError& error) {
        EXPECT_STREQ(error.what(),
                     "data\\a.kmf: ends at byte 12 in keyframe count (count 1000 at byte 8 needs "
                     "at least 32000 bytes, 0 left)");
    }
    try {
        int32_t value;
        stream.Read(&value, 4, "parent id");
        FAIL() << "read past the end";
    } catch (KynReadError& error) {
        // Records are added from the inside out, each going in front of the earlier ones: vertex
        // first, then submesh, reads as "submesh 2, vertex 17".
        error.AddRecord("vertex", 17);
        error.AddRecord("submesh", 2);
        EXPECT_STREQ(error.what(),
                     "data\\a.kmf: ends at byte 12 in submesh 2, vertex 17, parent id (needs 4 "
                     "more bytes)");
    }
}

}  // namespace
