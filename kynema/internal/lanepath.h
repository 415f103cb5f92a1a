// SPDX-License-Identifier: MIT
// Which lane code the kernels run: a portable one, two doubles to a vector;
// one for x86-64 processors with AVX2 and FMA, four to a vector; or one for
// those with AVX-512 (F, DQ, VL and BW) whose system saves the 512-bit
// registers, eight to a vector. Kernels without an eight-lane form run
// their AVX2 code on the AVX-512 path (KynLanePathHasAvx2). Every path gives
// the same floats.
//
// The processor is asked once, on first use, and the fastest path it offers
// holds from then on for every pass of every thread; reading it is safe from
// any thread.
#pragma once

#include <atomic>

enum class KynLanePath { Portable, Avx2, Avx512 };

// Whether the path runs the four-lane AVX2 kernels where it has no wider ones.
inline bool KynLanePathHasAvx2(KynLanePath path) {
    return path != KynLanePath::Portable;
}

// Whether the processor can run the path (always for Portable).
bool KynLanePathOffered(KynLanePath path);

namespace kynlanes {

// The fastest path the processor offers.
KynLanePath FastestPath();

inline std::atomic<KynLanePath>& ChosenPath() {
    static std::atomic<KynLanePath> path{FastestPath()};
    return path;
}

}  // namespace kynlanes

inline KynLanePath KynActiveLanePath() {
    return kynlanes::ChosenPath().load(std::memory_order_relaxed);
}

// Test hook: tests and benchmarks that compare the paths switch to `path`
// with it, while no pass runs on any thread, and switch back to the path
// they found afterwards. False, with nothing changed, for a path the
// processor does not offer.
bool KynSelectLanePathForTesting(KynLanePath path);
