// SPDX-License-Identifier: MIT
// The influences of a core submesh laid out for the skinning kernels, made
// once by KynCoreSubmesh::Prepare (or by a mesh instance for a bone count the
// core submesh was not prepared for) and read-only afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kynema/coremesh.h"

// One influence as the skinning kernels load it, 32 bytes in two halves:
// the position in the bone's frame and its homogeneous coordinate 1 (the
// bone's translation applies), then the normal in the bone's frame and the
// bone (one of the skeleton). The weight is kept beside it, widened
// (KynSkinInfluences::weights), so that a kernel broadcasts it from memory.
struct alignas(32) KynSkinInfluence {
    float position[3] = {0.0f, 0.0f, 0.0f};
    float h = 1.0f;
    float normal[3] = {0.0f, 0.0f, 0.0f};
    int32_t boneId = 0;
};

// A run of the skinning order whose vertices all have the same number of
// influences: 1 to 4, or 0 for any number (start then gives each vertex's).
// A rigid group's vertices have one influence of weight 1.
struct KynSkinGroup {
    int32_t count = 0;
    bool rigid = false;
    int32_t first = 0;  // positions first .. end - 1 of the skinning order
    int32_t end = 0;
};

// The influences of a submesh in flat arrays, in skinning order: the
// vertices grouped by their number of influences (rigid ones first, then 1
// to 4, then the rest), each group in ascending vertex id, so that the
// vertices below any count form a prefix of every group. Position p of the
// order is vertex vertexId[p], its influences entries start[p] ..
// start[p + 1] - 1 in stored order, leaving out those whose bone id names
// no bone of the skeleton (they are skipped anyway). A group of one to four
// influences has them one vertex after the other, so its vertex p's first
// is start[group.first] + (p - group.first) * count.
struct KynSkinInfluences {
    std::vector<int32_t> vertexId;  // vertex count entries, a permutation
    std::vector<int32_t> start;     // vertex count + 1 entries
    std::vector<KynSkinInfluence> influences;
    std::vector<double> weights;      // the stored float weight of each influence
    std::vector<float> floatWeights;  // the same as floats, for float skinning
    static constexpr int kMaxGroups = 6;
    std::vector<KynSkinGroup> groups;  // in order, covering every position
    // The bones that the influences name, each once, ascending.
    std::vector<int32_t> bones;
    // The skeleton size it was laid out for: influences on bones at or
    // above it are left out.
    int boneCount = 0;
    // KynSkinSourceHash of the core submesh it was made from.
    uint64_t sourceHash = 0;

    int GetVertexCount() const { return static_cast<int>(vertexId.size()); }
};

// A fingerprint of everything a layout is made from (every vertex's
// influences, bit for bit), by which a mesh instance tells a layout made from
// the submesh as it is now from one made before the submesh was changed.
uint64_t KynSkinSourceHash(const KynCoreSubmesh& core);

// The layout of `core`'s influences for a skeleton of boneCount bones.
std::shared_ptr<const KynSkinInfluences> KynMakeSkinLayout(const KynCoreSubmesh& core,
                                                           int boneCount);
