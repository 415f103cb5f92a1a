// SPDX-License-Identifier: MIT
// The drawing core without the viewer around it, in a real offscreen context of each
// kind it is written for: OpenGL 3.3 core and OpenGL ES 3.0 (what WebGL 2 is). The same
// sources build in both, a frame with every overlay draws a character and leaves no GL
// error.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "camera.h"
#include "figure.h"
#include "gl.h"
#include "scene.h"

namespace {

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

INSTANTIATE_TEST_SUITE_P(Viewer, CoreContextTest,
                         testing::Values(ContextKind{"core33", SDL_GL_CONTEXT_PROFILE_CORE, 3, 3},
                                         ContextKind{"es30", SDL_GL_CONTEXT_PROFILE_ES, 3, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
