/*
 * Holds colours, fonts, pixel storage and drawing as plain in-memory data, with no window system
 * behind it. Colours travel as 0x00BBGGRR while pixel rows store blue, green, red, so the swap
 * happens wherever a pixel is read or written. Sizing or reformatting a bitmap goes through one
 * allocation step that fixes the row layout, and drawing reaches the rows through a range-checked
 * accessor. Picture loading picks a factory from a process-wide list keyed by lower-case
 * extension, so a class must be registered before a file of its kind is loaded. The list and the
 * text fonts are function-local statics shared by all pictures and canvases.
 */
#include "Graphics.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "codecs/text.h"

uint32_t ColorToRGB(TColor color) {
    // The whole top byte must be 0x80 for a system colour. Other values just lose that byte, so
    // clNone comes out as 0xFFFFFF and clDefault as 0.
    if ((static_cast<uint32_t>(color) & 0xFF000000u) == 0x80000000u) {
        switch (static_cast<uint32_t>(color) & 0xFF) {
            case 5:
                return 0xFFFFFF;  // window
            case 8:
                return 0x000000;  // window text
            case 15:
                // Blue comes first: 0xD8E9EC is red 0xEC, green 0xE9, blue 0xD8.
                return 0xD8E9EC;  // button face
            default:
                return 0xC0C0C0;
        }
    }
    return static_cast<uint32_t>(color) & 0xFFFFFF;
}

const std::vector<std::pair<std::string, int64_t>>& ColorIdents() {
    static const std::vector<std::pair<std::string, int64_t>> idents = {
        {"clBlack", clBlack},     {"clMaroon", clMaroon},   {"clGreen", clGreen},
        {"clOlive", clOlive},     {"clNavy", clNavy},       {"clPurple", clPurple},
        {"clTeal", clTeal},       {"clGray", clGray},       {"clSilver", clSilver},
        {"clRed", clRed},         {"clLime", clLime},       {"clYellow", clYellow},
        {"clBlue", clBlue},       {"clFuchsia", clFuchsia}, {"clAqua", clAqua},
        {"clWhite", clWhite},     {"clWindow", clWindow},   {"clWindowText", clWindowText},
        {"clBtnFace", clBtnFace}, {"clNone", clNone},       {"clDefault", clDefault}};
    return idents;
}

const std::vector<std::pair<std::string, int64_t>>& CharsetIdents() {
    static const std::vector<std::pair<std::string, int64_t>> idents = {
        {"ANSI_CHARSET", 0},
        {"DEFAULT_CHARSET", DEFAULT_CHARSET},
        {"SYMBOL_CHARSET", 2},
        {"OEM_CHARSET", 255}};
    return idents;
}

// ---------------------------------------------------------------------------
// TFont

void TFont::Assign(const TPersistent& source) {
    const auto* font = dynamic_cast<const TFont*>(&source);
    // The lines below dereference font, so they rely on AssignError not returning.
    if (font == nullptr) AssignError(source);
    name_ = font->name_;
    height_ = font->height_;
    color_ = font->color_;
    charset_ = font->charset_;
    style_ = font->style_;
    // One notification covers all five fields, which is why they are copied directly and not
    // through the setters. The listener in OnChange is not copied; each font keeps its own.
    Changed();
}

void TFont::SetName(const std::string& value) {
    name_ = value;
    Changed();
}
void TFont::SetHeight(int32_t value) {
    height_ = value;
    Changed();
}
void TFont::SetColor(TColor value) {
    color_ = value;
    Changed();
}
void TFont::SetCharset(int32_t value) {
    charset_ = value;
    Changed();
}
void TFont::SetStyle(TFontStyles value) {
    style_ = value;
    Changed();
}
void TFont::Changed() {
    // Calling an empty std::function throws, so a font without a listener has to be tested for
    // here.
    if (OnChange) OnChange();
}

// ---------------------------------------------------------------------------
// TGraphic, TBitmap

void TGraphic::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, fmOpenRead | fmShareDenyNone);
    LoadFromStream(file);
}

