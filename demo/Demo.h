// SPDX-License-Identifier: MIT
// The demo's driver: banner, character list, time step and frame rate, camera, input.
//
// Mouse coordinates are GL-area pixels counted from the bottom-left corner. Buttons are
// numbers: 0 left, 2 right, 4 middle (the middle button works the menu only). Every mouse
// event goes to the menu first; the camera sees it only when the menu declines it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Floor.h"
#include "Menu.h"
#include "Model.h"
#include "Viewer.h"

// Milliseconds of a steady system clock, wrapping at 2^32; only differences count.
std::uint32_t SystemTick();

class TDemo {
  public:
    // Takes the characters, the data folder and the skinning path from the viewer's
    // options, creates the menu that commands it and prints the banner.
    explicit TDemo(const TViewerOptions& options = {});
    ~TDemo();
    TDemo(const TDemo&) = delete;
    TDemo& operator=(const TDemo&) = delete;

    // Loads the characters (the configuration files of characterFiles, or else the
    // three bundled ones from dataPath); false when none loaded, with `failures`
    // saying why. Needs the GL context.
    bool Init();
    // One time step from the millisecond tick; call once per frame.
    void Update();
    // Light, camera and the current character, after the GL area was cleared and the
    // modelview matrix reset.
    void Render();

    void HandleMouseDown(std::int32_t button, std::int32_t x, std::int32_t y);
    void HandleMouseUp(std::int32_t button, std::int32_t x, std::int32_t y);
    void HandleMouseMove(std::int32_t x, std::int32_t y);
    void HandleResize(std::int32_t width, std::int32_t height);
    // Escape, 'q' and 'Q' end the program (exit code 0); the blank toggles the pause;
    // 'g' shows or hides the floor grid and 'i' tilts it, showing it, or makes it flat
    // again (either case). For a character without legs 'i' does nothing but say so.
    bool HandleKey(char key, std::int32_t x, std::int32_t y);

    // Loads data path + name + ".cfg" and appends it to the list. A failure, also an
    // exception of the loader, is reported on the console, noted in `failures` and
    // leaves the list as it was.
    bool LoadModel(const std::string& name);
    // The same for a configuration file given by its name; `name` is the one printed.
    bool LoadModelFile(const std::string& name, const std::string& filename);
    // The character shown; nullptr while none is loaded.
    TModel* GetModel() const;
    void NextModel();
    TMenu& GetMenu() const { return *menu; }

    std::int32_t width = 640;
    std::int32_t height = 480;
    float fpsTime = 0.0f;
    std::int32_t frameCount = 0;
    std::int32_t fps = 0;
    std::int32_t lastX = 0;
    std::int32_t lastY = 0;
    float tiltAngle = -70.0f;
    float twistAngle = -45.0f;
    float distance = 270.0f;
    bool leftButtonDown = false;
    bool rightButtonDown = false;
    std::uint32_t lastTick = 0;
    std::string dataPath = "data\\";
    // Configuration files to show instead of the bundled characters.
    std::vector<std::string> characterFiles;
    // Whether each character loaded skins in a vertex shader where the context can.
    bool gpuSkinning = false;
    // Whether each character loaded skins on the CPU in single precision.
    bool floatSkinning = false;
    // One line per character that did not load: its file and why.
    std::vector<std::string> failures;
    std::vector<std::unique_ptr<TModel>> models;
    std::int32_t currentModel = 0;
    bool paused = false;
    TFloor floor;

    // The millisecond tick source; SystemTick unless a run asks for fixed steps.
    std::function<std::uint32_t()> tick = SystemTick;
    // Ends the program with the given exit code; std::exit unless the program needs to
    // finish its own work first (a screenshot, timings).
    std::function<void(int)> exitProgram;

  private:
    // After a floor key: a paused character is posed again, so that it shows the change.
    void FloorChanged();

    std::unique_ptr<TMenu> menu;
};
