/*
 * Reads and writes 8-bit, single-plane PCX images: a 128-byte header, run-length-encoded pixels
 * and a 769-byte palette block at the end. Plain streams and length-prefixed data share ReadPCX
 * and WritePCX; the prefixed form only adds a 32-bit byte count in front. Reading checks the
 * header, decodes all pixels into memory and checks the palette marker before it touches the
 * bitmap, so data refused by these checks leaves the old image in place. Writing encodes the whole
 * image in memory before the first byte goes out.
 */
#include "PCX.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int HeaderSize = 128;
// The marker byte and 256 colours of three bytes each: 1 + 768.
constexpr int PaletteSize = 769;
constexpr uint8_t PaletteMarker = 12;
constexpr uint8_t PC_NOCOLLAPSE = 4;
// Also the mask for a run byte's low six bits, which hold the count.
constexpr int MaxRun = 63;

[[noreturn]] void Invalid(std::string reason) {
    throw EInvalidPCX(std::move(reason));
}

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Low byte first; bits above the low 16 are dropped silently.
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Decodes exactly pixels.size() bytes from all of data; the reason when the
// data runs out first, a run reaches past the last byte, or bytes are left
// after the last one, otherwise nullptr.
const char* DecodeRuns(const uint8_t* data, size_t size, std::vector<uint8_t>& pixels) {
    uint8_t* out = pixels.data();
    uint8_t* const end = out + pixels.size();
    size_t i = 0;
    while (out < end) {
        if (i >= size) return "the pixel data ends before the last pixel";
        const uint8_t b = data[i++];
        // A byte with both top bits set starts a run and takes its value from the next byte: 0xC5
        // 0x07 gives five 7s. Lower bytes are pixels themselves.
        if (b < 0xC0) {
            *out++ = b;
            continue;
        }
        if (i >= size) return "the pixel data ends inside a run";
        const size_t count = b & MaxRun;
        // Checked before the write, so out never passes end. A count of 0 (byte 0xC0) passes, uses
        // up its value byte and writes nothing.
        if (count > static_cast<size_t>(end - out)) return "a run reaches past the last pixel";
        std::memset(out, data[i++], count);
        out += count;
    }
    return i == size ? nullptr : "pixel data is left after the last pixel";
}

// Run-length encodes one row: runs of at most 63 equal bytes, never past the
// row's end; a single byte below 0xC0 stands for itself.
void EncodeRow(const uint8_t* row, int width, std::vector<uint8_t>& out) {
    int x = 0;
    while (x < width) {
        const uint8_t value = row[x];
        int run = 1;
        while (run < MaxRun && x + run < width && row[x + run] == value) ++run;
        // A single value of 0xC0 or more would read back as a run byte, so it is sent as a run of
        // one: 200 becomes 0xC1 0xC8.
        if (run == 1 && value < 0xC0) {
            out.push_back(value);
        } else {
            // A longer stretch is split: 100 equal bytes become 0xFF (63) and 0xE5 (37), each
            // followed by the value.
            out.push_back(static_cast<uint8_t>(0xC0 + run));
            out.push_back(value);
        }
        x += run;
    }
}

}  // namespace

