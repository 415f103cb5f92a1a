// The inflate decoder against zlib. An input whose first byte is odd is
// content: zlib deflates the rest at the level and strategy its second byte
// picks, and the decoder must give the content back. Any other input is a
// stream: whatever zlib's inflate decodes completely must decode to the same
// bytes, and the decoder must never hand out bytes that zlib does not produce.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "components/ZIPFiles.h"

namespace {

constexpr size_t OutputLimit = 1 << 20;

// zlib's raw inflate of the bytes, stopped at its first error; true when it
// reached the end of the stream.
bool ZlibInflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) std::abort();
    out.resize(OutputLimit);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int r = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return r == Z_STREAM_END;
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
    std::vector<uint8_t> expected;
    const bool complete = ZlibInflate(data, size, expected);
    if (expected.size() >= OutputLimit) return 0;

    std::vector<uint8_t> out(expected.size() + 1, 0xA5);
    TInflater inflater;
    bool decoded = true;
    try {
        inflater.Decode(data, static_cast<int32_t>(size), out.data(),
                        static_cast<int32_t>(expected.size()));
    } catch (const EPlatformError&) {
        decoded = false;
    }
    if (complete && !decoded) std::abort();
    if (decoded && std::memcmp(out.data(), expected.data(), expected.size()) != 0) std::abort();
    if (out.back() != 0xA5) std::abort();  // nothing past the unpacked size
    return 0;
}
