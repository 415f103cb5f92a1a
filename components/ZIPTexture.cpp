/*
 * Turns a TEX image held in an archive into a GL texture and draws it as quads in the parent's
 * overlay pass. LoadImage fills image_ and header_, CreateTexture uploads them, and DrawQuad uses
 * the header's size to scale texture coordinates. Loading makes no GL calls; it only marks an
 * existing texture stale, and DrawOverlay swaps it later. Dispatch ties the parent's create,
 * destroy and paint messages to CreateTexture, DeleteTexture and DrawOverlay.
 */
#include "ZIPTexture.h"

#include <GL/gl.h>

#include "components/WinGL.h"

TZIPTexture::TZIPTexture(TComponent* owner) : TGraphicControl(owner) {
    // Drawn by the GL control's overlay pass only: the platform neither paints
    // it nor gives it input, so the mouse reaches the GL control beneath.
    SetVisible(false);
    ControlStyle = csNoStdEvents;
}

TZIPTexture::~TZIPTexture() {
    // A texture still alive belongs to the parent's current context; without
    // that context it is gone already and its name may be another's now.
    if (texture_ >= 0) {
        auto* gl = dynamic_cast<TWinGL*>(Parent());
        if (gl != nullptr && gl->RenderingContext() != nullptr) {
            wglMakeCurrent(gl->DeviceContext(), gl->RenderingContext());
            DeleteTexture();
        }
    }
    FreeImage();
}

// Field entries are written straight to the members, so a new AutoSize takes effect only at the
// next LoadImage; ZIPFile and ZIPName go through setters that reload.
void TZIPTexture::Publish(TPublisher<TZIPTexture>& p) {
    p.Reference("ZIPFile", &TZIPTexture::ZIPFile, &TZIPTexture::SetZIPFile);
    p.Property("ZIPName", &TZIPTexture::ZIPName, &TZIPTexture::SetZIPName);
    p.Field("AutoSize", &TZIPTexture::AutoSize);
    p.Field("Transparent", &TZIPTexture::Transparent);
    p.Field("AlphaBlending", &TZIPTexture::AlphaBlending);
    p.Field("OnPaint", &TZIPTexture::OnPaint);
    p.Field("Visible", &TZIPTexture::OverlayVisible);
}

void TZIPTexture::SetZIPFile(TZIPFile* value) {
    if (value == zipFile_) return;
    zipFile_ = value;
    // Setting the unchanged name again reuses its reload and its check for a form still being
    // read.
    SetZIPName(zipName_);
}

void TZIPTexture::SetZIPName(const std::string& value) {
    zipName_ = value;
    if (!IsLoading()) LoadImage();
}

// The old image goes first, so an empty name, a missing archive, a rejected header or an exception
// from Extract leaves the control without an image. The members are filled only after the header
// has been accepted.
void TZIPTexture::LoadImage() {
    FreeImage();
    // A texture made from the previous image is replaced at the next paint,
    // when its context is current again.
    textureStale_ = texture_ >= 0;
    if (zipName_.empty() || zipFile_ == nullptr) return;
    std::vector<uint8_t> buffer = zipFile_->Extract(zipName_);
    TTexHeader header;
    if (!ReadTexHeader(buffer, header)) return;
    image_ = std::move(buffer);
    header_ = header;
    if (AutoSize) SetBounds(Left(), Top(), header_.width, header_.height);
    if (IsDesigning()) {
        preview_ = std::make_unique<TBitmap>();
        preview_->SetPixelFormat(TPixelFormat::pf24bit);
        preview_->SetSize(header_.width, header_.height);
        const size_t bpp = static_cast<size_t>(header_.bytesPerPixel);
        // The source pointer runs on from row to row because the pixels are packed, while out
        // restarts at each scan line. Red and blue change places for the bitmap's blue-first
        // order; with 4 bytes per pixel the fourth is skipped.
        const uint8_t* pixel = image_.data() + TexHeaderSize;
        for (int row = 0; row < header_.height; ++row) {
            uint8_t* out = preview_->ScanLine(row);
            for (int x = 0; x < header_.width; ++x, pixel += bpp, out += 3) {
                out[0] = pixel[2];
                out[1] = pixel[1];
                out[2] = pixel[0];
            }
        }
    }
}

// Leaves the texture alone, so it can run without a current context.
void TZIPTexture::FreeImage() {
    if (image_.empty()) return;
    image_ = {};
    header_ = {};
    preview_.reset();
}

