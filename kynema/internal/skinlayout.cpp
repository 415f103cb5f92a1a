/*
 * Sorts a submesh's vertices by how many usable influences each has and copies those influences
 * into flat arrays in that order. One pass picks each vertex's group and counts entries, a second
 * fills the arrays group by group, and a last one collects the bones in use. Both passes must
 * apply the same bone test, or counts and entries would disagree. The result also carries a hash
 * of the source influences, and Prepare stores it on the submesh.
 */
#include "kynema/internal/skinlayout.h"

#include <cstring>
#include <vector>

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
    // The weight is that of the last influence kept, so it means something only when kept is 1.
    // With 60 bones, influences on bones 3 (weight 0.5) and 70 keep one and give 1; a vertex that
    // keeps none gives 5.
    if (kept == 1 && weight == 1.0f) return 0;
    return kept >= 1 && kept <= 4 ? kept : 5;
}

// One 64-bit word into the fingerprint (a multiply-rotate mix: any changed
// bit changes the result but for chance, one in 2^64).
uint64_t Mix(uint64_t hash, uint64_t word) {
    hash ^= word * 0x9E3779B97F4A7C15ull;
    hash = (hash << 31) | (hash >> 33);
    return hash * 0xC2B2AE3D27D4EB4Full;
}

}  // namespace

uint64_t KynSkinSourceHash(const KynCoreSubmesh& core) {
    // Whole 8-byte steps then cover each influence array exactly, with no tail left unhashed and
    // no read past its end.
    static_assert(sizeof(Influence) % sizeof(uint64_t) == 0);
    uint64_t hash = Mix(0, core.vertices.size());
    for (const Vertex& vertex : core.vertices) {
        // Mixing in the count marks where each vertex ends, so moving an influence to the next
        // vertex changes the hashed sequence.
        hash = Mix(hash, vertex.influences.size());
        const auto* bytes = reinterpret_cast<const unsigned char*>(vertex.influences.data());
        for (size_t i = 0; i < vertex.influences.size() * sizeof(Influence); i += 8) {
            uint64_t word;
            std::memcpy(&word, bytes + i, sizeof word);
            hash = Mix(hash, word);
        }
    }
    return hash;
}

std::shared_ptr<const KynSkinInfluences> KynMakeSkinLayout(const KynCoreSubmesh& core,
                                                           int boneCount) {
    auto made = std::make_shared<KynSkinInfluences>();
    KynSkinInfluences& skin = *made;
    const Vertexes& vertices = core.vertices;
    constexpr int kKinds = KynSkinInfluences::kMaxGroups;
    std::vector<int32_t> byKind[kKinds];
    size_t total = 0;
    for (size_t i = 0; i < vertices.size(); ++i) {
        byKind[GroupKind(vertices[i], boneCount)].push_back(static_cast<int32_t>(i));
        for (const Influence& influence : vertices[i].influences)
            if (NamesABone(influence, boneCount)) ++total;
    }
    skin.vertexId.reserve(vertices.size());
    skin.start.reserve(vertices.size() + 1);
    skin.influences.reserve(total);
    skin.weights.reserve(total);
    skin.floatWeights.reserve(total);
    skin.start.push_back(0);
    for (int kind = 0; kind < kKinds; ++kind) {
        // Empty kinds get no group, so an index into groups is not a kind.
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
                skin.floatWeights.push_back(influence.weight);
            }
            // Pushed even for a vertex that kept nothing: vertices keeping 1, 2 and 0 influences
            // give start 0, 1, 3, 3.
            skin.start.push_back(static_cast<int32_t>(skin.influences.size()));
        }
        group.end = static_cast<int32_t>(skin.vertexId.size());
    }
    std::vector<bool> named;
    for (const KynSkinInfluence& influence : skin.influences) {
        // Ids here passed NamesABone, so none is negative and the cast is exact. Bones 5 and 2
        // grow this to 6 flags and yield 2, 5.
        if (static_cast<size_t>(influence.boneId) >= named.size())
            named.resize(influence.boneId + 1);
        named[influence.boneId] = true;
    }
    for (size_t b = 0; b < named.size(); ++b)
        if (named[b]) skin.bones.push_back(static_cast<int32_t>(b));
    skin.boneCount = boneCount;
    // The hash also covers influences left out above and does not depend on boneCount, which is
    // therefore stored separately.
    skin.sourceHash = KynSkinSourceHash(core);
    return made;
}

void KynCoreSubmesh::Prepare(int boneCount) {
    skinLayout.Set(KynMakeSkinLayout(*this, boneCount));
}

void KynCoreMesh::Prepare(int boneCount) {
    for (KynCoreSubmesh& submesh : coreSubmeshes) submesh.Prepare(boneCount);
}
