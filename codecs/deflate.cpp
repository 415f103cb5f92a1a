#include "codecs/deflate.h"

#include <zlib.h>

#include <stdexcept>

std::vector<std::uint8_t> RawDeflate(std::span<const std::uint8_t> bytes) {
    z_stream stream{};
    // windowBits -15: raw Deflate with the full 32 KiB window; memLevel 9 gives the
    // largest symbol buffer, so that a whole image fits one block where zlib allows it.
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
