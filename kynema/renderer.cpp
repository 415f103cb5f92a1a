#include "kynema/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "kynema/coremodel.h"
#include "kynema/error.h"
#include "kynema/mesh.h"
#include "kynema/model.h"
#include "kynema/skeleton.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace {

using BoneFrame = KynRenderer::BoneFrame;

constexpr const char* kSourceTag = "renderer.imp";

inline float Round(double value) {
    return static_cast<float>(value);
}

// Skinning evaluates in double precision: for each influence the bone's
// rows dotted with the term (x, y, z, h), that is R v + h T, times the
// weight, summed, and the sum rounded to float once per component; normals
// then take 1 / sqrt of their length squared, rounded to float. Evaluating
// the formulas step by step with float32 intermediates (Rotate, Add, a
// float32 running sum) gives the same floats within rounding: a few units in
// the last place of the terms summed.

// A skinning kernel stores the rounded weighted sums (positions, or normals
// before normalisation) of vertices first .. end - 1 into out[first ..];
// `count` is the length of out.
using SkinFunction = void (*)(const KynSkinInfluences& influences, int first, int end, int count,
                              const BoneFrame* frames, KynVector* out);

// The factor that brings a weighted normal sum to unit length, rounded to
// float; 0 for a sum of length 0, which has no direction and stays (0, 0, 0).
inline double NormalScale(double lengthSquared) {
    return lengthSquared == 0.0 ? 0.0 : Round(1.0 / std::sqrt(lengthSquared));
}

// The matrix of v -> conj(q) * v * q, row-major, for any q (not necessarily of
// unit length; the all-zero quaternion gives the zero matrix).
void RotationMatrix(const KynQuaternion& q, double m[9]) {
    // conj(q) * (v, 0) * q = (w^2 - |u|^2) v + 2 (u . v) u - 2 w (u x v) with
    // u = (x, y, z), an identity for any q, unit or not.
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

// The terms of a pass: positions (translated) or normals.
template <bool kTranslate>
const KynSkinTerm* TermsOf(const KynSkinInfluences& influences) {
    return kTranslate ? influences.positions.data() : influences.normals.data();
}

// Two doubles side by side (vector extension of g++ and clang: an SSE2
// register on x86-64, a NEON one on 64-bit ARM, plain scalar code elsewhere).
typedef double Double2 __attribute__((vector_size(16)));

// Each row of the bone frame times the weighted term (x, y, z, h), lane by
// lane in two halves, summed over the influences; the lanes of each row's
// sums are added once per vertex.
template <bool kTranslate>
void SkinPortable(const KynSkinInfluences& influences, int first, int end, int,
                  const BoneFrame* frames, KynVector* out) {
    const int32_t* start = influences.start.data();
    const int32_t* boneIds = influences.boneId.data();
    const double* weights = influences.weight.data();
    const KynSkinTerm* terms = TermsOf<kTranslate>(influences);
    for (int i = first; i < end; ++i) {
        Double2 low[3] = {}, high[3] = {};
        for (int32_t j = start[i]; j < start[i + 1]; ++j) {
            const BoneFrame& frame = frames[boneIds[j]];
            const KynSkinTerm& v = terms[j];
            const double w = weights[j];
            const Double2 xy = Double2{v.x, v.y} * w, zh = Double2{v.z, v.h} * w;
            for (int c = 0; c < 3; ++c) {
                Double2 rowLow, rowHigh;
                std::memcpy(&rowLow, frame.rows[c], sizeof rowLow);
                std::memcpy(&rowHigh, frame.rows[c] + 2, sizeof rowHigh);
                low[c] += rowLow * xy;
                high[c] += rowHigh * zh;
            }
        }
        double sum[3];
        for (int c = 0; c < 3; ++c) sum[c] = (low[c][0] + low[c][1]) + (high[c][0] + high[c][1]);
        out[i] = KynVector(Round(sum[0]), Round(sum[1]), Round(sum[2]));
    }
}

// Brings the weighted normal sums to unit length in place. A pass of its own
// over the stored sums: the square root and division of one vertex then no
// longer wait behind the whole sum of the next.
void NormalizeSums(KynVector* normals, int count) {
    for (int i = 0; i < count; ++i) {
        const double x = normals[i].x, y = normals[i].y, z = normals[i].z;
        const double s = NormalScale(x * x + y * y + z * z);
        normals[i] = KynVector(Round(x * s), Round(y * s), Round(z * s));
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KYNEMA_SKIN_AVX2 1

// The same evaluation, four lanes to a register. Per influence the term is
// widened and multiplied by the weight (exact: a product of two floats), and
// each of the bone's three rows is multiplied lane by lane and added to that
// row's accumulator; the lanes of each accumulator are summed once per
// vertex. The weight comes from memory already widened and broadcast, and
// the term is widened as it is loaded: both without shuffles, which would
// compete with the multiplications.
struct Sums {
    __m256d row[3];
};

__attribute__((target("avx2,fma"))) inline void ClearSums(Sums& sums) {
    sums.row[0] = sums.row[1] = sums.row[2] = _mm256_setzero_pd();
}

__attribute__((target("avx2,fma"))) inline void AddInfluence(const KynSkinTerm& term,
                                                             const double& weight,
                                                             const BoneFrame& frame, Sums& sums) {
    const __m256d v =
        _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(&term.x)), _mm256_broadcast_sd(&weight));
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c)
        sums.row[c] = _mm256_fmadd_pd(_mm256_load_pd(frame.rows[c]), v, sums.row[c]);
}

