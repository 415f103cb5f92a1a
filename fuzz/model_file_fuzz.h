// SPDX-License-Identifier: MIT
// Shared by the model-file fuzz targets: parse the input as one whole file and
// accept only the reader's own error; anything else (another exception, a
// sanitizer report, a hang) is a finding.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>

#include "kynema/error.h"
#include "kynema/modelfile.h"

// Header errors print a line each; the fuzzer's output stays readable without them.
inline void SilenceErrorLines() {
    static std::ostream sink(nullptr);
    KynError::SetOutput(sink);
}

template <typename Core, typename Use>
int FuzzModelFile(const uint8_t* data, size_t size, const char* name, Use use) {
    SilenceErrorLines();
    try {
        Core core;
        core.LoadFromMemory(name, std::span<const uint8_t>(data, size));
        use(core);
    } catch (const KynReadError&) {
    }
    return 0;
}
