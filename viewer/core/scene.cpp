/*
 * Draws the figures, their shadow, the ground and the bone overlay into a given framebuffer.
 * Create has to succeed before Render. A frame first brings each figure's buffers up to date, then
 * redraws the shadow map if something it depends on changed, then paints background and ground
 * straight into the target. Figures and bones go into a separate multisampled layer that is
 * resolved and blended over the result. The figures' GL objects are cached by figure address, and
 * the box of what is drawn, gathered during preparation, limits the work on the layer.
 */
#include "scene.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <optional>

#include "codecs/rawtexture.h"
#include "kynema/kynema.h"
#include "shaders.h"

namespace kynview {

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// The stage's lights, toward the light. The key casts the shadow; the fill lifts the
// side the key leaves dark; the rim outlines the figure from behind.
const Vec3 kKeyDirection = Normalize({0.45f, -0.55f, 1.0f});
const Vec3 kKeyColor{1.0f, 0.95f, 0.86f};
const Vec3 kFillDirection = Normalize({-0.8f, -0.4f, 0.25f});
const Vec3 kFillColor{0.28f, 0.33f, 0.42f};
const Vec3 kRimDirection = Normalize({-0.2f, 0.9f, 0.5f});
const Vec3 kRimColor{0.32f, 0.34f, 0.38f};
const Vec3 kSkyColor{0.42f, 0.45f, 0.52f};
const Vec3 kGroundBounce{0.20f, 0.18f, 0.16f};
const Vec3 kBackgroundTop{0.30f, 0.36f, 0.46f};
const Vec3 kBackgroundBottom{0.70f, 0.72f, 0.74f};
const Vec3 kGroundTint{0.78f, 0.78f, 0.76f};

std::array<float, 4> ColorFloats(const KynColor& c) {
    return {c.red / 255.0f, c.green / 255.0f, c.blue / 255.0f, c.alpha / 255.0f};
}

// Sets a uniform of the program in use, so glUseProgram has to come first. A name the program does
// not have gives location -1, which glUniform calls ignore; SetLights can thus serve programs that
// use different parts of the lighting.
void Uniform(GLuint program, const char* name, Vec3 v) {
    glUniform3f(glGetUniformLocation(program, name), v.x, v.y, v.z);
}
void Uniform(GLuint program, const char* name, float v) {
    glUniform1f(glGetUniformLocation(program, name), v);
}
void Uniform(GLuint program, const char* name, int v) {
    glUniform1i(glGetUniformLocation(program, name), v);
}
void Uniform(GLuint program, const char* name, const Mat4& m) {
    glUniformMatrix4fv(glGetUniformLocation(program, name), 1, GL_FALSE, m.Data());
}
void Uniform(GLuint program, const char* name, const std::array<float, 4>& v) {
    glUniform4fv(glGetUniformLocation(program, name), 1, v.data());
}

// A raw texture file as a GL texture; 0 when it does not read or upload.
GLuint LoadTexture(const std::string& filename) {
    std::ifstream file(filename, std::ios::binary);
    if (!file) {
        // Names are written Windows-style; the file layer reads '\' as a separator.
        std::string native = filename;
        std::replace(native.begin(), native.end(), '\\', '/');
        file.open(native, std::ios::binary);
    }
    if (!file) return 0;
    const std::optional<TRawImage> image = ReadRawTexture(file);
    if (!image) return 0;
    // Checked before the upload because glTexImage2D reports an excessive size only through
    // glGetError, and would leave a texture name with no image behind it.
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    if (image->width > largest || image->height > largest) return 0;
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // The rows follow each other without padding. With the default alignment of 4, a row of five
    // RGB pixels (15 bytes) would be read as 16 and the picture would shear.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const GLenum format = image->depth == 3 ? GL_RGB : GL_RGBA;
    glTexImage2D(GL_TEXTURE_2D, 0, image->depth == 3 ? GL_RGB8 : GL_RGBA8, image->width,
                 image->height, 0, format, GL_UNSIGNED_BYTE, image->pixels.data());
    // The minifying filter below reads mipmap levels; without them the texture would be incomplete
    // and sample as black.
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

// The box holding `box` transformed by `m`.
Bounds Transformed(const Bounds& box, const Mat4& m) {
    Bounds out;
    // The inverted corners of an empty box would turn into a huge real one.
    if (box.Empty()) return out;
    // The three bits of the corner number choose max or min for x, y and z: corner 5 (binary 101)
    // is max x, min y, max z.
    for (int corner = 0; corner < 8; ++corner)
        out.Add(m.TransformPoint({corner & 1 ? box.max.x : box.min.x,
                                  corner & 2 ? box.max.y : box.min.y,
                                  corner & 4 ? box.max.z : box.min.z}));
    return out;
}

// A palette entry as a matrix.
Mat4 ToMat4(const KynBoneMatrix& bone) {
    // The palette holds the upper three rows, rotation and translation; the bottom row stays 0, 0,
    // 0, 1 from the identity. The loops also turn row order into the column order of Mat4.
    Mat4 m = Mat4::Identity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) m.m[4 * c + r] = bone.rows[r][c];
    return m;
}

// The pixels `box` covers in a view of width x height, padded for the widest point
// and line drawn; the whole view when part of the box is behind the eye or not finite.
// As x, y, width, height.
std::array<GLint, 4> ScreenRect(const Bounds& box, const Mat4& viewProjection, int width,
                                int height) {
    const std::array<GLint, 4> whole{0, 0, width, height};
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    for (int corner = 0; corner < 8; ++corner) {
        const Vec3 p{corner & 1 ? box.max.x : box.min.x, corner & 2 ? box.max.y : box.min.y,
                     corner & 4 ? box.max.z : box.min.z};
        const float* m = viewProjection.Data();
        const float x = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
        const float y = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
        const float w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
        // Dividing by a w of zero or less would mirror a corner to the wrong side of the view.
        // Written as a negated comparison, the test catches a NaN as well.
        if (!(w > 1e-6f) || !std::isfinite(x) || !std::isfinite(y)) return whole;
        x0 = std::min(x0, x / w);
        x1 = std::max(x1, x / w);
        y0 = std::min(y0, y / w);
        y1 = std::max(y1, y / w);
    }
    constexpr float kPad = 8.0f;  // half the largest joint marker, and some
    // From -1..1 to pixels: 0 in a view 800 wide is pixel 400. The clamp comes before the
    // conversion to int, since a float beyond the range of int has no defined conversion; the
    // extra pixel on either side keeps a position outside the view outside.
    auto pixel = [](float ndc, int size) {
        return std::clamp((ndc * 0.5f + 0.5f) * static_cast<float>(size), -1.0f,
                          static_cast<float>(size) + 1.0f);
    };
    const GLint left = std::max(0, static_cast<GLint>(std::floor(pixel(x0, width) - kPad)));
    const GLint bottom = std::max(0, static_cast<GLint>(std::floor(pixel(y0, height) - kPad)));
    const GLint right = std::min(width, static_cast<GLint>(std::ceil(pixel(x1, width) + kPad)));
    const GLint top = std::min(height, static_cast<GLint>(std::ceil(pixel(y1, height) + kPad)));
    // glScissor takes a width and height and refuses negative ones, hence the floor at zero.
    return {left, bottom, std::max(0, right - left), std::max(0, top - bottom)};
}

// Replaces the buffer's whole storage, so the data may change size from frame to frame while the
// buffer name, and the vertex arrays that refer to it, stay valid. Leaves the buffer bound to
// `kind`.
template <typename T>
void Upload(GLenum kind, GLuint buffer, const std::vector<T>& data, GLenum usage) {
    glBindBuffer(kind, buffer);
    glBufferData(kind, static_cast<GLsizeiptr>(data.size() * sizeof(T)), data.data(), usage);
}

}  // namespace

