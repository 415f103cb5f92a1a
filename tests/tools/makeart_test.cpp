// SPDX-License-Identifier: MIT
// The overlay art against what the demo's paint handlers take from each image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "archive.h"
#include "art.h"
#include "codecs/tex.h"
#include "components/ZIPFiles.h"
#include "formfile.h"
#include "tool_run.h"

namespace {

struct Rect {
    int left, top, right, bottom;  // right and bottom exclusive
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// What the menu painting copies from the lit half, per item, in picture rows.
const Rect kLitRects[kMenuItemCount] = {
    {0, 0, 128, 28},    {0, 28, 128, 56},   {0, 56, 128, 162},
    {0, 162, 128, 190}, {0, 190, 128, 218}, {0, 218, 32, 255},
    {32, 218, 64, 255}, {64, 218, 96, 255}, {96, 218, 128, 256}};

const std::uint8_t* Pixel(const ArtImage& image, int x, int y) {
    return &image.pixels[(std::size_t(y) * image.width + x) * image.bytesPerPixel];
}

// Largest visible difference between two pixels: with alpha, the colours are compared
// premultiplied, since a colour under zero alpha shows nothing.
int Difference(const std::uint8_t* a, const std::uint8_t* b, int channels) {
    const int alphaA = channels == 4 ? a[3] : 255, alphaB = channels == 4 ? b[3] : 255;
    int most = std::abs(alphaA - alphaB);
    for (int c = 0; c < 3; ++c)
        most = std::max(most, std::abs(a[c] * alphaA - b[c] * alphaB) / 255);
    return most;
}

// Drawn once for every test of the program.
const std::vector<ArtImage>& AllArt() {
    static const std::vector<ArtImage> art = DrawArt();
    return art;
}

const ArtImage& Art(const std::string& name) {
    for (const ArtImage& image : AllArt())
        if (image.name == name) return image;
    throw std::runtime_error("no image " + name);
}

TEST(MakeArt, ImagesHaveTheSizesTheOverlaysExpect) {
    const std::vector<ArtImage>& art = AllArt();
    const struct {
        const char* name;
        int width, height, bpp;
    } expected[] = {{"menu32.TEX", 256, 256, 4},
                    {"Cursor32.TEX", 32, 32, 4},
                    {"lod32.TEX", 256, 64, 4},
                    {"fps24.tex", 256, 16, 3},
                    {"logo32.TEX", 128, 128, 4}};
    ASSERT_EQ(art.size(), std::size(expected));
    for (std::size_t i = 0; i < art.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(art[i].name, expected[i].name);
        EXPECT_EQ(art[i].width, expected[i].width);
        EXPECT_EQ(art[i].height, expected[i].height);
        EXPECT_EQ(art[i].bytesPerPixel, expected[i].bpp);
        EXPECT_EQ(art[i].pixels.size(),
                  std::size_t(art[i].width) * art[i].height * art[i].bytesPerPixel);
    }
}

// The lit half differs from the plain half inside every rectangle that the demo copies
// for a highlight, and nowhere else (the last row under the three switch icons).
TEST(MakeArt, MenuHighlightsDifferExactlyInTheirRows) {
    const ArtImage& menu = Art("menu32.TEX");
    int changed[kMenuItemCount] = {};
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 128; ++x) {
            const bool differs = Difference(Pixel(menu, x, y), Pixel(menu, x + 128, y), 4) > 0;
            const Rect* owner = std::find_if(std::begin(kLitRects), std::end(kLitRects),
                                             [&](const Rect& r) { return r.Contains(x, y); });
            if (owner == std::end(kLitRects))
                EXPECT_FALSE(differs) << "outside every highlight at (" << x << ", " << y << ")";
            else if (differs)
                ++changed[owner - kLitRects];
        }
    // A highlight must be plain to see: a good part of its rectangle changes.
    for (int item = 0; item < kMenuItemCount; ++item) {
        const Rect& r = kLitRects[item];
        EXPECT_GT(changed[item], (r.right - r.left) * (r.bottom - r.top) / 4) << "item " << item;
    }
}

// The demo shows one lit item at a time over the plain menu, cut to its rectangle: a lit
// item may not draw visibly outside it, or the cut would show as a seam.
TEST(MakeArt, LitItemsStayInsideTheirRectangles) {
    const ArtImage plain = DrawMenu(-1);
    for (int item = 0; item < kMenuItemCount; ++item) {
        SCOPED_TRACE(item);
        const ArtImage lit = DrawMenu(item);
        int worst = 0;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 128; ++x)
                if (!kLitRects[item].Contains(x, y))
                    worst = std::max(worst, Difference(Pixel(lit, x, y), Pixel(plain, x, y), 4));
        EXPECT_LE(worst, 8);
    }
}

