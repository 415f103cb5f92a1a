// SPDX-License-Identifier: MIT
// The native viewer: the figures on the stage, the camera, the mouse and the keys, the
// panels, and the frame that puts them together. The window, its GL context and
// ImGui's back ends are the caller's (main.cpp), made before and freed after.
#pragma once

#include <SDL2/SDL.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera.h"
#include "figure.h"
#include "importjob.h"
#include "legs.h"
#include "options.h"
#include "scene.h"

namespace kynview {

class Viewer {
  public:
    Viewer(SDL_Window* window, const Options& options);
    ~Viewer();

    // Builds the renderer in the current context; false with the reason.
    bool Create(std::string& problem);

    // Loads a character configuration beside the others; false, with the message
    // noted for the panel and on stderr, when it does not load.
    bool AddFigure(const std::string& filename);
    // A configuration (.cfg) loads at once; any other file is a scene for the
    // importer, imported in the background (waited for with `wait`), then loaded.
    void AddFile(const std::string& filename, bool wait = false);
    // True while a scene is being imported or waits for its turn.
    bool Importing() const { return importing != nullptr || !pendingImports.empty(); }
    // Lines the figures up side by side and frames them all.
    void ArrangeFigures();

    // Lays the panels out, so that the first frame drawn shows them.
    void SettlePanels();

    void HandleEvent(const SDL_Event& event);
    // Advances the animations by `deltaTime` (while playing) and draws a frame with
    // the panels into the window's back buffer.
    void Frame(float deltaTime);
    bool QuitRequested() const { return quit; }

    // The window's back buffer, 8-bit RGB rows top first.
    std::vector<unsigned char> ReadPixels(int& width, int& height) const;
    // Writes it as a PNG; false, with the reason on stderr, when it cannot.
    bool Screenshot(const std::string& filename) const;

    // The figure's legs, or nullopt while none are found or chosen.
    std::optional<TLegs> GetLegs(size_t figure);
    // Chooses the figure's legs by their feet; false with the reason on stderr.
    bool SetLegs(size_t figure, int leftFoot, int rightFoot);
    // Flips the view setting of that name (see script.h); false for an unknown name.
    bool Toggle(const std::string& name);
    // The figure's joints in window pixels from the top left, by bone id; z is the
    // depth, below 1 for a joint in front of the camera.
    std::vector<Vec3> JointsOnScreen(size_t figure) const;
    // While a script runs, only the script moves time.
    void SetClockStill(bool still) { clockStill = still; }

    Uint32 GetWindowId() const { return SDL_GetWindowID(window); }
    OrbitCamera& GetCamera() { return camera; }
    std::vector<std::unique_ptr<Figure>>& GetFigures() { return figures; }

  private:
    // What the panels hold for one figure between frames.
    struct FigureUi {
        std::vector<float> weights;  // per animation: the cycle's weight asked for
        std::vector<float> speeds;
        std::vector<bool> additive;
        float fadeIn = 0.3f, fadeOut = 0.3f;
        float lod = 1.0f;
        int maskAnimation = 0, maskBone = 0;
        float maskWeight = 1.0f;
        int timelineAnimation = -1;  // the animation the timeline scrubs, -1 for none yet
        // The legs that stand on the tilted floor: by name when the figure came, or
        // chosen in the legs panel.
        std::optional<TLegs> legs;
        bool legsSearched = false;
        int chooseFeet[2] = {-1, -1};
        std::string legsProblem;
        uint64_t plantedGeneration = 0;  // the pose the feet were last planted in
    };

    void HandleKey(SDL_Keycode key, bool shift);
    // Loads what a finished import wrote and starts the next one.
    void PollImports();
    void DrawPanels();
    void CharactersPanel();
    void AnimationsPanel(Figure& figure, FigureUi& ui);
    void TimelinePanel(Figure& figure, FigureUi& ui);
    void LayersPanel(Figure& figure, FigureUi& ui);
    void ViewPanel(Figure* figure, FigureUi* ui);
    // Asks for the legs of a figure whose foot bones have unknown names.
    void LegsPanel(Figure& figure, FigureUi& ui);
    // Stands every figure with legs on the tilted floor, once per pose pass.
    void PlantAllFeet();
    void StatsPanel();
    void HelpPanel();
    // The joint under the mouse, named in a tooltip, while the bones are shown.
    void HoverJoint();
    FigureUi& UiOf(const Figure& figure);
    void Step(float deltaTime);
    Bounds StageBounds() const;
    float Aspect() const;

    SDL_Window* window;
    Options options;
    SceneRenderer renderer;
    std::vector<std::unique_ptr<Figure>> figures;
    std::vector<std::string> problems;
    OrbitCamera camera;
    ViewOptions view;
    bool playing = true;
    bool clockStill = false;
    bool help = false;
    bool follow = false;       // the camera keeps the selected figure's travel
    bool feetOnFloor = false;  // the floor tilted, the feet on it by IK
    float floorTilt = 12.0f;   // degrees
    size_t selected = 0;
    std::map<const Figure*, FigureUi> figureUi;
    char openName[512] = "";
    std::unique_ptr<ImportJob> importing;
    std::deque<std::string> pendingImports;
    int importsStarted = 0;
    std::string importRoot;  // this process's imported characters, removed at the end
    bool panels = true;
    bool quit = false;
    bool dragging = false;
    float mouse[2] = {-1e6f, -1e6f};  // window pixels from the top left
    long frameNumber = 0;
};

}  // namespace kynview
