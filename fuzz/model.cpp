// SPDX-License-Identifier: MIT
// A whole model from three files in one input: a skeleton, an animation and a
// mesh, loaded into a core model; the mesh is attached to an instance, which
// blends the animation as a cycle and an action, updates, and skins the mesh
// at several levels of detail. Only the readers' own error may end a run
// early; any other exception, a sanitizer report, a hang or a face corner
// that names no vertex in use is a finding.
//
// Input: skeleton size and animation size (uint32, little-endian), then the
// skeleton's bytes, the animation's, and the mesh's (the rest). Sizes larger
// than the bytes left take what is left.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "fuzz/model_file_fuzz.h"
#include "kynema/kynema.h"

namespace {

uint32_t Get32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The next part of the input, at most size bytes.
std::span<const uint8_t> Take(std::span<const uint8_t>& rest, size_t size) {
    const std::span<const uint8_t> part = rest.first(std::min(size, rest.size()));
    rest = rest.subspan(part.size());
    return part;
}

void Skin(KynRenderer& renderer) {
    TVertices vertices;
    TNormals normals;
    TextureCoordinates coordinates;
    Faces faces;
    for (int m = 0; m < renderer.GetMeshCount(); ++m)
        for (int s = 0; s < renderer.GetSubmeshCount(m); ++s) {
            if (!renderer.SelectMeshSubmesh(m, s)) std::abort();
            renderer.GetVerticesAndNormals(vertices, normals);
            renderer.GetVertices(vertices);
            renderer.GetNormals(normals);
            renderer.GetTextureCoordinates(0, coordinates);
            renderer.GetFaces(faces);
            if (normals.size() != vertices.size() || coordinates.size() > vertices.size())
                std::abort();
            for (const Face& face : faces)
                for (int32_t id : face.vertexId)
                    if (id < 0 || static_cast<size_t>(id) >= vertices.size()) std::abort();
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SilenceErrorLines();
    if (size < 8) return 0;
    std::span<const uint8_t> rest(data + 8, size - 8);
    const std::span<const uint8_t> skeletonBytes = Take(rest, Get32(data));
    const std::span<const uint8_t> animationBytes = Take(rest, Get32(data + 4));
    KynCoreModel core("fuzz");
    try {
        core.coreSkeleton = std::make_unique<KynCoreSkeleton>();
        core.coreSkeleton->LoadFromMemory("fuzz.ksf", skeletonBytes);
        auto animation = std::make_unique<KynCoreAnimation>();
        animation->LoadFromMemory("fuzz.kaf", animationBytes);
        core.AddCoreAnimation(std::move(animation));
        auto mesh = std::make_unique<KynCoreMesh>();
        mesh->LoadFromMemory("fuzz.kmf", rest);
        core.AddCoreMesh(std::move(mesh));
    } catch (const KynReadError&) {
        return 0;
    }
    KynModel model(&core);
    KynRenderer& renderer = *model.GetRenderer();
    if (!renderer.AttachMesh(0)) std::abort();
    KynMixer& mixer = *model.GetMixer();
    mixer.BlendCycle(0, 1.0f, 0.0f);
    model.Update(0.0f);
    Skin(renderer);
    mixer.ExecuteAction(0, 0.1f, 0.1f);
    for (const float level : {1.0f, 0.5f, 0.25f, 0.0f}) {
        model.Update(0.15f);
        renderer.SetLodLevel(level);
        Skin(renderer);
    }
    return 0;
}
