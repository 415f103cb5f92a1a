// SPDX-License-Identifier: MIT
// Writes the test characters zorva, skeleton and paladin into a folder, for the demo runs
// that CTest registers. With "broken", zorva's mesh file is cut short.
#include <filesystem>
#include <iostream>
#include <string>

#include "fixture.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: write_fixture FOLDER [broken]\n";
        return 2;
    }
    const std::filesystem::path root = argv[1];
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    for (const char* name : {"zorva", "skeleton", "paladin"}) demotest::WriteCharacter(root, name);
    if (argc > 2 && std::string(argv[2]) == "broken") {
        const auto mesh = root / "data" / "zorva" / "body.kmf";
        std::filesystem::resize_file(mesh, std::filesystem::file_size(mesh) - 7);
    }
    return 0;
}
