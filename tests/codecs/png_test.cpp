// SPDX-License-Identifier: MIT
// The PNG writer against libpng's own reader: the samples, the colour type and the
// sRGB chunk as written, and the failures it reports.
#include "codecs/png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks WritePng by writing small images into a temporary folder and examining the files. The
// fixture makes the folder before each test and deletes it afterwards, and At turns a file name
// into a path inside it. One test lets libpng decode the file, one compares raw bytes at fixed
// offsets, and one covers refused arguments and a path that cannot be opened.
class PngWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test's name is part of the folder name, so one test's TearDown does not delete
        // another's files.
        folder =
            std::filesystem::temp_directory_path() /
            ("codecs_png_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string At(const char* name) const { return (folder / name).string(); }
    std::filesystem::path folder;
};

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// result, not an error.
Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Pixels whose every byte tells its place, so that a row flip or channel swap shows.
Bytes CodedPixels(int width, int height, int bpp) {
    // Row 1, column 2, channel 1 gives 64 + 16 + 1 = 81. Values stay distinct up to 4 rows, 8
    // columns and 8 channels; beyond that they repeat or wrap.
    Bytes pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < bpp; ++c) pixels.push_back(std::uint8_t(y * 64 + x * 8 + c));
    return pixels;
}

TEST_F(PngWriter, LibpngReadsBackTheSamplesAndTheColourType) {
    for (int bpp : {3, 4}) {
        SCOPED_TRACE(bpp);
        const Bytes pixels = CodedPixels(5, 3, bpp);
        WritePng(At("coded.png"), 5, 3, bpp, pixels);
        png_image image{};
        // libpng refuses an image whose version is not set before the read begins.
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, At("coded.png").c_str()))
            << image.message;
        EXPECT_EQ(image.width, 5u);
        EXPECT_EQ(image.height, 3u);
        EXPECT_EQ(image.format, bpp == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB);
        Bytes read(PNG_IMAGE_SIZE(image));
        // The format stays as libpng found it, so no channels are added or dropped. Stride 0 means
        // tightly packed rows, top row first, as in pixels.
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, read.data(), 0, nullptr))
            << image.message;
        EXPECT_EQ(read, pixels);
    }
}

TEST_F(PngWriter, TheSrgbChunkOnlyWhenAsked) {
    const Bytes pixels = CodedPixels(2, 2, 3);
    WritePng(At("plain.png"), 2, 2, 3, pixels);
    WritePng(At("srgb.png"), 2, 2, 3, pixels, TPngColours::Srgb);
    const Bytes plain = ReadAll(At("plain.png")), srgb = ReadAll(At("srgb.png"));
    // Signature, then IHDR (8 + 13 + 4 bytes); the sRGB chunk follows it at once.
    const std::string after(srgb.begin() + 37, srgb.begin() + 41);
    // Signature and IHDR end at offset 33. The next chunk's length takes 33 to 36, its type 37 to
    // 40, and its data starts at 41.
    EXPECT_EQ(after, "sRGB");
    EXPECT_EQ(srgb[41], PNG_sRGB_INTENT_PERCEPTUAL);
    EXPECT_EQ(std::string(plain.begin() + 37, plain.begin() + 41), "IDAT");
    // Apart from that chunk (4 length + 4 type + 1 intent + 4 CRC bytes) the same file.
    Bytes withoutChunk = srgb;
    withoutChunk.erase(withoutChunk.begin() + 33, withoutChunk.begin() + 46);
    EXPECT_EQ(withoutChunk, plain);
}

TEST_F(PngWriter, RefusesPixelsThatDoNotFitAndFilesItCannotWrite) {
    EXPECT_THROW(WritePng(At("a.png"), 2, 2, 3, Bytes(11)), std::invalid_argument);
    // Eight bytes are exactly 2 * 2 * 2, so only the channel count can be the reason for refusal.
    EXPECT_THROW(WritePng(At("a.png"), 2, 2, 2, Bytes(8)), std::invalid_argument);
    EXPECT_THROW(WritePng(At("a.png"), 0, 2, 3, Bytes{}), std::invalid_argument);
    // A refused call must not leave even an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(At("a.png")));
    try {
        WritePng(At("absent/a.png"), 1, 1, 3, Bytes(3));
        FAIL() << "no error for a folder that does not exist";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot write " + At("absent/a.png") + ": No such file or directory");
    }
}

}  // namespace
