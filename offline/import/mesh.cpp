// SPDX-License-Identifier: MIT
// The importer's mesh: influences of every vertex, submeshes by material.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>

#include "offline/import/converter.h"

namespace kynimport {

// mPrimitiveTypes is a set of bits, so a mesh that mixes triangles with points or lines passes
// too; BuildMesh later skips its faces that do not have three corners.
bool Converter::IsTriangleMesh(const aiMesh* mesh) {
    return mesh->mNumFaces > 0 && (mesh->mPrimitiveTypes & aiPrimitiveType_TRIANGLE) != 0;
}

// Whether a skinned mesh leaves some vertex without any weight on a bone
// that names a node.
bool Converter::HasWeightlessVertex(const aiMesh* mesh) const {
    // A mesh without bones returns true as soon as it has a vertex, and a mesh without vertices
    // returns false. Vertex numbers out of range are passed over here, while MeshInfluences fails
    // on them.
    std::vector<bool> weighted(mesh->mNumVertices, false);
    for (unsigned b = 0; b < mesh->mNumBones; ++b) {
        const aiBone* bone = mesh->mBones[b];
        if (FindNode(Text(bone->mName)) == -1) continue;
        for (unsigned w = 0; w < bone->mNumWeights; ++w) {
            const aiVertexWeight& weight = bone->mWeights[w];
            if (weight.mVertexId < mesh->mNumVertices && weight.mWeight > 0)
                weighted[weight.mVertexId] = true;
        }
    }
    return std::find(weighted.begin(), weighted.end(), false) != weighted.end();
}

// One influence with the vertex stored through `toBone` (bone frame
// before the stretch) and the bone's stretch.
Influence Converter::MakeInfluence(int32_t boneId, double weight, const Affine& toBone,
                                   const Vec3& p, const Vec3* n) const {
    // The stretch is applied after `toBone`, to the position and through `linear` to the normal,
    // so both end up in the same stretched bone frame.
    const Mat3& stretch = Frame(boneId).stretch;
    Influence influence;
    influence.boneId = boneId;
    influence.weight = static_cast<float>(weight);
    influence.position = ToKyn(stretch * Apply(toBone, p));
    // Used when the mesh has no normals; it is stored as it is, without any transform.
    Vec3 normal{0, 0, 1};
    const Mat3 linear = stretch * toBone.linear;
    // The inverse transpose keeps a normal perpendicular to its surface under uneven scale: a
    // scale of (2, 1, 1) takes (1, 1, 0) to (0.5, 1, 0) before normalising. A matrix that cannot
    // be inverted leaves the source normal untransformed.
    if (n != nullptr) normal = Invertible(linear) ? InverseTransposed(linear) * *n : *n;
    const double length = Length(normal);
    // A zero or non-finite length is not divided by; the normal then stays as it came out.
    if (length > 0 && std::isfinite(length)) normal = (1 / length) * normal;
    influence.normal = ToKyn(normal);
    return influence;
}

// The influences of every vertex of one mesh instance; `rigid` tells which
// vertices hang on the instance's node.
std::vector<Influences> Converter::MeshInfluences(int32_t node, const aiMesh* mesh,
                                                  std::vector<bool>& rigid) {
    const std::string meshName = "mesh '" + Text(mesh->mName) + "'";
    const unsigned count = mesh->mNumVertices;
    struct Share {
        unsigned bone;
        double weight;
    };
    // A share holds the bone's index in this mesh, not its bone id, because the index also finds
    // the offset matrix that belongs to it.
    std::vector<std::vector<Share>> shares(count);
    std::vector<Affine> offsets(mesh->mNumBones);
    std::vector<int32_t> boneIds(mesh->mNumBones, -1);  // -1: the bone names no node
    for (unsigned b = 0; b < mesh->mNumBones; ++b) {
        const aiBone* bone = mesh->mBones[b];
        const std::string boneName = "bone '" + Text(bone->mName) + "' of " + meshName;
        const int32_t boneNode = FindNode(Text(bone->mName));
        if (boneNode != -1) boneIds[b] = NodeBone(boneNode);
        // The offset is checked for each bone of the mesh, even one that names no node or carries
        // no weights.
        if (!Finite(bone->mOffsetMatrix)) Fail(boneName + " has an offset that is not finite");
        offsets[b] = ToAffine(bone->mOffsetMatrix);
        if (!Invertible(offsets[b].linear))
            Fail(boneName + " has an offset matrix that cannot be inverted");
        for (unsigned w = 0; w < bone->mNumWeights; ++w) {
            const aiVertexWeight& weight = bone->mWeights[w];
            // This and the range check below come before the skip, so bad weights on a bone
            // without a node still stop the import. The range check must also precede the indexing
            // of `shares`.
            if (!std::isfinite(weight.mWeight) || weight.mWeight < 0)
                Fail(boneName + " has weight " + std::to_string(weight.mWeight) + " on vertex " +
                     std::to_string(weight.mVertexId));
            if (weight.mVertexId >= count)
                Fail(boneName + " weighs vertex " + std::to_string(weight.mVertexId) + " of " +
                     std::to_string(count));
            // Weights of a bone that names no node are dropped, and the remaining ones are scaled
            // up later: 0.6 on a known bone beside 0.4 on an unknown one ends as 1.
            if (weight.mWeight == 0 || boneIds[b] == -1) continue;
            auto& list = shares[weight.mVertexId];
            // A bone may list the same vertex twice. Its weights are added, so 0.25 and 0.25
            // become one share of 0.5, and the influence limit counts bones, not entries.
            auto same =
                std::find_if(list.begin(), list.end(), [b](const Share& s) { return s.bone == b; });
            if (same == list.end()) {
                list.push_back({b, weight.mWeight});
            } else {
                same->weight += weight.mWeight;
            }
        }
    }
    // An option of 0 means no limit, expressed as the largest size_t so that the comparison below
    // needs no special case.
    const size_t limit = options_.maxInfluences == 0 ? std::numeric_limits<size_t>::max()
                                                     : static_cast<size_t>(options_.maxInfluences);
    std::vector<Influences> result(count);
    rigid.assign(count, false);
    for (unsigned v = 0; v < count; ++v) {
        const Vec3 p = ToVec3(mesh->mVertices[v]);
        Vec3 normalValue;
        const Vec3* normal = nullptr;
        if (mesh->mNormals != nullptr) {
            normalValue = ToVec3(mesh->mNormals[v]);
            normal = &normalValue;
        }
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            Fail(meshName + " has a vertex that is not finite");
        auto& list = shares[v];
        double sourceSum = 0;
        for (const Share& share : list) sourceSum += share.weight;
        // Measured before the limit cuts anything, so the report speaks of the weights as they
        // arrived, less those dropped above. A sum within 0.001 of 1 is not counted, though its
        // weights are divided by the sum all the same.
        if (sourceSum > 0 && std::fabs(sourceSum - 1) > 1e-3) {
            ++renormalised_;
            lowestSum_ = std::min(lowestSum_, sourceSum);
            highestSum_ = std::max(highestSum_, sourceSum);
        }
        // Heaviest first, so that the resize below drops the lightest shares. The stable sort
        // keeps equal weights in the mesh's bone order, which makes the choice between them
        // repeatable.
        std::stable_sort(list.begin(), list.end(),
                         [](const Share& a, const Share& b) { return a.weight > b.weight; });
        if (list.size() > limit) {
            list.resize(limit);
            ++limitedVertices_;
        }
        // Summed again after the cut, so the kept weights add up to 1: 0.5, 0.3 and 0.2 with a
        // limit of 2 keep a sum of 0.8 and become 0.625 and 0.375.
        double sum = 0;
        for (const Share& share : list) sum += share.weight;
        if (!(sum > 0) || !std::isfinite(sum)) {
            // A mesh without bones, or a skinned vertex without any weight.
            result[v].push_back(MakeInfluence(NodeBone(node), 1, Affine{}, p, normal));
            rigid[v] = true;
            // A mesh without bones takes this path for all its vertices and is not counted; only
            // skinned vertices lead to the warning in BuildMesh.
            weightless_ += mesh->mNumBones > 0 ? 1 : 0;
            continue;
        }
        for (const Share& share : list) {
            result[v].push_back(MakeInfluence(boneIds[share.bone], share.weight / sum,
                                              offsets[share.bone], p, normal));
        }
    }
    return result;
}

// Rest position and normal of a vertex in output space.
std::pair<KynVector, KynVector> Converter::RestVertex(const Influences& influences) const {
    // Undoes what MakeInfluence stored: each influence is carried from its bone's frame to output
    // space, and the results are blended by weight. The position is a true average only because
    // the weights of a vertex add up to 1.
    Vec3 position, normal;
    for (const Influence& influence : influences) {
        const BoneFrame& frame = Frame(influence.boneId);
        const Vec3 p{influence.position.x, influence.position.y, influence.position.z};
        const Vec3 n{influence.normal.x, influence.normal.y, influence.normal.z};
        position =
            position + influence.weight * (frame.absoluteLinear * p + frame.absoluteTranslation);
        // For a pure rotation the inverse transpose equals the matrix itself, so the inversion is
        // done only where the frame is flagged as a scaled chain.
        const Mat3& normals =
            frame.scaledChain ? InverseTransposed(frame.absoluteLinear) : frame.absoluteLinear;
        normal = normal + influence.weight * (normals * n);
    }
    // Blended normals can cancel each other out; a zero sum stays zero and is not divided by.
    const double length = Length(normal);
    if (length > 0) normal = (1 / length) * normal;
    return {ToKyn(position), ToKyn(normal)};
}

// Makes one submesh for each material that an instance uses. The vertices of a group's instances
// are joined into one input: MeshInfluences binds them to bones, RestVertex turns the bindings
// back into rest positions and normals, and Assemble orders the result. The counters that
// MeshInfluences raises on the way are reported at the end, so the reports must stay after the
// loop.
void Converter::BuildMesh() {
    std::map<unsigned, std::vector<const Instance*>> byMaterial;
    for (const Instance& instance : instances_)
        byMaterial[scene_.mMeshes[instance.mesh]->mMaterialIndex].push_back(&instance);
    size_t vertexTotal = 0, faceTotal = 0, influenceTotal = 0;
    int32_t collapses = 0;
    for (const auto& [material, group] : byMaterial) {
        if (material >= scene_.mNumMaterials)
            Fail("a mesh names material " + std::to_string(material) + " of " +
                 std::to_string(scene_.mNumMaterials));
        // The thread id is the material's place in usedMaterials_, not its index in the scene. The
        // map is sorted by index, so if only materials 2 and 5 are used they become threads 0 and
        // 1.
        const int32_t thread = static_cast<int32_t>(usedMaterials_.size());
        usedMaterials_.push_back(material);
        ProgressiveMeshInput input;
        input.coreMaterialThreadId = thread;
        std::vector<SourceVertex> sources;
        unsigned uvSets = 0;
        // The instance with the most texture coordinate sets decides for the whole group.
        // Instances with fewer sets get a default coordinate in the loop below, so every set has
        // one entry per vertex, as Assemble expects.
        for (const Instance* instance : group)
            uvSets = std::max(uvSets, scene_.mMeshes[instance->mesh]->GetNumUVChannels());
        input.textureCoordinates.resize(uvSets);
        for (const Instance* instance : group) {
            const aiMesh* mesh = scene_.mMeshes[instance->mesh];
            // Taken before this instance adds its vertices, so it is the offset of its vertex 0 in
            // the joined submesh.
            const size_t first = input.influences.size();
            std::vector<bool> rigid;
            std::vector<Influences> influences = MeshInfluences(instance->node, mesh, rigid);
            for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
                const auto [position, normal] = RestVertex(influences[v]);
                input.positions.push_back(position);
                input.normals.push_back(normal);
                // Counted before the move on the next line, which gives the list away; RestVertex
                // has to read it before that as well.
                influenceTotal += influences[v].size();
                input.influences.push_back(std::move(influences[v]));
                for (unsigned s = 0; s < uvSets; ++s) {
                    TextureCoordinate uv;
                    if (mesh->HasTextureCoords(s)) {
                        uv.u = mesh->mTextureCoords[s][v].x;
                        uv.v = mesh->mTextureCoords[s][v].y;
                    }
                    input.textureCoordinates[s].push_back(uv);
                }
                // Remembers which source mesh and vertex this one came from, and the node's bone
                // for a rigid vertex, or -1 for one held by its weights.
                sources.push_back({static_cast<int32_t>(instance->mesh), static_cast<int32_t>(v),
                                   rigid[v] ? NodeBone(instance->node) : -1});
            }
            for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
                const aiFace& face = mesh->mFaces[f];
                // Points, lines and larger polygons are skipped, but their vertices stay in the
                // submesh.
                if (face.mNumIndices != 3) continue;
                Face out;
                for (int c = 0; c < 3; ++c) {
                    if (face.mIndices[c] >= mesh->mNumVertices)
                        Fail("mesh '" + Text(mesh->mName) + "' face " + std::to_string(f) +
                             " names vertex " + std::to_string(face.mIndices[c]) + " of " +
                             std::to_string(mesh->mNumVertices));
                    // Face corners count from 0 within their own mesh: if 100 vertices came before
                    // this instance, its corner 5 becomes 105.
                    out.vertexId[c] = CheckedCount(first + face.mIndices[c], "vertices", path_);
                }
                input.faces.push_back(out);
            }
        }
        // Checked before Assemble, which turns vertex positions in the list into int32_t ids.
        CheckedCount(input.positions.size(), "vertices in a submesh", path_);
        CheckedCount(input.faces.size(), "faces in a submesh", path_);
        // Assemble also puts `sources` into the submesh's vertex order. The two are then stored
        // side by side, so entry i of sourceVertices describes the vertices of submesh i.
        KynCoreSubmesh submesh = Assemble(input, sources);
        vertexTotal += submesh.vertices.size();
        faceTotal += submesh.faces.size();
        collapses += submesh.lodCount;
        character_.coreMesh.coreSubmeshes.push_back(std::move(submesh));
        character_.sourceVertices.push_back(std::move(sources));
    }
    // The bounds start inside out, so the first vertex replaces both. Without any vertex the
    // differences stay negative, and the 0.0 among the candidates below makes the size 0.
    Vec3 low{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
             std::numeric_limits<double>::max()};
    Vec3 high = -1 * low;
    for (const KynCoreSubmesh& submesh : character_.coreMesh.coreSubmeshes) {
        for (const Vertex& vertex : submesh.vertices) {
            // The size is measured from the stored influences of the finished submeshes, so it
            // reflects the limit on influences and the scaling of weights.
            const KynVector p = RestVertex(vertex.influences).first;
            low = {std::min<double>(low.x, p.x), std::min<double>(low.y, p.y),
                   std::min<double>(low.z, p.z)};
            high = {std::max<double>(high.x, p.x), std::max<double>(high.y, p.y),
                    std::max<double>(high.z, p.z)};
        }
    }
    character_.size =
        static_cast<float>(std::max({high.x - low.x, high.y - low.y, high.z - low.z, 0.0}));
    Report("mesh: " + std::to_string(instances_.size()) + " source meshes, " +
           std::to_string(character_.coreMesh.coreSubmeshes.size()) + " submeshes, " +
           std::to_string(vertexTotal) + " vertices, " + std::to_string(faceTotal) + " faces, " +
           std::to_string(influenceTotal) + " influences");
    if (renormalised_ > 0) {
        std::ostringstream line;
        line << "mesh: the weights of " << renormalised_ << " vertices renormalised (sums from "
             << lowestSum_ << " to " << highestSum_ << ")";
        Report(line.str());
    }
    if (weightless_ > 0)
        Warn("mesh: " + std::to_string(weightless_) +
             " skinned vertices arrived without a weight; they follow their mesh's node");
    // The advised scale is rounded down a little, so that its printed digits fit too.
    if (character_.size > kTallestShown)
        Warn("the character measures " + DecimalText(character_.size) +
             " units across; the demo's view shows up to about " +
             std::to_string(static_cast<int>(kTallestShown)) + " whole (--scale " +
             DecimalText(kTallestShown / character_.size * options_.scale * (1 - 1e-5)) + " fits)");
    if (limitedVertices_ > 0)
        Report("mesh: " + std::to_string(limitedVertices_) + " vertices limited to " +
               std::to_string(options_.maxInfluences) + " influences");
    Report(options_.lod ? "lod: " + std::to_string(collapses) + " collapses" : "lod: none");
}

