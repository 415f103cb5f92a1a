// The commands of play that go beyond the mixer's blend, clear and action:
// playback control, events, root motion, masks, additive layers and the
// steps after the pose pass (IK, look-at). play.cpp hands every command it
// does not know to Run and calls AfterUpdate after each update.
#pragma once

#include <functional>
#include <string>
#include <vector>

class KynModel;

namespace kyntool {

class PlayControl {
  public:
    // The id of an animation given by number or name, -1 for none.
    using AnimationLookup = std::function<int(const std::string&)>;

    PlayControl(KynModel& model, AnimationLookup animationId);

    // Runs command `name` with its arguments. False for a command that is
    // not one of these or bad arguments; a command whose operation fails is
    // noted on stderr with its line number and counts as run.
    bool Run(const std::string& name, const std::vector<std::string>& args, int lineNumber);
    // The steps that follow every model Update.
    void AfterUpdate();

  private:
    KynModel& model;
    AnimationLookup animationId;
};

}  // namespace kyntool
