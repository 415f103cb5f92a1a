// SPDX-License-Identifier: MIT
// TWinGL in a real GL context (SDL offscreen, Mesa).
#include "components/WinGL.h"

#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <cfenv>
#include <memory>
#include <string>
#include <vector>

#include "platform/Forms.h"
#include "tolerance.h"

namespace {

// A windowless child that records the GL messages it gets and the GL state
// it sees while they run.
class TGLProbe : public TGraphicControl {
  public:
    explicit TGLProbe(TComponent* owner) : TGraphicControl(owner) {}
    // Messages from WM_GLCREATE to WM_GLPAINT are recorded and end here; the rest go to the base
    // class. The GL queries read whatever context is current, so the sender must have made its own
    // context current first.
    void Dispatch(TMessage& message) override {
        if (message.Msg >= WM_GLCREATE && message.Msg <= WM_GLPAINT) {
            Event e{message.Msg,
                    message.LParam,
                    glIsEnabled(GL_DEPTH_TEST) != 0,
                    glIsEnabled(GL_LIGHTING) != 0,
                    {}};
            // Copied at once, because the sender sets up and takes down its own projection around
            // the message.
            glGetFloatv(GL_PROJECTION_MATRIX, e.projection);
            if (log != nullptr)
                log->push_back(message.Msg == WM_GLCREATE    ? "WM_GLCREATE"
                               : message.Msg == WM_GLDESTROY ? "WM_GLDESTROY"
                                                             : "WM_GLPAINT");
            events.push_back(e);
            return;
        }
        TGraphicControl::Dispatch(message);
    }
    // One snapshot per message. The matrix is in GL's column order, so index 12 is the x
    // translation and index 5 the y scale.
    struct Event {
        uint32_t msg;
        intptr_t lParam;
        bool depthTest, lighting;
        float projection[16];
    };
    // The creation message comes first, so after one Show and one Paint with an overlay pass the
    // paint is at index 1.
    std::vector<Event> events;
    // Borrowed, and may stay null. Tests that check order point it at the fixture's log, so the
    // child's messages and the view's events land in one sequence.
    std::vector<std::string>* log = nullptr;
};

// Builds a 64 by 48 form filled by one GL view but does not show it, so a test can still change
// settings that context creation is to apply.
class WinGLTest : public ::testing::Test {
  protected:
    void SetUp() override {
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(0, 0, 64, 48);
        gl = new TWinGL(form.get());
        gl->SetParent(form.get());
        // The view follows the form's size, which lets tests resize it through form->SetBounds.
        gl->SetAlign(alClient);
    }
    // Creates the window and with it the context. A failed ASSERT here leaves this helper and not
    // the calling test, which then runs on with the failure recorded.
    void Show() {
        form->Show();
        ASSERT_TRUE(gl->HandleAllocated());
        ASSERT_NE(gl->RenderingContext(), nullptr);
    }
    void Log(const std::string& s) { log.push_back(s); }
    std::vector<std::string> log;  // outlives the form, whose end is logged too
    std::unique_ptr<TForm> form;
    TWinGL* gl = nullptr;
};

// Reads a whole matrix into a vector so that two snapshots can be compared with ==. Needs a
// current context.
std::vector<float> Matrix(GLenum which) {
    std::vector<float> m(16);
    glGetFloatv(which, m.data());
    return m;
}

// Nothing is shown here, so these values hold before there is a window or a context.
TEST_F(WinGLTest, InitialValuesFollowTheStreamDefaults) {
    EXPECT_EQ(gl->GLMode, glAutomatic);
    EXPECT_EQ(gl->ColorBits(), 32);
    EXPECT_EQ(gl->StencilBits(), 0);
    // 524384 is 2^19 + 2^6 + 2^5: bits 19, 6 and 5 are set, each bit being an index into
    // kCapabilityGL.
    EXPECT_EQ(gl->Capabilities, 524384u);
    EXPECT_EQ(gl->ClearBuffers(), 6);
    // ClearBuffers is a set of positions and ClearMask its translation for glClear. The 6 holds
    // bits 1 and 2, which become GL's colour bit 0x4000 and depth bit 0x0100.
    EXPECT_EQ(gl->ClearMask(), 0x4100u);
    EXPECT_EQ(gl->ClearColor().values, (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_EQ(gl->DepthFunc, LESS);
    EXPECT_EQ(gl->ShadeModel, SMOOTH);
    EXPECT_EQ(gl->YFieldOfView, 45.0);
    EXPECT_EQ(gl->ZNear, 1.0);
    EXPECT_EQ(gl->ZFar, 100.0);
    EXPECT_EQ(gl->Color(), clBlack);
    // These names are used as shift counts, unlike GL's own constants. The result is GL's
    // accumulation bit 0x0200 plus its stencil bit 0x0400.
    gl->SetClearBuffers((1 << ACCUM_BUFFER_BIT) | (1 << STENCIL_BUFFER_BIT));
    EXPECT_EQ(gl->ClearMask(), 0x0600u);
}

TEST_F(WinGLTest, ContextCreationAppliesEverySettingAndNotifiesInOrder) {
    auto* probe = new TGLProbe(form.get());
    probe->SetParent(gl);
    probe->log = &log;
    // Everything is set before Show, while there is no context, so the values must be kept and
    // applied when the context is created.
    gl->Capabilities = CapabilityBit(BLEND) | CapabilityBit(FOG) | CapabilityBit(TEXTURE_GEN_T);
    gl->ClearColor().values = {0.25f, 0.5f, 0.75f, 1.0f};
    gl->ClearDepth = 0.5;
    gl->DepthFunc = GEQUAL;
    gl->ShadeModel = FLAT;
    gl->OnCreateGL = [this](TObject* sender) {
        EXPECT_EQ(sender, gl);
        Log("OnCreateGL");
    };
    gl->OnResize = [this](TObject*) { Log("OnResize"); };
    Show();

    // Checks both directions: a set bit must be enabled and a clear bit disabled. The shift binds
    // tighter than &, so this reads (Capabilities >> i) & 1.
    for (int i = 0; i < kCapabilityCount; ++i)
        EXPECT_EQ(glIsEnabled(kCapabilityGL[size_t(i)]) != 0, (gl->Capabilities >> i & 1) != 0)
            << "capability " << i;
    GLfloat color[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, color);
    // Quarters and halves are exact in binary floating point, so plain equality will do here and
    // for the depth.
    EXPECT_EQ(color[0], 0.25f);
    EXPECT_EQ(color[2], 0.75f);
    GLfloat depth;
    glGetFloatv(GL_DEPTH_CLEAR_VALUE, &depth);
    EXPECT_EQ(depth, 0.5f);
    GLint value;
    glGetIntegerv(GL_DEPTH_FUNC, &value);
    EXPECT_EQ(value, GL_GEQUAL);
    glGetIntegerv(GL_SHADE_MODEL, &value);
    EXPECT_EQ(value, GL_FLAT);
    GLint bits;
    glGetIntegerv(GL_DEPTH_BITS, &bits);
    EXPECT_GE(bits, 24) << "the hosting surface always has a depth buffer";

    // The window's own resize comes first (no context yet), then the
    // context's: the child hears of it before OnCreateGL.
    EXPECT_EQ(log, (std::vector<std::string>{"OnResize", "WM_GLCREATE", "OnCreateGL", "OnResize"}));
    ASSERT_EQ(probe->events.size(), 1u);
    // The message carries the sending view in LParam, so a child can reach it without walking its
    // parents.
    EXPECT_EQ(probe->events[0].lParam, reinterpret_cast<intptr_t>(gl));

    log.clear();
    gl->OnDestroyGL = [this](TObject*) {
        EXPECT_NE(SDL_GL_GetCurrentContext(), nullptr) << "still current";
        Log("OnDestroyGL");
    };
    // Destroying the form's window takes the view's with it. Children hear of it before
    // OnDestroyGL, the reverse of no step in creation: there too the child comes first. Both run
    // while the context is still current, so GL objects can be freed in either.
    form->DestroyHandle();
    EXPECT_EQ(log, (std::vector<std::string>{"WM_GLDESTROY", "OnDestroyGL"}));
    EXPECT_EQ(gl->RenderingContext(), nullptr);
    EXPECT_EQ(gl->DeviceContext(), nullptr);
}

TEST_F(WinGLTest, ResizeSetsViewportAndPerspective) {
    gl->YFieldOfView = 45;
    gl->ZNear = 1;
    gl->ZFar = 100;
    // Sized before Show, so the first resize already sees an aspect ratio of 1.
    form->SetBounds(0, 0, 100, 100);
    Show();
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 100);
    EXPECT_EQ(viewport[3], 100);
    // glFrustum(-t, t, -t, t, 1, 100) with t = tan(22.5 degrees).
    std::vector<float> p = Matrix(GL_PROJECTION_MATRIX);
    // Half of the 45 degree field of view. With the near plane at 1, the frustum's half height is
    // t itself, so p[5] is 1 / t, about 2.414. The depth terms are -(100 + 1) / (100 - 1) and -2 *
    // 100 * 1 / (100 - 1).
    const double t = 0.41421356237309503;
    EXPECT_FLOAT_ROUNDING(p[0], float(1.0 / t));
    EXPECT_FLOAT_ROUNDING(p[5], float(1.0 / t));
    EXPECT_FLOAT_ROUNDING(p[10], float(-101.0 / 99.0));
    EXPECT_FLOAT_ROUNDING(p[14], float(-200.0 / 99.0));
    EXPECT_EQ(p[11], -1.0f);
    EXPECT_EQ(p[8], 0.0f);
    GLint mode;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    // Resize must end in modelview mode with an identity matrix; otherwise a paint handler's
    // transforms would be multiplied into the projection.
    EXPECT_EQ(mode, GL_MODELVIEW);
    std::vector<float> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(Matrix(GL_MODELVIEW_MATRIX), identity);

    // A wide control: the aspect ratio widens the frustum.
    form->SetBounds(0, 0, 200, 100);
    p = Matrix(GL_PROJECTION_MATRIX);
    // At 200 by 100 the aspect ratio is 2, so the half width is 2t and p[0] drops to about 1.207.
    // The vertical scale does not change.
    EXPECT_FLOAT_ROUNDING(p[0], float(1.0 / (2 * t)));
    EXPECT_FLOAT_ROUNDING(p[5], float(1.0 / t));
}

TEST_F(WinGLTest, ZeroHeightLeavesProjectionButFiresOnResize) {
    Show();
    std::vector<float> before = Matrix(GL_PROJECTION_MATRIX);
    GLint viewport[4];
    int resizes = 0;
    // Attached after Show, so the resizes of window and context creation are not counted.
    gl->OnResize = [&](TObject*) { ++resizes; };
    // Client alignment would let the form dictate the size again. The count of 1 below also shows
    // that dropping the alignment fires no resize.
    gl->SetAlign(alNone);
    gl->SetBounds(0, 0, 64, 0);
    EXPECT_EQ(resizes, 1);
    glGetIntegerv(GL_VIEWPORT, viewport);
    // A zero height gives no aspect ratio to divide by, so the viewport and projection of the last
    // usable size, 64 by 48, stay in place.
    EXPECT_EQ(viewport[3], 48);
    EXPECT_EQ(Matrix(GL_PROJECTION_MATRIX), before);
}

TEST_F(WinGLTest, ManualModeAppliesAndClearsNothingButStillPaintsChildren) {
    auto* probe = new TGLProbe(form.get());
    probe->SetParent(gl);
    gl->GLMode = glManual;
    // These are stored but must not reach GL in manual mode.
    gl->Capabilities = CapabilityBit(LIGHTING) | CapabilityBit(CULL_FACE);
    Show();
    // Nothing applied: GL's own initial state.
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    // Dithering starts enabled in GL, so this shows that manual mode switches nothing off either.
    EXPECT_TRUE(glIsEnabled(GL_DITHER));
    GLint viewport[4];
    form->SetBounds(0, 0, 80, 60);
    glGetIntegerv(GL_VIEWPORT, viewport);
    // A new context's viewport takes the size of the window it is first made current in, here 64
    // by 48. The form is now 80 wide, and following that is left to the application.
    EXPECT_EQ(viewport[2], 64) << "Resize leaves the viewport in manual mode";

    // Starts as true so that the test also fails if OnPaint is never called.
    bool cleared = true;
    gl->OnPaint = [&](TObject*) {
        // The previous frame's colour is still there: nothing was cleared.
        GLubyte pixel[4];
        glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        cleared = pixel[0] != 255;
    };
    // Red differs from the view's default clear colour, black, so a clear inside Paint would show
    // in the pixel.
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    gl->Paint();
    EXPECT_FALSE(cleared);
    ASSERT_EQ(probe->events.size(), 2u);
    // Index 0 is the creation message. Manual mode skips the setup and the clear, but not the
    // overlay pass.
    EXPECT_EQ(probe->events[1].msg, WM_GLPAINT);
}

TEST_F(WinGLTest, AutomaticPaintClearsWithTheClearColourBeforeOnPaint) {
    gl->ClearColor().values = {0, 0, 1, 1};
    Show();
    std::vector<std::string> order;
    GLubyte pixel[4] = {};
    gl->BeforePaint = [&](TObject*) { order.push_back("BeforePaint"); };
    gl->OnPaint = [&](TObject*) {
        order.push_back("OnPaint");
        // Read inside the handler, after the clear and before any drawing, so the pixel can hold
        // nothing but the clear colour.
        glReadPixels(5, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    };
    gl->AfterPaint = [&](TObject*) { order.push_back("AfterPaint"); };
    gl->Paint();
    EXPECT_EQ(order, (std::vector<std::string>{"BeforePaint", "OnPaint", "AfterPaint"}));
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[2], 255);

    TGLColor green;
    green.SetGreen(1);
    green.SetAlpha(1);
    // The context already exists, so the new colour must take effect without recreating it. The
    // same handler then overwrites pixel on the second Paint.
    gl->SetClearColor(green);
    gl->Paint();
    EXPECT_EQ(pixel[1], 255);
    EXPECT_EQ(pixel[2], 0);
}

TEST_F(WinGLTest, WithoutOnPaintOnlyTheBracketEventsRun) {
    auto* probe = new TGLProbe(form.get());
    probe->SetParent(gl);
    Show();
    int before = 0, after = 0;
    gl->BeforePaint = [&](TObject*) { ++before; };
    gl->AfterPaint = [&](TObject*) { ++after; };
    gl->Paint();
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
    // The one event is the creation. Although the view has a child, the overlay pass depends on
    // OnPaint being assigned.
    EXPECT_EQ(probe->events.size(), 1u) << "no overlay pass";
    // The platform erases the background; with OnPaint the control says done.
    EXPECT_EQ(gl->Perform(WM_ERASEBKGND, 0, 0), 1);
    gl->OnPaint = [](TObject*) {};
    EXPECT_EQ(gl->Perform(WM_ERASEBKGND, 0, 0), 1);
    // Masked because the control may ask for other keys as well.
    EXPECT_EQ(gl->Perform(WM_GETDLGCODE, 0, 0) & DLGC_WANTARROWS, DLGC_WANTARROWS);
}

TEST_F(WinGLTest, OverlayPassSuspendsAndRestoresCapabilities) {
    auto* probe = new TGLProbe(form.get());
    probe->SetParent(gl);
    gl->Capabilities = 0;  // as streamed from "Capabilities = []"
    Show();
    for (int i = 0; i < kCapabilityCount; ++i)
        EXPECT_FALSE(glIsEnabled(kCapabilityGL[size_t(i)])) << i;

    // Leaves both capabilities on when it returns. The overlay pass has to switch them off for the
    // children and on again afterwards.
    gl->OnPaint = [](TObject*) {
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_LIGHTING);
    };
    gl->Paint();
    ASSERT_EQ(probe->events.size(), 2u);
    const TGLProbe::Event& pass = probe->events[1];
    EXPECT_FALSE(pass.depthTest);
    EXPECT_FALSE(pass.lighting);
    // glOrtho(0, 64, 0, 48, -1, 1).
    EXPECT_FLOAT_ROUNDING(pass.projection[0], 2.0f / 64);
    EXPECT_FLOAT_ROUNDING(pass.projection[5], 2.0f / 48);
    EXPECT_EQ(pass.projection[10], -1.0f);
    EXPECT_EQ(pass.projection[12], -1.0f);
    // The pass adds what it found enabled to Capabilities and restores from that set, so the
    // property grows from empty to these two. Texturing was never on and stays out.
    EXPECT_EQ(gl->Capabilities, CapabilityBit(DEPTH_TEST) | CapabilityBit(LIGHTING));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));

    // Members stay: a later pass whose OnPaint leaves them off still ends
    // with them on. The projection is back as Resize left it.
    gl->OnPaint = [](TObject*) {
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_LIGHTING);
    };
    // Taken between the two paints, so it is the perspective matrix that the next overlay pass has
    // to put back.
    std::vector<float> perspective = Matrix(GL_PROJECTION_MATRIX);
    gl->Paint();
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_EQ(Matrix(GL_PROJECTION_MATRIX), perspective);
    GLfloat color[4];
    glGetFloatv(GL_CURRENT_COLOR, color);
    EXPECT_EQ(color[3], 1.0f);
}

