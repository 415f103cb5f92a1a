// SPDX-License-Identifier: MIT
// The importer's output folder: written whole into a hidden folder beside it,
// then put in place; an earlier import's folder is the only one replaced.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>

#include "offline/import/import.h"
#include "offline/writers.h"

namespace fs = std::filesystem;

namespace {

const char kForceLimit[] = "; --force replaces only a folder that an earlier import wrote";

// The last character is kept, so "/" stays "/", while "out//" becomes "out". With a trailing
// separator the path would have an empty filename, and a link would be followed instead of being
// seen as a link.
std::string Trimmed(const std::string& folder) {
    std::string trimmed = folder;
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\'))
        trimmed.pop_back();
    return trimmed;
}

// Whether `outer` is `inner` or one of its ancestors (both canonical).
bool Holds(const fs::path& outer, const fs::path& inner) {
    // Compares whole path components, not characters: /a/b holds /a/b/c but not /a/bc. Equal paths
    // hold each other.
    const auto [end, unused] =
        std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return end == outer.end();
}

// An empty path stands for failure, such as a path that does not exist, and callers must test for
// it before comparing.
fs::path Canonical(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    return error ? fs::path() : canonical;
}

// The files of an earlier import in `target`, or the reason it is none: a
// configuration whose first line is the importer's own, and beside it only
// the files that configuration names and raw textures.
std::vector<fs::path> EarlierImport(const std::string& folder, const fs::path& target) {
    std::vector<fs::path> files;
    fs::path config;
    for (const fs::directory_entry& entry : fs::directory_iterator(target)) {
        const std::string name = entry.path().filename().string();
        // is_regular_file follows links, so a link to a file needs the second test. Subfolders are
        // refused here too, which lets Commit remove the earlier import file by file.
        if (!entry.is_regular_file() || entry.is_symlink())
            throw std::runtime_error(folder + ": holds '" + name + "', which no import writes" +
                                     kForceLimit);
        if (entry.path().extension() == ".cfg") {
            if (!config.empty())
                throw std::runtime_error(folder + ": holds more than one configuration" +
                                         kForceLimit);
            config = entry.path();
        }
        files.push_back(entry.path());
    }
    if (config.empty())
        throw std::runtime_error(folder + ": holds no configuration of an import" + kForceLimit);
    // The first line must carry the configuration's own name: hero.cfg has to start with "# hero"
    // and the importer's mark. A renamed configuration is therefore refused.
    std::ifstream text(config);
    std::string line;
    std::getline(text, line);
    if (line != "# " + config.stem().string() + kImportedCharacterMark)
        throw std::runtime_error(folder + ": '" + config.filename().string() +
                                 "' is not a configuration an import wrote" + kForceLimit);
    std::set<std::string> named = {config.filename().string()};
    while (std::getline(text, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        // Only these keys name files of the import. The value runs to the end of the line, so
        // "mesh=hero.kmf" adds hero.kmf.
        if (key == "skeleton" || key == "animation" || key == "mesh" || key == "material")
            named.insert(line.substr(equals + 1));
    }
    // A second pass, because the folder is listed in no fixed order and the configuration may come
    // after the files it names.
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        if (named.count(name) == 0 && file.extension() != ".raw")
            throw std::runtime_error(folder + ": holds '" + name +
                                     "', which its configuration does not name" + kForceLimit);
    }
    return files;
}

// What an existing target holds that may be replaced; refuses the rest.
std::vector<fs::path> Replaceable(const std::string& folder, const std::string& source) {
    const fs::path target(Trimmed(folder));
    // The comparisons below use the canonical path, so a target written with ".." or through a
    // link is still recognised as the folder it leads to.
    const fs::path canonical = Canonical(target);
    auto refuse = [&](const std::string& why) {
        throw std::runtime_error(folder + ": --force will not replace " + why);
    };
    if (!canonical.empty()) {  // empty: a link that leads nowhere, refused below
        if (canonical == canonical.root_path()) refuse("the root folder");
        const char* home = std::getenv("HOME");
        if (home != nullptr && *home != '\0' && canonical == Canonical(home))
            refuse("the home folder");
        const fs::path working = Canonical(fs::current_path());
        if (canonical == working) refuse("the working folder");
        if (Holds(canonical, working)) refuse("a folder that holds the working folder");
        // An empty source, or one that does not resolve, skips this check.
        const fs::path from = source.empty() ? fs::path() : Canonical(source);
        if (!from.empty() && Holds(canonical, from)) refuse("the folder that holds the source");
    }
    // Looks at the link itself, not at what it points to, so a link to a proper import folder is
    // refused as well.
    const fs::file_status status = fs::symlink_status(target);
    if (fs::is_symlink(status))
        throw std::runtime_error(folder + ": is a symbolic link" + std::string(kForceLimit));
    if (!fs::is_directory(status))
        throw std::runtime_error(folder + ": is not a folder" + std::string(kForceLimit));
    return EarlierImport(folder, target);
}

// A new folder at `pattern` with its last six characters made unique; mkdir
// gives it the mode that the umask gives any new folder.
std::string MakeUniqueFolder(std::string pattern) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    // sizeof counts the closing null character, so the last usable index is two less: 63 - 2 = 61
    // for the 62 letters and digits. The range of the distribution includes both ends.
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        for (size_t i = pattern.size() - 6; i < pattern.size(); ++i)
            pattern[i] = kLetters[pick(device)];
        // mkdir tests and creates in one step, so no other process can take the name in between. A
        // taken name leads to another try; any other error ends the loop with errno left for the
        // caller to report.
        if (mkdir(pattern.c_str(), 0777) == 0) return pattern;
        if (errno != EEXIST) break;
    }
    return {};
}

}  // namespace

