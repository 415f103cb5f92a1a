// SPDX-License-Identifier: MIT
// TWinGL: a windowed control that owns one OpenGL rendering context.
//
// The control turns its published properties into GL state when a context is
// made, keeps the viewport and a perspective projection in step with its
// client size, and on every paint clears, calls the paint events, lets its
// children draw themselves in a 2-D overlay pass and swaps the buffers.
//
// Children hear of the context through three messages, sent synchronously
// with WParam 0 and LParam the TWinGL:
//   WM_GLCREATE  after a context is made current, before OnCreateGL
//   WM_GLDESTROY before a context is deleted (still current), before OnDestroyGL
//   WM_GLPAINT   inside the overlay pass of Paint
// During the overlay pass the children draw in control pixels: (0, 0) is the
// bottom-left corner, y grows upward, depth range -1..1, and depth test,
// stencil test, lighting and 2-D texturing are off.
#pragma once

#include <array>
#include <cstdint>

#include "platform/Controls.h"
#include "platform/FormStreaming.h"
#include "platform/GLBinding.h"

enum : uint32_t { WM_GLCREATE = 0x0401, WM_GLDESTROY = 0x0402, WM_GLPAINT = 0x0403 };

// Four single-precision floats: red, green, blue, alpha.
class TFloats : public TPersistent {
  public:
    // Copies the four floats from another TFloats; any other source raises
    // EConvertError.
    void Assign(const TPersistent& source) override;
    std::array<float, 4> values{0, 0, 0, 0};
};

// A colour with published components (no stream defaults). New: (0, 0, 0, 0).
class TGLColor : public TFloats {
  public:
    float Red() const { return values[0]; }
    float Green() const { return values[1]; }
    float Blue() const { return values[2]; }
    float Alpha() const { return values[3]; }
    void SetRed(float v) { values[0] = v; }
    void SetGreen(float v) { values[1] = v; }
    void SetBlue(float v) { values[2] = v; }
    void SetAlpha(float v) { values[3] = v; }
    static void Publish(TPublisher<TGLColor>& p);
};

enum TGLMode : uint8_t { glAutomatic, glManual };

enum TCapability : uint8_t {
    ALPHA_TEST,
    AUTO_NORMAL,
    BLEND,
    COLOR_MATERIAL,
    CULL_FACE,
    DEPTH_TEST,
    DITHER,
    FOG,
    LIGHTING,
    LINE_SMOOTH,
    LINE_STIPPLE,
    LOGIC_OP,
    NORMALIZE,
    POINT_SMOOTH,
    POLYGON_SMOOTH,
    POLYGON_STIPPLE,
    SCISSOR_TEST,
    STENCIL_TEST,
    TEXTURE_1D,
    TEXTURE_2D,
    TEXTURE_GEN_Q,
    TEXTURE_GEN_R,
    TEXTURE_GEN_S,
    TEXTURE_GEN_T
};
inline constexpr int kCapabilityCount = 24;
using TCapabilities = uint32_t;  // bit n = TCapability n
constexpr TCapabilities CapabilityBit(TCapability c) {
    return TCapabilities{1} << c;
}

enum TDepthFunc : uint8_t { ALWAYS, EQUAL, GEQUAL, GREATER, LEQUAL, LESS, NEVER, NOTEQUAL };
enum TShadeModel : uint8_t { FLAT, SMOOTH };
enum TBuffer : uint8_t { ACCUM_BUFFER_BIT, COLOR_BUFFER_BIT, DEPTH_BUFFER_BIT, STENCIL_BUFFER_BIT };
using TBuffers = uint8_t;  // bit n = TBuffer n

// GL values by ordinal.
extern const std::array<uint32_t, kCapabilityCount> kCapabilityGL;
extern const std::array<uint32_t, 8> kDepthFuncGL;
extern const std::array<uint32_t, 2> kShadeModelGL;
extern const std::array<uint32_t, 4> kBufferGL;

// Multiplies the current matrix by the perspective frustum of a full
// vertical angle fovy (degrees), an aspect ratio (width / height) and the
// clip planes.
void Perspective(double fovy, double aspect, double zNear, double zFar);

// Clears pending floating-point exceptions and masks them all (x87 control
// word 0x133F and the SSE control register), so that faults give infinities
// and NaNs. Runs by itself at program start; callable again after anything
// that changed the control words.
void MaskFloatingPointExceptions();

class TWinGL : public TCustomControl {
  public:
    explicit TWinGL(TComponent* owner);
    ~TWinGL() override;

    static void Publish(TPublisher<TWinGL>& p);

    TGLMode GLMode = glAutomatic;
    int32_t ColorBits() const { return colorBits_; }
    void SetColorBits(int32_t value);
    int32_t StencilBits() const { return stencilBits_; }
    void SetStencilBits(int32_t value);
    TCapabilities Capabilities =
        CapabilityBit(DEPTH_TEST) | CapabilityBit(DITHER) | CapabilityBit(TEXTURE_2D);
    TBuffers ClearBuffers() const { return clearBuffers_; }
    void SetClearBuffers(TBuffers value);
    uint32_t ClearMask() const { return clearMask_; }
    TGLColor& ClearColor() { return *clearColor_; }
    // Copies the colour; with a context, also glClearColor.
    void SetClearColor(const TGLColor& color);
    double ClearDepth = 1.0;
    TDepthFunc DepthFunc = LESS;
    TShadeModel ShadeModel = SMOOTH;
    double YFieldOfView = 45.0;
    double ZNear = 1.0;
    double ZFar = 100.0;

    TNotifyEvent OnCreateGL;
    TNotifyEvent OnDestroyGL;
    TNotifyEvent BeforePaint;
    TNotifyEvent OnPaint;
    TNotifyEvent AfterPaint;

    HDC DeviceContext() const { return dc_; }
    HGLRC RenderingContext() const { return rc_; }

    void Paint() override;
    void Resize() override;
    void CreateContext();
    void DestroyContext();
    void ApplySettings();
    void NotifyChildren(uint32_t message);
    void BeginOverlay();
    void EndOverlay();
    void SuspendCapability(TCapability capability);
    void RestoreCapability(TCapability capability);

    void Dispatch(TMessage& message) override;

  protected:
    void CreateParams(TCreateParams& params) override;
    void CreateWindowHandle(const TCreateParams& params) override;
    void DestroyWindowHandle() override;

  private:
    void PaintDesignFrame();
    HDC dc_ = nullptr;
    HGLRC rc_ = nullptr;
    int32_t colorBits_ = 32;
    int32_t stencilBits_ = 0;
    TBuffers clearBuffers_ = (1 << COLOR_BUFFER_BIT) | (1 << DEPTH_BUFFER_BIT);
    uint32_t clearMask_ = 0x4100;
    std::unique_ptr<TGLColor> clearColor_;
};

// Registers TFloats, TGLColor and TWinGL for form streaming.
void RegisterWinGLClasses();
