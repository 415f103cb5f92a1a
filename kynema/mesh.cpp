#include "kynema/mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kynema/coremodel.h"
#include "kynema/internal/skinlayout.h"

KynSubmesh::KynSubmesh(const KynCoreSubmesh* core, int boneCount)
    : coreSubmesh(core), skin(core->skinLayout.Shared()) {
    // A core submesh may still be filled in after it was added to its core model
    // and prepared, until instances use it: a layout of other influences is not
    // this submesh's.
    if (skin == nullptr || skin->boneCount != boneCount ||
        skin->sourceHash != KynSkinSourceHash(*core))
        skin = KynMakeSkinLayout(*core, boneCount);
    faces.resize(coreSubmesh->faces.size());
    SetLodLevel(1.0f);
    coreMaterialId = -1;
}

void KynSubmesh::SetLodLevel(float level) {
    const Vertexes& vertices = coreSubmesh->vertices;
    const Faces& coreFaces = coreSubmesh->faces;
    const int n = coreSubmesh->GetVertexCount();
    // Faces the core submesh gained after this instance was made find no
    // room in the face buffer and are left out.
    const int f = std::min(coreSubmesh->GetFaceCount(), static_cast<int>(faces.size()));
    const int lodCount = std::clamp(coreSubmesh->lodCount, 0, n);

    // The negated test also catches NaN, which compares false with everything.
    if (!(level >= 0.0f)) level = 0.0f;
    if (level > 1.0f) level = 1.0f;
    // nearbyint rounds in the current rounding mode, which is to nearest with
    // ties to even: 0.5 -> 0, 1.5 -> 2, 2.5 -> 2.
    const int removed = static_cast<int>(std::nearbyint((1.0 - double(level)) * double(lodCount)));
    // With n = 10, lodCount = 4 and level 0.25, 0.75 * 4 = 3 vertices go and ids 0 to 6 stay.
    vertexCount = n - removed;

    int64_t collapsed = 0;
    for (int v = vertexCount; v < n; ++v) collapsed += vertices[v].faceCollapseCount;
    // If those three vertices collapse 2 faces each and f is 12, the first 6 core faces remain
    // candidates. The upper clamp matters when negative collapse counts would push the result past
    // f.
    const int64_t available = std::clamp<int64_t>(int64_t(f) - collapsed, 0, f);

    int kept = 0;
    for (int64_t k = 0; k < available; ++k) {
        // kept never exceeds k, so the write stays inside the buffer. A rejected face does not
        // advance kept, and the next candidate overwrites its partly written slot.
        Face& face = faces[kept];
        bool valid = true;
        for (int c = 0; c < 3 && valid; ++c) {
            int32_t id = coreFaces[k].vertexId[c];
            // A kept chain strictly descends, so it ends within n steps.
            while (id >= vertexCount && id < n && vertices[id].collapseId < id)
                id = vertices[id].collapseId;
            // Catches negative ids, ids past the list and chains that stopped at a removed vertex.
            valid = id >= 0 && id < vertexCount;
            face.vertexId[c] = id;
        }
        if (valid) ++kept;
    }
    faceCount = kept;
}

void KynSubmesh::GetFaces(Faces& out) const {
    out.assign(faces.begin(), faces.begin() + faceCount);
}

KynMesh::KynMesh(const KynCoreMesh* core, int boneCount) : coreMesh(core) {
    submeshes.reserve(coreMesh->coreSubmeshes.size());
    for (const KynCoreSubmesh& coreSubmesh : coreMesh->coreSubmeshes)
        submeshes.emplace_back(&coreSubmesh, boneCount);
}

KynSubmesh* KynMesh::GetSubmesh(int submeshId) {
    if (submeshId < 0 || submeshId >= GetSubmeshCount()) return nullptr;
    // The pointer refers to an element of the vector, which does not grow after construction.
    return &submeshes[submeshId];
}

const KynSubmesh* KynMesh::GetSubmesh(int submeshId) const {
    if (submeshId < 0 || submeshId >= GetSubmeshCount()) return nullptr;
    return &submeshes[submeshId];
}

void KynMesh::SetLodLevel(float level) {
    for (KynSubmesh& submesh : submeshes) submesh.SetLodLevel(level);
}

void KynMesh::SetMaterialSet(const KynCoreModel& materials, int setId) {
    for (KynSubmesh& submesh : submeshes)
        submesh.SetCoreMaterialId(
            materials.GetCoreMaterialId(submesh.GetCoreSubmesh()->coreMaterialThreadId, setId));
}

void KynMesh::SetMaterialSet(int setId) {
    if (coreModel != nullptr) SetMaterialSet(*coreModel, setId);
}
