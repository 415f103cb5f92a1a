// SPDX-License-Identifier: MIT
// What the subcommands of kynema-tool share: exit codes and the shape of an
// entry in main.cpp's subcommand table.
#pragma once

namespace kyntool {

enum ExitCode : int {
    kExitOk = 0,
    kExitInvalidInput = 1,  // a file or script that does not hold what it must
    kExitUsage = 2,         // wrong arguments or an unknown command
};

// One subcommand family. `run` gets the arguments after the subcommand name;
// messages go to stderr, machine-readable output to stdout.
struct Subcommand {
    const char* name;
    const char* usage;  // printed for --help and on usage errors
    int (*run)(int argc, char** argv);
};

}  // namespace kyntool
