// SPDX-License-Identifier: MIT
// TZIPTexture in a real GL context: the texels it draws land on the expected
// pixels, its texture follows the context, and bad images are refused.
#include "components/ZIPTexture.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/WinGL.h"
#include "platform/Forms.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds an image file in memory: a 12-byte header (two signature bytes, bytes per pixel, a zero,
// then width and height as little-endian 32-bit values), followed by the texels row by row from
// the top. Tex(5, 3, 3, Texel) gives 12 + 45 = 57 bytes.
Bytes Tex(int width, int height, int bpp,
          const std::function<std::vector<uint8_t>(int x, int y)>& texel) {
    Bytes t = {0x3D, 0xDD, static_cast<uint8_t>(bpp), 0};
    for (int v : {width, height})
        for (int i = 0; i < 4; ++i)
            t.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::vector<uint8_t> p = texel(x, y);
            // Takes the first bpp bytes, so the same four-byte texel serves 2, 3 and 4 bytes per
            // pixel. The callback must return at least bpp bytes.
            t.insert(t.end(), p.begin(), p.begin() + bpp);
        }
    return t;
}

// Each texel of the test image has its own colour: red from x, green from y.
std::vector<uint8_t> Texel(int x, int y) {
    // Neither product overflows a byte at the sizes used here: x = 7 gives 210 and y = 3 gives
    // 180. The constant blue of 100 keeps even texel (0, 0) distinct from the black background.
    return {static_cast<uint8_t>(x * 30), static_cast<uint8_t>(y * 60), 100, 255};
}

// A child placed after the overlays: it reads the back buffer in the overlay
// pass, after they have drawn and before the buffers are swapped.
class TPixelReader : public TGraphicControl {
  public:
    explicit TPixelReader(TComponent* owner) : TGraphicControl(owner) {}
    void Dispatch(TMessage& message) override {
        // The message is consumed here and not passed to the base class; everything else goes on
        // to it.
        if (message.Msg == WM_GLPAINT) {
            GLint viewport[4];
            // The size comes from the viewport, not from this control's bounds, so the whole GL
            // area is read.
            glGetIntegerv(GL_VIEWPORT, viewport);
            width = viewport[2];
            height = viewport[3];
            pixels.assign(static_cast<size_t>(width * height * 4), 0);
            // Rows are packed without padding, which the index arithmetic in At relies on.
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            // Records the blending state that the overlays painted before this one have left
            // behind.
            blendEnabled = glIsEnabled(GL_BLEND) != 0;
            return;
        }
        TGraphicControl::Dispatch(message);
    }
    // The pixel at (x, y) counted from the bottom-left corner, as RGB.
    std::vector<uint8_t> At(int x, int y) const {
        // glReadPixels stores the bottom row first, so y needs no flip here. There is no range
        // check: a frame must have been read and the point must lie inside it.
        const uint8_t* p = &pixels[static_cast<size_t>((y * width + x) * 4)];
        return {p[0], p[1], p[2]};
    }
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    bool blendEnabled = false;
};

// The components are created with the form as owner, so the fixture keeps plain pointers and
// deletes none of them. Each test picks its image by name, and calls Frame before it looks at
// pixels.
class ZIPTextureTest : public ::testing::Test {
  protected:
    static constexpr int FormWidth = 64, FormHeight = 48;

