// SPDX-License-Identifier: MIT
// The raw texture reader.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <utility>

#include "codecs/rawtexture.h"
#include "fixture.h"
#include "tolerance.h"

namespace {

// Runs the reader on bytes held in memory, so no case needs a file; an empty optional is how a
// rejection reaches the tests.
std::optional<TRawImage> ReadBytes(const std::vector<std::uint8_t>& bytes) {
    // Built from an iterator range, the string keeps zero bytes instead of ending at the first
    // one.
    std::istringstream input(std::string(bytes.begin(), bytes.end()));
    return ReadRawTexture(input);
}

TEST(RawTexture, RowsAreReversed) {
    const auto image = ReadBytes(demotest::RawTexture(2, 2, 4, demotest::SkinPixels));
    // A fatal check, because the lines below dereference the optional.
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 2);
    EXPECT_EQ(image->height, 2);
    EXPECT_EQ(image->depth, 4);
    // A row is 2 * 4 = 8 bytes, so bytes 8 to 15 are the second stored row, which must come out
    // first.
    const std::vector<std::uint8_t> expected(demotest::SkinPixels.begin() + 8,
                                             demotest::SkinPixels.end());
    EXPECT_EQ(std::vector<std::uint8_t>(image->pixels.begin(), image->pixels.begin() + 8),
              expected);
    EXPECT_EQ(
        std::vector<std::uint8_t>(image->pixels.begin() + 8, image->pixels.end()),
        std::vector<std::uint8_t>(demotest::SkinPixels.begin(), demotest::SkinPixels.begin() + 8));
}

TEST(RawTexture, OddRowLengthAndTrailingBytes) {
    std::vector<std::uint8_t> pixels = {1,  2,  3,  4,  5,  6,  7,  8,  9,
                                        10, 11, 12, 13, 14, 15, 16, 17, 18};
    // Rows of 3 * 3 = 9 bytes would expose any rounding of the row length to an even size or a
    // multiple of four.
    auto bytes = demotest::RawTexture(3, 2, 3, pixels);
    // One byte beyond the 18 of pixel data: it must neither cause a rejection nor end up in the
    // pixels.
    bytes.push_back(99);
    const auto image = ReadBytes(bytes);
    ASSERT_TRUE(image);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{10, 11, 12, 13, 14, 15, 16, 17, 18, 1, 2, 3,
                                                        4, 5, 6, 7, 8, 9}));
}

TEST(RawTexture, RejectsBadHeadersAndShortData) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // Sixteen bytes exactly fill 2 x 2 at depth 4 and exceed what depth 2 (8 bytes) or 1 x 1 at
    // depth 5 (5 bytes) needs, so those depths can't be rejected merely for missing data.
    const std::vector<std::uint8_t> four(16, 7);
    auto truncatedHeader = demotest::RawTexture(2, 2, 4, {});
    truncatedHeader.resize(10);
    const Case cases[] = {
        {"depth 2", demotest::RawTexture(2, 2, 2, four)},
        {"depth 0", demotest::RawTexture(2, 2, 0, four)},
        {"depth 5", demotest::RawTexture(1, 1, 5, four)},
        {"width 0", demotest::RawTexture(0, 2, 4, four)},
        {"negative height", demotest::RawTexture(2, -2, 4, four)},
        {"width beyond the limit", demotest::RawTexture(MaxTextureSide + 1, 1, 3, four)},
        {"one byte short", demotest::RawTexture(2, 2, 4, std::vector<std::uint8_t>(15, 7))},
        {"a huge size with no data", demotest::RawTexture(MaxTextureSide, MaxTextureSide, 4, {})},
        {"header cut short", truncatedHeader},
        {"empty file", {}},
    };
    // A non-fatal check, so one wrongly accepted case doesn't hide those after it.
    for (const Case& c : cases) EXPECT_FALSE(ReadBytes(c.bytes)) << c.what;
}

}  // namespace
