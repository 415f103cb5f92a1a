// SPDX-License-Identifier: MIT
// Inflate throughput, output bytes per second, beside zlib's inflate of the
// same streams in the same run: interface-like RGBA images and a 24 MB
// text-like corpus, each deflated by zlib at levels 1, 6 and 9; and a stream
// of 5 MB of empty fixed-code blocks, which costs only block headers (its
// time is what counts: it produces one byte).
#include "codecs/inflate.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/deflate_fixture.h"

namespace {

struct TInput {
    std::string name;
    deflatetest::Bytes data;
};

void Ours(benchmark::State& state, const deflatetest::Bytes& packed, size_t size) {
    std::vector<uint8_t> out(size);
    TInflater inflater;
    for (auto _ : state) {
        inflater.Decode(packed.data(), static_cast<int32_t>(packed.size()), out.data(),
                        static_cast<int32_t>(size));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void Zlib(benchmark::State& state, const deflatetest::Bytes& packed, size_t size) {
    std::vector<uint8_t> out(size);
    z_stream z{};
    inflateInit2(&z, -15);
    for (auto _ : state) {
        inflateReset(&z);
        z.next_in = const_cast<Bytef*>(packed.data());
        z.avail_in = static_cast<uInt>(packed.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib failed");
        benchmark::DoNotOptimize(out.data());
    }
    inflateEnd(&z);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

// 5 MB of empty fixed-code blocks (ten bits each), then a final fixed block
// holding one literal.
deflatetest::Bytes EmptyFixedBlocks() {
    deflatetest::BitWriter w;
    for (int i = 0; i < (5 << 20) * 8 / 10; ++i) {
        w.Bits(0, 1).Bits(1, 2); /* BFINAL 0, BTYPE 1 */
        w.FixedLiteral(256);     /* end of block */
    }
    w.Bits(1, 1).Bits(1, 2); /* BFINAL 1, BTYPE 1 */
    w.FixedLiteral('x').FixedLiteral(256);
    return w.Finish();
}

}  // namespace

int main(int argc, char** argv) {
    // The inputs live until the benchmarks have run.
    static std::vector<TInput> inputs = {
        {"rgba_256x256", deflatetest::InterfaceLike(256, 256)},
        {"rgba_1024x1024", deflatetest::InterfaceLike(1024, 1024)},
        {"text_24MB", deflatetest::TextLike(24u << 20, 7)},
    };
    static std::vector<std::unique_ptr<deflatetest::Bytes>> streams;
    for (const TInput& input : inputs) {
        for (int level : {1, 6, 9}) {
            streams.push_back(
                std::make_unique<deflatetest::Bytes>(deflatetest::ZlibDeflate(input.data, level)));
            const deflatetest::Bytes& packed = *streams.back();
            const size_t size = input.data.size();
            const std::string name = input.name + "/level" + std::to_string(level);
            benchmark::RegisterBenchmark(("inflate/" + name).c_str(), Ours, std::cref(packed), size)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("zlib/" + name).c_str(), Zlib, std::cref(packed), size)
                ->Unit(benchmark::kMillisecond);
        }
    }
    static const deflatetest::Bytes emptyBlocks = EmptyFixedBlocks();
    benchmark::RegisterBenchmark("inflate/empty_fixed_blocks_5MB", Ours, std::cref(emptyBlocks), 1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("zlib/empty_fixed_blocks_5MB", Zlib, std::cref(emptyBlocks), 1)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
