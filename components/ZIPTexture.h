// SPDX-License-Identifier: MIT
// ZIPTexture: an overlay control that shows an image of an archive (TZIPFile)
// as a textured quad in the 2-D pass of its parent TWinGL. The image is a TEX
// file (codecs/tex.h) kept in the archive.
//
// The control loads its image once the form is read (or when ZIPFile or
// ZIPName change), makes its texture when the GL control announces a new
// context (WM_GLCREATE), deletes it when the context goes (WM_GLDESTROY) and
// draws when the GL control paints (WM_GLPAINT). An image loaded while a
// texture exists replaces the texture's pixels at the next paint. The platform never sees it as
// visible, so mouse input passes to the GL control beneath; whether it draws
// is its own flag, published as "Visible".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/tex.h"
#include "components/ZIPFiles.h"
#include "platform/Controls.h"
#include "platform/FormStreaming.h"
#include "platform/Graphics.h"

class TZIPTexture : public TGraphicControl {
  public:
    explicit TZIPTexture(TComponent* owner);
    ~TZIPTexture() override;

    static void Publish(TPublisher<TZIPTexture>& p);

    TZIPFile* ZIPFile() const { return zipFile_; }
    // A different archive: stored, and the image reloaded (unless loading).
    void SetZIPFile(TZIPFile* value);
    const std::string& ZIPName() const { return zipName_; }
    // Stored, and the image reloaded unless the form is being read.
    void SetZIPName(const std::string& value);

    bool AutoSize = false;       // take the image's size when it loads
    bool Transparent = false;    // blend by the image's alpha times AlphaBlending
    float AlphaBlending = 1.0f;  // alpha of the quad when Transparent
    bool OverlayVisible = true;  // the control's own "Visible"
    // Draws the control instead of the default DrawFrom(0, 0); the handler
    // calls PrepareDraw and then DrawFrom or DrawRect as it likes.
    TNotifyEvent OnPaint;

    // The TEX bytes (empty when there is no image) and their header.
    const std::vector<uint8_t>& Image() const { return image_; }
    bool HasImage() const { return !image_.empty(); }
    int ImageWidth() const { return header_.width; }
    int ImageHeight() const { return header_.height; }
    int ImageBytesPerPixel() const { return header_.bytesPerPixel; }
    // The GL texture name, -1 when there is none.
    int32_t Texture() const { return texture_; }
    // The design-time preview (24-bit), or nullptr.
    const TBitmap* Preview() const { return preview_.get(); }

    void LoadImage();
    void FreeImage();
    void CreateTexture();
    void DeleteTexture();
    void DrawOverlay();
    // Blending, colour and texture for DrawFrom and DrawRect.
    void PrepareDraw();
    // The control's whole rectangle from the image, starting at texel (srcX, srcY).
    void DrawFrom(int srcX, int srcY);
    // The image part src with its top-left corner at (x, y) pixels from the
    // control's top-left corner. Nothing is clipped to the control.
    void DrawRect(int x, int y, const TRect& src);

    void Loaded() override;
    void Notification(TComponent* component, TOperation operation) override;
    void Paint() override;
    void Dispatch(TMessage& message) override;

  private:
    // One quad of w x h pixels with its top-left corner at (left, top) in
    // overlay coordinates (y up), showing texels from (sx, sy).
    void DrawQuad(int left, int top, int w, int h, int sx, int sy);

    TZIPFile* zipFile_ = nullptr;
    std::string zipName_;
    std::vector<uint8_t> image_;
    TTexHeader header_;
    int32_t texture_ = -1;
    bool textureStale_ = false;  // the texture shows an image replaced since
    std::unique_ptr<TBitmap> preview_;
};

// Registers TZIPTexture for form streaming (TZIPFile too, which it refers to).
void RegisterZIPTextureClass();
