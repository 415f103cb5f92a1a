#include "PCX.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int HeaderSize = 128;
constexpr int PaletteSize = 769;
constexpr uint8_t PaletteMarker = 12;
constexpr uint8_t PC_NOCOLLAPSE = 4;
constexpr int MaxRun = 63;

[[noreturn]] void Invalid() {
    throw EInvalidGraphic("Image PCX incorrecte");
}

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Decodes exactly pixels.size() pixels from all of data; false when the data
// runs out first, a run reaches past the last pixel, or bytes are left after
// the last pixel.
bool DecodeRuns(const uint8_t* data, size_t size, std::vector<uint8_t>& pixels) {
    uint8_t* out = pixels.data();
    uint8_t* const end = out + pixels.size();
    size_t i = 0;
    while (out < end) {
        if (i >= size) return false;
        const uint8_t b = data[i++];
        if (b < 0xC0) {
            *out++ = b;
            continue;
        }
        if (i >= size) return false;
        const size_t count = b & MaxRun;
        if (count > static_cast<size_t>(end - out)) return false;
        std::memset(out, data[i++], count);
        out += count;
    }
    return i == size;
}

// Run-length encodes one row: runs of at most 63 equal bytes, never past the
// row's end; a single byte below 0xC0 stands for itself.
void EncodeRow(const uint8_t* row, int width, std::vector<uint8_t>& out) {
    int x = 0;
    while (x < width) {
        const uint8_t value = row[x];
        int run = 1;
        while (run < MaxRun && x + run < width && row[x + run] == value) ++run;
        if (run == 1 && value < 0xC0) {
            out.push_back(value);
        } else {
            out.push_back(static_cast<uint8_t>(0xC0 + run));
            out.push_back(value);
        }
        x += run;
    }
}

}  // namespace

void TPCXImage::LoadFromStream(TStream& stream) {
    ReadPCX(stream, stream.Remaining());
}

void TPCXImage::SaveToStream(TStream& stream) {
    WritePCX(stream, false);
}

void TPCXImage::ReadData(TStream& stream) {
    const int32_t size = stream.ReadInt32();
    ReadPCX(stream, size);
}

void TPCXImage::WriteData(TStream& stream) {
    WritePCX(stream, true);
}

void TPCXImage::ReadPCX(TStream& stream, int64_t size) {
    if (size < HeaderSize + PaletteSize) Invalid();
    if (size > stream.Remaining()) throw EReadError("Stream read error");
    uint8_t header[HeaderSize];
    stream.ReadBuffer(header, HeaderSize);
    if (header[0] != 10 || header[1] != 5 || header[2] != 1 || header[3] != 8) Invalid();
    const int xmin = Get16(header + 4), ymin = Get16(header + 6);
    const int xmax = Get16(header + 8), ymax = Get16(header + 10);
    if (xmax < xmin || ymax < ymin) Invalid();
    const int width = xmax - xmin + 1;
    const int height = ymax - ymin + 1;

    // Two bytes make at most 63 pixels: more pixels than the data could
    // hold mean a damaged header, refused before anything is allocated.
    const int64_t dataSize = size - HeaderSize - PaletteSize;
    const int64_t pixelCount = int64_t{width} * height;
    if (pixelCount > dataSize / 2 * MaxRun + dataSize % 2) Invalid();

    std::vector<uint8_t> data;
    std::vector<uint8_t> pixels;
    try {
        data.resize(static_cast<size_t>(dataSize + PaletteSize));
        pixels.resize(static_cast<size_t>(pixelCount));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    stream.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
    if (!DecodeRuns(data.data(), static_cast<size_t>(dataSize), pixels)) Invalid();
    const uint8_t* palette = data.data() + dataSize;
    if (palette[0] != PaletteMarker) Invalid();

    SetPixelFormat(TPixelFormat::pf8bit);
    SetSize(width, height);
    std::vector<TPaletteEntry>& entries = Palette();
    for (int i = 0; i < 256; ++i)
        entries[static_cast<size_t>(i)] = {palette[1 + 3 * i], palette[2 + 3 * i],
                                           palette[3 + 3 * i], PC_NOCOLLAPSE};
    for (int row = 0; row < height; ++row)
        std::memcpy(ScanLine(row),
                    pixels.data() + static_cast<size_t>(row) * static_cast<size_t>(width),
                    static_cast<size_t>(width));
}

void TPCXImage::WritePCX(TStream& stream, bool lengthPrefix) {
    const int width = Width(), height = Height();
    if (PixelFormat() != TPixelFormat::pf8bit)
        throw EInvalidGraphic("PCX images are written from 8-bit paletted bitmaps");
    if (width < 1 || height < 1 || width > 65536 || height > 65536)
        throw EInvalidGraphic("PCX images are 1 to 65536 pixels wide and high");

    uint8_t header[HeaderSize] = {10, 5, 1, 8};
    Put16(header + 8, static_cast<uint32_t>(width - 1));
    Put16(header + 10, static_cast<uint32_t>(height - 1));
    Put16(header + 12, static_cast<uint32_t>(width));
    Put16(header + 14, static_cast<uint32_t>(height));
    header[65] = 1;
    Put16(header + 66, static_cast<uint32_t>(width));
    Put16(header + 68, 1);

    std::vector<uint8_t> encoded;
    encoded.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) / 4 + 64);
    for (int row = 0; row < height; ++row) EncodeRow(ScanLine(row), width, encoded);

    uint8_t palette[PaletteSize] = {PaletteMarker};
    const std::vector<TPaletteEntry>& entries = Palette();
    for (size_t i = 0; i < 256 && i < entries.size(); ++i) {
        palette[1 + 3 * i] = entries[i].Red;
        palette[2 + 3 * i] = entries[i].Green;
        palette[3 + 3 * i] = entries[i].Blue;
    }

    const int64_t total = HeaderSize + static_cast<int64_t>(encoded.size()) + PaletteSize;
    if (lengthPrefix) {
        if (total > INT32_MAX) throw EInvalidGraphic("PCX image too large for a form");
        stream.WriteInt32(static_cast<int32_t>(total));
    }
    stream.WriteBuffer(header, HeaderSize);
    stream.WriteBuffer(encoded.data(), static_cast<int64_t>(encoded.size()));
    stream.WriteBuffer(palette, PaletteSize);
}

void RegisterPCXImage() {
    TPicture::RegisterFileFormat<TPCXImage>("pcx", "Zsoft paintbrush");
}

void UnregisterPCXImage() {
    TPicture::UnregisterGraphicClass<TPCXImage>();
}
