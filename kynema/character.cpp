/*
 * Turns a line-based configuration into a core model plus the lists that describe what was loaded.
 * Both constructors end in Load, which pulls key and value pairs from a KynConfigReader and acts
 * on them at once, so line order matters: a path line affects only the names after it. Problems
 * that stop the load leave as KynCharacterError, while errors the library merely records are
 * gathered and loading goes on. CreateModel then builds instances on the finished core model.
 */
#include "kynema/character.h"

#include <filesystem>
#include <fstream>
#include <istream>
#include <system_error>
#include <utility>

#include "kynema/coremodel.h"
#include "kynema/error.h"
#include "kynema/model.h"
#include "kynema/modelfile.h"
#include "kynema/renderer.h"

namespace {

constexpr int CtrlZ = 26;

std::string LineMessage(const std::string& filename, int line, const std::string& problem) {
    // Lines count from 1, so 0 marks a problem of the whole file and is left out of the message.
    if (line <= 0) return filename + ": " + problem;
    return filename + " line " + std::to_string(line) + ": " + problem;
}

// "walk" for "data\hero\walk.kaf".
std::string BaseName(const std::string& value) {
    const std::size_t slash = value.find_last_of("/\\");
    std::string name = slash == std::string::npos ? value : value.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // Only the last extension goes ("walk.v2.kaf" gives "walk.v2"), and a name whose only dot
    // comes first, such as ".kaf", stays whole.
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

bool Exists(const std::filesystem::path& path) {
    // The error_code overload does not throw: a path that cannot be examined counts as not there,
    // and the search goes on.
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}  // namespace

float KynParseFloat(const std::string& text) {
    // Each step is computed in double and rounded to float when stored.
    float value = 0.0f;
    const std::size_t length = text.size();
    // Starting past the end makes the division loop below run zero times when there is no '.'. For
    // "1.25" the digits first give 125, decimalPos becomes 3, and positions 3 and 4 divide twice,
    // giving 1.25.
    std::size_t decimalPos = length + 1;  // 1-based position after the last '.'
    for (std::size_t i = 1; i <= length; ++i) {
        const char c = text[i - 1];
        if (c == '.') {
            decimalPos = i + 1;
        } else if (c >= '0' && c <= '9') {
            value = static_cast<float>(static_cast<double>(value) * 10.0 + (c - '0'));
        } else {
            throw KynInvalidFloat();
        }
    }
    for (std::size_t i = decimalPos; i <= length; ++i) value = static_cast<float>(value / 10.0);
    return value;
}

bool KynConfigReader::ReadLine(std::string& line) {
    line.clear();
    if (ended) return false;
    int c = input.get();
    // Ending here, before the count goes up, keeps a final line end from producing one more empty
    // line.
    if (c == std::char_traits<char>::eof() || c == CtrlZ) {
        ended = true;
        return false;
    }
    ++lineNumber;
    for (;;) {
        // A last line without a line end is still delivered; `ended` makes the next call return
        // false.
        if (c == std::char_traits<char>::eof() || c == CtrlZ) {
            ended = true;
            return true;
        }
        if (c == '\n') return true;
        if (c == '\r') {
            // The character after a CR is dropped unread, unless the file ends there.
            const int next = input.peek();
            if (next != std::char_traits<char>::eof() && next != CtrlZ) input.get();
            return true;
        }
        // Tested before the append, so a line of exactly the limit passes and one more character
        // throws.
        if (line.size() == kKynConfigLineLimit) throw KynConfigLineTooLong(lineNumber);
        line.push_back(static_cast<char>(c));
        c = input.get();
    }
}

bool KynConfigReader::Next(std::string& key, std::string& value) {
    std::string line;
    while (ReadLine(line)) {
        // A line holding only a blank is not empty: it comes out with an empty key, which Load
        // refuses as unknown.
        if (line.empty() || line[0] == '#') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            key.clear();
            value = line;
        } else {
            key = line.substr(0, equals);
            value = line.substr(equals + 1);
        }
        return true;
    }
    return false;
}

// The base class is initialised before the members, so the message reads `filename` before it is
// moved from.
KynCharacterError::KynCharacterError(Kind kind, std::string filename, int line, std::string key,
                                     const std::string& problem)
    : std::runtime_error(LineMessage(filename, line, problem)),
      kind(kind),
      filename(std::move(filename)),
      line(line),
      key(std::move(key)) {}

KynCharacter::KynCharacter(const std::string& filename, const KynCharacterProgress& progress)
    : filename(filename) {
    // Binary mode hands CR and Ctrl-Z to the reader unchanged; text mode on Windows would
    // interpret them first.
    std::ifstream input(NativePath(filename), std::ios::binary);
    if (!input)
        throw KynCharacterError(KynCharacterError::CannotOpen, filename, 0, "",
                                "cannot open the configuration file");
    Load(input, progress);
}

KynCharacter::KynCharacter(std::istream& input, const std::string& filename,
                           const KynCharacterProgress& progress)
    : filename(filename) {
    Load(input, progress);
}

KynCharacter::~KynCharacter() = default;
KynCharacter::KynCharacter(KynCharacter&&) noexcept = default;
KynCharacter& KynCharacter::operator=(KynCharacter&&) noexcept = default;

void KynCharacter::Load(std::istream& input, const KynCharacterProgress& progress) {
    std::error_code error;
    // Made absolute once, so a later change of working folder does not move the search. On failure
    // the folder is empty and ResolveFilename skips its upward search.
    folder = std::filesystem::absolute(NativePath(filename), error).parent_path().string();
    coreModel = std::make_shared<KynCoreModel>("dummy");

    KynConfigReader reader(input);
    std::string key;
    std::string value;
    bool namesSkeleton = false;
    for (;;) {
        try {
            if (!reader.Next(key, value)) break;
        } catch (const KynConfigLineTooLong& tooLong) {
            // The reader knows the line number but not the file, so its exception is rebuilt here
            // with both.
            throw KynCharacterError(KynCharacterError::LineTooLong, filename, tooLong.GetLine(), "",
                                    tooLong.what());
        }
        const int line = reader.GetLineNumber();
        if (key == "scale") {
            try {
                scale = KynParseFloat(value);
            } catch (const KynInvalidFloat& invalid) {
                throw KynCharacterError(KynCharacterError::InvalidScale, filename, line, key,
                                        "scale '" + value + "': " + invalid.what());
            }
            continue;
        }
        if (key == "path") {
            path = value;
            continue;
        }
        if (key != "skeleton" && key != "animation" && key != "mesh" && key != "material")
            throw KynCharacterError(KynCharacterError::UnknownKey, filename, line, key,
                                    "unknown key '" + key + "'");

        // Records that the line exists, not that its file loaded: a skeleton refused without an
        // exception ends up in `problems`, not as NoSkeleton.
        if (key == "skeleton") namesSkeleton = true;
        if (progress) progress(key, value);
        const std::string name = ResolveFilename(value);
        // The library can record an error without throwing; comparing the count before and after
        // the load reveals that.
        const uint64_t errorsBefore = KynError::GetErrorCount();
        // Before the skeleton the library refuses the line, not the file.
        const bool afterSkeleton = coreModel->GetCoreSkeleton() != nullptr;
        try {
            if (key == "skeleton") {
                coreModel->LoadCoreSkeleton(name);
            } else if (key == "animation") {
                // The id is pushed even when it is -1, which keeps animationIds and animationNames
                // parallel, one entry per animation line.
                animationIds.push_back(coreModel->LoadCoreAnimation(name));
                animationNames.push_back(BaseName(value));
            } else if (key == "mesh") {
                coreModel->LoadCoreMesh(name);
            } else {
                coreModel->LoadCoreMaterial(name);
            }
        } catch (const std::exception& failure) {
            throw KynCharacterError(KynCharacterError::FileNotLoaded, filename, line, key,
                                    failure.what());
        }
        if (KynError::GetErrorCount() != errorsBefore) {
            problems.push_back(
                LineMessage(filename, line, value + ": " + KynError::GetErrorMessage()));
            // The first skeleton line has no skeleton before it, so afterSkeleton is false there
            // and the key must be tested too.
            if (key == "skeleton" || afterSkeleton) refusedFiles.push_back(problems.back());
        }
    }

    // Without a skeleton nothing of the character can be posed or drawn.
    if (!namesSkeleton)
        throw KynCharacterError(KynCharacterError::NoSkeleton, filename, 0, "",
                                "names no skeleton");

    // Thread j wears material j in set 0.
    for (int j = 0; j < coreModel->GetCoreMaterialCount(); ++j) {
        // Done after the whole file is read, when the material count is final; each thread is
        // created before its material is set.
        coreModel->CreateCoreMaterialThread(j);
        coreModel->SetCoreMaterialId(j, 0, j);
    }
}

std::unique_ptr<KynModel> KynCharacter::CreateModel() const {
    auto model = std::make_unique<KynModel>(coreModel);
    for (int j = 0; j < coreModel->GetCoreMeshCount(); ++j) model->GetRenderer()->AttachMesh(j);
    model->SetMaterialSet(0);
    return model;
}

int KynCharacter::GetAnimationId(const std::string& name) const {
    // Entries with id -1 are passed over, so a later line of the same name can still answer: names
    // walk, walk with ids -1, 0 give 0.
    for (std::size_t i = 0; i < animationNames.size(); ++i)
        if (animationNames[i] == name && animationIds[i] >= 0) return animationIds[i];
    return -1;
}

std::string KynCharacter::ResolveFilename(const std::string& name) const {
    const std::string joined = path + name;
    const std::filesystem::path native(NativePath(joined));
    if (native.is_absolute() || Exists(native) || folder.empty()) return joined;
    // From folder /a/b this tries /a/b, then /a, then /, and the first hit wins.
    for (std::filesystem::path at(folder);; at = at.parent_path()) {
        const std::filesystem::path candidate = at / native;
        if (Exists(candidate)) return candidate.string();
        // A root is its own parent, so the loop stops only after the root itself has been tried.
        if (at == at.parent_path()) break;
    }
    return joined;
}
