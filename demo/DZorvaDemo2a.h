// SPDX-License-Identifier: MIT
// The demo's main window: a GL control filling the form, five textured overlays over it
// (slider, menu, logo, frame-rate digits, mouse marker) and the archive holding their
// images. The form is read from DZorvaDemo2a.dfm, compiled into the program.
//
// The handlers connect the window to the demo driver it makes: mouse y is flipped to count from
// the bottom edge and mouse buttons are doubled (left 0, right 2, middle 4); the idle
// handler never lets the loop wait, so frames follow one another at once.
#pragma once

#include <memory>

#include "Viewer.h"
#include "components/WinGL.h"
#include "components/ZIPFiles.h"
#include "components/ZIPTexture.h"
#include "platform/Forms.h"

class TDemo;

class TForm1 : public TForm {
  public:
    // The driver made on OnCreate shows what the viewer's options say.
    explicit TForm1(TComponent* owner, TViewerOptions options = {});
    ~TForm1() override;

    TWinGL* WinGL1 = nullptr;
    TZIPTexture* LodImage = nullptr;
    TZIPTexture* MenuImage = nullptr;
    TZIPTexture* LogoImage = nullptr;
    TZIPTexture* FPSImage = nullptr;
    TZIPTexture* CursorImage = nullptr;
    TApplicationEvents* ApplicationEvents1 = nullptr;
    TZIPFile* ZIPFile1 = nullptr;

    void FormCreate(TObject* Sender);
    void WinGL1CreateGL(TObject* Sender);
    void ApplicationEvents1Idle(TObject* Sender, bool& Done);
    void WinGL1MouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void WinGL1MouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void WinGL1MouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void WinGL1Resize(TObject* Sender);
    void WinGL1Paint(TObject* Sender);
    void WinGL1Keypress(TObject* Sender, char& Key);
    void FPSImagePaint(TObject* Sender);
    void MenuImagePaint(TObject* Sender);
    void LodImagePaint(TObject* Sender);

    // The driver, from OnCreate on.
    TDemo& GetDemo() const { return *demo; }

  private:
    TViewerOptions viewerOptions;
    std::unique_ptr<TDemo> demo;
};

// The program's main window, made by the application from the form file.
extern TForm1* Form1;

// Registers the classes of the form file (the components and TForm1) for form reading.
void RegisterDemoClasses();
