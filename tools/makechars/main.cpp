// SPDX-License-Identifier: MIT
// makechars OUTDIR: writes the three bundled characters into OUTDIR (the
// repository's data/ folder): zorva.cfg, skeleton.cfg, paladin.cfg and a
// folder per character. The output is the same, byte for byte, on every run.
#include <cstdio>
#include <exception>
#include <string>

#include "output.h"

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) == "--help") {
        std::fprintf(stderr,
                     "usage: makechars OUTDIR\n"
                     "Writes the bundled characters (configuration files and one\n"
                     "folder of model files and textures each) into OUTDIR.\n");
        return argc == 2 ? 0 : 2;
    }
    try {
        for (const std::string& file : makechars::WriteAllCharacters(argv[1]))
            std::printf("%s\n", file.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "makechars: %s\n", e.what());
        return 1;
    }
    return 0;
}