// The three accumulators' lane sums, rounded to float, in lanes 0..2.
__attribute__((target("avx2,fma"))) inline __m128 Total(const Sums& sums) {
    const __m256d a0 = sums.row[0], a1 = sums.row[1], a2 = sums.row[2];
    // 0+1 and 2+3 of rows 0 and 1 interleaved; of row 2 twice each.
    const __m256d s01 = _mm256_add_pd(_mm256_unpacklo_pd(a0, a1), _mm256_unpackhi_pd(a0, a1));
    const __m256d s2 = _mm256_add_pd(a2, _mm256_permute_pd(a2, 0x5));
    const __m256d high = _mm256_permute2f128_pd(s01, s2, 0x21);
    const __m256d low = _mm256_blend_pd(s01, s2, 0xC);
    return _mm256_cvtpd_ps(_mm256_add_pd(low, high));
}

// Stores x, y, z of the lanes. A full 16-byte store also writes the x of the
// next entry, which is rewritten in turn, except for the last entry.
__attribute__((target("avx2,fma"))) inline void StoreVector(KynVector* out, int i, int count,
                                                            __m128 value) {
    if (i + 1 < count) {
        _mm_storeu_ps(&out[i].x, value);
    } else {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, value);
        out[i] = KynVector(lanes[0], lanes[1], lanes[2]);
    }
}

// With the same number of influences on every vertex the inner loop has a
// fixed length and unrolls; two vertices at a time keep more independent
// sums under way.
template <int kCount>
__attribute__((target("avx2,fma"))) void SkinUniformAvx2(const KynSkinTerm* terms,
                                                         const double* weights,
                                                         const int32_t* boneIds, int first, int end,
                                                         int count, const BoneFrame* frames,
                                                         KynVector* out) {
    int i = first;
    for (; i + 2 <= end; i += 2) {
        Sums a, b;
        ClearSums(a);
        ClearSums(b);
        const int32_t j = i * kCount;
#pragma GCC unroll 4
        for (int k = 0; k < kCount; ++k) {
            AddInfluence(terms[j + k], weights[j + k], frames[boneIds[j + k]], a);
            AddInfluence(terms[j + kCount + k], weights[j + kCount + k],
                         frames[boneIds[j + kCount + k]], b);
        }
        StoreVector(out, i, count, Total(a));
        StoreVector(out, i + 1, count, Total(b));
    }
    for (; i < end; ++i) {
        Sums a;
        ClearSums(a);
        for (int32_t j = i * kCount; j < (i + 1) * kCount; ++j)
            AddInfluence(terms[j], weights[j], frames[boneIds[j]], a);
        StoreVector(out, i, count, Total(a));
    }
}

