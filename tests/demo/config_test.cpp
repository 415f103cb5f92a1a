// The configuration file's line rules, ParseFloat and the raw texture reader.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <utility>

#include "Model.h"
#include "fixture.h"
#include "tolerance.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs ReadAll(const std::string& text) {
    std::istringstream input(text);
    TConfigReader reader(input);
    Pairs pairs;
    std::string key;
    std::string value;
    while (reader.Next(key, value)) pairs.emplace_back(key, value);
    return pairs;
}

struct LineCase {
    const char* what;
    std::string text;
    Pairs expected;
};

TEST(ConfigReader, LineRules) {
    const LineCase cases[] = {
        {"LF ends a line", "scale=2\npath=x\n", {{"scale", "2"}, {"path", "x"}}},
        {"CR LF is one line end", "a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
        {"last line without a line end", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
        {"a lone CR swallows the next character", "a=1\rXb=2\n", {{"a", "1"}, {"b", "2"}}},
        {"CR CR LF: the second CR is dropped, the LF ends an empty line",
         "a=1\r\r\nb=2",
         {{"a", "1"}, {"b", "2"}}},
        {"LF CR LF: an empty line in between", "a=1\n\r\nb=2", {{"a", "1"}, {"b", "2"}}},
        {"CR at the end of the file", "a=1\r", {{"a", "1"}}},
        {"Ctrl-Z ends the file", std::string("a=1\n\x1A") + "b=2\n", {{"a", "1"}}},
        {"Ctrl-Z inside a line", std::string("a=1\x1A") + "b=2\n", {{"a", "1"}}},
        {"Ctrl-Z after a CR is not swallowed", std::string("a=1\r\x1A") + "b=2", {{"a", "1"}}},
        {"empty lines are skipped", "\n\n\na=1\n\n", {{"a", "1"}}},
        {"comments only at the very first character", "#a=1\n #b=2\n", {{" #b", "2"}}},
        {"nothing is trimmed", " scale = 1 \n", {{" scale ", " 1 "}}},
        {"the key ends at the first '='", "k=v=w\n", {{"k", "v=w"}}},
        {"a line without '=' has an empty key", "noequals\n", {{"", "noequals"}}},
        {"an empty key before '='", "=x\n", {{"", "x"}}},
        {"bytes above 127 are kept", "\xE9t\xE9=\xFF\xFE\n", {{"\xE9t\xE9", "\xFF\xFE"}}},
        {"an empty file", "", {}},
    };
    for (const LineCase& c : cases) EXPECT_EQ(ReadAll(c.text), c.expected) << c.what;
}

TEST(ConfigReader, VeryLongLine) {
    const std::string value(1 << 20, 'v');
    EXPECT_EQ(ReadAll("mesh=" + value), (Pairs{{"mesh", value}}));
}

TEST(ParseFloat, DigitsAndDecimalPoints) {
    const std::pair<const char*, float> cases[] = {
        {"", 0.0f},     {"2", 2.0f},      {"0.75", 0.75f}, {"12.5", 12.5f}, {"7.", 7.0f},
        {".25", 0.25f}, {"1.2.5", 12.5f}, {"0.1", 0.1f},   {"007", 7.0f},   {"1.000", 1.0f},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_FLOAT_EXACT(ParseFloat(text), expected) << text;
}

TEST(ParseFloat, RejectsEveryOtherCharacter) {
    for (const char* text : {"-1", "+1", " 1", "1 ", "1e5", "1,5", "x"}) {
        try {
            ParseFloat(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const EInvalidFloat& error) {
            EXPECT_STREQ(error.what(), "Invalide float value ") << text;
        }
    }
}

TEST(ParseFloat, HugeDigitStringsOverflowToInfinity) {
    EXPECT_TRUE(std::isinf(ParseFloat(std::string(400, '9'))));
}

std::optional<TRawImage> ReadBytes(const std::vector<std::uint8_t>& bytes) {
    std::istringstream input(std::string(bytes.begin(), bytes.end()));
    return ReadRawTexture(input);
}

TEST(RawTexture, RowsAreReversed) {
    const auto image = ReadBytes(demotest::RawTexture(2, 2, 4, demotest::SkinPixels));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 2);
    EXPECT_EQ(image->height, 2);
    EXPECT_EQ(image->depth, 4);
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
    auto bytes = demotest::RawTexture(3, 2, 3, pixels);
    bytes.push_back(99);
    const auto image = ReadBytes(bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{10, 11, 12, 13, 14, 15, 16, 17, 18, 1, 2, 3,
                                                        4, 5, 6, 7, 8, 9}));
}

TEST(RawTexture, RejectsBadHeadersAndShortData) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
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
    for (const Case& c : cases) EXPECT_FALSE(ReadBytes(c.bytes)) << c.what;
}

}  // namespace
