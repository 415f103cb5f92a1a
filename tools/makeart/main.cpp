// SPDX-License-Identifier: MIT
// makeart: draws the demo's five overlay images and stores them in its form file.
//
//   makeart [--png DIR] [--payload FILE] [FORM]
//
// FORM is the demo's text form file; its ZIPFile1 object gets the new Entries payload.
// --payload writes the bare payload, --png a preview of each image. Output is the same
// bytes on every run.
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "archive.h"
#include "art.h"
#include "codecs/png.h"
#include "formfile.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

int Usage() {
    std::cerr << "usage: makeart [--png DIR] [--payload FILE] [FORM]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string pngDir, payloadPath, formPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--png" || arg == "--payload") && i + 1 < argc) {
            (arg == "--png" ? pngDir : payloadPath) = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else if (!arg.starts_with("-") && formPath.empty()) {
            formPath = arg;
        } else {
            return Usage();
        }
    }
    if (pngDir.empty() && payloadPath.empty() && formPath.empty()) return Usage();

    try {
        const std::vector<ArtImage> art = DrawArt();
        if (!pngDir.empty())
            for (const ArtImage& image : art)
                WritePng(pngDir + "/" + image.name + ".png", image.width, image.height,
                         image.bytesPerPixel, image.pixels);
        if (payloadPath.empty() && formPath.empty()) return 0;

        const std::vector<std::uint8_t> payload = PackArt(art);
        if (!payloadPath.empty()) WriteFile(payloadPath, payload.data(), payload.size());
        if (!formPath.empty()) {
            const std::string form = SetFormEntries(ReadFile(formPath), payload);
            WriteFile(formPath, form.data(), form.size());
        }
    } catch (const std::exception& e) {
        std::cerr << "makeart: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