// Owns the linked programs. glDeleteProgram ignores 0, so a set that Create gives up halfway frees
// what it had built.
struct SceneRenderer::Programs {
    GLuint mesh[2][2] = {};  // [gpu skinning][lit]
    GLuint ground = 0, background = 0, overlay = 0, composite = 0;

    ~Programs() {
        for (auto& pair : mesh)
            for (GLuint p : pair) glDeleteProgram(p);
        glDeleteProgram(ground);
        glDeleteProgram(background);
        glDeleteProgram(overlay);
        glDeleteProgram(composite);
    }
};

// One submesh's buffers and what this frame draws of it.
struct SceneRenderer::Submesh {
    // Made once: the shader layout (empty when the submesh does not fit the shader).
    bool fitsShader = false;
    // For the shader layout: each palette entry's influence positions, in its bone's
    // frame, and the range of the vertices' weight sums. A skinned vertex is a sum of
    // weighted points of those boxes, so it lies in their transformed union scaled by
    // a sum in the range. Unbounded for negative weights.
    std::vector<Bounds> entryBounds;
    float weightSumMin = 0.0f, weightSumMax = 0.0f;
    bool bounded = true;
    // Both skinning paths have their buffers from the start: skinBuffer feeds the shader,
    // positionBuffer and normalBuffer take the results of skinning on the CPU. The texture
    // coordinates, faces and edges serve both.
    GLuint skinBuffer = 0, uvBuffer = 0, positionBuffer = 0, normalBuffer = 0;
    GLuint faceBuffer = 0, edgeBuffer = 0;
    // Made when a path is first used. The two paths read different attributes, so with one array
    // for each, switching the option back and forth costs no new setup.
    GLuint gpuVao = 0, cpuVao = 0;
    // How many coordinates uvBuffer holds. They are uploaded again only when more vertices than
    // that come into use.
    size_t uvCount = 0;
    // This frame's.
    bool gpu = false;
    GLsizei faceIndices = 0, edgeIndices = 0;
    TBonePalette palette, normalPalette;
    std::array<float, 4> ambient{}, diffuse{}, specular{};
    // Borrowed: the name belongs to FigureData::textures, which deletes it, and several submeshes
    // may share it.
    GLuint texture = 0;

    // Frees the GL names, so a copy of this struct would free them twice. Submeshes are held by
    // unique_ptr, and resizing the vectors around them moves just the pointers.
    ~Submesh() {
        const GLuint buffers[] = {skinBuffer,   uvBuffer,   positionBuffer,
                                  normalBuffer, faceBuffer, edgeBuffer};
        glDeleteBuffers(6, buffers);
        const GLuint arrays[] = {gpuVao, cpuVao};
        glDeleteVertexArrays(2, arrays);
    }
};

struct SceneRenderer::FigureData {
    // Indexed by mesh, then by submesh; a slot is null until the renderer has first selected that
    // submesh.
    std::vector<std::vector<std::unique_ptr<Submesh>>> meshes;
    std::vector<GLuint> textures;
    // Scratch arrays, kept to spare the allocations.
    TVertices vertices;
    TNormals normals;
    TextureCoordinates coordinates;
    Faces faces;
    std::vector<int32_t> edges;

    ~FigureData() {
        if (!textures.empty())
            glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    }
};

// Defined in this file, where Programs and FigureData are complete types: their unique_ptr owners
// need that to destroy them.
SceneRenderer::SceneRenderer() = default;

