#include "offline/import/import.h"

#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <stdlib.h>

#include <algorithm>
#include <assimp/DefaultLogger.hpp>
#include <assimp/Importer.hpp>
#include <assimp/LogStream.hpp>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <set>
#include <sstream>
#include <stdexcept>

#include "offline/import/converter.h"
#include "offline/writers.h"

namespace kynimport {

// A file name from a scene name: letters, digits, '-', '_' and '.' kept, any
// other byte replaced by '_', no leading '.', unique among `used`.
std::string SafeUniqueName(const std::string& name, const std::string& fallback,
                           const std::string& extension, std::set<std::string>& used) {
    std::string base;
    for (const char c : name) {
        // The cast matters because isalnum is undefined for a negative char, which bytes above 127
        // can be. A '.' at the start finds base empty and becomes '_', so a name such as "../x"
        // turns into "_.._x" less its separators: each '/' becomes '_' as well.
        const bool keep = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' ||
                          c == '_' || (c == '.' && !base.empty());
        base += keep ? c : '_';
    }
    // The cut comes before the extension and the counter are added, so neither can be lost. A name
    // asked for again gets a number from 2 on: "walk" with ".kaf" gives walk.kaf, then walk-2.kaf,
    // then walk-3.kaf. The same `used` set must be passed for names that end up in one group of
    // files.
    if (base.size() > 64) base.resize(64);
    if (base.empty()) base = fallback;
    std::string candidate = base + extension;
    for (int n = 2; used.count(candidate) != 0; ++n)
        candidate = base + "-" + std::to_string(n) + extension;
    used.insert(candidate);
    return candidate;
}

std::string DecimalText(double value) {
    int decimals = 6 - static_cast<int>(std::floor(std::log10(value))) - 1;
    decimals = std::max(decimals, 0);  // as many as a tiny value needs to stay non-zero
    std::ostringstream text;
    text << std::fixed << std::setprecision(decimals) << value;
    std::string s = text.str();
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s;
}

}  // namespace kynimport

using kynimport::DecimalText;
using kynimport::kBundledHeight;
using kynimport::kLargestScale;

std::vector<uint8_t> EncodeRawTexture(const RawTexture& texture) {
    return WriteRawTexture(texture.width, texture.height, texture.depth, texture.pixels);
}

namespace {

// Collects the reader's warnings and errors while it reads one file (the
// reader's log is process-wide, so reads must not overlap).
class ReaderLog : public Assimp::LogStream {
  public:
    explicit ReaderLog(std::vector<std::string>& lines) : lines_(lines) {
        // No default streams are asked for (the 0), so the messages go just to the stream attached
        // in the next line.
        Assimp::DefaultLogger::create("", Assimp::Logger::NORMAL, 0);
        Assimp::DefaultLogger::get()->attachStream(this, Assimp::Logger::Warn);
    }
    ~ReaderLog() override {
        // The logger deletes the streams still attached when it is killed, and this object is not
        // its to delete, so it has to be detached first. The severity must be the one it was
        // attached with, since the stream is let go only once none of its severities are left.
        Assimp::DefaultLogger::get()->detachStream(this, Assimp::Logger::Warn);
        Assimp::DefaultLogger::kill();
    }
    ReaderLog(const ReaderLog&) = delete;
    ReaderLog& operator=(const ReaderLog&) = delete;

    void write(const char* message) override {
        // Cuts at the first ": " alone, so a colon inside the message survives: "Warn,  T0: a: b"
        // becomes "a: b". A line without that mark is kept whole.
        std::string line = message;
        // "Warn,  T0: text\n" -> "text"
        if (const size_t colon = line.find(": "); colon != std::string::npos)
            line.erase(0, colon + 2);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        lines_.push_back(line);
    }

  private:
    std::vector<std::string>& lines_;
};

}  // namespace

