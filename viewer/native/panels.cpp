// The viewer's panels: what each shows and which library call each control makes.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app.h"
#include "kynema/kynema.h"

namespace kynview {

namespace {

// Every key of the window, for the help panel.
const char* const kKeys[][2] = {
    {"left drag", "orbit"},
    {"right or middle drag, shift + left drag", "pan"},
    {"wheel", "zoom"},
    {"f", "frame the characters"},
    {"r", "reset the camera (shift: the characters' places too)"},
    {"space", "play / pause"},
    {". or right arrow", "step one frame while paused"},
    {"n or down arrow", "select the next character"},
    {"b", "bones and joints (names on hover)"},
    {"w", "wireframe over the mesh"},
    {"g", "grid"},
    {"s", "shadows"},
    {"c", "GPU / CPU skinning"},
    {"t", "follow the selected character"},
    {"i", "tilt the floor and stand the feet on it (IK)"},
    {"tab", "show / hide the panels"},
    {"h or F1", "this help"},
    {"q or escape", "quit"},
};

// The core animation's name as the configuration gave it, or its id.
std::string AnimationName(const Figure& figure, int id) {
    const KynCharacter& character = figure.GetCharacter();
    const std::vector<int>& ids = character.GetAnimationIds();
    // Ids and names are parallel lists, so the position of the id is also that of its name. An id
    // the configuration doesn't list falls through to the numbered label.
    for (size_t line = 0; line < ids.size(); ++line)
        if (ids[line] == id) return character.GetAnimationNames()[line];
    return "animation " + std::to_string(id);
}

// Where the animation is in its own time: a synchronized cycle is at the shared
// clock's phase.
float TimeOf(const KynMixer& mixer, const KynAnimation& animation) {
    const float duration = animation.GetCoreAnimation()->duration;
    // At 0.5 s of a 2 s shared cycle the phase is 0.25, so a 1.2 s animation is shown at 0.3 s.
    // The test for a positive cycle duration prevents a division by zero.
    if (animation.GetState() == KynAnimationState::Synchronized && mixer.GetCycleDuration() > 0.0f)
        return mixer.GetCycleTime() / mixer.GetCycleDuration() * duration;
    return animation.GetTime();
}

// Cycles are searched before actions, so an animation playing as both is reported as its cycle.
// The mixer keeps ownership of the result; callers look it up again each frame rather than store
// it.
const KynAnimation* Playing(const KynMixer& mixer, int id) {
    for (const auto& cycle : mixer.GetCycles())
        if (cycle->GetAnimationId() == id) return cycle.get();
    for (const auto& action : mixer.GetActions())
        if (action->GetAnimationId() == id) return action.get();
    return nullptr;
}

}  // namespace

// Draws the interface for one frame. The selected figure and its settings are looked up once at
// the top and handed to the panels. Both pointers are null together when nothing is selected, so a
// test of the figure also covers `ui`.
void Viewer::DrawPanels() {
    const ImGuiIO& io = ImGui::GetIO();
    const float margin = 8.0f;
    // A quarter or so of the window, but at least 300 pixels: a width of 1280 gives about 307, and
    // anything below 1250 gets the minimum.
    const float column = std::max(300.0f, io.DisplaySize.x * 0.24f);
    Figure* figure = selected < figures.size() ? figures[selected].get() : nullptr;
    FigureUi* ui = figure != nullptr ? &UiOf(*figure) : nullptr;

    // FirstUseEver sets only the starting place and size, so the user can move and resize this
    // panel afterwards.
    ImGui::SetNextWindowPos(ImVec2(margin, margin), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(column, io.DisplaySize.y * 0.6f), ImGuiCond_FirstUseEver);
    ImGui::Begin("Characters");
    CharactersPanel();
    if (figure != nullptr) {
        if (ImGui::CollapsingHeader("Animations", ImGuiTreeNodeFlags_DefaultOpen))
            AnimationsPanel(*figure, *ui);
        if (ImGui::CollapsingHeader("Layers")) LayersPanel(*figure, *ui);
    }
    // ImGui needs End for every Begin, even when the window is collapsed, so it stands outside the
    // test for a figure.
    ImGui::End();

    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x - column - margin, margin),
                            ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(column, 0), ImGuiCond_FirstUseEver);
    ImGui::Begin("View", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::PushItemWidth(column * 0.5f);
    ViewPanel(figure, ui);
    ImGui::PopItemWidth();
    if (ImGui::CollapsingHeader("Stats", ImGuiTreeNodeFlags_DefaultOpen)) StatsPanel();
    ImGui::End();

    if (figure != nullptr) {
        // The gap between the two columns with four margins, capped at 60% of the window. At 1280
        // pixels that is about 634. At 800 the gap is only 168, so the uses below raise it to 200
        // and the timeline reaches under the side panels' columns.
        const float width =
            std::min(io.DisplaySize.x - 2 * column - 4 * margin, io.DisplaySize.x * 0.6f);
        // Along the bottom edge, between the side panels, whatever the window's size.
        const float height = ImGui::GetFrameHeight() * 2.0f + ImGui::GetStyle().ItemSpacing.y +
                             ImGui::GetFontSize() + 4.0f * ImGui::GetStyle().WindowPadding.y;
        // Set on each frame, unlike the side panels, so the timeline stays at the bottom edge when
        // the window is resized. The position uses the same minimum width as the size to keep it
        // centred.
        ImGui::SetNextWindowPos(ImVec2((io.DisplaySize.x - std::max(width, 200.0f)) * 0.5f,
                                       io.DisplaySize.y - margin - height),
                                ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(std::max(width, 200.0f), height), ImGuiCond_Always);
        ImGui::Begin("Timeline", nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove);
        TimelinePanel(*figure, *ui);
        ImGui::End();
    }
    // Shown only while the tilted floor is on and this figure has no legs yet; once `legs` holds a
    // value the panel disappears by itself.
    if (figure != nullptr && feetOnFloor && !ui->legs) LegsPanel(*figure, *ui);
    if (help) HelpPanel();
    HoverJoint();
}