// Deletes GL objects throughout, so the context that made them has to be current.
SceneRenderer::~SceneRenderer() {
    figureData.clear();
    programs.reset();
    glDeleteVertexArrays(1, &emptyVao);
    glDeleteVertexArrays(1, &overlayVao);
    glDeleteBuffers(1, &overlayBuffer);
    glDeleteTextures(1, &shadowTexture);
    glDeleteFramebuffers(1, &shadowFramebuffer);
    glDeleteFramebuffers(1, &msFramebuffer);
    glDeleteRenderbuffers(1, &msColor);
    glDeleteRenderbuffers(1, &msDepth);
    glDeleteFramebuffers(1, &resolveFramebuffer);
    glDeleteTextures(1, &resolveTexture);
}

// Builds what does not depend on the view's size; ResizeTarget makes the rest. On failure it
// returns false with the reason in `problem`.
bool SceneRenderer::Create(std::string& problem) {
    GLint components = 0;
    glGetIntegerv(GL_MAX_VERTEX_UNIFORM_COMPONENTS, &components);
    // Three vec4 rows per bone for the points and three for the normals, leaving some
    // vectors for the matrices beside them.
    paletteCapacity = std::clamp((components / 4 - 16) / 6, 0, 256);
    // Collected in a local first, so that a failed build leaves the member `programs` as it was.
    auto programs_ = std::make_unique<Programs>();
    // The shader declares its arrays with this size. At least one bone is declared even if the
    // capacity is 0, as GLSL allows no array of length zero. Example: 1024 components are 256
    // vectors; less 16 and divided by 6 that makes 40 bones, or 120 rows.
    const std::string palette =
        "#define PALETTE_ROWS " + std::to_string(3 * std::max(1, paletteCapacity)) + "\n";
    for (int gpu = 0; gpu < 2; ++gpu)
        for (int lit = 0; lit < 2; ++lit) {
            std::string defines = lit ? "#define LIT 1\n" : "";
            if (gpu) defines += "#define GPU_SKINNING 1\n" + palette;
            programs_->mesh[gpu][lit] = BuildProgram(kMeshShader, defines, problem);
            if (programs_->mesh[gpu][lit] == 0) return false;
        }
    const std::pair<GLuint*, const ShaderSource*> others[] = {
        {&programs_->ground, &kGroundShader},
        {&programs_->background, &kBackgroundShader},
        {&programs_->overlay, &kOverlayShader},
        {&programs_->composite, &kCompositeShader}};
    for (auto [slot, source] : others) {
        *slot = BuildProgram(*source, "", problem);
        if (*slot == 0) return false;
    }
    programs = std::move(programs_);

    // The core profile refuses to draw without a vertex array bound, even when no attribute is
    // read, as for the background, the ground and the composite.
    glGenVertexArrays(1, &emptyVao);
    glGenVertexArrays(1, &overlayVao);
    glGenBuffers(1, &overlayBuffer);
    glBindVertexArray(overlayVao);
    glBindBuffer(GL_ARRAY_BUFFER, overlayBuffer);
    glEnableVertexAttribArray(0);
    // Seven floats per vertex, as DrawBones writes them: three of position, then four of colour
    // starting at byte 12, 28 bytes in all. The vertex array remembers the buffer, so later
    // uploads need no new pointers.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 7 * sizeof(float), nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 7 * sizeof(float),
                          reinterpret_cast<const void*>(3 * sizeof(float)));
    glBindVertexArray(0);

    glGenTextures(1, &shadowTexture);
    glBindTexture(GL_TEXTURE_2D, shadowTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, kShadowMapSize, kShadowMapSize, 0,
                 GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Sampling returns the result of a depth comparison instead of the depth: 1 where the
    // reference is no farther from the light than what the map stored. Linear filtering can then
    // blend neighbouring results and soften the edge.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &shadowFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, shadowFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadowTexture, 0);
    // The framebuffer has a depth attachment and no colour. Naming no draw or read buffer keeps it
    // from being judged incomplete for the missing colour in desktop GL.
    const GLenum none = GL_NONE;
    glDrawBuffers(1, &none);
    glReadBuffer(GL_NONE);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
        problem = "the shadow map's framebuffer is incomplete";
        return false;
    }
    return true;
}

void SceneRenderer::ResizeTarget(int width, int height) {
    // Called every frame; it returns at once unless the size changed or nothing exists yet. The
    // names are made once, and a new size just gives them new storage.
    if (width == targetWidth && height == targetHeight && msFramebuffer != 0) return;
    if (msFramebuffer == 0) {
        glGenFramebuffers(1, &msFramebuffer);
        glGenRenderbuffers(1, &msColor);
        glGenRenderbuffers(1, &msDepth);
        glGenFramebuffers(1, &resolveFramebuffer);
        glGenTextures(1, &resolveTexture);
    }
    glBindTexture(GL_TEXTURE_2D, resolveTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The texture has a single level, while the default filter expects mipmaps and would leave it
    // incomplete. The composite is drawn at the same size, so nearest is exact.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, resolveFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, resolveTexture, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, msColor);
    // Same size and colour format as the resolve texture: a blit from a multisampled buffer needs
    // matching formats under OpenGL ES.
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, kSamples, GL_RGBA8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, msDepth);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, kSamples, GL_DEPTH_COMPONENT24, width,
                                     height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, msFramebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, msColor);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, msDepth);
    targetWidth = width;
    targetHeight = height;
}

// Call this before a figure is destroyed. The data is keyed by address, so a new figure at the
// same address would otherwise inherit the buffers and textures of the old one. The shadow casters
// hold such pointers too; clearing them has the next frame with shadows draw its map anew.
void SceneRenderer::Release(const Figure& figure) {
    figureData.erase(&figure);
    shadowCasters.clear();
}

