/*
 * Ties a GL context to the life of a native window: creating the window takes a device context,
 * chooses a pixel format, makes the context and announces it, and destroying the window undoes
 * this in reverse. The methods share dc_ and rc_, and a null rc_ means there is no context. Paint
 * and Resize make the context current themselves, while ApplySettings, the overlay pair and the
 * capability helpers act on whichever context is current. The tables turn enum ordinals into GL
 * constants.
 */
#include "WinGL.h"

#include <GL/gl.h>

#include <cfenv>
#include <cmath>
#include <numbers>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

// The order must match TCapability and the name list in Publish: DEPTH_TEST is ordinal 5 and finds
// 0x0B71 here.
const std::array<uint32_t, kCapabilityCount> kCapabilityGL = {
    0x0BC0, 0x0D80, 0x0BE2, 0x0B57, 0x0B44, 0x0B71, 0x0BD0, 0x0B60, 0x0B50, 0x0B20, 0x0B24, 0x0BF1,
    0x0BA1, 0x0B10, 0x0B41, 0x0B42, 0x0C11, 0x0B90, 0x0DE0, 0x0DE1, 0x0C63, 0x0C62, 0x0C60, 0x0C61};
// The enum is alphabetical and GL's numbering is not, so ordinals need this table: LESS is 5 but
// its GL value is 0x0201.
const std::array<uint32_t, 8> kDepthFuncGL = {0x0207, 0x0202, 0x0206, 0x0204,
                                              0x0203, 0x0201, 0x0200, 0x0205};
const std::array<uint32_t, 2> kShadeModelGL = {0x1D00, 0x1D01};
const std::array<uint32_t, 4> kBufferGL = {0x0200, 0x4000, 0x0100, 0x0400};

void MaskFloatingPointExceptions() {
    // Flags are cleared before the control word is loaded, because an exception still pending on
    // the x87 could otherwise be raised by the next x87 instruction.
    std::feclearexcept(FE_ALL_EXCEPT);
#if defined(__x86_64__) || defined(__i386__)
    // x87: all six exceptions masked, 64-bit mantissa, round to nearest.
    const uint16_t controlWord = 0x133F;
    __asm__ volatile("fldcw %0" : : "m"(controlWord));
    // SSE, which does the float and double arithmetic on x86-64: all six
    // exceptions masked, round to nearest, flags cleared.
    _mm_setcsr((_mm_getcsr() | 0x1F80u) & ~(0x6000u | 0x003Fu));
#endif
}

namespace {
// At program start, before any window or GL call.
[[maybe_unused]] const bool kStarted =
    (MaskFloatingPointExceptions(), RegisterWinGLClasses(), true);
}  // namespace

void Perspective(double fovy, double aspect, double zNear, double zFar) {
    // Dividing by 360 instead of 180 halves the angle while converting it to radians. A fovy of 90
    // with zNear 1 gives top = 1, and an aspect of 2 then gives right = 2.
    double top = zNear * std::tan(fovy * std::numbers::pi / 360.0);
    double bottom = -top;
    double right = top * aspect;
    double left = bottom * aspect;
    glFrustum(left, right, bottom, top, zNear, zFar);
}

// ---------------------------------------------------------------------------
// TFloats, TGLColor

void TFloats::Assign(const TPersistent& source) {
    // A source of another type is passed to the base class, which raises the conversion error; the
    // values stay untouched.
    const auto* floats = dynamic_cast<const TFloats*>(&source);
    if (floats == nullptr) {
        TPersistent::Assign(source);
        return;
    }
    values = floats->values;
}

void TGLColor::Publish(TPublisher<TGLColor>& p) {
    p.Property("Red", &TGLColor::Red, &TGLColor::SetRed);
    p.Property("Green", &TGLColor::Green, &TGLColor::SetGreen);
    p.Property("Blue", &TGLColor::Blue, &TGLColor::SetBlue);
    p.Property("Alpha", &TGLColor::Alpha, &TGLColor::SetAlpha);
}

// ---------------------------------------------------------------------------
// TWinGL