// Counterpart of the overlay test: without a child, Paint neither records what OnPaint enabled in
// Capabilities nor switches it off.
TEST_F(WinGLTest, NoChildrenMeansNoOverlayPass) {
    gl->Capabilities = 0;
    Show();
    std::vector<float> perspective = Matrix(GL_PROJECTION_MATRIX);
    gl->OnPaint = [](TObject*) { glEnable(GL_DEPTH_TEST); };
    gl->Paint();
    EXPECT_EQ(gl->Capabilities, 0u);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(Matrix(GL_PROJECTION_MATRIX), perspective);
}

TEST_F(WinGLTest, ColorBitsChangeDestroysTheWindowAndTheNextNeedRecreatesIt) {
    int created = 0, destroyed = 0;
    gl->OnCreateGL = [&](TObject*) { ++created; };
    gl->OnDestroyGL = [&](TObject*) { ++destroyed; };
    Show();
    EXPECT_EQ(created, 1);
    // Setting the value it already has must not cost the window and its GL objects.
    gl->SetColorBits(32);
    EXPECT_EQ(destroyed, 0);
    EXPECT_TRUE(gl->HandleAllocated());

    // A pixel format belongs to the window, so a new depth needs a new window. The old one goes at
    // once, and created stays at 1 until something needs the handle.
    gl->SetColorBits(16);
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(gl->HandleAllocated());
    EXPECT_EQ(created, 1);
    form->UpdateHandles();  // what the loop does before input and idle
    EXPECT_EQ(created, 2);
    // The surface was made anew for 16 colour bits (sizes are minimums the
    // driver may exceed).
    EXPECT_EQ(form->Window()->SurfaceFormat().green, 6);
    GLint red;
    glGetIntegerv(GL_RED_BITS, &red);
    EXPECT_GE(red, 5);

    // While designed, the window comes back at once; 256 reaches the
    // descriptor as its low 8 bits (0: any colour depth).
    form->SetDesigning(true);
    gl->SetStencilBits(8);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(created, 3);
    GLint stencil;
    glGetIntegerv(GL_STENCIL_BITS, &stencil);
    EXPECT_EQ(stencil, 8);
    gl->SetColorBits(256);
    EXPECT_EQ(created, 4);
    EXPECT_TRUE(gl->HandleAllocated());
    EXPECT_EQ(form->Window()->SurfaceFormat().red, 0);
}