SceneRenderer::FigureData& SceneRenderer::DataOf(Figure& figure) {
    // Indexing inserts a null slot for a figure not seen before, which marks it as still to be
    // filled.
    std::unique_ptr<FigureData>& slot = figureData[&figure];
    if (slot) return *slot;
    slot = std::make_unique<FigureData>();
    // The path in force at the end of the configuration names the texture files; a map
    // that does not load is drawn in the material's diffuse colour.
    KynCoreModel& core = *figure.GetCharacter().GetCoreModel();
    for (int j = 0; j < core.GetCoreMaterialCount(); ++j) {
        KynCoreMaterial* material = core.GetCoreMaterial(j);
        for (int k = 0; k < material->GetMapCount(); ++k) {
            const GLuint texture =
                LoadTexture(figure.GetCharacter().ResolveFilename(material->GetMapFilename(k)));
            if (texture != 0) slot->textures.push_back(texture);
            // The material carries the GL name, 0 for a map that did not load, and Prepare gets it
            // back through GetMapUserData.
            material->SetMapUserData(k, static_cast<int32_t>(texture));
        }
    }
    return *slot;
}

// Brings the figure's buffers in line with its current pose and adds to the statistics and the
// drawn bounds. Runs for all figures before the first draw, since the shadow pass and the visible
// pass both use the results.
void SceneRenderer::Prepare(Figure& figure, FigureData& data, const ViewOptions& options) {
    KynModel& model = figure.GetModel();
    KynRenderer& renderer = *model.GetRenderer();
    stats.bones += model.GetSkeleton()->GetBoneCount();
    // A figure without meshes still counts its bones. EndRendering is left for the case where
    // BeginRendering succeeded.
    if (renderer.GetMeshCount() == 0 || !renderer.BeginRendering()) return;
    // Resizing keeps the slots that exist, so GL buffers live on from frame to frame.
    data.meshes.resize(renderer.GetMeshCount());
    for (int m = 0; m < renderer.GetMeshCount(); ++m) {
        auto& submeshes = data.meshes[m];
        submeshes.resize(renderer.GetSubmeshCount(m));
        for (int s = 0; s < renderer.GetSubmeshCount(m); ++s) {
            // The getters below answer for the selected submesh, so the selection has to come
            // first.
            if (!renderer.SelectMeshSubmesh(m, s)) continue;
            std::unique_ptr<Submesh>& slot = submeshes[s];
            if (!slot) {
                slot = std::make_unique<Submesh>();
                KynShaderSkin skin;
                renderer.GetShaderSkin(skin);
                // The shader path needs vertices, none of them overflowing its influence slots,
                // and a palette within the capacity Create found: at a capacity of 40, a submesh
                // with 41 palette bones is skinned on the CPU.
                slot->fitsShader = skin.overflowing.empty() && !skin.vertices.empty() &&
                                   static_cast<int>(skin.paletteBoneIds.size()) <= paletteCapacity;
                GLuint buffers[6];
                glGenBuffers(6, buffers);
                slot->skinBuffer = buffers[0];
                slot->uvBuffer = buffers[1];
                slot->positionBuffer = buffers[2];
                slot->normalBuffer = buffers[3];
                slot->faceBuffer = buffers[4];
                slot->edgeBuffer = buffers[5];
                if (slot->fitsShader) {
                    Upload(GL_ARRAY_BUFFER, slot->skinBuffer, skin.vertices, GL_STATIC_DRAW);
                    MeasureInfluences(*slot, skin);
                }
            }
            Submesh& sub = *slot;
            KynColor color;
            renderer.GetAmbientColor(color);
            sub.ambient = ColorFloats(color);
            renderer.GetDiffuseColor(color);
            sub.diffuse = ColorFloats(color);
            renderer.GetSpecularColor(color);
            sub.specular = ColorFloats(color);
            // Only the first map is drawn. A negative value becomes 0, which DrawFigures takes as
            // untextured.
            sub.texture = renderer.GetMapCount() > 0
                              ? static_cast<GLuint>(std::max(renderer.GetMapUserData(0), 0))
                              : 0;

            const int vertexCount = renderer.GetMesh(m)->GetSubmesh(s)->GetVertexCount();
            renderer.GetFaces(data.faces);
            stats.vertices += vertexCount;
            stats.faces += static_cast<int>(data.faces.size());
            Upload(GL_ELEMENT_ARRAY_BUFFER, sub.faceBuffer, data.faces, GL_DYNAMIC_DRAW);
            // The face array is drawn as bare unsigned ints, so Face has to hold three 32-bit
            // indices and nothing else.
            sub.faceIndices = static_cast<GLsizei>(3 * data.faces.size());
            if (options.wireframe) {
                data.edges.clear();
                for (const Face& f : data.faces)
                    for (int k = 0; k < 3; ++k) {
                        // Three lines per face: (4, 7, 9) gives 4-7, 7-9 and 9-4. An edge shared
                        // by two faces is drawn twice.
                        data.edges.push_back(f.vertexId[k]);
                        data.edges.push_back(f.vertexId[(k + 1) % 3]);
                    }
                Upload(GL_ELEMENT_ARRAY_BUFFER, sub.edgeBuffer, data.edges, GL_DYNAMIC_DRAW);
                sub.edgeIndices = static_cast<GLsizei>(data.edges.size());
            }
            // Coordinates for the vertices in use; a shorter set reads as (0, 0).
            if (static_cast<size_t>(vertexCount) > sub.uvCount) {
                renderer.GetTextureCoordinates(0, data.coordinates);
                data.coordinates.resize(vertexCount);
                Upload(GL_ARRAY_BUFFER, sub.uvBuffer, data.coordinates, GL_STATIC_DRAW);
                // Counts the padded set, so a detail level with fewer vertices uploads nothing:
                // after 500, a frame with 300 reuses the buffer.
                sub.uvCount = data.coordinates.size();
            }

            // Times the palettes or the CPU skinning alone; the uploads that follow fall under the
            // draw time in Render.
            const Clock::time_point start = Clock::now();
            sub.gpu = options.gpuSkinning && sub.fitsShader;
            if (sub.gpu) {
                renderer.GetBonePalette(sub.palette);
                renderer.GetNormalPalette(sub.normalPalette);
                ++stats.gpuSubmeshes;
            } else {
                renderer.GetVerticesAndNormals(data.vertices, data.normals);
                ++stats.cpuSubmeshes;
            }
            stats.skinMilliseconds += Milliseconds(start);
            if (!sub.gpu) {
                Upload(GL_ARRAY_BUFFER, sub.positionBuffer, data.vertices, GL_STREAM_DRAW);
                Upload(GL_ARRAY_BUFFER, sub.normalBuffer, data.normals, GL_STREAM_DRAW);
            }
            // Needs this frame's palette or vertices, so it comes after skinning. It also has to
            // run before the next submesh, which may overwrite the scratch vertices.
            if (sub.faceIndices > 0) AddDrawnBounds(sub, data.vertices, figure.ModelMatrix());

            GLuint& vao = sub.gpu ? sub.gpuVao : sub.cpuVao;
            if (vao == 0) {
                glGenVertexArrays(1, &vao);
                glBindVertexArray(vao);
                if (sub.gpu) {
                    glBindBuffer(GL_ARRAY_BUFFER, sub.skinBuffer);
                    // Every influence takes two vec4 attributes, laid end to end from the start of
                    // the vertex: attribute 3 begins at byte 48. The texture coordinates sit at
                    // location 8 on both paths, so there is room for at most four influences.
                    for (int k = 0; k < 2 * KynShaderVertex::kInfluences; ++k) {
                        glEnableVertexAttribArray(k);
                        glVertexAttribPointer(k, 4, GL_FLOAT, GL_FALSE, sizeof(KynShaderVertex),
                                              reinterpret_cast<const void*>(k * 4 * sizeof(float)));
                    }
                } else {
                    glBindBuffer(GL_ARRAY_BUFFER, sub.positionBuffer);
                    glEnableVertexAttribArray(0);
                    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(KynVector), nullptr);
                    glBindBuffer(GL_ARRAY_BUFFER, sub.normalBuffer);
                    glEnableVertexAttribArray(1);
                    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(KynVector), nullptr);
                }
                glBindBuffer(GL_ARRAY_BUFFER, sub.uvBuffer);
                glEnableVertexAttribArray(8);
                glVertexAttribPointer(8, 2, GL_FLOAT, GL_FALSE, sizeof(TextureCoordinate), nullptr);
                glBindVertexArray(0);
            }
        }
    }
    renderer.EndRendering();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Measures once, from the static skin, what AddDrawnBounds needs to bound any later pose without
