/*
 * Runs the viewer's frame: events and finished imports change the state, then Frame moves time,
 * plants the feet, lays out the panels and draws the scene with the panels on top. Files enter
 * through AddFile, either straight to AddFigure or through a queue of background imports that
 * PollImports works off one at a time. Per-figure panel state lives in a map filled on first use
 * by UiOf, which also finds the legs that PlantAllFeet needs. Steps that touch GL or ImGui need
 * the caller's context and back ends alive, the destructor included.
 */
#include "app.h"

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>

#include "codecs/png.h"
#include "gl.h"
#include "kynema/kynema.h"

namespace kynview {

// GPU skinning starts off if either CPU or float skinning is asked for.
Viewer::Viewer(SDL_Window* w, const Options& o) : window(w), options(o), panels(o.panels) {
    view.gpuSkinning = !o.cpuSkinning && !o.floatSkinning;
    // The process id in the name keeps two running viewers out of each other's imported files.
    importRoot =
        (std::filesystem::temp_directory_path() / ("kynema-viewer-" + std::to_string(getpid())))
            .string();
}

Viewer::~Viewer() {
    // The import has to end before its folder is removed below, or it could still be writing
    // there.
    importing.reset();  // waits for it
    for (const auto& figure : figures) renderer.Release(*figure);
    // With an error code, remove_all reports a file system failure here instead of throwing out of
    // the destructor.
    std::error_code error;
    std::filesystem::remove_all(importRoot, error);
}

void Viewer::AddFile(const std::string& filename, bool wait) {
    std::string extension = std::filesystem::path(filename).extension().string();
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold. ".CFG" and ".cfg" are thus treated alike.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (extension == ".cfg") {
        if (AddFigure(filename)) {
            selected = figures.size() - 1;
            ArrangeFigures();
        }
        return;
    }
    // Polling right after queueing starts the import at once if none is running.
    pendingImports.push_back(filename);
    PollImports();
    // Waits until the whole queue is empty, not just for this file, and polls itself because no
    // frames run meanwhile.
    while (wait && Importing()) {
        SDL_Delay(5);
        PollImports();
    }
}

// Collects a finished job first and starts the next one second, so a single call can do both and
// the queue never idles for a frame. A failed import is noted and does not hold up those behind
// it.
void Viewer::PollImports() {
    if (importing != nullptr && importing->Done()) {
        // Moving the job out leaves `importing` null, which is what lets the block below start the
        // next one.
        const std::unique_ptr<ImportJob> done = std::move(importing);
        if (done->GetConfiguration().empty()) {
            std::cerr << "kynema-viewer: " << done->GetError() << '\n';
            problems.push_back(done->GetError());
        } else if (AddFigure(done->GetConfiguration())) {
            selected = figures.size() - 1;
            ArrangeFigures();
        }
    }
    if (importing == nullptr && !pendingImports.empty()) {
        const std::string source = pendingImports.front();
        pendingImports.pop_front();
        // Each import gets a numbered folder of its own (1, 2, ...), so two scenes with the same
        // name cannot overwrite each other.
        const std::string folder =
            (std::filesystem::path(importRoot) / std::to_string(++importsStarted)).string();
        importing = std::make_unique<ImportJob>(source, folder);
    }
}

bool Viewer::Create(std::string& problem) {
    return renderer.Create(problem);
}

// Only appends the figure: selecting it and calling ArrangeFigures is left to the caller, so
// several can be added before one arrangement.
bool Viewer::AddFigure(const std::string& filename) {
    try {
        // A script starts from the instance that play makes.
        const bool playing = options.script.empty();
        auto figure = std::make_unique<Figure>(filename, Vec3{}, playing);
        if (options.floatSkinning)
            figure->GetModel().GetRenderer()->SetSkinPrecision(KynSkinPrecision::Float);
        // These problems do not stop the load; only an exception does.
        for (const std::string& problem : figure->GetCharacter().GetProblems())
            std::cerr << problem << '\n';
        if (playing) figure->Update(0.0f);  // starts the first cycle, poses the bones
        figures.push_back(std::move(figure));
        return true;
    } catch (const std::exception& error) {
        std::cerr << "kynema-viewer: " << error.what() << '\n';
        problems.push_back(error.what());
        return false;
    }
}

// Overwrites every figure's place, including one that was moved since. Three figures with a
// spacing of 2 land at x = -2, 0 and 2, and a single one at 0.
void Viewer::ArrangeFigures() {
    // Side by side along x, as far apart as the widest is wide or most of the tallest
    // is high.
    float spacing = 0.0f;
    for (const auto& figure : figures) {
        // All are put back to the default place before measuring, so that the old arrangement does
        // not affect the new one.
        figure->SetPlace({});
        const Bounds b = figure->PoseBounds();
        if (!b.Empty())
            spacing = std::max({spacing, 0.6f * (b.max.z - b.min.z), 1.1f * (b.max.x - b.min.x)});
    }
    for (size_t i = 0; i < figures.size(); ++i)
        figures[i]->SetPlace(
            {spacing * (static_cast<float>(i) - 0.5f * (figures.size() - 1)), 0.0f, 0.0f});
    camera.SetHome(StageBounds(), Aspect());
}

// The box is stretched down to z = 0 so that the floor is in view even under a figure that hangs
// above it. Without figures it stays empty.
Bounds Viewer::StageBounds() const {
    Bounds stage;
    for (const auto& figure : figures) stage.Add(figure->PoseBounds());
    if (!stage.Empty()) stage.min.z = std::min(stage.min.z, 0.0f);
    return stage;
}

// Uses drawable pixels; a window of zero height gives 1 instead of a division by zero.
float Viewer::Aspect() const {
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window, &width, &height);
    return height > 0 ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;
}

