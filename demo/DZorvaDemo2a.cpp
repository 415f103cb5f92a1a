#include "DZorvaDemo2a.h"

#include <GL/gl.h>

#include <cmath>
#include <iostream>
#include <utility>

#include "Demo.h"

TForm1* Form1 = nullptr;

namespace {

// The blend triangle's corners in the menu picture, menu-relative and y up (the same
// numbers as the menu's hit test).
constexpr int TriangleX[3] = {42, 80, 118};
constexpr int TriangleY[3] = {168, 102, 168};

// Marker opacity lost per idle pass: it fades out over 20 passes once the mouse rests.
constexpr float CursorFade = 0.05f;

int RoundToInt(double value) {
    return static_cast<int>(std::nearbyint(value));
}

}  // namespace

TForm1::TForm1(TComponent* owner, TViewerOptions options)
    : TForm(owner), viewerOptions(std::move(options)) {
    BindComponent("WinGL1", WinGL1);
    BindComponent("LodImage", LodImage);
    BindComponent("MenuImage", MenuImage);
    BindComponent("LogoImage", LogoImage);
    BindComponent("FPSImage", FPSImage);
    BindComponent("CursorImage", CursorImage);
    BindComponent("ApplicationEvents1", ApplicationEvents1);
    BindComponent("ZIPFile1", ZIPFile1);
    BindMethod("FormCreate", this, &TForm1::FormCreate);
    BindMethod("WinGL1CreateGL", this, &TForm1::WinGL1CreateGL);
    BindMethod("ApplicationEvents1Idle", this, &TForm1::ApplicationEvents1Idle);
    BindMethod("WinGL1MouseDown", this, &TForm1::WinGL1MouseDown);
    BindMethod("WinGL1MouseUp", this, &TForm1::WinGL1MouseUp);
    BindMethod("WinGL1MouseMove", this, &TForm1::WinGL1MouseMove);
    BindMethod("WinGL1Resize", this, &TForm1::WinGL1Resize);
    BindMethod("WinGL1Paint", this, &TForm1::WinGL1Paint);
    BindMethod("WinGL1Keypress", this, &TForm1::WinGL1Keypress);
    BindMethod("FPSImagePaint", this, &TForm1::FPSImagePaint);
    BindMethod("MenuImagePaint", this, &TForm1::MenuImagePaint);
    BindMethod("LodImagePaint", this, &TForm1::LodImagePaint);
}

TForm1::~TForm1() {
    // The windows go first, while the driver still lives: the GL control's teardown may
    // still call the form's handlers.
    DestroyHandle();
}

void TForm1::FormCreate(TObject* /*Sender*/) {
    demo = std::make_unique<TDemo>(viewerOptions);
}

void TForm1::WinGL1CreateGL(TObject* /*Sender*/) {
    if (!demo->Init()) {
        std::cout << "Initialization of the demo failed." << std::endl;
        for (const std::string& failure : demo->failures)
            std::cerr << "zorva-demo: " << failure << '\n';
        demo->exitProgram(1);
    }
}

void TForm1::ApplicationEvents1Idle(TObject* /*Sender*/, bool& Done) {
    Done = false;
    demo->Update();
    if (CursorImage->AlphaBlending > 0) CursorImage->AlphaBlending -= CursorFade;
    WinGL1->Paint();
}

void TForm1::WinGL1MouseDown(TObject* /*Sender*/, TMouseButton Button, TShiftState /*Shift*/, int X,
                             int Y) {
    demo->HandleMouseDown(static_cast<int>(Button) * 2, X, demo->height - Y - 1);
}

void TForm1::WinGL1MouseUp(TObject* /*Sender*/, TMouseButton Button, TShiftState /*Shift*/, int X,
                           int Y) {
    demo->HandleMouseUp(static_cast<int>(Button) * 2, X, demo->height - Y - 1);
}

void TForm1::WinGL1MouseMove(TObject* /*Sender*/, TShiftState /*Shift*/, int X, int Y) {
    demo->HandleMouseMove(X, demo->height - Y - 1);
    CursorImage->SetLeft(X + 1);
    CursorImage->SetTop(Y);
    CursorImage->AlphaBlending = 1.0f;
    // The menu fades in as the mouse nears it from the left, the slider as it nears it
    // from above; values beyond 0..1 act as 0 or 1, as GL clamps colours.
    const float menuLeft = static_cast<float>(MenuImage->Left());
    MenuImage->AlphaBlending = (2.0f * static_cast<float>(X) - menuLeft) / menuLeft;
    const float lodTop = static_cast<float>(LodImage->Top());
    LodImage->AlphaBlending = (2.0f * static_cast<float>(Y) - lodTop) / lodTop;
}

