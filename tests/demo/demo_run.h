// SPDX-License-Identifier: MIT
// Running the real zorva-demo from a test, and reading the screenshots it writes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace demotest {

struct DemoRun {
    int exitCode = -1;               // 128 + signal when a signal ended it
    std::vector<std::string> lines;  // its standard output
};

// Runs `program --offscreen arguments...` in `folder` with the test's own environment
// (sanitized builds check the program's leaks too); stdout is collected, stderr
// passes on.
DemoRun RunDemo(const std::string& program, const std::filesystem::path& folder,
                const std::vector<std::string>& arguments);

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // top row first
    std::array<int, 3> At(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// An 8-bit RGB copy of a PNG file; throws std::runtime_error naming the file.
Picture ReadPNG(const std::filesystem::path& file);

}  // namespace demotest
