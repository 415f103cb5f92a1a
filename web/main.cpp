// SPDX-License-Identifier: MIT
// The page's front end: one character on the viewer core's stage in a WebGL 2 canvas,
// driven from the page's script through the functions below (called with cwrap). The
// controls speak play's command language, so that what the page does is what
// kynema-tool play does with the same lines. Strings handed back stay valid until the
// next call.
#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "camera.h"
#include "figure.h"
#include "json.h"
#include "kynema/kynema.h"
#include "playcommands.h"
#include "scene.h"

namespace {

using kynview::Figure;

struct Page {
    kynview::SceneRenderer renderer;
    kynview::OrbitCamera camera;
    kynview::ViewOptions view;
    std::unique_ptr<Figure> figure;
    std::unique_ptr<kyntool::PlayCommands> commands;
    std::string filename;
    bool paused = false;
    float speed = 1.0f;
    double lastFrame = 0.0;
    std::string answer;  // the last string handed to the page
};

Page* page = nullptr;

int CanvasSize(int& width, int& height) {
    emscripten_get_canvas_element_size("#canvas", &width, &height);
    return width > 0 && height > 0;
}

float Aspect() {
    int width = 0, height = 0;
    return CanvasSize(width, height) ? static_cast<float>(width) / static_cast<float>(height)
                                     : 1.0f;
}

EM_BOOL DrawFrame(double now, void*) {
    const float delta =
        page->lastFrame > 0.0 ? static_cast<float>(now - page->lastFrame) / 1000.0f : 0.0f;
    page->lastFrame = now;
    int width = 0, height = 0;
    if (page->figure && !page->paused) page->figure->Update(delta * page->speed);
    if (CanvasSize(width, height)) {
        std::vector<Figure*> shown;
        if (page->figure) shown.push_back(page->figure.get());
        page->renderer.Render(shown, page->camera, width, height, page->view, 0);
    }
    return EM_TRUE;
}

// Replaces the figure; on failure the one shown stays and `problem` says why.
bool Load(const std::string& filename, bool playing, std::string& problem) {
    std::unique_ptr<Figure> loaded;
    std::string absolute;
    try {
        // A configuration's names are taken against the working folder first: from its
        // own folder, a user's character finds its own files before the bundled ones of
        // the same names (the bundled ones find theirs above it).
        const std::filesystem::path file = std::filesystem::absolute(filename);
        std::filesystem::current_path(file.parent_path());
        absolute = file.string();
        loaded = std::make_unique<Figure>(absolute, kynview::Vec3{}, playing);
    } catch (const std::exception& error) {
        problem = error.what();
        return false;
    }
    // A file the library refused loads as nothing: as play does, the page refuses the
    // character rather than show part of it.
    if (!loaded->GetCharacter().GetProblems().empty()) {
        for (const std::string& line : loaded->GetCharacter().GetProblems())
            problem += (problem.empty() ? "" : "\n") + line;
        return false;
    }
    if (page->figure) page->renderer.Release(*page->figure);
    page->commands.reset();
    page->figure = std::move(loaded);
    page->commands = std::make_unique<kyntool::PlayCommands>(page->figure->GetCharacter(),
                                                             page->figure->GetModel());
    page->filename = absolute;
    page->figure->Update(0.0f);
    page->camera.SetHome(page->figure->PoseBounds(), Aspect());
    return true;
}

// Runs play's commands on the figure; stdout and stderr are what play would print.
std::string Run(const std::string& script) {
    std::ostringstream out;
    std::streambuf* const oldOut = std::cout.rdbuf(out.rdbuf());
    std::streambuf* const oldErr = std::cerr.rdbuf(out.rdbuf());
    std::istringstream lines(script);
    std::string line;
    int lineNumber = 0;
    while (std::getline(lines, line)) {
        ++lineNumber;
        if (page->commands->RunLine(line, lineNumber) == kyntool::PlayCommands::Result::Unknown)
            out << "line " << lineNumber << ": unknown command or bad arguments: " << line << '\n';
    }
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    return out.str();
}

}  // namespace

