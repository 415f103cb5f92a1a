/*
 * Turns a stream into an upright-for-upload image: the header is read and bounded, the remaining
 * length is measured, then the rows are read. A refused header or short input gives an empty
 * optional, with the stream left partly consumed.
 */
#include "codecs/rawtexture.h"

#include <istream>

namespace {

bool ReadInt32(std::istream& input, std::int32_t& value) {
    unsigned char bytes[4];
    if (!input.read(reinterpret_cast<char*>(bytes), sizeof bytes)) return false;
    // Widening to unsigned first keeps the shift by 24 clear of the sign bit; bytes 00 01 00 00
    // give 256 on any host.
    value =
        static_cast<std::int32_t>(std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                  std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24);
    return true;
}

// Bytes from the current position to the end, or -1 when the stream cannot tell.
std::streamoff BytesLeft(std::istream& input) {
    const std::streampos here = input.tellg();
    if (here == std::streampos(-1)) return -1;
    input.seekg(0, std::ios::end);
    const std::streampos end = input.tellg();
    // Goes back so that the pixel reads start right after the header.
    input.seekg(here);
    if (end == std::streampos(-1) || !input) return -1;
    return end - here;
}

}  // namespace

std::optional<TRawImage> ReadRawTexture(std::istream& input) {
    TRawImage image;
    if (!ReadInt32(input, image.width) || !ReadInt32(input, image.height) ||
        !ReadInt32(input, image.depth))
        return std::nullopt;
    if (image.depth != 3 && image.depth != 4) return std::nullopt;
    if (image.width < 1 || image.width > MaxTextureSide || image.height < 1 ||
        image.height > MaxTextureSide)
        return std::nullopt;
    // The side and depth limits cap the total at 16384 * 16384 * 4 = 2^30 bytes.
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.depth;
    const std::size_t total = rowBytes * image.height;
    // Checked before allocating: a header may announce far more than the file holds.
    const std::streamoff left = BytesLeft(input);
    // The sign test comes first because -1 cast to unsigned would pass as a huge length. Extra
    // trailing bytes are accepted.
    if (left < 0 || static_cast<std::uint64_t>(left) < total) return std::nullopt;
    image.pixels.resize(total);
    for (std::int32_t y = 0; y < image.height; ++y) {
        // With height 3, file row 0 lands in row 2 and file row 2 in row 0.
        char* row = reinterpret_cast<char*>(image.pixels.data()) +
                    static_cast<std::size_t>(image.height - 1 - y) * rowBytes;
        if (!input.read(row, static_cast<std::streamsize>(rowBytes))) return std::nullopt;
    }
    return image;
}
