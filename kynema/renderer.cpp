/*
 * Turns the selected submesh and the skeleton's current pose into arrays the caller can draw or
 * hand to a shader. BeginRendering or SelectMeshSubmesh sets selectedSubmesh, and the material and
 * geometry getters read it, giving defaults or empty arrays while it is null. The CPU path goes
 * from PrepareBoneFrames, which caches one frame per bone, through Skin into a KynSkinJob. The
 * shader path bypasses that cache: GetShaderSkin lays out the influences, and the two palette
 * getters read the bones directly in the same entry order.
 */
#include "kynema/renderer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "kynema/coremodel.h"
#include "kynema/error.h"
#include "kynema/internal/finite.h"
#include "kynema/internal/skinlayout.h"
#include "kynema/internal/skinning.h"
#include "kynema/mesh.h"
#include "kynema/skeleton.h"

namespace {

constexpr const char* kSourceTag = "renderer.imp";

// The vertices in use that the skin layout covers: all of them, unless the
// core submesh gained vertices after the mesh instance was made (those are
// left at (0, 0, 0)).
int SkinnedCount(const KynSubmesh& submesh) {
    // With a layout of 100 vertices, 120 in use gives 100 and 40 in use gives 40. The lower bound
    // keeps the count usable as an iterator offset in Skin.
    return std::clamp(submesh.GetVertexCount(), 0, submesh.GetSkinInfluences().GetVertexCount());
}

}  // namespace

// PrepareBoneFrames writes both arrays by bone index without resizing them, so the skeleton must
// not gain bones afterwards.
KynRenderer::KynRenderer(const KynCoreModel* core, const KynSkeleton* posed)
    : coreModel(core), skeleton(posed) {
    boneFrames.resize(skeleton->GetBones().size());
    normalFrames.resize(skeleton->GetBones().size());
}

// Defined here because the header only forward-declares KynMesh, and destroying the unique_ptrs
// needs the complete type.
KynRenderer::~KynRenderer() = default;

bool KynRenderer::AttachMesh(int coreMeshId) {
    const KynCoreMesh* coreMesh = coreModel->GetCoreMesh(coreMeshId);
    if (coreMesh == nullptr) return false;
    // Duplicates are found by core mesh pointer, not by id. The scan is linear, and a mesh's
    // position in this list is the mesh id the other methods take.
    for (const auto& mesh : meshes)
        if (mesh->GetCoreMesh() == coreMesh) return true;
    // Each mesh has its own allocation, so growth of the list moves only the pointers and a
    // current selectedSubmesh stays valid.
    meshes.push_back(std::make_unique<KynMesh>(coreMesh, skeleton->GetBoneCount()));
    return true;
}

void KynRenderer::SetLodLevel(float level) {
    // A NaN is refused; infinities are clamped as any level outside 0 .. 1.
    if (std::isnan(level)) {
        KynRecordRefusal(level, kSourceTag, 1, "SetLodLevel level");
        return;
    }
    // Only meshes attached so far are reached; one attached later keeps its initial level until
    // the next call.
    for (const auto& mesh : meshes) mesh->SetLodLevel(level);
}

void KynRenderer::SetMaterialSet(int setId) {
    for (const auto& mesh : meshes) mesh->SetMaterialSet(*coreModel, setId);
}

int KynRenderer::GetSubmeshCount(int meshId) const {
    if (meshId < 0 || meshId >= GetMeshCount())
        throw std::out_of_range("KynRenderer::GetSubmeshCount: no mesh " + std::to_string(meshId));
    return meshes[meshId]->GetSubmeshCount();
}

const KynMesh* KynRenderer::GetMesh(int meshId) const {
    if (meshId < 0 || meshId >= GetMeshCount()) return nullptr;
    return meshes[meshId].get();
}

bool KynRenderer::BeginRendering() {
    // Cleared before the check, so a failed begin leaves no selection from an earlier pass.
    selectedSubmesh = nullptr;
    if (meshes.empty()) {
        KynError::RecordError(KynError::INVALID_HANDLE, kSourceTag, 108, "");
        return false;
    }
    selectedSubmesh = meshes[0]->GetSubmesh(0);
    return selectedSubmesh != nullptr;
}

