// SPDX-License-Identifier: MIT
// Writing the archive payload into the demo's text form file.
//
// The archive component's "Entries" binary property is stored in its object block as
//
//     object ZIPFile1: TZIPFile
//       ...
//       Entries = {
//         0500000008000000...      (64 hex digits a line, uppercase)
//         ...}
//     end
//
// Only those lines change; every other byte of the file stays as it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Returns the form text with the Entries property of `object ZIPFile1: TZIPFile`
// replaced by the payload, or inserted as the object's last property when it has none.
// The new lines are indented like the object's properties and end like the object's
// line (LF or CR LF). Throws std::runtime_error when the object or its `end` is missing.
std::string SetFormEntries(const std::string& form, const std::vector<std::uint8_t>& payload);
