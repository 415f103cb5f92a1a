/*
 * Turns a core mesh into a per-instance one. Each submesh sorts its vertices by how many usable
 * influences they have, flattens those influences into arrays in that order, and obtains the
 * result through the core submesh's cache, keyed by bone count. Its own state is a face buffer and
 * two counts, which SetLodLevel rebuilds from the unchanged core faces on each call. The mesh
 * constructor needs the model's skeleton to exist already, because the bone count decides which
 * influences are kept. Submeshes point into the core mesh, so it must outlive them.
 */
#include "kynema/mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kynema/coremodel.h"
#include "kynema/model.h"
#include "kynema/skeleton.h"

namespace {

bool NamesABone(const Influence& influence, int boneCount) {
    return influence.boneId >= 0 && influence.boneId < boneCount;
}

// The group a vertex falls in: 0 rigid, 1 to 4 that many influences (1: of
// another weight), 5 any other number.
int GroupKind(const Vertex& vertex, int boneCount) {
    int kept = 0;
    float weight = 0.0f;
    for (const Influence& influence : vertex.influences) {
        if (!NamesABone(influence, boneCount)) continue;
        ++kept;
        weight = influence.weight;
    }
    // The weight is that of the last kept influence, so it is meaningful only when exactly one was
    // kept. One influence of weight 0.5 gives kind 1, not 0.
    if (kept == 1 && weight == 1.0f) return 0;
    // A vertex with no kept influence also lands in kind 5, where its start entries simply
    // coincide.
    return kept >= 1 && kept <= 4 ? kept : 5;
}

// The flat layout of a core submesh's influences for a skeleton of boneCount
// bones.
std::shared_ptr<const KynSkinInfluences> MakeSkinInfluences(const KynCoreSubmesh& core,
                                                            int boneCount) {
    auto made = std::make_shared<KynSkinInfluences>();
    KynSkinInfluences& skin = *made;
    const Vertexes& vertices = core.vertices;
    constexpr int kKinds = KynSkinInfluences::kMaxGroups;
    std::vector<int32_t> byKind[kKinds];
    size_t total = 0;
    for (size_t i = 0; i < vertices.size(); ++i) {
        // Filling the lists in index order is what makes each group ascend by vertex id.
        byKind[GroupKind(vertices[i], boneCount)].push_back(static_cast<int32_t>(i));
        for (const Influence& influence : vertices[i].influences)
            if (NamesABone(influence, boneCount)) ++total;
    }
    skin.vertexId.reserve(vertices.size());
    skin.start.reserve(vertices.size() + 1);
    skin.influences.reserve(total);
    skin.weights.reserve(total);
    skin.start.push_back(0);
    for (int kind = 0; kind < kKinds; ++kind) {
        // Kinds without vertices make no group, so groups may hold fewer than kMaxGroups entries.
        if (byKind[kind].empty()) continue;
        KynSkinGroup& group = skin.groups.emplace_back();
        group.count = kind == 0 ? 1 : kind == 5 ? 0 : kind;
        group.rigid = kind == 0;
        group.first = static_cast<int32_t>(skin.vertexId.size());
        for (int32_t id : byKind[kind]) {
            skin.vertexId.push_back(id);
            for (const Influence& influence : vertices[id].influences) {
                if (!NamesABone(influence, boneCount)) continue;
                const KynVector& p = influence.position;
                const KynVector& n = influence.normal;
                skin.influences.push_back(
                    {{p.x, p.y, p.z}, 1.0f, {n.x, n.y, n.z}, influence.boneId});
                skin.weights.push_back(influence.weight);
            }
            skin.start.push_back(static_cast<int32_t>(skin.influences.size()));
        }
        group.end = static_cast<int32_t>(skin.vertexId.size());
    }
    std::vector<bool> named;
    for (const KynSkinInfluence& influence : skin.influences) {
        // Grows to the highest bone id named, not to boneCount, which may be INT32_MAX by default.
        // Ids are non-negative here because NamesABone filtered them.
        if (static_cast<size_t>(influence.boneId) >= named.size())
            named.resize(influence.boneId + 1);
        named[influence.boneId] = true;
    }
    for (size_t b = 0; b < named.size(); ++b)
        if (named[b]) skin.bones.push_back(static_cast<int32_t>(b));
    return made;
}

}  // namespace

KynSubmesh::KynSubmesh(const KynCoreSubmesh* core, int boneCount)
    : coreSubmesh(core),
      skin(core->skinLayout.Get(boneCount, [&] { return MakeSkinInfluences(*core, boneCount); })) {
    // Must come before SetLodLevel, which takes no more faces than this buffer holds; with an
    // empty buffer it would keep none.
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

KynMesh::KynMesh(KynModel* owner, const KynCoreMesh* core) : model(owner), coreMesh(core) {
    submeshes.reserve(coreMesh->coreSubmeshes.size());
    const int boneCount = model->GetSkeleton()->GetBoneCount();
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

void KynMesh::SetMaterialSet(int setId) {
    const KynCoreModel* coreModel = model->GetCoreModel();
    for (KynSubmesh& submesh : submeshes)
        submesh.SetCoreMaterialId(
            coreModel->GetCoreMaterialId(submesh.GetCoreSubmesh()->coreMaterialThreadId, setId));
}
