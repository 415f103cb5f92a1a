// SPDX-License-Identifier: MIT
// The PCX image class: the encoder's runs, the reader's refusals, round trips
// in memory and in forms, and files exchanged with ImageMagick's PCX coder.
#include "components/PCX.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// An 8-bit image whose pixels and palette follow from their positions.
void Fill(TPCXImage& image, int width, int height) {
    image.SetPixelFormat(TPixelFormat::pf8bit);
    image.SetSize(width, height);
    for (int i = 0; i < 256; ++i)
        image.Palette()[static_cast<size_t>(i)] = {
            static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7), 0};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.ScanLine(y)[x] = static_cast<uint8_t>((x / 5 + y * 3) % 256);
}

Bytes Saved(TPCXImage& image) {
    TMemoryStream out;
    image.SaveToStream(out);
    return Bytes(out.Memory(), out.Memory() + out.Size());
}

void Load(TPCXImage& image, const Bytes& file) {
    TMemoryStream in;
    in.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    in.SetPosition(0);
    image.LoadFromStream(in);
}

void Put16(Bytes& f, int at, int v) {
    f[static_cast<size_t>(at)] = static_cast<uint8_t>(v);
    f[static_cast<size_t>(at) + 1] = static_cast<uint8_t>(v >> 8);
}

// The file with one header field changed: a byte, or a 16-bit field.
Bytes With(Bytes f, int at, int value, bool word = false) {
    if (word)
        Put16(f, at, value);
    else
        f[static_cast<size_t>(at)] = static_cast<uint8_t>(value);
    return f;
}

constexpr int PlanesAt = 65, BytesPerLineAt = 66;

// A file with the given header fields, data bytes and palette marker; one
// plane, rows of width bytes unless bytesPerLine says otherwise.
Bytes File(int xmin, int ymin, int xmax, int ymax, const Bytes& data, uint8_t marker = 12,
           int bytesPerLine = -1) {
    Bytes f(128, 0);
    f[0] = 10;
    f[1] = 5;
    f[2] = 1;
    f[3] = 8;
    Put16(f, 4, xmin);
    Put16(f, 6, ymin);
    Put16(f, 8, xmax);
    Put16(f, 10, ymax);
    f[PlanesAt] = 1;
    Put16(f, BytesPerLineAt, bytesPerLine < 0 ? xmax - xmin + 1 : bytesPerLine);
    f.resize(128 + data.size());
    std::copy(data.begin(), data.end(), f.begin() + 128);
    f.push_back(marker);
    for (int i = 0; i < 256; ++i) {
        f.push_back(static_cast<uint8_t>(i));
        f.push_back(static_cast<uint8_t>(i / 2));
        f.push_back(static_cast<uint8_t>(255 - i));
    }
    return f;
}

// A valid 24-bit PCX in three planes, 300 x 1, whose bytes happen to read as
// an 8-bit file: its red row takes the first 10 bytes of the pixel data (runs
// of 63 and 48), and the green and blue rows the last 769, from a green pixel
// of 12 on. Read as one plane, the red row would decode to exactly 300 pixels
// and the rest pass for the palette.
Bytes ThreePlanes() {
    Bytes f = File(0, 0, 299, 0, {0xFF, 1, 0xFF, 1, 0xFF, 1, 0xFF, 1, 0xF0, 1});
    f.erase(f.end() - 769, f.end());  // no palette
    f[PlanesAt] = 3;
    for (int x = 0; x < 300; ++x) f.push_back(static_cast<uint8_t>(12 + x % 100));  // green
    for (int x = 0; x < 300; ++x) {  // blue: 169 pixels as one-pixel runs, 131 as bytes
        if (x < 169) f.push_back(0xC1);
        f.push_back(static_cast<uint8_t>(x % 150));
    }
    return f;
}

// A binary PPM as (width, height, RGB bytes).
Bytes ReadPPM(const std::filesystem::path& path, int& width, int& height) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> width >> height >> maxval;
    in.get();
    Bytes rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    return magic == "P6" && maxval == 255 && in ? rgb : Bytes{};
}

bool SameImage(const TBitmap& a, const TBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (!std::equal(a.ScanLine(y), a.ScanLine(y) + a.Width(), b.ScanLine(y))) return false;
    return true;
}

}  // namespace

