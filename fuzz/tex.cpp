// SPDX-License-Identifier: MIT
// TEX images as the overlay control loads them from an archive (with the
// design-time preview, which walks every pixel): any bytes are either
// refused, leaving no image, or give an image whose pixels the bytes hold.
#include <cstdint>
#include <cstdlib>

#include "components/ZIPTexture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24)) return 0;
    TComponent owner(nullptr);
    auto* archive = new TZIPFile(&owner);
    archive->AddEntry("image", TZIPMethod::Stored, static_cast<int32_t>(size), data,
                      static_cast<int32_t>(size));
    auto* texture = new TZIPTexture(&owner);
    texture->SetDesigning(true);
    texture->AutoSize = true;
    texture->SetZIPName("image");
    texture->SetZIPFile(archive);
    if (texture->HasImage()) {
        const uint64_t needed = TexHeaderSize + uint64_t(texture->ImageWidth()) *
                                                    uint64_t(texture->ImageHeight()) *
                                                    uint64_t(texture->ImageBytesPerPixel());
        if (needed > size || texture->Preview() == nullptr ||
            texture->Width() != texture->ImageWidth())
            std::abort();
    }
    return 0;
}
