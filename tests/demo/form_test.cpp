// SPDX-License-Identifier: MIT
// The main window made from its form file, in a real offscreen GL context: the overlays
// painted where the form puts them, from test images in the form's archive, and the
// window's handlers passing mouse input on with the y flip and the button factor.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>

#include "DZorvaDemo2a.h"
#include "DZorvaDemo2aForm.h"
#include "Demo.h"
#include "codecs/tex.h"
#include "fixture.h"

namespace {

// Reads the frame back at the end of the overlay pass, before the buffers are swapped.
class TGrabber : public TGraphicControl {
  public:
    explicit TGrabber(TComponent* owner) : TGraphicControl(owner) {
        SetVisible(false);
        ControlStyle = csNoStdEvents;
    }
    void Dispatch(TMessage& message) override {
        if (message.Msg != WM_GLPAINT) return TGraphicControl::Dispatch(message);
        width = Parent()->Width();
        height = Parent()->Height();
        pixels.resize(static_cast<size_t>(width) * height * 4);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }
    // RGB at window pixel (x, y), counted from the top-left corner.
    std::array<int, 3> At(int x, int y) const {
        const size_t i = (static_cast<size_t>(height - 1 - y) * width + x) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2]};
    }
    // The colour lies within one pixel of (x, y).
    bool Around(int x, int y, const std::array<int, 3>& colour) const {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (At(x + dx, y + dy) == colour) return true;
        return false;
    }
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

using RGB = std::array<int, 3>;

// A TEX image whose pixel (x, y) has the colour colour(x, y), opaque.
template <class F>
std::vector<std::uint8_t> Tex(int width, int height, int bytesPerPixel, F colour) {
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const RGB c = colour(x, y);
            for (int v : c) pixels.push_back(static_cast<std::uint8_t>(v));
            if (bytesPerPixel == 4) pixels.push_back(255);
        }
    }
    return EncodeTex(width, height, bytesPerPixel, pixels);
}

const RGB Highlighted = {255, 0, 0};
const RGB Plain = {0, 0, 255};
const RGB Filled = {0, 255, 0};
const RGB Empty = {255, 255, 0};
const RGB Logo = {255, 0, 255};
const RGB Marker = {255, 255, 255};
RGB Digit(int d) {
    return {20 * d + 10, 100, 0};
}

class FormTest : public ::testing::Test {
  protected:
    void SetUp() override {
        demotest::WriteCharacter(dir.path(), "zorva");
        RegisterDemoClasses();
        Application->Initialize();
        Application->CreateForm(Form1, DZorvaDemo2aForm, "DZorvaDemo2a.dfm");
        ReplaceImages();
        grabber = new TGrabber(Form1);
        grabber->SetParent(Form1->WinGL1);
        Form1->Show();
        Form1->UpdateHandles();
        ASSERT_NE(Form1->WinGL1->RenderingContext(), nullptr);
        ASSERT_EQ(Form1->GetDemo().models.size(), 1u);
    }

    // Test pictures in place of the art, so that every region shows its own colour.
    void ReplaceImages() {
        TZIPFile* archive = Form1->ZIPFile1;
        archive->Clear();
        const auto add = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
            archive->AddEntry(name, TZIPMethod::Stored, static_cast<int32_t>(bytes.size()),
                              bytes.data(), static_cast<int32_t>(bytes.size()));
        };
        add("menu32.TEX",
            Tex(256, 256, 4, [](int x, int) { return x < 128 ? Highlighted : Plain; }));
        add("lod32.TEX", Tex(256, 64, 4, [](int, int y) { return y < 32 ? Filled : Empty; }));
        add("fps24.tex", Tex(256, 16, 3, [](int x, int) { return Digit(x / 16); }));
        add("logo32.TEX", Tex(128, 128, 4, [](int, int) { return Logo; }));
        add("Cursor32.TEX", Tex(32, 32, 4, [](int, int) { return Marker; }));
        for (TZIPTexture* overlay : {Form1->LodImage, Form1->MenuImage, Form1->LogoImage,
                                     Form1->FPSImage, Form1->CursorImage}) {
            overlay->LoadImage();
            overlay->AlphaBlending = 1.0f;  // opaque, so that colours read back exactly
        }
    }

    void Paint() { Form1->WinGL1->Paint(); }

    demotest::TempDir dir;
    demotest::WorkingDir cwd{dir.path()};
    demotest::CaptureCout out;
    TGrabber* grabber = nullptr;
};