TEST_F(WinGLTest, AnImpossiblePixelFormatFailsWindowCreationWithTheSystemError) {
    int created = 0;
    gl->OnCreateGL = [&](TObject*) { ++created; };
    gl->SetStencilBits(255);
    EXPECT_THROW(form->Show(), EOSError);
    // A failed creation must leave nothing half made: no window, no contexts, and no OnCreateGL
    // call.
    EXPECT_FALSE(gl->HandleAllocated());
    EXPECT_EQ(gl->RenderingContext(), nullptr);
    EXPECT_EQ(gl->DeviceContext(), nullptr);
    EXPECT_EQ(created, 0);
    // A format the system can make works on the same form afterwards.
    gl->SetStencilBits(0);
    form->Show();
    EXPECT_EQ(created, 1);
}

TEST_F(WinGLTest, DisplayChangeRecreatesTheContext) {
    auto* probe = new TGLProbe(form.get());
    probe->SetParent(gl);
    probe->log = &log;
    gl->OnCreateGL = [this](TObject*) { Log("OnCreateGL"); };
    gl->OnDestroyGL = [this](TObject*) { Log("OnDestroyGL"); };
    Show();
    // Drops the creation entries, so the log holds just the cycle that the message causes.
    log.clear();
    gl->Perform(WM_DISPLAYCHANGE, 0, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"WM_GLDESTROY", "OnDestroyGL", "WM_GLCREATE",
                                             "OnCreateGL"}));
    EXPECT_NE(gl->RenderingContext(), nullptr);
}

