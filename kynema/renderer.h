// SPDX-License-Identifier: MIT
// The renderer of a model instance: the caller's way to the drawable geometry.
//
// The caller attaches core meshes, then per frame opens a rendering pass,
// selects one submesh after the other and fetches its material colours, map
// count and map user data, its skinned positions and normals, texture
// coordinates and faces, all at the current level of detail. Skinning runs on
// request from the bones' current absolute transforms; of them only the
// bone frames are kept between calls, and only while the skeleton's pose
// generation says that no absolute transform changed. A getter allocates
// only when the caller's array must grow.
//
// Skinning of vertex i, over its influences (bone B with absolute translation
// T and rotation R, weight w, position p and normal n in B's frame):
//   position = sum of w * (p rotated by R, plus T), summed in float32
//   normal   = the sum of w * (n rotated by R), brought to unit length
// A bone whose chain holds a scale has an affine frame instead, its linear
// part M (KynBone::GetAbsoluteLinear): p rotated by R becomes M p, and n
// rotated by R becomes M^-T n (the inverse transpose), so that normals stay
// perpendicular to the stretched surface.
// The weights are used as stored. A vertex without influences gets position
// and normal (0, 0, 0); so does the normal of a vertex whose weighted normal
// sum is zero. Influences whose bone id names no bone are skipped.
//
// Failures are results; some also record code 2 in KynError with the source
// tag "renderer.imp" and a fixed line (108, 279, 439, 551; see the calls).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kynema/corematerial.h"
#include "kynema/coremesh.h"
#include "kynema/jobs.h"
#include "kynema/math.h"

class KynCoreMaterial;
class KynCoreModel;
class KynMesh;
class KynModel;
class KynSkeleton;
class KynSubmesh;

// Caller-owned output arrays, packed so that data() goes to OpenGL as it is.
using TVertices = std::vector<KynVector>;
using TNormals = std::vector<KynVector>;

// Skinning in a vertex shader: the caller fetches a submesh's vertices laid
// out for the shader once (GetShaderSkin) and its bone palettes every frame
// (GetBonePalette, and GetNormalPalette for a skeleton that holds scale),
// and the shader evaluates, in float,
//   position = sum over k of weight_k * (palette[index_k] * (position_k, 1))
//   normal   = the sum of weight_k * (normalPalette[index_k] * (normal_k, 0)), unit length
// which agrees with GetVertices and GetNormals within float rounding. Where
// no bone's chain holds a scale the normal palette is the bone palette
// without translations, so a shader may take the bone palette for both.

// A bone's absolute transform, row-major 3 x 4: row c is row c of the
// rotation's matrix (of an affine frame: its linear part) followed by
// component c of the translation. In the normal palette: row c of the
// matrix that skins normals (the rotation's, or the inverse transpose of
// the linear part) and 0.
struct KynBoneMatrix {
    float rows[3][4];
};
using TBonePalette = std::vector<KynBoneMatrix>;

// One influence of a vertex, 32 bytes: two four-float attributes.
struct KynShaderInfluence {
    float position[3];   // in the bone's frame
    float weight;        // as stored; 0 in a slot without an influence
    float normal[3];     // in the bone's frame
    float paletteIndex;  // the entry of the submesh's palette, a whole number
};

// The influences of one vertex, 128 bytes.
struct KynShaderVertex {
    static constexpr int kInfluences = 4;
    KynShaderInfluence influences[kInfluences];
};

struct KynShaderSkin {
    // Entry i of the submesh's palette is bone paletteBoneIds[i].
    std::vector<int32_t> paletteBoneIds;
    // One per vertex of the core submesh, in id order; influences whose
    // bone id names no bone are left out, as skinning skips them.
    std::vector<KynShaderVertex> vertices;
    // The vertices with more than four influences, ascending; only their
    // first four are in `vertices`. When there are any, the submesh is to be
    // skinned with GetVertices and GetNormals instead.
    std::vector<int32_t> overflowing;
};

class KynRenderer {
  public:
    // Draws the core model's meshes as `skeleton`'s pose skins them; both
    // must outlive the renderer.
    KynRenderer(const KynCoreModel* coreModel, const KynSkeleton* skeleton);
    // The renderer of a model instance: its core model and its skeleton.
    explicit KynRenderer(KynModel* model);
    ~KynRenderer();
    KynRenderer(const KynRenderer&) = delete;
    KynRenderer& operator=(const KynRenderer&) = delete;

