// SPDX-License-Identifier: MIT
// kynema-tool optimize end to end: a character in, a smaller character out
// that loads on its own and poses within the tolerance of the original.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "kynema/kynema.h"
#include "offline/optimize.h"
#include "offline/writers.h"
#include "tool_run.h"

namespace {

using kyntooltest::ReadText;
using kyntooltest::RunTool;
using kyntooltest::TempFolder;

// A three-bone arm 1.8 tall swinging at 120 keys a second, a material and
// its texture, the files in a subfolder of the configuration's.
class OptimizeToolTest : public ::testing::Test {
  protected:
    // Writes the character through the library's own writers. The configuration sits one level
    // above the model files, so the tool has to follow the path line to find them.
    OptimizeToolTest() {
        const std::string dir = folder.path().string() + "/";
        std::filesystem::create_directories(dir + "files");
        KynCoreSkeleton skeleton;
        for (int b = 0; b < 3; ++b) {
            skeleton.coreBones.emplace_back(&skeleton);
            KynCoreBone& bone = skeleton.coreBones.back();
            bone.name = "bone" + std::to_string(b);
            // Gives the root parent -1 and each later bone the one before it, a simple chain.
            bone.parentId = b - 1;
            if (b < 2) bone.childIds = {b + 1};
            // The offsets along z add up to 0 + 0.9 + 0.9 = 1.8, the height from which the default
            // tolerance and distance follow.
            bone.translation = KynVector(0, 0, b == 0 ? 0.0f : 0.9f);
            bone.rotation = KynQuaternion(0, 0, 0, 1);
        }
        skeleton.rootCoreBoneIds = {0};
        SaveFile(dir + "files/arm.ksf", WriteCoreSkeleton(skeleton));
        KynCoreAnimation swing;
        swing.duration = 1.0f;
        for (int b = 0; b < 3; ++b) {
            KynCoreTrack track;
            track.coreBoneId = b;
            // Both ends are included, so a track has 121 keys and the three tracks 363, the count
            // the tool must report.
            for (int k = 0; k <= 120; ++k) {
                KynCoreKeyframe key;
                key.time = static_cast<float>(k / 120.0);
                // One full swing of 0.4 radians in the second; adding the bone's number shifts the
                // phase, so the bones do not move alike.
                const double angle = 0.4 * std::sin(2 * M_PI * key.time + b);
                // A turn by `angle` about x is the quaternion (sin(angle/2), 0, 0, cos(angle/2)).
                key.rotation =
                    KynQuaternion(float(std::sin(angle / 2)), 0, 0, float(std::cos(angle / 2)));
                // The keys repeat the bone's rest offset, so the translation stays constant and
                // only the rotation carries motion.
                key.translation = skeleton.coreBones[b].translation;
                track.coreKeyframes.push_back(key);
            }
            swing.coreTracks.push_back(track);
        }
        SaveFile(dir + "files/swing.kaf", WriteCoreAnimation(swing));
        KynCoreMaterial material;
        material.maps.resize(1);
        material.maps[0].filename = "skin.raw";
        SaveFile(dir + "files/skin.krf", WriteCoreMaterial(material));
        const uint8_t pixel[3] = {1, 2, 3};
        // A single three-channel pixel is enough: the texture has to be copied unchanged, not
        // shown.
        SaveFile(dir + "files/skin.raw", WriteRawTexture(1, 1, 3, pixel));
        config = dir + "arm.cfg";
        std::ofstream(config, std::ios::binary)
            << "scale=1\npath=" << dir
            << "files/\nskeleton=arm.ksf\nanimation=swing.kaf\nmaterial=skin.krf\n";
    }