// The demo draws its blend marker to the triangle's corners, menu-relative (42, 168),
// (80, 102) and (118, 168) counted from the bottom: picture points (42, 88), (80, 154)
// and (118, 88). Each corner wears its marker line's colour in both halves.
TEST(MakeArt, BlendTriangleCornersSitWhereTheMarkerEnds) {
    const ArtImage& menu = Art("menu32.TEX");
    const struct {
        int x, y;
        std::uint8_t r, g, b;
    } corners[] = {{42, 88, 255, 255, 0}, {80, 154, 0, 255, 255}, {118, 88, 255, 0, 255}};
    for (const auto& c : corners)
        for (int half : {0, 128})
            for (int dx : {-1, 0})
                for (int dy : {-1, 0}) {
                    const std::uint8_t* p = Pixel(menu, half + c.x + dx, c.y + dy);
                    const std::uint8_t want[4] = {c.r, c.g, c.b, 255};
                    EXPECT_LE(Difference(p, want, 4), 40)
                        << "corner (" << c.x << ", " << c.y << ") half " << half;
                }
}

// The slider is drawn empty up to a column and filled from there: the label columns
// must match, and the bar must look different at every column a level can reach.
TEST(MakeArt, SliderCopiesShareTheLabelAndDifferAlongTheBar) {
    const ArtImage& lod = Art("lod32.TEX");
    for (int x = 0; x < 256; ++x) {
        int most = 0;
        for (int y = 0; y < 32; ++y)
            most = std::max(most, Difference(Pixel(lod, x, y), Pixel(lod, x, y + 32), 4));
        if (x < 47) {
            EXPECT_EQ(most, 0) << "label column " << x;
        } else if (x <= 247) {
            EXPECT_GT(most, 64) << "bar column " << x;
        }
    }
}

// The digits are drawn opaque onto the logo's field, three 16-pixel cells from (29, 18):
// the field must reach a pixel beyond them on every side, in the digits' own background
// colour, so that they sit in it without a seam; and the ten cells must all differ.
TEST(MakeArt, DigitsAndTheLogoFieldMatch) {
    const ArtImage& digits = Art("fps24.tex");
    const ArtImage& logo = Art("logo32.TEX");
    const std::uint8_t* background = Pixel(digits, 255, 0);
    // A digit's faint glow may reach its cell's edge, but not visibly.
    for (int d = 0; d < 10; ++d)
        for (int i = 0; i < 16; ++i)
            for (const auto& [x, y] : {std::pair{i, 0}, {i, 15}, {0, i}, {15, i}})
                EXPECT_LE(Difference(Pixel(digits, 16 * d + x, y), background, 3), 3)
                    << "digit " << d << " at " << x << ", " << y;
    for (int y = 17; y <= 34; ++y)
        for (int x = 28; x <= 77; ++x) {
            const std::uint8_t* p = Pixel(logo, x, y);
            EXPECT_EQ(Difference(p, background, 3), 0) << x << ", " << y;
            EXPECT_EQ(p[3], 255) << x << ", " << y;
        }
    for (int a = 0; a < 10; ++a)
        for (int b = a + 1; b < 10; ++b) {
            int most = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    most = std::max(most, Difference(Pixel(digits, 16 * a + x, y),
                                                     Pixel(digits, 16 * b + x, y), 3));
            EXPECT_GT(most, 128) << a << " and " << b;
        }
}

// The pointer's tip is the image's top-left pixel (the demo puts that corner on the mouse).
TEST(MakeArt, CursorTipIsTheTopLeftPixel) {
    const ArtImage& cursor = Art("Cursor32.TEX");
    EXPECT_GE(Pixel(cursor, 0, 0)[3], 160);
    for (int i = 1; i < 32; ++i) {
        EXPECT_LT(Pixel(cursor, i, 0)[3], 255) << "row 0 should narrow to the tip, x " << i;
        EXPECT_EQ(Pixel(cursor, 31, i)[3], 0) << "the right edge stays clear, y " << i;
    }
}