    // Attaches a mesh instance of that core mesh (at level 1, without
    // materials). True also when a mesh of that core mesh is already
    // attached (nothing is added); false for an id that names no core mesh.
    bool AttachMesh(int coreMeshId);
    // Every attached mesh to that level (KynMesh::SetLodLevel). A NaN changes
    // nothing and records code 11, invalid attribute value, in KynError
    // ("renderer.imp", line 1); infinities are clamped as any level outside
    // 0 .. 1.
    void SetLodLevel(float level);
    void SetMaterialSet(int setId);
    int GetMeshCount() const { return static_cast<int>(meshes.size()); }
    // Throws std::out_of_range for a mesh id outside the list.
    int GetSubmeshCount(int meshId) const;
    // The attached mesh of that id (order of attachment), or nullptr.
    const KynMesh* GetMesh(int meshId) const;

    // Selects submesh 0 of mesh 0; false when it does not exist. With no mesh
    // attached: false, and error line 108.
    bool BeginRendering();
    // A mesh id out of range: false, error line 551, the selection kept. A
    // submesh id out of range: false and nothing selected, no error.
    bool SelectMeshSubmesh(int meshId, int submeshId);
    void EndRendering();

    // The selected submesh's material colours; without a material (or
    // without a selection) 0,0,0,0 / 192,192,192,192 / 255,255,255,0.
    void GetAmbientColor(KynColor& color) const;
    void GetDiffuseColor(KynColor& color) const;
    void GetSpecularColor(KynColor& color) const;
    // 0 without a material.
    int GetMapCount() const;
    // The map's user data; 0 without a material (no error) and 0 with error
    // line 279 for a map id out of range.
    int GetMapUserData(int mapId) const;

    // How GetVertices, GetNormals and GetVerticesAndNormals skin: Exact
    // (the default) or Float (KynSkinJob::precision).
    void SetSkinPrecision(KynSkinPrecision precision) { skinPrecision = precision; }
    KynSkinPrecision GetSkinPrecision() const { return skinPrecision; }

    // Skinned positions / unit normals of the vertices in use.
    void GetVertices(TVertices& vertices);
    void GetNormals(TNormals& normals);
    // Both in one pass over the influences, which shares the work the two
    // have in common: the same results, in less time than the two calls.
    void GetVerticesAndNormals(TVertices& vertices, TNormals& normals);
    // A copy of the first vertex-count pairs of set mapId (fewer if the set
    // is shorter). A set id out of range gives an empty array, with error
    // line 439 when the submesh has any set.
    void GetTextureCoordinates(int mapId, TextureCoordinates& coordinates) const;
    // The faces in use at the current level of detail.
    void GetFaces(Faces& faces) const;

    // The selected submesh's vertices for a vertex shader; all empty
    // without a selection.
    void GetShaderSkin(KynShaderSkin& skin) const;
    // The selected submesh's bone palette from the last pose pass: one
    // matrix per entry of KynShaderSkin::paletteBoneIds. Empty without a
    // selection.
    void GetBonePalette(TBonePalette& palette) const;
    // The matrices that skin the normals, one per palette entry, from the
    // last pose pass. Empty without a selection.
    void GetNormalPalette(TBonePalette& palette) const;

  private:
    const KynCoreMaterial* SelectedMaterial() const;
    // Makes boneFrames those of the skeleton's current absolute transforms,
    // with the translations for positions or zeros for normals: rewritten
    // only when the pose or the kind changed since they were last made, so
    // that the submeshes of one pose share them.
    void PrepareBoneFrames(bool translate);
    // Skins the selected submesh's vertices into the outputs (either may be
    // empty, each as long as the vertices in use) from boneFrames, through
    // KynSkinJob; vertices the layout lacks become (0, 0, 0).
    void Skin(std::span<KynVector> positions, std::span<KynVector> normals) const;

    const KynCoreModel* coreModel;
    const KynSkeleton* skeleton;
    std::vector<std::unique_ptr<KynMesh>> meshes;
    const KynSubmesh* selectedSubmesh = nullptr;
    // Sized once to the skeleton's bone count; the normal frames are made
    // only for a skeleton that holds scale (affineFrames).
    std::vector<KynSkinFrame> boneFrames;
    std::vector<KynSkinFrame> normalFrames;
    bool affineFrames = false;
    // What boneFrames were made from: the skeleton's pose generation (0 for
    // none yet), with or without translations, and whether every absolute
    // translation was finite.
    uint64_t framesGeneration = 0;
    bool framesTranslate = false;
    bool translationsFinite = false;
    KynSkinPrecision skinPrecision = KynSkinPrecision::Exact;
};