// computing a vertex. One influence that breaks the reasoning marks the submesh unbounded and ends
// the scan; the half-filled boxes are then not read.
void SceneRenderer::MeasureInfluences(Submesh& sub, const KynShaderSkin& skin) {
    sub.entryBounds.assign(skin.paletteBoneIds.size(), Bounds{});
    sub.weightSumMin = 1e30f;
    sub.weightSumMax = -1e30f;
    for (const KynShaderVertex& vertex : skin.vertices) {
        float sum = 0.0f;
        for (const KynShaderInfluence& influence : vertex.influences) {
            // A weight of zero moves nothing, so its position must not widen the box.
            if (influence.weight == 0.0f) continue;
            const auto entry = static_cast<size_t>(influence.paletteIndex);
            // The negated test rejects negative weights and NaN alike, and the index check keeps
            // the write below inside the array.
            if (!(influence.weight > 0.0f) || entry >= sub.entryBounds.size()) {
                sub.bounded = false;
                return;
            }
            sum += influence.weight;
            sub.entryBounds[entry].Add(
                Vec3{influence.position[0], influence.position[1], influence.position[2]});
        }
        sub.weightSumMin = std::min(sub.weightSumMin, sum);
        sub.weightSumMax = std::max(sub.weightSumMax, sum);
    }
}

// Adds what the submesh covers this frame to `drawn`, in scene space. CPU vertices are at hand and
// are measured directly; for the shader path the box comes from the influence boxes moved by the
// palette.
void SceneRenderer::AddDrawnBounds(const Submesh& sub, const TVertices& vertices,
                                   const Mat4& toScene) {
    Bounds box;
    if (!sub.gpu) {
        for (const KynVector& v : vertices) box.Add(Vec3{v.x, v.y, v.z});
    } else if (!sub.bounded) {
        // Render answers this flag by treating the whole view as drawn.
        drawnUnbounded = true;
        return;
    } else {
        Bounds frames;
        for (size_t e = 0; e < sub.entryBounds.size() && e < sub.palette.size(); ++e)
            frames.Add(Transformed(sub.entryBounds[e], ToMat4(sub.palette[e])));
        if (frames.Empty()) return;
        // Takes the wider result for either sign. With sums from 0.9 to 1.0, the range 2..3
        // becomes 1.8..3, and -2..3 stays -2..3, since -2 * 1.0 lies below -2 * 0.9.
        auto scaled = [&](float lo, float hi, float& outLo, float& outHi) {
            outLo = std::min(sub.weightSumMin * lo, sub.weightSumMax * lo);
            outHi = std::max(sub.weightSumMin * hi, sub.weightSumMax * hi);
        };
        scaled(frames.min.x, frames.max.x, box.min.x, box.max.x);
        scaled(frames.min.y, frames.max.y, box.min.y, box.max.y);
        scaled(frames.min.z, frames.max.z, box.min.z, box.max.z);
        // A vertex without influences stays at the origin.
        if (sub.weightSumMin <= 0.0f) box.Add(Vec3{});
    }
    drawn.Add(Transformed(box, toScene));
}

