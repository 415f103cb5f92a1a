// kynema-tool image convert IN OUT: between PCX (through the picture
// registry), TEX, PNG and binary PPM (P6), chosen by the file extensions.
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "components/PCX.h"
#include "components/ZIPTexture.h"
#include "files.h"
#include "offline/tex.h"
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

void CheckSize(uint64_t width, uint64_t height, const std::string& fileName) {
    if (width == 0 || height == 0 || width * height > MaxPixels)
        throw EConvert(fileName + ": " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels is not a size this tool converts");
}

TImage ReadPCX(const std::string& fileName) {
    const TPicture::TFileFormat* format = TPicture::FindFormat("pcx");
    if (format == nullptr) throw EConvert("no picture class is registered for .pcx");
    std::unique_ptr<TGraphic> graphic = format->create();
    try {
        graphic->LoadFromFile(fileName);
    } catch (const EFOpenError&) {
        throw;  // its message names the file already
    } catch (const EPlatformError& e) {
        throw EConvert(fileName + ": " + e.what());
    }
    auto* bitmap = dynamic_cast<TBitmap*>(graphic.get());
    if (bitmap == nullptr || bitmap->PixelFormat() != TPixelFormat::pf8bit)
        throw EConvert(fileName + ": the PCX class gave no 8-bit bitmap");
    CheckSize(uint64_t(bitmap->Width()), uint64_t(bitmap->Height()), fileName);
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
    const Bytes file = ReadFile(fileName);
    TTexHeader header;
    if (!ReadTexHeader(file, header))
        throw EConvert(fileName + ": not a TEX image (or shorter than its header says)");
    CheckSize(uint64_t(header.width), uint64_t(header.height), fileName);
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

TImage ReadPNG(const std::string& fileName) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, fileName.c_str()))
        throw EConvert(fileName + ": " + png.message);
    struct TFree {
        png_image& p;
        ~TFree() { png_image_free(&p); }
    } release{png};
    CheckSize(png.width, png.height, fileName);
    TImage image;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.hasAlpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    png.format = PNG_FORMAT_RGBA;
    image.rgba.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr))
        throw EConvert(fileName + ": " + png.message);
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
    CheckSize(width, height, fileName);
    if (width * height * 3 > file.size() - at) throw EConvert(fileName + ": the pixels end early");
    TImage image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.rgba.reserve(width * height * 4);
    for (uint64_t i = 0; i < width * height; ++i, at += 3)
        image.rgba.insert(image.rgba.end(), {file[at], file[at + 1], file[at + 2], 255});
    return image;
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
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGBA;
    Bytes pixels = image.rgba;
    if (!image.hasAlpha) {
        png.format = PNG_FORMAT_RGB;
        pixels.clear();
        for (size_t i = 0; i < image.rgba.size(); i += 4)
            pixels.insert(pixels.end(), &image.rgba[i], &image.rgba[i] + 3);
    }
    if (!png_image_write_to_file(&png, fileName.c_str(), 0, pixels.data(), 0, nullptr))
        throw EConvert(fileName + ": " + png.message);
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
    {"pcx", ReadPCX, WritePCX},
    {"tex", ReadTEX, WriteTEX},
    {"png", ReadPNG, WritePNG},
    {"ppm", ReadPPM, WritePPM},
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
        std::cerr << "kynema-tool image: the extensions must be .pcx, .tex, .png or .ppm\n";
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
