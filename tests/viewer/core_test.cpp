// SPDX-License-Identifier: MIT
// The drawing core without the viewer around it, in a real offscreen context of each
// kind it is written for: OpenGL 3.3 core and OpenGL ES 3.0 (what WebGL 2 is). The same
// sources build in both, a frame with every overlay draws a character and leaves no GL
// error.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "camera.h"
#include "figure.h"
#include "gl.h"
#include "kynema/kynema.h"
#include "offline/writers.h"
#include "scene.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 160, kHeight = 120;

struct ContextKind {
    const char* name;
    int profile;
    int major, minor;
};

class CoreContextTest : public testing::TestWithParam<ContextKind> {
  protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        // Video and the GL driver stay for the process: the driver keeps allocations
        // to the end, which a leak check could not place once it were unloaded.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        static const bool loaded = SDL_GL_LoadLibrary(nullptr) == 0;
        ASSERT_TRUE(loaded);
        SDL_GL_ResetAttributes();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, GetParam().profile);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, GetParam().major);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, GetParam().minor);
        window = SDL_CreateWindow("core", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        context = SDL_GL_CreateContext(window);
        ASSERT_NE(context, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        if (context != nullptr) SDL_GL_DeleteContext(context);
        if (window != nullptr) SDL_DestroyWindow(window);
    }

    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
};

TEST_P(CoreContextTest, DrawsACharacterWithEveryOverlay) {
    const bool es = GetParam().profile == SDL_GL_CONTEXT_PROFILE_ES;
    EXPECT_EQ(kynview::CurrentContextIsEs(), es);
    kynview::Figure figure(std::string(KYNEMA_SOURCE_DIR) + "/data/skeleton.cfg", {});
    figure.Update(0.0f);
    figure.Update(0.3f);
    kynview::SceneRenderer renderer;
    std::string problem;
    ASSERT_TRUE(renderer.Create(problem)) << problem;
    kynview::OrbitCamera camera;
    camera.SetHome(figure.PoseBounds(), static_cast<float>(kWidth) / kHeight);
    kynview::ViewOptions options;
    options.bones = options.wireframe = true;
    options.floorAngle = 0.2f;
    for (const bool gpu : {true, false}) {
        options.gpuSkinning = gpu;
        renderer.Render({&figure}, camera, kWidth, kHeight, options);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_EQ(renderer.GetStats().gpuSubmeshes > 0, gpu);
        std::vector<unsigned char> rgba(kWidth * kHeight * 4);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        // The character stands in the middle: some of the middle column is not sky or
        // ground, which change slowly across a row.
        int drawn = 0;
        for (int y = 0; y < kHeight; ++y) {
            const unsigned char* middle = &rgba[(y * kWidth + kWidth / 2) * 4];
            const unsigned char* side = &rgba[(y * kWidth + 4) * 4];
            drawn += std::abs(middle[0] - side[0]) + std::abs(middle[1] - side[1]) +
                         std::abs(middle[2] - side[2]) >
                     60;
        }
        EXPECT_GT(drawn, kHeight / 4) << (gpu ? "shader" : "library") << " skinning";
    }
}

