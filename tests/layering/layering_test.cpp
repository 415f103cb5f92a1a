// SPDX-License-Identifier: MIT
#include "layering.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A small tree of the ordered folders, made in a temporary folder, with
// one file planted in it.
class FixtureTree {
  public:
    FixtureTree() {
        // mkdtemp needs the six trailing X's and overwrites them in place, hence a mutable string
        // rather than a literal.
        std::string pattern = (fs::temp_directory_path() / "layering-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        for (const char* header : {"kynema/math.h", "kynema/model.h", "kynema/internal/lanes.h",
                                   "codecs/png.h", "components/WinGL.h", "components/RawTexture.h",
                                   "platform/Forms.h", "offline/writer.h", "demo/Model.h"})
            Write(header, "#pragma once\n");
    }
    ~FixtureTree() { fs::remove_all(root_); }

    // The path is relative to the root. An existing file of that name is replaced.
    void Write(const std::string& file, const std::string& text) {
        // An ofstream creates no folders, so the parents come first; folders already there are
        // left as they are.
        fs::create_directories((root_ / file).parent_path());
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // CheckTree reads it.
        std::ofstream(root_ / file) << text;
    }
    const fs::path& root() const { return root_; }

  private:
    fs::path root_;
};

struct Case {
    const char* file;
    // Carries its own quotes or angle brackets, because the form decides how the name is looked
    // up.
    const char* include;
    // The description of the one violation, or "" for an include in order.
    const char* violation;
};

TEST(Layering, EachIncludeIsJudgedByTheFolderOrder) {
    // The closing "(this is ...)" appears when the name resolves to a file in the tree: <SDL.h>
    // resolves to none, so its message ends with the rule's text. "internal/lanes.h" is found
    // beside kynema/mixer.h and becomes kynema/internal/lanes.h, so the shorter spelling is caught
    // too.
    const Case cases[] = {
        // The codecs include nothing of ours but themselves.
        {"codecs/png.cpp", "\"codecs/png.h\"", ""},
        {"codecs/png.cpp", "<zlib.h>", ""},
        {"codecs/png.cpp", "\"kynema/math.h\"",
         "codecs/png.cpp:2: #include \"kynema/math.h\": codecs/ includes nothing else of ours "
         "(this is kynema/)"},
        {"codecs/png.cpp", "<kynema/math.h>",
         "codecs/png.cpp:2: #include <kynema/math.h>: codecs/ includes nothing else of ours "
         "(this is kynema/)"},
        // The library: itself and the standard library.
        {"kynema/model.cpp", "<vector>", ""},
        {"kynema/model.cpp", "\"kynema/internal/lanes.h\"", ""},
        {"kynema/internal/skin.cpp", "<immintrin.h>", ""},
        {"kynema/model.cpp", "<SDL.h>",
         "kynema/model.cpp:2: #include <SDL.h>: the library includes only itself and the "
         "standard library"},
        {"kynema/model.cpp", "\"components/WinGL.h\"",
         "kynema/model.cpp:2: #include \"components/WinGL.h\": the library includes only itself "
         "and the standard library (this is components/)"},
        // Its public headers never include its internal ones, however named.
        {"kynema/mixer.h", "\"kynema/internal/lanes.h\"",
         "kynema/mixer.h:2: #include \"kynema/internal/lanes.h\": a public header never includes "
         "kynema/internal/, which is not installed"},
        {"kynema/mixer.h", "\"internal/lanes.h\"",
         "kynema/mixer.h:2: #include \"internal/lanes.h\": a public header never includes "
         "kynema/internal/, which is not installed"},
        {"kynema/internal/pass.h", "\"kynema/internal/lanes.h\"", ""},
        // The offline code: the library and the codecs.
        {"offline/import/scene.cpp", "\"codecs/png.h\"", ""},
        {"offline/import/scene.cpp", "\"kynema/internal/lanes.h\"", ""},
        {"offline/writer.cpp", "\"components/RawTexture.h\"",
         "offline/writer.cpp:2: #include \"components/RawTexture.h\": offline/ includes only "
         "itself, the library and the codecs (this is components/)"},
        // The platform layer, the components and the demo.
        {"platform/Forms.cpp", "\"Forms.h\"", ""},
        {"platform/Graphics.cpp", "\"codecs/png.h\"", ""},
        {"platform/Forms.cpp", "\"../components/WinGL.h\"",
         "platform/Forms.cpp:2: #include \"../components/WinGL.h\": platform/ includes only "
         "itself and the codecs (this is components/)"},
        {"components/WinGL.cpp", "\"platform/Forms.h\"", ""},
        {"components/WinGL.cpp", "\"kynema/math.h\"",
         "components/WinGL.cpp:2: #include \"kynema/math.h\": components/ includes only itself, "
         "the platform layer and the codecs (this is kynema/)"},
        {"demo/Model.cpp", "\"kynema/model.h\"", ""},
        {"demo/Model.cpp", "\"components/WinGL.h\"", ""},
        {"demo/Model.cpp", "\"offline/writer.h\"",
         "demo/Model.cpp:2: #include \"offline/writer.h\": demo/ includes only itself and what "
         "lies below it (components, platform, codecs, the library) (this is offline/)"},
        // The tools read through the components but never include the demo.
        {"tools/kynema-tool/play.cpp", "\"offline/writer.h\"", ""},
        {"tools/kynema-tool/entries.cpp", "\"components/WinGL.h\"", ""},
        {"tools/kynema-tool/play.cpp", "\"demo/Model.h\"",
         "tools/kynema-tool/play.cpp:2: #include \"demo/Model.h\": tools/ includes neither the "
         "demo nor the viewer (this is demo/)"},
        // Tests include what they test.
        {"tests/demo/model_test.cpp", "\"demo/Model.h\"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.include);
        // A fresh tree per case keeps one case's planted file from adding violations to the next.
        FixtureTree tree;
        tree.Write(c.file, std::string("// planted\n#include ") + c.include + "\n");
        std::vector<std::string> found;
        for (const layering::Violation& violation : layering::CheckTree(tree.root()))
            found.push_back(layering::Describe(violation));
        const std::vector<std::string> expected =
            *c.violation ? std::vector<std::string>{c.violation} : std::vector<std::string>{};
        // Comparing whole lists also fails on an extra violation, not just on a missing or
        // differently worded one.
        EXPECT_EQ(found, expected);
    }
}

// Only #include lines count, at any indentation; a commented-out one or a
// word that merely starts so does not.
TEST(Layering, ReadsOnlyIncludeDirectives) {
    FixtureTree tree;
    // The second line alone parses. The first starts with a slash; "#included" passes the prefix
    // test but leaves a d where a quote or bracket must stand; "#define" fails the prefix test;
    // HEADER starts with neither quote nor bracket. As kynema/math.h exists in the tree,
    // misreading a line that names it would add a violation.
    tree.Write("codecs/tex.cpp",
               "// #include \"kynema/math.h\"\n"
               "#  include   \"kynema/math.h\"\n"
               "#included \"kynema/math.h\"\n"
               "#define HEADER \"kynema/math.h\"\n"
               "#include HEADER\n");
    const std::vector<layering::Violation> found = layering::CheckTree(tree.root());
    // ASSERT stops the test here, as indexing found[0] below needs an element.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].file, "codecs/tex.cpp");
    // Lines that are not includes still advance the count, so the comment above makes this 2.
    EXPECT_EQ(found[0].line, 2);
}

}  // namespace
