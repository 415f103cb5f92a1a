// SPDX-License-Identifier: MIT
// Raw Deflate packing by zlib, as the archive's deflated entries store it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Raw Deflate (no zlib or gzip wrapper) at level 9 with the full 32 KiB window. Throws
// std::runtime_error when zlib fails (it can only run out of memory).
std::vector<std::uint8_t> RawDeflate(std::span<const std::uint8_t> bytes);
