// SPDX-License-Identifier: MIT
// --script FILE: kynema-tool play's command language (playcommands.h) on the figures of
// the viewer, plus the viewer's own commands:
//
//   camera YAW PITCH DISTANCE   the orbit camera's angles (degrees) and distance
//   toggle NAME                 bones, wireframe, grid, ground, shadows, panels, help,
//                               play, cpu-skinning, follow, ik (the tilted floor)
//   screenshot FILE             draws the frame and writes it as a PNG
//   drop FILE                   FILE dropped on the window (with the next frame's events)
//   wait                        frames go by until the scenes dropped are imported
//   legs [LEFT RIGHT]           chooses the selected figure's legs by their feet (ids or
//                               names); without arguments one JSON line,
//                               {"legs":[left,right],"hips":id} or {"legs":null}
//   select INDEX                later commands drive figure INDEX (0, the first, at start)
//   joints                      one JSON line: the selected figure's joints in the window,
//                               {"joints":[[x,y],...]} in pixels from the top left, by bone id
//
// A line whose operation fails is noted on stderr, the script goes on, and the viewer
// exits with status 1; an unknown command or bad arguments end it with status 2.
// While a script runs, the viewer's clock stands still: only `update` moves time, so a
// script gives the poses that play gives for the same commands. Each `update` and each
// `screenshot` ends a frame: the lines up to it run, then the frame is drawn.
#pragma once

#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "playcommands.h"

namespace kynview {

class Viewer;

class Script {
  public:
    // Throws std::runtime_error when the file does not open.
    explicit Script(const std::string& filename);
    ~Script();

    struct Step {
        bool ended = false;      // the file is done
        bool failed = false;     // an unknown command or bad arguments (on stderr)
        std::string screenshot;  // to be written once the frame is drawn
    };
    // Runs the lines of the next frame.
    Step RunFrame(Viewer& viewer);
    // Whether a line's operation failed (noted on stderr, the script going on).
    bool AnyFailed() const;

  private:
    // False for an unknown command or bad arguments.
    bool RunViewerCommand(Viewer& viewer, const std::string& line, Step& step, bool& endsFrame);

    std::ifstream file;
    int lineNumber = 0;
    size_t selected = 0;
    bool waiting = false;       // for imports to finish
    bool viewerFailed = false;  // a viewer command's operation
    std::map<size_t, std::unique_ptr<kyntool::PlayCommands>> commands;  // per figure
};

}  // namespace kynview
