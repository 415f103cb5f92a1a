// Skins and lights one submesh at a time in a GLSL vertex shader built from the source string
// below. Create compiles it once and sizes its palette arrays to the context; while the program is
// 0, Draw declines at once. Draw asks Prepare for the submesh's vertex buffer, which is filled on
// first use and then kept, sends the current palettes and issues the triangles. A false return
// hands the submesh back to the caller, so every refusal comes before any drawing state is
// touched. The macro has to precede the GL headers, since it makes glext.h declare the functions
// called here.
#define GL_GLEXT_PROTOTYPES 1
#include "GpuSkinning.h"

#include <GL/glext.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace {

// Palette rows as vec4 uniforms, three per bone, and as many rows of the
// matrices that skin the normals (the inverse transposes of scaled bones'
// frames); per influence k two attributes, (position, weight) and (normal,
// palette entry).
const char* const kVertexShader = R"(
uniform vec4 palette[PALETTE_ROWS];
uniform vec4 normalPalette[PALETTE_ROWS];
uniform bool lighting;
attribute vec4 positionWeight0, positionWeight1, positionWeight2, positionWeight3;
attribute vec4 normalEntry0, normalEntry1, normalEntry2, normalEntry3;

void AddInfluence(vec4 positionWeight, vec4 normalEntry, inout vec3 position, inout vec3 normal) {
    int row = 3 * int(normalEntry.w);
    vec4 x = palette[row], y = palette[row + 1], z = palette[row + 2];
    vec4 nx = normalPalette[row], ny = normalPalette[row + 1], nz = normalPalette[row + 2];
    vec4 p = vec4(positionWeight.xyz, 1.0), n = vec4(normalEntry.xyz, 0.0);
    position += positionWeight.w * vec3(dot(x, p), dot(y, p), dot(z, p));
    normal += positionWeight.w * vec3(dot(nx, n), dot(ny, n), dot(nz, n));
}

void main() {
    vec3 position = vec3(0.0), normal = vec3(0.0);
    AddInfluence(positionWeight0, normalEntry0, position, normal);
    AddInfluence(positionWeight1, normalEntry1, position, normal);
    AddInfluence(positionWeight2, normalEntry2, position, normal);
    AddInfluence(positionWeight3, normalEntry3, position, normal);
    // A sum of length 0 has no direction and stays 0, as on the CPU path.
    float length2 = dot(normal, normal);
    if (length2 > 0.0) normal *= inversesqrt(length2);

    vec4 eye = gl_ModelViewMatrix * vec4(position, 1.0);
    gl_Position = gl_ProjectionMatrix * eye;
    gl_TexCoord[0] = gl_TextureMatrix[0] * gl_MultiTexCoord0;
    if (!lighting) {
        gl_FrontColor = gl_Color;
        return;
    }
    vec3 n = gl_NormalMatrix * normal;
    vec4 light = gl_LightSource[0].position;
    vec3 toLight = normalize(light.w == 0.0 ? light.xyz : light.xyz - eye.xyz);
    float diffuse = max(dot(n, toLight), 0.0);
    vec4 color = gl_FrontLightModelProduct.sceneColor + gl_FrontLightProduct[0].ambient +
                 diffuse * gl_FrontLightProduct[0].diffuse;
    if (diffuse > 0.0) {
        vec3 halfway = normalize(toLight + vec3(0.0, 0.0, 1.0));
        color += pow(max(dot(n, halfway), 0.0), gl_FrontMaterial.shininess) *
                 gl_FrontLightProduct[0].specular;
    }
    color.a = gl_FrontMaterial.diffuse.a;
    gl_FrontColor = clamp(color, 0.0, 1.0);
}
)";

// The index of a name is its attribute location: influence k has its position and weight at 2k and
// its normal and palette entry at 2k + 1. Draw computes the same numbers, so the order here and
// the pointers there must change together.
constexpr int kAttributes = 2 * KynShaderVertex::kInfluences;
const char* const kAttributeNames[kAttributes] = {
    "positionWeight0", "normalEntry0", "positionWeight1", "normalEntry1",
    "positionWeight2", "normalEntry2", "positionWeight3", "normalEntry3"};

// The reported length counts the terminating zero and is 0 without a log. At least one character
// is kept, and returning through c_str() cuts the text at the first zero.
std::string ShaderLog(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string text(std::max(length, 1), '\0');
    glGetShaderInfoLog(shader, length, nullptr, text.data());
    return text.c_str();
}

std::string ProgramLog(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string text(std::max(length, 1), '\0');
    glGetProgramInfoLog(program, length, nullptr, text.data());
    return text.c_str();
}

}  // namespace

