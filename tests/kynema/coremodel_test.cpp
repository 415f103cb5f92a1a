/*
 * Exercises a model from loading files by name to looking up a material by thread and set. The
 * fixture writes small good and bad files into a scratch folder before each test and collects the
 * error lines in a string. Animations, materials and meshes are refused until a skeleton is
 * loaded, so tests that need them load one first. Failures show up in three ways: a refused call
 * returns -1 or false, a bad header is recorded but still yields an object, and a damaged or
 * absent file throws.
 */
#include "kynema/coremodel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "fixtures.h"
#include "kynema/error.h"
#include "offline/writers.h"

namespace {

using kyntest::FileBytes;

// The scratch folder is a member, so it is already the working directory when SetUp writes its
// files, and it is removed only after TearDown.
class CoreModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KynError::SetOutput(output_);
        std::filesystem::create_directory("data");
        SaveFile("data\\a.ksf", FileBytes().Header(SkeletonFileMagic).Int32(0).bytes);
        SaveFile("data\\a.kaf", FileBytes().Header(AnimationFileMagic).Float(1).Int32(0).bytes);
        SaveFile("data\\a.kmf", FileBytes().Header(MeshFileMagic).Int32(0).bytes);
        KynCoreMaterial material;
        material.maps.push_back({"a.raw", 0});
        SaveFile("data\\a.krf", WriteCoreMaterial(material));
        // The header is complete but carries version 599, so the load has to stop at the version
        // check.
        SaveFile("data\\old.krf", FileBytes().Header(MaterialFileMagic, 599).bytes);
        // The count promises one submesh, but the file ends there, so reading the record runs out
        // of bytes.
        SaveFile("data\\short.kmf", FileBytes().Header(MeshFileMagic).Int32(1).bytes);
    }
    // KynError must let go of output_ before the fixture destroys that stream.
    void TearDown() override { KynError::SetOutput(std::cout); }

    // Picks the expected source from the code: 2 is expected from the model itself, other codes
    // from DKynema. A test for another code recorded by the model would need a change here.
    void ExpectRecorded(int code, int line) {
        EXPECT_EQ(KynError::GetLastErrorCode(), code);
        EXPECT_EQ(KynError::GetLastErrorFile(), code == 2 ? "coremodel.imp" : "DKynema");
        EXPECT_EQ(KynError::GetLastErrorLine(), line);
    }

    kyntest::ScratchFolder folder_;
    std::ostringstream output_;
    KynCoreModel core_{"dummy"};
};

TEST_F(CoreModelTest, LoadsNeedASkeleton) {
    struct Case {
        // The three loaders share one signature, so a member pointer lets a single loop cover
        // them; the recorded line tells which one refused.
        int (KynCoreModel::*load)(const std::string&);
        const char* file;
        int line;
    };
    for (const Case& c : {Case{&KynCoreModel::LoadCoreAnimation, "data\\a.kaf", 274},
                          Case{&KynCoreModel::LoadCoreMaterial, "data\\a.krf", 333},
                          Case{&KynCoreModel::LoadCoreMesh, "data\\a.kmf", 369}}) {
        EXPECT_EQ((core_.*c.load)(c.file), -1);
        ExpectRecorded(2, c.line);
        EXPECT_EQ(KynError::GetLastErrorText(), "");
    }
    EXPECT_EQ(
        core_.GetCoreAnimationCount() + core_.GetCoreMeshCount() + core_.GetCoreMaterialCount(), 0);
}

// Animations, materials and meshes are numbered separately from 0 in load order, so interleaved
// loads give 0, 0, 0, 1, 1. An object added directly takes the next id of its list, and an id
// outside the list yields a null pointer.
TEST_F(CoreModelTest, IdsFollowEachList) {
    EXPECT_EQ(core_.name, "dummy");
    EXPECT_TRUE(core_.LoadCoreSkeleton("data\\a.ksf"));
    ASSERT_NE(core_.GetCoreSkeleton(), nullptr);
    EXPECT_EQ(core_.LoadCoreMaterial("data\\a.krf"), 0);
    EXPECT_EQ(core_.LoadCoreAnimation("data\\a.kaf"), 0);
    EXPECT_EQ(core_.LoadCoreMesh("data\\a.kmf"), 0);
    EXPECT_EQ(core_.LoadCoreAnimation("data\\a.kaf"), 1);
    EXPECT_EQ(core_.LoadCoreMaterial("data\\a.krf"), 1);
    EXPECT_EQ(core_.GetCoreMaterial(1)->GetMapFilename(0), "a.raw");
    EXPECT_EQ(core_.GetCoreAnimation(1)->duration, 1.0f);
    EXPECT_EQ(core_.GetCoreMaterial(-1), nullptr);
    EXPECT_EQ(core_.GetCoreMesh(core_.GetCoreMeshCount()), nullptr);
    EXPECT_EQ(core_.GetCoreAnimation(2), nullptr);
    EXPECT_EQ(core_.AddCoreMesh(std::make_unique<KynCoreMesh>()), 1);
}