// Called by the constructor before any file is written, and usable alone to refuse a target early.
// Only the exceptions of Replaceable matter here; its list is dropped, since Commit asks for a new
// one. A link that leads nowhere counts as existing.
void CheckOutputFolder(const std::string& folder, const std::string& source, bool replace) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(Trimmed(folder), error))) return;
    if (!replace) throw std::runtime_error(folder + ": exists already (--force replaces it)");
    Replaceable(folder, source);
}

// The hidden folder lies in the target's own parent because rename cannot cross file systems. A
// target "out" gives a name such as ".out.import-" with six random characters.
CharacterWriter::CharacterWriter(const std::string& folder, const std::string& source, bool replace)
    : folder_(folder), source_(source), replace_(replace) {
    CheckOutputFolder(folder_, source_, replace_);
    const fs::path target(Trimmed(folder_));
    const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string hidden = ".";
    hidden += target.filename().string();
    hidden += ".import-XXXXXX";
    temporary_ = MakeUniqueFolder((parent / hidden).string());
    if (temporary_.empty())
        throw std::runtime_error(
            folder_ + ": cannot make a temporary folder beside it: " + std::strerror(errno));
}

// Removes the hidden folder unless Commit has renamed it and cleared temporary_. The error code
// overload keeps a failed removal from throwing out of the destructor.
CharacterWriter::~CharacterWriter() {
    if (temporary_.empty()) return;
    std::error_code ignored;
    fs::remove_all(temporary_, ignored);
}

// Saves into the hidden folder only, so a failure here leaves the target as it was; Commit makes
// the result visible. The returned names are relative to the folder and in the order written, with
// the configuration last.
std::vector<std::string> CharacterWriter::Write(const ImportedCharacter& character) {
    std::vector<std::string> written;
    auto save = [&](const std::string& file, const std::vector<uint8_t>& bytes) {
        SaveFile((fs::path(temporary_) / file).string(), bytes);
        written.push_back(file);
    };
    try {
        save(character.name + ".ksf", WriteCoreSkeleton(*character.coreSkeleton));
        for (const ImportedAnimation& animation : character.animations)
            save(animation.filename, WriteCoreAnimation(animation.coreAnimation));
        save(character.name + ".kmf", WriteCoreMesh(character.coreMesh));
        for (const ImportedMaterial& material : character.materials)
            save(material.filename, WriteCoreMaterial(material.coreMaterial));
        for (const RawTexture& texture : character.textures)
            save(texture.filename, EncodeRawTexture(texture));
        // The configuration is given the final folder, not the hidden one, as it must hold after
        // the rename. A separator already present is not doubled.
        const bool separated = folder_.back() == '/' || folder_.back() == '\\';
        const std::string config = CharacterConfig(character, separated ? folder_ : folder_ + "/");
        save(character.name + ".cfg", std::vector<uint8_t>(config.begin(), config.end()));
    } catch (const fs::filesystem_error& error) {
        throw std::runtime_error(folder_ + ": " + error.code().message());
    }
    return written;
}

// Puts the hidden folder in the target's place by renaming. If the target does not exist one
// rename is enough; otherwise the earlier import is moved aside first and can be moved back if the
// second rename fails.
void CharacterWriter::Commit() {
    const std::string target = Trimmed(folder_);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(target, error))) {
        if (std::rename(temporary_.c_str(), target.c_str()) != 0)
            throw std::runtime_error(folder_ + ": " + std::strerror(errno));
        temporary_.clear();
        return;
    }
    // The target may have appeared since the constructor looked, so the permission to replace is
    // tested here again.
    if (!replace_) throw std::runtime_error(folder_ + ": exists already (--force replaces it)");
    // Checked again: the folder may have changed while the files were written.
    const std::vector<fs::path> earlier = Replaceable(folder_, source_);
    // The earlier import steps aside into a hidden folder of its own, the new
    // one takes its place, then only what the earlier import wrote is
    // removed (a file that came meanwhile stays, in the hidden folder).
    const fs::path hidden = fs::path(temporary_).filename();
    // Reuses the temporary folder's name as the pattern; MakeUniqueFolder overwrites its last six
    // characters, which gives a second hidden name beside the first.
    const std::string aside =
        MakeUniqueFolder((fs::path(temporary_).parent_path() / hidden).string());
    // `aside` exists already but is empty, and rename may replace an empty folder with another
    // folder.
    if (aside.empty() || std::rename(target.c_str(), aside.c_str()) != 0) {
        // errno is saved first, since the cleanup calls may overwrite it before the message is
        // built.
        const int cause = errno;
        if (!aside.empty()) fs::remove(aside, error);
        throw std::runtime_error(folder_ + ": " + std::strerror(cause));
    }
    if (std::rename(temporary_.c_str(), target.c_str()) != 0) {
        const int cause = errno;
        // Moves the earlier import back to its place; the new one is still in temporary_, which
        // the destructor removes.
        std::rename(aside.c_str(), target.c_str());
        throw std::runtime_error(folder_ + ": " + std::strerror(cause));
    }
    // Cleared right after the rename, so the destructor has nothing left to remove.
    temporary_.clear();
    // The paths in `earlier` point into the target, which now holds the new import, so only their
    // filenames are used, inside `aside`. The last remove takes the folder only when it is empty.
    // Errors are ignored because the new import is already in place.
    for (const fs::path& file : earlier) fs::remove(fs::path(aside) / file.filename(), error);
    fs::remove(aside, error);
}

// If Write or Commit throws, the writer's destructor clears away the hidden folder on the way out.
std::vector<std::string> WriteCharacter(const ImportedCharacter& character,
                                        const std::string& folder, bool replace) {
    CharacterWriter writer(folder, character.source, replace);
    std::vector<std::string> written = writer.Write(character);
    writer.Commit();
    return written;
}
