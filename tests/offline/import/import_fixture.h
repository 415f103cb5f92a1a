// SPDX-License-Identifier: MIT
// Scaffolding of the importer's tests: temporary folders and one import kept
// together with the scene it came from.
#pragma once

#include <unistd.h>

#include <assimp/Importer.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "offline/import/import.h"

namespace importtest {

// A fresh folder under the system's temporary folder, removed with the object.
class TempFolder {
  public:
    explicit TempFolder(const std::string& stem) {
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                (stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline void WriteText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// A scene read and imported; the scene lives as long as the reader.
struct Import {
    Assimp::Importer reader;
    const aiScene* scene = nullptr;
    ImportedCharacter character;
    std::vector<std::string> lines;  // the progress lines
};

inline std::unique_ptr<Import> ImportFile(const std::string& path,
                                          const ImportOptions& options = {},
                                          const std::string& name = "character") {
    auto result = std::make_unique<Import>();
    std::vector<std::string> readerWarnings;
    result->scene = ReadScene(result->reader, path, readerWarnings);
    result->character =
        ImportScene(*result->scene, path, name, options,
                    [&](const std::string& line) { result->lines.push_back(line); });
    return result;
}

}  // namespace importtest
