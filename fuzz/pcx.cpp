// SPDX-License-Identifier: MIT
// PCX files: any bytes are refused with the invalid-graphic error or read;
// an image that reads and is small enough to write writes a file that reads
// back to the same image.
#include "components/PCX.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemoryStream in;
    in.WriteBuffer(data, static_cast<int64_t>(size));
    in.SetPosition(0);
    TPCXImage image;
    try {
        image.LoadFromStream(in);
    } catch (const EInvalidGraphic&) {
        if (image.Width() != 0 || image.Height() != 0) std::abort();
        return 0;
    }
    if (image.Width() > TPCXImage::MaxWriteSide || image.Height() > TPCXImage::MaxWriteSide)
        return 0;
    TMemoryStream out;
    image.SaveToStream(out);
    out.SetPosition(0);
    TPCXImage back;
    back.LoadFromStream(out);
    if (back.Width() != image.Width() || back.Height() != image.Height()) std::abort();
    for (int y = 0; y < image.Height(); ++y)
        if (std::memcmp(back.ScanLine(y), image.ScanLine(y), static_cast<size_t>(image.Width())) !=
            0)
            std::abort();
    return 0;
}