void TForm1::WinGL1Resize(TObject* /*Sender*/) {
    demo->HandleResize(WinGL1->Width(), WinGL1->Height());
}

void TForm1::WinGL1Paint(TObject* /*Sender*/) {
    demo->Render();
}

void TForm1::WinGL1Keypress(TObject* /*Sender*/, char& Key) {
    demo->HandleKey(Key, 0, 0);
}

void TForm1::FPSImagePaint(TObject* /*Sender*/) {
    FPSImage->PrepareDraw();
    // The last three decimal digits, hundreds first; digit d is the 16 x 16 cell at 16 d.
    int n = demo->fps;
    for (int i = 2; i >= 0; --i) {
        const int d = n % 10;
        FPSImage->DrawRect(16 * i, 0, TRect{16 * d, 0, 16 * d + 16, 16});
        n /= 10;
    }
}

void TForm1::MenuImagePaint(TObject* /*Sender*/) {
    // The picture's left half shows every item highlighted, its right half plain.
    MenuImage->PrepareDraw();
    MenuImage->DrawFrom(128, 0);

    const TModel* model = demo->GetModel();
    const int state = model != nullptr ? model->state : TModel::stateMotion;
    if (state == TModel::stateIdle) {
        MenuImage->DrawRect(0, 0, TRect{0, 0, 128, 28});
    } else if (state == TModel::stateFunky) {
        MenuImage->DrawRect(0, 28, TRect{0, 28, 128, 56});
    } else {
        MenuImage->DrawRect(0, 56, TRect{0, 56, 128, 162});
    }
    const TMenu& menu = demo->GetMenu();
    if (menu.action1Highlight > 0) MenuImage->DrawRect(0, 162, TRect{0, 162, 128, 190});
    if (menu.action2Highlight > 0) MenuImage->DrawRect(0, 190, TRect{0, 190, 128, 218});
    if (menu.skeletonOn) MenuImage->DrawRect(0, 218, TRect{0, 218, 32, 255});
    if (menu.wireframeOn) MenuImage->DrawRect(32, 218, TRect{32, 218, 64, 255});
    if (menu.lightOn) MenuImage->DrawRect(64, 218, TRect{64, 218, 96, 255});
    if (menu.nextModelHighlight > 0) MenuImage->DrawRect(96, 218, TRect{96, 218, 128, 256});

    if (model == nullptr || state == TModel::stateIdle || state == TModel::stateFunky) return;

    // The blend marker: a line from each corner to the point whose barycentric weights
    // are the motion blend, in the overlay pass's bottom-up pixels.
    const std::array<float, 3> w = model->GetMotionBlend();
    const int px = RoundToInt(double{TriangleX[0]} * w[0] + double{TriangleX[1]} * w[1] +
                              double{TriangleX[2]} * w[2]);
    const int py = RoundToInt(double{TriangleY[0]} * w[0] + double{TriangleY[1]} * w[1] +
                              double{TriangleY[2]} * w[2]);
    const int base = WinGL1->Height() - (MenuImage->Top() + MenuImage->Height());
    const int left = MenuImage->Left();
    const float a = MenuImage->AlphaBlending;
    glLineWidth(2.0f);
    glDisable(GL_TEXTURE_2D);
    glBegin(GL_LINES);
    glColor4f(1.0f, 1.0f, 0.0f, a);
    glVertex2i(left + TriangleX[0], base + TriangleY[0]);
    glVertex2i(left + px, base + py);
    glColor4f(0.0f, 1.0f, 1.0f, a);
    glVertex2i(left + TriangleX[1], base + TriangleY[1]);
    glVertex2i(left + px, base + py);
    glColor4f(1.0f, 0.0f, 1.0f, a);
    glVertex2i(left + TriangleX[2], base + TriangleY[2]);
    glVertex2i(left + px, base + py);
    glEnd();
    glLineWidth(1.0f);
}

void TForm1::LodImagePaint(TObject* /*Sender*/) {
    const TModel* model = demo->GetModel();
    const float level = model != nullptr ? model->lodLevel : 1.0f;
    // The bar's left end is the full level: empty up to column a, filled from there.
    const int a = 247 - RoundToInt(static_cast<double>(level) * 200.0);
    LodImage->PrepareDraw();
    LodImage->DrawRect(0, 0, TRect{0, 32, a, 64});
    LodImage->DrawRect(a, 0, TRect{a, 0, 256, 32});
}

void RegisterDemoClasses() {
    RegisterWinGLClasses();
    RegisterZIPTextureClass();
    RegisterClass<TForm1, TForm>("TForm1");
}