// Entries are keyed by the figure's address and made on first use. The reference stays valid when
// other figures are added, since a std::map does not move its elements.
Viewer::FigureUi& Viewer::UiOf(const Figure& figure) {
    FigureUi& ui = figureUi[&figure];
    // The flag, not the result, marks the search as done: a figure without recognised legs is not
    // searched every frame, and legs chosen later are not overwritten.
    if (!ui.legsSearched) {
        ui.legs = FindLegs(*figure.GetModel().GetSkeleton());
        ui.legsSearched = true;
    }
    const size_t count =
        static_cast<size_t>(figure.GetCharacter().GetCoreModel()->GetCoreAnimationCount());
    // True on the first call for a figure with animations, and again if their number changes,
    // which resets all three lists together so that they stay the same length.
    if (ui.weights.size() != count) {
        ui.weights.assign(count, 0.0f);
        ui.speeds.assign(count, 1.0f);
        ui.additive.assign(count, false);
        // The cycle that a figure starts with.
        for (const auto& cycle : figure.GetModel().GetMixer()->GetCycles()) {
            const int id = cycle->GetAnimationId();
            if (id >= 0 && static_cast<size_t>(id) < count)
                ui.weights[id] = cycle->GetTargetWeight();
        }
    }
    return ui;
}

void Viewer::HandleEvent(const SDL_Event& event) {
    ImGui_ImplSDL2_ProcessEvent(&event);
    const ImGuiIO& io = ImGui::GetIO();
    switch (event.type) {
        case SDL_QUIT:
            quit = true;
            break;
        case SDL_DROPFILE:
            // A configuration or a scene dropped on the window joins the others.
            if (event.drop.file != nullptr) AddFile(event.drop.file);
            // SDL hands the dropped file's name over to the application, which must free it.
            SDL_free(event.drop.file);
            break;
        case SDL_KEYDOWN:
            if (!io.WantCaptureKeyboard)
                HandleKey(event.key.keysym.sym, (event.key.keysym.mod & KMOD_SHIFT) != 0);
            break;
        case SDL_MOUSEBUTTONDOWN:
            // Only a press outside the panels starts a drag. Motion then checks just this flag, so
            // a drag begun on the scene goes on when the pointer crosses a panel.
            dragging = !io.WantCaptureMouse;
            break;
        case SDL_MOUSEBUTTONUP:
            dragging = false;
            break;
        case SDL_MOUSEMOTION: {
            // The pointer as the window saw it move: what the joints are compared with.
            mouse[0] = static_cast<float>(event.motion.x);
            mouse[1] = static_cast<float>(event.motion.y);
            if (!dragging) break;
            const Uint32 buttons = event.motion.state;
            const bool shift = (SDL_GetModState() & KMOD_SHIFT) != 0;
            int width = 0, height = 0;
            SDL_GetWindowSize(window, &width, &height);
            // Right, middle or shift with left pans; left alone orbits. The pan test comes first
            // so that shift with left does not reach the orbit branch.
            if ((buttons & (SDL_BUTTON_RMASK | SDL_BUTTON_MMASK)) != 0 ||
                ((buttons & SDL_BUTTON_LMASK) != 0 && shift))
                camera.Pan(static_cast<float>(event.motion.xrel),
                           static_cast<float>(event.motion.yrel), static_cast<float>(height));
            else if ((buttons & SDL_BUTTON_LMASK) != 0)
                camera.Orbit(static_cast<float>(event.motion.xrel),
                             static_cast<float>(event.motion.yrel));
            break;
        }
        case SDL_MOUSEWHEEL:
            if (!io.WantCaptureMouse) camera.Zoom(static_cast<float>(event.wheel.y));
            break;
        default:
            break;
    }
}

