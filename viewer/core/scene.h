// SPDX-License-Identifier: MIT
// The scene renderer: draws figures on a lit stage into a multisampled framebuffer and
// resolves it into the caller's framebuffer.
//
// A frame: the figures' submeshes are prepared (the bone palette fetched for the
// shader path, or the vertices skinned on the CPU), the key light's shadow map is
// drawn, then the gradient background and the ground with its grid and soft shadow
// straight into the target (they have no edges to smooth, and a fragment of them
// costs a quarter there), then the lit figures, the wireframe and the bones into 4x
// multisampled buffers, resolved and laid over the target by their coverage. The figures' buffers
// and textures are made on first sight and kept until Release. Everything belongs to the GL context
// current at Create.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera.h"
#include "figure.h"
#include "gl.h"
#include "kynema/renderer.h"

namespace kynview {

struct ViewOptions {
    bool gpuSkinning = true;  // the shader path where a submesh fits it
    bool shadows = true;
    bool ground = true;
    bool grid = true;
    bool wireframe = false;
    bool bones = false;
    // The floor turned about x, rising toward -y (the characters' front), radians.
    float floorAngle = 0.0f;
    // The joint drawn larger and brighter (under the mouse), or -1.
    int highlightFigure = -1;
    int highlightBone = -1;
};

struct FrameStats {
    int bones = 0;
    int vertices = 0;  // in use at the current levels of detail
    int faces = 0;
    int gpuSubmeshes = 0;           // skinned in the shader
    int cpuSubmeshes = 0;           // skinned by the library
    double skinMilliseconds = 0.0;  // palettes fetched or vertices skinned, on the CPU
    double drawMilliseconds = 0.0;  // GL calls issued, until the resolve returns
    // The pixels of the multisampled layer in use (x, y, width, height from the bottom
    // left): around what the figures draw, all of the view when that is not known.
    std::array<int, 4> layer{};
};

class SceneRenderer {
  public:
    static constexpr int kSamples = 4;
    static constexpr int kShadowMapSize = 1024;

    SceneRenderer();
    ~SceneRenderer();
    SceneRenderer(const SceneRenderer&) = delete;
    SceneRenderer& operator=(const SceneRenderer&) = delete;

    // Builds the programs and the shadow map in the current context. False, with the
    // reason, when the context cannot run them.
    bool Create(std::string& problem);

    // Draws a frame of `width` x `height` pixels into `target` (0: the window's).
    void Render(const std::vector<Figure*>& figures, const OrbitCamera& camera, int width,
                int height, const ViewOptions& options, GLuint target = 0);

    // Frees what was made for the figure; call before it goes.
    void Release(const Figure& figure);

    const FrameStats& GetStats() const { return stats; }

    // Called by Render after each of its passes with the pass's name, for a profiler
    // that finishes the GL work there and reads its clocks; none by default.
    void SetPassHook(std::function<void(const char* pass)> hook) { passHook = std::move(hook); }

  private:
    struct Submesh;
    struct FigureData;
    struct Programs;

    FigureData& DataOf(Figure& figure);
    // Skins or fetches the palette of every submesh of the figure for this frame.
    void Prepare(Figure& figure, FigureData& data, const ViewOptions& options);
    void DrawFigures(const std::vector<Figure*>& figures, const Mat4& viewProjection,
                     const Vec3& eye, bool depthOnly, const ViewOptions& options);
    void DrawShadowMap(const std::vector<Figure*>& figures, const Bounds& stage,
                       const ViewOptions& options);
    void DrawGround(const Mat4& viewProjection, const OrbitCamera& camera, const Bounds& stage,
                    const ViewOptions& options);
    void DrawBones(const std::vector<Figure*>& figures, const Mat4& viewProjection,
                   const ViewOptions& options);
    // The boxes that bound a submesh skinned in the shader, from its influences.
    static void MeasureInfluences(Submesh& sub, const KynShaderSkin& skin);
    // Adds where the submesh is drawn this frame, in the scene, to `drawn`.
    void AddDrawnBounds(const Submesh& sub, const TVertices& vertices, const Mat4& toScene);
    void SetLights(GLuint program);
    void ResizeTarget(int width, int height);
    void PassDone(const char* pass) {
        if (passHook) passHook(pass);
    }

    std::unique_ptr<Programs> programs;
    int paletteCapacity = 0;
    GLuint emptyVao = 0;  // for the draws made from vertex ids alone
    GLuint overlayVao = 0, overlayBuffer = 0;
    GLuint shadowTexture = 0, shadowFramebuffer = 0;
    Mat4 shadowMatrix;
    float shadowNormalOffset = 0.0f;
    GLuint msFramebuffer = 0, msColor = 0, msDepth = 0;
    GLuint resolveFramebuffer = 0, resolveTexture = 0;
    int targetWidth = 0, targetHeight = 0;
    std::map<const Figure*, std::unique_ptr<FigureData>> figureData;
    // What the shadow map holds: drawn again only when one of these changes.
    struct Caster {
        const Figure* figure = nullptr;
        uint64_t poseGeneration = 0;
        Mat4 model;
        int faces = 0, gpuSubmeshes = 0;
        bool operator==(const Caster& other) const {
            return figure == other.figure && poseGeneration == other.poseGeneration &&
                   model.m == other.model.m && faces == other.faces &&
                   gpuSubmeshes == other.gpuSubmeshes;
        }
    };
    std::vector<Caster> shadowCasters;
    Bounds shadowStage;
    // What this frame draws into the multisampled layer, in the scene; unbounded when
    // a submesh's extent cannot be told.
    Bounds drawn;
    bool drawnUnbounded = false;
    FrameStats stats;
    std::function<void(const char*)> passHook;
};

}  // namespace kynview
