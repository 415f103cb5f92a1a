// SPDX-License-Identifier: MIT
// Inflate throughput, output bytes per second, beside zlib's inflate of the
// same streams in the same run (and libdeflate's, when the build found it):
// interface-like RGBA images, a 24 MB text-like corpus and the entries of the
// demo form's archive, each deflated by zlib at levels 1, 6 and 9 (the
// entries also as the form holds them); and a stream of 5 MB of empty
// fixed-code blocks, which costs only block headers (its time is what counts:
// it produces one byte).
#include "codecs/inflate.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef KYNEMA_BENCH_LIBDEFLATE
#include <libdeflate.h>
#endif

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

#ifdef KYNEMA_BENCH_LIBDEFLATE
void Libdeflate(benchmark::State& state, const deflatetest::Bytes& packed, size_t size) {
    std::vector<uint8_t> out(size);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        if (libdeflate_deflate_decompress(d, packed.data(), packed.size(), out.data(), size,
                                          nullptr) != LIBDEFLATE_SUCCESS)
            state.SkipWithError("libdeflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_decompressor(d);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
#endif

// One entry of the demo form's archive: its name, its stream as the form
// holds it, and its content.
struct TEntry {
    std::string name;
    deflatetest::Bytes packed;
    deflatetest::Bytes data;
};

int32_t ReadInt32(const deflatetest::Bytes& b, size_t& at) {
    if (at + 4 > b.size()) throw std::runtime_error("the archive payload ends early");
    const uint32_t v = uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
                       uint32_t{b[at + 3]} << 24;
    at += 4;
    return static_cast<int32_t>(v);
}

// The archive of the form file: the hex digits of its "Entries = { ... }"
// value are the payload (a count, the entry records, the data section).
std::vector<TEntry> FormEntries(const char* formFile) {
    std::ifstream file(formFile, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    const size_t open = text.find('{', text.find("Entries = {"));
    const size_t close = text.find('}', open);
    if (open == std::string::npos || close == std::string::npos)
        throw std::runtime_error(std::string("no archive in ") + formFile);
    std::string digits;
    for (size_t i = open + 1; i < close; ++i)
        if (std::isxdigit(static_cast<unsigned char>(text[i]))) digits += text[i];
    deflatetest::Bytes payload;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        payload.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));

    size_t at = 0;
    struct TRecord {
        std::string name;
        int32_t unpacked, offset, packed;
    };
    std::vector<TRecord> records(static_cast<size_t>(ReadInt32(payload, at)));
    for (TRecord& r : records) {
        const size_t length = static_cast<size_t>(ReadInt32(payload, at));
        if (at + length > payload.size()) throw std::runtime_error("the payload ends early");
        r.name.assign(reinterpret_cast<const char*>(payload.data() + at), length);
        at += length;
        r.unpacked = ReadInt32(payload, at);
        r.offset = ReadInt32(payload, at);
        r.packed = ReadInt32(payload, at);
    }
    const size_t dataStart = at + 4;
    std::vector<TEntry> entries;
    for (const TRecord& r : records) {
        if (r.packed == r.unpacked) continue;  // stored as it is
        TEntry e{r.name, {}, deflatetest::Bytes(static_cast<size_t>(r.unpacked))};
        const auto first = payload.begin() + static_cast<std::ptrdiff_t>(dataStart + r.offset);
        e.packed.assign(first, first + r.packed);
        uLongf size = static_cast<uLongf>(e.data.size());
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = e.packed.data();
        z.avail_in = static_cast<uInt>(e.packed.size());
        z.next_out = e.data.data();
        z.avail_out = static_cast<uInt>(size);
        const int result = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        if (result != Z_STREAM_END) throw std::runtime_error("zlib cannot unpack " + r.name);
        entries.push_back(std::move(e));
    }
    return entries;
}

// Ours, zlib's and (when built with it) libdeflate's decoding of one stream.
void Register(const std::string& name, const deflatetest::Bytes& packed, size_t size) {
    benchmark::RegisterBenchmark(("inflate/" + name).c_str(), Ours, std::cref(packed), size)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("zlib/" + name).c_str(), Zlib, std::cref(packed), size)
        ->Unit(benchmark::kMicrosecond);
#ifdef KYNEMA_BENCH_LIBDEFLATE
    benchmark::RegisterBenchmark(("libdeflate/" + name).c_str(), Libdeflate, std::cref(packed),
                                 size)
        ->Unit(benchmark::kMicrosecond);
#endif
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
    static const std::vector<TEntry> entries = FormEntries(KYNEMA_FORM_FILE);
    for (const TEntry& e : entries) inputs.push_back({"entry_" + e.name, e.data});
    static std::vector<std::unique_ptr<deflatetest::Bytes>> streams;
    for (const TInput& input : inputs) {
        for (int level : {1, 6, 9}) {
            streams.push_back(
                std::make_unique<deflatetest::Bytes>(deflatetest::ZlibDeflate(input.data, level)));
            Register(input.name + "/level" + std::to_string(level), *streams.back(),
                     input.data.size());
        }
    }
    for (const TEntry& e : entries) Register("entry_" + e.name + "/form", e.packed, e.data.size());
    static const deflatetest::Bytes emptyBlocks = EmptyFixedBlocks();
    Register("empty_fixed_blocks_5MB", emptyBlocks, 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