bool KynRenderer::SelectMeshSubmesh(int meshId, int submeshId) {
    if (meshId < 0 || meshId >= GetMeshCount()) {
        KynError::RecordError(KynError::INVALID_HANDLE, kSourceTag, 551, "");
        return false;
    }
    selectedSubmesh = meshes[meshId]->GetSubmesh(submeshId);
    return selectedSubmesh != nullptr;
}

// Drops only the selection. The bone frames stay, so another pass over an unchanged pose can reuse
// them.
void KynRenderer::EndRendering() {
    selectedSubmesh = nullptr;
}

// Null stands both for no selection and for a material the core model does not return, so each
// caller tests the result and supplies its own default.
const KynCoreMaterial* KynRenderer::SelectedMaterial() const {
    if (selectedSubmesh == nullptr) return nullptr;
    return coreModel->GetCoreMaterial(selectedSubmesh->GetCoreMaterialId());
}

void KynRenderer::GetAmbientColor(KynColor& color) const {
    const KynCoreMaterial* material = SelectedMaterial();
    color = material ? material->ambientColor : KynColor{0, 0, 0, 0};
}

void KynRenderer::GetDiffuseColor(KynColor& color) const {
    const KynCoreMaterial* material = SelectedMaterial();
    color = material ? material->diffuseColor : KynColor{192, 192, 192, 192};
}

void KynRenderer::GetSpecularColor(KynColor& color) const {
    const KynCoreMaterial* material = SelectedMaterial();
    color = material ? material->specularColor : KynColor{255, 255, 255, 0};
}

int KynRenderer::GetMapCount() const {
    const KynCoreMaterial* material = SelectedMaterial();
    return material ? material->GetMapCount() : 0;
}

int KynRenderer::GetMapUserData(int mapId) const {
    const KynCoreMaterial* material = SelectedMaterial();
    if (material == nullptr) return 0;
    if (mapId < 0 || mapId >= material->GetMapCount()) {
        KynError::RecordError(KynError::INVALID_HANDLE, kSourceTag, 279, "");
        return 0;
    }
    return material->maps[mapId].userData;
}

void KynRenderer::PrepareBoneFrames(bool translate) {
    // Both the generation and the kind must match. Alternating GetVertices and GetNormals
    // therefore rebuilds the frames at each switch, while fetching one kind for several submeshes
    // in a row builds them once.
    if (framesGeneration == skeleton->GetPoseGeneration() && framesTranslate == translate) return;
    framesGeneration = skeleton->GetPoseGeneration();
    framesTranslate = translate;
    translationsFinite = true;
    // Set anew with each rebuild, since Skin and GetVerticesAndNormals choose their normal frames
    // by it.
    affineFrames = skeleton->HoldsScale();
    const KynBones& bones = skeleton->GetBones();
    for (size_t b = 0; b < bones.size(); ++b) {
        const KynVector& t = bones[b].GetAbsoluteTranslation();
        const KynBoneLinear& linear = bones[b].GetAbsoluteLinear();
        bool finite;
        // The choice is made per bone: in a skeleton that holds scale, bones without an affine
        // linear part still use their rotation.
        if (affineFrames && linear.affine) {
            finite = KynMakeAffineSkinFrame(t, linear, translate, boneFrames[b]);
            KynMakeNormalSkinFrame(linear, normalFrames[b]);
        } else {
            const KynQuaternion& q = bones[b].GetAbsoluteRotation();
            finite = KynMakeSkinFrame(t, q, translate, boneFrames[b]);
            // Once affineFrames is set, Skin takes the normals of every bone from normalFrames, so
            // a purely rotating bone needs an entry there too, made without translation.
            if (affineFrames) KynMakeSkinFrame(t, q, false, normalFrames[b]);
        }
        // One bad bone is enough to clear the flag for the whole pose, even if the selected
        // submesh does not use that bone.
        if (!finite) translationsFinite = false;
    }
}

