/*
 * Saves one image as an 8-bit PNG through libpng, writing the header and then the rows from the
 * top down. An error inside libpng jumps back to the setjmp branch, which frees its structs and
 * throws.
 */
#include "pngfile.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

void WritePng(const std::string& path, const ArtImage& image) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) throw std::runtime_error("cannot write " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw std::runtime_error("libpng: out of memory");
    }
    // Neither png nor info changes after this point, so both are still valid when an error returns
    // here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng could not write " + path);
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8,
                 image.bytesPerPixel == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows follow each other without padding: 10 RGB pixels take 30 bytes.
    const std::size_t stride = std::size_t(image.width) * image.bytesPerPixel;
    for (int row = 0; row < image.height; ++row)
        png_write_row(png, image.pixels.data() + stride * row);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}
