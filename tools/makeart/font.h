// SPDX-License-Identifier: MIT
// Text for the overlay art, as coverage masks of the glyphs of a TTextFace.
#pragma once

#include <memory>
#include <string>

#include "raster.h"

class TTextFace;

// The DejaVu faces of Debian's fonts-dejavu-core, read at generation time only.
inline constexpr const char* kFontSansBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
inline constexpr const char* kFontMonoBold =
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";

// One face at one pixel size. Text is UTF-8; glyph positions are whole pixels (the
// hinted advances), so the same text always lands on the same pixels.
class Font {
  public:
    // Throws std::runtime_error when the font file cannot be opened.
    Font(const std::string& path, int pixelSize);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    int Width(const std::string& text) const;
    // Distance from the baseline to the top of capital letters, in pixels.
    int CapHeight() const;

    // Coverage of the text with its baseline at y and its pen starting at x.
    Mask Render(const std::string& text, int x, int y, int width, int height) const;
    // Coverage of the text centred on the box horizontally, with its capitals centred
    // vertically.
    Mask Centred(const std::string& text, double left, double top, double right, double bottom,
                 int width, int height) const;

  private:
    std::unique_ptr<TTextFace> face_;
};
