// SPDX-License-Identifier: MIT
// kynema-tool import end to end: progress lines, files that validate and
// play, the options, and refusals that leave nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gltf_fixture.h"
#include "tool_run.h"

namespace {

using kyntooltest::ReadText;
using kyntooltest::RunTool;
using kyntooltest::TempFolder;
namespace fs = std::filesystem;

// The build supplies this folder as a string literal. It must be an absolute path without a
// closing slash: cases append texts such as "/invalid/empty.x", and the crash test takes a source
// that does not start with '/' for a name in its own folder.
const std::string kModels = ASSIMP_MODELS;

// Each test gets a fresh temporary folder holding one source scene, so tests can create outputs
// beside it without meeting another test's files.
class ImportTool : public ::testing::Test {
  protected:
    ImportTool() {
        scene = (folder.path() / "scene.gltf").string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before any test starts the tool on the file.
        std::ofstream(scene, std::ios::binary) << importtest::FixtureGltf();
    }
    // Takes the arguments by value because it puts the subcommand in front of them; a caller can
    // go on using its own list. Options have to come before the two folder arguments in the lists
    // the tests pass, as they do on the command line.
    kyntooltest::ToolResult Import(std::vector<std::string> args) {
        args.insert(args.begin(), "import");
        return RunTool(KYNEMA_TOOL, args, folder.path());
    }
    // The names in `dir`, sorted.
    static std::vector<std::string> Names(const fs::path& dir) {
        std::vector<std::string> names;
        // The iterator throws when `dir` does not exist, so a caller asserts success first or
        // creates the folder itself.
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        // Directory order is unspecified, and the expected lists are literals. Sorting is by byte,
        // so capitals come first: "Idle.kaf" stands before "scene.cfg".
        std::sort(names.begin(), names.end());
        return names;
    }
    TempFolder folder{"kynema-import"};
    std::string scene;
};

TEST_F(ImportTool, WritesFilesThatValidateAndPlay) {
    const std::string out = (folder.path() / "out").string();
    const auto result = Import({scene, out});
    // The steps below read the written files, so a failed import ends the test here with the
    // tool's own error text.
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char* line :
         {"import: read ", "import: skeleton: 6 bones, 1 roots",
          "import: mesh: 2 source meshes, 2 submeshes, 8 vertices",
          "import: animations: 2 animations, ", "import: materials: 2 materials, 1 textures",
          "import: wrote 8 files into "})
        EXPECT_NE(result.err.find(line), std::string::npos) << line << "\n" << result.err;
    // The eight files of the progress line: two animations, the configuration, mesh and skeleton,
    // two materials and one texture. Comparing the whole list also catches a stray file.
    EXPECT_EQ(Names(out),
              (std::vector<std::string>{"Idle.kaf", "Walk.kaf", "scene.cfg", "scene.kmf",
                                        "scene.ksf", "skin.krf", "tiles.raw", "wood.krf"}));
    // The skeleton goes into the same validate run as the files that refer to its bones. The
    // configuration and the raw texture stay out, since the run takes model files.
    std::vector<std::string> models = {out + "/scene.ksf"};
    for (const char* file : {"Idle.kaf", "Walk.kaf", "scene.kmf", "skin.krf", "wood.krf"})
        models.push_back(out + "/" + file);
    models.insert(models.begin(), "validate");
    const auto validate = RunTool(KYNEMA_TOOL, models, folder.path());
    EXPECT_EQ(validate.status, 0) << validate.out << validate.err;
    // Blends in animation 1 at full weight without a fade. The update of 0 comes first because the
    // first update after a blend only sets up the cycle; the update of 0.5 then moves it on.
    const auto play = RunTool(KYNEMA_TOOL, {"play", out + "/scene.cfg"}, folder.path(),
                              "blend 1 1 0\nupdate 0\nupdate 0.5\nmesh\nbones\n");
    ASSERT_EQ(play.status, 0) << play.err;
    // Searching backwards from position 0 can match at position 0 alone, so this checks how the
    // output starts. The mesh line must be first, and the bones line is then looked for after a
    // line end.
    EXPECT_EQ(play.out.rfind("{\"meshes\":[[{\"vertexCount\":", 0), 0u) << play.out;
    EXPECT_NE(play.out.find("\n{\"bones\":[{"), std::string::npos);
    const std::string config = ReadText(out + "/scene.cfg");
    // The configuration must name its folder in full and with a closing slash. The leading line
    // end in the searched text makes sure the key starts a line.
    EXPECT_NE(config.find("\npath=" + out + "/\n"), std::string::npos) << config;
}

