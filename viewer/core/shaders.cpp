/*
 * Holds the viewer's GLSL as string constants and turns a vertex and fragment pair into a linked
 * GL program. BuildProgram joins the text in a fixed order: the version preamble, the caller's
 * defines, for the fragment stage the shared light and shadow code, then the shader's own body.
 * The defines pick the variant, so one mesh source yields programs that skin on the GPU or take
 * skinned vertices, lit or flat. Compile and Log do the GL work and hand a failure back as text in
 * `problem`. All of this needs a current context, since the preamble is chosen by asking it.
 */
#include "shaders.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kynview {

// The version string of an ES context starts with "OpenGL ES", so comparing the first nine
// characters is enough. glGetString returns null without a current context, which counts as not ES
// here.
bool CurrentContextIsEs() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return version != nullptr && std::strncmp(version, "OpenGL ES", 9) == 0;
}

// ES fragment shaders have no default precision for float or sampler2DShadow, so without these
// lines the shared shadow code would not compile there. Desktop GLSL needs none of them.
const char* ShaderPreamble() {
    if (!CurrentContextIsEs()) return "#version 330 core\n";
    return "#version 300 es\n"
           "precision highp float;\n"
           "precision highp int;\n"
           "precision highp sampler2DShadow;\n";
}

namespace {

// Before every fragment shader: the lights of the stage and the soft shadow of the
// key light. Directions point toward the light, in the scene.
const char* const kCommonFragment = R"(
uniform vec3 keyDirection;
uniform vec3 keyColor;
uniform vec3 fillDirection;
uniform vec3 fillColor;
uniform vec3 rimDirection;
uniform vec3 rimColor;
uniform vec3 skyColor;
uniform vec3 groundColor;

uniform bool shadowed;
uniform sampler2DShadow shadowMap;
uniform mat4 shadowMatrix;
uniform float shadowTexel;        // one texel of the map, in texture coordinates
uniform float shadowNormalOffset; // in scene units, against acne on grazing surfaces

// Where p falls in the shadow map (z: its depth there, less a bias); false outside it.
bool ShadowSpot(vec3 p, vec3 n, out vec3 q) {
    vec4 s = shadowMatrix * vec4(p + n * shadowNormalOffset, 1.0);
    q = s.xyz / s.w * 0.5 + 0.5;
    q.z -= 0.0015;
    return all(greaterThanEqual(q, vec3(0.0))) && all(lessThanEqual(q, vec3(1.0)));
}

// The lit fraction at p, each tap filtered bilinearly by the compare sampler.
// SoftShadow, for the ground, takes four taps at the corners of its filter and, where
// they disagree (the penumbra), twelve more to fill the square: the edge fades over
// some six texels, while fully lit or shadowed ground pays for four. Shadow, for the
// figures, whose own shadows are small and busy, takes the four, and none where the
// surface faces away from the key light (which then adds nothing).
// The taps are counted out in a loop whose length each fragment sets: a rasteriser
// that shades a group of fragments in lock step runs both sides of every branch, and
// an unrolled filter, but it leaves a loop once every fragment of the group is done.
// (Their offsets are worked out rather than read from a table, whose size a compiler
// takes for the loop's length and unrolls.) The sampler has no mipmaps, so the taps
// name their level and need no derivatives.
// Tap i of a square of 4 x 4 taps `step` apart: the corners first, then the others
// row by row.
float Tap(vec3 q, int i, float step) {
    ivec2 at;
    if (i < 4) {
        at = ivec2(i % 2, i / 2) * 3;
    } else {
        int j = i - 4;
        at = j < 2 ? ivec2(1 + j, 0) : j < 10 ? ivec2((j - 2) % 4, 1 + (j - 2) / 4) : ivec2(j - 9, 3);
    }
    return textureLod(shadowMap, vec3(q.xy + (vec2(at) - 1.5) * step, q.z), 0.0);
}

float Shadow(vec3 p, vec3 n) {
    vec3 q;
    bool taps = shadowed && dot(n, keyDirection) > 0.0 && ShadowSpot(p, n, q);
    float lit = 0.0;
    for (int i = 0; i < (taps ? 4 : 0); ++i) lit += Tap(q, i, 0.5 * shadowTexel);
    return taps ? 0.25 * lit : 1.0;
}

float SoftShadow(vec3 p, vec3 n) {
    vec3 q;
    bool taps = shadowed && ShadowSpot(p, n, q);
    float step = 1.5 * shadowTexel;
    float lit = 0.0;
    int count = taps ? 16 : 0;
    for (int i = 0; i < count; ++i) {
        lit += Tap(q, i, step);
        if (i == 3 && (lit == 0.0 || lit == 4.0)) count = 4;
    }
    if (!taps) return 1.0;
    return count == 4 ? lit * 0.25 : lit / 16.0;
}
)";

