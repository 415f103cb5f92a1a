// SPDX-License-Identifier: MIT
// The command line of kynema-viewer:
//
//   kynema-viewer [OPTIONS] [FILE ...]
//
// FILE is a character configuration (.cfg) or a scene that the importer reads
// (imported into a temporary folder on the way), shown side by side in the order given; without
// any, the bundled zorva, skeleton and paladin from the data folder (data/ in the working folder,
// beside the executable, or share/kynema/data in the install prefix, the first that exists).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kynview {

struct Options {
    bool help = false;
    bool offscreen = false;  // SDL's offscreen driver: no window, no display needed
    int frames = -1;         // stop after this many frames; -1 runs until closed
    std::string screenshot;  // a PNG of the last frame
    std::string script;      // commands to run, one a frame (see script.h)
    int width = 1280, height = 720;
    float fixedStep = -1.0f;  // seconds per frame; < 0: the clock's (1/60 offscreen)
    bool cpuSkinning = false;
    bool floatSkinning = false;  // the library's skinning in single precision (implies CPU)
    bool panels = true;
    std::vector<std::string> files;
};

// Throws std::invalid_argument with a message for an unknown option or a bad value.
Options ParseOptions(const std::vector<std::string>& arguments);
std::string Usage();

// The bundled characters' configurations for an executable at `executable`.
std::vector<std::string> BundledCharacters(const std::filesystem::path& executable);

}  // namespace kynview