TEST_F(ImportTool, OptionsChooseNameAnimationsInfluencesAndLevelOfDetail) {
    const std::string out = (folder.path() / "hero").string();
    const auto result =
        Import({"--name", "hero", "--animation", "Idle", "--no-lod", "--max-influences", "1",
                "--scale", "0.5", "--fps", "10", scene, out});
    ASSERT_EQ(result.status, 0) << result.err;
    // Seven files instead of eight, because Walk.kaf was not chosen. The given name replaces
    // "scene" in the configuration, mesh and skeleton, while animations, materials and the texture
    // keep theirs.
    EXPECT_EQ(Names(out), (std::vector<std::string>{"Idle.kaf", "hero.cfg", "hero.kmf", "hero.ksf",
                                                    "skin.krf", "tiles.raw", "wood.krf"}));
    EXPECT_NE(result.err.find("lod: none"), std::string::npos) << result.err;
    const auto dump = RunTool(KYNEMA_TOOL, {"dump", out + "/hero.kmf"}, folder.path());
    ASSERT_EQ(dump.status, 0) << dump.err;
    // The search has no closing delimiter, so it rejects any level-of-detail count whose first
    // digit is 1, such as 1 or 12.
    EXPECT_EQ(dump.out.find("\"lodCount\":1"), std::string::npos);
    // Influences are the JSON objects that begin with boneId, so this text appears only where one
    // influence follows another within a vertex. The next vertex begins with collapseId and does
    // not match.
    EXPECT_EQ(dump.out.find("},{\"boneId\""), std::string::npos) << "one influence per vertex";
    // A Z-up source keeps its axes: the skeleton differs from the Y-up one's.
    const std::string up = (folder.path() / "up").string();
    ASSERT_EQ(Import({"--name", "hero", "--up", "z", "--scale", "0.5", scene, up}).status, 0);
    // Differs from the import above in its axis alone. The first import also had other animation,
    // detail and influence options, so the equality below shows as well that those do not reach
    // the skeleton file.
    ASSERT_EQ(Import({"--name", "hero", "--up", "y", "--scale", "0.5", scene, up + "y"}).status, 0);
    EXPECT_EQ(ReadText(up + "y/hero.ksf"), ReadText(out + "/hero.ksf")) << "y is the default";
    EXPECT_NE(ReadText(up + "/hero.ksf"), ReadText(out + "/hero.ksf"));
}

// A bone turning under a non-uniform scale: by default the scale is the
// bones' own (version-700 skeleton); --no-scale bakes it as the version-600
// files need and says what they cannot hold; --optimize leaves it whole.
TEST_F(ImportTool, NoScaleWritesFilesWithoutScale) {
    importtest::FixtureOptions stretched;
    // A scale of 3 on one axis only makes the parent's scale non-uniform, which is what the
    // turning arm below it needs to trigger the warning.
    stretched.hipsScaleY = 3;
    const std::string source = (folder.path() / "stretched.gltf").string();
    std::ofstream(source, std::ios::binary) << importtest::FixtureGltf(stretched);
    const std::string warning = "bone 'arm' turns under a non-uniform scale";
    struct Case {
        std::vector<std::string> options;
        bool warns;
        int version;
    };
    for (const Case& c : {Case{{}, false, 700}, Case{{"--no-scale"}, true, 600}}) {
        // The folder names matter later: "kept" holds the unbaked import whose Walk.kaf is
        // compared with the optimised one at the end.
        const std::string out = (folder.path() / (c.warns ? "baked" : "kept")).string();
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--name", "s", source, out});
        const auto result = Import(args);
        ASSERT_EQ(result.status, 0) << result.err;
        // Compares two booleans, so the default import fails the test if it warns, just as the
        // baked one fails if it does not.
        EXPECT_EQ(result.err.find(warning) != std::string::npos, c.warns) << result.err;
        const std::string skeleton = ReadText(out + "/s.ksf");
        // Guards the byte reads below, which would run past the end of a shorter file.
        ASSERT_GE(skeleton.size(), 8u);
        // The version is stored low byte first after the four magic bytes. For 700 the bytes are
        // 0xBC and 0x02, giving 188 + 512. Without the casts a signed char would turn 0xBC into a
        // negative number and spoil the result.
        EXPECT_EQ(static_cast<uint8_t>(skeleton[4]) | static_cast<uint8_t>(skeleton[5]) << 8,
                  c.version);
    }
    // The optimiser does not measure scale: a character with scale keeps its keyframes.
    const auto optimized =
        Import({"--optimize", "0.01", "--name", "s", source, (folder.path() / "o").string()});
    ASSERT_EQ(optimized.status, 0) << optimized.err;
    EXPECT_NE(optimized.err.find("optimize Walk.kaf: kept whole (the character has scale"),
              std::string::npos)
        << optimized.err;
    // A byte comparison with the import made without --optimize: "kept whole" has to mean an
    // identical file, not merely the same number of keys.
    EXPECT_EQ(ReadText((folder.path() / "o/Walk.kaf").string()),
              ReadText((folder.path() / "kept/Walk.kaf").string()));
}

