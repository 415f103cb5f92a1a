// SPDX-License-Identifier: MIT
// Raw texture files through the raw texture reader (the part of LoadTexture before GL).
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "codecs/rawtexture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
    const std::optional<TRawImage> image = ReadRawTexture(input);
    if (!image) return 0;
    const size_t expected = static_cast<size_t>(image->width) * image->height * image->depth;
    // An accepted image holds exactly the announced pixels, all of them from the file.
    if (image->pixels.size() != expected || expected + 12 > size) std::abort();
    return 0;
}