    void SetUp() override {
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(0, 0, FormWidth, FormHeight);
        gl = new TWinGL(form.get());
        gl->SetParent(form.get());
        gl->SetAlign(alClient);
        // The scene itself paints nothing, so any colour other than the black background comes
        // from an overlay.
        gl->OnPaint = [](TObject*) {};
        archive = new TZIPFile(form.get());
        Add("rgba", Tex(8, 4, 4, Texel));
        Add("half", Tex(8, 4, 4, [](int, int) { return std::vector<uint8_t>{200, 100, 50, 128}; }));
        Add("rgb5", Tex(5, 3, 3, Texel));  // rows of 15 bytes
        // One byte less than the header promises: 139 instead of 12 + 8 * 4 * 4 = 140.
        Add("short", [] {
            Bytes t = Tex(8, 4, 4, Texel);
            t.pop_back();
            return t;
        }());
        // The data is complete for two bytes per pixel, so only the pixel size can be the reason
        // to refuse it.
        Add("two bytes", Tex(8, 4, 2, Texel));
        // Only the second signature byte differs from a good image.
        Add("magic", [] {
            Bytes t = Tex(8, 4, 4, Texel);
            t[1] = 0xDE;
            return t;
        }());
        texture = new TZIPTexture(form.get());
        texture->SetParent(gl);
        texture->SetBounds(10, 5, 8, 4);
        // The archive is set before any name, so SetZIPName in the tests can load the image at
        // once.
        texture->SetZIPFile(archive);
    }
    void Add(const std::string& name, const Bytes& bytes) {
        // A stored entry is not compressed, so both sizes are the same.
        archive->AddEntry(name, TZIPMethod::Stored, static_cast<int32_t>(bytes.size()),
                          bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    // Shows the form and paints one frame; the reader holds its pixels.
    void Frame() {
        // Created at the first frame and then reused. Making it this late puts it behind the
        // texture among the children of gl, so it paints after it.
        if (reader == nullptr) {
            reader = new TPixelReader(form.get());
            reader->SetParent(gl);
        }
        form->Show();
        // Makes the window handle again if a test has destroyed it. A failed ASSERT in this helper
        // leaves only Frame; the calling test continues.
        gl->HandleNeeded();
        ASSERT_NE(gl->RenderingContext(), nullptr);
        gl->Paint();
        // The reader's width starts at 0, so on the first frame this also shows that the overlay
        // pass reached it.
        ASSERT_EQ(reader->width, FormWidth);
    }
    // The window pixel of the control's pixel (x, y), y counted down from its top.
    std::vector<uint8_t> ControlPixel(int x, int y) const {
        // Flips y, because At counts from the bottom. With the control at (10, 5), its pixel (0,
        // 0) is At(10, 48 - 1 - 5) = At(10, 42). Coordinates outside the control are allowed and
        // give its neighbours.
        return reader->At(texture->Left() + x, FormHeight - 1 - texture->Top() - y);
    }
    static std::vector<uint8_t> RGB(const std::vector<uint8_t>& texel) {
        return {texel[0], texel[1], texel[2]};
    }

    std::unique_ptr<TForm> form;
    TWinGL* gl = nullptr;
    TZIPFile* archive = nullptr;
    TZIPTexture* texture = nullptr;
    // Null until the first Frame, so ControlPixel must not be called before it.
    TPixelReader* reader = nullptr;
};

const std::vector<uint8_t> Black = {0, 0, 0};

}  // namespace

TEST_F(ZIPTextureTest, DefaultDrawingShowsTheTopLeftOfTheImageTexelForPixel) {
    texture->SetZIPName("rgba");
    ASSERT_TRUE(texture->HasImage());
    texture->SetBounds(10, 5, 6, 3);  // smaller than the image: its top-left part
    Frame();
    EXPECT_GE(texture->Texture(), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(ControlPixel(x, y), RGB(Texel(x, y))) << x << "," << y;
    // The pixels just right of, below and left of the control. The image is 8 by 4, so drawing
    // that ran past the 6 by 3 bounds would colour the first two.
    EXPECT_EQ(ControlPixel(6, 0), Black);
    EXPECT_EQ(ControlPixel(0, 3), Black);
    EXPECT_EQ(ControlPixel(-1, 0), Black);
    EXPECT_FALSE(reader->blendEnabled);
}

TEST_F(ZIPTextureTest, DrawFromAndDrawRectPlaceTheImagePartsExactly) {
    texture->SetZIPName("rgba");
    texture->SetBounds(10, 5, 4, 2);
    texture->OnPaint = [this](TObject* sender) {
        EXPECT_EQ(sender, texture);
        texture->PrepareDraw();
        texture->DrawFrom(2, 1);                      // texels (2..5, 1..2) over the control
        // The rectangle's right and bottom are exclusive: 4 by 2 texels. The target is relative to
        // the control and lies outside its 4 by 2 bounds, at window pixel (30, 11), so the drawing
        // must not be clipped to the control.
        texture->DrawRect(20, 6, TRect{4, 2, 8, 4});  // texels (4..7, 2..3) at (20, 6)
    };
    Frame();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(ControlPixel(x, y), RGB(Texel(2 + x, 1 + y))) << x << "," << y;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(ControlPixel(20 + x, 6 + y), RGB(Texel(4 + x, 2 + y))) << x << "," << y;
    // The piece covers x 20 to 23 and y 6 to 7; these are its neighbours to the left, to the right
    // and below.
    EXPECT_EQ(ControlPixel(19, 6), Black);
    EXPECT_EQ(ControlPixel(24, 6), Black);
    EXPECT_EQ(ControlPixel(20, 8), Black);
}

TEST_F(ZIPTextureTest, BlendingByAlphaBlendingAndTheImagesAlphaOrSwitchedOff) {
    auto channel = [&](int c) {
        return static_cast<int>(ControlPixel(1, 1)[static_cast<size_t>(c)]);
    };
    texture->SetZIPName("rgba");
    texture->Transparent = true;
    texture->AlphaBlending = 0.5f;  // over the black clear colour: half of each channel
    Frame();
    // Texel (1, 1) is (30, 60, 100). The tolerance of 1 allows for rounding in the blend.
    EXPECT_NEAR(channel(0), 30 / 2, 1);
    EXPECT_NEAR(channel(1), 60 / 2, 1);
    EXPECT_NEAR(channel(2), 100 / 2, 1);
    EXPECT_FALSE(reader->blendEnabled) << "blending is switched off after the overlay";

    texture->SetZIPName("half");  // alpha 128 of its own
    // At full AlphaBlending only the image's own alpha counts: 200 * 128 / 255 is about 100.
    texture->AlphaBlending = 1.0f;
    Frame();
    EXPECT_NEAR(channel(0), 100, 1);
    EXPECT_NEAR(channel(1), 50, 1);
    EXPECT_NEAR(channel(2), 25, 1);

    // Not transparent: opaque, whatever AlphaBlending says and whatever the
    // blending state was before.
    texture->Transparent = false;
    texture->AlphaBlending = 0.1f;
    texture->OnPaint = [this](TObject*) {
        // Stands in for a blending state left on by earlier drawing, which PrepareDraw has to
        // undo.
        glEnable(GL_BLEND);
        texture->PrepareDraw();
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        texture->DrawFrom(0, 0);
    };
    Frame();
    // The exact colour is expected; with 0.1 applied, red would be 20 at most.
    EXPECT_EQ(ControlPixel(1, 1), (std::vector<uint8_t>{200, 100, 50}));
}

// Rows of 5 * 3 = 15 bytes are not a multiple of four. Under GL's default unpack alignment of 4,
// each row would be read from a 16-byte step, shifting row 1 by one byte and row 2 by two.
TEST_F(ZIPTextureTest, ThreeByteRowsOfAnyLengthUploadUnskewed) {
    texture->SetZIPName("rgb5");
    texture->SetBounds(10, 5, 5, 3);
    Frame();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(ControlPixel(x, y), RGB(Texel(x, y))) << x << "," << y;
}

TEST_F(ZIPTextureTest, InvisibleOverlaysDrawNothingAndSkipOnPaint) {
    texture->SetZIPName("rgba");
    texture->OverlayVisible = false;
    bool painted = false;
    texture->OnPaint = [&](TObject*) { painted = true; };
    Frame();
    // The texture is made even though the overlay is hidden.
    EXPECT_GE(texture->Texture(), 0);
    EXPECT_FALSE(painted);
    EXPECT_EQ(ControlPixel(1, 1), Black);
    // The platform never sees the control as visible nor gives it input.
    EXPECT_FALSE(texture->Visible());
    EXPECT_EQ(texture->ControlStyle, static_cast<uint32_t>(csNoStdEvents));
}

TEST_F(ZIPTextureTest, TheTextureFollowsTheContextAndTheImageStays) {
    texture->SetZIPName("rgba");
    Frame();
    // The name is valid only while this context lives, so it is not used after DestroyHandle.
    const GLuint first = static_cast<GLuint>(texture->Texture());
    EXPECT_TRUE(glIsTexture(first));
    gl->DestroyHandle();
    EXPECT_EQ(texture->Texture(), -1);
    EXPECT_TRUE(texture->HasImage());
    Frame();  // a new context: the texture is made again from the kept image
    EXPECT_GE(texture->Texture(), 0);
    EXPECT_EQ(ControlPixel(2, 2), RGB(Texel(2, 2)));

    // Another image while the context lives: the next paint shows its pixels.
    texture->SetZIPName("half");
    Frame();
    EXPECT_EQ(ControlPixel(2, 2), (std::vector<uint8_t>{200, 100, 50}));
}

TEST_F(ZIPTextureTest, RefusedImagesLeaveNoImageNoTextureAndTheSize) {
    for (const char* name : {"missing", "short", "two bytes", "magic"}) {
        SCOPED_TRACE(name);
        texture->AutoSize = true;
        // The size is reset for each name and differs from the 8 by 4 in the bad headers, so a
        // refused image that still resized the control would show up.
        texture->SetBounds(10, 5, 3, 2);
        texture->SetZIPName(name);
        EXPECT_FALSE(texture->HasImage());
        EXPECT_EQ(texture->Width(), 3);
        EXPECT_EQ(texture->Height(), 2);
    }
    Frame();
    EXPECT_EQ(texture->Texture(), -1);
    EXPECT_EQ(ControlPixel(1, 1), Black);
}

TEST_F(ZIPTextureTest, AutoSizeTakesTheImagesSize) {
    texture->AutoSize = true;
    texture->SetZIPName("rgb5");
    EXPECT_EQ(texture->Width(), 5);
    EXPECT_EQ(texture->Height(), 3);
    EXPECT_EQ(texture->ImageBytesPerPixel(), 3);
}

TEST_F(ZIPTextureTest, RemovingTheArchiveFreesTheImage) {
    texture->SetZIPName("rgba");
    ASSERT_TRUE(texture->HasImage());
    // Deleted directly although the form owns it, so the texture has to drop its pointer by
    // itself. The fixture's own pointer dangles from here on.
    delete archive;
    EXPECT_EQ(texture->ZIPFile(), nullptr);
    EXPECT_FALSE(texture->HasImage());
    Frame();
    EXPECT_EQ(ControlPixel(1, 1), Black);
}

TEST_F(ZIPTextureTest, DesignTimePreviewInsteadOfATexture) {
    // Set before the name, because the preview is made when the image is loaded.
    texture->SetDesigning(true);
    texture->SetZIPName("rgb5");
    const TBitmap* preview = texture->Preview();
    ASSERT_NE(preview, nullptr);
    ASSERT_EQ(preview->PixelFormat(), TPixelFormat::pf24bit);
    // Red is in the lowest byte: texel (3, 2) is (90, 120, 100), which makes 0x64785A.
    EXPECT_EQ(preview->PixelColor(3, 2), 30u * 3 | (60u * 2) << 8 | 100u << 16);
    Frame();
    EXPECT_EQ(texture->Texture(), -1);
    texture->Paint();
    EXPECT_EQ(texture->Canvas().Bitmap().PixelColor(3, 2), 30u * 3 | (60u * 2) << 8 | 100u << 16);
    texture->SetDesigning(false);
    texture->SetZIPName("rgba");
    EXPECT_EQ(texture->Preview(), nullptr);
}

// Read from form text, the overlay loads its image once every reference is
// resolved, wherever the archive stands in the text.
TEST(ZIPTextureForm, LoadsAfterTheFormIsRead) {
    // Both registrations come before the reading, which has to create these classes from their
    // names in the text.
    RegisterWinGLClasses();
    RegisterZIPTextureClass();
    TZIPFile source(nullptr);
    const Bytes tex = Tex(8, 4, 4, Texel);
    source.AddEntry("logo32.TEX", TZIPMethod::Stored, static_cast<int32_t>(tex.size()), tex.data(),
                    static_cast<int32_t>(tex.size()));
    TMemoryStream payload;
    // The archive's entries go into the form text as hex, two digits per byte with the high half
    // first.
    source.WriteEntries(payload);
    std::string hex;
    for (int64_t i = 0; i < payload.Size(); ++i) {
        static const char digits[] = "0123456789ABCDEF";
        hex += digits[payload.Memory()[i] >> 4];
        hex += digits[payload.Memory()[i] & 15];
    }
    // Logo refers to ZIPFile1 before that object appears, so the image cannot be loaded while
    // Logo's own properties are being read.
    const std::string text =
        "object Form1: TForm\n"
        "  object WinGL1: TWinGL\n"
        "    object Logo: TZIPTexture\n"
        "      ZIPFile = ZIPFile1\n"
        "      ZIPName = 'logo32.TEX'\n"
        "      AutoSize = True\n"
        "      Transparent = True\n"
        "      AlphaBlending = 0.25\n"
        "      Visible = False\n"
        "    end\n"
        "  end\n"
        "  object ZIPFile1: TZIPFile\n"
        "    Entries = {" +
        hex +
        "}\n"
        "  end\n"
        "end\n";
    TForm form(nullptr);
    ReadComponentText(text, "form", form);
    auto* logo = dynamic_cast<TZIPTexture*>(form.FindComponent("Logo"));
    ASSERT_NE(logo, nullptr);
    EXPECT_TRUE(logo->HasImage());
    // The text gives no size, so 8 by 4 can only come from the image through AutoSize.
    EXPECT_EQ(logo->Width(), 8);
    EXPECT_EQ(logo->Height(), 4);
    EXPECT_TRUE(logo->Transparent);
    EXPECT_FLOAT_EQ(logo->AlphaBlending, 0.25f);
    // The Visible property in the text maps to OverlayVisible, and is written back under the name
    // Visible below.
    EXPECT_FALSE(logo->OverlayVisible);
    EXPECT_EQ(logo->ZIPFile(), form.FindComponent("ZIPFile1"));

    const std::string written = WriteComponentText(form);
    EXPECT_NE(written.find("ZIPName = 'logo32.TEX'"), std::string::npos) << written;
    EXPECT_NE(written.find("Visible = False"), std::string::npos) << written;
}
