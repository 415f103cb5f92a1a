// Loading a character from its configuration file, as the demo does, minus
// the textures and the motion cycles.
//
// The file is text: a line ends at CR or LF, and a CR swallows the one
// character after it (so CR LF is one line end); byte 26 ends the file. Empty
// lines and lines whose first character is '#' are skipped; every other line
// is key '=' value, nothing trimmed. Keys: scale, path (prefix for the lines
// after it, joined without a separator), skeleton, animation, mesh, material.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

class KynCoreModel;

namespace kyntool {

// Builds a core model from the configuration file: every model file it names
// is loaded in file order, then one material thread per material with set 0
// wearing that material. The "Loading ..." lines go to `log`. Throws
// std::runtime_error for a missing file, an unknown key or a bad scale value,
// and lets the loaders' exceptions for damaged model files through.
std::unique_ptr<KynCoreModel> LoadCharacterConfig(const std::string& filename, std::ostream& log);

}  // namespace kyntool
