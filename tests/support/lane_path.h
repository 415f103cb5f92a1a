// SPDX-License-Identifier: MIT
// Runs tests on one lane path of the library's kernels (the test hook of
// kynema/internal/lanepath.h), and puts back the path it found.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kynema/internal/lanepath.h"

class LanePathScope {
  public:
    explicit LanePathScope(KynLanePath path) : offered(KynSelectLanePathForTesting(path)) {}
    ~LanePathScope() { KynSelectLanePathForTesting(original); }
    LanePathScope(const LanePathScope&) = delete;
    LanePathScope& operator=(const LanePathScope&) = delete;

    // False when the processor does not offer the path (nothing changed).
    bool Offered() const { return offered; }

  private:
    const KynLanePath original = KynActiveLanePath();
    const bool offered;
};

// Every path, for INSTANTIATE_TEST_SUITE_P(Paths, Suite, kLanePaths, LanePathName).
inline const auto kLanePaths =
    ::testing::Values(KynLanePath::Portable, KynLanePath::Avx2, KynLanePath::Avx512);

inline std::string LanePathName(const ::testing::TestParamInfo<KynLanePath>& info) {
    switch (info.param) {
        case KynLanePath::Portable:
            return "Portable";
        case KynLanePath::Avx2:
            return "Avx2";
        case KynLanePath::Avx512:
            return "Avx512";
    }
    return "Unknown";
}