void Viewer::HandleKey(SDL_Keycode key, bool shift) {
    switch (key) {
        case SDLK_ESCAPE:
        case SDLK_q:
            quit = true;
            break;
        case SDLK_f:
            camera.Frame(StageBounds(), Aspect());
            break;
        case SDLK_r:
            camera.Reset();
            if (shift)
                for (const auto& figure : figures) figure->ResetPlace();
            break;
        case SDLK_SPACE:
            playing = !playing;
            break;
        case SDLK_b:
            view.bones = !view.bones;
            break;
        case SDLK_w:
            view.wireframe = !view.wireframe;
            break;
        case SDLK_g:
            view.grid = !view.grid;
            break;
        case SDLK_TAB:
            panels = !panels;
            break;
        case SDLK_s:
            view.shadows = !view.shadows;
            break;
        case SDLK_c:
            view.gpuSkinning = !view.gpuSkinning;
            break;
        case SDLK_t:
            follow = !follow;
            break;
        case SDLK_i:
            feetOnFloor = !feetOnFloor;
            break;
        case SDLK_h:
        case SDLK_F1:
            help = !help;
            break;
        case SDLK_PERIOD:
        case SDLK_RIGHT:
            // Single steps work only while paused, a sixtieth of a second each.
            if (!playing) Step(1.0f / 60.0f);
            break;
        case SDLK_n:
        case SDLK_DOWN:
            // Wraps from the last figure to the first; the check for an empty list avoids a modulo
            // by zero.
            if (!figures.empty()) selected = (selected + 1) % figures.size();
            break;
        default:
            break;
    }
}

// The two arrays are paired by position, so a new entry must go into both at the same index. The
// names after the loop are compared one by one.
bool Viewer::Toggle(const std::string& name) {
    bool* flags[] = {&view.bones,   &view.wireframe, &view.grid, &view.ground,
                     &view.shadows, &panels,         &help,      &playing};
    const char* const names[] = {"bones",   "wireframe", "grid", "ground",
                                 "shadows", "panels",    "help", "play"};
    for (size_t i = 0; i < std::size(names); ++i)
        if (name == names[i]) {
            *flags[i] = !*flags[i];
            return true;
        }
    if (name == "ik") {
        feetOnFloor = !feetOnFloor;
        return true;
    }
    if (name == "follow") {
        follow = !follow;
        return true;
    }
    if (name == "cpu-skinning") {
        view.gpuSkinning = !view.gpuSkinning;
        return true;
    }
    return false;
}

// Uses window units, not drawable pixels, to match the mouse coordinates. at() throws for an index
// that is out of range.
std::vector<Vec3> Viewer::JointsOnScreen(size_t index) const {
    int width = 0, height = 0;
    SDL_GetWindowSize(window, &width, &height);
    const Mat4 viewProjection = camera.Projection(Aspect()) * camera.View();
    const Figure& figure = *figures.at(index);
    const Mat4 toScene = figure.ModelMatrix();
    std::vector<Vec3> joints;
    for (const KynBone& bone : figure.GetModel().GetSkeleton()->GetBones()) {
        const KynVector& t = bone.GetAbsoluteTranslation();
        // Maps -1..1 to the window and turns y over, since the projection's y points up. In an 800
        // x 600 window, p = (0.5, 0.5) becomes (600, 150).
        const Vec3 p = viewProjection.Project(toScene.TransformPoint({t.x, t.y, t.z}));
        joints.push_back({(p.x * 0.5f + 0.5f) * width, (0.5f - p.y * 0.5f) * height, p.z});
    }
    return joints;
}

void Viewer::SettlePanels() {
    // A window that sizes itself to its content is measured in its first frames and
    // drawn from then on; these frames go nowhere.
    for (int i = 0; i < 2; ++i) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        DrawPanels();
        ImGui::EndFrame();
    }
}

// When following, the camera's target moves by as much as the selected figure's origin did in this
// step, so an offset the user panned to is kept.
void Viewer::Step(float deltaTime) {
    const Figure* followed = selected < figures.size() ? figures[selected].get() : nullptr;
    const Vec3 before = followed != nullptr ? followed->ModelMatrix().TransformPoint({}) : Vec3{};
    for (const auto& figure : figures) figure->Update(deltaTime);
    if (follow && followed != nullptr)
        camera.pose.target =
            camera.pose.target + followed->ModelMatrix().TransformPoint({}) - before;
}