template <bool kTranslate>
__attribute__((target("avx2,fma"))) void SkinAvx2(const KynSkinInfluences& influences, int first,
                                                  int end, int count, const BoneFrame* frames,
                                                  KynVector* out) {
    const int32_t* start = influences.start.data();
    const int32_t* boneIds = influences.boneId.data();
    const double* weights = influences.weight.data();
    const KynSkinTerm* terms = TermsOf<kTranslate>(influences);
    switch (influences.uniformCount) {
        case 1:
            return SkinUniformAvx2<1>(terms, weights, boneIds, first, end, count, frames, out);
        case 2:
            return SkinUniformAvx2<2>(terms, weights, boneIds, first, end, count, frames, out);
        case 3:
            return SkinUniformAvx2<3>(terms, weights, boneIds, first, end, count, frames, out);
        case 4:
            return SkinUniformAvx2<4>(terms, weights, boneIds, first, end, count, frames, out);
        default:
            break;
    }
    for (int i = first; i < end; ++i) {
        Sums a;
        ClearSums(a);
        for (int32_t j = start[i]; j < start[i + 1]; ++j)
            AddInfluence(terms[j], weights[j], frames[boneIds[j]], a);
        StoreVector(out, i, count, Total(a));
    }
}

// Positions and normals in one pass: the bone rows, with translations, and
// the weight serve both. A normal term's fourth coordinate is 0, so the
// translation (finite, see GetVerticesAndNormals) adds exact zeros to its
// lanes, and the normal sums are those of the normals pass.
__attribute__((target("avx2,fma"))) inline void AddInfluenceToBoth(const KynSkinTerm& position,
                                                                   const KynSkinTerm& normal,
                                                                   const double& weight,
                                                                   const BoneFrame& frame,
                                                                   Sums& positions, Sums& normals) {
    const __m256d w = _mm256_broadcast_sd(&weight);
    const __m256d p = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(&position.x)), w);
    const __m256d n = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(&normal.x)), w);
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        const __m256d row = _mm256_load_pd(frame.rows[c]);
        positions.row[c] = _mm256_fmadd_pd(row, p, positions.row[c]);
        normals.row[c] = _mm256_fmadd_pd(row, n, normals.row[c]);
    }
}

// Rounded position sums and normal sums of vertices first .. end - 1, with
// kCount influences each (0: any number).
template <int kCount>
__attribute__((target("avx2,fma"))) void SumBothAvx2(const KynSkinInfluences& influences, int first,
                                                     int end, int count, const BoneFrame* frames,
                                                     KynVector* positions, KynVector* normals) {
    const int32_t* start = influences.start.data();
    const int32_t* boneIds = influences.boneId.data();
    const double* weights = influences.weight.data();
    const KynSkinTerm* positionTerms = influences.positions.data();
    const KynSkinTerm* normalTerms = influences.normals.data();
    for (int i = first; i < end; ++i) {
        Sums p, n;
        ClearSums(p);
        ClearSums(n);
        const int32_t from = kCount > 0 ? i * kCount : start[i];
        const int32_t to = kCount > 0 ? from + kCount : start[i + 1];
#pragma GCC unroll 4
        for (int32_t j = from; j < to; ++j)
            AddInfluenceToBoth(positionTerms[j], normalTerms[j], weights[j], frames[boneIds[j]], p,
                               n);
        StoreVector(positions, i, count, Total(p));
        StoreVector(normals, i, count, Total(n));
    }
}

