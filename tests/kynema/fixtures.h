// SPDX-License-Identifier: MIT
// Small helpers shared by the library's tests: files in a scratch folder and
// bytes of hand-made model files.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "kynema/modelfile.h"

namespace kyntest {

// A fresh folder that is the working directory while the object lives, so
// that relative names such as "data\a" resolve inside it.
class ScratchFolder {
  public:
    ScratchFolder() : previous_(std::filesystem::current_path()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kynema-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        std::filesystem::current_path(path_);
    }
    ~ScratchFolder() {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(path_);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

// Little-endian bytes of a model file, field by field.
class FileBytes {
  public:
    FileBytes& Int32(int32_t value) { return Raw(&value, 4); }
    FileBytes& Float(float value) { return Raw(&value, 4); }
    FileBytes& Floats(std::initializer_list<float> values) {
        for (float v : values) Float(v);
        return *this;
    }
    FileBytes& Text(const std::string& text) { return Raw(text.data(), text.size()); }
    FileBytes& Header(uint32_t magic, int32_t version = CurrentFileVersion) {
        Raw(&magic, 4);
        return Int32(version);
    }
    FileBytes& Raw(const void* data, size_t count) {
        const auto* first = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < count; ++i) bytes.push_back(first[i]);
        return *this;
    }

    std::vector<uint8_t> bytes;
};

}  // namespace kyntest
