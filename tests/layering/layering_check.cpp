// SPDX-License-Identifier: MIT
// kynema_layering_check ROOT: prints every #include under ROOT that breaks
// the folder order (FILE:LINE: why) and exits 1 if there is one.
#include <exception>
#include <iostream>

#include "layering.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: kynema_layering_check ROOT\n";
        return 2;
    }
    try {
        const std::vector<layering::Violation> violations = layering::CheckTree(argv[1]);
        for (const layering::Violation& violation : violations)
            std::cerr << layering::Describe(violation) << '\n';
        return violations.empty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << argv[1] << ": " << e.what() << '\n';
        return 1;
    }
}
