// kynema-tool entries: list, extract and pack the archive payload ("Entries")
// that a form carries.
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "components/ZIPFiles.h"
#include "files.h"
#include "tool.h"

namespace kyntool {

namespace {

using Bytes = std::vector<uint8_t>;

void ReadPayload(const std::string& fileName, TZIPFile& archive) {
    TMemoryStream file;
    file.LoadFromFile(fileName);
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
}

void FlushStdout() {
    std::cout.flush();
    if (!std::cout) throw EWriteError("Cannot write to standard output");
}

// Raw Deflate (no wrapper) at level 9.
Bytes Deflate(const Bytes& data) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw EPlatformError("zlib failed");
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (result != Z_STREAM_END) throw EPlatformError("zlib failed");
    return out;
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
    ReadPayload(argv[0], archive);
    const std::string name = argv[1];
    int index = 0;
    while (index < archive.EntryCount() && archive.Entries(index).Name != name) ++index;
    if (index == archive.EntryCount()) {
        std::cerr << "kynema-tool entries: " << argv[0] << ": no entry named \"" << name << "\"\n";
        return kExitInvalidInput;
    }
    const Bytes bytes = archive.Extract(name);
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
        Bytes packed = store ? data : Deflate(data);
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
    } catch (const EPlatformError& e) {
        std::cerr << "kynema-tool entries: " << e.what() << '\n';
        return kExitInvalidInput;
    }
    return kExitUsage;
}

}  // namespace kyntool