TEST_F(WinGLTest, FontChangeDeletesTheContextsDisplayLists) {
    Show();
    GLuint list = glGenLists(1);
    // A name from glGenLists does not count as a list until it has been defined, so an empty
    // definition is needed for the check below.
    glNewList(list, GL_COMPILE);
    glEndList();
    ASSERT_TRUE(glIsList(list));
    // Lists do not survive a font change, so code that keeps list names has to build them again
    // afterwards.
    gl->Font().SetHeight(-20);
    EXPECT_FALSE(glIsList(list));
}

TEST_F(WinGLTest, DesignModePaintsFrameAndCaptionOnTheCanvas) {
    form->SetDesigning(true);
    Show();
    TCanvas& canvas = gl->Canvas();
    // A white ground makes the black frame visible and shows which pixels Paint leaves alone.
    canvas.BrushColor = clWhite;
    canvas.FillRect(gl->ClientRect());
    gl->Paint();
    TBitmap& bitmap = canvas.Bitmap();
    EXPECT_EQ(bitmap.PixelColor(0, 0), 0u);
    EXPECT_EQ(bitmap.PixelColor(63, 0), 0u);
    EXPECT_EQ(bitmap.PixelColor(0, 47), 0u);
    // One pixel in from the top right corner is still white: the frame is one pixel wide and the
    // inside is not filled.
    EXPECT_EQ(bitmap.PixelColor(62, 1), 0xFFFFFFu);
    bool lime = false;
    for (int y = 2; y < 16 && !lime; ++y)
        for (int x = 2; x < 60 && !lime; ++x) {
            // Text edges may be blended, so a nearly lime pixel is enough. 0x00FF00 passes, while
            // white fails on its low byte and black on its middle one.
            uint32_t c = bitmap.PixelColor(x, y);
            lime = (c & 0xFF) < 0x80 && (c >> 8 & 0xFF) > 0xC0 && (c >> 16) < 0x80;
        }
    EXPECT_TRUE(lime) << "the caption is drawn in lime";
}

