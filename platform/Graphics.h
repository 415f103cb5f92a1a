// SPDX-License-Identifier: MIT
// Colours, fonts, bitmaps, the picture-format registry and a small canvas.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Classes.h"

// A colour as 0x00BBGGRR, or a system colour (0x80000000 | index) that
// ColorToRGB resolves.
using TColor = int32_t;
enum : TColor {
    clBlack = 0x000000,
    clMaroon = 0x000080,
    clGreen = 0x008000,
    clOlive = 0x008080,
    clNavy = 0x800000,
    clPurple = 0x800080,
    clTeal = 0x808000,
    clGray = 0x808080,
    clSilver = 0xC0C0C0,
    clRed = 0x0000FF,
    clLime = 0x00FF00,
    clYellow = 0x00FFFF,
    clBlue = 0xFF0000,
    clFuchsia = 0xFF00FF,
    clAqua = 0xFFFF00,
    clWhite = 0xFFFFFF,
    clWindow = static_cast<TColor>(0x80000005),
    clWindowText = static_cast<TColor>(0x80000008),
    clBtnFace = static_cast<TColor>(0x8000000F),
    clNone = 0x1FFFFFFF,
    clDefault = 0x20000000
};
// The 0x00BBGGRR value of a colour (system colours resolved).
uint32_t ColorToRGB(TColor color);
// The identifier table of colours used by form files ("clBlack" ...).
const std::vector<std::pair<std::string, int64_t>>& ColorIdents();

struct TPoint {
    int X = 0, Y = 0;
};

// Left and Top inside, Right and Bottom just outside.
struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
};

enum TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = uint8_t;  // bit n = TFontStyle n

enum : int32_t { DEFAULT_CHARSET = 1 };
// The identifier table of character sets used by form files.
const std::vector<std::pair<std::string, int64_t>>& CharsetIdents();

// A font description. OnChange runs after each setter.
class TFont : public TPersistent {
  public:
    void Assign(const TPersistent& source) override;

    const std::string& Name() const { return name_; }
    void SetName(const std::string& value);
    // Negative: character height in pixels; positive: cell height.
    int32_t Height() const { return height_; }
    void SetHeight(int32_t value);
    TColor Color() const { return color_; }
    void SetColor(TColor value);
    int32_t Charset() const { return charset_; }
    void SetCharset(int32_t value);
    TFontStyles Style() const { return style_; }
    void SetStyle(TFontStyles value);

    std::function<void()> OnChange;

  private:
    void Changed();
    std::string name_ = "Sans";
    int32_t height_ = -11;
    TColor color_ = clWindowText;
    int32_t charset_ = DEFAULT_CHARSET;
    TFontStyles style_ = 0;
};

// ---------------------------------------------------------------------------
// Pictures

// A picture in memory. Subclasses read and write their own file formats;
// ReadData and WriteData are the form-stream form (default: the file form as
// it stands).
class TGraphic : public TPersistent {
  public:
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual bool Empty() const { return Width() == 0 || Height() == 0; }

    virtual void LoadFromStream(TStream& stream) = 0;
    virtual void SaveToStream(TStream& stream) = 0;
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);
    virtual void ReadData(TStream& stream) { LoadFromStream(stream); }
    virtual void WriteData(TStream& stream) { SaveToStream(stream); }
};

enum class TPixelFormat { pfDevice, pf8bit, pf24bit };

struct TPaletteEntry {
    uint8_t Red = 0, Green = 0, Blue = 0, Flags = 0;
};

// A device-independent bitmap held in memory.
//
// Pixels: rows top first through ScanLine(row), each row padded to a multiple
// of 4 bytes. pf8bit: one palette index per pixel, colours in Palette();
// pf24bit: three bytes per pixel in the order blue, green, red.
// pfDevice behaves as pf24bit. Changing the size or the format keeps no pixels
// (new pixels are 0). The base class has no file format of its own.
class TBitmap : public TGraphic {
  public:
    TBitmap() = default;
    void Assign(const TPersistent& source) override;

    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void SetWidth(int value) { SetSize(value, height_); }
    void SetHeight(int value) { SetSize(width_, value); }
    // Raises EInvalidGraphic for negative sizes, EOutOfMemory when the pixels
    // cannot be held.
    void SetSize(int width, int height);
    TPixelFormat PixelFormat() const { return format_; }
    void SetPixelFormat(TPixelFormat format);

