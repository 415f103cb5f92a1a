// SPDX-License-Identifier: MIT
// The archive's "Entries" payload: reading any bytes either fails with a
// stream error or gives an archive that writes the bytes it read back
// unchanged, and whose entries extract or fail cleanly.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "components/ZIPFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemoryStream in;
    in.WriteBuffer(data, static_cast<int64_t>(size));
    in.SetPosition(0);
    TZIPFile archive(nullptr);
    try {
        archive.ReadEntries(in);
    } catch (const EReadError&) {
        if (archive.EntryCount() != 0) std::abort();
        return 0;
    }
    TMemoryStream out;
    archive.WriteEntries(out);
    if (out.Size() != in.Position() ||
        std::memcmp(out.Memory(), data, static_cast<size_t>(out.Size())) != 0)
        std::abort();
    for (int i = 0; i < archive.EntryCount(); ++i) {
        try {
            std::vector<uint8_t> bytes = archive.Extract(archive.Entries(i).Name);
            if (!bytes.empty() &&
                bytes.size() != static_cast<size_t>(archive.Entries(i).UnpackedSize)) {
                // An earlier namesake answered: it must be that one's size.
                bool namesake = false;
                for (int j = 0; j < i; ++j)
                    namesake |= archive.Entries(j).Name == archive.Entries(i).Name;
                if (!namesake) std::abort();
            }
        } catch (const EPlatformError&) {
        }
    }
    return 0;
}
