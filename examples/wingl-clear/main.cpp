// SPDX-License-Identifier: MIT
// wingl_clear [--offscreen] [--frames N]: a window whose GL view clears to the
// colour its form gives, each frame checked against that colour. With a
// display it runs until the window closes or Escape is typed (or for N
// frames); offscreen, asked for or for want of a display, it renders N frames
// (5 unless told) and exits 0 when all match.
#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "components/WinGL.h"
#include "kClearForm.h"
#include "platform/Forms.h"

class TClearForm : public TForm {
  public:
    explicit TClearForm(TComponent* owner) : TForm(owner) {
        BindComponent("WinGL1", WinGL1);
        BindMethod("WinGL1Paint", this, &TClearForm::WinGL1Paint);
        BindMethod("WinGL1Keypress", this, &TClearForm::WinGL1Keypress);
        BindMethod("ApplicationEvents1Idle", this, &TClearForm::ApplicationEvents1Idle);
    }

    TWinGL* WinGL1 = nullptr;
    int framesWanted = 0;  // 0: until closed
    int framesDrawn = 0;
    int mismatches = 0;

    // Runs after the automatic clear: the view's centre must hold the colour.
    void WinGL1Paint(TObject*) {
        unsigned char pixel[4] = {};
        glReadPixels(WinGL1->Width() / 2, WinGL1->Height() / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                     pixel);
        const auto& want = WinGL1->ClearColor().values;
        for (int i = 0; i < 3; ++i)
            if (std::abs(pixel[i] - std::lround(want[static_cast<size_t>(i)] * 255.0f)) > 1) {
                ++mismatches;
                std::printf("frame %d: pixel %d %d %d differs from the clear colour\n", framesDrawn,
                            pixel[0], pixel[1], pixel[2]);
                break;
            }
        ++framesDrawn;
    }

    void WinGL1Keypress(TObject*, char& key) {
        if (key == 27) Application->Terminate();
    }

    void ApplicationEvents1Idle(TObject*, bool& done) {
        done = false;
        WinGL1->Paint();
        if (framesWanted > 0 && framesDrawn >= framesWanted) Application->Terminate();
    }
};

int main(int argc, char** argv) {
    int frames = 0;
    bool offscreen = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            frames = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--offscreen") == 0) {
            offscreen = true;
        } else {
            std::fprintf(stderr, "usage: %s [--offscreen] [--frames N]\n", argv[0]);
            return 2;
        }
    }
    if (offscreen || !Application->VideoDriverChosen()) {
        Application->UseOffscreenRendering();
        if (frames == 0) frames = 5;
    }
    try {
        RegisterWinGLClasses();
        RegisterClass<TClearForm, TForm>("TClearForm");
        Application->Initialize();
        TClearForm* form = nullptr;
        Application->CreateForm(form, kClearForm, "ClearForm.dfm");
        form->framesWanted = frames;
        Application->Run();
        std::printf("%d frames drawn, %d differing from the clear colour\n", form->framesDrawn,
                    form->mismatches);
        return form->mismatches == 0 && form->framesDrawn > 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wingl_clear: %s\n", e.what());
        return 1;
    }
}
