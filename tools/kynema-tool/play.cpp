// SPDX-License-Identifier: MIT
// play: loads a character configuration as the demo does (without textures
// and without starting cycles) and runs a script of commands from stdin.
//
// The commands are those of playcommands.h. A command whose operation fails is
// noted on stderr with the reason, the script goes on, and the exit status is 1
// at its end. An unknown command or bad arguments end it at once with exit
// status 2.
#include <iostream>
#include <optional>
#include <string>

#include "kynema/kynema.h"
#include "playcommands.h"
#include "tool.h"

namespace kyntool {

int RunPlay(int argc, char** argv) {
    if (argc != 1) return kExitUsage;
    std::optional<KynCharacter> character;
    try {
        character.emplace(argv[0], [](const std::string& key, const std::string& value) {
            std::cerr << "Loading " << key << " '" << value << "'..." << std::endl;
        });
    } catch (const KynCharacterError& error) {
        std::cerr << error.what() << '\n';
        return kExitInvalidInput;
    }
    // A file the library refused (its own line is on stderr already) loaded as nothing.
    for (const std::string& problem : character->GetProblems()) std::cerr << problem << '\n';
    if (!character->GetProblems().empty()) return kExitInvalidInput;
    const std::unique_ptr<KynModel> model = character->CreateModel();
    PlayCommands commands(*character, *model);

    std::string line;
    int lineNumber = 0;
    while (std::getline(std::cin, line)) {
        ++lineNumber;
        if (commands.RunLine(line, lineNumber) == PlayCommands::Result::Unknown) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::cerr << "line " << lineNumber
                      << ": unknown command or bad arguments: " << Shown(line) << '\n';
            return kExitUsage;
        }
    }
    std::cout.flush();
    return commands.AnyFailed() ? kExitInvalidInput : kExitOk;
}

}  // namespace kyntool
