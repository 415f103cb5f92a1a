// SPDX-License-Identifier: MIT
// One demo character: its configuration file, textures, motion states and drawing
// (Model.cpp the character's control, ModelDrawing.cpp its GL drawing).
//
// The character configuration file and the rules for the file names it holds are those
// of the library's loader (kynema/character.h). The demo's own rules on top:
//
// Animation slots: 0 idle, 1 funky, 2..4 the three motion cycles, 5 and 6 the two
// one-shot actions, 7..15 remembered only. Animation lines after the 16th are loaded
// but their ids are not kept.
//
// The raw texture files the materials name are read as codecs/rawtexture.h says.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "Feet.h"
#include "kynema/character.h"

class KynCoreModel;
class KynModel;
class TGpuSkinning;

// The scale value's reading, under the demo's names.
using EInvalidFloat = KynInvalidFloat;
inline float ParseFloat(const std::string& text) {
    return KynParseFloat(text);
}

// What TModel::Render draws: the bones (then the mesh only in wireframe), the mesh
// as lines, and the mesh lit.
struct TDrawToggles {
    bool skeleton = false;
    bool wireframe = false;
    bool lighting = true;
};

class TModel {
  public:
    enum State : std::int32_t { stateIdle = 0, stateFunky = 1, stateMotion = 2 };
    static constexpr int AnimationSlots = 16;

    TModel();
    ~TModel();
    TModel(const TModel&) = delete;
    TModel& operator=(const TModel&) = delete;

    // Loads the character named by a configuration file; needs a current GL context
    // when a material has maps. Prints "Loading <key> '<value>'..." before each model
    // file. False, with nothing printed, when the file cannot be opened, and after the
    // invalid-syntax line for an unknown key, and after a line per model file that the
    // library refused (a wrong magic or version; a line before the skeleton only loads
    // nothing); loadError then says why. A bad scale value throws EInvalidFloat; a
    // missing or damaged model file, a configuration that names no skeleton or a line
    // too long KynCharacterError.
    bool LoadConfig(const std::string& filename);
    // A new GL texture (left bound to GL_TEXTURE_2D) from a raw texture file, or -1.
    std::int32_t LoadTexture(const std::string& filename);

    // Motion states and actions. Slots that name no loaded animation are skipped.
    void Update(float deltaTime);
    void SetState(std::int32_t newState, float delay);
    void PlayAction(std::int32_t action);
    void SetLodLevel(float level);
    void SetMotionBlend(const std::array<float, 3>& weights, float delay);
    std::array<float, 3> GetMotionBlend() const { return motionBlend; }

    // Drawing in the current modelview transform, as the toggles say.
    void Render(const TDrawToggles& toggles);
    void RenderSkeleton();
    void RenderMesh(bool wireframe, bool lighting);
    // Skins in a vertex shader from now on, built in the current GL context; false, with
    // the reason in `problem` and the CPU path kept, where the context cannot.
    bool UseGpuSkinning(std::string& problem);
    static void DrawBoneLine(float x1, float y1, float z1, float x2, float y2, float z2);
    static void DrawBonePoint(float x, float y, float z);

    std::int32_t state = stateIdle;
    std::unique_ptr<KynCharacter> character;  // declared first: outlives `model`
    KynCoreModel* coreModel = nullptr;        // the character's, once loaded
    std::unique_ptr<KynModel> model;
    std::array<std::int32_t, AnimationSlots> animationIds{};
    std::array<float, 3> motionBlend = {0.6f, 0.1f, 0.3f};
    float scale = 1.0f;
    float lodLevel = 1.0f;
    // The camera for this character (TDemo::Render): its distances are multiplied by
    // viewScale and it looks at (viewCentre, viewHeight). They are scale, (0, 0) and
    // 90 * scale, unless the character leaves that view in some pose or fills little of
    // it; then they frame every pose of every animation (FitView).
    float viewScale = 1.0f;
    std::array<float, 2> viewCentre = {0.0f, 0.0f};
    float viewHeight = 90.0f;
    // The height of the floor in model space: the lowest point of the rest pose.
    float groundHeight = 0.0f;
    // The legs that the tilted floor stands on (FindLegs); none for a character without.
    std::optional<TLegs> legs;
    // Why the last LoadConfig failed (returned false or threw), naming the file.
    std::string loadError;
    // Set by UseGpuSkinning; submeshes that the shader cannot skin still take the CPU path.
    std::unique_ptr<TGpuSkinning> gpuSkinning;

  private:
    // Sets viewScale and viewHeight from the skinned vertices (or, without meshes, the
    // bones) of the rest pose and of each animation played alone at a few times, and
    // groundHeight from those of the rest pose.
    void FitView();
    // The id in `slot` when it names a loaded animation, else -1.
    std::int32_t SlotAnimation(std::int32_t slot) const;
    // Mixer calls on a slot's animation; nothing for a slot that SlotAnimation rejects.
    void BlendSlot(std::int32_t slot, float weight, float delay);
    void ClearSlot(std::int32_t slot, float delay);
};
