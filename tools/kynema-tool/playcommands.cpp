/*
 * Reads script lines, drives one character's model with them and writes its state as JSON. RunLine
 * splits a line into words and offers them to RunCommand first and then to PlayControl::Run; a
 * line that both turn down is unknown. Both test the shape of the arguments before they touch the
 * model, so an unknown line changes nothing. Failures from either half go to the one PlayFailures
 * object that AnyFailed asks later. An accepted update is followed by the control's steps, and
 * bones and mesh print what stands at that moment.
 */
#include "playcommands.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <vector>

#include "json.h"
#include "kynema/kynema.h"

namespace kyntool {
namespace {

// Whether the character has scale: a rest scale, or an animation with scale
// keys. Only then does the bones line carry the scales, so that the lines of
// characters without scale stay as they were.
bool HasScale(const KynCoreModel& core) {
    if (core.GetCoreSkeleton() != nullptr && core.GetCoreSkeleton()->HasScale()) return true;
    for (int id = 0; id < core.GetCoreAnimationCount(); ++id) {
        const KynCoreAnimation* animation = core.GetCoreAnimation(id);
        if (animation != nullptr && animation->HasScale()) return true;
    }
    return false;
}

// Writes each bone's own transform and then its absolute one, in the order GetBones gives. The
// entries carry no id or name, so a reader finds a bone by its position and the order must stay.
// The flag adds both scale fields to each bone or to none.
std::string BonesJson(const KynSkeleton& skeleton, bool scaled) {
    JsonWriter json;
    json.BeginObject().Key("bones").BeginArray();
    for (const KynBone& bone : skeleton.GetBones()) {
        json.BeginObject().Key("translation");
        WriteVector(json, bone.GetTranslation());
        json.Key("rotation");
        WriteQuaternion(json, bone.GetRotation());
        if (scaled) {
            json.Key("scale");
            WriteVector(json, bone.GetScale());
        }
        json.Key("absoluteTranslation");
        WriteVector(json, bone.GetAbsoluteTranslation());
        json.Key("absoluteRotation");
        WriteQuaternion(json, bone.GetAbsoluteRotation());
        if (scaled) {
            json.Key("absoluteScale");
            WriteVector(json, bone.GetAbsoluteScale());
        }
        json.EndObject();
    }
    json.EndArray().EndObject();
    return json.Text();
}

// The curves the mixer knows, valued as the last update blended them (null
// for one that no playing animation has).
std::string CurvesJson(const KynMixer& mixer) {
    JsonWriter json;
    json.BeginObject().Key("curves").BeginArray();
    for (const std::string& name : mixer.GetCurveNames())
        json.BeginObject()
            .Key("name")
            .String(name)
            .Key("value")
            .Float(mixer.GetCurve(name))
            .EndObject();
    json.EndArray().EndObject();
    return json.Text();
}

// Returns the meshes as a list of lists: the outer index is the mesh, the inner one the submesh. A
// renderer without meshes skips the rendering calls and gives an empty list.
std::string MeshJson(KynRenderer& renderer) {
    JsonWriter json;
    json.BeginObject().Key("meshes").BeginArray();
    if (renderer.GetMeshCount() > 0) {
        renderer.BeginRendering();
        TVertices vertices;
        TNormals normals;
        TextureCoordinates coordinates;
        Faces faces;
        for (int m = 0; m < renderer.GetMeshCount(); ++m) {
            json.BeginArray();
            for (int s = 0; s < renderer.GetSubmeshCount(m); ++s) {
                // The getters below take no mesh or submesh number and read the selected one, so
                // the selection has to come first in each round.
                renderer.SelectMeshSubmesh(m, s);
                renderer.GetVertices(vertices);
                renderer.GetNormals(normals);
                renderer.GetTextureCoordinates(0, coordinates);
                renderer.GetFaces(faces);
                KynColor ambient, diffuse, specular;
                renderer.GetAmbientColor(ambient);
                renderer.GetDiffuseColor(diffuse);
                renderer.GetSpecularColor(specular);
                json.BeginObject();
                json.Key("vertexCount").Int(static_cast<int64_t>(vertices.size()));
                json.Key("faceCount").Int(static_cast<int64_t>(faces.size()));
                json.Key("vertices").BeginArray();
                for (const KynVector& v : vertices) WriteVector(json, v);
                json.EndArray().Key("normals").BeginArray();
                for (const KynVector& n : normals) WriteVector(json, n);
                json.EndArray().Key("textureCoordinates").BeginArray();
                for (const TextureCoordinate& t : coordinates)
                    json.BeginArray().Float(t.u).Float(t.v).EndArray();
                json.EndArray().Key("faces").BeginArray();
                for (const Face& f : faces)
                    json.BeginArray()
                        .Int(f.vertexId[0])
                        .Int(f.vertexId[1])
                        .Int(f.vertexId[2])
                        .EndArray();
                json.EndArray().Key("ambient");
                WriteColor(json, ambient);
                json.Key("diffuse");
                WriteColor(json, diffuse);
                json.Key("specular");
                WriteColor(json, specular);
                json.Key("mapCount").Int(renderer.GetMapCount());
                json.EndObject();
            }
            json.EndArray();
        }
        renderer.EndRendering();
    }
    json.EndArray().EndObject();
    return json.Text();
}

std::string MixerJson(const KynMixer& mixer) {
    JsonWriter json;
    json.BeginObject();
    json.Key("cycleTime").Float(mixer.GetCycleTime());
    json.Key("cycleDuration").Float(mixer.GetCycleDuration());
    json.Key("cycles").BeginArray();
    for (const auto& cycle : mixer.GetCycles()) {
        json.BeginObject();
        json.Key("animation").Int(cycle->GetAnimationId());
        // The state goes out as the enum's number, here and for the actions, so renumbering the
        // enum changes the output.
        json.Key("state").Int(static_cast<int>(cycle->GetState()));
        json.Key("time").Float(cycle->GetTime());
        json.Key("timeScale").Float(cycle->GetTimeScale());
        json.Key("weight").Float(cycle->GetWeight());
        json.Key("targetWeight").Float(cycle->GetTargetWeight());
        json.Key("fadeRemaining").Float(cycle->GetFadeRemaining());
        json.EndObject();
    }
    json.EndArray().Key("actions").BeginArray();
    for (const auto& action : mixer.GetActions()) {
        json.BeginObject();
        json.Key("animation").Int(action->GetAnimationId());
        json.Key("state").Int(static_cast<int>(action->GetState()));
        json.Key("time").Float(action->GetTime());
        json.Key("weight").Float(action->GetWeight());
        json.Key("fadeInTime").Float(action->GetFadeInTime());
        json.Key("fadeOutTime").Float(action->GetFadeOutTime());
        json.EndObject();
    }
    json.EndArray().EndObject();
    return json.Text();
}

// The arguments of one command line, converted whole or not at all.
class Arguments {
  public:
    explicit Arguments(std::vector<std::string> words) : words(std::move(words)) {}
    size_t Count() const { return words.size(); }
    // Does not check the index; callers compare Count before they ask for a word.
    const std::string& Word(size_t i) const { return words[i]; }
    // Takes a word only when strtol used all of it: "12" gives 12, while "12x" and "3.5" stop
    // early and are refused. The value is written on success alone, so a caller's default survives
    // a refusal.
    bool Int(size_t i, int& value) const {
        const char* text = words[i].c_str();
        char* end = nullptr;
        long parsed = std::strtol(text, &end, 10);
        if (end == text || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) return false;
        value = static_cast<int>(parsed);
        return true;
    }
    // Unlike Int it writes value even when it returns false. Words such as "nan" and "inf"
    // convert, and "1e999" overflows to infinity, so true means that a number was read and not
    // that it is finite.
    bool Float(size_t i, float& value) const {
        const char* text = words[i].c_str();
        char* end = nullptr;
        value = std::strtof(text, &end);
        return end != text && *end == '\0';
    }
    // The reason to refuse the first number from word `first` on that is not
    // finite; "" when every one is.
    std::string NotFiniteFrom(size_t first) const {
        float value = 0.0f;
        for (size_t i = first; i < words.size(); ++i)
            if (Float(i, value) && !std::isfinite(value)) return NotFinite(words[i], value);
        return "";
    }

