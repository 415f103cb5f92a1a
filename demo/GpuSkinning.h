// SPDX-License-Identifier: MIT
// Skinning in a GLSL vertex shader (OpenGL 2.1), beside the CPU path of
// TModel::RenderMesh. Each submesh's shader layout goes into a buffer once;
// per frame only its bone palettes are sent (the frames, and the matrices
// of the normals, which differ from the frames' where bones are scaled). The shader lights the
// vertices as the fixed-function pipeline does for light 0 (positional or directional, no
// attenuation or spot, no local viewer) and passes texture coordinate set 0 through, so the
// fragments are those of the CPU path within float rounding. The shader and buffers belong to the
// context that was current at Create, and go with it, as the textures do.
#pragma once

#include <GL/gl.h>

#include <map>
#include <string>
#include <utility>

#include "kynema/kynema.h"

class TGpuSkinning {
  public:
    TGpuSkinning() = default;
    TGpuSkinning(const TGpuSkinning&) = delete;
    TGpuSkinning& operator=(const TGpuSkinning&) = delete;

    // Builds the shader in the current context. False, with the reason in
    // `problem`, when the context has no OpenGL 2.1 or the shader does not
    // build; the object then draws nothing.
    bool Create(std::string& problem);

    // Draws the faces of submesh (meshId, submeshId), which is the
    // renderer's selection, from the last pose pass, with the caller's
    // material, texture and client texture-coordinate state. False, drawing
    // nothing, for a submesh that the CPU path must draw: one with vertices
    // of more than four influences or more bones than the shader's palette.
    bool Draw(const KynRenderer& renderer, int meshId, int submeshId, const Faces& faces,
              bool lighting);

  private:
    struct Submesh {
        GLuint buffer = 0;  // the KynShaderVertex array; 0 when the CPU path draws it
        bool drawable = false;
    };
    // The submesh's buffer, made on first use.
    const Submesh& Prepare(const KynRenderer& renderer, int meshId, int submeshId);

    GLuint program = 0;
    GLint paletteLocation = -1;
    GLint normalPaletteLocation = -1;
    GLint lightingLocation = -1;
    int paletteCapacity = 0;  // bones
    std::map<std::pair<int, int>, Submesh> submeshes;
    TBonePalette palette;
    TBonePalette normalPalette;
};
