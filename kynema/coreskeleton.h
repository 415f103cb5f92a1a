// SPDX-License-Identifier: MIT
// Core skeleton: a character's bone hierarchy, shared read-only by every
// instance of the character.
//
// Skeleton file (magic "KSF", version 600), after the 8-byte header:
//
//   field        type                meaning
//   boneCount    int32               number of bone records
//   bones        boneCount records   bone id = position of the record
//
// One bone record:
//
//   nameLength   int32               bytes of the name
//   name         nameLength bytes    taken as they are
//   translation  3 x float32         x, y, z relative to the parent
//   rotation     4 x float32         x, y, z, w relative to the parent
//   parentId     int32               parent's bone id, -1 for a root
//   childCount   int32               number of child ids
//   childIds     childCount x int32  child bone ids
//
// Skeleton file of version 700 (ScaleFileVersion): the same, with the bone's
// rest scale after its rotation:
//
//   rotation     4 x float32         as above
//   scale        3 x float32         x, y, z along the bone's own axes
//   parentId     int32               as above
//
// A bone's local transform is translation * rotation * scale (the scale
// acts first); a 600 file's scales are (1, 1, 1). Scales are stored as read
// (kynema-tool validate refuses those that are not finite or have a zero
// component).
//
// Ids are stored as read. The absolute-transform walk never leaves the bone
// list: it skips child ids outside it, bones whose parent id is neither -1 nor
// a bone, and bones it has already reached in the same walk (so cycles and
// shared children end).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kynema/math.h"

class KynCoreSkeleton;
class KynStream;

using Integers = std::vector<int32_t>;

class KynCoreBone {
  public:
    explicit KynCoreBone(KynCoreSkeleton* skeleton) : coreSkeleton(skeleton) {}

    // Reads one bone record into name, translation, rotation, scale (of a
    // version-700 stream, else (1, 1, 1)), parentId, childIds.
    void Read(KynStream& stream);
    // Depth first, a bone before its children: a root takes its relative
    // transform; any other bone its translation rotated by the parent's
    // absolute rotation plus the parent's absolute translation, and its own
    // rotation multiplied by the parent's absolute rotation (own x parent:
    // turning by its own and then by the parent's, the order the run-time
    // bones use). The parent is always the one named by parentId. Where a
    // scale is in the chain, the absolute linear part and scale follow the
    // rule of the run-time bones (KynBone::ComputeAbsoluteTransform), and
    // under an affine parent the translation is the parent's frame applied
    // to it.
    void ComputeAbsoluteTransform();

    std::string name;
    KynCoreSkeleton* coreSkeleton;  // not owned
    int32_t parentId = -1;
    Integers childIds;
    KynVector translation;
    KynQuaternion rotation;
    KynVector scale{1.0f, 1.0f, 1.0f};  // the rest scale, relative to the parent
    KynVector absoluteTranslation;
    KynQuaternion absoluteRotation;
    // The chain's scales multiplied component by component, and the linear
    // part of the rest frame where the chain holds a scale (KynBoneLinear).
    KynVector absoluteScale{1.0f, 1.0f, 1.0f};
    KynBoneLinear absoluteLinear;

  private:
    friend class KynCoreSkeleton;
    void Walk(std::vector<bool>& reached);
};

using KynCoreBones = std::vector<KynCoreBone>;

// Owns its bones; a bone's id is its index in coreBones. Not copyable or
// movable: the bones point back at it.
class KynCoreSkeleton {
  public:
    // An empty name gives an empty skeleton; any other name loads that file.
    explicit KynCoreSkeleton(const std::string& filename = "");
    KynCoreSkeleton(const KynCoreSkeleton&) = delete;
    KynCoreSkeleton& operator=(const KynCoreSkeleton&) = delete;

    // Opens the file and reads it. A bad header is recorded in KynError and
    // leaves the skeleton empty; a missing or damaged file throws.
    void Load(const std::string& filename);
    // The same on a whole file held in memory; `name` is used in messages.
    void LoadFromMemory(const std::string& name, std::span<const uint8_t> bytes);
    // Reads everything after the header, then ComputeAbsoluteTransforms().
    // On an exception the skeleton is left as it was.
    void Read(KynStream& stream);
    // Walks from each root in rootCoreBoneIds order.
    void ComputeAbsoluteTransforms();

    // The bone with that id, or nullptr outside 0..count - 1.
    KynCoreBone* GetCoreBone(int32_t id);
    const KynCoreBone* GetCoreBone(int32_t id) const;
    // The id of the first bone named `name` (compared exactly), or -1.
    int32_t GetCoreBoneId(const std::string& name) const;
    // Whether some bone's scale is not exactly (1, 1, 1): the skeleton is
    // then written as version 700.
    bool HasScale() const;

    KynCoreBones coreBones;
    Integers rootCoreBoneIds;  // bones whose parentId is -1, in file order
};
