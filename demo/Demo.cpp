/*
 * Drives the demo behind the window: it loads the characters, advances the current one by the
 * clock, draws it and turns mouse and key input into camera, floor and menu changes. Init has to
 * succeed before the idle loop starts, because it fills the model list and sets the tick from
 * which Update measures its first step. Update then moves time on and Render draws the result and
 * counts the frame, which Update later turns into the frame rate. Mouse events go to the menu
 * first and reach the camera when the menu does not take them.
 */
#include "Demo.h"

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>

#include "kynema/model.h"
#include "kynema/modelfile.h"
#include "kynema/renderer.h"

namespace {

// A banner line: the text centred between '|' and '|', 66 characters in all.
std::string Framed(const std::string& text) {
    // Longer text is cut to 64 characters. An 18-character title gets (64 - 18) / 2 = 23 spaces on
    // each side; with an odd remainder the extra space falls on the right.
    constexpr std::size_t inner = 64;
    const std::size_t size = std::min(text.size(), inner);
    std::string line(inner + 2, ' ');
    line.front() = '|';
    line.back() = '|';
    line.replace(1 + (inner - size) / 2, size, text, 0, size);
    return line;
}

void PrintBanner() {
    const std::string frame = "o" + std::string(64, '-') + "o";
    std::cout << frame << '\n'
              << Framed("The Zorva Demo 2.0") << '\n'
              << Framed("A skeletal animation showcase of the Kynema library") << '\n'
              << Framed("written by the Kynema developers") << '\n'
              << frame << '\n'
              << Framed("This program is free software: you may use, copy, change") << '\n'
              << Framed("and share it under the terms of the licence that comes") << '\n'
              << Framed("with its sources. It is distributed in the hope that it") << '\n'
              << Framed("is useful, but without any warranty.") << '\n'
              << frame << '\n'
              << '\n'
              << std::flush;
}

}  // namespace

// The cast keeps the low 32 bits, so the value wraps after about 49.7 days; use differences
// between ticks, not the ticks themselves.
std::uint32_t SystemTick() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

TDemo::TDemo(const TViewerOptions& options)
    : characterFiles(options.characters),
      gpuSkinning(options.gpuSkinning),
      floatSkinning(options.floatSkinning),
      exitProgram([](int code) { std::exit(code); }),
      menu(std::make_unique<TMenu>(this)) {
    if (!options.dataPath.empty()) dataPath = options.dataPath;
    PrintBanner();
}

TDemo::~TDemo() = default;

bool TDemo::Init() {
    // The built-in characters are loaded only when the options name none.
    if (characterFiles.empty()) {
        LoadModel("zorva");
        LoadModel("skeleton");
        LoadModel("paladin");
    }
    for (const std::string& file : characterFiles)
        LoadModelFile(std::filesystem::path(NativePath(file)).stem().string(), file);
    // A character that fails to load does not stop the demo; Init fails only when none could be
    // loaded.
    if (models.empty()) return false;
    std::cout << "Initialization done." << '\n'
              << '\n'
              << "Quit the demo by pressing 'q' or ESC" << '\n'
              << '\n'
              << std::flush;
    // Taken after loading, so that the loading time does not count as the first animation step.
    lastTick = tick();
    return true;
}

void TDemo::Update() {
    const std::uint32_t now = tick();
    // Unsigned 32-bit difference: the tick's wrap-around does no harm.
    const float elapsed = static_cast<float>(static_cast<std::uint32_t>(now - lastTick) / 1000.0);
    if (elapsed == 0.0f) return;

    fpsTime += elapsed;
    if (fpsTime >= 1.0f) {
        // Divides by the time really elapsed, not by one second: 150 frames in 1.25 s give 120.
        fps = static_cast<std::int32_t>(std::nearbyint(frameCount / static_cast<double>(fpsTime)));
        fpsTime = 0.0f;
        frameCount = 0;
    }
    TModel* model = GetModel();
    // A pause stops the model and the floor, but the menu still runs and lastTick still moves on,
    // so resuming causes no jump.
    if (!paused && model) {
        model->Update(elapsed);
        floor.Carry(*model);
    }
    menu->Update(elapsed);
    lastTick = now;
}