TEST_F(FormTest, OverlaysLandWhereTheFormPutsThem) {
    Form1->GetDemo().fps = 1234;
    Paint();
    ASSERT_EQ(grabber->width, 544);
    ASSERT_EQ(grabber->height, 358);
    // Menu at (412, 100), 128 x 256, picture row r at window row 100 + r: Motion is the
    // state, so its row is highlighted, and so is the light icon (light on).
    EXPECT_EQ(grabber->At(420, 110), Plain);        // Idle
    EXPECT_EQ(grabber->At(420, 140), Plain);        // Funky
    EXPECT_EQ(grabber->At(420, 250), Highlighted);  // Motion
    EXPECT_EQ(grabber->At(420, 270), Plain);        // F/X 1
    EXPECT_EQ(grabber->At(420, 330), Plain);        // skeleton icon
    EXPECT_EQ(grabber->At(490, 330), Highlighted);  // light icon
    EXPECT_EQ(grabber->At(490, 354), Highlighted);
    EXPECT_EQ(grabber->At(490, 355), Plain);            // its last row stays plain
    EXPECT_EQ(grabber->At(411, 200), RGB({0, 0, 51}));  // left of the menu: the clear colour
    // Slider at (144, 320): empty up to column 47 at level 1, filled after.
    EXPECT_EQ(grabber->At(144 + 20, 330), Empty);
    EXPECT_EQ(grabber->At(144 + 46, 330), Empty);
    EXPECT_EQ(grabber->At(144 + 47, 330), Filled);
    EXPECT_EQ(grabber->At(144 + 255, 351), Filled);
    // Logo at (0, 230); the digits at (29, 248) show the last three digits of 1234.
    EXPECT_EQ(grabber->At(5, 235), Logo);
    EXPECT_EQ(grabber->At(29 + 8, 256), Digit(2));
    EXPECT_EQ(grabber->At(29 + 24, 256), Digit(3));
    EXPECT_EQ(grabber->At(29 + 40, 256), Digit(4));
    EXPECT_EQ(grabber->At(29 + 47, 256), Digit(4));
    EXPECT_EQ(grabber->At(29 + 48, 256), Logo);  // three cells cover 48 of the 52 columns
    // The marker at (424, 208), drawn last.
    EXPECT_EQ(grabber->At(430, 215), Marker);
}

TEST_F(FormTest, HighlightsFollowTheStateAndTheTimers) {
    TModel* model = Form1->GetDemo().GetModel();
    model->SetState(TModel::stateIdle, 0.3f);
    Form1->GetDemo().GetMenu().action2Highlight = 0.5f;
    Form1->GetDemo().GetMenu().lightOn = false;
    Form1->GetDemo().GetMenu().skeletonOn = true;
    Form1->GetDemo().GetMenu().nextModelHighlight = 0.1f;
    model->SetLodLevel(0.5f);
    Paint();
    EXPECT_EQ(grabber->At(420, 110), Highlighted);  // Idle
    EXPECT_EQ(grabber->At(420, 250), Plain);        // Motion, and no blend marker on it
    EXPECT_EQ(grabber->At(492, 245), Plain);
    EXPECT_EQ(grabber->At(420, 270), Plain);        // F/X 1
    EXPECT_EQ(grabber->At(420, 300), Highlighted);  // F/X 2
    EXPECT_EQ(grabber->At(420, 330), Highlighted);  // skeleton icon
    EXPECT_EQ(grabber->At(490, 330), Plain);        // light icon
    EXPECT_EQ(grabber->At(520, 355), Highlighted);  // next-character icon, to its last row
    // Level 0.5: empty up to column 147.
    EXPECT_EQ(grabber->At(144 + 146, 330), Empty);
    EXPECT_EQ(grabber->At(144 + 147, 330), Filled);
}