// The encoded rows sit between the 128-byte header and the 769-byte palette.
TEST(PCXWrite, RunsOfEqualBytesPerRow) {
    struct Case {
        const char* name;
        Bytes row;
        Bytes encoded;
    };
    const std::vector<Case> cases = {
        {"64 pixels of index 5", Bytes(64, 5), {0xFF, 0x05, 0x05}},
        {"two pixels of index 5", {5, 5}, {0xC2, 0x05}},
        {"one pixel of index 0xC5", {0xC5}, {0xC1, 0xC5}},
        {"single bytes below 0xC0", {1, 2, 0xBF}, {1, 2, 0xBF}},
        {"126 equal bytes", Bytes(126, 0xC0), {0xFF, 0xC0, 0xFF, 0xC0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPCXImage image;
        image.SetPixelFormat(TPixelFormat::pf8bit);
        image.SetSize(static_cast<int>(c.row.size()), 1);
        std::copy(c.row.begin(), c.row.end(), image.ScanLine(0));
        const Bytes file = Saved(image);
        ASSERT_EQ(file.size(), 128 + c.encoded.size() + 769);
        EXPECT_EQ(Bytes(file.begin() + 128, file.end() - 769), c.encoded);
    }

    // A run never continues into the next row.
    TPCXImage two;
    two.SetPixelFormat(TPixelFormat::pf8bit);
    two.SetSize(3, 2);
    for (int y = 0; y < 2; ++y) std::fill_n(two.ScanLine(y), 3, 9);
    const Bytes file = Saved(two);
    EXPECT_EQ(Bytes(file.begin() + 128, file.end() - 769), (Bytes{0xC3, 9, 0xC3, 9}));
}

TEST(PCXWrite, HeaderAndPaletteFields) {
    TPCXImage image;
    Fill(image, 7, 3);
    const Bytes f = Saved(image);
    auto get = [&](int at) {
        return f[static_cast<size_t>(at)] | f[static_cast<size_t>(at) + 1] << 8;
    };
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{10, 5, 1, 8}));
    EXPECT_EQ(get(4), 0);
    EXPECT_EQ(get(6), 0);
    EXPECT_EQ(get(8), 6);
    EXPECT_EQ(get(10), 2);
    EXPECT_EQ(get(12), 7);
    EXPECT_EQ(get(14), 3);
    EXPECT_EQ(f[65], 1);
    EXPECT_EQ(get(66), 7);  // not rounded to even
    EXPECT_EQ(get(68), 1);
    const size_t p = f.size() - 769;
    EXPECT_EQ(f[p], 12);
    EXPECT_EQ(f[p + 1 + 3 * 200], 200);
    EXPECT_EQ(f[p + 2 + 3 * 200], 55);
    EXPECT_EQ(f[p + 3 + 3 * 200], static_cast<uint8_t>(1400));

    TPCXImage rgb;
    rgb.SetPixelFormat(TPixelFormat::pf24bit);
    rgb.SetSize(2, 2);
    EXPECT_THROW(Saved(rgb), EInvalidGraphic);
    TPCXImage empty;
    empty.SetPixelFormat(TPixelFormat::pf8bit);
    EXPECT_THROW(Saved(empty), EInvalidGraphic);
}

TEST(PCXRead, RoundTripKeepsSizeIndicesAndPalette) {
    TPCXImage image;
    Fill(image, 301, 17);  // odd width: rows are padded in memory, not in the file
    TPCXImage back;
    Load(back, Saved(image));
    EXPECT_TRUE(SameImage(image, back));
    for (int i = 0; i < 256; ++i) {
        const TPaletteEntry& a = image.Palette()[static_cast<size_t>(i)];
        const TPaletteEntry& b = back.Palette()[static_cast<size_t>(i)];
        EXPECT_EQ(std::tie(a.Red, a.Green, a.Blue), std::tie(b.Red, b.Green, b.Blue)) << i;
    }
}

TEST(PCXRead, RunsContinueAcrossRowsAndTheOriginMayBeAnywhere) {
    TPCXImage image;
    Load(image,
         File(10, 20, 12, 21, {4, 0xC4, 7, 0xC1, 0xC9}));  // 3 x 2: 4, then 7 four times, then 0xC9
    ASSERT_EQ(image.Width(), 3);
    ASSERT_EQ(image.Height(), 2);
    EXPECT_EQ(Bytes(image.ScanLine(0), image.ScanLine(0) + 3), (Bytes{4, 7, 7}));
    EXPECT_EQ(Bytes(image.ScanLine(1), image.ScanLine(1) + 3), (Bytes{7, 7, 0xC9}));
    EXPECT_EQ(image.PixelColor(0, 0), 0xFB0204u);  // palette entry 4: red 4, green 2, blue 251
}

