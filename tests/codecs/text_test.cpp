// SPDX-License-Identifier: MIT
// The FreeType text face with the DejaVu fonts the canvas and the art use.
#include "codecs/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

constexpr const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

TEST(TextFace, GlyphsScaleWithTheSizeAndRenderTheirCoverage) {
    TTextFace face(kSans);
    TTextFace::TGlyph glyph;
    ASSERT_TRUE(face.SetPixelSize(20));
    ASSERT_TRUE(face.Load('H', false, glyph));
    EXPECT_EQ(glyph.coverage, nullptr) << "a layout-only load renders nothing";
    const long advance20 = glyph.advance, bearing20 = glyph.bearingY;
    // Hinted: whole pixels.
    EXPECT_EQ(advance20 % 64, 0);
    EXPECT_GT(face.LineHeight(), face.Ascender());
    EXPECT_GE(face.Ascender(), int(bearing20 >> 6));

    ASSERT_TRUE(face.SetPixelSize(40));
    ASSERT_TRUE(face.Load('H', true, glyph));
    EXPECT_NEAR(double(glyph.advance), 2.0 * double(advance20), 64.0);
    EXPECT_NEAR(double(glyph.bearingY), 2.0 * double(bearing20), 64.0);
    // The capital's stems: full coverage somewhere, none in the gap between them at
    // mid-height of the upper half, and the box as tall as the bearing says.
    ASSERT_NE(glyph.coverage, nullptr);
    EXPECT_EQ(glyph.top, int(glyph.bearingY >> 6));
    EXPECT_GE(glyph.pitch, glyph.width);
    const std::uint8_t* row = glyph.coverage + (glyph.rows / 4) * glyph.pitch;
    EXPECT_EQ(*std::max_element(row, row + glyph.width), 255);
    EXPECT_EQ(row[glyph.width / 2], 0);
}

TEST(TextFace, AMissingFontFileIsAnError) {
    try {
        TTextFace face("/nonexistent/font.ttf");
        FAIL() << "no error for a missing font";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot open the font /nonexistent/font.ttf");
    }
}

}  // namespace
