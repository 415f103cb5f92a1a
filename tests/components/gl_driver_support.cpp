// GL driver settings for the tests of this executable, made before SDL loads
// the driver.
//
// Under AddressSanitizer (which unwinds every allocation fully, see
// platform/Forms.cpp) llvmpipe's shader compiler can deadlock: it allocates
// while it holds the unwinder's lock to register the unwind tables of new
// code. Mesa's softpipe draws the same pixels without compiling code. The
// driver's libraries also stay loaded until the process ends, so that leaks
// inside them are still attributed to them, and suppressed by
// tests/support/lsan.supp, when the leak check runs at exit.
#include <dlfcn.h>

#include <cstdlib>
#include <initializer_list>

namespace {

[[maybe_unused]] const bool driverChosen = [] {
    setenv("GALLIUM_DRIVER", "softpipe", 0);
    for (const char* library : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "libEGL_mesa.so.0",
                                "libGLX_mesa.so.0", "libglapi.so.0"})
        dlopen(library, RTLD_NOW | RTLD_NODELETE);
    return true;
}();

}  // namespace
