// SPDX-License-Identifier: MIT
// A scope around calls into the window system and the GL driver.
//
// SDL and the driver keep some of what they allocate for the life of the
// process and drop the pointers to it, which the leak checker of sanitizer
// builds would report as leaks. Allocations made on this thread inside the
// scope are theirs, never ours (no callback of ours runs there), so the leak
// checker is told to disregard them. Without the leak checker the scope is
// empty.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KYNEMA_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KYNEMA_LEAK_CHECKER 1
#endif
#endif

#if defined(KYNEMA_LEAK_CHECKER)
#include <sanitizer/lsan_interface.h>
#endif

class TSystemAllocations {
  public:
#if defined(KYNEMA_LEAK_CHECKER)
    TSystemAllocations() {
        __lsan_disable();
    }
    ~TSystemAllocations() {
        __lsan_enable();
    }
#else
    // User-provided, so that a scope variable does not read as unused.
    TSystemAllocations() {}
#endif
    TSystemAllocations(const TSystemAllocations&) = delete;
    TSystemAllocations& operator=(const TSystemAllocations&) = delete;
};