// Shared by the lit mesh programs and the ground, so that both are lit alike. The matrix and
// offset come from the last DrawShadowMap, and so still match the map in frames that reuse it.
void SceneRenderer::SetLights(GLuint program) {
    Uniform(program, "keyDirection", kKeyDirection);
    Uniform(program, "keyColor", kKeyColor);
    Uniform(program, "fillDirection", kFillDirection);
    Uniform(program, "fillColor", kFillColor);
    Uniform(program, "rimDirection", kRimDirection);
    Uniform(program, "rimColor", kRimColor);
    Uniform(program, "skyColor", kSkyColor);
    Uniform(program, "groundColor", kGroundBounce);
    // A texture unit, not a texture name: Render binds the shadow map to unit 1.
    Uniform(program, "shadowMap", 1);
    Uniform(program, "shadowMatrix", shadowMatrix);
    Uniform(program, "shadowTexel", 1.0f / kShadowMapSize);
    Uniform(program, "shadowNormalOffset", shadowNormalOffset);
}

// Draws all prepared figures, those skinned on the CPU first and then those skinned in the shader,
// so the program changes per group and not per submesh. Used for the shadow map with depthOnly,
// which picks the unlit programs and skips materials, and for the visible pass. Expects texture
// unit 0 to be active.
void SceneRenderer::DrawFigures(const std::vector<Figure*>& figures, const Mat4& viewProjection,
                                const Vec3& eye, bool depthOnly, const ViewOptions& options) {
    for (int gpu = 0; gpu < 2; ++gpu) {
        const GLuint program = programs->mesh[gpu][depthOnly ? 0 : 1];
        glUseProgram(program);
        Uniform(program, "viewProjection", viewProjection);
        const GLint paletteLocation = glGetUniformLocation(program, "palette");
        const GLint normalPaletteLocation = glGetUniformLocation(program, "normalPalette");
        // Apart from the material's map, so that the two sampler kinds never share one.
        Uniform(program, "shadowMap", 1);
        if (!depthOnly) {
            SetLights(program);
            Uniform(program, "shadowed", options.shadows ? 1 : 0);
            Uniform(program, "diffuseMap", 0);
            Uniform(program, "eye", eye);
        }
        for (Figure* figure : figures) {
            // `at` throws for a figure that has no data, so DataOf must have run for it in this
            // frame or an earlier one.
            FigureData& data = *figureData.at(figure);
            Uniform(program, "model", figure->ModelMatrix());
            for (auto& submeshes : data.meshes)
                for (auto& slot : submeshes) {
                    if (!slot || slot->gpu != (gpu == 1) || slot->faceIndices == 0) continue;
                    const Submesh& sub = *slot;
                    // Three vec4 per bone sent as one block, so 40 bones are 120 vectors. This
                    // relies on the palette entries lying in memory as plain rows of four floats.
                    if (sub.gpu && !sub.palette.empty())
                        glUniform4fv(paletteLocation, static_cast<GLsizei>(3 * sub.palette.size()),
                                     &sub.palette[0].rows[0][0]);
                    if (!depthOnly) {
                        if (sub.gpu && !sub.normalPalette.empty())
                            glUniform4fv(normalPaletteLocation,
                                         static_cast<GLsizei>(3 * sub.normalPalette.size()),
                                         &sub.normalPalette[0].rows[0][0]);
                        Uniform(program, "ambientColor", sub.ambient);
                        Uniform(program, "diffuseColor", sub.diffuse);
                        Uniform(program, "specularColor", sub.specular);
                        Uniform(program, "textured", sub.texture != 0 ? 1 : 0);
                        glBindTexture(GL_TEXTURE_2D, sub.texture);
                    }
                    glBindVertexArray(sub.gpu ? sub.gpuVao : sub.cpuVao);
                    // The element buffer binding belongs to the vertex array, so it has to follow
                    // glBindVertexArray. It is set at each draw because the same array serves the
                    // faces here and the edges in the wireframe.
                    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, sub.faceBuffer);
                    glDrawElements(GL_TRIANGLES, sub.faceIndices, GL_UNSIGNED_INT, nullptr);
                }
        }
        if (!depthOnly && options.wireframe) {
            const GLuint flat = programs->mesh[gpu][0];
            glUseProgram(flat);
            Uniform(flat, "viewProjection", viewProjection);
            glUniform4f(glGetUniformLocation(flat, "flatColor"), 0.08f, 0.1f, 0.14f, 1.0f);
            const GLint flatPalette = glGetUniformLocation(flat, "palette");
            // The edges lie in the very faces just drawn; letting equal depths pass, with the
            // faces pushed back by the polygon offset set in Render, keeps them visible. Put back
            // to GL_LESS for the next group.
            glDepthFunc(GL_LEQUAL);
            for (Figure* figure : figures) {
                FigureData& data = *figureData.at(figure);
                Uniform(flat, "model", figure->ModelMatrix());
                for (auto& submeshes : data.meshes)
                    for (auto& slot : submeshes) {
                        if (!slot || slot->gpu != (gpu == 1) || slot->edgeIndices == 0) continue;
                        if (slot->gpu && !slot->palette.empty())
                            glUniform4fv(flatPalette,
                                         static_cast<GLsizei>(3 * slot->palette.size()),
                                         &slot->palette[0].rows[0][0]);
                        glBindVertexArray(slot->gpu ? slot->gpuVao : slot->cpuVao);
                        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, slot->edgeBuffer);
                        glDrawElements(GL_LINES, slot->edgeIndices, GL_UNSIGNED_INT, nullptr);
                    }
            }
            glDepthFunc(GL_LESS);
        }
    }
    glBindVertexArray(0);
}