  private:
    std::vector<std::string> words;
};

// An animation given by id or by name, and why a mixer call on it failed.
class AnimationArgument {
  public:
    // A word that reads whole as an integer is an id, even if an animation has such a name; other
    // words go to the name lookup. An id outside the range is kept as given with known false, so
    // the mixer call is still made and its refusal leads to Reason.
    AnimationArgument(const KynCharacter& character, const Arguments& args, size_t i) {
        if (args.Int(i, id)) {
            known = id >= 0 && id < character.GetCoreModel()->GetCoreAnimationCount();
            text = "animation " + std::to_string(id);
        } else {
            text = "animation '" + args.Word(i) + "'";
            id = character.GetAnimationId(args.Word(i));
            known = id >= 0;
        }
        count = character.GetCoreModel()->GetCoreAnimationCount();
    }
    int Id() const { return id; }
    // Meant for a call the mixer has refused. With three animations loaded, id 7 gives "no
    // animation 7 (ids 0 to 2)", while id 1 is known and gives "the mixer refused animation 1".
    // The case without animations comes before the range, which would read 0 to -1.
    std::string Reason() const {
        if (known) return "the mixer refused " + text;
        if (count == 0) return "no " + text + ": the character has no animations";
        return "no " + text + " (ids 0 to " + std::to_string(count - 1) + ")";
    }

