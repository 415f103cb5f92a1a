#include "files.h"

#include <fstream>
#include <iterator>

#include "platform/Exceptions.h"

namespace kyntool {

std::vector<uint8_t> ReadFile(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) throw EFOpenError("Cannot open file \"" + fileName + "\"");
    // A failed read (a folder opens, but cannot be read) ends the copy with an exception.
    try {
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        throw EReadError("Cannot read file \"" + fileName + "\"");
    }
}

// The file is closed before its state is checked: the last bytes reach it only then.
void WriteFile(const std::string& fileName, const uint8_t* bytes, size_t size) {
    std::ofstream out(fileName, std::ios::binary);
    if (!out) throw EFOpenError("Cannot create file \"" + fileName + "\"");
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    out.close();
    if (!out) throw EWriteError("Cannot write file \"" + fileName + "\"");
}

}  // namespace kyntool