void SceneRenderer::DrawShadowMap(const std::vector<Figure*>& figures, const Bounds& stage,
                                  const ViewOptions& options) {
    // An orthographic view along the key light that holds the whole stage.
    const Vec3 center = stage.Center();
    // Keeps a stage of a single point from giving a projection of zero width.
    const float radius = std::max(stage.Radius(), 1e-3f);
    const Mat4 view = Mat4::LookAt(center + kKeyDirection * (2.0f * radius), center, {0, 0, 1});
    // The eye stands two radii from the centre, so the stage lies between one and three radii
    // deep; the planes leave half a radius to spare at both ends.
    const Mat4 projection =
        Mat4::Orthographic(-radius, radius, -radius, radius, 0.5f * radius, 3.5f * radius);
    shadowMatrix = projection * view;
    // The map spans two radii, so 2 * radius / kShadowMapSize is the width of one texel in the
    // scene, and the offset is two of them.
    shadowNormalOffset = 2.0f * (2.0f * radius / kShadowMapSize);

    glBindFramebuffer(GL_FRAMEBUFFER, shadowFramebuffer);
    glViewport(0, 0, kShadowMapSize, kShadowMapSize);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_POLYGON_OFFSET_FILL);
    // Pushes the stored depths a little away from the light, so that a lit surface does not shadow
    // itself through rounding.
    glPolygonOffset(2.0f, 4.0f);
    // The eye is left at zero because a depth-only pass does not read it.
    DrawFigures(figures, shadowMatrix, {}, true, options);
    glDisable(GL_POLYGON_OFFSET_FILL);
}

void SceneRenderer::DrawGround(const Mat4& viewProjection, const OrbitCamera& camera,
                               const Bounds& stage, const ViewOptions& options) {
    // The ground spreads far around what the camera looks at, so it seems endless; the
    // grid's spacing follows the figures' size.
    const float size = stage.Empty() ? 1.0f : std::max(stage.max.z - stage.min.z, 1e-3f);
    // At distance 3 with figures 1.8 high this is max(18, 14.4) = 18; close up, the figures' size
    // takes over.
    const float radius = std::max(camera.pose.distance * 6.0f, size * 8.0f);
    const GLuint program = programs->ground;
    glUseProgram(program);
    SetLights(program);
    Uniform(program, "shadowed", options.shadows ? 1 : 0);
    Uniform(program, "viewProjection", viewProjection);
    Uniform(program, "center", Vec3{camera.pose.target.x, camera.pose.target.y, 0.0f});
    Uniform(program, "radius", radius);
    Uniform(program, "grid", options.grid ? 1 : 0);
    Uniform(program, "gridSpacing", std::pow(10.0f, std::round(std::log10(size))) * 0.1f);
    Uniform(program, "tint", kGroundTint);
    Uniform(program, "slope", std::tan(options.floorAngle));
    glEnable(GL_BLEND);
    // Plain alpha blending over the background, unlike the composite in Render, whose colours are
    // already weighted by alpha.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindVertexArray(emptyVao);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glBindVertexArray(0);
    glDisable(GL_BLEND);
}

