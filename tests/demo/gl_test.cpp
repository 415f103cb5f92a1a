// SPDX-License-Identifier: MIT
// Character drawing and raw textures in a real GL context (SDL's offscreen driver), state
// queried with glGet and pixels read back.
#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "Demo.h"
#include "fixture.h"

namespace {

constexpr int ViewSize = 64;

// A hidden window with a GL 1.x context, made once and current for every test. It is
// never destroyed: unloading the GL driver before the leak check at exit would hide the
// names of the driver's own allocations from the leak suppressions.
class GLTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static SDL_Window* window = nullptr;
        if (!window) {
            ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
            SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
            SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
            window = SDL_CreateWindow("gl test", 0, 0, ViewSize, ViewSize,
                                      SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
            ASSERT_NE(window, nullptr) << SDL_GetError();
            ASSERT_NE(SDL_GL_CreateContext(window), nullptr) << SDL_GetError();
        }
        glViewport(0, 0, ViewSize, ViewSize);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // RGB of the pixel at (x, y), bottom-up.
    static std::array<int, 3> Pixel(int x, int y) {
        unsigned char rgba[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return {rgba[0], rgba[1], rgba[2]};
    }

    // Linear filtering blends in a little of the neighbouring texels.
    static ::testing::AssertionResult Near(const std::array<int, 3>& actual,
                                           const std::array<int, 3>& expected) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(actual[i] - expected[i]) > 24)
                return ::testing::AssertionFailure()
                       << "(" << actual[0] << ", " << actual[1] << ", " << actual[2]
                       << ") is not near (" << expected[0] << ", " << expected[1] << ", "
                       << expected[2] << ")";
        return ::testing::AssertionSuccess();
    }
};

TEST_F(GLTest, LoadTextureUploadsRowsReversedWithItsParameters) {
    demotest::TempDir dir;
    const auto file = dir.path() / "skin.raw";
    demotest::WriteBytes(file, demotest::RawTexture(2, 2, 4, demotest::SkinPixels));
    TModel model;
    const std::int32_t name = model.LoadTexture(file.string());
    ASSERT_GT(name, 0);

    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, name);
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 1);
    const std::pair<GLenum, GLint> parameters[] = {{GL_TEXTURE_WRAP_S, GL_REPEAT},
                                                   {GL_TEXTURE_WRAP_T, GL_REPEAT},
                                                   {GL_TEXTURE_MAG_FILTER, GL_LINEAR},
                                                   {GL_TEXTURE_MIN_FILTER, GL_LINEAR}};
    for (const auto& [parameter, expected] : parameters) {
        GLint value = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, parameter, &value);
        EXPECT_EQ(value, expected) << parameter;
    }
    GLint width = 0, height = 0, format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(format, GL_RGBA);

    std::vector<std::uint8_t> texels(16);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    std::vector<std::uint8_t> expected(demotest::SkinPixels.begin() + 8,
                                       demotest::SkinPixels.end());
    expected.insert(expected.end(), demotest::SkinPixels.begin(), demotest::SkinPixels.begin() + 8);
    EXPECT_EQ(texels, expected);
}

TEST_F(GLTest, LoadTextureOfAnOddRowLength) {
    demotest::TempDir dir;
    const auto file = dir.path() / "rgb.raw";
    const std::vector<std::uint8_t> pixels = {1,  2,  3,  4,  5,  6,  7,  8,  9,
                                              10, 11, 12, 13, 14, 15, 16, 17, 18};
    demotest::WriteBytes(file, demotest::RawTexture(3, 2, 3, pixels));
    TModel model;
    ASSERT_GT(model.LoadTexture(file.string()), 0);
    GLint format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    EXPECT_EQ(format, GL_RGB);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    std::vector<std::uint8_t> texels(18);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    EXPECT_EQ(texels, (std::vector<std::uint8_t>{10, 11, 12, 13, 14, 15, 16, 17, 18, 1, 2, 3, 4, 5,
                                                 6, 7, 8, 9}));
}