TEST(WinGLColor, AssignCopiesFloatsAndRejectsOtherSources) {
    TGLColor a, b;
    a.values = {0.1f, 0.2f, 0.3f, 0.4f};
    b.Assign(a);
    EXPECT_EQ(b.values, a.values);
    TFont font;
    EXPECT_THROW(b.Assign(font), EConvertError);
}

TEST(WinGLFloatingPoint, EveryExceptionIsMasked) {
    // Traps are switched on first, so that the call below has something to mask.
    feenableexcept(FE_DIVBYZERO | FE_INVALID);
    MaskFloatingPointExceptions();
    EXPECT_EQ(fegetexcept(), 0);
#if defined(__x86_64__) || defined(__i386__)
    uint16_t controlWord = 0;
    __asm__ volatile("fnstcw %0" : "=m"(controlWord));
    // The low six bits, 0x3F, mask the six x87 exceptions, and bits 8 and 9 select extended
    // precision. A register value of 0x137F becomes 0x133F once bit 6 is dropped.
    EXPECT_EQ(controlWord & ~0x0040, 0x133F) << "bit 6 is reserved and reads as 1";
#endif
    // Volatile keeps the division at run time, where an unmasked trap would end the process
    // instead of giving infinity.
    volatile double zero = 0.0;
    EXPECT_TRUE(std::isinf(1.0 / zero));
}

}  // namespace