void SceneRenderer::DrawBones(const std::vector<Figure*>& figures, const Mat4& viewProjection,
                              const ViewOptions& options) {
    std::vector<float> lines, points;
    auto add = [](std::vector<float>& out, Vec3 p, std::array<float, 4> c) {
        out.insert(out.end(), {p.x, p.y, p.z, c[0], c[1], c[2], c[3]});
    };
    // Kept apart from the other points so that it can be drawn last and larger.
    std::vector<float> highlight;
    for (size_t f = 0; f < figures.size(); ++f) {
        const Mat4 toScene = figures[f]->ModelMatrix();
        const KynSkeleton& skeleton = *figures[f]->GetModel().GetSkeleton();
        for (int id = 0; id < skeleton.GetBoneCount(); ++id) {
            const KynBone& bone = *skeleton.GetBone(id);
            const KynVector& t = bone.GetAbsoluteTranslation();
            const Vec3 p = toScene.TransformPoint({t.x, t.y, t.z});
            const bool lit =
                static_cast<int>(f) == options.highlightFigure && id == options.highlightBone;
            add(lit ? highlight : points, p,
                lit ? std::array{1.0f, 0.35f, 0.2f, 1.0f} : std::array{1.0f, 0.85f, 0.3f, 1.0f});
            const KynBone* parent = skeleton.GetBone(bone.GetCoreBone()->parentId);
            // A bone without a parent gets its marker but no line.
            if (parent == nullptr) continue;
            const KynVector& u = parent->GetAbsoluteTranslation();
            // The line is darker at the parent and lighter at the child, which shows the direction
            // of the chain.
            add(lines, toScene.TransformPoint({u.x, u.y, u.z}), {0.95f, 0.8f, 0.35f, 1.0f});
            add(lines, p, {1.0f, 0.95f, 0.7f, 1.0f});
        }
    }
    const GLuint program = programs->overlay;
    glUseProgram(program);
    Uniform(program, "viewProjection", viewProjection);
    glBindVertexArray(overlayVao);
    glBindBuffer(GL_ARRAY_BUFFER, overlayBuffer);
    // Bones show through the mesh. Within this pass, lines, points and highlight therefore cover
    // each other in the order they are drawn.
    glDisable(GL_DEPTH_TEST);
#if !defined(__EMSCRIPTEN__)
    if (!CurrentContextIsEs()) glEnable(GL_PROGRAM_POINT_SIZE);  // always on in ES
#endif
    auto draw = [&](const std::vector<float>& data, GLenum mode, float size, bool round) {
        if (data.empty()) return;
        // The three lists go through one buffer in turn; the new storage for each leaves the draws
        // already issued with their own data.
        Upload(GL_ARRAY_BUFFER, overlayBuffer, data, GL_STREAM_DRAW);
        Uniform(program, "pointSize", size);
        Uniform(program, "roundPoints", round ? 1 : 0);
        glDrawArrays(mode, 0, static_cast<GLsizei>(data.size() / 7));
    };
    draw(lines, GL_LINES, 1.0f, false);
    draw(points, GL_POINTS, 7.0f, true);
    draw(highlight, GL_POINTS, 12.0f, true);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void SceneRenderer::Render(const std::vector<Figure*>& figures, const OrbitCamera& camera,
                           int width, int height, const ViewOptions& options, GLuint target) {
    const Clock::time_point start = Clock::now();
    // Reset before the size check, so a view without area reports zeros and not the last frame's
    // numbers.
    stats = {};
    drawn = {};
    drawnUnbounded = false;
    if (width <= 0 || height <= 0) return;
    Bounds stage;
    std::vector<Caster> casters;
    for (Figure* figure : figures) {
        // The counters run over all figures; the difference after Prepare is this figure's share.
        const FrameStats before = stats;
        Prepare(*figure, DataOf(*figure), options);
        stage.Add(figure->PoseBounds());
        // What the shadow depends on for this figure: pose, placement, number of faces and how
        // many submeshes the shader skins. If one of them differs from the last map's record, the
        // map is drawn again.
        casters.push_back({figure, figure->GetModel().GetSkeleton()->GetPoseGeneration(),
                           figure->ModelMatrix(), stats.faces - before.faces,
                           stats.gpuSubmeshes - before.gpuSubmeshes});
    }
    PassDone("prepare");
    if (!stage.Empty()) stage.min.z = std::min(stage.min.z, 0.0f);  // down to the ground
    // A still scene (paused, or a script between updates) keeps its shadow map.
    const auto same = [](const Bounds& a, const Bounds& b) {
        return a.min.x == b.min.x && a.min.y == b.min.y && a.min.z == b.min.z &&
               a.max.x == b.max.x && a.max.y == b.max.y && a.max.z == b.max.z;
    };
    if (!options.shadows || stage.Empty()) {
        // Forgets the record, so that the map is drawn afresh when shadows come back.
        shadowCasters.clear();
    } else if (casters != shadowCasters || !same(stage, shadowStage)) {
        DrawShadowMap(figures, stage, options);
        shadowCasters = std::move(casters);
        shadowStage = stage;
    }
    PassDone("shadow map");

    ResizeTarget(width, height);
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    const Mat4 viewProjection = camera.Projection(aspect) * camera.View();
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, shadowTexture);
    // DrawFigures and the composite bind their textures to the active unit, which must not be the
    // shadow map's.
    glActiveTexture(GL_TEXTURE0);

    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glViewport(0, 0, width, height);
    // Background and ground need no depth: they are painted back to front, and the figures' layer
    // is laid over them afterwards, so the ground never hides a figure.
    glDisable(GL_DEPTH_TEST);
    glUseProgram(programs->background);
    Uniform(programs->background, "bottomColor", kBackgroundBottom);
    Uniform(programs->background, "topColor", kBackgroundTop);
    glBindVertexArray(emptyVao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    PassDone("background");
    if (options.ground) DrawGround(viewProjection, camera, stage, options);
    PassDone("ground");

    // The figures' layer: transparent where they are not. Only the pixels around what
    // is drawn there are cleared, resolved and laid over: the rest would add nothing.
    if (options.bones)
        for (Figure* figure : figures) drawn.Add(figure->PoseBounds());
    const std::array<GLint, 4> rect = drawnUnbounded ? std::array<GLint, 4>{0, 0, width, height}
                                      : drawn.Empty()
                                          ? std::array<GLint, 4>{}
                                          : ScreenRect(drawn, viewProjection, width, height);
    stats.layer = {rect[0], rect[1], rect[2], rect[3]};
    glEnable(GL_SCISSOR_TEST);
    // The scissor bounds glClear as well as the draws, so pixels of the layer outside the
    // rectangle keep contents of earlier frames.
    glScissor(rect[0], rect[1], rect[2], rect[3]);
    glBindFramebuffer(GL_FRAMEBUFFER, msFramebuffer);
    glDepthMask(GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    if (options.wireframe) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(1.0f, 1.0f);
    }
    DrawFigures(figures, viewProjection, camera.Eye(), false, options);
    glDisable(GL_POLYGON_OFFSET_FILL);
    if (options.bones) DrawBones(figures, viewProjection, options);
    PassDone("figures");
    glDisable(GL_DEPTH_TEST);
    glActiveTexture(GL_TEXTURE1);
    // Unbound so that the shadow map is not attached for sampling while the next frame may draw
    // into it.
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);

    glBindFramebuffer(GL_READ_FRAMEBUFFER, msFramebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFramebuffer);
    glDisable(GL_SCISSOR_TEST);
    // A blit takes corners, not sizes: x 100 with width 200 ends at 300. Source and destination
    // are the same rectangle, as resolving samples requires.
    const GLint right = rect[0] + rect[2], top = rect[1] + rect[3];
    glBlitFramebuffer(rect[0], rect[1], right, top, rect[0], rect[1], right, top,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    PassDone("resolve");
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    // Needed again for the composite: outside the rectangle the resolve texture still holds older
    // frames.
    glEnable(GL_SCISSOR_TEST);
    glUseProgram(programs->composite);
    Uniform(programs->composite, "layer", 0);
    glBindTexture(GL_TEXTURE_2D, resolveTexture);
    glEnable(GL_BLEND);
    // Resolving has averaged the colour with the transparent black around it, so it already
    // carries its coverage: a pixel half covered holds half the colour and alpha 0.5. Multiplying
    // by alpha again would darken the edges.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glBindVertexArray(emptyVao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glDisable(GL_BLEND);
    // Left on, it would cut the next frame's shadow map clear and its background down to this
    // rectangle.
    glDisable(GL_SCISSOR_TEST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    PassDone("composite");
    // Everything since the start except skinning, so uploads and the shadow map count as drawing.
    stats.drawMilliseconds = Milliseconds(start) - stats.skinMilliseconds;
}

}  // namespace kynview