void Viewer::StatsPanel() {
    const FrameStats& stats = renderer.GetStats();
    ImGui::Text("frame %ld", frameNumber);
    ImGui::Text("bones %d   vertices %d   faces %d", stats.bones, stats.vertices, stats.faces);
    ImGui::Text("skinning %.2f ms   draw %.2f ms", stats.skinMilliseconds, stats.drawMilliseconds);
    ImGui::Text("submeshes: %d in the shader, %d by the library", stats.gpuSubmeshes,
                stats.cpuSubmeshes);
    ImGui::TextDisabled("h: help");
}

void Viewer::CharactersPanel() {
    for (size_t i = 0; i < figures.size(); ++i) {
        // The index serves as the ImGui id, so two characters with the same name remain separate
        // entries.
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(figures[i]->GetName().c_str(), i == selected)) selected = i;
        ImGui::PopID();
    }
    // A negative width leaves that many pixels free at the right edge, here for the Open button.
    ImGui::SetNextItemWidth(-70.0f);
    const bool entered =
        ImGui::InputTextWithHint("##open", "character.cfg or a scene file", openName,
                                 sizeof openName, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine();
    // The button is drawn first in the test, so it appears whether or not Enter was pressed. An
    // empty field does nothing, and the field is emptied after each attempt, including one that
    // fails.
    if ((ImGui::Button("Open") || entered) && openName[0] != '\0') {
        AddFile(openName);
        openName[0] = '\0';
    }
    if (importing != nullptr) {
        // For a source /tmp/fox.glb in the stage "mesh" the bar reads "importing fox.glb: mesh".
        // The stage comes as a copy made under the job's lock, because the import thread may
        // change it meanwhile.
        const std::string label =
            "importing " + std::filesystem::path(importing->GetSource()).filename().string() +
            ": " + importing->GetStage();
        ImGui::ProgressBar(importing->GetProgress(), ImVec2(-1, 0), label.c_str());
        if (!pendingImports.empty()) ImGui::TextDisabled("%zu more waiting", pendingImports.size());
    }
    for (const std::string& problem : problems)
        ImGui::TextColored(ImVec4(1.0f, 0.55f, 0.45f, 1.0f), "%s", problem.c_str());
}

