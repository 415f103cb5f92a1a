// SPDX-License-Identifier: MIT
// The one place the drawing core learns where its GL calls come from. The core uses
// only what OpenGL 3.3 core and OpenGL ES 3.0 (WebGL 2) have in common: vertex arrays
// and buffers, framebuffers with multisampled renderbuffers and blits, depth textures
// with compare mode, GLSL 3.30 / GLSL ES 3.00 written as one source. A build for the
// browser includes the ES 3.0 header, which its toolchain binds to WebGL 2; a native
// build takes the core-profile prototypes that the system's GL library exports.
#pragma once

#if defined(__EMSCRIPTEN__)
#include <GLES3/gl3.h>
#else
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#endif

namespace kynview {

// Whether the current context is OpenGL ES (WebGL 2 in the browser reports itself as
// OpenGL ES 3.0), whose shaders and a few switches differ.
bool CurrentContextIsEs();

// The first lines of every shader for the current context: "#version 330 core", or
// "#version 300 es" with default precisions.
const char* ShaderPreamble();

}  // namespace kynview
