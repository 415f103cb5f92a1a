// SPDX-License-Identifier: MIT
// The binding of OpenGL to the platform's windows.
//
// A device context stands for the drawing surface of a windowed control: the
// GL surface of the native window its form owns. A pixel format is chosen
// from a descriptor and set on the device context, which fixes the surface
// format of that native window (every surface gets a 24-bit depth buffer,
// whatever the descriptor asks). Contexts are the window system's GL
// contexts, made on a device context and made current with one.
//
// Failures follow the window system's habits: ChoosePixelFormat returns 0,
// the others false or nullptr; GetLastErrorText tells why.
#pragma once

#include <cstdint>
#include <string>

class TWinControl;
class TNativeWindow;

struct TDeviceContext;
using HDC = TDeviceContext*;
struct TGLContext;
using HGLRC = TGLContext*;

// The descriptor's layout (40 bytes, fields in this order).
struct PIXELFORMATDESCRIPTOR {
    uint16_t nSize;
    uint16_t nVersion;
    uint32_t dwFlags;
    uint8_t iPixelType;
    uint8_t cColorBits;
    uint8_t cRedBits, cRedShift, cGreenBits, cGreenShift, cBlueBits, cBlueShift;
    uint8_t cAlphaBits, cAlphaShift;
    uint8_t cAccumBits, cAccumRedBits, cAccumGreenBits, cAccumBlueBits, cAccumAlphaBits;
    uint8_t cDepthBits;
    uint8_t cStencilBits;
    uint8_t cAuxBuffers;
    uint8_t iLayerType;
    uint8_t bReserved;
    uint32_t dwLayerMask;
    uint32_t dwVisibleMask;
    uint32_t dwDamageMask;
};
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40);

enum : uint32_t { PFD_DOUBLEBUFFER = 0x01, PFD_DRAW_TO_WINDOW = 0x04, PFD_SUPPORT_OPENGL = 0x20 };
enum : uint8_t { PFD_TYPE_RGBA = 0, PFD_MAIN_PLANE = 0 };

// The device context of a control's window; nullptr while it has none.
HDC GetDC(TWinControl& control);
void ReleaseDC(TWinControl& control, HDC dc);
// The native window behind a device context.
TNativeWindow* NativeWindowOf(HDC dc);

// A format number (> 0) for the descriptor, or 0 when no surface can match
// it (wrong size or version, not for GL in a window, not RGBA, main plane).
int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* descriptor);
// Gives the device context's window that format; false when the window
// system refuses it.
bool SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR* descriptor);
// The surface format of a format number and its descriptor.
struct TSurfaceFormat;
TSurfaceFormat SurfaceFormatOf(const PIXELFORMATDESCRIPTOR& descriptor);

HGLRC wglCreateContext(HDC dc);
// context nullptr makes no context current.
bool wglMakeCurrent(HDC dc, HGLRC context);
bool wglDeleteContext(HGLRC context);
// Shows the frame drawn on the device context's window, then waits until the
// current context has rendered the frame swapped before it: while the next
// frame is drawn only this one can still be rendering, so that a loop drawing
// as fast as it can holds no growing queue of frames in the driver.
bool SwapBuffers(HDC dc);

// The last error of the calls above: a code (0: none) and its text.
int GetLastError();
std::string GetLastErrorText();
