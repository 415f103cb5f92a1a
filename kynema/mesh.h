// SPDX-License-Identifier: MIT
// Mesh instance: the run-time state of one attached core mesh, per submesh
// the vertices and faces in use at the current level of detail and the
// chosen material. The vertices' influences laid out for skinning are those
// the core submesh prepared for the instance's bone count, shared read-only
// by all such instances (coremesh.h); for another bone count, or a core
// submesh never prepared, the instance lays them out for itself when it is
// made. The other vertex data (texture coordinates, collapse ids) stays in
// the core submesh.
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
class KynCoreModel;
class KynModel;
struct KynSkinInfluences;

class KynSubmesh {
  public:
    // At level 1, without material (coreMaterialId -1); the skin influences
    // for a skeleton of boneCount bones (KynMesh gives its model's count):
    // the core submesh's prepared ones when they are for that count.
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
    // One submesh per core submesh, in order, laid out for a skeleton of
    // boneCount bones.
    KynMesh(const KynCoreMesh* coreMesh, int boneCount);
    // The same for the model's skeleton; SetMaterialSet(setId) then reads
    // the model's core model.
    KynMesh(KynModel* model, const KynCoreMesh* coreMesh);

    const KynCoreMesh* GetCoreMesh() const { return coreMesh; }
    // nullptr outside 0..count - 1.
    KynSubmesh* GetSubmesh(int submeshId);
    const KynSubmesh* GetSubmesh(int submeshId) const;
    int GetSubmeshCount() const { return static_cast<int>(submeshes.size()); }

    void SetLodLevel(float level);
    // Every submesh takes the material of (its core submesh's material
    // thread, setId) in the core model, -1 when there is none.
    void SetMaterialSet(const KynCoreModel& coreModel, int setId);
    // The same in the model's core model; nothing changes for a mesh made
    // without a model.
    void SetMaterialSet(int setId);

  private:
    const KynCoreModel* coreModel = nullptr;
    const KynCoreMesh* coreMesh;
    KynSubmeshes submeshes;
};
