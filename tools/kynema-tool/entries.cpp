// SPDX-License-Identifier: MIT
// kynema-tool entries: list, extract and pack the archive payload ("Entries")
// that a form carries, read from a bare payload or from the form file itself.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/deflate.h"
#include "components/ZIPFiles.h"
#include "files.h"
#include "tool.h"

namespace kyntool {

namespace {

using Bytes = std::vector<uint8_t>;

// Where an archive was read from, for messages that point into it.
struct TSource {
    std::string fileName;
    int64_t dataStart = 0;  // the data section's first byte within the payload
};

std::string_view Trimmed(std::string_view s) {
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

bool StartsWithWord(std::string_view text, std::string_view word) {
    if (text.size() <= word.size() || (text[word.size()] != ' ' && text[word.size()] != '\t'))
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
    return true;
}

bool IsEnd(std::string_view line) {
    return line.size() == 3 && std::tolower(static_cast<unsigned char>(line[0])) == 'e' &&
           std::tolower(static_cast<unsigned char>(line[1])) == 'n' &&
           std::tolower(static_cast<unsigned char>(line[2])) == 'd';
}

// Form text starts with its top object. A payload cannot: those four bytes
// would count some 1.7 billion entries.
bool IsFormText(const Bytes& bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return StartsWithWord(text.substr(std::min(text.size(), text.find_first_not_of(" \t\r\n"))),
                          "object");
}

// The payload of the first TZIPFile object of a form file: the hex bytes of
// its "Entries" property,
//
//     object ZIPFile1: TZIPFile
//       Entries = {
//         0500000008000000...
//         ...}
//     end
//
// or an empty archive when the object has no such property (an archive
// without entries writes none).
Bytes FormPayload(const std::string& fileName, const Bytes& bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto fail = [&](size_t line, const std::string& what) {
        throw EReadError(fileName + ":" + std::to_string(line) + ": " + what);
    };
    size_t lineNumber = 0;
    size_t at = 0;
    auto nextLine = [&](std::string_view& line) {
        if (at >= text.size()) return false;
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        line = Trimmed(text.substr(at, end - at));
        at = end + 1;
        ++lineNumber;
        return true;
    };
    std::string_view line;
    int depth = 0;  // inside the archive object: 1 for its own properties
    while (nextLine(line)) {
        if (depth == 0) {
            const size_t colon = line.find(':');
            if (StartsWithWord(line, "object") && colon != std::string_view::npos &&
                Trimmed(line.substr(colon + 1)) == "TZIPFile")
                depth = 1;
            continue;
        }
        if (StartsWithWord(line, "object")) {
            ++depth;
        } else if (IsEnd(line)) {
            if (--depth == 0) return Bytes{0, 0, 0, 0, 0, 0, 0, 0};  // no entries, no data
        } else if (depth == 1 && line.starts_with("Entries") &&
                   Trimmed(line.substr(7)).starts_with('=')) {
            const size_t propertyLine = lineNumber;
            std::string_view value = Trimmed(Trimmed(line.substr(7)).substr(1));
            if (!value.starts_with('{'))
                fail(propertyLine, "the archive's Entries property is not a binary value");
            value.remove_prefix(1);
            std::string digits;
            for (;;) {
                const size_t close = value.find('}');
                for (char c : value.substr(0, close)) {
                    if (std::isxdigit(static_cast<unsigned char>(c)))
                        digits += c;
                    else if (c != ' ' && c != '\t')
                        fail(lineNumber,
                             std::string("not a hex digit in the archive: '") + c + "'");
                }
                if (close != std::string_view::npos) break;
                if (!nextLine(value))
                    fail(propertyLine, "the archive's Entries property has no closing brace");
            }
            if (digits.size() % 2 != 0)
                fail(propertyLine, "the archive's Entries property has an odd number of digits");
            Bytes payload;
            for (size_t i = 0; i < digits.size(); i += 2)
                payload.push_back(
                    static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
            return payload;
        }
    }
    if (depth > 0) fail(lineNumber, "the archive object has no end");
    throw EReadError(fileName + ": a form without an archive (no TZIPFile object)");
}

// Reads the archive of a payload file or of a form file.
TSource ReadPayload(const std::string& fileName, TZIPFile& archive) {
    Bytes bytes = ReadFile(fileName);
    if (IsFormText(bytes)) bytes = FormPayload(fileName, bytes);
    TMemoryStream file;
    file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    file.SetPosition(0);
    try {
        archive.ReadEntries(file);
    } catch (const EReadError&) {
        throw EReadError(fileName +
                         ": not an archive payload (its counts or lengths pass its end)");
    }
    if (file.Position() != file.Size())
        throw EReadError(fileName + ": not an archive payload (" +
                         std::to_string(file.Size() - file.Position()) +
                         " bytes follow its data section)");
    return {fileName, file.Size() - archive.Data().Size()};
}

void FlushStdout() {
    std::cout.flush();
    if (!std::cout) throw EWriteError("Cannot write to standard output");
}

int List(int argc, char** argv) {
    if (argc != 1) return kExitUsage;
    TZIPFile archive(nullptr);
    ReadPayload(argv[0], archive);
    for (int i = 0; i < archive.EntryCount(); ++i) {
        const TZIPEntry& e = archive.Entries(i);
        std::cout << e.Name << '\t' << e.UnpackedSize << '\t' << e.Offset << '\t' << e.PackedSize
                  << '\n';
    }
    FlushStdout();
    return kExitOk;
}

int Extract(int argc, char** argv) {
    if (argc != 3) return kExitUsage;
    TZIPFile archive(nullptr);
    const TSource source = ReadPayload(argv[0], archive);
    const std::string name = argv[1];
    int index = 0;
    while (index < archive.EntryCount() && archive.Entries(index).Name != name) ++index;
    if (index == archive.EntryCount()) {
        std::cerr << "kynema-tool entries: " << argv[0] << ": no entry named \"" << name << "\"\n";
        return kExitInvalidInput;
    }
    const TZIPEntry& entry = archive.Entries(index);
    Bytes bytes;
    try {
        // An empty entry extracts without looking at its bytes; they must
        // still lie in the data section, and its size must be a size.
        entry.CheckPlacement();
        bytes = archive.Extract(name);
    } catch (const EZIPEntryError& e) {
        throw EPlatformError(
            source.fileName + ": entry \"" + name + "\": " + e.what() +
            " (decoding stopped at byte " + std::to_string(e.StoppedAt) + " of its " +
            std::to_string(entry.PackedSize) + " packed bytes, byte " +
            std::to_string(source.dataStart + entry.Offset + e.StoppedAt) + " of the payload)");
    } catch (const EPlatformError& e) {
        throw EPlatformError(source.fileName + ": " + e.what());
    }
    if (std::strcmp(argv[2], "-") == 0) {
        std::cout.write(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<std::streamsize>(bytes.size()));
        FlushStdout();
    } else {
        WriteFile(argv[2], bytes.data(), bytes.size());
    }
    return kExitOk;
}

int Pack(int argc, char** argv) {
    bool store = false;
    if (argc > 0 && std::strcmp(argv[0], "--store") == 0) {
        store = true;
        ++argv;
        --argc;
    }
    if (argc < 2) return kExitUsage;
    TZIPFile archive(nullptr);
    for (int i = 1; i < argc; ++i) {
        const Bytes data = ReadFile(argv[i]);
        if (data.size() > INT32_MAX)
            throw EPlatformError(std::string(argv[i]) + ": too large for an archive");
        const std::string name = std::filesystem::path(argv[i]).filename().string();
        // Extract finds the first entry of a name; a second one could never be read.
        for (int j = 0; j < archive.EntryCount(); ++j)
            if (archive.Entries(j).Name == name)
                throw EPlatformError(std::string(argv[i]) +
                                     ": another file is already packed as \"" + name + "\"");
        const int32_t size = static_cast<int32_t>(data.size());
        Bytes packed = store ? data : RawDeflate(data);
        // A stream as long as the file would read back as stored bytes.
        if (store || packed.size() == data.size())
            archive.AddEntry(name, TZIPMethod::Stored, size, data.data(), size);
        else
            archive.AddEntry(name, TZIPMethod::Deflated, size, packed.data(),
                             static_cast<int32_t>(packed.size()));
    }
    TMemoryStream out;
    archive.WriteEntries(out);
    WriteFile(argv[0], out.Memory(), static_cast<size_t>(out.Size()));
    return kExitOk;
}

}  // namespace

int RunEntries(int argc, char** argv) {
    if (argc < 1) return kExitUsage;
    const std::string action = argv[0];
    try {
        if (action == "list") return List(argc - 1, argv + 1);
        if (action == "extract") return Extract(argc - 1, argv + 1);
        if (action == "pack") return Pack(argc - 1, argv + 1);
    } catch (const std::runtime_error& e) {  // the platform's errors and zlib's
        std::cerr << "kynema-tool entries: " << e.what() << '\n';
        return kExitInvalidInput;
    }
    return kExitUsage;
}

}  // namespace kyntool