// Each refused file raises the invalid-graphic error, says why apart from its
// fixed message, and leaves the image as it was.
TEST(PCXRead, RejectedFilesLeaveTheImageAsItWas) {
    struct Case {
        const char* name;
        Bytes file;
        const char* reason;
    };
    const Bytes good = File(0, 0, 1, 0, {1, 2});
    const Case cases[] = {
        {"896 bytes", Bytes(896, 10), "896 bytes, fewer than"},
        {"empty", {}, "0 bytes"},
        {"manufacturer", With(good, 0, 9), "not a PCX file"},
        {"version 3", With(good, 1, 3), "version 3"},
        {"encoding 0", With(good, 2, 0), "encoding 0"},
        {"1 bit per pixel", With(good, 3, 1), "1 bits per pixel"},
        {"4 bits per pixel", With(good, 3, 4), "4 bits per pixel"},
        {"24 bits per pixel", With(good, 3, 24), "24 bits per pixel"},
        {"three planes that would decode as one", ThreePlanes(), "3 colour planes"},
        {"two planes", With(good, PlanesAt, 2), "2 colour planes"},
        {"bytes per line below the width", With(good, BytesPerLineAt, 1, true),
         "1 bytes per line, fewer than the width 2"},
        {"no bytes per line", With(good, BytesPerLineAt, 0, true), "0 bytes per line"},
        {"pixel data runs out", File(0, 0, 3, 0, {1, 2, 3}), "ends before the last pixel"},
        {"run value missing", File(0, 0, 3, 0, {1, 2, 3, 0xC1}), "ends inside a run"},
        {"bytes left after the last pixel", File(0, 0, 1, 0, {1, 2, 3}), "left after"},
        {"run past the last pixel", File(0, 0, 1, 1, {1, 0xC4, 7}), "past the last pixel"},
        {"rows longer than the bytes per line", File(0, 0, 2, 1, {1, 2, 3, 0, 4, 5, 6, 0}),
         "left after"},
        {"run past the padding of the last row", File(0, 0, 1, 0, {0xC4, 7}, 12, 3),
         "past the last pixel"},
        {"wrong palette marker", File(0, 0, 1, 0, {1, 2}, 11), "palette marker 11"},
        {"Xmax below Xmin", File(5, 0, 4, 0, {1, 2}), "Xmax 4 is below Xmin 5"},
        {"Ymax below Ymin", File(0, 5, 1, 4, {1, 2}), "Ymax 4 is below Ymin 5"},
        {"more pixels than the data can hold", File(0, 0, 65534, 65534, {0xFF, 1}),
         "cannot come from 2 bytes"},
        {"padding the data cannot hold", File(0, 0, 0, 0, {0xFF, 1}, 12, 64),
         "1 rows of 64 bytes cannot come from 2 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPCXImage image;
        Fill(image, 9, 4);
        TPCXImage before;
        before.Assign(image);
        try {
            Load(image, c.file);
            ADD_FAILURE() << "accepted";
        } catch (const EInvalidPCX& e) {
            EXPECT_STREQ(e.what(), "Image PCX incorrecte");
            EXPECT_NE(e.Reason().find(c.reason), std::string::npos) << e.Reason();
        }
        EXPECT_TRUE(SameImage(image, before));
    }
}

// Rows padded past the width (writers pad them to an even length and say so
// in the bytes-per-line field): the padding is decoded, runs may cover it and
// go on into the next row, and it is dropped.
TEST(PCXRead, PaddingAfterEachRowIsDecodedAndDropped) {
    struct Case {
        const char* name;
        Bytes file;
        std::vector<Bytes> rows;
    };
    const Case cases[] = {
        {"odd width padded to even",
         File(0, 0, 2, 1, {1, 2, 3, 0, 4, 5, 6, 0}, 12, 4),
         {{1, 2, 3}, {4, 5, 6}}},
        {"a run through the padding into the next row",
         File(0, 0, 0, 2, {0xC3, 9, 8, 0, 5}, 12, 2),
         {{9}, {9}, {0}}},
        {"bytes per line equal to the width", File(0, 0, 1, 1, {0xC4, 7}), {{7, 7}, {7, 7}}},
        {"no planes field", With(File(0, 0, 1, 0, {1, 2}), PlanesAt, 0), {{1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPCXImage image;
        Load(image, c.file);
        ASSERT_EQ(image.Width(), static_cast<int>(c.rows[0].size()));
        ASSERT_EQ(image.Height(), static_cast<int>(c.rows.size()));
        for (int y = 0; y < image.Height(); ++y)
            EXPECT_EQ(Bytes(image.ScanLine(y), image.ScanLine(y) + image.Width()),
                      c.rows[static_cast<size_t>(y)])
                << "row " << y;
    }
}

TEST(PCXForm, WriteDataPrefixesTheLengthAndReadDataTakesExactlyThat) {
    TPCXImage image;
    Fill(image, 40, 10);
    const Bytes file = Saved(image);
    TMemoryStream s;
    image.WriteData(s);
    s.WriteUInt8(0x5A);  // whatever follows in the form stream
    ASSERT_EQ(s.Size(), static_cast<int64_t>(4 + file.size() + 1));
    EXPECT_EQ(
        Bytes(s.Memory(), s.Memory() + 4),
        (Bytes{static_cast<uint8_t>(file.size()), static_cast<uint8_t>(file.size() >> 8), 0, 0}));
    EXPECT_EQ(Bytes(s.Memory() + 4, s.Memory() + 4 + file.size()), file);

    s.SetPosition(0);
    TPCXImage back;
    back.ReadData(s);
    EXPECT_TRUE(SameImage(image, back));
    EXPECT_EQ(s.ReadUInt8(), 0x5A);

    // A length larger than the stream holds is a read error, not an allocation.
    TMemoryStream bad;
    bad.WriteInt32(2000000000);
    bad.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    bad.SetPosition(0);
    EXPECT_THROW(back.ReadData(bad), EReadError);
}

TEST(PCXRegistry, RegisteredUnderItsExtensionUntilRemoved) {
    RegisterPCXImage();
    const TPicture::TFileFormat* format = TPicture::FindFormat("PCX");
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->description, "Zsoft paintbrush");
    EXPECT_NE(dynamic_cast<TPCXImage*>(format->create().get()), nullptr);
    UnregisterPCXImage();
    EXPECT_EQ(TPicture::FindFormat("pcx"), nullptr);
}

// Files exchanged with ImageMagick's PCX coder, through binary PPM.
class PCXImageMagick : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(Convert)) GTEST_SKIP() << Convert << " is not installed";
        dir = std::filesystem::temp_directory_path() / ("pcx_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    static bool Run(const std::string& args) {
        return std::system((std::string(Convert) + " " + args + " >/dev/null 2>&1").c_str()) == 0;
    }
    static constexpr const char* Convert = "/usr/bin/convert";
    std::filesystem::path dir;
};

TEST_F(PCXImageMagick, ItReadsOurFiles) {
    TPCXImage image;
    Fill(image, 123, 45);
    image.SaveToFile((dir / "ours.pcx").string());
    ASSERT_TRUE(Run((dir / "ours.pcx").string() + " " + (dir / "ours.ppm").string()));
    int w = 0, h = 0;
    const Bytes rgb = ReadPPM(dir / "ours.ppm", w, h);
    ASSERT_EQ(w, 123);
    ASSERT_EQ(h, 45);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t c = image.PixelColor(x, y);
            const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            ASSERT_EQ(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16, c)
                << x << "," << y;
        }
    }
}