// With GPU_SKINNING, which also needs PALETTE_ROWS defined, a vertex carries four influences, each
// with its own position, weight, normal and palette entry; entry 2 reads rows 6, 7 and 8. The
// weighted results are summed and not renormalised, so the weights must add up to 1, and an unused
// influence needs weight 0 but still a valid entry. The texture coordinate sits at location 8 in
// both variants, clear of the eight skinning attributes. The normal leaves unnormalised; the
// fragment shader sets its length.
const char* const kMeshVertex = R"(
uniform mat4 viewProjection;
uniform mat4 model;
#ifdef GPU_SKINNING
// Three rows of a bone's 3 x 4 matrix per palette entry: the points' (an affine frame
// where the bone's chain is scaled) and the normals' (its inverse transpose, without
// the translation), which differ only under a scale.
uniform vec4 palette[PALETTE_ROWS];
uniform vec4 normalPalette[PALETTE_ROWS];
layout(location = 0) in vec4 positionWeight0;
layout(location = 1) in vec4 normalEntry0;
layout(location = 2) in vec4 positionWeight1;
layout(location = 3) in vec4 normalEntry1;
layout(location = 4) in vec4 positionWeight2;
layout(location = 5) in vec4 normalEntry2;
layout(location = 6) in vec4 positionWeight3;
layout(location = 7) in vec4 normalEntry3;

void AddInfluence(vec4 positionWeight, vec4 normalEntry, inout vec3 position, inout vec3 normal) {
    int row = 3 * int(normalEntry.w);
    vec4 x = palette[row], y = palette[row + 1], z = palette[row + 2];
    vec4 p = vec4(positionWeight.xyz, 1.0);
    position += positionWeight.w * vec3(dot(x, p), dot(y, p), dot(z, p));
    vec3 n = normalEntry.xyz;
    normal += positionWeight.w * vec3(dot(normalPalette[row].xyz, n),
                                      dot(normalPalette[row + 1].xyz, n),
                                      dot(normalPalette[row + 2].xyz, n));
}
#else
layout(location = 0) in vec3 skinnedPosition;
layout(location = 1) in vec3 skinnedNormal;
#endif
layout(location = 8) in vec2 texCoord;

out vec3 worldPosition;
out vec3 worldNormal;
out vec2 uv;

void main() {
#ifdef GPU_SKINNING
    vec3 position = vec3(0.0), normal = vec3(0.0);
    AddInfluence(positionWeight0, normalEntry0, position, normal);
    AddInfluence(positionWeight1, normalEntry1, position, normal);
    AddInfluence(positionWeight2, normalEntry2, position, normal);
    AddInfluence(positionWeight3, normalEntry3, position, normal);
#else
    vec3 position = skinnedPosition, normal = skinnedNormal;
#endif
    vec4 world = model * vec4(position, 1.0);
    worldPosition = world.xyz;
    worldNormal = mat3(model) * normal;
    uv = texCoord;
    gl_Position = viewProjection * world;
}
)";

// LIT selects the full lighting, otherwise every fragment gets flatColor. The ambient term blends
// by the normal's z: 1 takes skyColor, -1 groundColor, 0 an even mix. The shadow factor is part of
// `key`, and the highlight is multiplied by `key` too, so a shadowed surface loses both while
// fill, rim and ambient stay. The normal is turned toward the eye before Shadow is called, so the
// inner side of an open mesh is tested with the normal that lights it.
const char* const kMeshFragment = R"(
in vec3 worldPosition;
in vec3 worldNormal;
in vec2 uv;
out vec4 fragColor;

#ifdef LIT
uniform vec4 ambientColor;
uniform vec4 diffuseColor;
uniform vec4 specularColor;
uniform bool textured;
uniform sampler2D diffuseMap;
uniform vec3 eye;

