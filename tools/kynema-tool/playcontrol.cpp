/*
 * Runs the commands that steer playback, root motion, markers and bone corrections on one model,
 * and repeats the corrections after each update. Run matches a command by name, argument count and
 * readable numbers, performs it, and notes a refusal with the likeliest reason through the shared
 * PlayFailures. The ik and lookat commands turn no bone themselves: they store a step through
 * SetStep, and AfterUpdate applies the stored steps in order. A caller must therefore call
 * AfterUpdate after the model's update, or the steps have no effect on the pose.
 */
#include "playcontrol.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <iostream>

#include "json.h"
#include "kynema/kynema.h"

namespace kyntool {
namespace {

// Accepts "nan" and "inf" so that the operation can be refused with a reason instead of the line
// being unknown.
bool ParseFloat(const std::string& word, float& value) {
    const char* text = word.c_str();
    char* end = nullptr;
    value = std::strtof(text, &end);
    return end != text && *end == '\0';
}

// A bone given by id or name, -1 for none.
int BoneId(const KynModel& model, const std::string& word) {
    // A wholly numeric word is an id and never a name: with 20 bones "19" gives 19, "20" and "-1"
    // give -1, and "19a" is looked up as a name.
    char* end = nullptr;
    const long id = std::strtol(word.c_str(), &end, 10);
    if (end != word.c_str() && *end == '\0')
        return id >= 0 && id < model.GetSkeleton()->GetBoneCount() ? static_cast<int>(id) : -1;
    const KynCoreSkeleton* core = model.GetSkeleton()->GetCoreSkeleton();
    return core != nullptr ? core->GetCoreBoneId(word) : -1;
}

// Whether the bone ends a chain of three bones.
bool HasGrandparent(const KynModel& model, int boneId) {
    const KynSkeleton& skeleton = *model.GetSkeleton();
    const KynBone* bone = skeleton.GetBone(boneId);
    // In a chain 0, 1, 2 from the root, bone 2 climbs to 1 and then to 0 and passes; bone 1
    // reaches 0 and then the parent id -1, which makes it null.
    for (int up = 0; up < 2 && bone != nullptr; ++up)
        bone = bone->GetCoreBone()->parentId == -1
                   ? nullptr
                   : skeleton.GetBone(bone->GetCoreBone()->parentId);
    return bone != nullptr;
}

// The first reason that is not "": why an operation failed, the likeliest
// cause first.
std::string Why(std::initializer_list<std::string> reasons) {
    for (const std::string& reason : reasons)
        if (!reason.empty()) return reason;
    return "";
}

// Empty for every id from 0 up, so an unknown number such as 99 falls through to the next reason
// in the list.
std::string NoAnimation(const std::string& word, int id) {
    return id < 0 ? "no animation '" + word + "'" : "";
}

std::string NoBone(const std::string& word, int id) {
    return id < 0 ? "no bone '" + word + "'" : "";
}

std::string NotPlaying(int id) {
    return "animation " + std::to_string(id) + " is not playing";
}

// The reason to refuse the first of args[first], args[first + 1], ... (read
// into values) that is not finite; "" when all are.
std::string FirstNotFinite(const std::vector<std::string>& args, size_t first, const float* values,
                           size_t count) {
    for (size_t i = 0; i < count; ++i) {
        std::string reason = NotFinite(args[first + i], values[i]);
        if (!reason.empty()) return reason;
    }
    return "";
}

bool ParseFloats(const std::vector<std::string>& args, size_t first, float* values, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!ParseFloat(args[first + i], values[i])) return false;
    return true;
}

// A bone's direction in its own space: toward its first child with an
// offset, or its x axis.
KynVector OwnDirection(const KynModel& model, int boneId) {
    // Uses the child's offset in the core skeleton, so the running pose plays no part. With
    // children at (0,0,0) and (0,2,0) the first gives no direction and the result is (0,2,0), not
    // scaled to length 1.
    const KynSkeleton& skeleton = *model.GetSkeleton();
    const KynBone* bone = skeleton.GetBone(boneId);
    if (bone == nullptr) return {1, 0, 0};
    for (int childId : bone->GetCoreBone()->childIds) {
        const KynBone* child = skeleton.GetBone(childId);
        if (child == nullptr) continue;
        const KynVector& t = child->GetCoreBone()->translation;
        if (t.x != 0.0f || t.y != 0.0f || t.z != 0.0f) return t;
    }
    return {1, 0, 0};
}

std::string EventsJson(const KynMixer& mixer, KynMarkerEvents& events) {
    mixer.CollectMarkers(events);
    JsonWriter json;
    json.BeginObject().Key("markers").BeginArray();
    for (const KynMarkerEvent& event : events) {
        json.BeginObject();
        json.Key("animation").Int(event.animationId);
        json.Key("marker").String(event.marker->name);
        json.Key("late").Float(event.late);
        json.EndObject();
    }
    json.EndArray().Key("endedActions").BeginArray();
    for (int id : mixer.GetEndedActions()) json.Int(id);
    json.EndArray().EndObject();
    return json.Text();
}

}  // namespace