TEST_F(PCXImageMagick, WeReadItsFiles) {
    // 64 colours in bands, so that its encoder makes long runs and single bytes.
    const int w = 96, h = 40;
    {
        std::ofstream out(dir / "in.ppm", std::ios::binary);
        out << "P6\n" << w << " " << h << "\n255\n";
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int v = (x / 12 + y / 5 * 8) % 64;
                out.put(static_cast<char>(v * 4))
                    .put(static_cast<char>(255 - v * 4))
                    .put(static_cast<char>(v * 2 + 1));
            }
    }
    ASSERT_TRUE(Run((dir / "in.ppm").string() + " -type Palette " + (dir / "theirs.pcx").string()));
    TPCXImage image;
    image.LoadFromFile((dir / "theirs.pcx").string());
    ASSERT_EQ(image.Width(), w);
    ASSERT_EQ(image.Height(), h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = (x / 12 + y / 5 * 8) % 64;
            const uint32_t expected =
                uint32_t(v * 4) | uint32_t(255 - v * 4) << 8 | uint32_t(v * 2 + 1) << 16;
            ASSERT_EQ(image.PixelColor(x, y), expected) << x << "," << y;
        }
}

// Rows padded past the width, in a table of small images: ImageMagick and
// this class read the same pixels from each file.
TEST_F(PCXImageMagick, BothReadPaddedRowsAlike) {
    struct Case {
        int width, height, bytesPerLine;
    };
    const Case cases[] = {{1, 1, 2}, {3, 2, 4}, {5, 3, 6}, {7, 4, 10}, {63, 2, 64}, {65, 3, 66}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                     std::to_string(c.bytesPerLine) + " bytes per line");
        // Each row in runs of equal bytes, the padding (index 0xC7) included:
        // the last pixels of odd rows share its value, so that a run covers both.
        Bytes data;
        for (int y = 0; y < c.height; ++y) {
            Bytes row(static_cast<size_t>(c.bytesPerLine), 0xC7);
            for (int x = 0; x < c.width; ++x)
                if (y % 2 == 0 || x < c.width / 2)
                    row[static_cast<size_t>(x)] = static_cast<uint8_t>((x / 3 + y * 5) % 256);
            for (size_t x = 0; x < row.size();) {
                size_t run = 1;
                while (run < 63 && x + run < row.size() && row[x + run] == row[x]) ++run;
                if (run > 1 || row[x] >= 0xC0) data.push_back(static_cast<uint8_t>(0xC0 + run));
                data.push_back(row[x]);
                x += run;
            }
        }
        const Bytes file = File(0, 0, c.width - 1, c.height - 1, data, 12, c.bytesPerLine);
        std::ofstream((dir / "padded.pcx"), std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
        ASSERT_TRUE(Run((dir / "padded.pcx").string() + " " + (dir / "padded.ppm").string()));
        int w = 0, h = 0;
        const Bytes rgb = ReadPPM(dir / "padded.ppm", w, h);
        TPCXImage image;
        Load(image, file);
        ASSERT_EQ(image.Width(), c.width);
        ASSERT_EQ(image.Height(), c.height);
        ASSERT_EQ(w, c.width);
        ASSERT_EQ(h, c.height);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
                ASSERT_EQ(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16,
                          image.PixelColor(x, y))
                    << x << "," << y;
            }
    }
}