// Expects PrepareBoneFrames to have run for the wanted kind and each non-empty output to be sized
// already. With 120 vertices in use and a layout of 100, the job covers 100 and the last 20 are
// zeroed.
void KynRenderer::Skin(std::span<KynVector> positions, std::span<KynVector> normals) const {
    const int skinned = SkinnedCount(*selectedSubmesh);
    KynSkinJob job{
        &selectedSubmesh->GetSkinInfluences(), boneFrames, positions, normals, 0, skinned};
    // Without scale this stays unset and boneFrames serve positions and normals alike.
    if (affineFrames) job.normalFrames = normalFrames;
    job.precision = skinPrecision;
    job.Run();
    for (std::span<KynVector> out : {positions, normals})
        if (!out.empty()) std::fill(out.begin() + skinned, out.end(), KynVector());
}

void KynRenderer::GetVertices(TVertices& vertices) {
    if (selectedSubmesh == nullptr) {
        vertices.clear();
        return;
    }
    vertices.resize(selectedSubmesh->GetVertexCount());
    PrepareBoneFrames(true);
    Skin(vertices, {});
}

void KynRenderer::GetNormals(TNormals& normals) {
    if (selectedSubmesh == nullptr) {
        normals.clear();
        return;
    }
    normals.resize(selectedSubmesh->GetVertexCount());
    PrepareBoneFrames(false);
    Skin({}, normals);
}

void KynRenderer::GetVerticesAndNormals(TVertices& vertices, TNormals& normals) {
    if (selectedSubmesh == nullptr) {
        GetVertices(vertices);
        GetNormals(normals);
        return;
    }
    // Must come before the test below, because it is what updates translationsFinite and
    // affineFrames.
    PrepareBoneFrames(true);
    // A translation that is not finite would put infinities or NaNs into the
    // normals' lanes, where the normals pass has zeros (affine frames skin
    // the normals from frames of their own).
    if (!translationsFinite && !affineFrames) {
        // This call reuses the frames just made; GetNormals then rebuilds them without
        // translations, which keeps the bad values out of the normals.
        GetVertices(vertices);
        GetNormals(normals);
        return;
    }
    vertices.resize(selectedSubmesh->GetVertexCount());
    normals.resize(selectedSubmesh->GetVertexCount());
    Skin(vertices, normals);
}

void KynRenderer::GetTextureCoordinates(int mapId, TextureCoordinates& coordinates) const {
    coordinates.clear();
    if (selectedSubmesh == nullptr) return;
    const vectorTextureCoordinates& sets = selectedSubmesh->GetCoreSubmesh()->textureCoordinates;
    if (mapId < 0 || mapId >= static_cast<int>(sets.size())) {
        if (!sets.empty()) KynError::RecordError(KynError::INVALID_HANDLE, kSourceTag, 439, "");
        return;
    }
    const TextureCoordinates& set = sets[mapId];
    // A set of 250 pairs for 300 vertices in use yields 250, so the caller must not assume one
    // pair per vertex.
    const size_t count =
        std::min(set.size(), static_cast<size_t>(selectedSubmesh->GetVertexCount()));
    coordinates.assign(set.begin(), set.begin() + count);
}

void KynRenderer::GetFaces(Faces& faces) const {
    if (selectedSubmesh == nullptr) {
        faces.clear();
        return;
    }
    selectedSubmesh->GetFaces(faces);
}