// The multisampled layer is drawn only around the figures, its box worked out from the
// palette and the influences: every vertex the library skins must fall inside it, for
// each bundled character in motion, and an eye inside a figure uses the whole view.
TEST_P(CoreContextTest, FiguresLayerHoldsEverySkinnedVertex) {
    kynview::SceneRenderer renderer;
    std::string problem;
    ASSERT_TRUE(renderer.Create(problem)) << problem;
    const float aspect = static_cast<float>(kWidth) / kHeight;
    for (const char* name : {"zorva", "skeleton", "paladin"}) {
        SCOPED_TRACE(name);
        kynview::Figure figure(std::string(KYNEMA_SOURCE_DIR) + "/data/" + name + ".cfg",
                               {0.3f, -0.2f, 0.0f});
        figure.Update(0.0f);
        figure.Update(0.7f);
        kynview::OrbitCamera camera;
        camera.SetHome(figure.PoseBounds(), aspect);
        camera.pose.yaw = 60.0f;
        renderer.Render({&figure}, camera, kWidth, kHeight, {});
        const std::array<int, 4> layer = renderer.GetStats().layer;
        EXPECT_LT(layer[2] * layer[3], kWidth * kHeight / 2);  // the figure is small there

        const kynview::Mat4 toView =
            camera.Projection(aspect) * camera.View() * figure.ModelMatrix();
        KynRenderer& skin = *figure.GetModel().GetRenderer();
        ASSERT_TRUE(skin.BeginRendering());
        TVertices vertices;
        TNormals normals;
        int outside = 0, seen = 0;
        for (int m = 0; m < skin.GetMeshCount(); ++m)
            for (int s = 0; s < skin.GetSubmeshCount(m); ++s) {
                ASSERT_TRUE(skin.SelectMeshSubmesh(m, s));
                skin.GetVerticesAndNormals(vertices, normals);
                for (const KynVector& v : vertices) {
                    const kynview::Vec3 p = toView.Project({v.x, v.y, v.z});
                    const float x = (p.x * 0.5f + 0.5f) * kWidth;
                    const float y = (p.y * 0.5f + 0.5f) * kHeight;
                    ++seen;
                    outside += x < layer[0] || x > layer[0] + layer[2] || y < layer[1] ||
                               y > layer[1] + layer[3];
                }
            }
        skin.EndRendering();
        EXPECT_GT(seen, 0);
        EXPECT_EQ(outside, 0);

        camera.pose.target = figure.PoseBounds().Center();
        camera.pose.distance = 0.01f;
        renderer.Render({&figure}, camera, kWidth, kHeight, {});
        EXPECT_EQ(renderer.GetStats().layer, (std::array<int, 4>{0, 0, kWidth, kHeight}));
        renderer.Release(figure);
    }
}

std::vector<unsigned char> Pixels() {
    std::vector<unsigned char> rgba(kWidth * kHeight * 4);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return rgba;
}