    int BytesPerPixel() const { return format_ == TPixelFormat::pf8bit ? 1 : 3; }
    int RowStride() const { return (width_ * BytesPerPixel() + 3) & ~3; }
    uint8_t* ScanLine(int row);
    const uint8_t* ScanLine(int row) const;

    // 256 entries for pf8bit (all black at first); empty otherwise.
    std::vector<TPaletteEntry>& Palette() { return palette_; }
    const std::vector<TPaletteEntry>& Palette() const { return palette_; }

    // The colour of a pixel as 0x00BBGGRR, whatever the format.
    uint32_t PixelColor(int x, int y) const;

    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

  private:
    void Allocate();
    int width_ = 0, height_ = 0;
    TPixelFormat format_ = TPixelFormat::pfDevice;
    std::vector<uint8_t> pixels_;
    std::vector<TPaletteEntry> palette_;
};

// The registry of picture classes by file extension, and a holder of one
// picture. Extensions compare case-insensitively and are given without dot.
class TPicture : public TPersistent {
  public:
    using TGraphicFactory = std::function<std::unique_ptr<TGraphic>()>;
    struct TFileFormat {
        std::string extension;
        std::string description;
        TGraphicFactory create;
        const void* classId;  // identifies the class for UnregisterGraphicClass
    };

    // Registers (or replaces) the class for an extension.
    template <class G>
    static void RegisterFileFormat(const std::string& extension, const std::string& description) {
        Register({extension, description, [] { return std::unique_ptr<TGraphic>(new G()); },
                  ClassId<G>()});
    }
    // Removes every extension registered for the class.
    template <class G>
    static void UnregisterGraphicClass() {
        Unregister(ClassId<G>());
    }
    // The registered format of an extension, or nullptr.
    static const TFileFormat* FindFormat(const std::string& extension);
    static const std::vector<TFileFormat>& Formats();

    TGraphic* Graphic() const { return graphic_.get(); }
    void SetGraphic(std::unique_ptr<TGraphic> graphic) { graphic_ = std::move(graphic); }
    // Picks the class by the file name's extension and reads the file. An
    // unknown extension raises EInvalidGraphic ("Unknown picture file
    // extension (.xyz)").
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);

  private:
    template <class G>
    static const void* ClassId() {
        static const char id = 0;
        return &id;
    }
    static void Register(TFileFormat format);
    static void Unregister(const void* classId);
    std::unique_ptr<TGraphic> graphic_;
};

// ---------------------------------------------------------------------------
// Canvas

enum class TBrushStyle { bsSolid, bsClear };

// Draws into a 24-bit bitmap that it owns (sized by its control). Text is
// drawn with the system's sans-serif font when one is found, otherwise it
// leaves the pixels as they are.
class TCanvas : public TObject {
  public:
    TCanvas();
    ~TCanvas() override;

    TBitmap& Bitmap() { return bitmap_; }
    // Resizes the target (pixels are reset).
    void SetSize(int width, int height);

    TColor BrushColor = clWhite;
    TBrushStyle BrushStyle = TBrushStyle::bsSolid;
    TFont Font;

    void FillRect(const TRect& rect);
    // A one-pixel frame in the brush colour (as the platform's frame call).
    void FrameRect(const TRect& rect);
    // Text with its top-left at (x, y); with a solid brush the text box is
    // filled first.
    void TextOut(int x, int y, const std::string& text);
    // Copies a bitmap with its top-left at (x, y), clipped to the target.
    void Draw(int x, int y, const TBitmap& source);

  private:
    void SetPixel(int x, int y, uint32_t rgb);
    TBitmap bitmap_;
};