extern "C" {

// Loads a character configuration from the page's file system, playing its first
// animation (or, with playing 0, as play loads it: nothing playing, bones at rest).
// The empty string, or why it did not load.
EMSCRIPTEN_KEEPALIVE const char* kyn_load(const char* filename, int playing) {
    page->answer.clear();
    Load(filename, playing != 0, page->answer);
    return page->answer.c_str();
}

// The current character loaded again as play loads it, paused, then `script` run:
// the output is what kynema-tool play prints for the same configuration and script.
EMSCRIPTEN_KEEPALIVE const char* kyn_play(const char* script) {
    page->answer.clear();
    if (page->filename.empty() || !Load(page->filename, false, page->answer))
        return page->answer.c_str();
    page->paused = true;
    page->answer = Run(script);
    return page->answer.c_str();
}

// Runs play's commands on the character as it is (the controls' way in).
EMSCRIPTEN_KEEPALIVE const char* kyn_run(const char* script) {
    page->answer = page->commands ? Run(script) : std::string();
    return page->answer.c_str();
}

// The character's name, its animations by id, its bone count, the clock and the view
// (flags as 0 or 1).
EMSCRIPTEN_KEEPALIVE const char* kyn_state() {
    kyntool::JsonWriter json;
    json.BeginObject();
    json.Key("paused").Int(page->paused);
    json.Key("speed").Float(page->speed);
    json.Key("bonesShown").Int(page->view.bones);
    json.Key("wireframe").Int(page->view.wireframe);
    if (page->figure) {
        const KynCharacter& character = page->figure->GetCharacter();
        json.Key("name").String(page->figure->GetName());
        json.Key("bones").Int(page->figure->GetModel().GetSkeleton()->GetBoneCount());
        json.Key("animations").BeginArray();
        for (size_t line = 0; line < character.GetAnimationIds().size(); ++line) {
            if (character.GetAnimationIds()[line] < 0) continue;
            json.BeginObject();
            json.Key("id").Int(character.GetAnimationIds()[line]);
            json.Key("name").String(character.GetAnimationNames()[line]);
            const KynCoreAnimation* core =
                character.GetCoreModel()->GetCoreAnimation(character.GetAnimationIds()[line]);
            json.Key("duration").Float(core != nullptr ? core->duration : 0.0f);
            json.EndObject();
        }
        json.EndArray();
    }
    json.EndObject();
    page->answer = json.Text();
    return page->answer.c_str();
}

EMSCRIPTEN_KEEPALIVE void kyn_pause(int paused) {
    page->paused = paused != 0;
}

// The clock's rate for every animation (play's speed command sets one's own).
EMSCRIPTEN_KEEPALIVE void kyn_speed(float speed) {
    page->speed = speed;
}

// Shows or hides the bones (what 1) or the wireframe (what 2).
EMSCRIPTEN_KEEPALIVE void kyn_show(int what, int on) {
    (what == 1 ? page->view.bones : page->view.wireframe) = on != 0;
}

// A mouse drag of (dx, dy) pixels turns the camera; a wheel step zooms.
EMSCRIPTEN_KEEPALIVE void kyn_orbit(float dx, float dy) {
    page->camera.Orbit(dx, dy);
}
EMSCRIPTEN_KEEPALIVE void kyn_zoom(float steps) {
    page->camera.Zoom(steps);
}

// Why the page cannot draw (no WebGL 2 context, a shader refused), or the empty
// string once it can.
std::string startupProblem;

EMSCRIPTEN_KEEPALIVE const char* kyn_startup_problem() {
    return startupProblem.c_str();
}

}  // extern "C"

int main() {
    EmscriptenWebGLContextAttributes attributes;
    emscripten_webgl_init_context_attributes(&attributes);
    attributes.majorVersion = 2;
    attributes.minorVersion = 0;
    // The renderer smooths its edges itself and resolves into the canvas.
    attributes.antialias = EM_FALSE;
    attributes.depth = EM_FALSE;
    // Kept after the frame is shown, so that a screenshot reads what was drawn.
    attributes.preserveDrawingBuffer = EM_TRUE;
    const EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context =
        emscripten_webgl_create_context("#canvas", &attributes);
    page = new Page;
    if (context <= 0 || emscripten_webgl_make_context_current(context) != EMSCRIPTEN_RESULT_SUCCESS)
        startupProblem = "This browser gives the page no WebGL 2 context.";
    else if (page->renderer.Create(startupProblem))
        emscripten_request_animation_frame_loop(DrawFrame, nullptr);
    EM_ASM(Module.started());
    return 0;
}
