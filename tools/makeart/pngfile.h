// PNG previews of the art (libpng), for looking at the images outside the demo.
#pragma once

#include <string>

#include "art.h"

// Writes the image as an 8-bit RGB or RGBA PNG. Throws std::runtime_error on failure.
void WritePng(const std::string& path, const ArtImage& image);
