// SPDX-License-Identifier: MIT
// The folder order of the tree, read from its #include lines: which of our
// folders the files of each folder may include, and that the library's
// public headers never include its internal ones, which are not installed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace layering {

// An #include that breaks the order: the including file (relative to the
// root, with / between folders), its line and why.
struct Violation {
    std::string file;
    int line;
    std::string reason;
};

// "FILE:LINE: REASON".
std::string Describe(const Violation& violation);

// Every #include of the ordered folders under root that breaks the order,
// by file and line. A quoted name is looked for beside the including file
// and then from the root, as the build's include path does; a name found in
// neither, or in angle brackets outside our folders, is a system or
// third-party header.
std::vector<Violation> CheckTree(const std::filesystem::path& root);

}  // namespace layering