// A still scene keeps its shadow map from frame to frame; each change that moves the
// shadow draws it again, so that a renderer that drew the frames before gives the
// pixels a fresh one gives. (Two copies of the figure: a renderer names its textures
// in the figure's materials.)
TEST_P(CoreContextTest, KeptShadowMapFollowsEveryChange) {
    const std::string file = std::string(KYNEMA_SOURCE_DIR) + "/data/skeleton.cfg";
    kynview::Figure seen(file, {}), again(file, {});
    for (kynview::Figure* figure : {&seen, &again}) figure->Update(0.0f);
    kynview::OrbitCamera camera;
    camera.SetHome(seen.PoseBounds(), static_cast<float>(kWidth) / kHeight);
    camera.pose.pitch = 40.0f;  // the shadow in view
    kynview::ViewOptions options;
    kynview::SceneRenderer kept;
    std::string problem;
    ASSERT_TRUE(kept.Create(problem)) << problem;
    kept.Render({&seen}, camera, kWidth, kHeight, options);

    struct Change {
        const char* name;
        std::function<void(kynview::Figure&)> apply;
    };
    const Change changes[] = {
        {"nothing", [](kynview::Figure&) {}},
        {"pose", [](kynview::Figure& f) { f.Update(0.4f); }},
        {"place",
         [](kynview::Figure& f) {
             f.SetPlace({0.3f, 0.1f, 0.0f});
         }},
        {"level of detail",
         [](kynview::Figure& f) { f.GetModel().GetRenderer()->SetLodLevel(0.3f); }},
        {"library skinning", [&](kynview::Figure&) { options.gpuSkinning = false; }},
        {"shadows off, pose, on",
         [&](kynview::Figure& f) {
             if (&f == &seen) {
                 options.shadows = false;
                 kept.Render({&seen}, camera, kWidth, kHeight, options);
                 options.shadows = true;
             }
             f.Update(0.4f);
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        change.apply(seen);
        change.apply(again);
        kept.Render({&seen}, camera, kWidth, kHeight, options);
        const std::vector<unsigned char> keptPixels = Pixels();
        kynview::SceneRenderer fresh;
        ASSERT_TRUE(fresh.Create(problem)) << problem;
        fresh.Render({&again}, camera, kWidth, kHeight, options);
        EXPECT_TRUE(keptPixels == Pixels());
        fresh.Release(again);
    }
    kept.Release(seen);
}

// A character whose skeleton is scaled, unevenly, at rest: the shader skins its points
// with the palette's affine frames and its normals with the normal palette, so that
// its picture is the library's, and not the unscaled character's.
TEST_P(CoreContextTest, ScaledCharacterSkinsInTheShaderAsInTheLibrary) {
    const fs::path data = fs::path(KYNEMA_SOURCE_DIR) / "data";
    const fs::path folder =
        fs::temp_directory_path() / ("kynview-scaled-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The bundled paladin with its files in the folder, named by its path line.
    fs::copy(data / "paladin", folder / "paladin");
    std::ifstream bundled((data / "paladin.cfg").string());
    std::ofstream configuration((folder / "paladin.cfg").string());
    for (std::string line; std::getline(bundled, line);)
        configuration << (line.rfind("path=", 0) == 0 ? "path=" + (folder / "paladin/").string()
                                                      : line)
                      << '\n';
    configuration.close();
    {
        kynview::Figure plain((data / "paladin.cfg").string(), {});
        KynCoreSkeleton& skeleton = *plain.GetCharacter().GetCoreModel()->GetCoreSkeleton();
        skeleton.GetCoreBone(0)->scale = {1.5f, 1.0f, 0.7f};
        skeleton.ComputeAbsoluteTransforms();
        const std::vector<uint8_t> bytes = WriteCoreSkeleton(skeleton);
        std::ofstream((folder / "paladin" / "paladin.ksf").string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    std::vector<std::vector<unsigned char>> pictures;  // shader, library, unscaled
    for (const fs::path& file :
         {folder / "paladin.cfg", folder / "paladin.cfg", data / "paladin.cfg"}) {
        kynview::Figure figure(file.string(), {});
        figure.Update(0.0f);
        figure.Update(0.4f);
        kynview::OrbitCamera camera;
        camera.SetHome(figure.PoseBounds(), static_cast<float>(kWidth) / kHeight);
        kynview::ViewOptions options;
        options.gpuSkinning = pictures.empty();
        kynview::SceneRenderer renderer;
        std::string problem;
        ASSERT_TRUE(renderer.Create(problem)) << problem;
        renderer.Render({&figure}, camera, kWidth, kHeight, options);
        EXPECT_EQ(renderer.GetStats().gpuSubmeshes > 0, options.gpuSkinning);
        pictures.push_back(Pixels());
        renderer.Release(figure);
    }
    fs::remove_all(folder);
    auto differing = [](const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
        int count = 0;
        for (size_t i = 0; i < a.size(); i += 4)
            count += std::max({std::abs(a[i] - b[i]), std::abs(a[i + 1] - b[i + 1]),
                               std::abs(a[i + 2] - b[i + 2])}) > 16;
        return count;
    };
    EXPECT_LT(differing(pictures[0], pictures[1]), kWidth * kHeight / 100);
    EXPECT_GT(differing(pictures[1], pictures[2]), kWidth * kHeight / 20);
}

INSTANTIATE_TEST_SUITE_P(Viewer, CoreContextTest,
                         testing::Values(ContextKind{"core33", SDL_GL_CONTEXT_PROFILE_CORE, 3, 3},
                                         ContextKind{"es30", SDL_GL_CONTEXT_PROFILE_ES, 3, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
