/*
 * Turns the command line into an Options value and finds the bundled characters when no file is
 * named. Arguments are read once from left to right, so a repeated option keeps its last value
 * while file names accumulate in order. A bad argument ends the parse with an exception, even
 * after --help.
 */
#include "options.h"

#include <cstdlib>
#include <stdexcept>

namespace kynview {

namespace {

// Zero is accepted, and callers that can't use it check for themselves. Empty text, trailing
// characters as in "12x" and negative numbers are refused; the upper bound keeps the value within
// an int.
int PositiveInt(const std::string& option, const std::string& text) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || value < 0 || value > 1000000000)
        throw std::invalid_argument(option + " needs a whole number, not '" + text + "'");
    return static_cast<int>(value);
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& arguments) {
    Options options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        // Consumes the next argument by advancing the loop's index, so it must be called just once
        // per option. Whatever follows is taken, even if it starts with a dash.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size()) throw std::invalid_argument(a + " needs a value");
            return arguments[++i];
        };
        if (a == "--help" || a == "-h") {
            options.help = true;
        } else if (a == "--offscreen") {
            options.offscreen = true;
        } else if (a == "--frames") {
            options.frames = PositiveInt(a, value());
        } else if (a == "--screenshot") {
            options.screenshot = value();
        } else if (a == "--script") {
            options.script = value();
        } else if (a == "--size") {
            const std::string& text = value();
            // "1280x720" splits at index 4 into 1280 and 720. A second x, as in "1280x720x2",
            // stays in the height's text and is refused there.
            const size_t x = text.find('x');
            if (x == std::string::npos) throw std::invalid_argument("--size needs WIDTHxHEIGHT");
            options.width = PositiveInt(a, text.substr(0, x));
            options.height = PositiveInt(a, text.substr(x + 1));
            if (options.width == 0 || options.height == 0)
                throw std::invalid_argument("--size needs a width and a height above 0");
        } else if (a == "--fixed-step") {
            // Milliseconds become seconds: 16 gives 0.016. Zero is a valid fixed step, distinct
            // from the negative default that means the clock's time.
            options.fixedStep = PositiveInt(a, value()) / 1000.0f;
        } else if (a == "--cpu-skinning") {
            options.cpuSkinning = true;
        } else if (a == "--float-skinning") {
            options.floatSkinning = true;
        } else if (a == "--no-panels") {
            options.panels = false;
        } else if (a.size() > 1 && a[0] == '-') {
            throw std::invalid_argument("unknown option " + a);
        } else {
            options.files.push_back(a);
        }
    }
    return options;
}

std::string Usage() {
    return "usage: kynema-viewer [OPTIONS] [FILE ...]\n"
           "  FILE                 a character configuration (.cfg) or a scene the importer\n"
           "                       reads; none: the bundled zorva, skeleton and paladin\n"
           "  --offscreen          draw without a window (no display needed)\n"
           "  --frames N           stop after N frames\n"
           "  --screenshot F.png   write the last frame as a PNG\n"
           "  --script FILE        run the commands of FILE, one per frame\n"
           "  --size WxH           the window's size (1280x720)\n"
           "  --fixed-step MS      advance the animations by MS milliseconds a frame\n"
           "  --cpu-skinning       skin with the library instead of the vertex shader\n"
           "  --float-skinning     skin with the library in single precision\n"
           "  --no-panels          start with the panels hidden (Tab shows them)\n"
           "  --help               this text\n";
}

std::vector<std::string> BundledCharacters(const std::filesystem::path& executable) {
    std::error_code error;
    std::string folder = "data/";
    // For /usr/bin/kynema-viewer the candidates are data, /usr/bin/data and
    // /usr/share/kynema/data. If none is a directory, the names still come back under "data/", so
    // a result doesn't mean that the files exist.
    const std::filesystem::path beside = executable.parent_path();
    for (const std::filesystem::path& data : {std::filesystem::path("data"), beside / "data",
                                              beside.parent_path() / "share" / "kynema" / "data"}) {
        if (std::filesystem::is_directory(data, error)) {
            folder = data.string() + "/";
            break;
        }
    }
    return {folder + "zorva.cfg", folder + "skeleton.cfg", folder + "paladin.cfg"};
}

}  // namespace kynview