void main() {
    // A zero normal (a vertex whose weighted normals cancel) is lit from the sky only.
    float length2 = dot(worldNormal, worldNormal);
    vec3 n = length2 > 0.0 ? worldNormal * inversesqrt(length2) : vec3(0.0);
    vec3 v = normalize(eye - worldPosition);
    if (dot(n, v) < 0.0) n = -n;  // the inside of an open mesh
    vec3 base = textured ? texture(diffuseMap, uv).rgb : diffuseColor.rgb;
    vec3 ambient = mix(groundColor, skyColor, n.z * 0.5 + 0.5) *
                   (0.75 * base + 0.25 * ambientColor.rgb);
    float key = max(dot(n, keyDirection), 0.0) * Shadow(worldPosition, n);
    float fill = max(dot(n, fillDirection), 0.0);
    float specular = pow(max(dot(n, normalize(keyDirection + v)), 0.0), 48.0) * key;
    float rim = pow(1.0 - max(dot(n, v), 0.0), 3.0) * (0.35 + 0.65 * max(dot(n, rimDirection), 0.0));
    vec3 color = ambient + base * (keyColor * key + fillColor * fill) +
                 0.6 * specularColor.rgb * keyColor * specular + rimColor * rim;
    fragColor = vec4(color, 1.0);
}
#else
uniform vec4 flatColor;
void main() { fragColor = flatColor; }
#endif
)";

// A square of the ground around `center`, two triangles from the vertex ids alone.
const char* const kGroundVertex = R"(
uniform mat4 viewProjection;
uniform vec3 center;
uniform float radius;
uniform float slope;  // the floor's rise toward -y per unit
out vec3 worldPosition;

void main() {
    int corner = gl_VertexID % 6;
    vec2 unit = vec2(corner == 1 || corner == 2 || corner == 4 ? 1.0 : -1.0,
                     corner == 2 || corner == 4 || corner == 5 ? 1.0 : -1.0);
    vec2 p = center.xy + unit * radius;
    worldPosition = vec3(p, center.z - slope * p.y);
    gl_Position = viewProjection * vec4(worldPosition, 1.0);
}
)";

// GridLine measures the distance to the nearest line in pixels. With ten pixels between lines
// `width` is 0.1, so a point at c = 3.05 lies 0.05 / 0.1 = half a pixel away and gets half
// coverage. Lines begin to fade at four pixels apart (width 0.25) and are gone at two (0.5). The
// normal (0, slope, 1) is perpendicular to the plane z = center.z - slope * y that the vertex
// shader builds, so the two must change together. Alpha is 1 out to 0.45 of the radius and 0 at
// the radius, which hides the square's corners and needs blending to show.
const char* const kGroundFragment = R"(
in vec3 worldPosition;
out vec4 fragColor;
uniform vec3 center;
uniform float radius;
uniform bool grid;
uniform float gridSpacing;  // minor lines; every fifth is a major one
uniform vec3 tint;
uniform float slope;

// How much of a line of `spacing` covers this pixel, filtered by the pixel's own
// footprint so that far lines fade instead of shimmering.
float GridLine(vec2 p, float spacing) {
    vec2 c = p / spacing;
    vec2 width = max(fwidth(c), vec2(1e-4));
    vec2 distance = abs(fract(c - 0.5) - 0.5) / width;
    float line = 1.0 - min(min(distance.x, distance.y), 1.0);
    // Lines closer together than about two pixels are only noise: fade them.
    return line * (1.0 - smoothstep(0.25, 0.5, max(width.x, width.y)));
}

void main() {
    vec3 base = tint;
    if (grid) {
        float minor = GridLine(worldPosition.xy, gridSpacing);
        float major = GridLine(worldPosition.xy, 5.0 * gridSpacing);
        base *= 1.0 - 0.12 * minor - 0.18 * major;
    }
    vec3 normal = normalize(vec3(0.0, slope, 1.0));
    float lit = SoftShadow(worldPosition, normal);
    vec3 color = base * (0.62 * skyColor + 0.55 * keyColor * max(dot(normal, keyDirection), 0.0) * lit);
    float fade = 1.0 - smoothstep(0.45 * radius, radius, length(worldPosition.xy - center.xy));
    fragColor = vec4(color, fade);
}
)";

// One triangle that covers the view; the colour runs from the bottom to the top.
const char* const kBackgroundVertex = R"(
out float height;
void main() {
    vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    height = p.y * 0.5 + 0.5;
    gl_Position = vec4(p, 1.0, 1.0);
}
)";

// The smoothstep flattens the gradient near both ends, so the colour changes fastest at
// mid-height.
const char* const kBackgroundFragment = R"(
in float height;
out vec4 fragColor;
uniform vec3 bottomColor;
uniform vec3 topColor;
void main() { fragColor = vec4(mix(bottomColor, topColor, smoothstep(0.0, 1.0, height)), 1.0); }
)";