void TWinGL::Publish(TPublisher<TWinGL>& p) {
    p.Enum("GLMode", &TWinGL::GLMode, {"glAutomatic", "glManual"});
    p.Property("ColorBits", &TWinGL::ColorBits, &TWinGL::SetColorBits).Default(32);
    p.Property("StencilBits", &TWinGL::StencilBits, &TWinGL::SetStencilBits).Default(0);
    // The default 524384 is 32 + 64 + 524288, that is bits 5, 6 and 19: DEPTH_TEST, DITHER and
    // TEXTURE_2D. It must stay equal to the member's initial value.
    p.Set("Capabilities", &TWinGL::Capabilities,
          {"ALPHA_TEST",      "AUTO_NORMAL",   "BLEND",         "COLOR_MATERIAL", "CULL_FACE",
           "DEPTH_TEST",      "DITHER",        "FOG",           "LIGHTING",       "LINE_SMOOTH",
           "LINE_STIPPLE",    "LOGIC_OP",      "NORMALIZE",     "POINT_SMOOTH",   "POLYGON_SMOOTH",
           "POLYGON_STIPPLE", "SCISSOR_TEST",  "STENCIL_TEST",  "TEXTURE_1D",     "TEXTURE_2D",
           "TEXTURE_GEN_Q",   "TEXTURE_GEN_R", "TEXTURE_GEN_S", "TEXTURE_GEN_T"})
        .Default(524384);
    // The default 6 is bits 1 and 2, the colour and depth buffers, as in clearBuffers_. This
    // property goes through a setter because clearMask_ has to follow it.
    p.Set("ClearBuffers", &TWinGL::ClearBuffers, &TWinGL::SetClearBuffers,
          {"ACCUM_BUFFER_BIT", "COLOR_BUFFER_BIT", "DEPTH_BUFFER_BIT", "STENCIL_BUFFER_BIT"})
        .Default(6);
    p.Object("ClearColor", &TWinGL::ClearColor, "TGLColor");
    p.Field("ClearDepth", &TWinGL::ClearDepth);
    p.Enum("DepthFunc", &TWinGL::DepthFunc,
           {"ALWAYS", "EQUAL", "GEQUAL", "GREATER", "LEQUAL", "LESS", "NEVER", "NOTEQUAL"})
        .Default(LESS);
    p.Enum("ShadeModel", &TWinGL::ShadeModel, {"FLAT", "SMOOTH"}).Default(SMOOTH);
    p.Field("YFieldOfView", &TWinGL::YFieldOfView);
    p.Field("ZNear", &TWinGL::ZNear);
    p.Field("ZFar", &TWinGL::ZFar);
    p.Field("OnCreateGL", &TWinGL::OnCreateGL);
    p.Field("OnDestroyGL", &TWinGL::OnDestroyGL);
    p.Field("BeforePaint", &TWinGL::BeforePaint);
    p.Field("OnPaint", &TWinGL::OnPaint);
    p.Field("AfterPaint", &TWinGL::AfterPaint);
    // The control's own background colour is black.
    p.Property("Color", &TWinGL::Color, &TWinGL::SetColor).Idents(ColorIdents()).Default(clBlack);
}

void RegisterWinGLClasses() {
    RegisterClass<TFloats, TPersistent>("TFloats");
    RegisterClass<TGLColor, TFloats>("TGLColor");
    RegisterClass<TWinGL, TCustomControl>("TWinGL");
}

TWinGL::TWinGL(TComponent* owner)
    : TCustomControl(owner), clearColor_(std::make_unique<TGLColor>()) {
    ControlStyle |= csAcceptsControls;
    SetColor(clBlack);
}

TWinGL::~TWinGL() {
    // The window goes first, while this class's DestroyWindowHandle can
    // still run (WM_GLDESTROY, OnDestroyGL, context and device context freed).
    DestroyHandle();
    // The colour outlives the window because an OnDestroyGL handler may still call ClearColor(),
    // which dereferences this pointer.
    clearColor_.reset();
}

void TWinGL::CreateParams(TCreateParams& params) {
    TCustomControl::CreateParams(params);
    // Windows requires both clip styles on a window that OpenGL draws into; they keep GL output
    // off child and sibling windows.
    params.Style |= WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
}

void TWinGL::CreateWindowHandle(const TCreateParams& params) {
    TCustomControl::CreateWindowHandle(params);
    // The device context can only be taken once the base class has made the window. It is held
    // until DestroyWindowHandle, since the GL context is made current on it again and again.
    dc_ = GetDC(*this);
    CreateContext();
}

void TWinGL::DestroyWindowHandle() {
    // The order is the reverse of creation: deleting the context still uses dc_, and releasing dc_
    // still needs the window.
    DestroyContext();
    ReleaseDC(*this, dc_);
    dc_ = nullptr;
    TCustomControl::DestroyWindowHandle();
}