// Overwrites texture_ without releasing an earlier name, which is why DrawOverlay calls
// DeleteTexture first. Needs the parent's context to be current.
void TZIPTexture::CreateTexture() {
    textureStale_ = false;
    if (IsDesigning() || image_.empty()) return;
    GLuint name = 0;
    glGenTextures(1, &name);
    texture_ = static_cast<int32_t>(name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Only level 0 is uploaded. GL's default minifying filter expects mipmaps and would leave the
    // texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // The rows are packed without padding, whatever their length.
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // A 5-pixel row of 3 bytes each takes 15 bytes; with an alignment of 4, GL would step 16 and
    // skew each following row. The previous value is put back after the upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, header_.bytesPerPixel, header_.width, header_.height, 0,
                 header_.bytesPerPixel == 3 ? GL_RGB : GL_RGBA, GL_UNSIGNED_BYTE,
                 image_.data() + TexHeaderSize);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

void TZIPTexture::DeleteTexture() {
    if (texture_ < 0) return;
    const GLuint name = static_cast<GLuint>(texture_);
    glDeleteTextures(1, &name);
    // The -1 makes a second call do nothing.
    texture_ = -1;
}

void TZIPTexture::DrawOverlay() {
    // With no new image the stale mark stays set and nothing is drawn, so the old picture cannot
    // reappear.
    if (textureStale_ && !image_.empty()) {
        DeleteTexture();
        CreateTexture();
    }
    if (!OverlayVisible || texture_ < 0 || image_.empty()) return;
    if (OnPaint) {
        OnPaint(this);
    } else {
        PrepareDraw();
        DrawFrom(0, 0);
    }
    // PrepareDraw switched these on; they go off again so that they do not leak into whatever is
    // drawn next.
    if (Transparent) glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}

void TZIPTexture::PrepareDraw() {
    if (Transparent) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glColor4f(1, 1, 1, AlphaBlending);
    } else {
        glDisable(GL_BLEND);
        glColor4f(1, 1, 1, 1);
    }
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture_));
}

// Layout coordinates count down from the top and overlay coordinates up from the bottom, hence
// Bottom - Top(). In a client area 600 high, a control at Top 10 and 20 high covers y 590 down to
// 570.
void TZIPTexture::DrawFrom(int srcX, int srcY) {
    if (Parent() == nullptr || image_.empty()) return;
    const TRect r = Parent()->ClientRect();
    DrawQuad(r.Left + Left(), r.Bottom - Top(), Width(), Height(), srcX, srcY);
}

// The quad takes its size from src, so one texel covers one pixel whatever the control's own size.
void TZIPTexture::DrawRect(int x, int y, const TRect& src) {
    if (Parent() == nullptr || image_.empty()) return;
    const TRect r = Parent()->ClientRect();
    DrawQuad(r.Left + Left() + x, r.Bottom - Top() - y, src.Right - src.Left, src.Bottom - src.Top,
             src.Left, src.Top);
}

void TZIPTexture::DrawQuad(int left, int top, int w, int h, int sx, int sy) {
    const float iw = static_cast<float>(header_.width);
    const float ih = static_cast<float>(header_.height);
    const float s0 = static_cast<float>(sx) / iw;
    const float t0 = static_cast<float>(sy) / ih;
    const float s1 = s0 + static_cast<float>(w) / iw;
    const float t1 = t0 + static_cast<float>(h) / ih;
    // Texture row 0 is the image's top row, drawn at the quad's top edge.
    glBegin(GL_QUADS);
    glTexCoord2f(s0, t0);
    glVertex2i(left, top);
    glTexCoord2f(s1, t0);
    glVertex2i(left + w, top);
    glTexCoord2f(s1, t1);
    glVertex2i(left + w, top - h);
    glTexCoord2f(s0, t1);
    glVertex2i(left, top - h);
    glEnd();
}

void TZIPTexture::Loaded() {
    TGraphicControl::Loaded();
    // While the form was being read the setters only stored their values; now both the archive and
    // the name are in place.
    if (image_.empty()) LoadImage();
}

void TZIPTexture::Notification(TComponent* component, TOperation operation) {
    TGraphicControl::Notification(component, operation);
    // Drops the pointer to an archive that is going away; outside form reading this also frees the
    // image, since LoadImage does so before it looks at the archive.
    if (operation == TOperation::opRemove && component == zipFile_) SetZIPFile(nullptr);
}

void TZIPTexture::Paint() {
    if (texture_ < 0 && preview_) Canvas().Draw(0, 0, *preview_);
}

void TZIPTexture::Dispatch(TMessage& message) {
    switch (message.Msg) {
        case WM_GLCREATE:
            CreateTexture();
            break;
        case WM_GLDESTROY:
            DeleteTexture();
            break;
        case WM_GLPAINT:
            DrawOverlay();
            break;
        default:
            TGraphicControl::Dispatch(message);
    }
}

void RegisterZIPTextureClass() {
    RegisterZIPFileClass();
    RegisterClass<TZIPTexture, TGraphicControl>("TZIPTexture");
}
