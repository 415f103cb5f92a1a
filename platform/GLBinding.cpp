#include "GLBinding.h"

#include <SDL.h>

#include "Controls.h"
#include "Forms.h"
#include "SystemAllocations.h"

struct TDeviceContext {
    TWinControl* control;
};

struct TGLContext {
    SDL_GLContext context;
};

namespace {
int lastError = 0;
std::string lastErrorText;

// Error codes of this binding (GetLastError).
enum : int {
    kErrorNone = 0,
    kErrorInvalidHandle = 6,
    kErrorInvalidPixelFormat = 2000,
    kErrorWindowSystem = 2001
};

void SetError(int code, const std::string& text) {
    lastError = code;
    lastErrorText = text;
}

SDL_Window* WindowOf(HDC dc) {
    TNativeWindow* native = NativeWindowOf(dc);
    return native != nullptr ? native->Window() : nullptr;
}
}  // namespace

HDC GetDC(TWinControl& control) {
    if (control.NativeWindow() == nullptr) {
        SetError(kErrorInvalidHandle, "The control has no window");
        return nullptr;
    }
    return new TDeviceContext{&control};
}

void ReleaseDC(TWinControl&, HDC dc) {
    delete dc;
}

TNativeWindow* NativeWindowOf(HDC dc) {
    return dc != nullptr ? dc->control->NativeWindow() : nullptr;
}

int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* descriptor) {
    const uint32_t needed = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
    if (dc == nullptr || NativeWindowOf(dc) == nullptr) {
        SetError(kErrorInvalidHandle, "The device context has no window");
        return 0;
    }
    if (descriptor == nullptr || descriptor->nSize != sizeof(PIXELFORMATDESCRIPTOR) ||
        descriptor->nVersion != 1 || (descriptor->dwFlags & needed) != needed ||
        descriptor->iPixelType != PFD_TYPE_RGBA || descriptor->iLayerType != PFD_MAIN_PLANE) {
        SetError(kErrorInvalidPixelFormat, "The pixel format is invalid");
        return 0;
    }
    // The window system offers one format family: the descriptor's own
    // attributes, applied when the format is set.
    SetError(kErrorNone, "");
    return 1;
}

TSurfaceFormat SurfaceFormatOf(const PIXELFORMATDESCRIPTOR& descriptor) {
    TSurfaceFormat format;
    int bits = descriptor.cColorBits;
    if (bits >= 24) {
        format.red = format.green = format.blue = 8;
    } else if (bits >= 15) {
        format.red = format.blue = 5;
        format.green = bits >= 16 ? 6 : 5;
    } else if (bits > 0) {
        format.red = format.green = 3;
        format.blue = 2;
    } else {
        format.red = format.green = format.blue = 0;
    }
    format.alpha = descriptor.cAlphaBits;
    // Every surface gets a depth buffer of at least 24 bits: the scenes drawn
    // here rely on the depth test whatever the descriptor asks.
    format.depth = descriptor.cDepthBits > 24 ? descriptor.cDepthBits : 24;
    format.stencil = descriptor.cStencilBits;
    format.doubleBuffer = (descriptor.dwFlags & PFD_DOUBLEBUFFER) != 0;
    return format;
}

bool SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR* descriptor) {
    TNativeWindow* native = NativeWindowOf(dc);
    if (native == nullptr || format != 1 || descriptor == nullptr) {
        SetError(kErrorInvalidPixelFormat, "The pixel format is invalid");
        return false;
    }
    try {
        native->SetSurfaceFormat(SurfaceFormatOf(*descriptor));
    } catch (const EOSError& e) {
        SetError(kErrorWindowSystem, SDL_GetError());
        return false;
    }
    SetError(kErrorNone, "");
    return true;
}

HGLRC wglCreateContext(HDC dc) {
    SDL_Window* window = WindowOf(dc);
    if (window == nullptr) {
        SetError(kErrorInvalidHandle, "The device context has no window");
        return nullptr;
    }
    NativeWindowOf(dc)->SelectSurfaceFormat();
    SDL_GLContext context = nullptr;
    {
        TSystemAllocations scope;
        context = SDL_GL_CreateContext(window);
    }
    if (context == nullptr) {
        SetError(kErrorWindowSystem, SDL_GetError());
        return nullptr;
    }
    return new TGLContext{context};
}

bool wglMakeCurrent(HDC dc, HGLRC context) {
    SDL_Window* window = WindowOf(dc);
    if (context != nullptr && window == nullptr) {
        SetError(kErrorInvalidHandle, "The device context has no window");
        return false;
    }
    TSystemAllocations scope;
    if (SDL_GL_MakeCurrent(window, context != nullptr ? context->context : nullptr) != 0) {
        SetError(kErrorWindowSystem, SDL_GetError());
        return false;
    }
    return true;
}

bool wglDeleteContext(HGLRC context) {
    if (context == nullptr) return false;
    SDL_GL_DeleteContext(context->context);
    delete context;
    return true;
}

bool SwapBuffers(HDC dc) {
    SDL_Window* window = WindowOf(dc);
    if (window == nullptr) return false;
    SDL_GL_SwapWindow(window);
    return true;
}

int GetLastError() {
    return lastError;
}

std::string GetLastErrorText() {
    return lastErrorText;
}