// The scene returned belongs to the reader and lives until the reader is destroyed or reads again.
// The reader's warnings are added to the list given, and a failed read leaves by an exception,
// never by a null pointer.
const aiScene* ReadScene(Assimp::Importer& reader, const std::string& path,
                         std::vector<std::string>& warnings) {
    // Pivot helper nodes are folded into their nodes, points and lines dropped.
    reader.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
    reader.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE,
                              aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    const aiScene* scene = nullptr;
    {
        // The inner block ends the logging as soon as the file is read, also if the reader throws,
        // so that the process-wide logger is not left pointing at a dead object.
        ReaderLog log(warnings);
        scene = reader.ReadFile(path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                                          aiProcess_GenSmoothNormals | aiProcess_SortByPType |
                                          aiProcess_ValidateDataStructure);
    }
    if (scene == nullptr) throw std::runtime_error(path + ": " + reader.GetErrorString());
    // Weight sums other than 1 are renormalised and counted by the import.
    std::erase_if(warnings, [](const std::string& warning) {
        return warning.find("bone weight sum != 1.0") != std::string::npos;
    });
    for (const std::string& warning : warnings) {
        // The glTF reader drops such faces and goes on; a hole in the mesh is
        // not an import.
        if (warning.find("out-of-range indices") != std::string::npos)
            throw std::runtime_error(path + ": face corners out of range (" + warning + ")");
    }
    if ((scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) != 0 || scene->mNumMeshes == 0)
        throw std::runtime_error(path + ": holds no mesh");
    return scene;
}

ImportedCharacter ImportScene(const aiScene& scene, const std::string& path,
                              const std::string& name, const ImportOptions& options,
                              const std::function<void(const std::string&)>& report) {
    ImportedCharacter character = kynimport::Converter(scene, path, name, options, report).Run();
    character.source = path;
    return character;
}

namespace {

// Whether `name` holds one of `words` as a whole word: words are the runs of
// letters, compared without case ("Wuson_Walk", "armature|idle").
bool Says(const std::string& name, const std::vector<std::string>& words) {
    std::string word;
    for (size_t i = 0; i <= name.size(); ++i) {
        const auto c = i < name.size() ? static_cast<unsigned char>(name[i]) : '\0';
        if (std::isalpha(c) != 0) {
            word += static_cast<char>(std::tolower(c));
            continue;
        }
        if (std::find(words.begin(), words.end(), word) != words.end()) return true;
        word.clear();
    }
    return false;
}

// The demo's idle, funky and motion states play slots 0 to 4. Each slot takes
// the first animation that names its kind; an empty slot takes the next
// animation that names none, else the nearest kind that has one (an empty
// slot would leave the pose empty); the unplaced ones follow.
std::vector<const ImportedAnimation*> SlotOrder(const std::vector<ImportedAnimation>& animations) {
    static const std::vector<std::vector<std::string>> kSlotWords = {
        {"idle"}, {"dance", "funky"}, {"walk"}, {"jog"}, {"run"}};
    static const int kNearest[5][4] = {
        {1, 2, 3, 4}, {0, 2, 3, 4}, {3, 4, 0, 1}, {4, 2, 0, 1}, {3, 2, 0, 1}};
    if (animations.empty()) return {};
    std::vector<const ImportedAnimation*> slots(kSlotWords.size(), nullptr), rest;
    std::vector<bool> placed(animations.size(), false);
    for (size_t k = 0; k < slots.size(); ++k) {
        for (size_t a = 0; a < animations.size() && slots[k] == nullptr; ++a) {
            if (!placed[a] && Says(animations[a].name, kSlotWords[k])) {
                slots[k] = &animations[a];
                placed[a] = true;
            }
        }
    }
    for (size_t a = 0; a < animations.size(); ++a)
        if (!placed[a]) rest.push_back(&animations[a]);
    auto next = rest.begin();
    for (const ImportedAnimation*& slot : slots)
        if (slot == nullptr && next != rest.end()) slot = *next++;
    const std::vector<const ImportedAnimation*> filled = slots;
    for (size_t k = 0; k < slots.size(); ++k) {
        for (const int other : kNearest[k])
            if (slots[k] == nullptr) slots[k] = filled[static_cast<size_t>(other)];
    }
    slots.insert(slots.end(), next, rest.end());
    return slots;
}

}  // namespace

std::string CharacterConfig(const ImportedCharacter& character, const std::string& path) {
    const std::vector<const ImportedAnimation*> order = SlotOrder(character.animations);
    const double scale =
        character.size > 0 ? std::min(character.size / kBundledHeight, kLargestScale) : 1.0;
    std::string text = "# " + character.name + kImportedCharacterMark + "\n";
    text += "scale=" + DecimalText(scale) + "\n";
    text += "path=" + path + "\n";
    text += "skeleton=" + character.name + ".ksf\n";
    for (const ImportedAnimation* animation : order)
        text += "animation=" + animation->filename + "\n";
    text += "mesh=" + character.name + ".kmf\n";
    for (const ImportedMaterial& material : character.materials)
        text += "material=" + material.filename + "\n";
    return text;
}
