#include "font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <stdexcept>

struct Font::Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~Face() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

namespace {

// Decodes UTF-8 into code points; a malformed byte stands for itself.
std::u32string CodePoints(const std::string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = text[i];
        const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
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

Font::Font(const std::string& path, int pixelSize) : face_(std::make_unique<Face>()) {
    if (FT_Init_FreeType(&face_->library) != 0) throw std::runtime_error("FreeType: cannot start");
    if (FT_New_Face(face_->library, path.c_str(), 0, &face_->face) != 0)
        throw std::runtime_error("cannot open the font " + path +
                                 " (Debian package fonts-dejavu-core)");
    FT_Set_Pixel_Sizes(face_->face, 0, FT_UInt(pixelSize));
}

Font::~Font() = default;

int Font::Width(const std::string& text) const {
    long advance = 0;
    for (char32_t cp : CodePoints(text))
        if (FT_Load_Char(face_->face, cp, FT_LOAD_DEFAULT) == 0)
            advance += face_->face->glyph->advance.x;
    return int(advance >> 6);
}

int Font::CapHeight() const {
    if (FT_Load_Char(face_->face, 'H', FT_LOAD_DEFAULT) != 0) return 0;
    return int(face_->face->glyph->metrics.horiBearingY >> 6);
}

Mask Font::Render(const std::string& text, int x, int y, int width, int height) const {
    Mask mask(width, height);
    long pen = long(x) << 6;
    for (char32_t cp : CodePoints(text)) {
        if (FT_Load_Char(face_->face, cp, FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot glyph = face_->face->glyph;
        const FT_Bitmap& bitmap = glyph->bitmap;
        const int left = int(pen >> 6) + glyph->bitmap_left, top = y - glyph->bitmap_top;
        for (unsigned row = 0; row < bitmap.rows; ++row)
            for (unsigned column = 0; column < bitmap.width; ++column) {
                const int mx = left + int(column), my = top + int(row);
                if (mx < 0 || mx >= width || my < 0 || my >= height) continue;
                const float value = bitmap.buffer[int(row) * bitmap.pitch + int(column)] / 255.0f;
                float& cell = mask.At(mx, my);
                cell = cell + value - cell * value;  // overlapping glyphs, as union
            }
        pen += glyph->advance.x;
    }
    return mask;
}

Mask Font::Centred(const std::string& text, double left, double top, double right, double bottom,
                   int width, int height) const {
    const int x = int(std::lround((left + right - Width(text)) / 2));
    const int y = int(std::lround((top + bottom + CapHeight()) / 2));
    return Render(text, x, y, width, height);
}
