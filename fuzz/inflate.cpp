// The inflate decoder against zlib's inflate on the same bytes: whatever zlib
// decodes completely must decode to the same bytes, and the decoder must never
// hand out bytes that zlib does not produce from the stream.
#include "components/ZIPFiles.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> expected;
    const bool complete = ZlibInflate(data, size, expected);
    if (expected.size() >= OutputLimit) return 0;

    std::vector<uint8_t> out(expected.size() + 1, 0xA5);
    TInflater inflater;
    bool decoded = true;
    try {
        inflater.Decode(data, static_cast<int32_t>(size), out.data(), static_cast<int32_t>(expected.size()));
    } catch (const EPlatformError&) {
        decoded = false;
    }
    if (complete && !decoded) std::abort();
    if (decoded && std::memcmp(out.data(), expected.data(), expected.size()) != 0) std::abort();
    if (out.back() != 0xA5) std::abort();  // nothing past the unpacked size
    return 0;
}