    TempFolder folder{"kynema-tool-optimize-test"};
    std::string config;
};

TEST_F(OptimizeToolTest, WritesAReducedCharacterThatLoadsOnItsOwn) {
    const std::string out = (folder.path() / "out").string();
    const auto result = RunTool(KYNEMA_TOOL, {"optimize", config, out}, folder.path());
    ASSERT_EQ(result.status, 0) << result.err;
    // The report goes to the error stream, leaving standard output empty.
    EXPECT_EQ(result.out, "");
    // tolerance 1.8 * 5.6e-5, distance 1.8 / 18
    EXPECT_NE(result.err.find("optimize: tolerance 0.0001008, distance 0.1"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("optimize: swing.kaf: keys 363 -> "), std::string::npos)
        << result.err;
    // The raw size follows from the keys: 363 of 32 bytes (time, translation, rotation) make
    // 11616, and 16 bytes of file header and 8 for each of the three tracks make 11656.
    EXPECT_NE(result.err.find(", bytes 11656 -> "), std::string::npos) << result.err;

    const std::string dir = folder.path().string() + "/files/";
    // Only the animation may change; the skeleton, material and texture must be copied byte for
    // byte.
    for (const char* name : {"arm.ksf", "skin.krf", "skin.raw"})
        EXPECT_EQ(ReadText(out + "/" + name), ReadText(dir + name)) << name;
    EXPECT_LT(std::filesystem::file_size(out + "/swing.kaf"),
              std::filesystem::file_size(dir + "swing.kaf"));

    // The copy names only its own files, even from a folder that holds the
    // original ones.
    std::filesystem::rename(dir, folder.path() / "moved");
    const KynCharacter reduced(out + "/arm.cfg");
    EXPECT_TRUE(reduced.GetProblems().empty());
    const KynCoreSkeleton skeleton(out + "/arm.ksf");
    const KynCoreAnimation raw((folder.path() / "moved" / "swing.kaf").string());
    const KynCoreAnimation& optimized = *reduced.GetCoreModel()->GetCoreAnimation(0);
    // Checked together with the error below: fewer keys alone could come from dropping motion, and
    // a small error alone from reducing nothing.
    EXPECT_LT(CountKeyframes(optimized), CountKeyframes(raw));
    // Measures with the tool's default distance, 1.8 / 18 = 0.1, against its default tolerance,
    // 1.8 * 5.6e-5 = 0.0001008.
    EXPECT_LE(MeasureAnimationError(skeleton, raw, optimized, 0.1f).worst, 1.8 * 5.6e-5);
}

TEST_F(OptimizeToolTest, AbsoluteToleranceAndDistance) {
    const std::string out = (folder.path() / "out").string();
    // Given values are used as they are, not scaled by the character's height, and the error is
    // then measured at that same distance of 0.5.
    const auto loose =
        RunTool(KYNEMA_TOOL, {"optimize", "--tolerance", "0.01", "--distance", "0.5", config, out},
                folder.path());
    ASSERT_EQ(loose.status, 0) << loose.err;
    EXPECT_NE(loose.err.find("optimize: tolerance 0.01, distance 0.5"), std::string::npos);
    const KynCoreSkeleton skeleton(out + "/arm.ksf");
    const KynCoreAnimation raw(folder.path().string() + "/files/swing.kaf");
    const KynCoreAnimation optimized(out + "/swing.kaf");
    EXPECT_LE(MeasureAnimationError(skeleton, raw, optimized, 0.5f).worst, 0.01);
}

TEST_F(OptimizeToolTest, QuantizedTracksReadDumpAndValidate) {
    const std::string out = (folder.path() / "out").string();
    const auto result =
        RunTool(KYNEMA_TOOL, {"optimize", "--quantize", config, out}, folder.path());
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string file = out + "/swing.kaf";
    const std::string raw = folder.path().string() + "/files/swing.kaf";
    // Quantizing must make the file smaller than a quarter of the raw one, under 2914 bytes for
    // the 11656 here.
    EXPECT_LT(std::filesystem::file_size(file) * 4, std::filesystem::file_size(raw));

    const auto info = RunTool(KYNEMA_TOOL, {"info", file}, folder.path());
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("animation file, version 900 (packed compact tracks), "),
              std::string::npos)
        << info.out;
    EXPECT_EQ(RunTool(KYNEMA_TOOL, {"validate", file}, folder.path()).out, file + ": ok\n");
    const auto dump = RunTool(KYNEMA_TOOL, {"dump", file}, folder.path());
    EXPECT_EQ(dump.status, 0);
    // Dump must unpack the compact keys into the same JSON form as plain ones, and the root's zero
    // translation must come back as exact zeros.
    EXPECT_NE(dump.out.find(R"({"time":0,"translation":[0,0,0],"rotation":[)"), std::string::npos)
        << dump.out;

    const KynCoreSkeleton skeleton(out + "/arm.ksf");
    // Quantizing adds rounding of its own, yet the total error has to stay within the same
    // tolerance as without it.
    EXPECT_LE(
        MeasureAnimationError(skeleton, KynCoreAnimation(raw), KynCoreAnimation(file), 0.1f).worst,
        1.8 * 5.6e-5);
    // Optimised again, a compact file keeps its version: 900 as written,
    // and 800 (key times in full) as an earlier optimize wrote it.
    const std::string again = (folder.path() / "again").string();
    // Run without --quantize on purpose: the input file alone must decide that the output is
    // compact.
    ASSERT_EQ(RunTool(KYNEMA_TOOL, {"optimize", out + "/arm.cfg", again}, folder.path()).status, 0);
    EXPECT_NE(
        RunTool(KYNEMA_TOOL, {"info", again + "/swing.kaf"}, folder.path()).out.find("version 900"),
        std::string::npos);
    // Overwrites the optimised clip with one in the older compact form, so that the next run over
    // the same configuration starts from version 800.
    SaveFile(out + "/swing.kaf", WriteCompactAnimation(QuantizeAnimation(KynCoreAnimation(raw))));
    const std::string older = (folder.path() / "older").string();
    ASSERT_EQ(RunTool(KYNEMA_TOOL, {"optimize", out + "/arm.cfg", older}, folder.path()).status, 0);
    EXPECT_NE(
        RunTool(KYNEMA_TOOL, {"info", older + "/swing.kaf"}, folder.path()).out.find("version 800"),
        std::string::npos);
}

TEST_F(OptimizeToolTest, AClipNamedOnSeveralLinesIsMadeOnce) {
    // As an import names its one clip for every slot of the demo.
    std::ofstream(config, std::ios::app) << "animation=swing.kaf\n";
    const std::string out = (folder.path() / "out").string();
    const auto result = RunTool(KYNEMA_TOOL, {"optimize", config, out}, folder.path());
    ASSERT_EQ(result.status, 0) << result.err;
    const size_t report = result.err.find("optimize: swing.kaf: ");
    EXPECT_NE(report, std::string::npos) << result.err;
    // Looks for a second report after the first. If the first is absent, npos + 1 wraps round to
    // 0, so that failure is reported by the check above alone.
    EXPECT_EQ(result.err.find("optimize: swing.kaf: ", report + 1), std::string::npos)
        << result.err;
    const KynCharacter reduced(out + "/arm.cfg");
    EXPECT_TRUE(reduced.GetProblems().empty());
    // The clip is processed once, but both configuration lines survive, so ids that count on the
    // number of lines stay valid.
    EXPECT_EQ(reduced.GetAnimationIds().size(), 2u);
}

TEST_F(OptimizeToolTest, ExitCodes) {
    const std::string out = (folder.path() / "out").string();
    // Status 2 stands for wrong arguments and 1 for a command that is well formed but cannot be
    // carried out.
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "optimize");
        return RunTool(KYNEMA_TOOL, args, folder.path()).status;
    };
    EXPECT_EQ(run({"--help"}), 0);
    EXPECT_EQ(run({config}), 2);
    EXPECT_EQ(run({"--tolerance", "-1", config, out}), 2);
    EXPECT_EQ(run({"--distance", "nan", config, out}), 2);
    EXPECT_EQ(run({"--quick", config, out}), 2);
    EXPECT_EQ(run({config + ".missing", out}), 1);
    // The order from here matters: this run creates the folder that makes the next one fail and
    // that --force then replaces.
    EXPECT_EQ(run({config, out}), 0);
    EXPECT_EQ(run({config, out}), 1);  // exists already
    EXPECT_EQ(run({"--force", config, out}), 0);
}