// The resolved figures over what the target holds: premultiplied by their coverage.
const char* const kCompositeFragment = R"(
uniform sampler2D layer;
out vec4 fragColor;
void main() { fragColor = texelFetch(layer, ivec2(gl_FragCoord.xy), 0); }
)";

// On desktop GL the size written to gl_PointSize counts only while GL_PROGRAM_POINT_SIZE is
// enabled; ES always uses it.
const char* const kOverlayVertex = R"(
uniform mat4 viewProjection;
uniform float pointSize;
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 color;
out vec4 vertexColor;
void main() {
    vertexColor = color;
    gl_PointSize = pointSize;
    gl_Position = viewProjection * vec4(position, 1.0);
}
)";

// gl_PointCoord runs from 0 to 1 over the point, so r2 = 0.25 is the circle that touches its
// edges. The ring starts at r2 = 0.12, a radius of about 0.35 of the possible 0.5, and so takes
// roughly the outer third. roundPoints must be off for lines, where gl_PointCoord has no defined
// value.
const char* const kOverlayFragment = R"(
in vec4 vertexColor;
out vec4 fragColor;
uniform bool roundPoints;
void main() {
    if (roundPoints) {
        vec2 d = gl_PointCoord - 0.5;
        float r2 = dot(d, d);
        if (r2 > 0.25) discard;
        // A dark ring makes a joint visible on light and dark surfaces alike.
        fragColor = r2 > 0.12 ? vec4(0.05, 0.05, 0.05, 1.0) : vertexColor;
        return;
    }
    fragColor = vertexColor;
}
)";

// Shaders and programs have separate GL queries, so `program` must match the kind of `object`.
std::string Log(GLuint object, bool program) {
    GLint length = 0;
    if (program)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // GL's length includes the closing zero and is 0 when there is no log. At least one zero byte
    // is kept, so that data() is a valid empty string then.
    std::vector<char> text(std::max(length, 1), '\0');
    if (program)
        glGetProgramInfoLog(object, length, nullptr, text.data());
    else
        glGetShaderInfoLog(object, length, nullptr, text.data());
    return text.data();
}

// Returns a shader that the caller must delete, or 0 with the stage and the log in `problem`. On
// success `problem` is left untouched.
GLuint Compile(GLenum kind, const std::string& source, std::string& problem) {
    const GLuint shader = glCreateShader(kind);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return shader;
    // The log has to be read before the shader is deleted.
    problem = std::string(kind == GL_VERTEX_SHADER ? "vertex" : "fragment") +
              " shader does not compile: " + Log(shader, false);
    glDeleteShader(shader);
    return 0;
}

}  // namespace

// A const object at namespace scope is local to its file by default; the extern declarations in
// the header make these visible to others, so the include must stay.
const ShaderSource kMeshShader{kMeshVertex, kMeshFragment};
const ShaderSource kGroundShader{kGroundVertex, kGroundFragment};
const ShaderSource kBackgroundShader{kBackgroundVertex, kBackgroundFragment};
const ShaderSource kOverlayShader{kOverlayVertex, kOverlayFragment};
// Shares the background's full-view triangle. Its `height` output is simply not read by the
// composite fragment shader, which GLSL allows.
const ShaderSource kCompositeShader{kBackgroundVertex, kCompositeFragment};

// The caller owns the program returned. Each early exit frees what was made before it, so a
// failure leaves no GL object behind.
GLuint BuildProgram(const ShaderSource& source, const std::string& defines, std::string& problem) {
    // #version has to come before everything but comments and white space, so the defines can only
    // follow the preamble. Both stages get the same defines, which keeps the two halves of a
    // variant in step.
    const std::string head = std::string(ShaderPreamble()) + defines;
    const GLuint vertex = Compile(GL_VERTEX_SHADER, head + source.vertex, problem);
    if (vertex == 0) return 0;
    const GLuint fragment =
        Compile(GL_FRAGMENT_SHADER, head + kCommonFragment + source.fragment, problem);
    if (fragment == 0) {
        glDeleteShader(vertex);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // Deleting an attached shader only marks it; GL keeps it until the program goes. Doing this
    // before the link check covers success and failure alike.
    glDeleteShader(vertex);  // freed with the program
    glDeleteShader(fragment);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok == GL_TRUE) return program;
    problem = "shader does not link: " + Log(program, true);
    glDeleteProgram(program);
    return 0;
}

}  // namespace kynview
