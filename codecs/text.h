// SPDX-License-Identifier: MIT
// Text through FreeType: one face of a font file, its glyphs hinted and rendered
// anti-aliased at whole-pixel sizes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class TTextFace {
  public:
    // Throws std::runtime_error when FreeType cannot start or cannot read the font file.
    explicit TTextFace(const std::string& path);
    ~TTextFace();
    TTextFace(const TTextFace&) = delete;
    TTextFace& operator=(const TTextFace&) = delete;

    // The size glyphs are loaded at, in pixels per em; false when the face cannot take it.
    bool SetPixelSize(int pixels);
    // Of the current size, in whole pixels: baseline to the top of the line, and from one
    // baseline to the next.
    int Ascender() const;
    int LineHeight() const;

    // One glyph as FreeType lays it out. Lengths in 1/64 pixel are kept unrounded, so
    // that callers can sum advances before they round.
    struct TGlyph {
        long advance = 0;   // pen movement to the next glyph, in 1/64 pixel
        long bearingY = 0;  // baseline to the glyph's top, in 1/64 pixel
        // The coverage (rendered glyphs only): its left edge right of the pen and its top
        // edge above the baseline, in pixels; rows of `width` bytes, `pitch` bytes apart,
        // 0 (none) to 255 (full). It stays valid until the next glyph is loaded.
        int left = 0, top = 0;
        int width = 0, rows = 0, pitch = 0;
        const std::uint8_t* coverage = nullptr;
    };
    // Loads the glyph of a code point, its layout only or its coverage as well; false when
    // the face cannot load it.
    bool Load(char32_t codePoint, bool render, TGlyph& glyph) const;

  private:
    struct TFace;
    std::unique_ptr<TFace> face_;
};
