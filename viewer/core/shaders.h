// SPDX-License-Identifier: MIT
// The drawing core's shaders: each written once in the common ground of GLSL 3.30 and
// GLSL ES 3.00, built behind the target's preamble and a few #defines.
#pragma once

#include <string>

#include "gl.h"

namespace kynview {

// The sources, vertex and fragment.
struct ShaderSource {
    const char* vertex;
    const char* fragment;
};

extern const ShaderSource kMeshShader;        // skinned or CPU-skinned mesh, lit or flat
extern const ShaderSource kGroundShader;      // the ground: grid, shadow, fade to the sky
extern const ShaderSource kBackgroundShader;  // the gradient behind everything
extern const ShaderSource kOverlayShader;     // bone lines and joint points
extern const ShaderSource kCompositeShader;   // a resolved layer over the target

// Compiles and links `source` behind the preamble and `defines` (lines of
// "#define NAME VALUE"). 0, with the compiler's log in `problem`, on failure.
GLuint BuildProgram(const ShaderSource& source, const std::string& defines, std::string& problem);

}  // namespace kynview