TEST_F(FormTest, BlendMarkerJoinsTheCornersToTheBlendPoint) {
    // Weights (1, 0, 0): every line ends at corner 0 (42, 168) of the menu; the cyan one
    // runs from the apex (80, 102) up to it.
    Form1->GetDemo().GetModel()->SetMotionBlend({1, 0, 0}, 0.1f);
    Paint();
    // The menu's bottom edge lies 2 pixels above the window's: menu-relative (x, y),
    // bottom-up, is window pixel (412 + x, 355 - y).
    EXPECT_TRUE(grabber->Around(412 + 61, 355 - 135, {0, 255, 255}));   // cyan, halfway up
    EXPECT_TRUE(grabber->Around(412 + 100, 355 - 168, {255, 0, 255}));  // magenta, on the top edge
    EXPECT_FALSE(grabber->Around(412 + 100, 355 - 135, {0, 255, 255}));
    EXPECT_EQ(grabber->At(412 + 100, 355 - 135), Highlighted);  // inside the triangle: no line
}

TEST_F(FormTest, MouseInputIsFlippedAndButtonsDoubled) {
    // The window's top-left pixel reaches the driver as (0, height - 1).
    Form1->WinGL1MouseDown(Form1->WinGL1, mbRight, 0, 0, 0);
    EXPECT_EQ(Form1->GetDemo().lastX, 0);
    EXPECT_EQ(Form1->GetDemo().lastY, 357);
    EXPECT_TRUE(Form1->GetDemo().rightButtonDown);  // right is button 2
    Form1->WinGL1MouseUp(Form1->WinGL1, mbRight, 0, 0, 0);
    EXPECT_FALSE(Form1->GetDemo().rightButtonDown);
    Form1->WinGL1MouseDown(Form1->WinGL1, mbMiddle, 0, 10, 10);  // button 4: no camera
    EXPECT_FALSE(Form1->GetDemo().leftButtonDown || Form1->GetDemo().rightButtonDown);

    // The marker follows the mouse at full opacity and fades over 20 idle passes; the menu
    // and the slider fade in toward the mouse.
    Form1->WinGL1MouseMove(Form1->WinGL1, 0, 100, 240);
    EXPECT_EQ(Form1->CursorImage->Left(), 101);
    EXPECT_EQ(Form1->CursorImage->Top(), 240);
    EXPECT_FLOAT_EQ(Form1->CursorImage->AlphaBlending, 1.0f);
    EXPECT_FLOAT_EQ(Form1->MenuImage->AlphaBlending, (200.0f - 412.0f) / 412.0f);
    EXPECT_FLOAT_EQ(Form1->LodImage->AlphaBlending, (480.0f - 320.0f) / 320.0f);
    bool done = true;
    for (int i = 0; i < 20; ++i) Form1->ApplicationEvents1Idle(Form1->ApplicationEvents1, done);
    EXPECT_FALSE(done);
    EXPECT_LE(Form1->CursorImage->AlphaBlending, 0.0f);
    EXPECT_GT(Form1->CursorImage->AlphaBlending, -0.05f);
}

TEST_F(FormTest, ResizeReachesTheDriverAndTheMenu) {
    Form1->WinGL1->SetBounds(0, 0, 640, 480);
    EXPECT_EQ(Form1->GetDemo().width, 640);
    EXPECT_EQ(Form1->GetDemo().height, 480);
    EXPECT_EQ(Form1->GetDemo().GetMenu().menuX, 508);
    EXPECT_EQ(Form1->GetDemo().GetMenu().lodX, 192);
}

}  // namespace