// A wrong magic records code 5 and a wrong version code 16, yet neither throws. The material still
// gets id 0, so a valid id alone does not show that the file's contents were read.
TEST_F(CoreModelTest, BadHeaderStillAddsAnEmptyObject) {
    core_.LoadCoreSkeleton("data\\a.kmf");  // a mesh given as the skeleton
    ExpectRecorded(5, 226);
    ASSERT_NE(core_.GetCoreSkeleton(), nullptr);
    EXPECT_TRUE(core_.GetCoreSkeleton()->coreBones.empty());
    EXPECT_EQ(core_.LoadCoreMaterial("data\\old.krf"), 0);
    ExpectRecorded(16, 232);
    EXPECT_EQ(core_.GetCoreMaterial(0)->GetMapCount(), 0);
}

// Here the exception leaves the load before anything joins a list, so the counts stay 0. The
// skeleton behaves differently: the one loaded first is already gone when its replacement fails.
TEST_F(CoreModelTest, DamagedFilesThrowAndAddNothing) {
    core_.LoadCoreSkeleton("data\\a.ksf");
    EXPECT_THROW(core_.LoadCoreMesh("data\\short.kmf"), KynReadError);
    EXPECT_THROW(core_.LoadCoreAnimation("data\\missing.kaf"), KynFileError);
    EXPECT_EQ(core_.GetCoreMeshCount(), 0);
    EXPECT_EQ(core_.GetCoreAnimationCount(), 0);
    // A failed skeleton load leaves the model without one.
    EXPECT_THROW(core_.LoadCoreSkeleton("data\\missing.ksf"), KynFileError);
    EXPECT_EQ(core_.GetCoreSkeleton(), nullptr);
}

TEST_F(CoreModelTest, MaterialThreadTable) {
    struct Step {
        char op;  // 'c' create, 's' set
        int thread, set, material;
        bool result;
    };
    struct Lookup {
        int thread, set, material;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<Lookup> lookups;
    };
    // Creating thread t leaves t + 1 table entries. Creating 2 right after 0 therefore fills index
    // 1 with an entry that has thread id 0 and no sets, and looking up thread 0 then gives -1.
    // Creating 1 after 3 cuts four entries to two, so setting thread 3 fails. Creating 0 again
    // keeps its first pair, set 0 to material 4, and drops set 1.
    const Case cases[] = {
        {"no threads", {}, {{0, 0, -1}}},
        {"new thread maps set 0 to material 0", {{'c', 0, 0, 0, true}}, {{0, 0, 0}, {0, 1, -1}}},
        {"set replaces and appends",
         {{'c', 0, 0, 0, true}, {'s', 0, 0, 5, true}, {'s', 0, 1, 3, true}},
         {{0, 0, 5}, {0, 1, 3}}},
        {"demo order: one thread per material",
         {{'c', 0, 0, 0, true},
          {'c', 1, 0, 0, true},
          {'c', 2, 0, 0, true},
          {'s', 1, 0, 1, true},
          {'s', 2, 0, 2, true},
          {'s', 4, 0, 0, false}},
         {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {4, 0, -1}}},
        {"a gap entry hides thread 0",
         {{'c', 0, 0, 0, true}, {'c', 2, 0, 0, true}},
         {{0, 0, -1}, {2, 0, 0}}},
        {"creating a lower thread drops the higher ones",
         {{'c', 3, 0, 0, true}, {'c', 1, 0, 0, true}, {'s', 3, 0, 1, false}},
         {{3, 0, -1}, {1, 0, 0}}},
        {"re-creating keeps only the first pair",
         {{'c', 0, 0, 0, true}, {'s', 0, 0, 4, true}, {'s', 0, 1, 6, true}, {'c', 0, 0, 0, true}},
         {{0, 0, 4}, {0, 1, -1}}},
        {"a negative thread changes nothing",
         {{'c', 0, 0, 0, true}, {'s', 0, 0, 8, true}, {'c', -1, 0, 0, false}},
         {{0, 0, 8}, {-1, 0, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new model per case keeps table entries from one case out of the next.
        KynCoreModel core("dummy");
        for (const Step& step : c.steps) {
            // Creating takes only the thread, so the set and material of a 'c' step are ignored.
            const bool result = step.op == 'c'
                                    ? core.CreateCoreMaterialThread(step.thread)
                                    : core.SetCoreMaterialId(step.thread, step.set, step.material);
            EXPECT_EQ(result, step.result) << step.op << " " << step.thread;
        }
        for (const Lookup& lookup : c.lookups) {
            EXPECT_EQ(core.GetCoreMaterialId(lookup.thread, lookup.set), lookup.material)
                << lookup.thread << ", " << lookup.set;
        }
    }
}

TEST_F(CoreModelTest, SettingAMissingThreadIsRecorded) {
    for (int t = 0; t < 3; ++t) core_.CreateCoreMaterialThread(t);
    // Taken before the failing call to show that setting a material never adds the thread it could
    // not find.
    const auto before = core_.coreMaterialThreads.size();
    EXPECT_FALSE(core_.SetCoreMaterialId(4, 0, 0));
    ExpectRecorded(2, 524);
    EXPECT_EQ(core_.coreMaterialThreads.size(), before);
    ASSERT_EQ(core_.coreMaterialThreads.size(), 3u);
    EXPECT_EQ(core_.coreMaterialThreads[2].threadId, 2);
    // The table grows from three entries to six, which leaves indexes 3 and 4 as gaps.
    core_.CreateCoreMaterialThread(5);
    EXPECT_EQ(core_.coreMaterialThreads[4].threadId, 0);  // a gap entry
    EXPECT_TRUE(core_.coreMaterialThreads[4].sets.empty());
}

}  // namespace
