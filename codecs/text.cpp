/*
 * Keeps one FreeType library and one face behind a pointer, so that users of the class need no
 * FreeType headers. The constructor opens both; SetPixelSize then has to succeed before the
 * metrics and Load, which read the size and the single glyph slot held by the face.
 */
#include "codecs/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <stdexcept>

struct TTextFace::TFace {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // The face goes first: FT_Done_FreeType also destroys the library's remaining faces.
    ~TFace() {
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

TTextFace::TTextFace(const std::string& path) : face_(std::make_unique<TFace>()) {
    if (FT_Init_FreeType(&face_->library) != 0) {
        face_->library = nullptr;
        throw std::runtime_error("FreeType: cannot start");
    }
    if (FT_New_Face(face_->library, path.c_str(), 0, &face_->face) != 0) {
        // When the constructor throws, face_ is still destroyed; the null makes it release the
        // library alone.
        face_->face = nullptr;
        throw std::runtime_error("cannot open the font " + path);
    }
}

TTextFace::~TTextFace() = default;

bool TTextFace::SetPixelSize(int pixels) {
    return FT_Set_Pixel_Sizes(face_->face, 0, static_cast<FT_UInt>(pixels)) == 0;
}

int TTextFace::Ascender() const {
    // Shifting 26.6 fixed point by 6 rounds down: 1000 gives 15.
    return static_cast<int>(face_->face->size->metrics.ascender >> 6);
}

int TTextFace::LineHeight() const {
    return static_cast<int>(face_->face->size->metrics.height >> 6);
}

bool TTextFace::Load(char32_t codePoint, bool render, TGlyph& glyph) const {
    if (FT_Load_Char(face_->face, codePoint, render ? FT_LOAD_RENDER : FT_LOAD_DEFAULT) != 0)
        return false;
    const FT_GlyphSlot slot = face_->face->glyph;
    glyph.advance = slot->advance.x;
    glyph.bearingY = slot->metrics.horiBearingY;
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    glyph.width = static_cast<int>(slot->bitmap.width);
    glyph.rows = static_cast<int>(slot->bitmap.rows);
    glyph.pitch = slot->bitmap.pitch;
    glyph.coverage = slot->bitmap.buffer;
    return true;
}