// Nothing sets any back to false, so one failure marks the whole script.
void PlayFailures::Note(int lineNumber, const std::string& command, const std::string& reason) {
    std::cerr << "line " << lineNumber << ": " << command << " failed: " << reason << '\n';
    any = true;
}

std::string NotFinite(const std::string& word, float value) {
    return std::isfinite(value) ? "" : "'" + word + "' is not a finite number";
}

PlayControl::PlayControl(KynModel& controlled, AnimationLookup lookup, PlayFailures& failures)
    : model(controlled), animationId(std::move(lookup)), failures(failures) {}

bool PlayControl::Run(const std::string& name, const std::vector<std::string>& args,
                      int lineNumber) {
    KynMixer& mixer = *model.GetMixer();
    auto fail = [&](const std::string& reason) { failures.Note(lineNumber, name, reason); };
    const size_t count = args.size();
    float a = 0.0f, b = 0.0f;
    float floats[6] = {};
    if ((name == "speed" || name == "seek") && count == 2 && ParseFloat(args[1], a)) {
        const int id = animationId(args[0]);
        // The mixer decides, and a reason is sought only after a refusal. For "seek 99 1" the
        // number is finite and 99 is not negative, so the message is "animation 99 is not
        // playing".
        if (!(name == "speed" ? mixer.SetSpeed(id, a) : mixer.Seek(id, a)))
            fail(Why({NotFinite(args[1], a), NoAnimation(args[0], id), NotPlaying(id)}));
    } else if ((name == "pause" || name == "resume") && count == 1) {
        const int id = animationId(args[0]);
        if (!(name == "pause" ? mixer.Pause(id) : mixer.Resume(id)))
            fail(Why({NoAnimation(args[0], id), NotPlaying(id)}));
    } else if (name == "marker" && count == 3 && ParseFloat(args[1], a)) {
        const int id = animationId(args[0]);
        KynCoreAnimation* animation = model.GetCoreModel()->GetCoreAnimation(id);
        // The id may be a number without an animation, such as 99, for which NoAnimation would
        // return ""; passing -1 forces the message.
        if (animation == nullptr)
            fail(NoAnimation(args[0], -1));
        else if (!animation->AddMarker(a, args[2]))
            fail(Why({NotFinite(args[1], a),
                      "animation " + std::to_string(id) + " refused the marker"}));
    } else if (name == "mask" && count == 3 && ParseFloat(args[2], a)) {
        const int id = animationId(args[0]);
        const int boneId = BoneId(model, args[1]);
        if (!mixer.SetBoneWeight(id, boneId, a))
            fail(Why({NotFinite(args[2], a), NoAnimation(args[0], id), NoBone(args[1], boneId),
                      NotPlaying(id)}));
    } else if (name == "additive" && (count == 2 || count == 3) && ParseFloat(args[1], a) &&
               (count == 2 || ParseFloat(args[2], b))) {
        const int id = animationId(args[0]);
        // An omitted second number goes on as nullopt, which keeps it apart from a given 0.
        // args[2] may be read only when count is 3.
        if (!mixer.BlendAdditiveCycle(id, a, 0.0f,
                                      count == 3 ? std::optional<float>(b) : std::nullopt))
            fail(Why(
                {NotFinite(args[1], a), count == 3 ? NotFinite(args[2], b) : "",
                 NoAnimation(args[0], id),
                 "animation " + std::to_string(id) + " plays as a cycle that is not additive"}));
    } else if ((name == "ik" || name == "lookat") && count == 2 && args[1] == "off") {
        // Ending a step that was never set is no failure; only an unknown bone is.
        const int boneId = BoneId(model, args[0]);
        if (boneId < 0)
            fail(NoBone(args[0], boneId));
        else
            SetStep({name == "lookat", boneId, args[0], {}, {}, {}, 0.0f}, true);
    } else if (name == "ik" && count == 7 && ParseFloats(args, 1, floats, 6)) {
        // The step runs after every update, and nothing could refuse it then:
        // its numbers and its chain are checked now.
        const int boneId = BoneId(model, args[0]);
        // All reasons are built before Why picks one, so HasGrandparent also runs for boneId -1;
        // NoBone stands ahead of it and wins. A refusal leaves an earlier step on the bone in
        // place.
        const std::string why = Why(
            {FirstNotFinite(args, 1, floats, 6), NoBone(args[0], boneId),
             HasGrandparent(model, boneId)
                 ? ""
                 : "bone '" + args[0] + "' has no grandparent (ik turns the two bones above it)"});
        if (!why.empty())
            fail(why);
        else
            SetStep({false,
                     boneId,
                     args[0],
                     {floats[0], floats[1], floats[2]},
                     {floats[3], floats[4], floats[5]},
                     {},
                     0.0f},
                    false);
    } else if (name == "lookat" && count == 5 && ParseFloats(args, 1, floats, 4)) {
        const int boneId = BoneId(model, args[0]);
        const std::string why = Why({FirstNotFinite(args, 1, floats, 4), NoBone(args[0], boneId)});
        if (!why.empty())
            fail(why);
        else
            SetStep({true,
                     boneId,
                     args[0],
                     {floats[0], floats[1], floats[2]},
                     {},
                     OwnDirection(model, boneId),
                     floats[3]},
                    false);
    } else if (name == "rootmotion" && count == 1 && args[0] == "off") {
        // Comes before the bone branch, which would look up "off" as a bone name.
        model.SetRootMotion(-1);
    } else if (name == "rootmotion" && (count == 1 || (count == 2 && args[1] == "yaw"))) {
        const int boneId = BoneId(model, args[0]);
        // The test for a negative id must come first: -1 is the value that switches root motion
        // off above, so an unknown bone must not reach SetRootMotion.
        if (boneId < 0 || !model.SetRootMotion(boneId, count == 2)) fail(NoBone(args[0], -1));
    } else if (name == "motion" && count == 0) {
        JsonWriter json;
        json.BeginObject().Key("displacement");
        WriteVector(json, model.GetRootDisplacement());
        json.Key("yaw").Float(model.GetRootYaw()).EndObject();
        std::cout << json.Text() << '\n';
    } else if (name == "events" && count == 0) {
        KynMarkerEvents events;
        std::cout << EventsJson(mixer, events) << '\n';
    } else {
        return false;
    }
    return true;
}

