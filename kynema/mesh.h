// SPDX-License-Identifier: MIT
// Mesh instance: the run-time state of one attached core mesh, per submesh
// the vertices and faces in use at the current level of detail and the
// chosen material. The vertices' influences laid out for skinning are made
// once per core submesh, by the first instance made of it, and shared
// read-only by all of them (KynSkinLayoutCache in coremesh.h); the other
// vertex data (texture coordinates, collapse ids) stays in the core submesh.
//
// Threads: the instances of one core mesh may be made, changed and skinned
// on separate threads at once, as long as each instance is used by one
// thread at a time and the core mesh is not changed meanwhile.
//
// Level of detail, a float in 0..1: at level l a submesh keeps its first
// N - n vertices, n = (1 - l) * lodCount rounded to the nearest integer, ties
// to even; each removed vertex takes its faceCollapseCount faces off the end
// of the face list; every corner naming a removed vertex follows collapseId
// until it names a kept vertex (9 -> 7 -> 3 when 7, 8 and 9 are removed).
//
// Inconsistent core data is made safe, never indexed through: lodCount is
// taken within 0..N, the faces in use within 0..F, and a face with a corner
// that lies outside the vertex list or whose collapse chain does not descend
// to a kept vertex (an id out of range, or a collapseId not below the id it
// replaces) is left out. So every corner of the faces in use names a vertex
// below GetVertexCount().
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kynema/coremesh.h"

class KynCoreMesh;
class KynModel;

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
    std::vector<double> weights;  // the stored float weight of each influence
    static constexpr int kMaxGroups = 6;
    std::vector<KynSkinGroup> groups;  // in order, covering every position
    // The bones that the influences name, each once, ascending.
    std::vector<int32_t> bones;

    int GetVertexCount() const { return static_cast<int>(vertexId.size()); }
};

class KynSubmesh {
  public:
    // At level 1, without material (coreMaterialId -1); the skin influences
    // for a skeleton of boneCount bones (KynMesh gives its model's count),
    // shared with the other instances of the core submesh for that count.
    explicit KynSubmesh(const KynCoreSubmesh* coreSubmesh, int boneCount = INT32_MAX);

    // Recomputes the vertices and faces in use from the core faces, so levels
    // can be raised as well as lowered. Levels outside 0..1 (NaN included,
    // as 0) are clamped. Allocates nothing.
    void SetLodLevel(float level);
    // The caller's array becomes a copy of the faces in use.
    void GetFaces(Faces& faces) const;

    const KynCoreSubmesh* GetCoreSubmesh() const { return coreSubmesh; }
    const KynSkinInfluences& GetSkinInfluences() const { return *skin; }
    // Vertices in use: ids 0..GetVertexCount() - 1 of the core vertex list.
    int GetVertexCount() const { return vertexCount; }
    int GetFaceCount() const { return faceCount; }
    // The chosen core material, or -1 for none.
    int GetCoreMaterialId() const { return coreMaterialId; }
    void SetCoreMaterialId(int id) { coreMaterialId = id; }

  private:
    const KynCoreSubmesh* coreSubmesh;
    std::shared_ptr<const KynSkinInfluences> skin;  // never null
    Faces faces;  // sized once to the core face count; the first faceCount are in use
    int vertexCount = 0;
    int faceCount = 0;
    int coreMaterialId = -1;
};

using KynSubmeshes = std::vector<KynSubmesh>;

class KynMesh {
  public:
    // One submesh per core submesh, in order.
    KynMesh(KynModel* model, const KynCoreMesh* coreMesh);

    const KynCoreMesh* GetCoreMesh() const { return coreMesh; }
    // nullptr outside 0..count - 1.
    KynSubmesh* GetSubmesh(int submeshId);
    const KynSubmesh* GetSubmesh(int submeshId) const;
    int GetSubmeshCount() const { return static_cast<int>(submeshes.size()); }

    void SetLodLevel(float level);
    // Every submesh takes the material of (its core submesh's material
    // thread, setId) in the core model, -1 when there is none.
    void SetMaterialSet(int setId);

  private:
    KynModel* model;
    const KynCoreMesh* coreMesh;
    KynSubmeshes submeshes;
};
