#include "GLBinding.h"

#include <GL/gl.h>
#include <SDL.h>

#include <array>
#include <cstddef>

#include "Controls.h"
#include "Forms.h"
#include "SystemAllocations.h"

struct TDeviceContext {
    TWinControl* control;
};

namespace {
// Swapped frames a context may still be rendering while the next one is
// drawn. The swap does not hold the caller back where there is no display to
// wait for (an offscreen surface, or no vertical sync), and a frame that costs
// little on the CPU would otherwise be queued far faster than a software
// renderer draws it, every one holding its commands and buffers in the
// driver. One keeps the renderer busy while the next frame is drawn; with
// more, how many heavy frames meet in the driver, and so its peak memory,
// depends on timing.
constexpr std::size_t kFramesInFlight = 1;

// The sync-object calls (GL 3.2, or the ARB_sync extension), looked up when a
// context is made; null where the context has none.
struct TSyncCalls {
    PFNGLFENCESYNCPROC fenceSync = nullptr;
    PFNGLCLIENTWAITSYNCPROC clientWaitSync = nullptr;
    PFNGLDELETESYNCPROC deleteSync = nullptr;
};

TSyncCalls LookUpSyncCalls() {
    TSyncCalls calls;
    if (SDL_GL_ExtensionSupported("GL_ARB_sync") != SDL_TRUE) return calls;
    calls.fenceSync = reinterpret_cast<PFNGLFENCESYNCPROC>(SDL_GL_GetProcAddress("glFenceSync"));
    calls.clientWaitSync =
        reinterpret_cast<PFNGLCLIENTWAITSYNCPROC>(SDL_GL_GetProcAddress("glClientWaitSync"));
    calls.deleteSync = reinterpret_cast<PFNGLDELETESYNCPROC>(SDL_GL_GetProcAddress("glDeleteSync"));
    if (calls.fenceSync == nullptr || calls.clientWaitSync == nullptr ||
        calls.deleteSync == nullptr)
        return TSyncCalls{};
    return calls;
}
}  // namespace

// A context and a fence after each of its last swaps, in a ring: slot
// nextFence holds the oldest. Fences still held when the context goes are
// the driver's to free with it.
struct TGLContext {
    SDL_GLContext context;
    TSyncCalls sync;
    std::array<GLsync, kFramesInFlight> fences{};
    std::size_t nextFence = 0;
};

namespace {
// The context made current last (the window system's own notion of it is per
// thread; the platform draws on one).
HGLRC current = nullptr;

// Waits until the frame swapped kFramesInFlight swaps before this one has
// been rendered, then fences the frame just swapped. Without sync objects it
// waits for the frame just swapped.
void BoundFramesInFlight(TGLContext& context) {
    const TSyncCalls& sync = context.sync;
    if (sync.fenceSync == nullptr) {
        glFinish();
        return;
    }
    GLsync& oldest = context.fences[context.nextFence];
    if (oldest != nullptr) {
        constexpr GLuint64 kSecond = 1000000000;
        while (sync.clientWaitSync(oldest, GL_SYNC_FLUSH_COMMANDS_BIT, kSecond) ==
               GL_TIMEOUT_EXPIRED) {
        }
        sync.deleteSync(oldest);
    }
    oldest = sync.fenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    context.nextFence = (context.nextFence + 1) % context.fences.size();
}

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
    // The window system makes a new context current.
    current = new TGLContext{context, LookUpSyncCalls()};
    return current;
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
    current = context;
    return true;
}

bool wglDeleteContext(HGLRC context) {
    if (context == nullptr) return false;
    SDL_GL_DeleteContext(context->context);
    if (context == current) current = nullptr;
    delete context;
    return true;
}

bool SwapBuffers(HDC dc) {
    SDL_Window* window = WindowOf(dc);
    if (window == nullptr) return false;
    SDL_GL_SwapWindow(window);
    if (current != nullptr) BoundFramesInFlight(*current);
    return true;
}

int GetLastError() {
    return lastError;
}

std::string GetLastErrorText() {
    return lastErrorText;
}
