// SPDX-License-Identifier: MIT
// The commands of play that go beyond the mixer's blend, clear and action:
// playback control, events, root motion, masks, additive layers and the
// steps after the pose pass (IK, look-at). play.cpp hands every command it
// does not know to Run and calls AfterUpdate after each update.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kynema/math.h"

class KynModel;

namespace kyntool {

// The lines of a script whose operation failed: each is noted on stderr as
// "line N: COMMAND failed: REASON", the script goes on, and play exits 1 at
// its end when there was one.
class PlayFailures {
  public:
    void Note(int lineNumber, const std::string& command, const std::string& reason);
    bool Any() const { return any; }

  private:
    bool any = false;
};

// "" for a number given as `word` that is finite, else the reason to refuse it.
std::string NotFinite(const std::string& word, float value);

class PlayControl {
  public:
    // The id of an animation given by number or name, -1 for none.
    using AnimationLookup = std::function<int(const std::string&)>;

    PlayControl(KynModel& model, AnimationLookup animationId, PlayFailures& failures);

    // Runs command `name` with its arguments. False for a command that is
    // not one of these or bad arguments; a command whose operation fails is
    // noted in the failures and counts as run.
    bool Run(const std::string& name, const std::vector<std::string>& args, int lineNumber);
    // The steps that follow every model Update, the update on line lineNumber.
    void AfterUpdate(int lineNumber);

  private:
    // The steps of ik and lookat, run in the order they were set.
    struct Step {
        bool lookAt;
        int boneId;
        std::string bone;  // as the command named it
        KynVector target;
        KynVector pole;  // ik
        KynVector axis;  // lookat: the bone's own direction, toward its first child
        float limit;     // lookat
    };
    // Sets or, with `off`, ends the step of that kind on that bone.
    void SetStep(const Step& step, bool off);

    KynModel& model;
    AnimationLookup animationId;
    PlayFailures& failures;
    std::vector<Step> steps;
};

}  // namespace kyntool
