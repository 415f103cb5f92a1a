#include "kynema/modelfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "fixtures.h"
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
    void TearDown() override { KynError::SetOutput(std::cout); }

    kyntest::ScratchFolder folder_;
    std::ostringstream output_;
};

// A skeleton file with no bones, the header given.
std::vector<uint8_t> EmptySkeleton(uint32_t magic, int32_t version) {
    return FileBytes().Header(magic, version).Int32(0).bytes;
}

TEST_F(ModelFileTest, HeaderChecks) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int code;  // 0: accepted
        int line;
    };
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
        KynError::RecordError(0, "", -1, "");
        std::unique_ptr<KynStream> stream = OpenModelFile("data\\f.ksf", SkeletonFileMagic);
        EXPECT_EQ(stream != nullptr, c.code == 0);
        EXPECT_EQ(KynError::GetLastErrorCode(), c.code);
        if (c.code != 0) {
            EXPECT_EQ(KynError::GetLastErrorFile(), "DKynema");
            EXPECT_EQ(KynError::GetLastErrorLine(), c.line);
            EXPECT_EQ(KynError::GetLastErrorText(), "data\\f.ksf");
        } else {
            EXPECT_EQ(stream->GetPosition(), 8u);
        }
    }
}

TEST_F(ModelFileTest, ConsoleLineForAnOldSkeleton) {
    SaveFile("data\\a", EmptySkeleton(SkeletonFileMagic, 599));
    KynCoreSkeleton skeleton("data\\a");
    EXPECT_EQ(output_.str(), "DKynema (232) \u00ABIncompatible file version\u00BB data\\a\n");
    EXPECT_TRUE(skeleton.coreBones.empty());
}

TEST_F(ModelFileTest, RecordKeepsTheFailureAfterASuccess) {
    SaveFile("data\\bad.ksf", EmptySkeleton(MeshFileMagic, 600));
    SaveFile("data\\good.ksf", EmptySkeleton(SkeletonFileMagic, 600));
    KynCoreSkeleton bad("data\\bad.ksf");
    KynCoreSkeleton good("data\\good.ksf");
    EXPECT_EQ(KynError::GetLastErrorCode(), 5);
    EXPECT_EQ(KynError::GetLastErrorText(), "data\\bad.ksf");
}

TEST_F(ModelFileTest, WindowsStyleNamesOpenNestedFolders) {
    std::filesystem::create_directories("data/zorva");
    SaveFile("data/zorva/body.ksf", EmptySkeleton(SkeletonFileMagic, 600));
    EXPECT_NE(OpenModelFile("data\\zorva\\body.ksf", SkeletonFileMagic), nullptr);
}

TEST_F(ModelFileTest, MissingOrShortFilesThrowAndRecordNothing) {
    KynError::RecordError(0, "", -1, "");
    output_.str("");
    try {
        OpenModelFile("data\\missing.ksf", SkeletonFileMagic);
        FAIL() << "no exception";
    } catch (const KynFileError& error) {
        EXPECT_NE(std::string(error.what()).find("data\\missing.ksf"), std::string::npos);
    }
    SaveFile("data\\short.ksf", {'K', 'S', 'F', 0, 0x58, 0x02, 0});
    EXPECT_THROW(OpenModelFile("data\\short.ksf", SkeletonFileMagic), KynReadError);
    EXPECT_EQ(KynError::GetLastErrorCode(), 0);
    EXPECT_EQ(output_.str(), "");
}

TEST(KynStreamTest, MessagesNameFileOffsetAndRecord) {
    const std::vector<uint8_t> bytes = FileBytes().Int32(3).Int32(-2).Int32(1000).bytes;
    KynStream stream("data\\a.kmf", std::span<const uint8_t>(bytes));
    EXPECT_EQ(stream.ReadCount("name length", 1), 3);
    try {
        stream.ReadCount("child count", 4);
        FAIL() << "negative count accepted";
    } catch (KynReadError& error) {
        error.AddRecord("bone", 2);
        EXPECT_STREQ(error.what(), "data\\a.kmf: negative count -2 at byte 4 in bone 2, child count");
        EXPECT_EQ(error.GetOffset(), 4u);
    }
    try {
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
        error.AddRecord("vertex", 17);
        error.AddRecord("submesh", 2);
        EXPECT_STREQ(error.what(),
                     "data\\a.kmf: ends at byte 12 in submesh 2, vertex 17, parent id (needs 4 "
                     "more bytes)");
    }
}

}  // namespace