namespace {

// A form whose GL view and its overlay child come from form text.
class TGLForm : public TForm {
  public:
    explicit TGLForm(TComponent* owner) : TForm(owner) {
        // Bound in the constructor, before the text is read, so the reader can match names from
        // kGLForm to these fields and handlers. The strings must equal the names in the text.
        BindComponent("WinGL1", WinGL1);
        BindComponent("Overlay1", Overlay1);
        BindMethod("WinGL1CreateGL", this, &TGLForm::WinGL1CreateGL);
        BindMethod("WinGL1Paint", this, &TGLForm::WinGL1Paint);
        BindMethod("WinGL1MouseDown", this, &TGLForm::WinGL1MouseDown);
        BindMethod("WinGL1Keypress", this, &TGLForm::WinGL1Keypress);
    }
    TWinGL* WinGL1 = nullptr;
    TGLProbe* Overlay1 = nullptr;
    std::vector<std::string> log;
    void WinGL1CreateGL(TObject*) {
        GLfloat color[4];
        glGetFloatv(GL_COLOR_CLEAR_VALUE, color);
        // Records two facts in one entry: the clear colour has already reached GL, and the child
        // has already had its creation message. Scaling by ten and rounding turns 0.2 into 2 and
        // keeps float noise out of the string.
        log.push_back("CreateGL blue " + std::to_string(std::lround(color[2] * 10)) + " children " +
                      std::to_string(Overlay1->events.size()));
    }
    void WinGL1Paint(TObject*) { log.push_back("Paint"); }
    void WinGL1MouseDown(TObject*, TMouseButton button, TShiftState, int x, int y) {
        log.push_back("MouseDown " + std::to_string(button) + " " + std::to_string(x) + "," +
                      std::to_string(y));
    }
    void WinGL1Keypress(TObject*, char& key) {
        log.push_back("Keypress " + std::to_string(int(key)));
    }
};

const char* const kGLForm = R"(object GLForm: TGLForm
  Width = 80
  Height = 60
  object WinGL1: TWinGL
    Width = 80
    Height = 60
    Align = alClient
    GLMode = glAutomatic
    Capabilities = []
    ClearColor.Blue = 0.2
    ZFar = 800
    OnCreateGL = WinGL1CreateGL
    OnPaint = WinGL1Paint
    OnMouseDown = WinGL1MouseDown
    OnKeypress = WinGL1Keypress
    object Overlay1: TGLProbe
      Left = 8
      Top = 8
      Width = 16
      Height = 16
    end
  end
end
)";