// NormalizeSums four vertices at a time: the lengths squared in double in
// one register, one square root and one division for all four (both
// correctly rounded, as the scalar ones are), and the rounded factors spread
// over the components where they lie.
// A component times the rounded factor is a product of two floats, exact in
// double, so rounding it to float gives the float product.
__attribute__((target("avx2,fma"))) void NormalizeSumsAvx2(KynVector* normals, int count) {
    int first = 0;
    for (; first + 4 <= count; first += 4) {
        float* p = &normals[first].x;
        // x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3, widened as they are
        // loaded, then squared (exact in double). With d = a2 a3 | c0 c1 of
        // the squares, vertex k's x, y and z squares all lie in lane k of
        // a, b, c or d, except the y squares, which lie in the neighbouring
        // lane of the same half; the sums are added as the scalar code adds
        // them, (x^2 + y^2) + z^2.
        const __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4), c = _mm_loadu_ps(p + 8);
        const __m256d a2 = _mm256_cvtps_pd(a), b2 = _mm256_cvtps_pd(b), c2 = _mm256_cvtps_pd(c);
        const __m256d sa = _mm256_mul_pd(a2, a2), sb = _mm256_mul_pd(b2, b2),
                      sc = _mm256_mul_pd(c2, c2);
        const __m256d sd = _mm256_permute2f128_pd(sa, sc, 0x21);
        const __m256d xs = _mm256_blend_pd(_mm256_blend_pd(sa, sd, 0xA), sb, 0x4);
        const __m256d ys =
            _mm256_permute_pd(_mm256_blend_pd(_mm256_blend_pd(sa, sb, 0x9), sc, 0x4), 0x5);
        const __m256d zs = _mm256_blend_pd(_mm256_blend_pd(sd, sb, 0x2), sc, 0x8);
        const __m256d length2 = _mm256_add_pd(_mm256_add_pd(xs, ys), zs);
        const __m256d scale = _mm256_div_pd(_mm256_set1_pd(1.0), _mm256_sqrt_pd(length2));
        const __m256d nonzero = _mm256_cmp_pd(length2, _mm256_setzero_pd(), _CMP_NEQ_UQ);
        const __m128 s = _mm256_cvtpd_ps(_mm256_and_pd(scale, nonzero));
        _mm_storeu_ps(p, _mm_mul_ps(a, _mm_permute_ps(s, _MM_SHUFFLE(1, 0, 0, 0))));
        _mm_storeu_ps(p + 4, _mm_mul_ps(b, _mm_permute_ps(s, _MM_SHUFFLE(2, 2, 1, 1))));
        _mm_storeu_ps(p + 8, _mm_mul_ps(c, _mm_permute_ps(s, _MM_SHUFFLE(3, 3, 3, 2))));
    }
    NormalizeSums(normals + first, count - first);
}

// Positions and unit normals, the normal sums normalised in runs short
// enough that they are still in the first-level cache.
__attribute__((target("avx2,fma"))) void BothAvx2(const KynSkinInfluences& influences, int first,
                                                  int end, int count, const BoneFrame* frames,
                                                  KynVector* positions, KynVector* normals) {
    constexpr int kRun = 512;
    for (int run = first; run < end; run += kRun) {
        const int runEnd = std::min(run + kRun, end);
        switch (influences.uniformCount) {
            case 1:
                SumBothAvx2<1>(influences, run, runEnd, count, frames, positions, normals);
                break;
            case 2:
                SumBothAvx2<2>(influences, run, runEnd, count, frames, positions, normals);
                break;
            case 3:
                SumBothAvx2<3>(influences, run, runEnd, count, frames, positions, normals);
                break;
            case 4:
                SumBothAvx2<4>(influences, run, runEnd, count, frames, positions, normals);
                break;
            default:
                SumBothAvx2<0>(influences, run, runEnd, count, frames, positions, normals);
                break;
        }
        NormalizeSumsAvx2(normals + run, runEnd - run);
    }
}
#endif

// Positions and unit normals of vertices first .. end - 1 in one pass.
using SkinBothFunction = void (*)(const KynSkinInfluences& influences, int first, int end,
                                  int count, const BoneFrame* frames, KynVector* positions,
                                  KynVector* normals);

struct SkinFunctions {
    SkinFunction positions;
    SkinFunction normals;
    void (*normalize)(KynVector* normals, int count);
    SkinBothFunction both;  // nullptr: the path has none
};

bool HasAvx2() {
#ifdef KYNEMA_SKIN_AVX2
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

SkinFunctions FunctionsFor(KynSkinningPath path) {
#ifdef KYNEMA_SKIN_AVX2
    if (path == KynSkinningPath::Avx2)
        return {SkinAvx2<true>, SkinAvx2<false>, NormalizeSumsAvx2, BothAvx2};
#endif
    (void)path;
    return {SkinPortable<true>, SkinPortable<false>, NormalizeSums, nullptr};
}

// The fastest path the processor offers, until KynSelectSkinningPath.
KynSkinningPath& CurrentPath() {
    static KynSkinningPath path = HasAvx2() ? KynSkinningPath::Avx2 : KynSkinningPath::Portable;
    return path;
}

SkinFunctions Skin() {
    return FunctionsFor(CurrentPath());
}

// The vertices in use that the skin layout covers: all of them, unless the
// core submesh gained vertices after the mesh instance was made (those are
// left at (0, 0, 0)).
int SkinnedCount(const KynSubmesh& submesh) {
    const int covered = static_cast<int>(submesh.GetSkinInfluences().start.size()) - 1;
    return std::clamp(submesh.GetVertexCount(), 0, covered);
}

}  // namespace

