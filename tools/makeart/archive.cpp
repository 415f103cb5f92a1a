/*
 * Encodes each image as TEX, deflates it and adds it to an in-memory archive in the given order,
 * then returns the serialised entries as bytes.
 */
#include "archive.h"

#include "codecs/deflate.h"
#include "codecs/tex.h"
#include "components/ZIPFiles.h"

std::vector<std::uint8_t> PackArt(const std::vector<ArtImage>& images) {
    // The archive component writes the payload, so its layout lives in one place.
    TZIPFile archive(nullptr);
    for (const ArtImage& image : images) {
        const std::vector<std::uint8_t> tex =
            EncodeTex(image.width, image.height, image.bytesPerPixel, image.pixels);
        const std::vector<std::uint8_t> packed = RawDeflate(tex);
        // The entry records the size before compression as well, so both buffers are needed here.
        archive.AddEntry(image.name, TZIPMethod::Deflated, std::int32_t(tex.size()), packed.data(),
                         std::int32_t(packed.size()));
    }
    TMemoryStream payload;
    archive.WriteEntries(payload);
    return {payload.Memory(), payload.Memory() + payload.Size()};
}
