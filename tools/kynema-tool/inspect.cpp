// SPDX-License-Identifier: MIT
// info and dump: what model files hold, as a summary line or as JSON.
#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "json.h"
#include "modelfiles.h"
#include "tool.h"

namespace kyntool {
namespace {

// Writes the value for a key that the caller has already written. An empty list still gives an
// array, because the begin and end calls run whatever the loop does.
void WriteIntegers(JsonWriter& json, const Integers& values) {
    json.BeginArray();
    for (int32_t value : values) json.Int(value);
    json.EndArray();
}

// A skeleton or track without scale dumps as before scale existed.
void DumpSkeleton(JsonWriter& json, const KynCoreSkeleton& skeleton) {
    // Asked once for the whole skeleton, so either every bone in the dump has a scale key or none
    // has.
    const bool scaled = skeleton.HasScale();
    json.BeginObject().Key("coreBones").BeginArray();
    for (const KynCoreBone& bone : skeleton.coreBones) {
        json.BeginObject();
        json.Key("name").String(bone.name);
        json.Key("parentId").Int(bone.parentId);
        json.Key("childIds");
        WriteIntegers(json, bone.childIds);
        json.Key("translation");
        WriteVector(json, bone.translation);
        json.Key("rotation");
        WriteQuaternion(json, bone.rotation);
        if (scaled) {
            json.Key("scale");
            WriteVector(json, bone.scale);
        }
        json.EndObject();
    }
    json.EndArray().Key("rootCoreBoneIds");
    WriteIntegers(json, skeleton.rootCoreBoneIds);
    json.EndObject();
}

// The object opened here stays open after the tracks, so that the curves can follow as one more
// key of the same object; the last line closes it.
void DumpAnimation(JsonWriter& json, const KynCoreAnimation& animation) {
    json.BeginObject().Key("duration").Float(animation.duration).Key("coreTracks").BeginArray();
    for (const KynCoreTrack& track : animation.coreTracks) {
        json.BeginObject()
            .Key("coreBoneId")
            .Int(track.coreBoneId)
            .Key("coreKeyframes")
            .BeginArray();
        // Asked per track, unlike the skeleton's single answer: tracks with and without scale keys
        // can stand side by side in one dump.
        const bool scaled = track.HoldsScale();
        // Counts by index because the scales lie in a list of their own, parallel to the
        // keyframes: keyframe k takes keyframeScales[k]. A track that holds scale therefore needs
        // an entry for each of its keyframes.
        for (size_t k = 0; k < track.coreKeyframes.size(); ++k) {
            const KynCoreKeyframe& key = track.coreKeyframes[k];
            json.BeginObject().Key("time").Float(key.time).Key("translation");
            WriteVector(json, key.translation);
            json.Key("rotation");
            WriteQuaternion(json, key.rotation);
            if (scaled) {
                json.Key("scale");
                WriteVector(json, track.keyframeScales[k]);
            }
            json.EndObject();
        }
        json.EndArray().EndObject();
    }
    json.EndArray();
    // Only an animation with curves has the key, so that older dumps stay
    // as they were.
    if (animation.HasCurves()) {
        json.Key("coreCurves").BeginArray();
        for (const KynCoreCurve& curve : animation.coreCurves) {
            json.BeginObject().Key("name").String(curve.name).Key("keys").BeginArray();
            for (const KynCoreCurveKey& key : curve.keys)
                json.BeginObject()
                    .Key("time")
                    .Float(key.time)
                    .Key("value")
                    .Float(key.value)
                    .EndObject();
            json.EndArray().EndObject();
        }
        json.EndArray();
    }
    json.EndObject();
}

// Each submesh becomes one object whose vertices, texture coordinates and faces are sibling
// arrays. Each array must be ended before the next key is written, which is why an EndArray and
// the following Key share a statement.
void DumpMesh(JsonWriter& json, const KynCoreMesh& mesh) {
    json.BeginObject().Key("coreSubmeshes").BeginArray();
    for (const KynCoreSubmesh& submesh : mesh.coreSubmeshes) {
        json.BeginObject();
        json.Key("coreMaterialThreadId").Int(submesh.coreMaterialThreadId);
        json.Key("lodCount").Int(submesh.lodCount);
        json.Key("vertices").BeginArray();
        for (const Vertex& vertex : submesh.vertices) {
            json.BeginObject();
            json.Key("collapseId").Int(vertex.collapseId);
            json.Key("faceCollapseCount").Int(vertex.faceCollapseCount);
            json.Key("influences").BeginArray();
            // Position and normal are written per influence, not per vertex. A vertex without
            // influences gets an empty array and so shows no position at all.
            for (const Influence& influence : vertex.influences) {
                json.BeginObject().Key("boneId").Int(influence.boneId);
                json.Key("weight").Float(influence.weight).Key("position");
                WriteVector(json, influence.position);
                json.Key("normal");
                WriteVector(json, influence.normal);
                json.EndObject();
            }
            json.EndArray().EndObject();
        }
        json.EndArray().Key("textureCoordinates").BeginArray();
        // Nested three deep: the sets, the pairs of a set, and the two numbers of a pair. Pretty
        // then gives each pair a line of its own but keeps [u,v] together.
        for (const TextureCoordinates& set : submesh.textureCoordinates) {
            json.BeginArray();
            for (const TextureCoordinate& pair : set)
                json.BeginArray().Float(pair.u).Float(pair.v).EndArray();
            json.EndArray();
        }
        json.EndArray().Key("faces").BeginArray();
        for (const Face& face : submesh.faces)
            json.BeginArray()
                .Int(face.vertexId[0])
                .Int(face.vertexId[1])
                .Int(face.vertexId[2])
                .EndArray();
        json.EndArray().EndObject();
    }
    json.EndArray().EndObject();
}

void DumpMaterial(JsonWriter& json, const KynCoreMaterial& material) {
    json.BeginObject().Key("ambientColor");
    WriteColor(json, material.ambientColor);
    json.Key("diffuseColor");
    WriteColor(json, material.diffuseColor);
    json.Key("specularColor");
    WriteColor(json, material.specularColor);
    json.Key("extraValue").Int(material.extraValue).Key("maps").BeginArray();
    // Each map is an object with a single key rather than a bare string, so Pretty also puts each
    // one on separate lines.
    for (const Map& map : material.maps)
        json.BeginObject().Key("filename").String(map.filename).EndObject();
    json.EndArray().EndObject();
}

// "1 track", "2 tracks".
std::string Count(size_t count, const char* one, const char* many) {
    // Only exactly one takes the singular, so zero reads "0 bones".
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The writer's one-line JSON with each object member and each item of an array that holds
// objects or arrays on a line of its own, indented by two blanks a level; arrays of plain
// values ([x,y,z], a child list) stay on one line.
std::string Pretty(const std::string& compact) {
    std::string out;
    // Holds two blanks for each true entry in broken. Both change together, so cutting two blanks
    // at a closing bracket cannot run below zero.
    std::string indent;
    std::vector<bool> broken;  // per open container: its items are on lines of their own
    // Inside a string everything is copied untouched, so a bracket, comma or colon in a bone or
    // file name is not taken for structure.
    bool inString = false;
    for (size_t i = 0; i < compact.size(); ++i) {
        const char c = compact[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < compact.size()) {
                out += compact[++i];
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                out += c;
                break;
            case '{':
            case '[': {
                // An array breaks when its first item is a container; an object always does.
                const bool breaks = c == '{' || (i + 1 < compact.size() &&
                                                 (compact[i + 1] == '{' || compact[i + 1] == '['));
                // This matters for {}, which would otherwise break as every object does; [] does
                // not count as breaking anyway. Both tests look at the very next character, so
                // they rely on the compact text having no blank after an opening bracket.
                const bool empty =
                    i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']');
                // An entry is pushed even for a container that stays on one line, so that each
                // closing bracket pops its own. For {"a":[1,2],"b":[[3,4]]} the pushes are true
                // for the object, false for [1,2], true for the outer array of b and false for
                // [3,4], which lands alone on a line indented by four blanks.
                broken.push_back(breaks && !empty);
                out += c;
                if (broken.back()) {
                    indent += "  ";
                    out += '\n' + indent;
                }
                break;
            }
            case '}':
            case ']':
                // The indent shrinks before the line break, so the closing bracket lines up with
                // the line that opened it. The flag must be read here, before the pop below
                // removes it.
                if (!broken.empty() && broken.back()) {
                    indent.resize(indent.size() - 2);
                    out += '\n' + indent;
                }
                if (!broken.empty()) broken.pop_back();
                out += c;
                break;
            case ',':
                out += c;
                // The innermost open container decides: a comma in [1,2] stays on the line even
                // when the array sits in a broken object.
                if (!broken.empty() && broken.back()) out += '\n' + indent;
                break;
            case ':':
                out += ": ";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string Summary(const ModelFile& file) {
    // Each version text carries its own trailing comma and blank, so a version not listed here
    // adds nothing and leaves no stray separator before the size.
    std::string text =
        file.path + ": " + KindName(file.kind) + " file, " +
        (file.version == CompactAnimationFileVersion  ? "version 800 (compact tracks), "
         : file.version == PackedAnimationFileVersion ? "version 900 (packed compact tracks), "
         : file.version == ScaleFileVersion           ? "version 700 (scale), "
         : file.version == CurveFileVersion           ? "version 1000 (curves), "
                                                      : "") +
        Count(file.size, "byte", "bytes");
    // Each case dereferences only the member that belongs to its kind, so the loaded file must
    // have that member set.
    switch (file.kind) {
        case ModelFileKind::Skeleton:
            text += ", " + Count(file.skeleton->coreBones.size(), "bone", "bones") + ", " +
                    Count(file.skeleton->rootCoreBoneIds.size(), "root", "roots");
            break;
        case ModelFileKind::Animation: {
            // The sum over all tracks, so a moment keyed in three tracks counts three times.
            size_t keyframes = 0;
            for (const KynCoreTrack& track : file.animation->coreTracks)
                keyframes += track.coreKeyframes.size();
            text += ", duration " + FormatFloat(file.animation->duration) + " s, " +
                    Count(file.animation->coreTracks.size(), "track", "tracks") + ", " +
                    Count(keyframes, "keyframe", "keyframes");
            if (file.animation->HasCurves())
                text += ", " + Count(file.animation->coreCurves.size(), "curve", "curves");
            // What a second of the motion costs to ship, the figure that keyframe
            // reduction and compact tracks lower.
            const float duration = file.animation->duration;
            // A zero duration would divide by zero, and an infinite or NaN one would give a
            // meaningless rate, so the figure is left out for these. For example, 3000 bytes over
            // 2.5 s add ", 1200 bytes/s".
            if (std::isfinite(duration) && duration > 0.0f) {
                char rate[64];
                // A tiny duration can give a very long number; snprintf then cuts the text to fit
                // the buffer instead of writing past it.
                std::snprintf(rate, sizeof rate, ", %.0f bytes/s", double(file.size) / duration);
                text += rate;
            }
            break;
        }
        case ModelFileKind::Mesh: {
            text += ", " + Count(file.mesh->coreSubmeshes.size(), "submesh", "submeshes");
            int index = 0;
            for (const KynCoreSubmesh& submesh : file.mesh->coreSubmeshes) {
                // Starts again for each submesh, so the line shows that submesh's own total over
                // its vertices.
                size_t influences = 0;
                for (const Vertex& vertex : submesh.vertices)
                    influences += vertex.influences.size();
                text += "\n  submesh " + std::to_string(index++) + ": material thread " +
                        std::to_string(submesh.coreMaterialThreadId) + ", " +
                        Count(static_cast<size_t>(submesh.GetVertexCount()), "vertex", "vertices") +
                        ", " + Count(static_cast<size_t>(submesh.GetFaceCount()), "face", "faces") +
                        ", " + Count(influences, "influence", "influences") + ", " +
                        Count(submesh.textureCoordinates.size(), "texture-coordinate set",
                              "texture-coordinate sets") +
                        ", lodCount " + std::to_string(submesh.lodCount);
            }
            break;
        }
        case ModelFileKind::Material:
            text += ", " + Count(file.material->maps.size(), "map", "maps");
            for (const Map& map : file.material->maps) text += "\n  map " + map.filename;
            break;
    }
    return text;
}

}  // namespace

// The arguments start at the first file, with no program or command name before it. Each file has
// its own try block, so one that fails is reported and the rest are still summarised; the failure
// status then sticks, whatever later files do.
int RunInfo(int argc, char** argv) {
    if (argc < 1) return kExitUsage;
    int status = kExitOk;
    for (int i = 0; i < argc; ++i) {
        try {
            // The summary is complete before anything is printed, so a file that throws leaves no
            // partial line on standard output.
            std::cout << Summary(LoadModelFile(argv[i])) << '\n';
        } catch (const std::exception& error) {
            std::cerr << error.what() << '\n';
            status = kExitInvalidInput;
        }
    }
    return status;
}

int RunDump(int argc, char** argv) {
    // The option counts only as the first of exactly two arguments. A lone --pretty is taken as a
    // file name, and a file followed by --pretty is a usage error.
    const bool pretty = argc == 2 && std::string(argv[0]) == "--pretty";
    if (argc != (pretty ? 2 : 1)) return kExitUsage;
    try {
        ModelFile file = LoadModelFile(argv[pretty ? 1 : 0]);
        // The whole dump is gathered here and printed after the switch, so an exception on the way
        // leaves standard output empty instead of holding half a document.
        JsonWriter json;
        switch (file.kind) {
            case ModelFileKind::Skeleton:
                DumpSkeleton(json, *file.skeleton);
                break;
            case ModelFileKind::Animation:
                DumpAnimation(json, *file.animation);
                break;
            case ModelFileKind::Mesh:
                DumpMesh(json, *file.mesh);
                break;
            case ModelFileKind::Material:
                DumpMaterial(json, *file.material);
                break;
        }
        std::cout << (pretty ? Pretty(json.Text()) : json.Text()) << '\n';
        return kExitOk;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return kExitInvalidInput;
    }
}

}  // namespace kyntool
