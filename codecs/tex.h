// SPDX-License-Identifier: MIT
// TEX images: the plain pixel format of the overlay images kept in a form's archive.
//
// Layout of a TEX file (integers little-endian):
//
// | Offset | Type                      | Meaning                                          |
// |--------|---------------------------|--------------------------------------------------|
// | 0      | uint16                    | magic 0xDD3D (the bytes 3D DD)                   |
// | 2      | uint16                    | bytes per pixel: 3 (R, G, B) or 4 (R, G, B, A)   |
// | 4      | int32                     | width in pixels                                  |
// | 8      | int32                     | height in pixels                                 |
// | 12     | uint8[w * h * bpp]        | pixels, top row first, each row left to right,   |
// |        |                           | one byte per channel, no padding between rows    |
//
// A file is at least 12 + width * height * bytes-per-pixel bytes long; the encoder writes
// exactly that many, and readers ignore bytes after the pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline constexpr std::uint16_t TexMagic = 0xDD3D;
inline constexpr std::size_t TexHeaderSize = 12;

// The header of a TEX image.
struct TTexHeader {
    std::int32_t width = 0;
    std::int32_t height = 0;
    int bytesPerPixel = 0;
};

// Reads the header of a TEX image. False, with `header` unchanged, unless the magic is
// right, the pixels have 3 or 4 bytes, both sides are at least 1 pixel and the bytes hold
// every pixel the header announces.
bool ReadTexHeader(std::span<const std::uint8_t> bytes, TTexHeader& header);

// Encodes the pixels as a TEX file. `pixels` must hold width * height * bytesPerPixel
// bytes, rows top first. Throws std::invalid_argument for a bytes-per-pixel other than
// 3 or 4, a width or height below 1, a size whose byte count does not fit the format's
// 32-bit fields, or a pixel buffer of the wrong length.
std::vector<std::uint8_t> EncodeTex(std::int32_t width, std::int32_t height, int bytesPerPixel,
                                    std::span<const std::uint8_t> pixels);
