// Keeps the GL driver's libraries loaded until the process ends, for the leak
// check of sanitizer builds.
//
// The driver keeps some of what it allocates while drawing (compiled shader
// state, for one) for the life of the process. Those stacks are cut short
// inside the driver, whose code has no frame pointers, so their only frame is
// a driver address; tests/support/lsan.supp skips them by library name. SDL
// unloads the driver whenever its last GL window is destroyed, even though
// video itself stays up: without this the leak check at exit finds those
// addresses in no loaded library and reports the driver's allocations as
// leaks of this executable.
#include <dlfcn.h>

#include <initializer_list>

namespace {

[[maybe_unused]] const bool driverKept = [] {
    for (const char* library : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "libEGL_mesa.so.0",
                                "libGLX_mesa.so.0", "libglapi.so.0"})
        dlopen(library, RTLD_NOW | RTLD_NODELETE);
    return true;
}();

}  // namespace
