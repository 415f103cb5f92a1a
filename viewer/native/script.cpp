/*
 * Reads the script one line at a time and carries lines out until one of them ends the frame; the
 * next call goes on from there. Each line is offered first to the viewer's own commands and, if
 * they turn it down, to play's commands on the selected figure. The file position, the selected
 * index and the wait flag carry over between calls, while what one frame produced goes back in a
 * Step.
 */
#include "script.h"

#include <SDL2/SDL.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "app.h"
#include "kynema/kynema.h"

namespace kynview {

namespace {

// strtof stops at the first character it cannot use, so the whole word must be consumed: "1.5"
// passes, "1.5x" and an empty word do not. `value` is written even when the result is false.
bool ParseFloat(const std::string& word, float& value) {
    const char* text = word.c_str();
    char* end = nullptr;
    value = std::strtof(text, &end);
    return end != text && *end == '\0';
}

}  // namespace

Script::Script(const std::string& filename) : file(filename) {
    if (!file) throw std::runtime_error("cannot open script " + filename);
}

Script::~Script() = default;

// False makes RunFrame try the line as one of play's commands, so a viewer command with the wrong
// arguments goes that way too. An operation that fails still returns true, as the line itself was
// understood.
bool Script::RunViewerCommand(Viewer& viewer, const std::string& line, Step& step,
                              bool& endsFrame) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    std::vector<std::string> args;
    for (std::string word; words >> word;) args.push_back(word);
    float values[3] = {};
    // All three numbers are parsed before the pose is touched: "camera 30 10 x" leaves the camera
    // as it was.
    if (name == "camera" && args.size() == 3 && ParseFloat(args[0], values[0]) &&
        ParseFloat(args[1], values[1]) && ParseFloat(args[2], values[2])) {
        CameraPose& pose = viewer.GetCamera().pose;
        pose.yaw = values[0];
        pose.pitch = values[1];
        pose.distance = values[2];
        return true;
    }
    if (name == "toggle" && args.size() == 1) return viewer.Toggle(args[0]);
    if (name == "screenshot" && args.size() == 1) {
        step.screenshot = args[0];
        endsFrame = true;
        return true;
    }
    if (name == "drop" && args.size() == 1) {
        // As the window system reports a file dropped on the window: handled with the
        // next frame's events.
        SDL_Event event{};
        event.type = SDL_DROPFILE;
        // The event carries its own SDL-allocated copy because whoever handles it frees it with
        // SDL_free. If the push does not return 1, the event was not queued and the copy is freed
        // here.
        event.drop.file = SDL_strdup(args[0].c_str());
        event.drop.windowID = viewer.GetWindowId();
        if (SDL_PushEvent(&event) != 1) SDL_free(event.drop.file);
        endsFrame = true;
        return true;
    }
    if (name == "wait" && args.empty()) {
        // With no import under way the script goes straight on in the same frame.
        waiting = viewer.Importing();
        endsFrame = waiting;
        return true;
    }
    if (name == "legs" && (args.empty() || args.size() == 2)) {
        // `selected` starts at 0 unchecked, so with no figures 0 >= 0 refuses the line.
        if (selected >= viewer.GetFigures().size()) return false;
        if (args.size() == 2) {
            const KynSkeleton& skeleton = *viewer.GetFigures()[selected]->GetModel().GetSkeleton();
            int feet[2];
            for (int side = 0; side < 2; ++side) {
                char* end = nullptr;
                const long id = std::strtol(args[side].c_str(), &end, 10);
                // "12" is taken as bone id 12, but "12a" is looked up as a bone name; without a
                // core skeleton a name gives -1.
                feet[side] = end != args[side].c_str() && *end == '\0'
                                 ? static_cast<int>(id)
                                 : (skeleton.GetCoreSkeleton() != nullptr
                                        ? skeleton.GetCoreSkeleton()->GetCoreBoneId(args[side])
                                        : -1);
            }
            if (!viewer.SetLegs(selected, feet[0], feet[1])) {
                std::cerr << "line " << lineNumber << ": legs failed\n";
                viewerFailed = true;
            }
            return true;
        }
        const std::optional<TLegs> legs = viewer.GetLegs(selected);
        if (legs)
            std::cout << "{\"legs\":[" << legs->feet[0] << ',' << legs->feet[1]
                      << "],\"hips\":" << legs->hips << "}" << std::endl;
        else
            std::cout << "{\"legs\":null}" << std::endl;
        return true;
    }
    if (name == "select" && args.size() == 1) {
        char* end = nullptr;
        const long index = std::strtol(args[0].c_str(), &end, 10);
        if (end == args[0].c_str() || *end != '\0' || index < 0 ||
            static_cast<size_t>(index) >= viewer.GetFigures().size())
            return false;
        selected = static_cast<size_t>(index);
        return true;
    }
    if (name == "joints" && args.empty()) {
        if (selected >= viewer.GetFigures().size()) return false;
        std::cout << "{\"joints\":[";
        const std::vector<Vec3> joints = viewer.JointsOnScreen(selected);
        for (size_t i = 0; i < joints.size(); ++i)
            std::cout << (i > 0 ? "," : "") << '[' << joints[i].x << ',' << joints[i].y << ']';
        std::cout << "]}" << std::endl;
        return true;
    }
    return false;
}

// Figures that were never sent a play command have no entry here.
bool Script::AnyFailed() const {
    if (viewerFailed) return true;
    for (const auto& [figure, slot] : commands)
        if (slot->AnyFailed()) return true;
    return false;
}

Script::Step Script::RunFrame(Viewer& viewer) {
    Step step;
    // No line is read while imports run; the frame that finds them finished carries on with the
    // script.
    if (waiting) {
        waiting = viewer.Importing();
        if (waiting) return step;
    }
    std::string line;
    while (std::getline(file, line)) {
        // Blank lines and # comments count too, so messages match the file's numbering.
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        bool endsFrame = false;
        if (RunViewerCommand(viewer, line, step, endsFrame)) {
            if (endsFrame) return step;
            continue;
        }
        using Result = kyntool::PlayCommands::Result;
        Result result = Result::Unknown;
        if (selected < viewer.GetFigures().size()) {
            Figure& figure = *viewer.GetFigures()[selected];
            // Made at the figure's first play command and kept, so selecting another figure and
            // coming back finds the same PlayCommands.
            auto& slot = commands[selected];
            if (!slot)
                slot = std::make_unique<kyntool::PlayCommands>(figure.GetCharacter(),
                                                               figure.GetModel());
            result = slot->RunLine(line, lineNumber);
        }
        if (result == Result::Unknown) {
            std::cerr << "line " << lineNumber
                      << ": unknown command or bad arguments: " << kyntool::Shown(line) << '\n';
            step.failed = step.ended = true;
            return step;
        }
        // The search is only a quick filter: the first word must be exactly `update`, so a line
        // with it elsewhere does not end the frame.
        if (result == Result::Ran && line.find("update") != std::string::npos) {
            std::istringstream words(line);
            std::string name;
            if (words >> name && name == "update") return step;
        }
    }
    step.ended = true;
    return step;
}

}  // namespace kynview
