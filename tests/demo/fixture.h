// SPDX-License-Identifier: MIT
// Small characters written to a temporary folder with the offline writers, for the demo's
// tests. A character "name" is the configuration file <root>/data/<name>.cfg and its
// files in <root>/data/<name>/; the configuration names them Windows-style
// (data\<name>\...), relative to <root>.
#pragma once

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace demotest {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return root; }

  private:
    std::filesystem::path root;
};

// Runs the scope with the working folder changed, as the demo reads data\ from there.
class WorkingDir {
  public:
    explicit WorkingDir(const std::filesystem::path& folder);
    ~WorkingDir();
    WorkingDir(const WorkingDir&) = delete;
    WorkingDir& operator=(const WorkingDir&) = delete;

  private:
    std::filesystem::path previous;
};

struct CharacterOptions {
    int animations = 7;       // durations 1, 2, 3, ... seconds
    bool textured = true;     // material with one map "skin.raw" (2 x 2 RGBA)
    std::string scale = "1";  // the "scale" line's value
    float lift = 2.0f;        // animation i lifts the root by lift * (i + 1) at half time
};

// Writes the character's files and its configuration file.
void WriteCharacter(const std::filesystem::path& root, const std::string& name,
                    const CharacterOptions& options = {});

// The bytes of a raw texture file.
std::vector<std::uint8_t> RawTexture(std::int32_t width, std::int32_t height, std::int32_t depth,
                                     const std::vector<std::uint8_t>& pixels);

// Collects what is written to std::cout while it lives.
class CaptureCout {
  public:
    CaptureCout();
    ~CaptureCout();
    CaptureCout(const CaptureCout&) = delete;
    CaptureCout& operator=(const CaptureCout&) = delete;
    // The text so far, split at line ends (a last unterminated line included).
    std::vector<std::string> Lines() const;

  private:
    std::ostringstream text;
    std::streambuf* previous;
};

void WriteText(const std::filesystem::path& file, const std::string& text);
void WriteBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);

// The four pixels of the fixture texture, file order (first row first), RGBA.
inline const std::vector<std::uint8_t> SkinPixels = {
    255, 0, 0,   255, /**/ 0,   255, 0,   255,  // first row: red, green
    0,   0, 255, 255, /**/ 255, 255, 255, 255,  // second row: blue, white
};

}  // namespace demotest
