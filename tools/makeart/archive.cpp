#include "archive.h"

#include <zlib.h>

#include <stdexcept>

#include "components/ZIPFiles.h"
#include "offline/tex.h"

std::vector<std::uint8_t> Deflate(std::span<const std::uint8_t> bytes) {
    z_stream stream{};
    // windowBits -15: raw Deflate with the full 32 KiB window; memLevel 9 gives the
    // largest symbol buffer, so each image fits one block where zlib allows it.
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib: deflateInit2 failed");
    std::vector<std::uint8_t> out(deflateBound(&stream, uLong(bytes.size())));
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = uInt(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("zlib: deflate did not finish");
    return out;
}

std::vector<std::uint8_t> PackArt(const std::vector<ArtImage>& images) {
    // The archive component writes the payload, so its layout lives in one place.
    TZIPFile archive(nullptr);
    for (const ArtImage& image : images) {
        const std::vector<std::uint8_t> tex =
            EncodeTex(image.width, image.height, image.bytesPerPixel, image.pixels);
        const std::vector<std::uint8_t> packed = Deflate(tex);
        archive.AddEntry(image.name, TZIPMethod::Deflated, std::int32_t(tex.size()), packed.data(),
                         std::int32_t(packed.size()));
    }
    TMemoryStream payload;
    archive.WriteEntries(payload);
    return {payload.Memory(), payload.Memory() + payload.Size()};
}
