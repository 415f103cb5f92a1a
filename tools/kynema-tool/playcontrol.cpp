#include "playcontrol.h"

#include <cstdlib>
#include <iostream>

#include "json.h"
#include "kynema/kynema.h"

namespace kyntool {
namespace {

bool ParseFloat(const std::string& word, float& value) {
    const char* text = word.c_str();
    char* end = nullptr;
    value = std::strtof(text, &end);
    return end != text && *end == '\0';
}

// A bone given by id or name, -1 for none.
int BoneId(const KynModel& model, const std::string& word) {
    char* end = nullptr;
    const long id = std::strtol(word.c_str(), &end, 10);
    if (end != word.c_str() && *end == '\0')
        return id >= 0 && id < model.GetSkeleton()->GetBoneCount() ? static_cast<int>(id) : -1;
    const KynBones& bones = model.GetSkeleton()->GetBones();
    for (size_t b = 0; b < bones.size(); ++b)
        if (bones[b].GetCoreBone()->name == word) return static_cast<int>(b);
    return -1;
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

PlayControl::PlayControl(KynModel& controlled, AnimationLookup lookup)
    : model(controlled), animationId(std::move(lookup)) {}

bool PlayControl::Run(const std::string& name, const std::vector<std::string>& args,
                      int lineNumber) {
    KynMixer& mixer = *model.GetMixer();
    auto note = [&](bool ok) {
        if (!ok) std::cerr << "line " << lineNumber << ": " << name << " failed\n";
    };
    const size_t count = args.size();
    float a = 0.0f, b = 0.0f;
    if ((name == "speed" || name == "seek") && count == 2 && ParseFloat(args[1], a)) {
        const int id = animationId(args[0]);
        note(name == "speed" ? mixer.SetSpeed(id, a) : mixer.Seek(id, a));
    } else if ((name == "pause" || name == "resume") && count == 1) {
        const int id = animationId(args[0]);
        note(name == "pause" ? mixer.Pause(id) : mixer.Resume(id));
    } else if (name == "marker" && count == 3 && ParseFloat(args[1], a)) {
        KynCoreAnimation* animation = model.GetCoreModel()->GetCoreAnimation(animationId(args[0]));
        note(animation != nullptr && animation->AddMarker(a, args[2]));
    } else if (name == "mask" && count == 3 && ParseFloat(args[2], a)) {
        note(mixer.SetBoneWeight(animationId(args[0]), BoneId(model, args[1]), a));
    } else if (name == "additive" && (count == 2 || count == 3) && ParseFloat(args[1], a) &&
               (count == 2 || ParseFloat(args[2], b))) {
        note(mixer.BlendAdditiveCycle(animationId(args[0]), a, 0.0f,
                                      count == 3 ? std::optional<float>(b) : std::nullopt));
    } else if (name == "events" && count == 0) {
        KynMarkerEvents events;
        std::cout << EventsJson(mixer, events) << '\n';
    } else {
        return false;
    }
    return true;
}

void PlayControl::AfterUpdate() {}

}  // namespace kyntool
