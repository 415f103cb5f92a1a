// SPDX-License-Identifier: MIT
// hello-character: a character loaded from its configuration file, two motion
// cycles blended, an action played over them, and what a renderer would draw
// read back.
//
//   hello-character data/zorva.cfg
#include <algorithm>
#include <cstdio>
#include <memory>

#include "kynema/kynema.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hello-character FILE.cfg\n");
        return 2;
    }
    try {
        // Every file the configuration names, loaded into one core model; each
        // material gets its material thread, with set 0 wearing it.
        const KynCharacter character(argv[1]);
        const KynCoreModel& core = *character.GetCoreModel();
        if (core.GetCoreSkeleton() == nullptr) {
            std::fprintf(stderr, "%s names no skeleton\n", argv[1]);
            return 1;
        }
        std::printf("%s: %zu bones, %d animations, %d meshes, %d materials\n", argv[1],
                    core.GetCoreSkeleton()->coreBones.size(), core.GetCoreAnimationCount(),
                    core.GetCoreMeshCount(), core.GetCoreMaterialCount());

        // Animations by the names of their files: walk.kaf is "walk".
        const int walk = character.GetAnimationId("walk");
        const int jog = character.GetAnimationId("jog");
        const int wave = character.GetAnimationId("wave");
        if (walk < 0 || jog < 0 || wave < 0) {
            std::fprintf(stderr, "%s has no walk, jog or wave animation\n", argv[1]);
            return 1;
        }

        // An instance with every mesh attached and material set 0 worn.
        const std::unique_ptr<KynModel> model = character.CreateModel();
        KynMixer& mixer = *model->GetMixer();
        mixer.BlendCycle(walk, 0.7f, 0.0f);  // weights are shares of the blend
        mixer.BlendCycle(jog, 0.3f, 0.0f);
        mixer.ExecuteAction(wave, 0.3f, 0.3f);  // fades in and out over 0.3 s
        for (int frame = 0; frame < 60; ++frame) model->Update(1.0f / 60.0f);  // one second

        // What a renderer draws, submesh by submesh: skinned vertices, faces at the
        // current level of detail, the material's colours.
        KynRenderer& renderer = *model->GetRenderer();
        if (!renderer.BeginRendering()) {
            std::fprintf(stderr, "%s has no mesh\n", argv[1]);
            return 1;
        }
        TVertices vertices;
        Faces faces;
        size_t vertexCount = 0, faceCount = 0;
        float top = 0.0f;
        for (int mesh = 0; mesh < renderer.GetMeshCount(); ++mesh) {
            for (int submesh = 0; submesh < renderer.GetSubmeshCount(mesh); ++submesh) {
                if (!renderer.SelectMeshSubmesh(mesh, submesh)) continue;
                renderer.GetVertices(vertices);
                renderer.GetFaces(faces);
                vertexCount += vertices.size();
                faceCount += faces.size();
                for (const KynVector& v : vertices) top = std::max(top, v.z);
                KynColor diffuse;
                renderer.GetDiffuseColor(diffuse);
                std::printf("mesh %d submesh %d: %zu vertices, %zu faces, diffuse %d %d %d\n", mesh,
                            submesh, vertices.size(), faces.size(), diffuse.red, diffuse.green,
                            diffuse.blue);
            }
        }
        renderer.EndRendering();
        std::printf("after 1 s: %zu vertices, %zu faces, the highest at z %.1f\n", vertexCount,
                    faceCount, top);

        // Bones by name; their pose is in model space after each update.
        const int head = core.GetCoreSkeleton()->GetCoreBoneId("head");
        if (head >= 0) {
            const KynVector& at = model->GetSkeleton()->GetBone(head)->GetAbsoluteTranslation();
            std::printf("head at %.1f %.1f %.1f\n", at.x, at.y, at.z);
        }
        return 0;
    } catch (const KynCharacterError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