bool TGpuSkinning::Create(std::string& problem) {
    int major = 0, minor = 0;
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // The version text starts with "major.minor", compared as one number: 2.0 gives 20 and is
    // refused, 3.0 gives 30 and passes.
    if (version == nullptr || std::sscanf(version, "%d.%d", &major, &minor) != 2 ||
        major * 10 + minor < 21) {
        problem = std::string("OpenGL 2.1 is needed, the context has ") +
                  (version != nullptr ? version : "none");
        return false;
    }
    // Six vec4 rows per bone, leaving room for the matrices and lights
    // that the shader reads as well.
    GLint components = 0;
    glGetIntegerv(GL_MAX_VERTEX_UNIFORM_COMPONENTS, &components);
    // Four components make one vec4. With 1024 components, 256 rows less 64 leave 192, room for 32
    // bones; 4096 would give 160 and is capped at 128. A context with too few ends at 0 or below
    // and is clamped to 0.
    paletteCapacity = std::clamp((components / 4 - 64) / 6, 0, 128);
    if (paletteCapacity == 0) {
        problem = "too few vertex shader uniforms for a bone palette";
        return false;
    }
    // The #version line must come before any other code, and the array size must be a constant, so
    // both are put in front of the source: 32 bones give 96 rows.
    const std::string source = "#version 120\n#define PALETTE_ROWS " +
                               std::to_string(3 * paletteCapacity) + "\n" + kVertexShader;
    const char* text = source.c_str();
    const GLuint shader = glCreateShader(GL_VERTEX_SHADER);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        problem = "the skinning shader does not compile: " + ShaderLog(shader);
        glDeleteShader(shader);
        return false;
    }
    program = glCreateProgram();
    glAttachShader(program, shader);
    // Attribute 0 must be in use for the compatibility profile to draw.
    for (int a = 0; a < kAttributes; ++a) glBindAttribLocation(program, a, kAttributeNames[a]);
    // Attribute bindings take effect only when linking, and uniform locations can be asked for
    // only afterwards.
    glLinkProgram(program);
    glDeleteShader(shader);  // freed with the program
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        problem = "the skinning shader does not link: " + ProgramLog(program);
        glDeleteProgram(program);
        // Back to 0, so that Draw keeps declining.
        program = 0;
        return false;
    }
    paletteLocation = glGetUniformLocation(program, "palette");
    normalPaletteLocation = glGetUniformLocation(program, "normalPalette");
    lightingLocation = glGetUniformLocation(program, "lighting");
    return true;
}

// The renderer is read without ids, so the submesh named by the ids must be its selection at the
// first call. The verdict is cached too: a submesh found undrawable is not examined again. Map
// entries do not move, so the returned reference outlives later insertions.
const TGpuSkinning::Submesh& TGpuSkinning::Prepare(const KynRenderer& renderer, int meshId,
                                                   int submeshId) {
    auto [entry, added] = submeshes.try_emplace({meshId, submeshId});
    Submesh& submesh = entry->second;
    if (!added) return submesh;
    KynShaderSkin skin;
    renderer.GetShaderSkin(skin);
    submesh.drawable =
        skin.overflowing.empty() && static_cast<int>(skin.paletteBoneIds.size()) <= paletteCapacity;
    // A submesh without vertices stays drawable with buffer 0, which Draw reports as done instead
    // of sending it to the CPU path.
    if (!submesh.drawable || skin.vertices.empty()) return submesh;
    glGenBuffers(1, &submesh.buffer);
    glBindBuffer(GL_ARRAY_BUFFER, submesh.buffer);
    glBufferData(GL_ARRAY_BUFFER,
                 static_cast<GLsizeiptr>(skin.vertices.size() * sizeof(KynShaderVertex)),
                 skin.vertices.data(), GL_STATIC_DRAW);
    // With a buffer left bound, later client array pointers would be taken as offsets into it.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return submesh;
}

bool TGpuSkinning::Draw(const KynRenderer& renderer, int meshId, int submeshId, const Faces& faces,
                        bool lighting) {
    if (program == 0) return false;
    const Submesh& submesh = Prepare(renderer, meshId, submeshId);
    if (!submesh.drawable) return false;
    if (submesh.buffer == 0 || faces.empty()) return true;  // no vertices: nothing to draw

    renderer.GetBonePalette(palette);
    renderer.GetNormalPalette(normalPalette);
    glUseProgram(program);
    // Indexing an empty palette would be invalid. The count is in vec4 rows, three per bone, so 20
    // bones send 60; glUniform calls act on the program in use, hence after glUseProgram.
    if (!palette.empty()) {
        glUniform4fv(paletteLocation, static_cast<GLsizei>(3 * palette.size()),
                     &palette[0].rows[0][0]);
        glUniform4fv(normalPaletteLocation, static_cast<GLsizei>(3 * normalPalette.size()),
                     &normalPalette[0].rows[0][0]);
    }
    glUniform1i(lightingLocation, lighting ? 1 : 0);
    glBindBuffer(GL_ARRAY_BUFFER, submesh.buffer);
    // The caller's vertex and normal arrays are not for this draw.
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    // The stride is a whole vertex and the influences lie one after another from its start; the
    // second attribute begins four floats into its influence.
    for (int k = 0; k < KynShaderVertex::kInfluences; ++k) {
        const std::size_t offset = k * sizeof(KynShaderInfluence);
        glEnableVertexAttribArray(2 * k);
        glVertexAttribPointer(2 * k, 4, GL_FLOAT, GL_FALSE, sizeof(KynShaderVertex),
                              reinterpret_cast<const void*>(offset));
        glEnableVertexAttribArray(2 * k + 1);
        glVertexAttribPointer(2 * k + 1, 4, GL_FLOAT, GL_FALSE, sizeof(KynShaderVertex),
                              reinterpret_cast<const void*>(offset + 4 * sizeof(float)));
    }
    // The indices are read from client memory, three per face, so no element array buffer may be
    // bound here.
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(3 * faces.size()), GL_UNSIGNED_INT,
                   faces.data());
    for (int a = 0; a < kAttributes; ++a) glDisableVertexAttribArray(a);
    glPopClientAttrib();
    // The pop brings back the array buffer binding saved with the client state, which is this
    // submesh's, so the unbinding has to follow it.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glUseProgram(0);
    return true;
}
