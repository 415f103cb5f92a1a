// SPDX-License-Identifier: MIT
// kynema-viewer: the window, its OpenGL 3.3 core context and ImGui around the Viewer.
#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app.h"
#include "options.h"
#include "script.h"

namespace {

// DejaVu Sans where the system has it, sized to the window, else ImGui's own font.
void LoadFont(int windowHeight) {
    const char* const font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    ImGuiIO& io = ImGui::GetIO();
    std::error_code error;
    if (std::filesystem::exists(font, error))
        io.Fonts->AddFontFromFileTTF(font, std::max(15.0f, windowHeight / 45.0f));
}

}  // namespace

int main(int argc, char** argv) {
    kynview::Options options;
    try {
        options = kynview::ParseOptions({argv + 1, argv + argc});
    } catch (const std::invalid_argument& error) {
        std::cerr << "kynema-viewer: " << error.what() << '\n' << kynview::Usage();
        return 2;
    }
    if (options.help) {
        std::cout << kynview::Usage();
        return 0;
    }
    if (options.offscreen) setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // The GL driver is loaded once and never let go (nor is SDL's video): the driver
    // keeps some allocations for the life of the process, and once it were unmapped a
    // leak checker could no longer tell them for the driver's.
    if (SDL_Init(SDL_INIT_VIDEO) != 0 || SDL_GL_LoadLibrary(nullptr) != 0) {
        std::cerr << "kynema-viewer: " << SDL_GetError() << '\n';
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_Window* window = SDL_CreateWindow(
        "kynema-viewer", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, options.width,
        options.height, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    SDL_GLContext context = window != nullptr ? SDL_GL_CreateContext(window) : nullptr;
    if (context == nullptr) {
        std::cerr << "kynema-viewer: no OpenGL 3.3 core context: " << SDL_GetError() << '\n';
        if (window != nullptr) SDL_DestroyWindow(window);
        return 1;
    }
    SDL_GL_MakeCurrent(window, context);
    SDL_GL_SetSwapInterval(options.offscreen ? 0 : 1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // the panels start where the program puts them
    ImGui::StyleColorsDark();
    LoadFont(options.height);
    ImGui_ImplSDL2_InitForOpenGL(window, context);
    ImGui_ImplOpenGL3_Init("#version 330 core");

    int status = 0;
    {
        kynview::Viewer viewer(window, options);
        std::string problem;
        if (!viewer.Create(problem)) {
            std::cerr << "kynema-viewer: " << problem << '\n';
            status = 1;
        } else {
            std::vector<std::string> files = options.files;
            if (files.empty()) {
                std::error_code error;
                files = kynview::BundledCharacters(
                    std::filesystem::read_symlink("/proc/self/exe", error));
            }
            // Scenes are imported on the way, one after the other.
            for (const std::string& file : files) viewer.AddFile(file, true);
            if (viewer.GetFigures().size() < files.size()) status = 1;
            viewer.ArrangeFigures();
            viewer.SettlePanels();
            std::unique_ptr<kynview::Script> script;
            if (!options.script.empty()) {
                try {
                    script = std::make_unique<kynview::Script>(options.script);
                    viewer.SetClockStill(true);
                } catch (const std::exception& error) {
                    std::cerr << "kynema-viewer: " << error.what() << '\n';
                    status = 2;
                }
            }

            // Offscreen, time moves a 60th of a second a frame, so that runs repeat.
            const float fixedStep = options.fixedStep >= 0.0f
                                        ? options.fixedStep
                                        : (options.offscreen ? 1.0f / 60 : -1.0f);
            // Offscreen, the program ends after its one frame or its script.
            const int frames = options.frames >= 0 || status != 0
                                   ? options.frames
                                   : (options.offscreen && !script ? 1 : -1);
            bool scriptFailed = false;  // a line's operation: exit 1 at the end
            Uint64 last = SDL_GetPerformanceCounter();
            for (int frame = 0; status == 0 && (frames < 0 || frame < frames); ++frame) {
                SDL_Event event;
                while (SDL_PollEvent(&event)) viewer.HandleEvent(event);
                if (viewer.QuitRequested()) break;
                kynview::Script::Step step;
                if (script) {
                    step = script->RunFrame(viewer);
                    if (step.failed) {
                        status = 2;
                        break;
                    }
                }
                const Uint64 now = SDL_GetPerformanceCounter();
                const float elapsed = static_cast<float>(now - last) /
                                      static_cast<float>(SDL_GetPerformanceFrequency());
                last = now;
                viewer.Frame(fixedStep >= 0.0f ? fixedStep : std::min(elapsed, 0.1f));
                const bool lastFrame = frames >= 0 && frame + 1 == frames;
                if (lastFrame && !options.screenshot.empty() &&
                    !viewer.Screenshot(options.screenshot))
                    status = 1;
                if (!step.screenshot.empty() && !viewer.Screenshot(step.screenshot)) status = 1;
                SDL_GL_SwapWindow(window);
                if (script && step.ended) {
                    scriptFailed = script->AnyFailed();
                    script.reset();
                    viewer.SetClockStill(false);
                    last = SDL_GetPerformanceCounter();
                    if (options.offscreen && options.frames < 0) break;
                }
            }
            if (script && script->AnyFailed()) scriptFailed = true;
            if (status == 0 && scriptFailed) status = 1;
        }
    }

    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    return status;
}
