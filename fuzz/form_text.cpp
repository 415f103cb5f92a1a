// SPDX-License-Identifier: MIT
// Form text into a form with the GL window control's classes registered.
// Reading must either succeed or raise the platform's form error, and leave
// nothing behind either way.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "components/WinGL.h"
#include "platform/FormStreaming.h"
#include "platform/Forms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RegisterWinGLClasses();
    TForm form(nullptr);
    try {
        form.ReadForm(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.dfm");
        WriteComponentText(form);
    } catch (const EPlatformError&) {
    }
    return 0;
}