std::optional<TLegs> Viewer::GetLegs(size_t figure) {
    return UiOf(*figures.at(figure)).legs;
}

// On failure the earlier legs stay in force and the reason is kept in ui.legsProblem.
bool Viewer::SetLegs(size_t index, int leftFoot, int rightFoot) {
    Figure& figure = *figures.at(index);
    FigureUi& ui = UiOf(figure);
    std::optional<TLegs> legs =
        ChooseLegs(*figure.GetModel().GetSkeleton(), leftFoot, rightFoot, ui.legsProblem);
    if (!legs) {
        std::cerr << "kynema-viewer: " << figure.GetName() << ": " << ui.legsProblem << '\n';
        return false;
    }
    ui.legs = legs;
    ui.legsProblem.clear();
    // Clears the planted mark, so the new legs are set on the floor even if the pose does not
    // change, as while paused.
    ui.plantedGeneration = 0;
    return true;
}

void Viewer::PlantAllFeet() {
    // Set before the early return, so that switching the feet off also levels the floor.
    view.floorAngle = feetOnFloor ? Radians(floorTilt) : 0.0f;
    if (!feetOnFloor) return;
    for (const auto& figure : figures) {
        FigureUi& ui = UiOf(*figure);
        KynSkeleton& skeleton = *figure->GetModel().GetSkeleton();
        // A pose already planted is skipped; otherwise a paused figure would be planted again on
        // top of its own result each frame.
        if (!ui.legs || skeleton.GetPoseGeneration() == ui.plantedGeneration) continue;
        // The floor in the figure's own space: through the height under its origin,
        // turned about x as in the scene (the figure's heading is left out).
        const Mat4 toScene = figure->ModelMatrix();
        const Vec3 origin = toScene.TransformPoint({});
        const float unit = Length(toScene.TransformPoint({0.0f, 0.0f, 1.0f}) - origin);
        // The floor's height under the origin is divided by the figure's scale to get it in the
        // figure's units. At y = -2 and 12 degrees it is 2 * 0.213 = 0.43 in the scene, or 0.85
        // for a figure scaled by 0.5. The lower bound keeps a zero scale from dividing by zero.
        const TSlope slope{-origin.y * std::tan(view.floorAngle) / std::max(unit, 1e-6f),
                           view.floorAngle};
        PlantFeet(skeleton, *ui.legs, slope);
        // Read again after planting, so that a generation changed by PlantFeet itself does not
        // count as a new pose.
        ui.plantedGeneration = skeleton.GetPoseGeneration();
    }
}

// The feet are planted after time has moved and before the scene is drawn, so the picture shows
// the corrected pose. The panels' draw data is issued last and lies over the scene.
void Viewer::Frame(float deltaTime) {
    PollImports();
    if (playing && !clockStill) Step(deltaTime);
    PlantAllFeet();
    // A script's frame stands for itself: a panel it opened is laid out before it is
    // drawn, as a person would see it.
    if (clockStill && panels) SettlePanels();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    if (panels) DrawPanels();
    ImGui::Render();

    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window, &width, &height);
    std::vector<Figure*> shown;
    for (const auto& figure : figures) shown.push_back(figure.get());
    renderer.Render(shown, camera, width, height, view, 0);
    glViewport(0, 0, width, height);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    ++frameNumber;
}

// Call it after Frame and before the buffers are swapped, as a swap leaves the back buffer's
// content undefined.
std::vector<unsigned char> Viewer::ReadPixels(int& width, int& height) const {
    SDL_GL_GetDrawableSize(window, &width, &height);
    std::vector<unsigned char> rows(static_cast<size_t>(width) * height * 3);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // GL pads rows to 4 bytes by default: a width of 5 gives 15 bytes padded to 16, which would
    // skew the image and overrun `rows`.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
    // GL's first row is the bottom one.
    std::vector<unsigned char> flipped(rows.size());
    const size_t stride = static_cast<size_t>(width) * 3;
    for (int y = 0; y < height; ++y)
        std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(y * stride), stride,
                    flipped.begin() + static_cast<std::ptrdiff_t>((height - 1 - y) * stride));
    return flipped;
}

bool Viewer::Screenshot(const std::string& filename) const {
    int width = 0, height = 0;
    const std::vector<unsigned char> pixels = ReadPixels(width, height);
    try {
        WritePng(filename, width, height, 3, pixels);
        return true;
    } catch (const std::exception& error) {
        std::cerr << "kynema-viewer: " << error.what() << '\n';
        return false;
    }
}

}  // namespace kynview
