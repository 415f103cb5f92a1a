// SPDX-License-Identifier: MIT
// kynema-tool optimize: a character's animations with keyframes removed
// under a model-space error bound (offline/optimize.h), written beside a
// copy of the rest of the character.
//
// OUTDIR gets every file the configuration names under its base name, the
// textures its materials name under their names, and the configuration
// under its own name with every path line replaced by one path=OUTDIR/
// line and the file names reduced to base names: a configuration loads its
// files from the working folder first, so a copy that kept the original
// path could load the original files.
#include "offline/optimize.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kynema/character.h"
#include "kynema/coremodel.h"
#include "kynema/modelfile.h"
#include "offline/writers.h"
#include "tool.h"

namespace kyntool {

namespace {

namespace fs = std::filesystem;

bool ParseLength(const char* text, float& value) {
    char* end = nullptr;
    errno = 0;
    const double number = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(number) || number < 0)
        return false;
    value = static_cast<float>(number);
    return std::isfinite(value);
}

std::string BaseName(const std::string& name) {
    const size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The loader's rule (kynema/character.h, "File names") for a name joined
// to the path in force at its line.
std::string Resolve(const std::string& joined, const fs::path& configFolder) {
    const fs::path native(NativePath(joined));
    std::error_code ignored;
    if (native.is_absolute() || fs::exists(native, ignored)) return joined;
    for (fs::path at = configFolder;; at = at.parent_path()) {
        if (fs::exists(at / native, ignored)) return (at / native).string();
        if (at == at.parent_path()) break;
    }
    return joined;
}

struct ConfigLine {
    std::string key;
    std::string value;
    std::string file;  // the file it names, resolved; empty for scale and path
};

std::vector<ConfigLine> ReadConfigLines(const std::string& config) {
    std::ifstream input(NativePath(config), std::ios::binary);
    if (!input) throw std::runtime_error(config + ": cannot be opened");
    const fs::path folder = fs::absolute(fs::path(NativePath(config))).parent_path();
    KynConfigReader reader(input);
    std::vector<ConfigLine> lines;
    std::string key, value, path;
    while (reader.Next(key, value)) {
        if (key == "path") path = value;
        const bool names = key != "path" && key != "scale";
        lines.push_back({key, value, names ? Resolve(path + value, folder) : ""});
    }
    return lines;
}

int32_t FileVersion(const std::vector<uint8_t>& bytes) {
    int32_t version = 0;
    if (bytes.size() >= 8) std::memcpy(&version, bytes.data() + 4, 4);
    return version;
}

// "walk.kaf: keys 3720 -> 410, bytes 119064 -> 13144, worst error 9.1e-05 at
// 0.345 s, bone 12 (lhand) point 2"
void Report(const std::string& name, const KynCoreSkeleton& skeleton, size_t keysBefore,
            size_t keysAfter, size_t bytesBefore, size_t bytesAfter,
            const KynAnimationError& error) {
    std::cerr << "optimize: " << name << ": keys " << keysBefore << " -> " << keysAfter
              << ", bytes " << bytesBefore << " -> " << bytesAfter << ", worst error "
              << error.worst;
    if (const KynCoreBone* bone = skeleton.GetCoreBone(error.boneId)) {
        static const char* const kPoints[] = {"origin", "x axis", "y axis", "z axis"};
        std::cerr << " at " << error.time << " s, bone " << error.boneId << " (" << bone->name
                  << ") " << kPoints[error.point];
    }
    std::cerr << '\n';
}

}  // namespace

int RunOptimize(int argc, char** argv) {
    float tolerance = -1.0f;
    float distance = -1.0f;
    bool force = false;
    bool quantize = false;
    std::vector<std::string> positional;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--tolerance" && hasValue && ParseLength(argv[++i], tolerance)) {
        } else if (arg == "--distance" && hasValue && ParseLength(argv[++i], distance)) {
        } else if (arg == "--force") {
            force = true;
        } else if (arg == "--quantize") {
            quantize = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::cerr << "kynema-tool optimize: bad option '" << arg << "'\n";
            return kExitUsage;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) return kExitUsage;
    const std::string& config = positional[0];
    std::string outdir = positional[1];
    if (outdir.find_first_of("\r\n\x1a") != std::string::npos) {
        std::cerr << "kynema-tool optimize: the output folder's name cannot go into a "
                     "configuration file\n";
        return kExitUsage;
    }
    if (outdir.back() != '/' && outdir.back() != '\\') outdir += '/';
    try {
        const KynCharacter character(config);
        if (!character.GetProblems().empty()) {
            for (const std::string& problem : character.GetProblems())
                std::cerr << "optimize: " << problem << '\n';
            throw std::runtime_error(config + ": not every file loaded");
        }
        const KynCoreModel& core = *character.GetCoreModel();
        if (core.coreSkeleton == nullptr) throw std::runtime_error(config + ": no skeleton");
        const KynCoreSkeleton& skeleton = *core.coreSkeleton;
        const float height = RestPoseHeight(skeleton);
        if (tolerance < 0) tolerance = DefaultTolerance(height);
        if (distance < 0) distance = DefaultDistance(height);

        const fs::path target(NativePath(outdir));
        if (fs::exists(target) && !force)
            throw std::runtime_error(outdir + ": exists already (--force replaces it)");
        // Everything is made first and written once every animation holds
        // the bound.
        std::vector<std::pair<fs::path, std::vector<uint8_t>>> outputs;
        auto copy = [&](const std::string& from, const fs::path& to) {
            outputs.emplace_back(to, ReadWholeFile(from));
        };
        std::cerr << "optimize: tolerance " << tolerance << ", distance " << distance
                  << " (rest-pose height " << height << ")\n";

        const std::vector<ConfigLine> lines = ReadConfigLines(config);
        // Each name of OUTDIR and the file it is made from. An imported
        // character names one clip on several lines (every slot the demo
        // plays takes the nearest clip there is): that file is made once.
        std::map<std::string, std::string> written;
        auto claim = [&](const std::string& name, const std::string& from) {
            const auto [at, added] = written.emplace(name, from);
            if (!added && at->second != from)
                throw std::runtime_error(outdir + name +
                                         ": two files of the character have this name");
            return added;
        };
        std::string text = "# " + config + ", optimized\n";
        bool pathWritten = false;
        size_t animation = 0;
        for (const ConfigLine& line : lines) {
            if (line.key == "scale") {
                text += "scale=" + line.value + "\n";
                continue;
            }
            if (line.key == "path") {
                if (!pathWritten) text += "path=" + outdir + "\n";
                pathWritten = true;
                continue;
            }
            if (!pathWritten) {
                // Files named before any path line come from OUTDIR as well.
                text += "path=" + outdir + "\n";
                pathWritten = true;
            }
            const std::string name = BaseName(line.value);
            const bool first = claim(name, line.file);
            text += line.key + "=" + name + "\n";
            if (line.key != "animation") {
                if (first) copy(line.file, target / name);
                continue;
            }
            const int id = character.GetAnimationIds().at(animation++);
            if (!first) continue;
            const std::vector<uint8_t> rawBytes = ReadWholeFile(line.file);
            const KynCoreAnimation& raw = *core.GetCoreAnimation(id);
            // The same version as the input, unless compact tracks are asked for.
            std::vector<uint8_t> bytes;
            KynCoreAnimation reduced;
            const int32_t version = FileVersion(rawBytes);
            const bool compact = quantize || IsCompactAnimationVersion(version);
            if (compact) {
                KynCompactAnimation tracks;
                try {
                    tracks = OptimizeCompactAnimation(skeleton, raw, tolerance, distance);
                } catch (const std::invalid_argument& error) {
                    throw std::runtime_error(line.file + ": cannot be quantised: " + error.what());
                }
                // --quantize packs the key times (version 900); a version-800
                // input without it stays 800.
                tracks.packed = quantize || version == PackedAnimationFileVersion;
                bytes = WriteCompactAnimation(tracks);
                reduced = DecodeCompactAnimation(tracks);
            } else {
                reduced = OptimizeAnimation(skeleton, raw, tolerance, distance);
                bytes = WriteCoreAnimation(reduced);
            }
            const KynAnimationError error = MeasureAnimationError(skeleton, raw, reduced, distance);
            Report(name, skeleton, CountKeyframes(raw), CountKeyframes(reduced), rawBytes.size(),
                   bytes.size(), error);
            if (!(error.worst <= tolerance))
                throw std::runtime_error(
                    line.file + ": the error above breaks the tolerance" +
                    (compact ? " (16 bits of a track's range are coarser)" : "") +
                    "; nothing written");
            outputs.emplace_back(target / name, std::move(bytes));
        }
        // Textures are named by the materials, against the path at the end.
        for (const auto& material : core.coreMaterials) {
            for (const auto& map : material->maps) {
                const std::string from = character.ResolveFilename(map.filename);
                if (map.filename.empty() || !fs::exists(NativePath(from))) continue;
                const fs::path relative(NativePath(map.filename));
                if (relative.is_absolute() ||
                    relative.lexically_normal().string().starts_with(".."))
                    continue;
                if (!written.emplace(relative.lexically_normal().string(), from).second) continue;
                copy(from, target / relative);
            }
        }
        const std::string configName = BaseName(NativePath(config));
        claim(configName, config);
        outputs.emplace_back(target / configName, std::vector<uint8_t>(text.begin(), text.end()));
        for (const auto& [path, bytes] : outputs) {
            fs::create_directories(path.parent_path());
            SaveFile(path.string(), bytes);
        }
    } catch (const std::exception& error) {
        std::cerr << "kynema-tool optimize: " << error.what() << '\n';
        return kExitInvalidInput;
    }
    return kExitOk;
}

}  // namespace kyntool
