// SPDX-License-Identifier: MIT
// PCX throughput: pixel bytes decoded and encoded per second, on a
// 1024 x 1024 interface-like 8-bit image (flat panels, gradients, small marks).
#include "components/PCX.h"

#include <benchmark/benchmark.h>

namespace {

void Fill(TPCXImage& image) {
    image.SetPixelFormat(TPixelFormat::pf8bit);
    image.SetSize(1024, 1024);
    for (int y = 0; y < 1024; ++y) {
        uint8_t* row = image.ScanLine(y);
        for (int x = 0; x < 1024; ++x) {
            // Cells of 64 x 48 pixels; along a row or column every third one is background.
            const bool panel = (x / 64 + y / 48) % 3 != 0;
            // Marks break up the runs of equal pixels: at x = 69, y = 0, 483 % 23 is 0, so the
            // pixel becomes 255.
            const bool mark = panel && ((x * 7 ^ y * 13) % 23) < 3;
            // The gradient runs from 16 to 143, so it never meets the background's 0 or a mark's
            // 255.
            row[x] = static_cast<uint8_t>(!panel ? 0 : mark ? 255 : 16 + y / 8);
        }
    }
}

void Decode(benchmark::State& state) {
    TPCXImage image;
    Fill(image);
    TMemoryStream file;
    image.SaveToStream(file);
    TPCXImage read;
    for (auto _ : state) {
        // Loading moves the position on, so each pass must rewind.
        file.SetPosition(0);
        read.LoadFromStream(file);
    }
    // Counts decoded pixels; file_bytes gives the encoded size beside them.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024 * 1024);
    state.counters["file_bytes"] = static_cast<double>(file.Size());
}

void Encode(benchmark::State& state) {
    TPCXImage image;
    Fill(image);
    TMemoryStream file;
    for (auto _ : state) {
        // Emptied and rewound, so every pass writes one file from the start instead of appending.
        file.SetSize(0);
        file.SetPosition(0);
        image.SaveToStream(file);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024 * 1024);
}

}  // namespace

BENCHMARK(Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(Encode)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