  private:
    int id = -1;
    bool known = false;
    int count = 0;
    std::string text;
};

// Whether a material thread of the core model has a material in set setId.
bool HasMaterialSet(const KynCoreModel& core, int setId) {
    for (const mapmapCoreMaterialThread& thread : core.coreMaterialThreads)
        for (const mapCoreMaterialThread& set : thread.sets)
            if (set.setId == setId) return true;
    return false;
}

// Runs one command; returns false for an unknown command or bad arguments.
bool RunCommand(const KynCharacter& character, KynModel& model, PlayControl& control,
                PlayFailures& failures, const std::string& name, const Arguments& args,
                int lineNumber) {
    KynMixer& mixer = *model.GetMixer();
    auto fail = [&](const std::string& reason) { failures.Note(lineNumber, name, reason); };
    // A mixer call refused: for a number that is not finite, or else for the animation.
    auto note = [&](bool ok, const AnimationArgument& animation) {
        if (ok) return;
        // Starts at word 1 because word 0 names the animation, and an animation called "nan" would
        // otherwise be taken for a bad number.
        const std::string why = args.NotFiniteFrom(1);
        fail(why.empty() ? animation.Reason() : why);
    };
    int id = 0;
    float a = 0.0f, b = 0.0f;
    // The branches test name, count and numbers together. A known name with a wrong count or a
    // word that is no number therefore matches no branch and ends in the false at the bottom,
    // before the model is touched.
    if (name == "blend" && args.Count() == 3 && args.Float(1, a) && args.Float(2, b)) {
        const AnimationArgument animation(character, args, 0);
        note(mixer.BlendCycle(animation.Id(), a, b), animation);
    } else if (name == "clear" && args.Count() == 2 && args.Float(1, a)) {
        const AnimationArgument animation(character, args, 0);
        note(mixer.ClearCycle(animation.Id(), a), animation);
    } else if (name == "action" && args.Count() == 3 && args.Float(1, a) && args.Float(2, b)) {
        const AnimationArgument animation(character, args, 0);
        note(mixer.ExecuteAction(animation.Id(), a, b), animation);
    } else if (name == "update" && args.Count() == 1 && args.Float(0, a)) {
        // Update and SetLodLevel return nothing: their numbers are checked here.
        if (const std::string why = NotFinite(args.Word(0), a); !why.empty()) {
            fail(why);
        } else {
            // The steps of ik and lookat work on the pose that Update leaves, so AfterUpdate has
            // to follow it. A time that is not finite skips both.
            model.Update(a);
            control.AfterUpdate(lineNumber);
        }
    } else if (name == "lod" && args.Count() == 1 && args.Float(0, a)) {
        if (const std::string why = NotFinite(args.Word(0), a); !why.empty())
            fail(why);
        else
            model.GetRenderer()->SetLodLevel(a);
    } else if (name == "materialset" && args.Count() == 1 && args.Int(0, id)) {
        // The library gives every submesh the default look for a set that no
        // thread has; that is what the script asked for, but likely not what
        // it meant.
        model.SetMaterialSet(id);
        // The set has been applied by now; the check only adds a note, which still makes the
        // script count as failed.
        if (!HasMaterialSet(*character.GetCoreModel(), id))
            fail("no material thread has a material in set " + std::to_string(id));
    } else if (name == "rest" && args.Count() == 0) {
        model.GetSkeleton()->SetRestPose();
    } else if (name == "bones" && args.Count() == 0) {
        std::cout << BonesJson(*model.GetSkeleton(), HasScale(*character.GetCoreModel())) << '\n';
    } else if (name == "mesh" && args.Count() == 0) {
        std::cout << MeshJson(*model.GetRenderer()) << '\n';
    } else if (name == "mixer" && args.Count() == 0) {
        std::cout << MixerJson(mixer) << '\n';
    } else if (name == "curves" && args.Count() == 0) {
        std::cout << CurvesJson(mixer) << '\n';
    } else {
        return false;
    }
    return true;
}

}  // namespace

// A script line as echoed in a message: at most kShownLength bytes of it,
// cut before a character rather than inside one, and "..." where it was cut.
std::string Shown(const std::string& line) {
    // A line of up to 200 bytes comes back whole. In a longer one line[200] exists, so the loop
    // can look at the first byte left out: if a three-byte character starts at 199, bytes 200 and
    // 201 are continuation bytes, end steps back to 199 and 199 bytes are kept.
    constexpr size_t kShownLength = 200;
    if (line.size() <= kShownLength) return line;
    size_t end = kShownLength;
    // Back over UTF-8 continuation bytes (10xxxxxx) to the start of a character.
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
    return line.substr(0, end) + "...";
}

// The lookup handed to control follows the same rule as AnimationArgument, number first and then
// name, but does no range check: "99" comes back as 99 and is left to the operation to refuse. It
// captures this, and control keeps a reference to failures, so the object must stay at the address
// where it was built.
PlayCommands::PlayCommands(const KynCharacter& played, KynModel& instance)
    : character(played),
      model(instance),
      control(
          instance,
          [this](const std::string& word) {
              int id = -1;
              return Arguments({word}).Int(0, id) ? id : character.GetAnimationId(word);
          },
          failures) {}

// Extraction skips leading white space, so an indented # line is a comment too, and a line of
// blanks or a lone CR yields no word and is skipped. There is no quoting: a name with a space in
// it reads as two words.
PlayCommands::Result PlayCommands::RunLine(const std::string& text, int lineNumber) {
    std::string line = text;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string name;
    if (!(words >> name) || name[0] == '#') return Result::Skipped;
    std::vector<std::string> rest;
    for (std::string word; words >> word;) rest.push_back(word);
    if (!RunCommand(character, model, control, failures, name, Arguments(rest), lineNumber) &&
        !control.Run(name, rest, lineNumber))
        return Result::Unknown;
    return Result::Ran;
}

}  // namespace kyntool