void TWinGL::CreateContext() {
    if (dc_ == nullptr) return;
    if (rc_ != nullptr) DestroyContext();
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof(PIXELFORMATDESCRIPTOR);
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = static_cast<uint8_t>(colorBits_ & 0xFF);
    pfd.cStencilBits = static_cast<uint8_t>(stencilBits_ & 0xFF);
    pfd.iLayerType = PFD_MAIN_PLANE;
    int format = ChoosePixelFormat(dc_, &pfd);
    if (format == 0) throw EOSError(GetLastError(), GetLastErrorText());
    if (!SetPixelFormat(dc_, format, &pfd)) throw EOSError(GetLastError(), GetLastErrorText());
    rc_ = wglCreateContext(dc_);
    wglMakeCurrent(dc_, rc_);
    // Settings are applied before the children and OnCreateGL are told, so their handlers can
    // override them. In manual mode the program sets all of this state itself.
    if (GLMode == glAutomatic) ApplySettings();
    NotifyChildren(WM_GLCREATE);
    if (OnCreateGL) OnCreateGL(this);
    // A new context has no projection yet, and no size change need follow. In automatic mode this
    // also replaces any viewport or matrices set by OnCreateGL.
    Resize();
}

void TWinGL::DestroyContext() {
    if (rc_ == nullptr) return;
    // The handlers that follow may delete textures or lists, which works only while this context
    // is current.
    wglMakeCurrent(dc_, rc_);
    // The context goes even when a handler fails.
    struct TRelease {
        TWinGL& gl;
        ~TRelease() {
            wglMakeCurrent(gl.dc_, nullptr);
            wglDeleteContext(gl.rc_);
            // Null is what the guards in the other methods test, and it turns a second
            // DestroyContext into a no-op.
            gl.rc_ = nullptr;
        }
    } release{*this};
    NotifyChildren(WM_GLDESTROY);
    if (OnDestroyGL) OnDestroyGL(this);
}

void TWinGL::ApplySettings() {
    if (rc_ == nullptr) return;
    const TGLColor& c = *clearColor_;
    glClearColor(c.Red(), c.Green(), c.Blue(), c.Alpha());
    glClearDepth(ClearDepth);
    // Each capability is set one way or the other, so that those GL enables by default, such as
    // dithering, also go off when their bit is clear.
    for (int i = 0; i < kCapabilityCount; ++i) {
        if ((Capabilities & (TCapabilities{1} << i)) != 0)
            glEnable(kCapabilityGL[static_cast<size_t>(i)]);
        else
            glDisable(kCapabilityGL[static_cast<size_t>(i)]);
    }
    // The remainder keeps an ordinal outside the enum within the table: 9 would select entry 1,
    // EQUAL.
    glDepthFunc(kDepthFuncGL[DepthFunc % kDepthFuncGL.size()]);
    glShadeModel(kShadeModelGL[ShadeModel % kShadeModelGL.size()]);
}

void TWinGL::Resize() {
    TCustomControl::Resize();
    // A client height of 0, as in a minimised window, would make the aspect ratio a division by
    // zero.
    if (rc_ == nullptr || ClientHeight() == 0 || GLMode == glManual) return;
    wglMakeCurrent(dc_, rc_);
    glViewport(0, 0, ClientWidth(), ClientHeight());
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    Perspective(YFieldOfView,
                static_cast<double>(ClientWidth()) / static_cast<double>(ClientHeight()), ZNear,
                ZFar);
    // The modelview matrix must be left selected, because Paint calls glLoadIdentity without
    // choosing a matrix mode.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void TWinGL::NotifyChildren(uint32_t message) {
    // By index, so that a child removed by a handler is not visited.
    for (int i = 0; i < ControlCount(); ++i)
        Controls(i)->Perform(message, 0, reinterpret_cast<intptr_t>(this));
}

void TWinGL::PaintDesignFrame() {
    TCanvas& canvas = Canvas();
    canvas.BrushColor = clBlack;
    canvas.BrushStyle = TBrushStyle::bsSolid;
    canvas.FrameRect(ClientRect());
    canvas.BrushStyle = TBrushStyle::bsClear;
    canvas.Font.SetStyle(1 << fsBold);
    canvas.Font.SetColor(clLime);
    canvas.TextOut(2, 2, "OpenGL window " + Name());
    canvas.Font.SetStyle(0);
    canvas.Font.SetColor(clBlue);
    const GLenum names[3] = {GL_VENDOR, GL_RENDERER, GL_VERSION};
    for (int i = 0; i < 3; ++i) {
        wglMakeCurrent(dc_, rc_);
        const auto* text =
            rc_ != nullptr ? reinterpret_cast<const char*>(glGetString(names[i])) : nullptr;
        // Without a context there is no text and the line is skipped; otherwise the three lines
        // start at y = 16, 28 and 40.
        if (text != nullptr) canvas.TextOut(6, 16 + 12 * i, text);
    }
}

