// SPDX-License-Identifier: MIT
// Which lane code the kernels run: a portable one, two doubles to a vector,
// or one for x86-64 processors with AVX2 and FMA, four to a vector. The
// slerp and transform kernels give the same floats on both paths; the
// skinning kernels the same within the rounding their header states.
//
// The processor is asked once, on first use, and the fastest path it offers
// holds from then on for every pass of every thread; reading it is safe from
// any thread.
#pragma once

#include <atomic>

enum class KynLanePath { Portable, Avx2 };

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
