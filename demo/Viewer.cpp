/*
 * Separates the viewer's own command-line options from those of a scripted run, and locates the
 * data folder. ParseViewerOptions works as a filter: what it does not know stays in the caller's
 * list for ParseRunOptions, which rejects anything unknown. FindDataPath is for a caller left with
 * an empty dataPath after parsing.
 */
#include "Viewer.h"

#include <stdexcept>
#include <system_error>

namespace {

// The error_code overload makes a missing or unreadable path count as no folder instead of
// throwing.
bool IsFolder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

}  // namespace

TViewerOptions ParseViewerOptions(std::vector<std::string>& arguments) {
    TViewerOptions options;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "--help" || option == "-h") {
            options.help = true;
            continue;
        }
        if (option == "--gpu-skinning") {
            options.gpuSkinning = true;
            continue;
        }
        if (option == "--float-skinning") {
            options.floatSkinning = true;
            continue;
        }
        // Values of foreign options pass through the same way: "--frames" and "10" are pushed in
        // two rounds and stay neighbours.
        if (option != "--character" && option != "--data") {
            rest.push_back(option);
            continue;
        }
        if (i + 1 == arguments.size()) throw std::invalid_argument(option + " needs a value");
        const std::string& value = arguments[++i];
        if (option == "--character") {
            options.characters.push_back(value);
        } else {
            options.dataPath = value;
            // The path is kept ready for a file name to be appended: "assets" becomes "assets/",
            // while "assets\" stays as it is. Emptiness is tested first because back() needs a
            // character.
            if (value.empty() || (value.back() != '/' && value.back() != '\\'))
                options.dataPath += '/';
        }
    }
    // Replaced only after the loop, since `option` and `value` refer to its elements. If a value
    // is missing, the caller's list is left unchanged.
    arguments = rest;
    return options;
}

// Also describes the options that ParseRunOptions reads, so a change there has to be repeated here
// by hand.
std::string ViewerOptionsUsage() {
    return "usage: zorva-demo [OPTION]...\n"
           "  --character FILE.cfg  show this character instead of the bundled ones "
           "(repeatable)\n"
           "  --data DIR            the folder of zorva.cfg, skeleton.cfg and paladin.cfg\n"
           "                        (default: data/ here, beside the program, or in its\n"
           "                        install prefix's share/kynema/)\n"
           "  --gpu-skinning        skin in a vertex shader (OpenGL 2.1) instead of on the\n"
           "                        CPU where the context and the submesh allow\n"
           "  --float-skinning      skin on the CPU in single precision, faster than the\n"
           "                        exact default\n"
           "  --offscreen           render without a display\n"
           "  --frames N            end after N frames, printing timings and the state\n"
           "  --fixed-step MS       advance the animation clock by MS per frame\n"
           "  --screenshot FILE     write the last frame to FILE as PNG\n"
           "  --input FILE          feed the window the input events of a script\n"
           "  --help                this text\n"
           "\n"
           "In the window:\n"
           "  left mouse button     drag to turn the camera\n"
           "  right mouse button    drag to move the camera nearer or farther\n"
           "  the menu              motion (idle, funky, a blend of walk, jog and run),\n"
           "                        the two actions, skeleton, wireframe, light, next\n"
           "                        character; the slider sets the level of detail\n"
           "  space                 pause or go on\n"
           "  g                     show or hide a floor grid that the character walks on\n"
           "  i                     tilt the floor and stand the feet on it, or flatten it\n"
           "  q, Escape             quit\n";
}

// For /opt/demo/bin/zorva-demo the folders tried after the working folder's are /opt/demo/bin/data
// and /opt/demo/share/kynema/data. An empty `executable` turns both into paths relative to the
// working folder.
std::string FindDataPath(const std::filesystem::path& executable) {
    if (IsFolder("data")) return "data\\";
    const std::filesystem::path folder = executable.parent_path();
    for (const std::filesystem::path& data :
         {folder / "data", folder.parent_path() / "share" / "kynema" / "data"}) {
        if (IsFolder(data)) return data.string() + "/";
    }
    return "data\\";
}