// Sets the working folder and HOME for the tool's runs, and puts them back.
class Surroundings {
  public:
    // Both old values are saved in the initialiser list, before the body changes anything. An
    // unset HOME is held as empty text, since a std::string cannot be built from a null pointer.
    Surroundings(const fs::path& working, const fs::path& home)
        : working_(fs::current_path()), home_(std::getenv("HOME") ? std::getenv("HOME") : "") {
        fs::current_path(working);
        setenv("HOME", home.c_str(), 1);
    }
    // Runs at the end of the test body, before the fixture removes its temporary folder, so the
    // process is no longer standing in a folder about to be deleted.
    ~Surroundings() {
        fs::current_path(working_);
        setenv("HOME", home_.c_str(), 1);
    }

  private:
    fs::path working_;
    std::string home_;
};

// Only a folder that an earlier import wrote is replaced, and only its files
// go; every other target keeps all it holds.
TEST_F(ImportTool, ForceReplacesOnlyAnEarlierImportsFolder) {
    const fs::path work = folder.path() / "work", home = folder.path() / "home",
                   source = folder.path() / "source";
    for (const fs::path& dir : {work, home, source}) fs::create_directories(dir);
    // The source gets a folder of its own so that one case can name that folder as the target
    // without also hitting the rules for the working or home folder.
    fs::copy_file(scene, source / "scene.gltf");
    std::ofstream(work / "notes.txt") << "mine";
    std::ofstream(home / "notes.txt") << "mine";
    std::ofstream(folder.path() / "file.txt") << "mine";
    const fs::path earlier = folder.path() / "earlier";
    // A real import, because the cases below need folders that differ from a replaceable one in a
    // single respect.
    ASSERT_EQ(Import({scene, earlier.string()}).status, 0);
    const fs::path extra = folder.path() / "extra", nested = folder.path() / "nested",
                   foreign = folder.path() / "foreign";
    // Without the recursive option this copies the files directly in the folder, which is enough
    // because an import writes no subfolders.
    fs::copy(earlier, extra);
    std::ofstream(extra / "notes.txt") << "mine";
    fs::copy(earlier, nested);
    fs::create_directories(nested / "sub");
    fs::create_directories(foreign);
    // Has the name of an import's configuration but not its content, so a check by file name alone
    // would wrongly accept this folder.
    std::ofstream(foreign / "scene.cfg") << "scale=1\n";
    fs::create_directory_symlink(earlier, folder.path() / "link");
    struct Case {
        std::string target;
        const char* reason;
        fs::path kept;  // a file that must still be there
    };
    // The targets "." and ".." are resolved against the working folder, so they mean `work` and
    // the fixture's folder once the surroundings are set below. The link case watches a file
    // behind the link, and the nested case one that an import wrote, to show that a refusal does
    // not delete part of a folder.
    const Case cases[] = {
        {".", "will not replace the working folder", work / "notes.txt"},
        {"..", "will not replace a folder that holds the working folder", work / "notes.txt"},
        {home.string(), "will not replace the home folder", home / "notes.txt"},
        {source.string(), "will not replace the folder that holds the source",
         source / "scene.gltf"},
        {(folder.path() / "file.txt").string(), "is not a folder", folder.path() / "file.txt"},
        {(folder.path() / "link").string(), "is a symbolic link", earlier / "scene.cfg"},
        {extra.string(), "holds 'notes.txt', which its configuration does not name",
         extra / "notes.txt"},
        {nested.string(), "holds 'sub', which no import writes", nested / "Walk.kaf"},
        {foreign.string(), "is not a configuration an import wrote", foreign / "scene.cfg"},
    };
    const Surroundings surroundings(work, home);
    for (const Case& c : cases) {
        const auto result = Import({"--force", (source / "scene.gltf").string(), c.target});
        // Status 1 is a refusal of a well-formed command; wrong arguments give 2.
        EXPECT_EQ(result.status, 1) << c.target << "\n" << result.err;
        EXPECT_NE(result.err.find(c.target + ": "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
        EXPECT_TRUE(fs::exists(c.kept)) << c.target;
        EXPECT_EQ(result.err.find("import: read"), std::string::npos) << "refused before reading";
    }
    // Without --force an existing folder is refused as it is.
    const auto exists = Import({scene, earlier.string()});
    EXPECT_EQ(exists.status, 1);
    EXPECT_NE(exists.err.find(earlier.string() + ": exists already (--force replaces it)"),
              std::string::npos)
        << exists.err;
    // The earlier import, replaced by one of fewer animations: its other file goes too.
    const auto forced = Import({"--force", "--animation", "Idle", scene, earlier.string()});
    ASSERT_EQ(forced.status, 0) << forced.err;
    // Walk.kaf, written by the first import, is gone: the folder is replaced, not written over
    // file by file.
    EXPECT_EQ(Names(earlier),
              (std::vector<std::string>{"Idle.kaf", "scene.cfg", "scene.kmf", "scene.ksf",
                                        "skin.krf", "tiles.raw", "wood.krf"}));
    // Looks beside the target, not inside it, for entries with the temporary name part, after both
    // the refused runs and the successful one.
    for (const std::string& name : Names(folder.path()))
        EXPECT_EQ(name.find(".import-"), std::string::npos) << name << " left behind";
}

TEST_F(ImportTool, BadInputIsRefusedAndLeavesNothingBehind) {
    struct Case {
        std::string source;
        const char* message;
    };
    // An empty message is found in any text, so those cases check the status, the prefix and the
    // clean folder but leave the wording open.
    const Case cases[] = {
        {kModels + "/invalid/empty.x", "too small"},
        {kModels + "/invalid/malformed.obj", ""},
        {kModels + "/invalid/empty.obj", ""},
        {kModels + "/glTF2/IndexOutOfRange/IndexOutOfRange.gltf", "out of range"},
        {kModels + "/glTF2/IndexOutOfRange/AllIndicesOutOfRange.gltf", ""},
        {kModels + "/glTF2/RecursiveNodes/RecursiveNodes.gltf", "recursive"},
        {(folder.path() / "missing.gltf").string(), ""},
    };
    // The target lies alone in its own folder, so an empty listing shows that neither the output
    // nor a temporary neighbour was left.
    const fs::path parent = folder.path() / "parent";
    fs::create_directories(parent);
    for (const Case& c : cases) {
        const auto result = Import({c.source, (parent / "out").string()});
        EXPECT_EQ(result.status, 1) << c.source;
        // The error text must begin with this line, so no progress may be printed ahead of it.
        EXPECT_EQ(result.err.rfind("kynema-tool import: " + c.source + ": ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_TRUE(Names(parent).empty()) << c.source;
    }
}

// A scene reader that crashes, runs out of memory or hangs takes only its
// child process with it: the tool names the file and the cause, exits 1 and
// leaves nothing behind. A sanitizer's own handling of a crash would hide
// the signal, so it is told to let crashes happen.
TEST_F(ImportTool, AReaderThatDiesOrHangsIsReportedAndLeavesNothingBehind) {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    // Added after the inherited options, separated by colons. The text is copied before setenv
    // runs, because setenv may invalidate the pointer that getenv returned.
    const std::string options =
        std::string(sanitizer ? sanitizer : "") + ":handle_segv=0:handle_abort=0:abort_on_error=1";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    importtest::FixtureOptions unbound;
    unbound.inverseBinds = false;
    const fs::path sources = folder.path() / "sources";
    fs::create_directories(sources);
    std::ofstream(sources / "unbound.gltf") << importtest::FixtureGltf(unbound);
    std::ofstream(sources / "deep.gltf") << importtest::DeepChainGltf(40000);
    // The solid's name is made of a byte that is not valid UTF-8 and a control character. They
    // come back in the error message, which must show them as the escapes \xff and \x01.
    std::ofstream(sources / "name.stl") << "solid \xff\x01\nfacet \xfe\n";
    // Opening a FIFO for reading blocks until a writer opens it, and none ever does. That gives a
    // dependable hang without a large input, ended by the half-second limit.
    ASSERT_EQ(mkfifo((sources / "waits.obj").c_str(), 0600), 0);
    struct Case {
        std::string source;
        std::vector<std::string> limits;
        std::string message;
    };
    // The crash messages stop at the opening bracket, so the test does not depend on which signal
    // ends the reader.
    std::vector<Case> cases = {
        {"unbound.gltf", {}, "the scene reader crashed (signal "},
        {"deep.gltf", {}, "the scene reader crashed (signal "},
        {"waits.obj", {"--time-limit", "0.5"}, "took longer than 0.5 s"},
        {"name.stl", {}, "Validation failed: The mesh \\xff\\x01 contains no vertices"},
    };
#if !defined(__SANITIZE_ADDRESS__)
    // A sanitizer's allocator reports running out of memory in its own way.
    cases.push_back({kModels + "/invalid/OutOfMemory.off",
                     {"--memory-limit", "256"},
                     "ran out of memory (limit 256 MB)"});
#endif
    const fs::path parent = folder.path() / "parent";
    fs::create_directories(parent);
    for (Case& c : cases) {
        // Plain names are files made above; the model collection's path is absolute and stays as
        // it is. The loop variable is a non-const reference because the full path is needed again
        // in the expected message.
        if (c.source[0] != '/') c.source = (sources / c.source).string();
        std::vector<std::string> args = c.limits;
        args.insert(args.end(), {c.source, (parent / "out").string()});
        const auto result = Import(args);
        EXPECT_EQ(result.status, 1) << c.source << "\n" << result.err;
        EXPECT_NE(result.err.find("kynema-tool import: " + c.source + ": " + c.message),
                  std::string::npos)
            << result.err;
        // The raw bytes of the STL name must not reach the terminal, even though their escaped
        // form is expected.
        EXPECT_EQ(result.err.find_first_of("\x01\xfe\xff"), std::string::npos) << result.err;
        EXPECT_TRUE(Names(parent).empty()) << c.source;
    }
}

TEST_F(ImportTool, WrongArgumentsAreUsageErrors) {
    const std::string out = (folder.path() / "out").string();
    // Covers too few and too many folders, values outside their range, fractions where whole
    // numbers are needed, "nan", an unknown axis, an option without its value and an unknown
    // option.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {scene},
        {scene, out, "extra"},
        {"--scale", "-1", scene, out},
        {"--scale", "big", scene, out},
        {"--fps", "0", scene, out},
        {"--max-influences", "1.5", scene, out},
        {"--memory-limit", "0", scene, out},
        {"--memory-limit", "1.5", scene, out},
        {"--time-limit", "0", scene, out},
        {"--time-limit", "nan", scene, out},
        {"--up", "x", scene, out},
        {"--name"},
        {"--bogus", scene, out},
    };
    for (const auto& args : cases) {
        const auto result = Import(args);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_NE(result.err.find("usage: kynema-tool import"), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(out));
    }
    // The command itself is well formed, and only the scene's content shows that the name is
    // wrong, so this is status 1 and not a usage error.
    const auto missing = Import({"--animation", "Swim", scene, out});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no animation named 'Swim'"), std::string::npos) << missing.err;
}

}  // namespace
