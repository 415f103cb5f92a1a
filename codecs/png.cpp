#include "codecs/png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& path, const char* reason = nullptr) {
    throw std::runtime_error("cannot write " + path + (reason ? std::string(": ") + reason : ""));
}

// libpng reports errors by a long jump back to the frame that called setjmp; the state
// that frame changes after it lives in the caller's TPngWrite, and nothing with a
// destructor is made between the setjmp and the calls that may jump.
struct TPngWrite {
    char message[128] = "";
};

void PngError(png_structp png, png_const_charp message) {
    auto* write = static_cast<TPngWrite*>(png_get_error_ptr(png));
    std::snprintf(write->message, sizeof write->message, "%s", message);
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// False, with the reason in write.message, when libpng fails.
bool Encode(TPngWrite& write, FILE* file, int width, int height, int bytesPerPixel,
            std::span<const std::uint8_t> pixels, TPngColours colours) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &write, PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(write.message, sizeof write.message, "out of memory");
        return false;
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    const std::size_t stride = std::size_t(width) * std::size_t(bytesPerPixel);
    for (std::size_t y = 0; y < rows.size(); ++y)
        rows[y] = const_cast<png_bytep>(pixels.data() + y * stride);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 bytesPerPixel == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (colours == TPngColours::Srgb) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

void WritePng(const std::string& path, int width, int height, int bytesPerPixel,
              std::span<const std::uint8_t> pixels, TPngColours colours) {
    if ((bytesPerPixel != 3 && bytesPerPixel != 4) || width < 1 || height < 1 ||
        pixels.size() != std::size_t(width) * std::size_t(height) * std::size_t(bytesPerPixel))
        throw std::invalid_argument("no picture to write to " + path);
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) Fail(path, std::strerror(errno));
    TPngWrite write;
    if (!Encode(write, file.get(), width, height, bytesPerPixel, pixels, colours))
        Fail(path, write.message);
    if (std::fflush(file.get()) != 0) Fail(path);
    // The close may still fail (a file system that reports errors only then).
    if (std::fclose(file.release()) != 0) Fail(path);
}