void TWinGL::Paint() {
    if (IsDesigning()) PaintDesignFrame();
    wglMakeCurrent(dc_, rc_);
    if (BeforePaint) BeforePaint(this);
    // Without an OnPaint handler nothing is cleared, overlaid or swapped; only BeforePaint and
    // AfterPaint run.
    if (OnPaint) {
        if (GLMode == glAutomatic) {
            glClear(clearMask_);
            glLoadIdentity();
        }
        OnPaint(this);
        if (ControlCount() > 0) {
            BeginOverlay();
            NotifyChildren(WM_GLPAINT);
            EndOverlay();
        }
        // The swap waits for the overlay so that scene and children appear together. AfterPaint
        // runs later, so GL drawing done there is not part of the frame shown.
        SwapBuffers(dc_);
    }
    if (AfterPaint) AfterPaint(this);
}

void TWinGL::SuspendCapability(TCapability capability) {
    GLenum cap = kCapabilityGL[capability];
    if (glIsEnabled(cap)) {
        glDisable(cap);
        // The bit is recorded even if the program enabled the capability directly, since
        // RestoreCapability looks only at Capabilities.
        Capabilities |= CapabilityBit(capability);
    }
}

void TWinGL::RestoreCapability(TCapability capability) {
    if ((Capabilities & CapabilityBit(capability)) != 0) glEnable(kCapabilityGL[capability]);
}

// Must be paired with EndOverlay: both matrix stacks are pushed here and popped there, so the
// scene's projection and modelview survive the children's drawing.
void TWinGL::BeginOverlay() {
    SuspendCapability(DEPTH_TEST);
    SuspendCapability(STENCIL_TEST);
    SuspendCapability(LIGHTING);
    SuspendCapability(TEXTURE_2D);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // One unit is one pixel: a control 200 by 100 spans x from 0 to 200 and y from 0 to 100.
    glOrtho(0, Width(), 0, Height(), -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
}

void TWinGL::EndOverlay() {
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    // The matrix stacks do not hold the current colour, so it is set to white rather than left as
    // the last child chose it.
    glColor4f(1, 1, 1, 1);
    RestoreCapability(DEPTH_TEST);
    RestoreCapability(STENCIL_TEST);
    RestoreCapability(LIGHTING);
    RestoreCapability(TEXTURE_2D);
}

void TWinGL::SetColorBits(int32_t value) {
    if (value == colorBits_) return;
    colorBits_ = value;
    if (!HandleAllocated()) return;
    // Windows lets a window's pixel format be set only once, so a new depth needs a new window.
    // The designer gets it at once; a running program gets it when the handle is next needed.
    DestroyHandle();
    if (IsDesigning()) HandleNeeded();
}

void TWinGL::SetStencilBits(int32_t value) {
    if (value == stencilBits_) return;
    stencilBits_ = value;
    if (!HandleAllocated()) return;
    // The stencil depth is part of the pixel format too, so the window is replaced just as in
    // SetColorBits.
    DestroyHandle();
    if (IsDesigning()) HandleNeeded();
}

void TWinGL::SetClearBuffers(TBuffers value) {
    clearBuffers_ = value;
    // The mask is rebuilt from zero, and as the GL bits are distinct, adding equals combining
    // them: value 6 gives 0x4000 + 0x0100 = 0x4100.
    clearMask_ = 0;
    for (size_t i = 0; i < kBufferGL.size(); ++i)
        if ((value & (1u << i)) != 0) clearMask_ += kBufferGL[i];
}

void TWinGL::SetClearColor(const TGLColor& color) {
    clearColor_->Assign(color);
    if (rc_ != nullptr) glClearColor(color.Red(), color.Green(), color.Blue(), color.Alpha());
}

void TWinGL::Dispatch(TMessage& message) {
    switch (message.Msg) {
        case WM_ERASEBKGND:
            // A result of 1 reports the background as erased, which avoids a flash of background
            // colour before the GL frame covers it.
            if (OnPaint)
                message.Result = 1;
            else
                TCustomControl::Dispatch(message);
            break;
        case CM_FONTCHANGED:
            TCustomControl::Dispatch(message);
            // This removes display lists 0 to 254, so any list a program keeps in that range must
            // be built again after a font change.
            if (rc_ != nullptr && wglMakeCurrent(dc_, rc_)) glDeleteLists(0, 255);
            break;
        case WM_DISPLAYCHANGE:
            RecreateWnd();
            TCustomControl::Dispatch(message);
            break;
        case WM_GETDLGCODE:
            TCustomControl::Dispatch(message);
            // The flag is added after the base class has set its result, so its own flags are
            // kept; it makes arrow keys reach this control instead of moving the focus.
            message.Result |= DLGC_WANTARROWS;
            break;
        default:
            TCustomControl::Dispatch(message);
            break;
    }
}