// Kind and bone together identify a step, so one bone can hold an ik and a lookat at once. Setting
// a step again replaces it in its old place in the order; to move it to the end, switch it off and
// set it anew.
void PlayControl::SetStep(const Step& step, bool off) {
    auto same = [&](const Step& s) { return s.lookAt == step.lookAt && s.boneId == step.boneId; };
    auto found = std::find_if(steps.begin(), steps.end(), same);
    if (off) {
        if (found != steps.end()) steps.erase(found);
    } else if (found != steps.end()) {
        *found = step;
    } else {
        steps.push_back(step);
    }
}

void PlayControl::AfterUpdate(int lineNumber) {
    KynSkeleton& skeleton = *model.GetSkeleton();
    // Each step works on the skeleton as the steps before it left it, so the order counts. A
    // failure is noted under the update's line, not the line that set the step, and the loop goes
    // on; a step that stays impossible is noted again at every update.
    for (const Step& step : steps) {
        if (step.lookAt) {
            if (!KynLookAt(skeleton, step.boneId, step.target, step.axis, step.limit))
                failures.Note(lineNumber, "update",
                              "lookat on bone '" + step.bone +
                                  "' did nothing: the target lies at the bone's origin");
        } else if (!KynSolveTwoBoneIK(skeleton, step.boneId, step.target, step.pole, false)) {
            failures.Note(
                lineNumber, "update",
                "ik on bone '" + step.bone + "' did nothing: a bone of its chain has length 0");
        }
    }
}

}  // namespace kyntool
