// SPDX-License-Identifier: MIT
// Raw texture file (binary, little-endian, no magic, no padding):
//
// | offset | size                   | field                                        |
// |--------|------------------------|----------------------------------------------|
// | 0      | 4                      | width in pixels, int32                       |
// | 4      | 4                      | height in pixels, int32                      |
// | 8      | 4                      | depth, int32: 3 = R, G, B; 4 = R, G, B, A    |
// | 12     | width * height * depth | pixel rows, first row first, no padding      |
//
// The rows are uploaded in reverse order: the file's last row becomes texture row t = 0.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <vector>

// A raw texture as uploaded: rows in texture order (the file's last row first).
struct TRawImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t depth = 0;
    std::vector<std::uint8_t> pixels;
};

// Largest width or height accepted from a raw texture file.
inline constexpr std::int32_t MaxTextureSide = 16384;

// Reads a raw texture; none for a depth other than 3 or 4, a width or height outside
// 1..MaxTextureSide, or fewer pixel bytes than the header announces.
std::optional<TRawImage> ReadRawTexture(std::istream& input);