void TDemo::Render() {
    if (TModel* model = GetModel()) {
        // A positional light at the eye, placed before the camera transform.
        const GLfloat lightPosition[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        glLightfv(GL_LIGHT0, GL_POSITION, lightPosition);
        // The character's view: its scale and height 90 * scale unless it needs another.
        glTranslatef(0.0f, 0.0f, -distance * model->viewScale);
        glRotatef(tiltAngle, 1.0f, 0.0f, 0.0f);
        glRotatef(twistAngle, 0.0f, 0.0f, 1.0f);
        // GL applies these transforms to vertices in reverse order: the view centre goes to the
        // origin, is twisted about the vertical z axis, tilted about x and pushed away from the
        // eye. They multiply the current matrix, which is not reset here, so each call needs a
        // fresh one.
        glTranslatef(-model->viewCentre[0], -model->viewCentre[1], -model->viewHeight);
        if (floor.shown) floor.Draw(*model);
        model->Render(menu->Toggles());
    }
    frameCount += 1;
}

void TDemo::HandleMouseDown(std::int32_t button, std::int32_t x, std::int32_t y) {
    if (!menu->HandleMouseDown(button, x, y)) {
        if (button == 0) leftButtonDown = true;
        if (button == 2) rightButtonDown = true;
    }
    // Stored even when the menu took the press, so that the next move is measured from here.
    lastX = x;
    lastY = y;
}

void TDemo::HandleMouseUp(std::int32_t button, std::int32_t x, std::int32_t y) {
    if (!menu->HandleMouseUp(button, x, y)) {
        if (button == 0) leftButtonDown = false;
        if (button == 2) rightButtonDown = false;
    }
    lastX = x;
    lastY = y;
}

void TDemo::HandleMouseMove(std::int32_t x, std::int32_t y) {
    if (!menu->HandleMouseMove(x, y)) {
        // One degree per pixel; y grows upward, so moving up tilts back.
        const double dx = static_cast<double>(x) - lastX;
        const double dy = static_cast<double>(y) - lastY;
        if (leftButtonDown) {
            twistAngle = static_cast<float>(twistAngle + dx);
            tiltAngle = static_cast<float>(tiltAngle - dy);
        }
        if (rightButtonDown) {
            // Dragging up by 30 pixels brings the eye 10 units closer, before scaling by the
            // model's viewScale; the distance stops at 0.
            distance = static_cast<float>(distance - dy / 3.0);
            if (distance < 0.0f) distance = 0.0f;
        }
    }
    lastX = x;
    lastY = y;
}

void TDemo::HandleResize(std::int32_t newWidth, std::int32_t newHeight) {
    width = newWidth;
    height = newHeight;
    menu->HandleResize(newWidth);
}

bool TDemo::HandleKey(char key, std::int32_t x, std::int32_t y) {
    if (key == 27 || key == 'q' || key == 'Q') {
        exitProgram(0);
        return false;
    }
    if (key == ' ') paused = !paused;
    if (key == 'g' || key == 'G') {
        floor.shown = !floor.shown;
        // Hiding the floor also levels it, and tilting it below also shows it, so a tilted floor
        // is a shown one.
        floor.tilted = floor.tilted && floor.shown;
        FloorChanged();
    }
    if (key == 'i' || key == 'I') {
        const TModel* model = GetModel();
        if (model != nullptr && !model->legs) {
            std::cout << "This character has no legs to stand on a tilted floor (feet named "
                         "l_foot and r_foot, or LeftFoot and RightFoot)."
                      << std::endl;
        } else if (model != nullptr) {
            floor.tilted = !floor.tilted;
            floor.shown = floor.shown || floor.tilted;
            FloorChanged();
        }
    }
    // Keys handled above, except the quit keys, are passed on to the menu too.
    return menu->HandleKey(key, x, y);
}

// While paused, Update leaves the model alone, so a zero-length step brings its pose and the floor
// up to date at once.
void TDemo::FloorChanged() {
    TModel* model = GetModel();
    if (!paused || model == nullptr) return;
    model->Update(0.0f);
    floor.Carry(*model);
}

bool TDemo::LoadModel(const std::string& name) {
    // No separator is added, so dataPath must end with one.
    return LoadModelFile(name, dataPath + name + ".cfg");
}

bool TDemo::LoadModelFile(const std::string& name, const std::string& filename) {
    std::cout << "Loading '" << name << "' model ..." << std::endl;
    auto model = std::make_unique<TModel>();
    bool loaded = false;
    try {
        loaded = model->LoadConfig(filename);
        if (!loaded) failures.push_back(model->loadError);
    } catch (const EInvalidFloat& error) {
        // A bad scale value or a damaged model file fails this character only.
        std::cout << error.what() << std::endl;
        failures.push_back(model->loadError);
    } catch (const std::exception& error) {
        std::cout << error.what() << std::endl;
        failures.push_back(error.what());
    }
    // The model is freed on return here; the list receives only loaded models.
    if (!loaded) {
        std::cout << "Model initialization failed! (" << name << ")" << std::endl;
        return false;
    }
    if (floatSkinning) model->model->GetRenderer()->SetSkinPrecision(KynSkinPrecision::Float);
    std::string problem;
    // Failing to get GPU skinning is no load failure: the reason is printed and the character is
    // kept.
    if (gpuSkinning && !model->UseGpuSkinning(problem))
        std::cout << "Skinning on the CPU: " << problem << std::endl;
    models.push_back(std::move(model));
    std::cout << std::endl;
    return true;
}

TModel* TDemo::GetModel() const {
    if (models.empty()) return nullptr;
    return models[static_cast<std::size_t>(currentModel)].get();
}

void TDemo::NextModel() {
    if (models.empty()) return;
    // The remainder keeps the index valid for GetModel: with three models, 2 is followed by 0. The
    // check for an empty list prevents a division by zero.
    currentModel = static_cast<std::int32_t>((currentModel + 1) % models.size());
}