// The three-plane file that this class refuses is a real 24-bit image.
TEST_F(PCXImageMagick, TheRefusedThreePlaneFileIsAValid24BitImage) {
    const Bytes file = ThreePlanes();
    std::ofstream((dir / "planes.pcx"), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    ASSERT_TRUE(Run((dir / "planes.pcx").string() + " " + (dir / "planes.ppm").string()));
    int w = 0, h = 0;
    const Bytes rgb = ReadPPM(dir / "planes.ppm", w, h);
    ASSERT_EQ(w, 300);
    ASSERT_EQ(h, 1);
    for (int x : {0, 150, 299}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(rgb[static_cast<size_t>(x) * 3], 1);
        EXPECT_EQ(rgb[static_cast<size_t>(x) * 3 + 1], 12 + x % 100);
        EXPECT_EQ(rgb[static_cast<size_t>(x) * 3 + 2], x % 150);
    }
    TPCXImage image;
    EXPECT_THROW(Load(image, file), EInvalidPCX);
}

// netpbm's reader takes the header's 16-bit fields as signed: the largest
// sides written are the largest it reads, and one more is refused.
TEST(PCXWrite, TheLargestSidesWrittenAreReadByPcxtoppm) {
    const char* pcxtoppm = "/usr/bin/pcxtoppm";
    struct Case {
        int width, height;
    };
    for (const Case& over :
         {Case{TPCXImage::MaxWriteSide + 1, 2}, {2, TPCXImage::MaxWriteSide + 1}}) {
        TPCXImage image;
        Fill(image, over.width, over.height);
        EXPECT_THROW(Saved(image), EInvalidGraphic);
    }
    if (!std::filesystem::exists(pcxtoppm)) GTEST_SKIP() << pcxtoppm << " is not installed";
    for (const Case& c : {Case{TPCXImage::MaxWriteSide, 2}, {2, TPCXImage::MaxWriteSide}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        TPCXImage image;
        Fill(image, c.width, c.height);
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("pcx_netpbm_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        image.SaveToFile((dir / "large.pcx").string());
        const std::string command = std::string(pcxtoppm) + " " + (dir / "large.pcx").string() +
                                    " >" + (dir / "large.ppm").string() + " 2>/dev/null";
        const bool read = std::system(command.c_str()) == 0;
        int w = 0, h = 0;
        const Bytes rgb = ReadPPM(dir / "large.ppm", w, h);
        std::filesystem::remove_all(dir);
        ASSERT_TRUE(read);
        ASSERT_EQ(w, c.width);
        ASSERT_EQ(h, c.height);
        for (int y = 0; y < h; y += h - 1)
            for (int x = 0; x < w; x += w - 1) {
                const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
                EXPECT_EQ(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16,
                          image.PixelColor(x, y))
                    << x << "," << y;
            }
    }
}