// One row per animation id. `weights`, `speeds` and the mixer are all addressed by that id, so the
// two lists must stay the same length. The fades set at the top apply to the next control used,
// not to blends already started.
void Viewer::AnimationsPanel(Figure& figure, FigureUi& ui) {
    KynMixer& mixer = *figure.GetModel().GetMixer();
    ImGui::SliderFloat("fade in (s)", &ui.fadeIn, 0.0f, 2.0f, "%.2f");
    ImGui::SliderFloat("fade out (s)", &ui.fadeOut, 0.0f, 2.0f, "%.2f");
    if (ImGui::BeginTable("animations", 4, ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn("name");
        ImGui::TableSetupColumn("cycle weight");
        ImGui::TableSetupColumn("speed");
        ImGui::TableSetupColumn("action");
        ImGui::TableHeadersRow();
        for (size_t id = 0; id < ui.weights.size(); ++id) {
            const int animation = static_cast<int>(id);
            ImGui::PushID(animation);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            // Bright for an animation playing as a cycle or as an action, grey otherwise.
            const bool active = Playing(mixer, animation) != nullptr;
            ImGui::TextColored(active ? ImVec4(1, 1, 1, 1) : ImVec4(0.6f, 0.6f, 0.6f, 1), "%s",
                               AnimationName(figure, animation).c_str());
            ImGui::TableNextColumn();
            ImGui::SetNextItemWidth(-1);
            // A cycle loops; its weight fades to the slider's value over the fade-in.
            const KynAnimationCycle* cycle = mixer.GetSlot(animation);
            // Read back from the mixer each frame, so changes made elsewhere show up here. It is
            // the target weight, not the momentary one; with the latter the slider would crawl
            // along during a fade.
            ui.weights[id] = cycle != nullptr ? cycle->GetTargetWeight() : 0.0f;
            if (ImGui::SliderFloat("##weight", &ui.weights[id], 0.0f, 1.0f, "%.2f")) {
                mixer.BlendCycle(animation, ui.weights[id], ui.fadeIn);
                // The timeline turns to the animation just raised. Lowering a weight to 0 leaves
                // the timeline's choice as it was.
                if (ui.weights[id] > 0.0f) ui.timelineAnimation = animation;
            }
            ImGui::TableNextColumn();
            ImGui::SetNextItemWidth(-1);
            // Negative speeds are allowed. The value shown is the panel's own and isn't read back
            // from the mixer, so a speed set elsewhere must be stored in `speeds` as well.
            if (ImGui::SliderFloat("##speed", &ui.speeds[id], -2.0f, 3.0f, "%.2fx"))
                mixer.SetSpeed(animation, ui.speeds[id]);
            ImGui::TableNextColumn();
            // An action plays once, over the cycles, with the two fades.
            if (ImGui::SmallButton("play once")) {
                mixer.ExecuteAction(animation, ui.fadeIn, ui.fadeOut);
                ui.timelineAnimation = animation;
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
}

void Viewer::TimelinePanel(Figure& figure, FigureUi& ui) {
    KynMixer& mixer = *figure.GetModel().GetMixer();
    if (ImGui::Button(playing ? "Pause" : "Play")) playing = !playing;
    ImGui::SameLine();
    // The button stays visible during playback, but a click counts only when paused. It advances
    // by a 60th of a second.
    if (ImGui::Button("Step") && !playing) Step(1.0f / 60.0f);
    // The chosen animation may have ended since the last frame, as an action does after one run.
    // The timeline then falls back to the first cycle, or to -1 when there are no cycles.
    if (ui.timelineAnimation < 0 || Playing(mixer, ui.timelineAnimation) == nullptr) {
        ui.timelineAnimation = -1;
        if (!mixer.GetCycles().empty())
            ui.timelineAnimation = mixer.GetCycles().front()->GetAnimationId();
    }
    const KynAnimation* animation =
        ui.timelineAnimation >= 0 ? Playing(mixer, ui.timelineAnimation) : nullptr;
    if (animation == nullptr) {
        ImGui::SameLine();
        ImGui::TextDisabled("nothing playing");
        return;
    }
    const KynCoreAnimation& core = *animation->GetCoreAnimation();
    ImGui::SameLine();
    // A local copy for the slider to edit; the mixer's time changes only through Seek below.
    float time = TimeOf(mixer, *animation);
    ImGui::Text("%s  %.2f / %.2f s", AnimationName(figure, ui.timelineAnimation).c_str(), time,
                core.duration);
    // Scrubbing seeks: the pose follows the slider, paused or not.
    ImGui::SetNextItemWidth(-1);
    // Taken before the slider is drawn, since drawing it moves the cursor. The marker ticks below
    // need the slider's own corner and width.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    // The lower limit of a millisecond keeps the slider's range from being empty for an animation
    // of zero length.
    if (ImGui::SliderFloat("##time", &time, 0.0f, std::max(core.duration, 1e-3f), "%.3f s")) {
        mixer.Seek(ui.timelineAnimation, time);
        // An update by zero seconds recomputes the model at the sought time without advancing it.
        figure.GetModel().Update(0.0f);
    }
    // The markers as ticks over the slider.
    ImDrawList& draw = *ImGui::GetWindowDrawList();
    const float height = ImGui::GetFrameHeight();
    for (const KynCoreMarker& marker : core.GetMarkers()) {
        // A zero duration would divide by zero in the next line, so no ticks are drawn.
        if (core.duration <= 0.0f) break;
        // On a slider 400 pixels wide, a marker at 0.3 s of 1.2 s lands 100 pixels from its left
        // edge. The clamp holds a marker outside the animation's time at the nearer end.
        const float x = at.x + width * std::clamp(marker.time / core.duration, 0.0f, 1.0f);
        draw.AddLine(ImVec2(x, at.y), ImVec2(x, at.y + height * 0.35f), IM_COL32(255, 200, 80, 255),
                     2.0f);
        // The hover area is 8 pixels wide and as tall as the slider, because the 2 pixel tick
        // alone would be hard to hit.
        if (ImGui::IsMouseHoveringRect(ImVec2(x - 4, at.y), ImVec2(x + 4, at.y + height)))
            ImGui::SetTooltip("%s at %.3f s", marker.name.c_str(), marker.time);
    }
}

void Viewer::LayersPanel(Figure& figure, FigureUi& ui) {
    KynModel& model = figure.GetModel();
    KynMixer& mixer = *model.GetMixer();
    const KynSkeleton& skeleton = *model.GetSkeleton();
    const KynCoreSkeleton* core = skeleton.GetCoreSkeleton();
    // Must come before the clamps: with an empty list their upper limit would be -1, below the
    // lower one, which std::clamp doesn't allow.
    if (ui.weights.empty() || core == nullptr || skeleton.GetBoneCount() == 0) {
        ImGui::TextDisabled("no animations or bones");
        return;
    }
    // Brings choices that no longer fit back into range before they are used as indices.
    ui.maskAnimation = std::clamp(ui.maskAnimation, 0, static_cast<int>(ui.weights.size()) - 1);
    ui.maskBone = std::clamp(ui.maskBone, 0, skeleton.GetBoneCount() - 1);
    if (ImGui::BeginCombo("animation", AnimationName(figure, ui.maskAnimation).c_str())) {
        for (int id = 0; id < static_cast<int>(ui.weights.size()); ++id)
            if (ImGui::Selectable(AnimationName(figure, id).c_str(), id == ui.maskAnimation))
                ui.maskAnimation = id;
        ImGui::EndCombo();
    }
    if (ImGui::BeginCombo("bone", core->GetCoreBone(ui.maskBone)->name.c_str())) {
        for (int id = 0; id < skeleton.GetBoneCount(); ++id)
            if (ImGui::Selectable(core->GetCoreBone(id)->name.c_str(), id == ui.maskBone))
                ui.maskBone = id;
        ImGui::EndCombo();
    }
    ImGui::SliderFloat("mask weight", &ui.maskWeight, 0.0f, 1.0f, "%.2f");
    // The mixer is called only on a click, since the button is tested first. A false result means
    // the mask wasn't set, and the message goes to the list that the Characters panel shows.
    if (ImGui::Button("Set mask") &&
        !mixer.SetBoneWeight(ui.maskAnimation, ui.maskBone, ui.maskWeight))
        problems.push_back(AnimationName(figure, ui.maskAnimation) +
                           ": a mask needs the animation playing");
    ImGui::Separator();
    // An additive cycle adds its difference from its first pose on top of the rest.
    for (int id = 0; id < static_cast<int>(ui.weights.size()); ++id) {
        // The checkbox edits a copy, and `additive` changes only when the mixer accepts the
        // request. After a refusal the box therefore returns to its former state on the next
        // frame.
        bool additive = ui.additive[id];
        ImGui::PushID(id);
        if (ImGui::Checkbox(("additive " + AnimationName(figure, id)).c_str(), &additive)) {
            if (additive && mixer.BlendAdditiveCycle(id, 1.0f, ui.fadeIn)) ui.additive[id] = true;
            // Clearing the box fades the cycle to weight 0 over the fade-out time; it doesn't turn
            // into a plain cycle at full weight.
            if (!additive && mixer.BlendCycle(id, 0.0f, ui.fadeOut)) ui.additive[id] = false;
            if (additive && !ui.additive[id])
                problems.push_back(AnimationName(figure, id) +
                                   " plays as a plain cycle: clear it first");
        }
        ImGui::PopID();
    }
}

// The first part controls the whole view and works without a figure. The controls after the null
// test use both pointers, so the caller passes both or neither.
void Viewer::ViewPanel(Figure* figure, FigureUi* ui) {
    ImGui::Checkbox("bones (b)", &view.bones);
    ImGui::SameLine();
    ImGui::Checkbox("wireframe (w)", &view.wireframe);
    ImGui::Checkbox("grid (g)", &view.grid);
    ImGui::SameLine();
    ImGui::Checkbox("ground", &view.ground);
    ImGui::SameLine();
    ImGui::Checkbox("shadows (s)", &view.shadows);
    ImGui::Checkbox("GPU skinning (c)", &view.gpuSkinning);
    ImGui::SameLine();
    ImGui::Checkbox("follow (t)", &follow);
    if (ImGui::Button("Frame (f)")) camera.Frame(StageBounds(), Aspect());
    ImGui::SameLine();
    if (ImGui::Button("Reset (r)")) camera.Reset();
    ImGui::Checkbox("feet on a tilted floor (i)", &feetOnFloor);
    if (feetOnFloor) ImGui::SliderFloat("floor tilt", &floorTilt, -20.0f, 20.0f, "%.1f deg");
    if (figure == nullptr) return;
    ImGui::Separator();
    ImGui::Text("%s", figure->GetName().c_str());
    if (ImGui::SliderFloat("level of detail", &ui->lod, 0.0f, 1.0f, "%.2f"))
        figure->GetModel().GetRenderer()->SetLodLevel(ui->lod);
    // The order must match the values of RootMotion, because the combo's index is cast to the enum
    // and back. A new mode needs its entry at the same position, and the count passed to Combo
    // must grow too.
    const char* const modes[] = {"in place", "travel", "off"};
    int mode = static_cast<int>(figure->GetRootMotion());
    if (ImGui::Combo("root motion", &mode, modes, 3)) {
        figure->SetRootMotion(static_cast<RootMotion>(mode));
        // Leaving "travel" puts the figure back in its place, since it may have walked away from
        // it.
        if (figure->GetRootMotion() != RootMotion::Travel) figure->ResetPlace();
    }
}

void Viewer::LegsPanel(Figure& figure, FigureUi& ui) {
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.35f),
                            ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::Begin("Legs", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::Text("No foot bones of %s have names I know.", figure.GetName().c_str());
    ImGui::TextUnformatted("Choose each foot: its parent is the knee, its grandparent the hip.");
    const KynSkeleton& skeleton = *figure.GetModel().GetSkeleton();
    const KynCoreSkeleton* core = skeleton.GetCoreSkeleton();
    const char* const sides[] = {"left foot", "right foot"};
    for (int side = 0; side < 2; ++side) {
        // An id without a bone, as before any choice, gives an empty preview instead of an invalid
        // lookup.
        const int chosen = ui.chooseFeet[side];
        const char* shown =
            skeleton.GetBone(chosen) != nullptr ? core->GetCoreBone(chosen)->name.c_str() : "";
        if (ImGui::BeginCombo(sides[side], shown)) {
            for (int id = 0; id < skeleton.GetBoneCount(); ++id) {
                // Bone names may repeat, so the id keeps the entries apart.
                ImGui::PushID(id);
                if (ImGui::Selectable(core->GetCoreBone(id)->name.c_str(), id == chosen))
                    ui.chooseFeet[side] = id;
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    }
    // The choices take effect only here, so a half-made selection changes nothing. The figure is
    // passed by its index, `selected`, rather than by the reference used above.
    if (ImGui::Button("Use these legs")) SetLegs(selected, ui.chooseFeet[0], ui.chooseFeet[1]);
    if (!ui.legsProblem.empty())
        ImGui::TextColored(ImVec4(1.0f, 0.55f, 0.45f, 1.0f), "%s", ui.legsProblem.c_str());
    ImGui::End();
}

void Viewer::HelpPanel() {
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f),
                            ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // ImGui clears `help` through this pointer when the window's close button is clicked, so the
    // panel isn't drawn on the next frame.
    ImGui::Begin("Help", &help, ImGuiWindowFlags_AlwaysAutoResize);
    if (ImGui::BeginTable("keys", 2)) {
        for (const auto& key : kKeys) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextColored(ImVec4(1.0f, 0.85f, 0.4f, 1.0f), "%s", key[0]);
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(key[1]);
        }
        ImGui::EndTable();
    }
    ImGui::TextDisabled("Drop a .cfg, or a scene the importer reads, on the window to open it.");
    ImGui::End();
}

// Finds the joint nearest the pointer over all figures, records it in `view` for highlighting and
// labels it. Positions in each joint list double as bone ids.
void Viewer::HoverJoint() {
    // Cleared before the early returns, so hiding the bones or moving onto a panel also drops the
    // last highlight.
    view.highlightFigure = view.highlightBone = -1;
    if (!view.bones || ImGui::GetIO().WantCaptureMouse) return;
    // The starting value doubles as the reach: a joint must lie less than 9 pixels away. Offsets
    // of 5 and 6 give 61, below 81, and the next joint must then beat 61. On a tie the earlier
    // joint stays.
    float best = 9.0f * 9.0f;  // pixels, squared
    for (size_t f = 0; f < figures.size(); ++f) {
        const std::vector<Vec3> joints = JointsOnScreen(f);
        for (size_t b = 0; b < joints.size(); ++b) {
            const float dx = joints[b].x - mouse[0], dy = joints[b].y - mouse[1];
            if (joints[b].z < 1.0f && dx * dx + dy * dy < best) {
                best = dx * dx + dy * dy;
                view.highlightFigure = static_cast<int>(f);
                view.highlightBone = static_cast<int>(b);
            }
        }
    }
    if (view.highlightBone < 0) return;
    const KynCoreSkeleton* core =
        figures[view.highlightFigure]->GetModel().GetSkeleton()->GetCoreSkeleton();
    // The name beside the joint itself, where the eye already is.
    const std::string label = core->GetCoreBone(view.highlightBone)->name + " (bone " +
                              std::to_string(view.highlightBone) + ")";
    const Vec3 joint = JointsOnScreen(view.highlightFigure)[view.highlightBone];
    // Twelve pixels to the right of the joint and half a line up, so the text is centred on it
    // vertically.
    const ImVec2 at(joint.x + 12.0f, joint.y - ImGui::GetFontSize() * 0.5f);
    const ImVec2 size = ImGui::CalcTextSize(label.c_str());
    ImDrawList& draw = *ImGui::GetForegroundDrawList();
    // The background goes first, because later calls on the same draw list paint over earlier
    // ones. It extends 4 pixels beyond the text at the sides and 2 above and below.
    draw.AddRectFilled(ImVec2(at.x - 4, at.y - 2), ImVec2(at.x + size.x + 4, at.y + size.y + 2),
                       IM_COL32(20, 22, 28, 220), 3.0f);
    draw.AddText(at, IM_COL32(255, 230, 160, 255), label.c_str());
}

}  // namespace kynview
