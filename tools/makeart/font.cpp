/*
 * Turns a line of UTF-8 text into a coverage mask, using one font face at one pixel size. Centred
 * measures the text through Width and CapHeight, derives the pen start and baseline, and hands
 * them to Render, which merges the glyph bitmaps into the mask. Width and Render both skip a glyph
 * that fails to load, so it takes no room in either.
 */
#include "font.h"

#include <cmath>
#include <stdexcept>

#include "codecs/text.h"

namespace {

// Decodes UTF-8 into code points; a malformed byte stands for itself.
std::u32string CodePoints(const std::string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = text[i];
        const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // Keeps the lead byte's payload bits: for C3 A9, extra is 1, 0xC3 & 0x1F is 3, and 3 << 6
        // | 0x29 gives 0xE9.
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        std::size_t j = 1;
        for (; j <= std::size_t(extra) && i + j < text.size(); ++j)
            cp = cp << 6 | (static_cast<unsigned char>(text[i + j]) & 0x3F);
        out.push_back(cp);
        i += j;
    }
    return out;
}

}  // namespace

Font::Font(const std::string& path, int pixelSize) {
    try {
        face_ = std::make_unique<TTextFace>(path);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string(e.what()) + " (Debian package fonts-dejavu-core)");
    }
    face_->SetPixelSize(pixelSize);
}

Font::~Font() = default;

int Font::Width(const std::string& text) const {
    long advance = 0;
    TTextFace::TGlyph glyph;
    for (char32_t cp : CodePoints(text))
        if (face_->Load(cp, false, glyph)) advance += glyph.advance;
    return int(advance >> 6);
}

int Font::CapHeight() const {
    TTextFace::TGlyph glyph;
    if (!face_->Load('H', false, glyph)) return 0;
    return int(glyph.bearingY >> 6);
}

Mask Font::Render(const std::string& text, int x, int y, int width, int height) const {
    Mask mask(width, height);
    // The pen counts 64ths of a pixel, like the advances, hence the shifts by 6.
    long pen = long(x) << 6;
    TTextFace::TGlyph glyph;
    for (char32_t cp : CodePoints(text)) {
        if (!face_->Load(cp, true, glyph)) continue;
        const int left = int(pen >> 6) + glyph.left, top = y - glyph.top;
        for (int row = 0; row < glyph.rows; ++row)
            for (int column = 0; column < glyph.width; ++column) {
                const int mx = left + column, my = top + row;
                if (mx < 0 || mx >= width || my < 0 || my >= height) continue;
                const float value = glyph.coverage[row * glyph.pitch + column] / 255.0f;
                float& cell = mask.At(mx, my);
                cell = cell + value - cell * value;  // overlapping glyphs, as union
            }
        pen += glyph.advance;
    }
    return mask;
}

Mask Font::Centred(const std::string& text, double left, double top, double right, double bottom,
                   int width, int height) const {
    const int x = int(std::lround((left + right - Width(text)) / 2));
    // Capitals rise from the baseline, so half their height is added: a box from 0 to 28 with
    // capitals 10 high puts the baseline at 19.
    const int y = int(std::lround((top + bottom + CapHeight()) / 2));
    return Render(text, x, y, width, height);
}
