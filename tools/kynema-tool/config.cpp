/*
 * Turns a character's configuration text into a loaded core model. The whole file is read first
 * and split into lines, which are then handled one at a time in file order, so a path line affects
 * just the lines below it. Material threads are made last, from the final material count.
 */
#include "config.h"

#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "kynema/kynema.h"

namespace kyntool {
namespace {

// Splits the file's text into lines by the configuration file's own rules.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    // Tells an unfinished last line from a finished one: "a\n" gives one line, "a\nb" gives two.
    bool open = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == 26) break;
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            open = false;
            if (c == '\r') ++i;  // the character after a CR is dropped, whatever it is
            continue;
        }
        line += c;
        open = true;
    }
    if (open) lines.push_back(line);
    return lines;
}

// A scale value is digits and dots only; the tool does not use the number.
void CheckScale(const std::string& value) {
    // An empty value or "1.2.3" passes; "-1" or "1e3" throws.
    for (char c : value)
        if (c != '.' && (c < '0' || c > '9')) throw std::runtime_error("Invalide float value ");
}

}  // namespace

std::unique_ptr<KynCoreModel> LoadCharacterConfig(const std::string& filename, std::ostream& log) {
    // Binary mode keeps CR and byte 26 as they are for SplitLines.
    std::ifstream file(filename, std::ios::binary);
    if (!file) throw std::runtime_error(filename + ": cannot open the configuration file");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    // Owned here, so an exception from a later line frees the partly built model.
    auto core = std::make_unique<KynCoreModel>("dummy");
    std::string path;
    for (const std::string& line : SplitLines(text)) {
        if (line.empty() || line[0] == '#') continue;
        size_t equals = line.find('=');
        // A line without '=' gets an empty key and ends in the syntax error below. The first '='
        // splits, so "path=a=b" has the value "a=b".
        std::string key = equals == std::string::npos ? std::string() : line.substr(0, equals);
        std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
        if (key == "scale") {
            CheckScale(value);
        } else if (key == "path") {
            path = value;
        } else if (key == "skeleton") {
            log << "Loading skeleton '" << value << "'..." << std::endl;
            core->LoadCoreSkeleton(path + value);
        } else if (key == "animation") {
            log << "Loading animation '" << value << "'..." << std::endl;
            core->LoadCoreAnimation(path + value);
        } else if (key == "mesh") {
            log << "Loading mesh '" << value << "'..." << std::endl;
            core->LoadCoreMesh(path + value);
        } else if (key == "material") {
            log << "Loading material '" << value << "'..." << std::endl;
            core->LoadCoreMaterial(path + value);
        } else {
            throw std::runtime_error(filename + "(" + key + "): Invalid syntax.");
        }
    }
    // Runs after all lines, when the material count is final; three materials give threads 0 to 2.
    for (int j = 0; j < core->GetCoreMaterialCount(); ++j) {
        core->CreateCoreMaterialThread(j);
        core->SetCoreMaterialId(j, 0, j);
    }
    return core;
}

}  // namespace kyntool
