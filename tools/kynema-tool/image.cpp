// SPDX-License-Identifier: MIT
// kynema-tool image convert IN OUT: between PCX (through the picture
// registry), TEX, PNG, binary PPM (P6) and the characters' raw textures,
// chosen by the file extensions. Every reader checks the size its header
// announces before it decodes or allocates anything for the pixels.
#include <png.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/png.h"
#include "codecs/rawtexture.h"
#include "codecs/tex.h"
#include "components/PCX.h"
#include "files.h"
#include "offline/writers.h"
#include "tool.h"

namespace kyntool {

namespace {

using Bytes = std::vector<uint8_t>;

// Pictures larger than this are refused rather than allocated.
constexpr uint64_t MaxPixels = uint64_t{1} << 26;

// An image between the formats: RGBA pixels, top row first. hasAlpha tells
// whether the source format carried an alpha channel. An 8-bit source keeps
// its indices and palette, so that PCX to PCX keeps them unchanged.
struct TImage {
    int width = 0, height = 0;
    Bytes rgba;
    bool hasAlpha = false;
    Bytes indices;
    std::vector<TPaletteEntry> palette;
};

class EConvert : public EPlatformError {
  public:
    using EPlatformError::EPlatformError;
};

std::string Extension(const std::string& fileName) {
    std::string ext = std::filesystem::path(fileName).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Checked by division: the product of two header fields may not fit in 64 bits.
void CheckSize(uint64_t width, uint64_t height, const std::string& fileName) {
    if (width == 0 || height == 0 || width > MaxPixels || height > MaxPixels / width)
        throw EConvert(fileName + ": " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels is not a size this tool converts");
}

uint32_t GetLE(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// The first bytes of a file, fewer when it is shorter or cannot be read (the
// reader that follows says why).
Bytes ReadHead(const std::string& fileName, size_t count) {
    Bytes head(count);
    std::ifstream in(fileName, std::ios::binary);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(count));
    head.resize(in ? count : static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return head;
}

TImage ReadPCX(const std::string& fileName) {
    const TPicture::TFileFormat* format = TPicture::FindFormat("pcx");
    if (format == nullptr) throw EConvert("no picture class is registered for .pcx");
    // The size from the header (Xmin, Ymin, Xmax, Ymax at 4..11), before the
    // picture class decodes the pixels.
    const Bytes head = ReadHead(fileName, 12);
    if (head.size() == 12) {
        const uint32_t xmin = GetLE(&head[4], 2), ymin = GetLE(&head[6], 2);
        const uint32_t xmax = GetLE(&head[8], 2), ymax = GetLE(&head[10], 2);
        if (xmax >= xmin && ymax >= ymin) CheckSize(xmax - xmin + 1, ymax - ymin + 1, fileName);
    }
    std::unique_ptr<TGraphic> graphic = format->create();
    try {
        graphic->LoadFromFile(fileName);
    } catch (const EFOpenError&) {
        throw;  // its message names the file already
    } catch (const EInvalidPCX& e) {
        throw EConvert(fileName + ": " + e.what() + " (" + e.Reason() + ")");
    } catch (const EPlatformError& e) {
        throw EConvert(fileName + ": " + e.what());
    }
    auto* bitmap = dynamic_cast<TBitmap*>(graphic.get());
    if (bitmap == nullptr || bitmap->PixelFormat() != TPixelFormat::pf8bit)
        throw EConvert(fileName + ": the PCX class gave no 8-bit bitmap");
    TImage image;
    image.width = bitmap->Width();
    image.height = bitmap->Height();
    image.palette = bitmap->Palette();
    image.indices.reserve(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
    image.rgba.reserve(image.indices.capacity() * 4);
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* row = bitmap->ScanLine(y);
        for (int x = 0; x < image.width; ++x) {
            const TPaletteEntry& e = image.palette[row[x]];
            image.indices.push_back(row[x]);
            image.rgba.insert(image.rgba.end(), {e.Red, e.Green, e.Blue, 255});
        }
    }
    return image;
}

TImage ReadTEX(const std::string& fileName) {
    // The size from the header (width and height at 4 and 8) before the file is read.
    const Bytes head = ReadHead(fileName, TexHeaderSize);
    if (head.size() == TexHeaderSize) {
        const int32_t width = static_cast<int32_t>(GetLE(&head[4], 4));
        const int32_t height = static_cast<int32_t>(GetLE(&head[8], 4));
        if (width > 0 && height > 0) CheckSize(uint64_t(width), uint64_t(height), fileName);
    }
    const Bytes file = ReadFile(fileName);
    TTexHeader header;
    if (!ReadTexHeader(file, header))
        throw EConvert(fileName + ": not a TEX image (or shorter than its header says)");
    TImage image;
    image.width = header.width;
    image.height = header.height;
    image.hasAlpha = header.bytesPerPixel == 4;
    const size_t count = static_cast<size_t>(header.width) * static_cast<size_t>(header.height);
    const uint8_t* p = file.data() + TexHeaderSize;
    image.rgba.reserve(count * 4);
    for (size_t i = 0; i < count; ++i, p += header.bytesPerPixel)
        image.rgba.insert(image.rgba.end(),
                          {p[0], p[1], p[2], image.hasAlpha ? p[3] : uint8_t{255}});
    return image;
}

// PNG through libpng's classic interface, which gives the stored samples:
// 16-bit samples rounded to 8 bits, no gamma or colour-space conversion
// whatever the file's gAMA, cHRM, sRGB or iCCP chunks say, interlaced or not.
// Grey becomes RGB, a palette its colours, tRNS an alpha channel; without
// alpha every pixel is opaque.
//
// libpng reports errors by longjmp to the frame that called setjmp: the state
// that frame changes after setjmp lives in the caller's TPngRead, and nothing
// with a destructor is made between setjmp and the end of the decoding.
struct TPngRead {
    const Bytes* file = nullptr;
    size_t at = 0;
    std::vector<png_bytep> rows;
    char message[256] = "";
};

void PngReadBytes(png_structp png, png_bytep out, size_t count) {
    auto* read = static_cast<TPngRead*>(png_get_io_ptr(png));
    if (count > read->file->size() - read->at) png_error(png, "the file ends early");
    std::memcpy(out, read->file->data() + read->at, count);
    read->at += count;
}

void PngError(png_structp png, png_const_charp message) {
    auto* read = static_cast<TPngRead*>(png_get_error_ptr(png));
    std::snprintf(read->message, sizeof read->message, "%s", message);
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// False, with the reason in read.message, when libpng refuses the file.
bool DecodePNG(TPngRead& read, TImage& image, const std::string& fileName) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read, PngError, PngWarning);
    if (png == nullptr) throw EOutOfMemory();
    png_infop info = png_create_info_struct(png);
    struct TRelease {
        png_structp png;
        png_infop info;
        ~TRelease() { png_destroy_read_struct(&png, &info, nullptr); }
    } release{png, info};
    if (info == nullptr) throw EOutOfMemory();
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &read, PngReadBytes);
    png_read_info(png, info);
    CheckSize(png_get_image_width(png, info), png_get_image_height(png, info), fileName);
    const int colourType = png_get_color_type(png, info);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY) png_set_expand_gray_1_2_4_to_8(png);
    if (transparency) png_set_tRNS_to_alpha(png);
    png_set_scale_16(png);
    if ((colourType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    image.hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || transparency;
    if (!image.hasAlpha) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    image.width = static_cast<int>(png_get_image_width(png, info));
    image.height = static_cast<int>(png_get_image_height(png, info));
    const size_t rowBytes = static_cast<size_t>(image.width) * 4;
    if (png_get_rowbytes(png, info) != rowBytes) png_error(png, "unexpected row layout");
    image.rgba.resize(rowBytes * static_cast<size_t>(image.height));
    read.rows.resize(static_cast<size_t>(image.height));
    for (size_t y = 0; y < read.rows.size(); ++y) read.rows[y] = &image.rgba[y * rowBytes];
    png_read_image(png, read.rows.data());
    png_read_end(png, nullptr);
    return true;
}

TImage ReadPNG(const std::string& fileName) {
    const Bytes file = ReadFile(fileName);
    TPngRead read;
    read.file = &file;
    TImage image;
    if (!DecodePNG(read, image, fileName)) throw EConvert(fileName + ": " + read.message);
    return image;
}

TImage ReadPPM(const std::string& fileName) {
    const Bytes file = ReadFile(fileName);
    // P6, whitespace, width, height, maxval 255, one whitespace byte, pixels;
    // '#' comments may stand between the header fields.
    size_t at = 0;
    auto skip = [&] {
        while (at < file.size()) {
            if (file[at] == '#') {
                while (at < file.size() && file[at] != '\n') ++at;
            } else if (std::isspace(file[at])) {
                ++at;
            } else {
                break;
            }
        }
    };
    auto number = [&]() -> uint64_t {
        skip();
        uint64_t v = 0;
        size_t digits = 0;
        while (at < file.size() && std::isdigit(file[at]) && digits < 10)
            v = v * 10 + (file[at++] - '0'), ++digits;
        if (digits == 0) throw EConvert(fileName + ": not a binary PPM (P6) header");
        return v;
    };
    if (file.size() < 2 || file[0] != 'P' || file[1] != '6')
        throw EConvert(fileName + ": not a binary PPM (P6)");
    at = 2;
    const uint64_t width = number(), height = number(), maxval = number();
    if (maxval != 255)
        throw EConvert(fileName + ": only PPM files with 8-bit samples (maxval 255) are read");
    if (at >= file.size() || !std::isspace(file[at]))
        throw EConvert(fileName + ": not a binary PPM (P6) header");
    ++at;
    CheckSize(width, height, fileName);  // so that the products below fit in 64 bits
    if (width * height * 3 > file.size() - at) throw EConvert(fileName + ": the pixels end early");
    TImage image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.rgba.reserve(width * height * 4);
    for (uint64_t i = 0; i < width * height; ++i, at += 3)
        image.rgba.insert(image.rgba.end(), {file[at], file[at + 1], file[at + 2], 255});
    return image;
}

// The characters' raw textures: width, height and depth (3 or 4) as int32,
// then the rows, top first, width x depth bytes each (read by the components'
// reader, which hands the rows out bottom first, as GL takes them).
constexpr size_t RawHeaderSize = 12;

TImage ReadRaw(const std::string& fileName) {
    const Bytes head = ReadHead(fileName, RawHeaderSize);
    if (head.size() == RawHeaderSize) {
        const int32_t width = static_cast<int32_t>(GetLE(&head[0], 4));
        const int32_t height = static_cast<int32_t>(GetLE(&head[4], 4));
        if (width > 0 && height > 0) CheckSize(uint64_t(width), uint64_t(height), fileName);
    }
    std::ifstream in(fileName, std::ios::binary);
    if (!in) throw EFOpenError("Cannot open file \"" + fileName + "\"");
    const std::optional<TRawImage> raw = ReadRawTexture(in);
    if (!raw)
        throw EConvert(fileName + ": not a raw texture (depth 3 or 4, sides of 1 to " +
                       std::to_string(MaxTextureSide) +
                       " pixels, and every pixel byte the header announces)");
    TImage image;
    image.width = raw->width;
    image.height = raw->height;
    image.hasAlpha = raw->depth == 4;
    const size_t rowBytes = static_cast<size_t>(raw->width) * static_cast<size_t>(raw->depth);
    image.rgba.reserve(static_cast<size_t>(raw->width) * static_cast<size_t>(raw->height) * 4);
    for (int y = raw->height - 1; y >= 0; --y) {
        const uint8_t* p = raw->pixels.data() + static_cast<size_t>(y) * rowBytes;
        for (int x = 0; x < raw->width; ++x, p += raw->depth)
            image.rgba.insert(image.rgba.end(),
                              {p[0], p[1], p[2], image.hasAlpha ? p[3] : uint8_t{255}});
    }
    return image;
}

void WriteRaw(const TImage& image, const std::string& fileName) {
    if (image.width > MaxTextureSide || image.height > MaxTextureSide)
        throw EConvert(fileName + ": raw textures are at most " + std::to_string(MaxTextureSide) +
                       " pixels wide and high");
    const int depth = image.hasAlpha ? 4 : 3;
    Bytes pixels;
    pixels.reserve(image.rgba.size() / 4 * depth);
    for (size_t i = 0; i < image.rgba.size(); i += 4)
        pixels.insert(pixels.end(), &image.rgba[i], &image.rgba[i] + depth);
    WriteFile(fileName, WriteRawTexture(image.width, image.height, depth, pixels));
}

void RefuseTransparency(const TImage& image, const std::string& fileName) {
    for (size_t i = 3; i < image.rgba.size(); i += 4)
        if (image.rgba[i] != 255)
            throw EConvert(fileName +
                           ": the image has transparent pixels, which this format cannot hold");
}

void WritePCX(const TImage& image, const std::string& fileName) {
    RefuseTransparency(image, fileName);
    TPCXImage pcx;
    pcx.SetPixelFormat(TPixelFormat::pf8bit);
    pcx.SetSize(image.width, image.height);
    const size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    Bytes indices = image.indices;
    if (indices.empty()) {
        // Palette entries in the order the colours first appear.
        std::map<uint32_t, uint8_t> slots;
        indices.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* p = &image.rgba[i * 4];
            const uint32_t key = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
            auto found = slots.find(key);
            if (found == slots.end()) {
                if (slots.size() == 256)
                    throw EConvert(fileName + ": PCX holds at most 256 colours");
                const uint8_t slot = static_cast<uint8_t>(slots.size());
                found = slots.emplace(key, slot).first;
                pcx.Palette()[slot] = {p[0], p[1], p[2], 0};
            }
            indices[i] = found->second;
        }
    } else {
        pcx.Palette() = image.palette;
    }
    for (int y = 0; y < image.height; ++y)
        std::memcpy(pcx.ScanLine(y),
                    indices.data() + static_cast<size_t>(y) * static_cast<size_t>(image.width),
                    static_cast<size_t>(image.width));
    TMemoryStream file;
    pcx.SaveToStream(file);
    WriteFile(fileName, file.Memory(), static_cast<size_t>(file.Size()));
}

void WriteTEX(const TImage& image, const std::string& fileName) {
    const int bpp = image.hasAlpha ? 4 : 3;
    Bytes pixels;
    pixels.reserve(image.rgba.size());
    for (size_t i = 0; i < image.rgba.size(); i += 4)
        pixels.insert(pixels.end(), &image.rgba[i], &image.rgba[i] + bpp);
    WriteFile(fileName, EncodeTex(image.width, image.height, bpp, pixels));
}

void WritePNG(const TImage& image, const std::string& fileName) {
    const int bpp = image.hasAlpha ? 4 : 3;
    Bytes pixels;
    pixels.reserve(image.rgba.size());
    for (size_t i = 0; i < image.rgba.size(); i += 4)
        pixels.insert(pixels.end(), &image.rgba[i], &image.rgba[i] + bpp);
    try {
        WritePng(fileName, image.width, image.height, bpp, pixels, TPngColours::Srgb);
    } catch (const std::runtime_error& e) {
        throw EConvert(e.what());
    }
}

void WritePPM(const TImage& image, const std::string& fileName) {
    RefuseTransparency(image, fileName);
    std::ostringstream header;
    header << "P6\n" << image.width << ' ' << image.height << "\n255\n";
    const std::string h = header.str();
    Bytes out(h.begin(), h.end());
    for (size_t i = 0; i < image.rgba.size(); i += 4)
        out.insert(out.end(), &image.rgba[i], &image.rgba[i] + 3);
    WriteFile(fileName, out);
}

struct TFormat {
    const char* extension;
    TImage (*read)(const std::string&);
    void (*write)(const TImage&, const std::string&);
};

const TFormat Formats[] = {
    {"pcx", ReadPCX, WritePCX}, {"tex", ReadTEX, WriteTEX}, {"png", ReadPNG, WritePNG},
    {"ppm", ReadPPM, WritePPM}, {"raw", ReadRaw, WriteRaw},
};

const TFormat* FindFormat(const std::string& fileName) {
    const std::string ext = Extension(fileName);
    for (const TFormat& f : Formats)
        if (ext == f.extension) return &f;
    return nullptr;
}

}  // namespace

int RunImage(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[0], "convert") != 0) return kExitUsage;
    const TFormat* from = FindFormat(argv[1]);
    const TFormat* to = FindFormat(argv[2]);
    if (from == nullptr || to == nullptr) {
        std::cerr << "kynema-tool image: the extensions must be .pcx, .tex, .png, .ppm or .raw\n";
        return kExitUsage;
    }
    RegisterPCXImage();
    int status = kExitOk;
    try {
        to->write(from->read(argv[1]), argv[2]);
    } catch (const EPlatformError& e) {
        std::cerr << "kynema-tool image: " << e.what() << '\n';
        status = kExitInvalidInput;
    } catch (const std::invalid_argument& e) {
        std::cerr << "kynema-tool image: " << argv[2] << ": " << e.what() << '\n';
        status = kExitInvalidInput;
    }
    UnregisterPCXImage();
    return status;
}

}  // namespace kyntool
