// SPDX-License-Identifier: MIT
// Imported characters the whole way through: kynema-tool import run in a
// working folder, every file written validated, the configuration played,
// and the demo showing the character offscreen from that folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "demo_run.h"
#include "tool_run.h"

namespace {

namespace fs = std::filesystem;
using kyntooltest::ReadText;
using kyntooltest::RunTool;

// Changes the working folder for the object's lifetime.
class WorkingFolder {
  public:
    // The old folder is read in the initializer, before the body changes it. The working folder
    // belongs to the whole process, so objects of this class must nest like scopes.
    explicit WorkingFolder(const fs::path& folder) : previous_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~WorkingFolder() { fs::current_path(previous_); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

  private:
    fs::path previous_;
};

// Share of the view's pixels that differ from the clear colour (0, 0, 0.2),
// the overlays (slider, menu, logo) left out.
double DrawnShare(const demotest::Picture& shot) {
    struct Rect {
        int left, top, width, height;
    };
    // Left, top, width and height in pixels, the right and bottom edges excluded: the first
    // rectangle takes x 144 to 399 and y 320 to 351.
    const Rect overlays[] = {{144, 320, 256, 32}, {412, 100, 128, 256}, {0, 230, 128, 128}};
    long drawn = 0, open = 0;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            if (std::any_of(std::begin(overlays), std::end(overlays), [&](const Rect& r) {
                    return x >= r.left && x < r.left + r.width && y >= r.top &&
                           y < r.top + r.height;
                }))
                continue;
            ++open;
            const std::array<int, 3> p = shot.At(x, y);
            // The clear colour's blue of 0.2 is 51 in 8 bits (0.2 * 255). The comparison is exact,
            // so one level of difference in one channel already counts as drawn.
            if (!(p[0] == 0 && p[1] == 0 && p[2] == 51)) ++drawn;
        }
    }
    // A picture without a pixel outside the overlays gives 0 instead of a division by zero, which
    // the caller's lower bound then rejects.
    return open == 0 ? 0 : static_cast<double>(drawn) / static_cast<double>(open);
}

struct Shown {
    const char* file;
    const char* scale;  // the import's --scale: the tallest ones need one to fit the view
    bool binaryGltf;    // imported from a .glb that the reader's tools write from it
};

// GoogleTest prints the test parameter with this operator when a test fails.
std::ostream& operator<<(std::ostream& out, const Shown& shown) {
    return out << shown.file << (shown.binaryGltf ? " as .glb" : "");
}

class ImportedCharacterShown : public ::testing::TestWithParam<Shown> {};

TEST_P(ImportedCharacterShown, ValidatesPlaysAndShowsInTheDemo) {
    const kyntooltest::TempFolder work("import-demo");
    // Declared after the temporary folder, so it is destroyed first: the process has left the
    // folder before the folder's own object ends.
    const WorkingFolder inside(work.path());
    std::string source = std::string(ASSIMP_MODELS) + "/" + GetParam().file;
    if (GetParam().binaryGltf) {
        // The shell inherits the working folder, so model.glb lands in it, and the relative name
        // then serves as the import's source.
        const std::string command = "/usr/bin/assimp export '" + source + "' model.glb > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        source = "model.glb";
    }
    const auto imported = RunTool(
        KYNEMA_TOOL, {"import", "--name", "hero", "--scale", GetParam().scale, source, "out"},
        work.path());
    ASSERT_EQ(imported.status, 0) << imported.err;

    // The other files are found by extension because their names and number depend on the model. A
    // folder is listed in no fixed order, so only the .ksf has a fixed place.
    std::vector<std::string> validate = {"validate", "out/hero.ksf"};
    for (const auto& entry : fs::directory_iterator("out")) {
        const std::string extension = entry.path().extension().string();
        if (extension == ".kaf" || extension == ".kmf" || extension == ".krf")
            validate.push_back(entry.path().string());
    }
    const auto validated = RunTool(KYNEMA_TOOL, validate, work.path());
    EXPECT_EQ(validated.status, 0) << validated.out << validated.err;

    const auto played = RunTool(KYNEMA_TOOL, {"play", "out/hero.cfg"}, work.path(),
                                "blend 0 1 0\nupdate 0\nupdate 0.4\nlod 0.5\nmesh\n");
    ASSERT_EQ(played.status, 0) << played.err;
    // rfind from position 0 can match only at the start, so this is a "starts with" test: the
    // first mesh printed must begin with its vertex count.
    EXPECT_EQ(played.out.rfind("{\"meshes\":[[{\"vertexCount\":", 0), 0u);
    EXPECT_EQ(played.out.find("null"), std::string::npos) << "no position that is not finite";

    // The demo loads its first character from data/zorva.cfg in the working folder.
    fs::create_directories("data");
    // Only the configuration is copied. The data folder holds nothing else, so the files it names
    // must still be found where the import left them.
    fs::copy_file("out/hero.cfg", "data/zorva.cfg");
    const demotest::DemoRun run =
        demotest::RunDemo(ZORVA_DEMO, work.path(),
                          {"--frames", "30", "--fixed-step", "16", "--screenshot", "shot.png"});
    EXPECT_EQ(run.exitCode, 0);
    // The lines are joined so that the whole output can be searched and shown: the exit code alone
    // would not tell that the character failed to load.
    std::string output;
    for (const std::string& line : run.lines) output += line + "\n";
    EXPECT_EQ(output.find("Model initialization failed! (zorva)"), std::string::npos) << output;
    const double share = DrawnShare(demotest::ReadPNG(work.path() / "shot.png"));
    EXPECT_GT(share, 0.01) << "the character covers part of the view";
    EXPECT_LT(share, 0.95) << "and not all of it";
}

INSTANTIATE_TEST_SUITE_P(Models, ImportedCharacterShown,
                         ::testing::Values(Shown{"X/Testwuson.X", "1", false},
                                           Shown{"X/Testwuson.X", "1", true},
                                           Shown{"X/anim_test.x", "1", false},
                                           Shown{"FBX/huesitos.fbx", "0.5", false},
                                           Shown{"glTF2/simple_skin/simple_skin.gltf", "1", false},
                                           Shown{"Collada/duck.dae", "1", false}),
                         [](const ::testing::TestParamInfo<Shown>& info) {
                             // Test names may hold only letters, digits and underscores, and must
                             // differ. Testwuson.X is listed twice, so the .glb run gets a suffix:
                             // X_Testwuson_X and X_Testwuson_X_glb.
                             std::string name = info.param.file;
                             if (info.param.binaryGltf) name += ".glb";
                             for (char& c : name)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
