// SPDX-License-Identifier: MIT
// The demo as a viewer: which characters it shows and where it finds its data.
//
//   --character FILE.cfg  show this character (repeatable, in the order given) instead
//                         of the bundled zorva, skeleton and paladin
//   --data DIR            the folder of the bundled characters' configuration files
//   --gpu-skinning        skin in a GLSL vertex shader (TGpuSkinning) where the GL
//                         context offers OpenGL 2.1 and the submesh fits the shader
//   --float-skinning      skin on the CPU in single precision (KynSkinPrecision::Float)
//   --help                every option and the keys of the window, then exit 0
//
// Without --data the data folder is the first of: data/ in the working folder (named
// "data\" as always), data/ beside the executable, share/kynema/data/ in the install
// prefix above the executable's folder. When none exists it stays "data\", and the
// characters fail to load with that name.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct TViewerOptions {
    bool help = false;
    bool gpuSkinning = false;
    bool floatSkinning = false;
    std::string dataPath;                 // with its trailing separator; "" until found
    std::vector<std::string> characters;  // configuration files; empty: the bundled three
};

// Takes the viewer's options out of `arguments` and leaves the others in order. Throws
// std::invalid_argument naming an option without its value.
TViewerOptions ParseViewerOptions(std::vector<std::string>& arguments);
// The text of --help: every option of the program.
std::string ViewerOptionsUsage();

// The data folder by the rules above, for an executable at `executable` (absolute).
std::string FindDataPath(const std::filesystem::path& executable);
