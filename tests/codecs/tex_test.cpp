// SPDX-License-Identifier: MIT
// The TEX encoder checked against the byte layout, and the header reader against files
// that are one field away from sound.
#include "codecs/tex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

// A 3 x 2 image whose every channel byte tells its own row, column and channel, so that
// any transposition, row flip or channel swap shows up as a wrong byte at a known place.
std::vector<std::uint8_t> CodedPixels(int width, int height, int bpp) {
    std::vector<std::uint8_t> pixels;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            for (int channel = 0; channel < bpp; ++channel)
                pixels.push_back(std::uint8_t(0x80 | row << 4 | column << 2 | channel));
    return pixels;
}

TEST(TexEncoder, HeaderAndPixelOrder) {
    for (int bpp : {3, 4}) {
        SCOPED_TRACE(bpp);
        const std::vector<std::uint8_t> file = EncodeTex(3, 2, bpp, CodedPixels(3, 2, bpp));
        ASSERT_EQ(file.size(), 12u + 3 * 2 * bpp);
        const std::vector<std::uint8_t> header(file.begin(), file.begin() + 12);
        EXPECT_EQ(header, (std::vector<std::uint8_t>{0x3D, 0xDD,            // magic 0xDD3D
                                                     std::uint8_t(bpp), 0,  // bytes per pixel
                                                     3, 0, 0, 0,            // width
                                                     2, 0, 0, 0}));         // height
        // Top row first, left to right, channels in R, G, B(, A) order.
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 3; ++column)
                for (int channel = 0; channel < bpp; ++channel)
                    EXPECT_EQ(file[12 + (row * 3 + column) * bpp + channel],
                              0x80 | row << 4 | column << 2 | channel)
                        << "row " << row << " column " << column << " channel " << channel;
    }
}

TEST(TexEncoder, SizesSpanAllFourBytes) {
    // 0x10203 x 1: every byte of the width field differs, so byte order errors show.
    const std::int32_t width = 0x010203;
    const std::vector<std::uint8_t> file =
        EncodeTex(width, 1, 3, std::vector<std::uint8_t>(std::size_t(width) * 3, 7));
    EXPECT_EQ(file[4], 0x03);
    EXPECT_EQ(file[5], 0x02);
    EXPECT_EQ(file[6], 0x01);
    EXPECT_EQ(file[7], 0x00);
    EXPECT_EQ(file[8], 0x01);
}

TEST(TexEncoder, RefusesWhatTheFormatCannotHold) {
    struct Case {
        const char* what;
        std::int32_t width, height;
        int bpp;
        std::size_t pixelBytes;
    };
    const Case cases[] = {
        {"two bytes per pixel", 2, 2, 2, 8},
        {"five bytes per pixel", 2, 2, 5, 20},
        {"zero width", 0, 2, 4, 0},
        {"negative height", 2, -1, 4, 0},
        {"too few pixel bytes", 2, 2, 4, 15},
        {"too many pixel bytes", 2, 2, 4, 17},
        // 65536 * 65536 * 4 wraps to 0 in 32 bits: an empty buffer must not pass for it.
        {"byte count that wraps in 32 bits", 0x10000, 0x10000, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> pixels(c.pixelBytes);
        EXPECT_THROW(EncodeTex(c.width, c.height, c.bpp, pixels), std::invalid_argument);
    }
}

TEST(TexReader, ReadsWhatTheEncoderWritesAndIgnoresTrailingBytes) {
    for (int bpp : {3, 4}) {
        SCOPED_TRACE(bpp);
        std::vector<std::uint8_t> file = EncodeTex(3, 2, bpp, CodedPixels(3, 2, bpp));
        for (int trailing : {0, 5}) {
            file.resize(file.size() + std::size_t(trailing));
            TTexHeader header;
            ASSERT_TRUE(ReadTexHeader(file, header));
            EXPECT_EQ(header.width, 3);
            EXPECT_EQ(header.height, 2);
            EXPECT_EQ(header.bytesPerPixel, bpp);
        }
    }
}

TEST(TexReader, RefusesFilesThatDoNotHoldTheirPixels) {
    // 0x00010000 x 0x00010000 x 4 is 2^34 bytes: more than a 32-bit product could tell.
    const std::vector<std::uint8_t> good = EncodeTex(2, 2, 4, std::vector<std::uint8_t>(16));
    struct Case {
        const char* what;
        std::size_t at;
        std::vector<std::uint8_t> bytes;
        std::size_t length;
    };
    const Case cases[] = {
        {"empty file", 0, {}, 0},
        {"header cut short", 0, {}, 11},
        {"last pixel byte missing", 0, {}, good.size() - 1},
        {"wrong magic", 0, {0x3D, 0xDE}, good.size()},
        {"two bytes per pixel", 2, {2, 0}, good.size()},
        {"bytes per pixel 0x0103", 2, {3, 1}, good.size()},
        {"zero width", 4, {0, 0, 0, 0}, good.size()},
        {"negative height", 8, {0xFF, 0xFF, 0xFF, 0xFF}, good.size()},
        {"sides whose product needs 64 bits", 4, {0, 0, 1, 0, 0, 0, 1, 0}, good.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> file = good;
        std::copy(c.bytes.begin(), c.bytes.end(), file.begin() + std::ptrdiff_t(c.at));
        file.resize(c.length);
        TTexHeader header{7, 8, 9};
        EXPECT_FALSE(ReadTexHeader(file, header));
        EXPECT_EQ(header.width, 7);
        EXPECT_EQ(header.height, 8);
        EXPECT_EQ(header.bytesPerPixel, 9);
    }
}

}  // namespace
