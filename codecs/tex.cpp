/*
 * Packs pixels behind a 12-byte little-endian header and checks such headers on the way back in.
 * EncodeTex rejects bad sizes first, then writes the header fields and copies the pixels in one
 * block. ReadTexHeader takes the same fields apart and compares the size they announce with the
 * bytes present, leaving the pixels where they are.
 */
#include "codecs/tex.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

// Writes the lowest `bytes` bytes of the value, lowest first, and drops higher bits: 640 in 4
// bytes becomes 80 02 00 00.
void PutLittleEndian(std::uint8_t* out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Each byte is widened to unsigned before its shift, so a top byte of 80 or more does not shift
// into the sign bit of an int.
std::int32_t GetInt32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                     std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
}

}  // namespace

bool ReadTexHeader(std::span<const std::uint8_t> bytes, TTexHeader& header) {
    // Must come first: the reads below reach byte 11, and the subtraction in the last check would
    // wrap for a shorter input.
    if (bytes.size() < TexHeaderSize) return false;
    if ((bytes[0] | bytes[1] << 8) != TexMagic) return false;
    const int bpp = bytes[2] | bytes[3] << 8;
    const std::int32_t width = GetInt32(bytes.data() + 4);
    const std::int32_t height = GetInt32(bytes.data() + 8);
    if ((bpp != 3 && bpp != 4) || width < 1 || height < 1) return false;
    // At most 2^31 x 2^31 x 4: the product fits in 64 bits.
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height) * std::uint64_t(bpp);
    if (pixels > bytes.size() - TexHeaderSize) return false;
    header = {width, height, bpp};
    return true;
}

std::vector<std::uint8_t> EncodeTex(std::int32_t width, std::int32_t height, int bytesPerPixel,
                                    std::span<const std::uint8_t> pixels) {
    if (bytesPerPixel != 3 && bytesPerPixel != 4)
        throw std::invalid_argument("TEX: bytes per pixel must be 3 or 4, not " +
                                    std::to_string(bytesPerPixel));
    if (width < 1 || height < 1)
        throw std::invalid_argument("TEX: size " + std::to_string(width) + " x " +
                                    std::to_string(height) + " is empty or negative");
    // Readers add the header to the pixel count in 32 bits; keep the whole file below 2^31.
    const std::uint64_t pixelBytes =
        std::uint64_t(width) * std::uint64_t(height) * std::uint64_t(bytesPerPixel);
    // The largest pixel count accepted is 2147483647 - 12 = 2147483635 bytes: 20000 x 20000 x 4
    // passes, 30000 x 30000 x 3 does not.
    if (pixelBytes > std::uint64_t(std::numeric_limits<std::int32_t>::max()) - TexHeaderSize)
        throw std::invalid_argument("TEX: size " + std::to_string(width) + " x " +
                                    std::to_string(height) + " is too large for the format");
    // The copy below reads exactly pixelBytes bytes, so the buffer has to match before anything is
    // allocated.
    if (pixels.size() != pixelBytes)
        throw std::invalid_argument("TEX: " + std::to_string(width) + " x " +
                                    std::to_string(height) + " x " + std::to_string(bytesPerPixel) +
                                    " needs " + std::to_string(pixelBytes) + " pixel bytes, got " +
                                    std::to_string(pixels.size()));

    std::vector<std::uint8_t> file(TexHeaderSize + pixelBytes);
    PutLittleEndian(&file[0], TexMagic, 2);
    PutLittleEndian(&file[2], std::uint32_t(bytesPerPixel), 2);
    PutLittleEndian(&file[4], std::uint32_t(width), 4);
    PutLittleEndian(&file[8], std::uint32_t(height), 4);
    std::memcpy(file.data() + TexHeaderSize, pixels.data(), pixelBytes);
    return file;
}
