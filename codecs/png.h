// SPDX-License-Identifier: MIT
// PNG files written with libpng: 8-bit RGB or RGBA, no interlacing, libpng's default
// filters and compression, so that the same pixels always give the same bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// How the file describes its colours. Unmarked leaves them to the viewer; Srgb adds the
// sRGB chunk (perceptual intent).
enum class TPngColours { Unmarked, Srgb };

// Writes width x height pixels of 3 (R, G, B) or 4 (R, G, B, A) bytes each, rows top
// first without padding. Throws std::invalid_argument when the pixels do not match the
// size, std::runtime_error ("cannot write PATH...") when the file cannot be written.
void WritePng(const std::string& path, int width, int height, int bytesPerPixel,
              std::span<const std::uint8_t> pixels, TPngColours colours = TPngColours::Unmarked);