TEST_F(GLTest, LoadTextureFailuresGiveMinusOne) {
    demotest::TempDir dir;
    TModel model;
    EXPECT_EQ(model.LoadTexture((dir.path() / "missing.raw").string()), -1);
    const auto shallow = dir.path() / "depth2.raw";
    demotest::WriteBytes(shallow, demotest::RawTexture(2, 2, 2, std::vector<std::uint8_t>(8, 1)));
    EXPECT_EQ(model.LoadTexture(shallow.string()), -1);
    const auto cut = dir.path() / "cut.raw";
    demotest::WriteBytes(cut, demotest::RawTexture(2, 2, 4, std::vector<std::uint8_t>(15, 1)));
    EXPECT_EQ(model.LoadTexture(cut.string()), -1);
}

TEST_F(GLTest, CharacterThatLeavesTheFirstViewIsFramed) {
    // The quad (x -50..50, z 40..140) rises by up to 7 * 40 in the seventh animation.
    demotest::TempDir dir;
    demotest::CharacterOptions options;
    options.lift = 40.0f;
    demotest::WriteCharacter(dir.path(), "tall", options);
    demotest::WriteCharacter(dir.path(), "small", demotest::CharacterOptions());
    demotest::WorkingDir cwd(dir.path());
    demotest::CaptureCout out;
    TDemo demo;
    ASSERT_TRUE(demo.LoadModel("small"));
    ASSERT_TRUE(demo.LoadModel("tall"));
    // The fixture's own size fits the first view, which stays as it always was.
    EXPECT_EQ(demo.GetModel()->viewScale, 1.0f);
    EXPECT_EQ(demo.GetModel()->viewHeight, 90.0f);
    demo.NextModel();

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    demo.Render();
    GLfloat m[16] = {};
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    const double tangent = std::tan(22.5 * std::acos(-1.0) / 180.0);
    double lowest = 1e9, highest = -1e9;
    for (float x : {-50.0f, 50.0f}) {
        for (float z : {40.0f, 420.0f}) {
            const double ex = m[0] * x + m[8] * z + m[12];
            const double ey = m[1] * x + m[9] * z + m[13];
            const double depth = -(m[2] * x + m[10] * z + m[14]);
            EXPECT_LE(std::abs(ex), depth * tangent) << x << " " << z;
            EXPECT_LE(std::abs(ey), depth * tangent) << x << " " << z;
            lowest = std::min(lowest, ey / (depth * tangent));
            highest = std::max(highest, ey / (depth * tangent));
        }
    }
    // Framed, not lost in the distance: the rise spans most of the view's height.
    EXPECT_GT(highest - lowest, 1.5);
}

TEST_F(GLTest, DriverPlacesTheLightAtTheEyeAndTheCameraByTheScale) {
    demotest::TempDir dir;
    demotest::CharacterOptions options;
    options.scale = "2";
    demotest::WriteCharacter(dir.path(), "hero", options);
    demotest::WorkingDir cwd(dir.path());
    demotest::CaptureCout out;
    TDemo demo;
    ASSERT_TRUE(demo.LoadModel("hero"));
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    demo.Render();
    EXPECT_EQ(demo.frameCount, 1);

    GLfloat light[4] = {};
    glGetLightfv(GL_LIGHT0, GL_POSITION, light);
    EXPECT_EQ((std::array<GLfloat, 4>{light[0], light[1], light[2], light[3]}),
              (std::array<GLfloat, 4>{0, 0, 0, 1}));

    // Eye coordinates of model points: the camera looks at (0, 0, 90 s) from 270 s away,
    // tilted by -70 degrees about x after a twist of -45 degrees about z (s = 2).
    GLfloat m[16] = {};
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    const auto eye = [&](float x, float y, float z) {
        return std::array<float, 3>{m[0] * x + m[4] * y + m[8] * z + m[12],
                                    m[1] * x + m[5] * y + m[9] * z + m[13],
                                    m[2] * x + m[6] * y + m[10] * z + m[14]};
    };
    const auto near = [](const std::array<float, 3>& a, const std::array<float, 3>& b) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(a[i] - b[i]) > 1e-3f) return false;
        return true;
    };
    EXPECT_TRUE(near(eye(0, 0, 180), {0, 0, -540}));
    EXPECT_TRUE(near(eye(0, 0, 181), {0, 0.93969f, -539.65798f}));
    EXPECT_TRUE(near(eye(1, 0, 180), {0.70711f, -0.24184f, -539.33554f}));
    EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), GL_FALSE);
}

