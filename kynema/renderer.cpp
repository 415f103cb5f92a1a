#include "kynema/renderer.h"

#include <cmath>
#include <stdexcept>

#include "kynema/coremodel.h"
#include "kynema/error.h"
#include "kynema/mesh.h"
#include "kynema/model.h"
#include "kynema/skeleton.h"

namespace {

using BoneFrame = KynRenderer::BoneFrame;

constexpr const char* kSourceTag = "renderer.imp";

inline float Round(double value) { return static_cast<float>(value); }

// p rotated by the frame's matrix, rounded to float per component as Rotate
// stores it.
inline void RotateByFrame(const BoneFrame& frame, const KynVector& p, float out[3]) {
    const double* m = frame.rotation;
    const double x = p.x, y = p.y, z = p.z;
    out[0] = Round(m[0] * x + m[1] * y + m[2] * z);
    out[1] = Round(m[3] * x + m[4] * y + m[5] * z);
    out[2] = Round(m[6] * x + m[7] * y + m[8] * z);
}

void SkinPositions(const Vertexes& vertices, int count, const BoneFrame* frames, int boneCount,
                   KynVector* out) {
    for (int i = 0; i < count; ++i) {
        float sum[3] = {0.0f, 0.0f, 0.0f};
        for (const Influence& influence : vertices[i].influences) {
            if (static_cast<unsigned>(influence.boneId) >= static_cast<unsigned>(boneCount)) continue;
            const BoneFrame& frame = frames[influence.boneId];
            float r[3];
            RotateByFrame(frame, influence.position, r);
            const double w = influence.weight;
            for (int c = 0; c < 3; ++c) {
                const float p = Round(double(r[c]) + frame.translation[c]);
                sum[c] = Round(double(sum[c]) + w * double(p));
            }
        }
        out[i] = KynVector(sum[0], sum[1], sum[2]);
    }
}

void SkinNormals(const Vertexes& vertices, int count, const BoneFrame* frames, int boneCount,
                 KynVector* out) {
    for (int i = 0; i < count; ++i) {
        float sum[3] = {0.0f, 0.0f, 0.0f};
        for (const Influence& influence : vertices[i].influences) {
            if (static_cast<unsigned>(influence.boneId) >= static_cast<unsigned>(boneCount)) continue;
            float r[3];
            RotateByFrame(frames[influence.boneId], influence.normal, r);
            const double w = influence.weight;
            for (int c = 0; c < 3; ++c) sum[c] = Round(double(sum[c]) + w * double(r[c]));
        }
        const double x = sum[0], y = sum[1], z = sum[2];
        const double lengthSquared = x * x + y * y + z * z;
        if (lengthSquared == 0.0) {
            out[i] = KynVector(0.0f, 0.0f, 0.0f);
            continue;
        }
        const double s = Round(1.0 / std::sqrt(lengthSquared));
        out[i] = KynVector(Round(x * s), Round(y * s), Round(z * s));
    }
}

}  // namespace

void KynRotationMatrix(const KynQuaternion& q, double m[9]) {
    // conj(q) * (v, 0) * q = (w^2 - |u|^2) v + 2 (u . v) u - 2 w (u x v) with
    // u = (x, y, z), exact for any q.
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    m[0] = w * w + x * x - y * y - z * z;
    m[1] = 2.0 * (x * y + w * z);
    m[2] = 2.0 * (x * z - w * y);
    m[3] = 2.0 * (x * y - w * z);
    m[4] = w * w - x * x + y * y - z * z;
    m[5] = 2.0 * (y * z + w * x);
    m[6] = 2.0 * (x * z + w * y);
    m[7] = 2.0 * (y * z - w * x);
    m[8] = w * w - x * x - y * y + z * z;
}

KynRenderer::KynRenderer(KynModel* owner) : model(owner) {
    boneFrames.resize(model->GetSkeleton()->GetBones().size());
}

KynRenderer::~KynRenderer() = default;

bool KynRenderer::AttachMesh(int coreMeshId) {
    const KynCoreMesh* coreMesh = model->GetCoreModel()->GetCoreMesh(coreMeshId);
    if (coreMesh == nullptr) return false;
    for (const auto& mesh : meshes)
        if (mesh->GetCoreMesh() == coreMesh) return true;
    meshes.push_back(std::make_unique<KynMesh>(model, coreMesh));
    return true;
}

void KynRenderer::SetLodLevel(float level) {
    for (const auto& mesh : meshes) mesh->SetLodLevel(level);
}

void KynRenderer::SetMaterialSet(int setId) {
    for (const auto& mesh : meshes) mesh->SetMaterialSet(setId);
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

void KynRenderer::EndRendering() { selectedSubmesh = nullptr; }

const KynCoreMaterial* KynRenderer::SelectedMaterial() const {
    if (selectedSubmesh == nullptr) return nullptr;
    return model->GetCoreModel()->GetCoreMaterial(selectedSubmesh->GetCoreMaterialId());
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

void KynRenderer::PrepareBoneFrames() {
    const KynBones& bones = model->GetSkeleton()->GetBones();
    for (size_t b = 0; b < bones.size(); ++b) {
        BoneFrame& frame = boneFrames[b];
        KynRotationMatrix(bones[b].GetAbsoluteRotation(), frame.rotation);
        const KynVector& t = bones[b].GetAbsoluteTranslation();
        frame.translation[0] = t.x;
        frame.translation[1] = t.y;
        frame.translation[2] = t.z;
    }
}

void KynRenderer::GetVertices(TVertices& vertices) {
    if (selectedSubmesh == nullptr) {
        vertices.clear();
        return;
    }
    const int count = selectedSubmesh->GetVertexCount();
    vertices.resize(count);
    PrepareBoneFrames();
    SkinPositions(selectedSubmesh->GetCoreSubmesh()->vertices, count, boneFrames.data(),
                  static_cast<int>(boneFrames.size()), vertices.data());
}

void KynRenderer::GetNormals(TNormals& normals) {
    if (selectedSubmesh == nullptr) {
        normals.clear();
        return;
    }
    const int count = selectedSubmesh->GetVertexCount();
    normals.resize(count);
    PrepareBoneFrames();
    SkinNormals(selectedSubmesh->GetCoreSubmesh()->vertices, count, boneFrames.data(),
                static_cast<int>(boneFrames.size()), normals.data());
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
    const size_t count = std::min(set.size(), static_cast<size_t>(selectedSubmesh->GetVertexCount()));
    coordinates.assign(set.begin(), set.begin() + count);
}

void KynRenderer::GetFaces(Faces& faces) const {
    if (selectedSubmesh == nullptr) {
        faces.clear();
        return;
    }
    selectedSubmesh->GetFaces(faces);
}
