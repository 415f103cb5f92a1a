// SPDX-License-Identifier: MIT
// A random bone tree for the benchmarks: bone 0 is the root, every other
// bone hangs from an earlier one.
#pragma once

#include <memory>
#include <random>

#include "kynema/coreskeleton.h"

inline std::unique_ptr<KynCoreSkeleton> RandomSkeleton(int boneCount, std::mt19937& random) {
    auto skeleton = std::make_unique<KynCoreSkeleton>();
    for (int b = 0; b < boneCount; ++b) {
        skeleton->coreBones.emplace_back(skeleton.get());
        skeleton->coreBones.back().parentId = b == 0 ? -1 : int(random() % b);
    }
    skeleton->rootCoreBoneIds = {0};
    for (int b = 1; b < boneCount; ++b)
        skeleton->coreBones[skeleton->coreBones[b].parentId].childIds.push_back(b);
    return skeleton;
}