TEST(WinGLForm, ReadFromTextWithItsEventsBoundAndFedBySDL) {
    // The reader makes objects from class names, so the classes must be registered before
    // CreateForm.
    RegisterWinGLClasses();
    RegisterClass<TGLProbe, TGraphicControl>("TGLProbe");
    RegisterClass<TGLForm, TForm>("TGLForm");
    // The global is pointed at a local application for the inner block and put back once that has
    // been destroyed.
    TApplication* saved = Application;
    {
        TApplication app(nullptr);
        Application = &app;
        TGLForm* form = nullptr;
        app.CreateForm(form, kGLForm, "glform.dfm");
        ASSERT_EQ(form->WinGL1->ControlCount(), 1);
        EXPECT_EQ(form->WinGL1->Capabilities, 0u);
        EXPECT_EQ(form->WinGL1->ZFar, 800.0);
        form->Show();
        EXPECT_EQ(form->log, (std::vector<std::string>{"CreateGL blue 2 children 1"}));
        for (int i = 0; i < kCapabilityCount; ++i)
            EXPECT_FALSE(glIsEnabled(kCapabilityGL[size_t(i)])) << i;

        form->log.clear();
        form->WinGL1->Paint();
        ASSERT_EQ(form->Overlay1->events.size(), 2u);
        EXPECT_EQ(form->Overlay1->events[1].msg, WM_GLPAINT);

        // Input reaches the GL view in its pixels from its top-left corner.
        SDL_Event e{};
        e.type = SDL_MOUSEBUTTONDOWN;
        // The window id is what ties a queued SDL event to this form.
        e.button.windowID = form->Window()->WindowId();
        e.button.button = SDL_BUTTON_RIGHT;
        e.button.x = 0;
        e.button.y = 0;
        SDL_PushEvent(&e);
        // SDL_Event is a union, so it is reset to keep the mouse fields from showing through as
        // key fields.
        e = SDL_Event{};
        e.type = SDL_KEYDOWN;
        e.key.windowID = form->Window()->WindowId();
        e.key.keysym.sym = SDLK_ESCAPE;
        SDL_PushEvent(&e);
        // Pushing merely queues the events, so clearing here drops earlier entries without losing
        // the input that ProcessMessages delivers next.
        form->log.clear();
        app.ProcessMessages();
        std::erase(form->log,
                   "Paint");  // a window system with a display may expose the window meanwhile
        EXPECT_EQ(form->log, (std::vector<std::string>{"MouseDown 1 0,0", "Keypress 27"}));
    }
    Application = saved;
}

}  // namespace
