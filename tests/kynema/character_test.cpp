// SPDX-License-Identifier: MIT
// The character loader: the configuration file's line rules, the scale value,
// where the named files are looked for, and how failures are reported.
#include "kynema/character.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "kynema/kynema.h"
#include "offline/writers.h"
#include "tolerance.h"

namespace {

namespace fs = std::filesystem;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Runs one reader until Next returns false and keeps the pairs in reading order. A list rather
// than a map, so that repeated keys and empty keys stay visible to the comparison.
Pairs ReadAll(const std::string& text) {
    std::istringstream input(text);
    KynConfigReader reader(input);
    Pairs pairs;
    std::string key;
    std::string value;
    while (reader.Next(key, value)) pairs.emplace_back(key, value);
    return pairs;
}

struct LineCase {
    const char* what;
    // A std::string because the Ctrl-Z cases are joined from two pieces. In one literal, \x1A
    // followed by b=2 would be read as the single hex escape \x1Ab.
    std::string text;
    Pairs expected;
};

TEST(ConfigReader, LineRules) {
    // A CR ends a line and takes one more character with it, whatever that is, except Ctrl-Z. So
    // "a=1\rXb=2" loses the X and still gives b=2, while "a=1\r\r\nb=2" loses the second CR and
    // leaves the LF to end an empty line, which is skipped.
    const LineCase cases[] = {
        {"LF ends a line", "scale=2\npath=x\n", {{"scale", "2"}, {"path", "x"}}},
        {"CR LF is one line end", "a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
        {"last line without a line end", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
        {"a lone CR swallows the next character", "a=1\rXb=2\n", {{"a", "1"}, {"b", "2"}}},
        {"CR CR LF: the second CR is dropped, the LF ends an empty line",
         "a=1\r\r\nb=2",
         {{"a", "1"}, {"b", "2"}}},
        {"LF CR LF: an empty line in between", "a=1\n\r\nb=2", {{"a", "1"}, {"b", "2"}}},
        {"CR at the end of the file", "a=1\r", {{"a", "1"}}},
        {"Ctrl-Z ends the file", std::string("a=1\n\x1A") + "b=2\n", {{"a", "1"}}},
        {"Ctrl-Z inside a line", std::string("a=1\x1A") + "b=2\n", {{"a", "1"}}},
        {"Ctrl-Z after a CR is not swallowed", std::string("a=1\r\x1A") + "b=2", {{"a", "1"}}},
        {"empty lines are skipped", "\n\n\na=1\n\n", {{"a", "1"}}},
        {"comments only at the very first character", "#a=1\n #b=2\n", {{" #b", "2"}}},
        {"nothing is trimmed", " scale = 1 \n", {{" scale ", " 1 "}}},
        {"the key ends at the first '='", "k=v=w\n", {{"k", "v=w"}}},
        {"a line without '=' has an empty key", "noequals\n", {{"", "noequals"}}},
        {"an empty key before '='", "=x\n", {{"", "x"}}},
        {"bytes above 127 are kept", "\xE9t\xE9=\xFF\xFE\n", {{"\xE9t\xE9", "\xFF\xFE"}}},
        {"an empty file", "", {}},
    };
    for (const LineCase& c : cases) EXPECT_EQ(ReadAll(c.text), c.expected) << c.what;
}

TEST(ConfigReader, LinesUpToTheLimit) {
    // "mesh=" takes 5 characters, so this value makes a line of exactly kKynConfigLineLimit
    // characters, the longest one accepted.
    const std::string value(kKynConfigLineLimit - 5, 'v');
    EXPECT_EQ(ReadAll("mesh=" + value), (Pairs{{"mesh", value}}));
    // One character more is refused with its line, read no further than the limit.
    std::istringstream input("a=1\n\nmesh=" + value + "v" + std::string(1 << 20, 'v'));
    KynConfigReader reader(input);
    std::string key;
    std::string text;
    ASSERT_TRUE(reader.Next(key, text));
    try {
        reader.Next(key, text);
        ADD_FAILURE() << "a line over the limit was read";
    } catch (const KynConfigLineTooLong& error) {
        EXPECT_EQ(error.GetLine(), 3);
        // The 5 here is the length of "a=1\n\n", the bytes before the long line. One character
        // past the limit may be read, since that is what shows the line to be too long. The
        // megabyte of text behind it must stay unread.
        EXPECT_LE(static_cast<std::size_t>(input.tellg()), 5 + kKynConfigLineLimit + 1);
    }
}

TEST(ConfigReader, LineNumbersCountSkippedLinesAndOneLineEndEach) {
    std::istringstream input("# comment\r\n\r\na=1\rXb=2\n\nc=3");
    KynConfigReader reader(input);
    std::string key;
    std::string value;
    std::vector<int> lines;
    while (reader.Next(key, value)) lines.push_back(reader.GetLineNumber());
    EXPECT_EQ(lines, (std::vector<int>{3, 4, 6}));
}

TEST(ParseFloat, DigitsAndDecimalPoints) {
    // An empty text is 0, and a point may stand first or last. With two points the digits are all
    // kept and the last point places the fraction: "1.2.5" has the digits 125 with one of them
    // after the last point, so 12.5.
    const std::pair<const char*, float> cases[] = {
        {"", 0.0f},     {"2", 2.0f},      {"0.75", 0.75f}, {"12.5", 12.5f}, {"7.", 7.0f},
        {".25", 0.25f}, {"1.2.5", 12.5f}, {"0.1", 0.1f},   {"007", 7.0f},   {"1.000", 1.0f},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_FLOAT_EXACT(KynParseFloat(text), expected) << text;
}

// Signs, blanks, exponents and a decimal comma all throw, so a scale in a configuration cannot be
// negative. The message is the same for every text and ends in a blank; callers that want the bad
// value shown must add it themselves.
TEST(ParseFloat, RejectsEveryOtherCharacter) {
    for (const char* text : {"-1", "+1", " 1", "1 ", "1e5", "1,5", "x"}) {
        try {
            KynParseFloat(text);
            // Reached only when KynParseFloat returned; without it an accepted text would pass the
            // test silently.
            ADD_FAILURE() << "accepted " << text;
        } catch (const KynInvalidFloat& error) {
            EXPECT_STREQ(error.what(), "Invalide float value ") << text;
        }
    }
}

// 400 nines are far above the largest float, about 3.4e38. The result is infinity and not an
// exception, so a caller that needs a finite number has to check for it.
TEST(ParseFloat, HugeDigitStringsOverflowToInfinity) {
    EXPECT_TRUE(std::isinf(KynParseFloat(std::string(400, '9'))));
}

// A two-bone character in <scratch>/chars/hero/: skeleton body.ksf, animations
// walk.kaf and wave.kaf, one mesh, two materials; hero.cfg in <scratch>/chars
// names them with the path chars\hero\ (relative to the scratch folder).
class CharacterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // From here on the library's error lines go to the fixture's own stream, so that tests can
        // check what was printed or that nothing was.
        KynError::SetOutput(errors);
        hero = scratch.Path() / "chars" / "hero";
        fs::create_directories(hero);
        fs::create_directories(scratch.Path() / "elsewhere");

        KynCoreSkeleton skeleton;
        skeleton.coreBones.emplace_back(&skeleton);
        skeleton.coreBones.emplace_back(&skeleton);
        skeleton.coreBones[0].name = "root";
        // The link between the bones is stored on both sides: the root lists bone 1 as a child and
        // the hand names bone 0 as its parent. Both have to be changed together.
        skeleton.coreBones[0].childIds = {1};
        skeleton.coreBones[1].name = "hand";
        skeleton.coreBones[1].parentId = 0;
        skeleton.rootCoreBoneIds = {0};
        Save("body.ksf", WriteCoreSkeleton(skeleton));
        KynCoreAnimation animation;
        animation.duration = 1.0f;
        Save("walk.kaf", WriteCoreAnimation(animation));
        Save("wave.kaf", WriteCoreAnimation(animation));
        KynCoreMesh mesh;
        mesh.coreSubmeshes.resize(2);
        // Submesh 1 uses material thread 1, so it draws with the second material while submesh 0
        // keeps the default thread.
        mesh.coreSubmeshes[1].coreMaterialThreadId = 1;
        Save("body.kmf", WriteCoreMesh(mesh));
        KynCoreMaterial material;
        Save("skin.krf", WriteCoreMaterial(material));
        // The colour tells cloth.krf from skin.krf: a test that reads red 1 and alpha 4 from a
        // renderer knows that it got the second material.
        material.diffuseColor = {1, 2, 3, 4};
        Save("cloth.krf", WriteCoreMaterial(material));
    }
    // The errors stream is a member and dies with the fixture, so the output must be pointed
    // elsewhere before that; otherwise the library would go on writing to a destroyed stream.
    void TearDown() override { KynError::SetOutput(std::cout); }

    // The name may contain a folder, as in sub/jump, but that folder has to exist already. Needs
    // hero, so SetUp assigns it before the first Save.
    void Save(const std::string& name, const std::vector<uint8_t>& bytes) {
        SaveFile((hero / name).string(), bytes);
    }

    // chars/hero.cfg with the given text; returns its name relative to the scratch folder.
    std::string Config(const std::string& text) {
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before a character opens the file. Each call replaces the previous text, and binary
        // mode keeps the line ends as the test wrote them. The returned name works only while the
        // working folder is the scratch folder.
        std::ofstream(scratch.Path() / "chars" / "hero.cfg", std::ios::binary) << text;
        return "chars\\hero.cfg";
    }

    // The order of the lines matters: the skeleton comes before the animations and the mesh, which
    // are refused without one. The materials get their ids in line order, skin.krf 0 and cloth.krf
    // 1.
    static constexpr const char* kFull =
        "scale=2.5\npath=chars\\hero\\\nskeleton=body.ksf\nanimation=walk.kaf\n"
        "animation=wave.kaf\nmesh=body.kmf\nmaterial=skin.krf\nmaterial=cloth.krf\n";

    kyntest::ScratchFolder scratch;
    fs::path hero;
    std::ostringstream errors;
};

TEST_F(CharacterTest, LoadsEveryFileAndWiresOneThreadPerMaterial) {
    std::vector<std::string> progress;
    const KynCharacter character(Config(kFull), [&](const std::string& key, const std::string& v) {
        progress.push_back(key + " " + v);
    });
    // The callback hears of the lines that name a file, in file order and with the value as
    // written. The scale and path lines are not reported.
    EXPECT_EQ(progress, (std::vector<std::string>{"skeleton body.ksf", "animation walk.kaf",
                                                  "animation wave.kaf", "mesh body.kmf",
                                                  "material skin.krf", "material cloth.krf"}));
    const KynCoreModel& core = *character.GetCoreModel();
    ASSERT_NE(core.GetCoreSkeleton(), nullptr);
    EXPECT_EQ(core.GetCoreSkeleton()->coreBones.size(), 2u);
    EXPECT_EQ(core.GetCoreAnimationCount(), 2);
    EXPECT_EQ(core.GetCoreMeshCount(), 1);
    // Thread j in set 0 holds material j: each material line gets a thread of its own, so a
    // submesh picks its material by the thread id stored in the mesh.
    for (int j = 0; j < 2; ++j) EXPECT_EQ(core.GetCoreMaterialId(j, 0), j);
    EXPECT_FLOAT_EXACT(character.GetScale(), 2.5f);
    EXPECT_EQ(character.GetPath(), "chars\\hero\\");
    EXPECT_EQ(character.GetAnimationIds(), (std::vector<int>{0, 1}));
    EXPECT_TRUE(character.GetProblems().empty());
    EXPECT_EQ(errors.str(), "");

    // The instance wears set 0: submesh 1 (thread 1) draws in the second material's colour.
    const std::unique_ptr<KynModel> model = character.CreateModel();
    KynRenderer& renderer = *model->GetRenderer();
    ASSERT_EQ(renderer.GetMeshCount(), 1);
    ASSERT_TRUE(renderer.BeginRendering());
    // Mesh 0, submesh 1. The colour read below belongs to this selection, which is made between
    // BeginRendering and EndRendering.
    ASSERT_TRUE(renderer.SelectMeshSubmesh(0, 1));
    KynColor diffuse;
    renderer.GetDiffuseColor(diffuse);
    EXPECT_EQ(diffuse.red, 1);
    EXPECT_EQ(diffuse.alpha, 4);
    renderer.EndRendering();
}

// An animation's name is its file name without folder and extension, so sub\jump is found as
// "jump", and asking for "walk.kaf" gives -1 like any unknown name.
TEST_F(CharacterTest, AnimationsByName) {
    fs::create_directories(hero / "sub");
    // A file without an extension, to show that the name is then kept whole.
    Save("sub/jump", WriteCoreAnimation(KynCoreAnimation()));
    const KynCharacter character(
        Config("path=chars\\hero\\\nanimation=walk.kaf\nskeleton=body.ksf\nanimation=walk.kaf\n"
               "animation=wave.kaf\nanimation=sub\\jump\n"));
    const std::pair<const char*, int> cases[] = {
        {"walk", 0},  // the first walk line came before the skeleton and loaded nothing
        {"wave", 1}, {"jump", 2}, {"walk.kaf", -1}, {"", -1}, {"idle", -1},
    };
    for (const auto& [name, id] : cases) EXPECT_EQ(character.GetAnimationId(name), id) << name;
    // The names list has an entry for each animation line, even the one that loaded nothing. A
    // position in it is therefore not an animation id: "wave" stands at position 2 but has id 1.
    EXPECT_EQ(character.GetAnimationNames(),
              (std::vector<std::string>{"walk", "walk", "wave", "jump"}));
}

TEST_F(CharacterTest, NamesAreLookedForInTheWorkingFolderThenBesideTheConfiguration) {
    const std::string heroFolder = hero.string() + "/";
    // Something of the same name in the working folder comes first.
    std::ofstream(scratch.Path() / "elsewhere" / "local.kaf") << "x";
    // One byte is enough, as the file is only looked for and never loaded.
    std::ofstream(hero / "local.kaf") << "x";
    struct Case {
        const char* what;
        const char* cwd;     // relative to the scratch folder
        std::string config;  // absolute, so that every working folder reaches it
        std::string path;
        std::string name;
        std::string expected;
    };
    const std::string config = (scratch.Path() / "chars" / "hero.cfg").string();
    // In the second case chars\hero\body.ksf does not exist below elsewhere, and the configuration
    // lies in chars, so the name is found from the folder above chars. In the third case
    // hero\body.ksf is found from chars itself. A name found nowhere comes back as written, so
    // that an error message can show it.
    const Case cases[] = {
        {"found against the working folder: as written", ".", config, "chars\\hero\\", "body.ksf",
         "chars\\hero\\body.ksf"},
        {"a path written for the folder above the configuration's", "elsewhere", config,
         "chars\\hero\\", "body.ksf", heroFolder + "body.ksf"},
        {"a path relative to the configuration's folder", "elsewhere", config, "hero\\", "body.ksf",
         (scratch.Path() / "chars" / "hero\\body.ksf").string()},
        {"no path: beside the configuration", "elsewhere", (hero / "x.cfg").string(), "",
         "body.ksf", heroFolder + "body.ksf"},
        {"the working folder wins", "elsewhere", (hero / "x.cfg").string(), "", "local.kaf",
         "local.kaf"},
        {"an absolute name as it is", "elsewhere", config, heroFolder, "body.ksf",
         heroFolder + "body.ksf"},
        {"found nowhere: as written", "elsewhere", config, "chars\\hero\\", "none.ksf",
         "chars\\hero\\none.ksf"},
    };
    for (const Case& c : cases) {
        fs::current_path(scratch.Path() / c.cwd);
        // The configuration names body.ksf in each case, whichever name is looked up afterwards,
        // because a character without a skeleton cannot be built. The temporary stream closes
        // here, before the file is opened for reading.
        std::ofstream(c.config, std::ios::binary) << "path=" << c.path << "\nskeleton=body.ksf\n";
        std::ifstream input(c.config, std::ios::binary);
        // With a stream given, the second argument is what tells the character where the
        // configuration lies, and so where to look beside it.
        const KynCharacter character(input, c.config);
        const std::string resolved = character.ResolveFilename(c.name);
        // A relative expectation means that the name must come back unchanged, so it is compared
        // as text. An absolute one is compared as a normalized path.
        if (fs::path(c.expected).is_absolute()) {
            // A file found elsewhere: its folder may be spelt with '\' or '/'.
            EXPECT_EQ(fs::path(NativePath(resolved)).lexically_normal(),
                      fs::path(NativePath(c.expected)).lexically_normal())
                << c.what << ": " << resolved;
        } else {
            EXPECT_EQ(resolved, c.expected) << c.what;
        }
    }
    // A whole character loads from another working folder.
    fs::current_path(scratch.Path() / "elsewhere");
    // The returned name is dropped because it is relative to the scratch folder and would not be
    // found from elsewhere; the absolute name is used instead. The call also replaces the text
    // that the loop left in hero.cfg.
    Config(kFull);
    const KynCharacter character((scratch.Path() / "chars" / "hero.cfg").string());
    EXPECT_EQ(character.GetCoreModel()->GetCoreMaterialCount(), 2);
}

TEST_F(CharacterTest, FailuresNameTheFileAndTheLine) {
    std::vector<uint8_t> cut = WriteCoreMesh(KynCoreMesh());
    // Two bytes short, the file can be opened but ends too soon, which is a different failure from
    // the missing none.kmf though both are reported as FileNotLoaded.
    cut.resize(cut.size() - 2);
    Save("cut.kmf", cut);
    struct Case {
        const char* what;
        std::string text;
        KynCharacterError::Kind kind;
        int line;
        std::string key;
        std::string message;
    };
    const std::string start = "path=chars\\hero\\\nskeleton=body.ksf\n";
    const Case cases[] = {
        {"unknown key", start + "# note\ncolour=red\n", KynCharacterError::UnknownKey, 4, "colour",
         "chars\\hero.cfg line 4: unknown key 'colour'"},
        {"a blank before the key", " scale=1\n", KynCharacterError::UnknownKey, 1, " scale",
         "chars\\hero.cfg line 1: unknown key ' scale'"},
        {"no '='", "mesh\n", KynCharacterError::UnknownKey, 1, "",
         "chars\\hero.cfg line 1: unknown key ''"},
        {"bad scale", "scale=-1\n", KynCharacterError::InvalidScale, 1, "scale",
         "chars\\hero.cfg line 1: scale '-1': Invalide float value "},
        {"missing file", start + "mesh=none.kmf\n", KynCharacterError::FileNotLoaded, 3, "mesh",
         "chars\\hero.cfg line 3: cannot open chars\\hero\\none.kmf: No such file or directory"},
        {"truncated file", start + "mesh=cut.kmf\n", KynCharacterError::FileNotLoaded, 3, "mesh",
         "chars\\hero.cfg line 3: chars\\hero\\cut.kmf: "},
        {"a line too long", start + "mesh=" + std::string(kKynConfigLineLimit, 'x') + "\n",
         KynCharacterError::LineTooLong, 3, "", "chars\\hero.cfg line 3: line too long"},
        {"no skeleton", "scale=2\npath=chars\\hero\\\n", KynCharacterError::NoSkeleton, 0, "",
         "chars\\hero.cfg: names no skeleton"},
        {"an empty file", "", KynCharacterError::NoSkeleton, 0, "",
         "chars\\hero.cfg: names no skeleton"},
    };
    for (const Case& c : cases) {
        try {
            const KynCharacter character(Config(c.text));
            ADD_FAILURE() << c.what << " loaded";
        } catch (const KynCharacterError& error) {
            EXPECT_EQ(error.GetKind(), c.kind) << c.what;
            EXPECT_EQ(error.GetFilename(), "chars\\hero.cfg") << c.what;
            EXPECT_EQ(error.GetLine(), c.line) << c.what;
            EXPECT_EQ(error.GetKey(), c.key) << c.what;
            // Compared as a prefix, because the truncated file's message goes on after the file
            // name with text that this test does not fix.
            EXPECT_EQ(std::string(error.what()).substr(0, c.message.size()), c.message) << c.what;
        }
    }
    try {
        const KynCharacter character("chars\\nobody.cfg");
        ADD_FAILURE() << "a missing configuration loaded";
    } catch (const KynCharacterError& error) {
        EXPECT_EQ(error.GetKind(), KynCharacterError::CannotOpen);
        EXPECT_STREQ(error.what(), "chars\\nobody.cfg: cannot open the configuration file");
    }
    // These failures are reported through the exception alone: nothing may have been printed to
    // the library's output.
    EXPECT_EQ(errors.str(), "");
}

TEST_F(CharacterTest, FilesTheLibraryRefusesAreProblemsNotFailures) {
    std::vector<uint8_t> wrong = WriteCoreAnimation(KynCoreAnimation());
    // Spoils the first byte of the file's magic, so the file opens but is not recognized as an
    // animation.
    wrong[0] = 'X';
    Save("wrong.kaf", wrong);
    const KynCharacter character(
        Config("path=chars\\hero\\\nmesh=body.kmf\nskeleton=body.ksf\nanimation=wrong.kaf\n"
               "animation=walk.kaf\n"));
    // Neither refusal throws; the constructor goes on with the next line. The mesh is a problem
    // because of where its line stands, the animation because of its contents.
    EXPECT_EQ(character.GetProblems(),
              (std::vector<std::string>{
                  "chars\\hero.cfg line 2: body.kmf: Invalid handle as argument",
                  "chars\\hero.cfg line 4: wrong.kaf: Invalid file format",
              }));
    // The mesh line came before the skeleton: only the animation's file was refused.
    EXPECT_EQ(character.GetRefusedFiles(),
              (std::vector<std::string>{"chars\\hero.cfg line 4: wrong.kaf: Invalid file format"}));
    // The library printed its own lines; the refused animation is there, empty.
    EXPECT_NE(errors.str().find("wrong.kaf"), std::string::npos) << errors.str();
    EXPECT_EQ(character.GetCoreModel()->GetCoreMeshCount(), 0);
    // The refused animation still takes id 0, so walk.kaf gets 1. An animation line before the
    // skeleton, by contrast, takes no id at all.
    EXPECT_EQ(character.GetAnimationIds(), (std::vector<int>{0, 1}));
}

// The instances CreateModel makes keep the character's core model alive:
// whatever order a user destroys the character and its instances in, every
// instance goes on playing and rendering (AddressSanitizer sees any read of
// freed core data).
TEST_F(CharacterTest, InstancesOutliveTheirCharacterInAnyOrder) {
    // Plays both animations and reads the second material through the
    // renderer: the instance reads the core model's animations, mesh and
    // materials.
    auto use = [](KynModel& model) {
        KynMixer& mixer = *model.GetMixer();
        EXPECT_TRUE(mixer.BlendCycle(0, 1.0f, 0.0f));
        EXPECT_TRUE(mixer.ExecuteAction(1, 0.0f, 0.0f));
        model.Update(0.25f);
        // The cycle runs at full weight with no delay, so the duration is that of walk.kaf, 1
        // second.
        EXPECT_EQ(mixer.GetCycleDuration(), 1.0f);
        KynRenderer& renderer = *model.GetRenderer();
        // A failed ASSERT returns from this lambda only; the loops below go on with the next
        // instance.
        ASSERT_TRUE(renderer.BeginRendering());
        ASSERT_TRUE(renderer.SelectMeshSubmesh(0, 1));
        KynColor diffuse;
        renderer.GetDiffuseColor(diffuse);
        EXPECT_EQ(diffuse.alpha, 4);
        renderer.EndRendering();
    };
    using Models = std::vector<std::unique_ptr<KynModel>>;
    // The make function puts its instances into models and lets its characters die on return, so
    // the instances are all that is left when use runs.
    struct Order {
        const char* what;
        std::function<void(const std::string& config, Models& models)> make;
    };
    const Order orders[] = {
        {"the character destroyed first",
         [](const std::string& config, Models& models) {
             const KynCharacter character(config);
             models.push_back(character.CreateModel());
         }},
        {"moved, then both characters destroyed",
         [](const std::string& config, Models& models) {
             KynCharacter character(config);
             models.push_back(character.CreateModel());
             // From here on only moved may be asked for instances. The one made before the move
             // has to keep working as well.
             const KynCharacter moved(std::move(character));
             models.push_back(moved.CreateModel());
         }},
        {"another character assigned over it",
         [](const std::string& config, Models& models) {
             KynCharacter character(config);
             models.push_back(character.CreateModel());
             // The first instance was made from the core model that this assignment replaces, the
             // second comes from the new one, so the two no longer share core data.
             character = KynCharacter(config);
             models.push_back(character.CreateModel());
         }},
        {"an instance of the caller's own on the shared core model",
         [](const std::string& config, Models& models) {
             // The temporary character is destroyed at the end of this statement, which leaves
             // core as the holder of the core model.
             std::shared_ptr<KynCoreModel> core = KynCharacter(config).GetSharedCoreModel();
             models.push_back(std::make_unique<KynModel>(core));
             // Gives up the caller's share, so that the model's own share has to keep the core
             // data alive.
             core.reset();
             // A model built directly has neither mesh nor materials on it, while CreateModel's
             // instances come with both. use needs mesh 0 and set 0.
             models.back()->GetRenderer()->AttachMesh(0);
             models.back()->SetMaterialSet(0);
         }},
    };
    for (const Order& order : orders) {
        SCOPED_TRACE(order.what);
        Models models;
        order.make(Config(kFull), models);
        for (const auto& model : models) use(*model);
        // Where two instances were made, the second must survive the destruction of the first.
        // Where only one was made, the loop below has nothing left to do.
        models.erase(models.begin());  // one instance before the other
        for (const auto& model : models) use(*model);
    }
}

}  // namespace
