// SPDX-License-Identifier: MIT
// Builds a core model against the installed headers and library.
#include <cstdio>

#include "kynema/kynema.h"

int main() {
    KynCoreModel core("dummy");
    core.CreateCoreMaterialThread(0);
    core.SetCoreMaterialId(0, 0, 3);
    KynVector v(1.0f, 0.0f, 0.0f);
    v.Rotate(KynQuaternion(0.0f, 0.0f, 0.0f, 1.0f));
    const bool ok = core.GetCoreMaterialId(0, 0) == 3 && v.x == 1.0f;
    std::puts(ok ? "ok" : "wrong");
    return ok ? 0 : 1;
}