TEST(MakeArtForm, EntriesBlockIsReplacedOrInsertedAndNothingElseMoves) {
    const std::vector<std::uint8_t> payload(40, 0xAB);
    // 80 digits: a full line of 64 and one of 16, uppercase.
    std::string full, rest;
    for (int i = 0; i < 32; ++i) full += "AB";
    for (int i = 0; i < 8; ++i) rest += "AB";
    auto block = [&](const std::string& indent, const std::string& eol) {
        return indent + "Entries = {" + eol + indent + "  " + full + eol + indent + "  " + rest +
               "}" + eol;
    };
    const struct {
        const char* what;
        std::string form, expected;
    } cases[] = {
        {"replaces an old block",
         "object Form1: TForm1\n  Left = 1\n  object ZIPFile1: TZIPFile\n    Left = 8\n"
         "    Entries = {\n      0000\n      11}\n    Top = 9\n  end\nend\n",
         "object Form1: TForm1\n  Left = 1\n  object ZIPFile1: TZIPFile\n    Left = 8\n" +
             block("    ", "\n") + "    Top = 9\n  end\nend\n"},
        {"replaces a one-line block", "object ZIPFile1: TZIPFile\n  Entries = {00}\nend\n",
         "object ZIPFile1: TZIPFile\n" + block("  ", "\n") + "end\n"},
        {"inserts before end, keeping CR LF",
         "object Form1: TForm1\r\n  object ZIPFile1: TZIPFile\r\n    Left = 8\r\n  end\r\nend\r\n",
         "object Form1: TForm1\r\n  object ZIPFile1: TZIPFile\r\n    Left = 8\r\n" +
             block("    ", "\r\n") + "  end\r\nend\r\n"},
        {"leaves another object's Entries alone",
         "object A: TZIPFile\n  Entries = {00}\nend\nobject ZIPFile1: TZIPFile\nend\n",
         "object A: TZIPFile\n  Entries = {00}\nend\nobject ZIPFile1: TZIPFile\n" +
             block("  ", "\n") + "end\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string result = SetFormEntries(c.form, payload);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(SetFormEntries(result, payload), result) << "a second run changes nothing";
    }
}

// No archive object, no `end`, an unterminated block, and an Entries that is not binary
// (whose next brace belongs to another object and must not be taken for its end).
TEST(MakeArtForm, RefusesFormsItCannotPlaceThePayloadIn) {
    for (const char* form :
         {"object Form1: TForm1\nend\n", "object ZIPFile1: TZIPFile\n  Left = 8\n",
          "object ZIPFile1: TZIPFile\n  Entries = {0011\nend\n",
          "object ZIPFile1: TZIPFile\n  Entries = 5\nend\nobject B: TB\n  P = {00}\nend\n"}) {
        SCOPED_TRACE(form);
        EXPECT_THROW(SetFormEntries(form, {1, 2}), std::runtime_error);
    }
}

// The payload read back by the demo's own archive holds each image as a TEX file under
// its name, in one final dynamic-Huffman block where zlib makes one.
TEST(MakeArtPayload, HoldsEachImageAsTexUnderItsName) {
    const std::vector<ArtImage>& art = AllArt();
    const std::vector<std::uint8_t> bytes = PackArt(art);
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), std::int64_t(bytes.size()));
    stream.SetPosition(0);
    TZIPFile archive(nullptr);
    archive.ReadEntries(stream);
    ASSERT_EQ(archive.EntryCount(), int(art.size()));
    for (int i = 0; i < archive.EntryCount(); ++i) {
        const ArtImage& image = art[std::size_t(i)];
        SCOPED_TRACE(image.name);
        const TZIPEntry& entry = archive.Entries(i);
        EXPECT_EQ(entry.Name, image.name);
        EXPECT_LT(entry.PackedSize, entry.UnpackedSize);
        // BTYPE 2 (dynamic Huffman codes) in bits 1-2 of the first byte.
        EXPECT_EQ(archive.Data().Memory()[entry.Offset] >> 1 & 3, 2);
        EXPECT_EQ(archive.Extract(image.name),
                  EncodeTex(image.width, image.height, image.bytesPerPixel, image.pixels));
    }
}

#ifdef MAKEART
// makeart run on a copy of the demo's form must give back the committed file: the art
// is deterministic and the committed payload is up to date.
TEST(MakeArtRun, RegeneratesTheCommittedFormByteForByte) {
    const std::filesystem::path committed =
        std::filesystem::path(KYNEMA_SOURCE_DIR) / "demo" / "DZorvaDemo2a.dfm";
    kyntooltest::TempFolder folder("makeart");
    const std::filesystem::path form = folder.path() / "form.dfm";
    std::filesystem::copy_file(committed, form);
    const std::filesystem::path payload = folder.path() / "payload.bin";
    const kyntooltest::ToolResult run = kyntooltest::RunTool(
        MAKEART, {"--payload", payload.string(), "--png", folder.path().string(), form.string()},
        folder.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(kyntooltest::ReadText(form) == kyntooltest::ReadText(committed))
        << "demo/DZorvaDemo2a.dfm is out of date: run makeart on it";
    const std::vector<std::uint8_t> packed = PackArt(AllArt());
    EXPECT_TRUE(kyntooltest::ReadText(payload) == std::string(packed.begin(), packed.end()));
    for (const ArtImage& image : AllArt())
        EXPECT_TRUE(std::filesystem::exists(folder.path() / (image.name + ".png"))) << image.name;
}

TEST(MakeArtRun, UsageErrors) {
    kyntooltest::TempFolder folder("makeart");
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"--png"}, {"--bogus", "x"}, {"a", "b"}}) {
        EXPECT_EQ(kyntooltest::RunTool(MAKEART, args, folder.path()).status, 2);
    }
    EXPECT_EQ(kyntooltest::RunTool(MAKEART, {"missing.dfm"}, folder.path()).status, 1);
}
#endif

}  // namespace