void TGraphic::SaveToFile(const std::string& fileName) {
    TFileStream file(fileName, fmCreate);
    SaveToStream(file);
    file.Close();
}

// Copies the pixel and palette vectors by value, so the two bitmaps share no storage afterwards.
// The size and format come along too, keeping them consistent with the copied rows.
void TBitmap::Assign(const TPersistent& source) {
    const auto* bitmap = dynamic_cast<const TBitmap*>(&source);
    if (bitmap == nullptr) AssignError(source);
    width_ = bitmap->width_;
    height_ = bitmap->height_;
    format_ = bitmap->format_;
    pixels_ = bitmap->pixels_;
    palette_ = bitmap->palette_;
}

void TBitmap::SetSize(int width, int height) {
    if (width < 0 || height < 0) throw EInvalidGraphic("Invalid bitmap size");
    // Rows and the whole block must stay addressable with int strides.
    uint64_t stride = (uint64_t(width) * 3 + 3) & ~uint64_t{3};
    if (stride > uint64_t(std::numeric_limits<int>::max()) ||
        stride * uint64_t(height) > (uint64_t{1} << 32))
        throw EOutOfMemory();
    width_ = width;
    height_ = height;
    Allocate();
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
    // Setting the same format keeps the pixels. Going from pfDevice to pf24bit counts as a change
    // and clears them, although both use the same layout.
    if (format == format_) return;
    format_ = format;
    Allocate();
}