#ifdef KYNEMA_TOOL_IMPORT
TEST(ImportOptimizeTest, ImportedAnimationsAreReducedWithinTheTolerance) {
    TempFolder folder("kynema-tool-import-optimize-test");
    const std::string source = std::string(ASSIMP_MODELS) + "/X/Testwuson.X";
    const std::string raw = (folder.path() / "raw").string();
    const std::string reduced = (folder.path() / "reduced").string();
    // An import without reduction gives the reference against which keys and pose error of the
    // second import are measured.
    ASSERT_EQ(RunTool(KYNEMA_TOOL, {"import", source, raw}, folder.path()).status, 0);
    const auto result =
        RunTool(KYNEMA_TOOL, {"import", "--optimize", "0.01", source, reduced}, folder.path());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("import: optimize Wuson_Walk.kaf: keys 3368 -> "), std::string::npos)
        << result.err;
    EXPECT_EQ(ReadText(raw + "/Testwuson.ksf"), ReadText(reduced + "/Testwuson.ksf"));
    const KynCoreSkeleton skeleton(raw + "/Testwuson.ksf");
    const KynCoreAnimation before(raw + "/Wuson_Walk.kaf");
    const KynCoreAnimation after(reduced + "/Wuson_Walk.kaf");
    // Asks for a real reduction: of the 3368 keys reported, fewer than 1684 may remain.
    EXPECT_LT(CountKeyframes(after), CountKeyframes(before) / 2);
    EXPECT_LE(
        MeasureAnimationError(skeleton, before, after, DefaultDistance(RestPoseHeight(skeleton)))
            .worst,
        0.01);
    // A negative tolerance is a usage error, tried on a target of its own so that an existing
    // folder cannot be the cause of the failure.
    EXPECT_EQ(
        RunTool(KYNEMA_TOOL, {"import", "--optimize", "-1", source, reduced + "2"}, folder.path())
            .status,
        2);
}
#endif

}  // namespace