// The image must reach to the end of the stream, because the palette is located by counting back
// from the end.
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
    // Keeps dataSize below from going negative, and also refuses a negative size prefix from
    // ReadData.
    if (size < HeaderSize + PaletteSize)
        Invalid(std::to_string(size) + " bytes, fewer than a header and a palette take");
    if (size > stream.Remaining()) throw EReadError("Stream read error");
    uint8_t header[HeaderSize];
    stream.ReadBuffer(header, HeaderSize);
    if (header[0] != 10) Invalid("not a PCX file (first byte " + std::to_string(header[0]) + ")");
    if (header[1] != 5)
        Invalid("version " + std::to_string(header[1]) + ": only version 5 is read");
    if (header[2] != 1)
        Invalid("encoding " + std::to_string(header[2]) + ": only run-length encoding is read");
    if (header[3] != 8)
        Invalid(std::to_string(header[3]) + " bits per pixel: only 8-bit images are read");
    // A plane count of 0 is accepted and treated as 1.
    if (header[65] > 1)
        Invalid(std::to_string(header[65]) + " colour planes: only single-plane images are read");
    const int xmin = Get16(header + 4), ymin = Get16(header + 6);
    const int xmax = Get16(header + 8), ymax = Get16(header + 10);
    if (xmax < xmin)
        Invalid("Xmax " + std::to_string(xmax) + " is below Xmin " + std::to_string(xmin));
    if (ymax < ymin)
        Invalid("Ymax " + std::to_string(ymax) + " is below Ymin " + std::to_string(ymin));
    // Both corners are inclusive: Xmin 0 and Xmax 319 make 320 pixels.
    const int width = xmax - xmin + 1;
    const int height = ymax - ymin + 1;
    const int bytesPerLine = Get16(header + 66);
    if (bytesPerLine < width)
        Invalid(std::to_string(bytesPerLine) + " bytes per line, fewer than the width " +
                std::to_string(width));

    // Two bytes make at most 63 pixels: more bytes than the data could
    // hold mean a damaged header, refused before anything is allocated.
    const int64_t dataSize = size - HeaderSize - PaletteSize;
    // Needs 64 bits: 65535 bytes per line times 65536 rows does not fit in 32.
    const int64_t decodedSize = int64_t{bytesPerLine} * height;
    // An odd last byte can add one pixel: 5 bytes allow at most 2 * 63 + 1 = 127.
    if (decodedSize > dataSize / 2 * MaxRun + dataSize % 2)
        Invalid(std::to_string(height) + " rows of " + std::to_string(bytesPerLine) +
                " bytes cannot come from " + std::to_string(dataSize) + " bytes of pixel data");

    std::vector<uint8_t> data;
    std::vector<uint8_t> rows;
    try {
        data.resize(static_cast<size_t>(dataSize + PaletteSize));
        rows.resize(static_cast<size_t>(decodedSize));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    stream.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
    // Only the first dataSize bytes are decoded; the palette behind them must not be taken for
    // runs.
    if (const char* fault = DecodeRuns(data.data(), static_cast<size_t>(dataSize), rows))
        Invalid(fault);
    const uint8_t* palette = data.data() + dataSize;
    if (palette[0] != PaletteMarker)
        Invalid("palette marker " + std::to_string(palette[0]) + ", not 12");

    SetPixelFormat(TPixelFormat::pf8bit);
    SetSize(width, height);
    std::vector<TPaletteEntry>& entries = Palette();
    // Writes 256 entries by index, so the palette must already have that many after the format
    // change.
    for (int i = 0; i < 256; ++i)
        entries[static_cast<size_t>(i)] = {palette[1 + 3 * i], palette[2 + 3 * i],
                                           palette[3 + 3 * i], PC_NOCOLLAPSE};
    // Rows are bytesPerLine apart in the decoded data, but only width bytes are copied, which
    // drops any padding.
    for (int row = 0; row < height; ++row)
        std::memcpy(ScanLine(row),
                    rows.data() + static_cast<size_t>(row) * static_cast<size_t>(bytesPerLine),
                    static_cast<size_t>(width));
}

void TPCXImage::WritePCX(TStream& stream, bool lengthPrefix) {
    const int width = Width(), height = Height();
    if (PixelFormat() != TPixelFormat::pf8bit)
        throw EInvalidGraphic("PCX images are written from 8-bit paletted bitmaps");
    if (width < 1 || height < 1 || width > MaxWriteSide || height > MaxWriteSide)
        throw EInvalidGraphic("PCX images are written 1 to " + std::to_string(MaxWriteSide) +
                              " pixels wide and high");

    // The bytes not listed start at zero, so Xmin and Ymin are 0 and the maxima are width - 1 and
    // height - 1.
    uint8_t header[HeaderSize] = {10, 5, 1, 8};
    Put16(header + 8, static_cast<uint32_t>(width - 1));
    Put16(header + 10, static_cast<uint32_t>(height - 1));
    Put16(header + 12, static_cast<uint32_t>(width));
    Put16(header + 14, static_cast<uint32_t>(height));
    header[65] = 1;
    // Rows are written without padding, so bytes per line equals the width.
    Put16(header + 66, static_cast<uint32_t>(width));
    Put16(header + 68, 1);

    std::vector<uint8_t> encoded;
    // Only a starting guess; the vector grows when the image compresses less well.
    encoded.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) / 4 + 64);
    for (int row = 0; row < height; ++row) EncodeRow(ScanLine(row), width, encoded);

    uint8_t palette[PaletteSize] = {PaletteMarker};
    const std::vector<TPaletteEntry>& entries = Palette();
    // A palette shorter than 256 entries leaves the remaining colours black.
    for (size_t i = 0; i < 256 && i < entries.size(); ++i) {
        palette[1 + 3 * i] = entries[i].Red;
        palette[2 + 3 * i] = entries[i].Green;
        palette[3 + 3 * i] = entries[i].Blue;
    }

    // The count leaves out its own four bytes, as ReadData expects. It comes before the image, so
    // encoding has to be finished by now.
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
