// SPDX-License-Identifier: MIT
// The inflate decoder against zlib. An input whose first byte is odd is
// content: zlib deflates the rest at the level and strategy its second byte
// picks, and the decoder must give the content back. Any other input announces
// an unpacked size in its bytes 1 and 2 (little-endian) and holds a stream from
// byte 3 on, as an archive entry does. zlib's inflate fills a buffer of that
// size; the decoder must decode what zlib decodes completely to exactly that
// size, and must never hand out bytes that zlib does not produce.
#include "codecs/inflate.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t StreamStart = 3;

// zlib's raw inflate of the stream into out (its size is the announced one),
// stopped at its first error or when out is full. Returns zlib's result.
int ZlibInflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out, size_t& produced) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) std::abort();
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int r = inflate(&z, Z_FINISH);
    produced = z.total_out;
    inflateEnd(&z);
    return r;
}

// Deflates the content and checks that it decodes back to itself.
void RoundTrip(const uint8_t* data, size_t size, uint8_t choice) {
    z_stream z{};
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    if (deflateInit2(&z, choice % 10, Z_DEFLATED, -15, 1 + choice / 50 % 9,
                     strategies[choice / 10 % 5]) != Z_OK)
        std::abort();
    std::vector<uint8_t> packed(deflateBound(&z, size));
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    packed.resize(z.total_out);
    deflateEnd(&z);
    std::vector<uint8_t> out(size);
    TInflater inflater;
    inflater.Decode(packed.data(), static_cast<int32_t>(packed.size()), out.data(),
                    static_cast<int32_t>(size));
    if (size > 0 && std::memcmp(out.data(), data, size) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 2 && (data[0] & 1) != 0) {
        RoundTrip(data + 2, size - 2, data[1]);
        return 0;
    }
    if (size < StreamStart) return 0;
    const size_t announced = data[1] | size_t{data[2]} << 8;
    const uint8_t* stream = data + StreamStart;
    const size_t streamSize = size - StreamStart;

    std::vector<uint8_t> expected(announced);
    size_t produced = 0;
    const int zlibResult = ZlibInflate(stream, streamSize, expected, produced);
    const bool complete = zlibResult == Z_STREAM_END && produced == announced;

    // Exactly the announced size: a write past it is a fault the sanitizer sees.
    std::vector<uint8_t> out(announced);
    TInflater inflater;
    bool decoded = true;
    try {
        inflater.Decode(stream, static_cast<int32_t>(streamSize), out.data(),
                        static_cast<int32_t>(announced));
    } catch (const EInflateError& e) {
        decoded = false;
        if (e.StoppedAt < 0 || e.StoppedAt > static_cast<int64_t>(streamSize)) std::abort();
    }
    if (complete && !decoded) std::abort();
    if (decoded && (produced != announced || out != expected)) std::abort();
    return 0;
}