// The submesh in the progressive-mesh builder's order (or in input order
// without level of detail); `sources` follows the vertices.
KynCoreSubmesh Converter::Assemble(const ProgressiveMeshInput& input,
                                   std::vector<SourceVertex>& sources) const {
    KynCoreSubmesh submesh;
    submesh.coreMaterialThreadId = input.coreMaterialThreadId;
    const size_t n = input.positions.size();
    ProgressiveMesh plan;
    if (options_.lod) {
        plan = PlanProgressiveMesh(input);
    } else {
        // Without level of detail the plan is the identity: each vertex keeps its place, collapses
        // onto itself and takes no face with it.
        for (size_t v = 0; v < n; ++v) {
            plan.inputVertexIds.push_back(static_cast<int32_t>(v));
            plan.collapseIds.push_back(static_cast<int32_t>(v));
            plan.faceCollapseCounts.push_back(0);
        }
        plan.faces = input.faces;
    }
    submesh.vertices.resize(n);
    submesh.textureCoordinates.assign(input.textureCoordinates.size(), TextureCoordinates(n));
    std::vector<SourceVertex> ordered(n);
    for (size_t v = 0; v < n; ++v) {
        // inputVertexIds leads from the new place to the old one: with {2, 0, 1}, output vertex 0
        // copies input vertex 2. Influences, texture coordinates and sources are looked up by the
        // old place, while the collapse data is already in the new order.
        const auto from = static_cast<size_t>(plan.inputVertexIds[v]);
        submesh.vertices[v].influences = input.influences[from];
        submesh.vertices[v].collapseId = plan.collapseIds[v];
        submesh.vertices[v].faceCollapseCount = plan.faceCollapseCounts[v];
        for (size_t s = 0; s < input.textureCoordinates.size(); ++s)
            submesh.textureCoordinates[s][v] = input.textureCoordinates[s][from];
        ordered[v] = sources[from];
    }
    sources = std::move(ordered);
    // The faces are copied without renumbering, so the plan must already give their corners in the
    // output order.
    submesh.faces = plan.faces;
    submesh.lodCount = plan.lodCount;
    return submesh;
}

}  // namespace kynimport
