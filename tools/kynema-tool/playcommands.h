// SPDX-License-Identifier: MIT
// The command language of play, for any program that drives one character's instance
// with it (kynema-tool play reads it from stdin, kynema-viewer from its --script
// file). JSON goes to stdout, a failed operation is noted on stderr with its line number.
//
// One command per line; blank lines and lines starting with '#' are skipped:
//   blend ID WEIGHT DELAY      mixer BlendCycle
//   clear ID DELAY             mixer ClearCycle
//   action ID FADEIN FADEOUT   mixer ExecuteAction
//   update DT                  model Update
//   lod LEVEL                  renderer SetLodLevel
//   materialset ID             model SetMaterialSet
//   rest                       skeleton SetRestPose
//   bones | mesh | mixer       one JSON line each on stdout
//   | curves
// and the commands of playcontrol.h.
// An animation ID is a number or the name of an animation line's file
// without its extension ("walk" for animation=walk.kaf). A command whose
// operation fails (an unknown animation, a number that is not finite, say)
// is noted on stderr with the reason and the script goes on; AnyFailed tells
// afterwards.
#pragma once

#include <string>

#include "playcontrol.h"

class KynCharacter;
class KynModel;

namespace kyntool {

class PlayCommands {
  public:
    enum class Result {
        Skipped,  // a blank line or a '#' comment
        Ran,      // run, or noted on stderr when its operation failed
        Unknown,  // an unknown command or bad arguments: nothing was done
    };

    // Both must outlive the commands.
    PlayCommands(const KynCharacter& character, KynModel& model);

    // Runs one script line (a trailing CR is dropped).
    Result RunLine(const std::string& line, int lineNumber);
    // Whether a line's operation failed so far.
    bool AnyFailed() const { return failures.Any(); }

  private:
    const KynCharacter& character;
    KynModel& model;
    PlayFailures failures;
    PlayControl control;
};

// A script line as echoed in a message: at most 200 bytes of it, cut before
// a character rather than inside one, and "..." where it was cut.
std::string Shown(const std::string& line);

}  // namespace kyntool