void KynRenderer::GetShaderSkin(KynShaderSkin& skin) const {
    skin.paletteBoneIds.clear();
    skin.vertices.clear();
    skin.overflowing.clear();
    if (selectedSubmesh == nullptr) return;
    const KynSkinInfluences& influences = selectedSubmesh->GetSkinInfluences();
    skin.paletteBoneIds = influences.bones;
    // Maps a bone id back to its palette entry. Bones 2, 5 and 9 give a table of 10 with
    // entryOf[5] = 1. Sizing it by the last id relies on that id being the largest.
    std::vector<float> entryOf(influences.bones.empty() ? 0 : influences.bones.back() + 1);
    for (size_t i = 0; i < influences.bones.size(); ++i)
        entryOf[influences.bones[i]] = static_cast<float>(i);
    // Sized by the core submesh rather than the level of detail, so one fetch serves all levels.
    // Zeroed slots have weight 0 and add nothing to the shader's sums.
    skin.vertices.resize(selectedSubmesh->GetCoreSubmesh()->vertices.size(), KynShaderVertex{});
    for (int at = 0; at < influences.GetVertexCount(); ++at) {
        const int32_t i = influences.vertexId[at];
        // The layout can name a vertex the core submesh no longer has; writing it would go past
        // the array.
        if (i >= static_cast<int32_t>(skin.vertices.size())) continue;
        const int32_t first = influences.start[at], end = influences.start[at + 1];
        if (end - first > KynShaderVertex::kInfluences) skin.overflowing.push_back(i);
        // For influences 10 to 15, first is 10 and end is 16: the vertex is listed as overflowing,
        // used becomes 14, and entries 10 to 13 fill slots 0 to 3.
        const int32_t used = std::min(end, first + KynShaderVertex::kInfluences);
        for (int32_t j = first; j < used; ++j) {
            KynShaderInfluence& slot = skin.vertices[i].influences[j - first];
            const KynSkinInfluence& influence = influences.influences[j];
            const float* p = influence.position;
            const float* n = influence.normal;
            slot = {{p[0], p[1], p[2]},
                    static_cast<float>(influences.weights[j]),
                    {n[0], n[1], n[2]},
                    entryOf[influence.boneId]};
        }
    }
    // The loop follows the layout's order, which goes through vertexId and need not be ascending.
    std::sort(skin.overflowing.begin(), skin.overflowing.end());
}

void KynRenderer::GetBonePalette(TBonePalette& palette) const {
    palette.clear();
    if (selectedSubmesh == nullptr) return;
    const KynBones& bones = skeleton->GetBones();
    // Walks the same list that GetShaderSkin copies to paletteBoneIds, which is what keeps each
    // paletteIndex pointing at its own matrix.
    for (int32_t boneId : selectedSubmesh->GetSkinInfluences().bones) {
        const KynBone& bone = bones[boneId];
        double m[9];
        KynRotationMatrix(bone.GetAbsoluteRotation(), m);
        const KynBoneLinear& linear = bone.GetAbsoluteLinear();
        const KynVector& t = bone.GetAbsoluteTranslation();
        const float translation[3] = {t.x, t.y, t.z};
        KynBoneMatrix& matrix = palette.emplace_back();
        for (int row = 0; row < 3; ++row) {
            // m is row-major, so row 1, column 2 is m[5]; the rotation is computed in double and
            // narrowed only here.
            for (int column = 0; column < 3; ++column)
                matrix.rows[row][column] = linear.affine ? linear.rows[row][column]
                                                         : static_cast<float>(m[3 * row + column]);
            matrix.rows[row][3] = translation[row];
        }
    }
}

void KynRenderer::GetNormalPalette(TBonePalette& palette) const {
    palette.clear();
    if (selectedSubmesh == nullptr) return;
    const KynBones& bones = skeleton->GetBones();
    for (int32_t boneId : selectedSubmesh->GetSkinInfluences().bones) {
        const KynBone& bone = bones[boneId];
        KynSkinFrame frame;
        // Decided from the bone itself rather than affineFrames, so the result does not depend on
        // an earlier PrepareBoneFrames call.
        if (bone.GetAbsoluteLinear().affine)
            KynMakeNormalSkinFrame(bone.GetAbsoluteLinear(), frame);
        else
            KynMakeSkinFrame(bone.GetAbsoluteTranslation(), bone.GetAbsoluteRotation(), false,
                             frame);
        KynBoneMatrix& matrix = palette.emplace_back();
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 4; ++column)
                matrix.rows[row][column] = static_cast<float>(frame.rows[row][column]);
    }
}