// A loaded fixture character (one textured quad) and a menu to switch its drawing.
class DrawTest : public GLTest {
  protected:
    void SetUp() override {
        GLTest::SetUp();
        if (HasFatalFailure()) return;
        demotest::WriteCharacter(dir.path(), "hero", Options());
        demotest::WorkingDir cwd(dir.path());
        ASSERT_TRUE(model.LoadConfig("data\\hero.cfg"));
        model.Update(0.0f);
    }
    virtual demotest::CharacterOptions Options() { return {}; }

    // The quad (x -50..50, z 40..140 in the x-z plane) seen face on, filling the middle
    // half of the view.
    void Draw() {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glScalef(0.01f, 0.01f, 0.01f);
        glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);
        glTranslatef(0.0f, 0.0f, -90.0f);
        model.Render(menu.Toggles());
    }

    demotest::TempDir dir;
    TMenu menu;
    TModel model;
};

TEST_F(DrawTest, RenderRestoresTheStateItChanges) {
    const struct {
        bool skeleton, wireframe, light;
    } cases[] = {{false, false, true},
                 {false, true, true},
                 {true, false, false},
                 {true, true, true},
                 {false, false, false}};
    for (const auto& c : cases) {
        menu.skeletonOn = c.skeleton;
        menu.wireframeOn = c.wireframe;
        menu.lightOn = c.light;
        Draw();
        for (GLenum cap : {GL_DEPTH_TEST, GL_LIGHTING, GL_LIGHT0, GL_TEXTURE_2D, GL_COLOR_MATERIAL,
                           GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_TEXTURE_COORD_ARRAY})
            EXPECT_FALSE(glIsEnabled(cap))
                << std::hex << cap << " after " << c.skeleton << c.wireframe << c.light;
        GLint mode[2] = {};
        glGetIntegerv(GL_POLYGON_MODE, mode);
        EXPECT_EQ(mode[0], GL_FILL);
        GLfloat lineWidth = 0, pointSize = 0;
        glGetFloatv(GL_LINE_WIDTH, &lineWidth);
        glGetFloatv(GL_POINT_SIZE, &pointSize);
        EXPECT_EQ(lineWidth, 1.0f);
        EXPECT_EQ(pointSize, 1.0f);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

TEST_F(DrawTest, TexturedSubmeshShowsItsTexture) {
    menu.lightOn = false;
    Draw();
    // The quad spans pixels 16..47; texel centres lie a quarter of the way in. Texture row
    // t = 0 is the file's last row (blue, white).
    EXPECT_TRUE(Near(Pixel(24, 24), {0, 0, 255}));
    EXPECT_TRUE(Near(Pixel(39, 24), {255, 255, 255}));
    EXPECT_TRUE(Near(Pixel(24, 39), {255, 0, 0}));
    EXPECT_TRUE(Near(Pixel(39, 39), {0, 255, 0}));
    EXPECT_EQ(Pixel(4, 4), (std::array<int, 3>{0, 0, 0}));
}

TEST_F(DrawTest, SkeletonAloneHidesTheMesh) {
    menu.lightOn = false;
    menu.skeletonOn = true;
    Draw();
    // The white bone line runs up the middle column from y 3 to 35; the quad is not drawn.
    EXPECT_EQ(Pixel(32, 20), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(Pixel(24, 40), (std::array<int, 3>{0, 0, 0}));
    menu.wireframeOn = true;
    Draw();
    const auto black = std::array<int, 3>{0, 0, 0};
    EXPECT_TRUE(Pixel(15, 32) != black || Pixel(16, 32) != black);  // the quad's left edge
    EXPECT_EQ(Pixel(24, 40), black);                                // inside: lines only
}

class UntexturedDrawTest : public DrawTest {
  protected:
    demotest::CharacterOptions Options() override {
        demotest::CharacterOptions options;
        options.textured = false;
        return options;
    }
};

TEST_F(UntexturedDrawTest, UnlitMeshTakesTheDiffuseColour) {
    menu.lightOn = false;
    Draw();
    EXPECT_EQ(Pixel(24, 24), (std::array<int, 3>{200, 100, 50}));
    EXPECT_EQ(Pixel(39, 39), (std::array<int, 3>{200, 100, 50}));
}

}  // namespace