bool KynSelectSkinningPath(KynSkinningPath path) {
    if (path == KynSkinningPath::Avx2 && !HasAvx2()) return false;
    CurrentPath() = path;
    return true;
}

KynSkinningPath KynGetSkinningPath() {
    return CurrentPath();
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

void KynRenderer::EndRendering() {
    selectedSubmesh = nullptr;
}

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

void KynRenderer::PrepareBoneFrames(bool translate) {
    const KynBones& bones = model->GetSkeleton()->GetBones();
    for (size_t b = 0; b < bones.size(); ++b) {
        BoneFrame& frame = boneFrames[b];
        double m[9];
        RotationMatrix(bones[b].GetAbsoluteRotation(), m);
        const KynVector& t = bones[b].GetAbsoluteTranslation();
        const double translation[3] = {t.x, t.y, t.z};
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column)
                frame.rows[row][column] = m[3 * row + column];
            frame.rows[row][3] = translate ? translation[row] : 0.0;
        }
    }
}

void KynRenderer::GetVertices(TVertices& vertices) {
    if (selectedSubmesh == nullptr) {
        vertices.clear();
        return;
    }
    const int count = selectedSubmesh->GetVertexCount();
    vertices.resize(count);
    PrepareBoneFrames(true);
    const int skinned = SkinnedCount(*selectedSubmesh);
    Skin().positions(selectedSubmesh->GetSkinInfluences(), 0, skinned, skinned, boneFrames.data(),
                     vertices.data());
    std::fill(vertices.begin() + skinned, vertices.end(), KynVector());
}

void KynRenderer::GetNormals(TNormals& normals) {
    if (selectedSubmesh == nullptr) {
        normals.clear();
        return;
    }
    const int count = selectedSubmesh->GetVertexCount();
    normals.resize(count);
    PrepareBoneFrames(false);
    const int skinned = SkinnedCount(*selectedSubmesh);
    // In runs short enough that the sums are still in the first-level cache
    // when they are normalised.
    constexpr int kRun = 512;
    const SkinFunctions skin = Skin();
    for (int first = 0; first < skinned; first += kRun) {
        const int end = std::min(first + kRun, skinned);
        skin.normals(selectedSubmesh->GetSkinInfluences(), first, end, skinned, boneFrames.data(),
                     normals.data());
        skin.normalize(normals.data() + first, end - first);
    }
    std::fill(normals.begin() + skinned, normals.end(), KynVector());
}

void KynRenderer::GetVerticesAndNormals(TVertices& vertices, TNormals& normals) {
    const SkinFunctions skin = Skin();
    if (selectedSubmesh == nullptr || skin.both == nullptr) {
        GetVertices(vertices);
        GetNormals(normals);
        return;
    }
    // A translation that is not finite would put infinities or NaNs into the
    // normals' lanes, where the normals pass has zeros.
    for (const KynBone& bone : model->GetSkeleton()->GetBones()) {
        const KynVector& t = bone.GetAbsoluteTranslation();
        if (!std::isfinite(t.x) || !std::isfinite(t.y) || !std::isfinite(t.z)) {
            GetVertices(vertices);
            GetNormals(normals);
            return;
        }
    }
    const int count = selectedSubmesh->GetVertexCount();
    vertices.resize(count);
    normals.resize(count);
    PrepareBoneFrames(true);
    const int skinned = SkinnedCount(*selectedSubmesh);
    skin.both(selectedSubmesh->GetSkinInfluences(), 0, skinned, skinned, boneFrames.data(),
              vertices.data(), normals.data());
    std::fill(vertices.begin() + skinned, vertices.end(), KynVector());
    std::fill(normals.begin() + skinned, normals.end(), KynVector());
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
