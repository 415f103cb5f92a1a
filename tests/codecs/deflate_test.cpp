// SPDX-License-Identifier: MIT
// The raw Deflate packer against zlib's raw inflate.
#include "codecs/deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// zlib's raw inflate of a stream that must end exactly after `size` bytes.
Bytes Inflate(const Bytes& packed, std::size_t size) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    Bytes out(size + 1);
    z.next_in = const_cast<Bytef*>(packed.data());
    z.avail_in = uInt(packed.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the stream";
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

TEST(RawDeflate, InflatesBackToTheInput) {
    Bytes mixed;
    std::uint32_t state = 1;
    for (int i = 0; i < 200000; ++i) {
        state = state * 1664525u + 1013904223u;
        // Runs and noise: repeats reach back across the whole window.
        mixed.push_back(i % 40000 < 20000 ? std::uint8_t(i % 251) : std::uint8_t(state >> 24));
    }
    for (const Bytes& input : {Bytes{}, Bytes{42}, Bytes(100000, 7), mixed}) {
        SCOPED_TRACE(input.size());
        const Bytes packed = RawDeflate(input);
        EXPECT_EQ(Inflate(packed, input.size()), input);
    }
    // Level 9 over a repetitive input: far smaller than the input.
    EXPECT_LT(RawDeflate(Bytes(100000, 7)).size(), 200u);
}

}  // namespace