// Rebuilds the storage from width_, height_ and format_, which must be set before the call. All
// pixels become 0, but resize leaves existing palette entries alone, so an 8-bit bitmap that
// changes size keeps its colours.
void TBitmap::Allocate() {
    uint64_t bytes = uint64_t(RowStride()) * uint64_t(height_);
    try {
        pixels_.assign(static_cast<size_t>(bytes), 0);
        if (format_ == TPixelFormat::pf8bit)
            palette_.resize(256);
        else
            palette_.clear();
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
}

uint8_t* TBitmap::ScanLine(int row) {
    if (row < 0 || row >= height_) throw EInvalidGraphic("Scan line index out of range");
    // The product is formed in size_t because a large bitmap can exceed the int range. The pointer
    // is good only until the next reallocation of the pixels.
    return pixels_.data() + size_t(row) * size_t(RowStride());
}

const uint8_t* TBitmap::ScanLine(int row) const {
    // Reuses the range check of the other overload, which changes nothing itself, so casting away
    // const is harmless.
    return const_cast<TBitmap*>(this)->ScanLine(row);
}

// Only x is checked here; ScanLine rejects a bad y. In a 24-bit row the bytes 0x10, 0x20, 0x30 are
// blue, green, red and give 0x102030.
uint32_t TBitmap::PixelColor(int x, int y) const {
    if (x < 0 || x >= width_) throw EInvalidGraphic("Pixel index out of range");
    const uint8_t* line = ScanLine(y);
    if (format_ == TPixelFormat::pf8bit) {
        const TPaletteEntry& e = palette_[line[x]];
        return uint32_t{e.Red} | uint32_t{e.Green} << 8 | uint32_t{e.Blue} << 16;
    }
    const uint8_t* p = line + 3 * x;
    return uint32_t{p[2]} | uint32_t{p[1]} << 8 | uint32_t{p[0]} << 16;
}

void TBitmap::LoadFromStream(TStream&) {
    throw EInvalidGraphic("Bitmap image is not valid");
}

void TBitmap::SaveToStream(TStream&) {
    throw EInvalidGraphic("Bitmap image is not valid");
}

// ---------------------------------------------------------------------------
// TPicture

namespace {
// The list is built on first call, so registrations made during static initialization find it
// ready whatever the order of the source files.
std::vector<TPicture::TFileFormat>& FormatList() {
    static std::vector<TPicture::TFileFormat> formats;
    return formats;
}

std::string Lower(std::string s) {
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // cast to unsigned char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string ExtensionOf(const std::string& fileName) {
    std::string name = NativeFileName(fileName);
    size_t slash = name.find_last_of('/');
    size_t dot = name.find_last_of('.');
    // A dot before the last slash belongs to a directory: "a.b/c" yields an empty extension, while
    // "a.b/c.TGA" yields "TGA", its case left for FindFormat to fold.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return name.substr(dot + 1);
}
}  // namespace

void TPicture::Register(TFileFormat format) {
    format.extension = Lower(format.extension);
    auto& list = FormatList();
    // Dropping the old entry first keeps at most one per extension, and a replacement moves to the
    // end of the list. Either change can invalidate pointers obtained earlier from FindFormat.
    std::erase_if(list, [&](const TFileFormat& f) { return f.extension == format.extension; });
    list.push_back(std::move(format));
}

void TPicture::Unregister(const void* classId) {
    // The id is the address of a static that exists once per class, so this removes all extensions
    // the class was registered under.
    std::erase_if(FormatList(), [&](const TFileFormat& f) { return f.classId == classId; });
}

const TPicture::TFileFormat* TPicture::FindFormat(const std::string& extension) {
    std::string ext = Lower(extension);
    // Accepts ".tga" as well as "tga"; only one leading dot is removed.
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    for (const auto& f : FormatList())
        if (f.extension == ext) return &f;
    return nullptr;
}

const std::vector<TPicture::TFileFormat>& TPicture::Formats() {
    return FormatList();
}

void TPicture::LoadFromFile(const std::string& fileName) {
    std::string ext = ExtensionOf(fileName);
    const TFileFormat* format = FindFormat(ext);
    if (format == nullptr) throw EInvalidGraphic("Unknown picture file extension (." + ext + ")");
    std::unique_ptr<TGraphic> graphic = format->create();
    // Reading into a local object first means that a load that throws leaves the previous picture
    // in place.
    graphic->LoadFromFile(fileName);
    graphic_ = std::move(graphic);
}

void TPicture::SaveToFile(const std::string& fileName) {
    // The held graphic writes its own format; the extension in fileName does not select one.
    // Without a graphic no file is created.
    if (graphic_ != nullptr) graphic_->SaveToFile(fileName);
}

// ---------------------------------------------------------------------------
// TCanvas

namespace {
// The system fonts the canvas draws text with, loaded on first use.
// A font that cannot be read leaves the canvas without text, not without a canvas.
class TFontLibrary {
  public:
    static TFontLibrary& Instance() {
        static TFontLibrary library;
        return library;
    }
    // Bold falls back to the regular face when the bold file did not load. The result is null when
    // the regular face is needed but missing, so callers must test it.
    TTextFace* Face(bool bold) { return bold && bold_ ? bold_.get() : regular_.get(); }

  private:
    TFontLibrary()
        : regular_(Load("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")),
          bold_(Load("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf")) {}
    static std::unique_ptr<TTextFace> Load(const char* path) {
        try {
            return std::make_unique<TTextFace>(path);
        } catch (const std::runtime_error&) {
            return nullptr;
        }
    }
    std::unique_ptr<TTextFace> regular_;
    std::unique_ptr<TTextFace> bold_;
};
}  // namespace

TCanvas::TCanvas() {
    // SetPixel and TextOut write three bytes per pixel without looking at the format, so the
    // target has to stay in a three-byte layout.
    bitmap_.SetPixelFormat(TPixelFormat::pf24bit);
}

TCanvas::~TCanvas() = default;

void TCanvas::SetSize(int width, int height) {
    // Negative sizes become 0 here, where the bitmap itself would throw.
    bitmap_.SetSize(std::max(0, width), std::max(0, height));
}

void TCanvas::SetPixel(int x, int y, uint32_t rgb) {
    // Clipping silently here lets callers pass coordinates outside the target; ScanLine would
    // throw for a bad row.
    if (x < 0 || y < 0 || x >= bitmap_.Width() || y >= bitmap_.Height()) return;
    uint8_t* p = bitmap_.ScanLine(y) + 3 * x;
    p[0] = static_cast<uint8_t>(rgb >> 16);
    p[1] = static_cast<uint8_t>(rgb >> 8);
    p[2] = static_cast<uint8_t>(rgb);
}

void TCanvas::FillRect(const TRect& rect) {
    if (BrushStyle == TBrushStyle::bsClear) return;
    uint32_t rgb = ColorToRGB(BrushColor);
    // The loop bounds are clipped beforehand, so a huge rectangle costs no more than the visible
    // part.
    for (int y = std::max(0, rect.Top); y < std::min(rect.Bottom, bitmap_.Height()); ++y)
        for (int x = std::max(0, rect.Left); x < std::min(rect.Right, bitmap_.Width()); ++x)
            SetPixel(x, y, rgb);
}

void TCanvas::FrameRect(const TRect& rect) {
    // Empty or inverted rectangles draw nothing. Unlike FillRect, the frame ignores BrushStyle and
    // appears even with bsClear.
    if (rect.Right <= rect.Left || rect.Bottom <= rect.Top) return;
    uint32_t rgb = ColorToRGB(BrushColor);
    for (int x = rect.Left; x < rect.Right; ++x) {
        SetPixel(x, rect.Top, rgb);
        SetPixel(x, rect.Bottom - 1, rgb);
    }
    for (int y = rect.Top; y < rect.Bottom; ++y) {
        SetPixel(rect.Left, y, rgb);
        SetPixel(rect.Right - 1, y, rgb);
    }
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
    TTextFace* face = TFontLibrary::Instance().Face((Font.Style() & (1 << fsBold)) != 0);
    if (face == nullptr) return;
    // The sign of the height is dropped, so the default of -11 gives 11 pixels. The clamp keeps
    // the size between 4 and 256.
    int pixels = std::clamp(std::abs(Font.Height()), 4, 256);
    if (!face->SetPixelSize(pixels)) return;
    int ascender = face->Ascender();
    int lineHeight = face->LineHeight();
    // Measure first, so that a solid brush can fill the text box.
    int advance = 0;
    TTextFace::TGlyph glyph;
    for (unsigned char c : text)
        if (face->Load(c, false, glyph)) advance += static_cast<int>(glyph.advance >> 6);
    FillRect({x, y, x + advance, y + lineHeight});
    uint32_t rgb = ColorToRGB(Font.Color());
    int penX = x;
    for (unsigned char c : text) {
        if (!face->Load(c, true, glyph)) continue;
        int left = penX + glyph.left;
        // The baseline lies ascender pixels below y, and glyph.top counts upwards from it. With y
        // 10, ascender 11 and top 8, the glyph's first row is 13.
        int top = y + ascender - glyph.top;
        for (int row = 0; row < glyph.rows; ++row) {
            for (int col = 0; col < glyph.width; ++col) {
                int coverage = glyph.coverage[row * glyph.pitch + col];
                int px = left + col, py = top + row;
                if (coverage == 0 || px < 0 || py < 0 || px >= bitmap_.Width() ||
                    py >= bitmap_.Height())
                    continue;
                uint8_t* p = bitmap_.ScanLine(py) + 3 * px;
                const uint8_t ink[3] = {static_cast<uint8_t>(rgb >> 16),
                                        static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb)};
                // Mixes ink and background by coverage: black ink at 128 over white gives 255 *
                // 127 / 255 = 127. Coverage 255 replaces the background entirely.
                for (int k = 0; k < 3; ++k)
                    p[k] =
                        static_cast<uint8_t>((ink[k] * coverage + p[k] * (255 - coverage)) / 255);
            }
        }
        penX += static_cast<int>(glyph.advance >> 6);
    }
}

// PixelColor resolves palette entries, so an 8-bit source can be drawn onto the 24-bit target.
// Skipping clipped rows and columns first avoids colour lookups for pixels that would not be
// shown.
void TCanvas::Draw(int x, int y, const TBitmap& source) {
    for (int row = 0; row < source.Height(); ++row) {
        if (y + row < 0 || y + row >= bitmap_.Height()) continue;
        for (int col = 0; col < source.Width(); ++col) {
            if (x + col < 0 || x + col >= bitmap_.Width()) continue;
            SetPixel(x + col, y + row, source.PixelColor(col, row));
        }
    }
}
