// SPDX-License-Identifier: MIT
// kynema-tool import: a scene in any format the importer reads, turned into
// the library's files and a character configuration.
#include "offline/import/import.h"

#include <assimp/Importer.hpp>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "offline/optimize.h"
#include "tool.h"

namespace kyntool {

namespace {

// A number option's value; false when it is not a whole, finite number.
bool ParseNumber(const char* text, double& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && errno == 0 && std::isfinite(value);
}

}  // namespace

int RunImport(int argc, char** argv) {
    ImportOptions options;
    std::string name;
    bool force = false;
    double optimize = -1;  // the tolerance of --optimize; -1 keeps every keyframe
    std::vector<std::string> positional;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        double number = 0;
        if (arg == "--force") {
            force = true;
        } else if (arg == "--no-lod") {
            options.lod = false;
        } else if (arg == "--name" && hasValue) {
            name = argv[++i];
        } else if (arg == "--animation" && hasValue) {
            options.animations.emplace_back(argv[++i]);
        } else if (arg == "--scale" && hasValue && ParseNumber(argv[++i], number) && number > 0) {
            options.scale = static_cast<float>(number);
        } else if (arg == "--optimize" && hasValue && ParseNumber(argv[++i], number) &&
                   number >= 0) {
            optimize = number;
        } else if (arg == "--fps" && hasValue && ParseNumber(argv[++i], number) && number > 0) {
            options.fps = static_cast<float>(number);
        } else if (arg == "--max-influences" && hasValue && ParseNumber(argv[++i], number) &&
                   number >= 0 && number <= 1024 && number == std::floor(number)) {
            options.maxInfluences = static_cast<int32_t>(number);
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::cerr << "kynema-tool import: bad option '" << arg << "'\n";
            return kExitUsage;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) return kExitUsage;
    const std::string& source = positional[0];
    const std::string& outdir = positional[1];
    if (outdir.find_first_of("\r\n\x1a") != std::string::npos) {
        std::cerr << "kynema-tool import: the output folder's name cannot go into a "
                     "configuration file\n";
        return kExitUsage;
    }
    if (name.empty()) name = std::filesystem::path(source).stem().string();
    auto report = [](const std::string& line) { std::cerr << "import: " << line << '\n'; };
    try {
        CheckOutputFolder(outdir, source, force);
        Assimp::Importer reader;
        std::vector<std::string> readerWarnings;
        const aiScene* scene = ReadScene(reader, source, readerWarnings);
        for (const std::string& warning : readerWarnings) report("warning: reader: " + warning);
        ImportedCharacter character = ImportScene(*scene, source, name, options, report);
        if (optimize >= 0) {
            const KynCoreSkeleton& skeleton = *character.coreSkeleton;
            const float distance = DefaultDistance(RestPoseHeight(skeleton));
            for (ImportedAnimation& animation : character.animations) {
                const size_t before = CountKeyframes(animation.coreAnimation);
                KynCoreAnimation reduced =
                    OptimizeAnimation(skeleton, animation.coreAnimation, float(optimize), distance);
                report("optimize " + animation.filename + ": keys " + std::to_string(before) +
                       " -> " + std::to_string(CountKeyframes(reduced)) + ", worst error " +
                       std::to_string(MeasureAnimationError(skeleton, animation.coreAnimation,
                                                            reduced, distance)
                                          .worst));
                animation.coreAnimation = std::move(reduced);
            }
        }
        const std::vector<std::string> files = WriteCharacter(character, outdir, force);
        size_t vertices = 0;
        for (const auto& submesh : character.coreMesh.coreSubmeshes)
            vertices += submesh.vertices.size();
        std::cerr << "import: wrote " << files.size() << " files into " << outdir << " ("
                  << character.name << ".cfg): " << character.coreSkeleton->coreBones.size()
                  << " bones, " << character.coreMesh.coreSubmeshes.size() << " submeshes, "
                  << vertices << " vertices, " << character.animations.size() << " animations, "
                  << character.materials.size() << " materials, " << character.textures.size()
                  << " textures, " << character.warnings.size() + readerWarnings.size()
                  << " warnings\n";
    } catch (const std::invalid_argument& error) {
        std::cerr << "kynema-tool import: " << error.what() << '\n';
        return kExitUsage;
    } catch (const std::exception& error) {
        std::cerr << "kynema-tool import: " << error.what() << '\n';
        return kExitInvalidInput;
    }
    return kExitOk;
}

}  // namespace kyntool
