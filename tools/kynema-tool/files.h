// SPDX-License-Identifier: MIT
// Whole-file reading and writing for the archive and picture subcommands,
// with the platform's exceptions naming the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kyntool {

// The file's bytes; EFOpenError if it cannot be opened, EReadError if it
// cannot be read (a folder, say).
std::vector<uint8_t> ReadFile(const std::string& fileName);

// Writes the bytes to the file; EFOpenError if it cannot be created,
// EWriteError if any byte does not reach it.
void WriteFile(const std::string& fileName, const uint8_t* bytes, size_t size);
inline void WriteFile(const std::string& fileName, const std::vector<uint8_t>& bytes) {
    WriteFile(fileName, bytes.data(), bytes.size());
}

}  // namespace kyntool
