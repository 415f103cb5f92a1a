// SPDX-License-Identifier: MIT
// The application loop with real SDL events (offscreen video), and layout.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/FormStreaming.h"
#include "platform/Forms.h"

namespace {

// A windowed control that counts its paints.
class TInputProbe : public TCustomControl {
  public:
    explicit TInputProbe(TComponent* owner) : TCustomControl(owner) {}
    void Paint() override { ++paints; }
    int paints = 0;
};

// The form class that kInputForm names. Its handlers turn each event into a line of text in log,
// so a test can compare a whole sequence of input in one assertion.
class TInputForm : public TForm {
  public:
    explicit TInputForm(TComponent* owner) : TForm(owner) {
        // The names bound here must match those in kInputForm: the reader fills Probe and looks up
        // the handlers by these strings, and a name it cannot resolve makes the read fail.
        BindComponent("Probe", Probe);
        BindMethod("ProbeMouseDown", this, &TInputForm::ProbeMouseDown);
        BindMethod("ProbeMouseMove", this, &TInputForm::ProbeMouseMove);
        BindMethod("ProbeMouseUp", this, &TInputForm::ProbeMouseUp);
        BindMethod("ProbeKeyDown", this, &TInputForm::ProbeKeyDown);
        BindMethod("ProbeKeypress", this, &TInputForm::ProbeKeypress);
        BindMethod("ProbeResize", this, &TInputForm::ProbeResize);
        BindMethod("Idle", this, &TInputForm::Idle);
    }
    TInputProbe* Probe = nullptr;
    std::vector<std::string> log;
    // The test's script, called from the idle event. Setting done to false asks for another pass
    // at once; true lets the loop wait for an event.
    std::function<void(int pass, bool& done)> onIdle;
    // Counts from 1, and only while onIdle is set, because the increment sits in the argument of
    // that call.
    int idlePasses = 0;

    // Logs the button's enumerator as a number: 0 is left, 1 right, 2 middle. The coordinates are
    // relative to the probe, so window point 10,8 is logged as 0,0.
    void ProbeMouseDown(TObject*, TMouseButton b, TShiftState, int x, int y) {
        log.push_back("down " + std::to_string(b) + " " + std::to_string(x) + "," +
                      std::to_string(y));
    }
    void ProbeMouseMove(TObject*, TShiftState s, int x, int y) {
        log.push_back(std::string("move") + ((s & ssLeft) != 0 ? " left " : " ") +
                      std::to_string(x) + "," + std::to_string(y));
    }
    void ProbeMouseUp(TObject*, TMouseButton b, TShiftState, int x, int y) {
        log.push_back("up " + std::to_string(b) + " " + std::to_string(x) + "," +
                      std::to_string(y));
    }
    void ProbeKeyDown(TObject*, uint16_t& key, TShiftState) {
        log.push_back("key " + std::to_string(key));
    }
    // The cast to unsigned char keeps codes above 127 positive: 0xE9 is logged as 233, where a
    // signed char would give -23.
    void ProbeKeypress(TObject*, char& key) {
        log.push_back("char " + std::to_string(static_cast<unsigned char>(key)));
    }
    // Takes the size from the bound control rather than the event, so Probe must be set before a
    // resize can arrive.
    void ProbeResize(TObject*) {
        log.push_back("resize " + std::to_string(Probe->Width()) + "x" +
                      std::to_string(Probe->Height()));
    }
    void Idle(TObject*, bool& done) {
        if (onIdle) onIdle(++idlePasses, done);
    }
};

// The probe covers window pixels 10 to 59 across and 8 to 47 down, with margins of 40 to the right
// and 32 below. The tests' coordinates depend on these numbers. All four anchors are set, so the
// probe grows with the form.
const char* const kInputForm = R"(object InputForm: TInputForm
  Width = 100
  Height = 80
  Caption = 'input'
  ActiveControl = Probe
  object Probe: TInputProbe
    Left = 10
    Top = 8
    Width = 50
    Height = 40
    Anchors = [akLeft, akTop, akRight, akBottom]
    OnKeyDown = ProbeKeyDown
    OnKeypress = ProbeKeypress
    OnMouseDown = ProbeMouseDown
    OnMouseMove = ProbeMouseMove
    OnMouseUp = ProbeMouseUp
    OnResize = ProbeResize
  end
  object Events: TApplicationEvents
    OnIdle = Idle
  end
end
)";

// Gives each test its own TApplication with one open form and puts the previous global Application
// back afterwards. The Push helpers queue raw SDL events addressed to that form's window.
class ApplicationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The classes must be registered before CreateForm, which looks them up by the names in
        // the form text.
        RegisterClass<TInputProbe, TCustomControl>("TInputProbe");
        RegisterClass<TInputForm, TForm>("TInputForm");
        saved_ = Application;
        app_ = new TApplication(nullptr);
        // The test scripts call Application->Terminate(), so the global has to point at the same
        // object whose Run they are in.
        Application = app_;
        app_->Initialize();
        // SDL's event queue belongs to the whole process. Flushing it keeps events left by an
        // earlier test or by start-up out of this one.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        app_->CreateForm(form, kInputForm, "input.dfm");
    }
    void TearDown() override {
        // Also runs after a test that has already deleted app_ and set it to null, where delete
        // does nothing.
        delete app_;
        Application = saved_;
    }
    uint32_t WindowId() const { return form->Window()->WindowId(); }
    // The position is in window coordinates. SDL_PushEvent copies the event into the queue, so the
    // local variable may go out of scope.
    void PushButton(uint32_t type, uint8_t button, int x, int y) {
        SDL_Event e{};
        e.type = type;
        e.button.windowID = WindowId();
        e.button.button = button;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = x;
        e.button.y = y;
        SDL_PushEvent(&e);
    }
    // The state argument is SDL's mask of held buttons; it is what makes the handler see ssLeft.
    void PushMotion(int x, int y, uint32_t state) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = WindowId();
        e.motion.x = x;
        e.motion.y = y;
        e.motion.state = state;
        SDL_PushEvent(&e);
    }
    // Fills in only the key symbol; scan code and modifiers stay zero, and no key release follows.
    void PushKey(SDL_Keycode key) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.windowID = WindowId();
        e.key.keysym.sym = key;
        SDL_PushEvent(&e);
    }
    // SDL_strlcpy cuts the text to the event's fixed buffer and always ends it with a zero byte.
    void PushText(const char* utf8) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = WindowId();
        SDL_strlcpy(e.text.text, utf8, sizeof e.text.text);
        SDL_PushEvent(&e);
    }
    // For a size change data1 and data2 are the new width and height; the expose and close events
    // leave them at zero.
    void PushWindowEvent(uint8_t event, int data1 = 0, int data2 = 0) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = WindowId();
        e.window.event = event;
        e.window.data1 = data1;
        e.window.data2 = data2;
        SDL_PushEvent(&e);
    }

    TInputForm* form = nullptr;
    TApplication* app_ = nullptr;

  private:
    TApplication* saved_ = nullptr;
};

TEST_F(ApplicationTest, EventsReachTheControlAsAPersonMakesThem) {
    std::vector<std::string> afterFirstDrain;
    // Captures by reference, which holds because the script is called only from Run, while the
    // locals still exist.
    form->onIdle = [&](int pass, bool& done) {
        if (pass == 1) {
            // Drops whatever creating and showing the form has logged, so that the list starts
            // with the first pushed event.
            form->log.clear();
            PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 8);  // the probe's top-left pixel
            // 5 - 10 and 5 - 8 give -5,-3: the captured mouse reports positions outside the probe
            // as negative numbers.
            PushMotion(5, 5, SDL_BUTTON_LMASK);                       // outside, still captured
            PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 5, 5);
            // The probe's last pixel: 59 - 10 = 49 and 47 - 8 = 39 in a control of 50 by 40.
            PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 59, 47);
            PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 59, 47);
            PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, 30, 20);
            PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_MIDDLE, 30, 20);
            // The two bytes C3 A9 are one character in UTF-8 and must arrive as one keypress, 233,
            // not as two.
            PushText("q\xC3\xA9");
            // Escape, Return and Backspace produce no SDL text event, yet each is expected as a
            // key followed by a character, such as key 27 and char 27.
            PushKey(SDLK_ESCAPE);
            PushKey(SDLK_RETURN);
            PushKey(SDLK_BACKSPACE);
            PushKey(SDLK_LEFT);
            // The form grows from 100x80 to 120x90, and the anchored probe by the same 20 and 10,
            // from 50x40 to 70x50.
            PushWindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 120, 90);
            done = false;
        } else if (pass == 2) {
            // By the second pass every event pushed in the first has been handled, so the copy
            // holds the complete sequence.
            afterFirstDrain = form->log;
            done = false;  // called again at once, no event needed
        } else {
            Application->Terminate();
        }
    };
    app_->Run();
    // The third pass has no event to cause it; it comes only from done being false in the second.
    EXPECT_EQ(form->idlePasses, 3);
    EXPECT_EQ(afterFirstDrain,
              (std::vector<std::string>{"down 0 0,0", "move left -5,-3", "up 0 -5,-3",
                                        "down 1 49,39", "up 1 49,39", "down 2 20,12", "up 2 20,12",
                                        "char 113", "char 233", "key 27", "char 27", "key 13",
                                        "char 13", "key 8", "char 8", "resize 70x50"}))
        << "arrow keys go only to controls that ask for them (WM_GETDLGCODE)";
}

TEST_F(ApplicationTest, PostedInputArrivesAsTheWindowSystemsOwn) {
    std::vector<std::string> log;
    bool unknownKeyPosted = true;
    form->onIdle = [&](int pass, bool& done) {
        const TNativeWindow& window = *form->Window();
        if (pass == 1) {
            form->log.clear();
            window.PostMouseButton(mbLeft, true, 10, 8);
            // A posted move carries no button state, so the log shows a plain move here and not
            // the move left of the test above.
            window.PostMouseMove(5, 5);
            window.PostMouseButton(mbLeft, false, 5, 5);
            window.PostMouseButton(mbRight, true, 59, 47);
            // A release without a press before it is still delivered, at 30 - 10 = 20 and 20 - 8 =
            // 12.
            window.PostMouseButton(mbMiddle, false, 30, 20);
            window.PostCharacter('q');
            // Each kind of key code: letter, digit, named key, function keys.
            for (uint16_t key : {uint16_t{'A'}, uint16_t{'7'}, uint16_t{VK_ESCAPE},
                                 uint16_t{VK_DELETE}, uint16_t{VK_F1}, uint16_t(VK_F1 + 11)})
                EXPECT_TRUE(window.PostKeyDown(key)) << key;
            // A code without a matching key is refused by returning false, and nothing for it
            // appears in the log.
            unknownKeyPosted = window.PostKeyDown(0x07);
            done = false;
        } else {
            log = form->log;
            Application->Terminate();
        }
    };
    app_->Run();
    EXPECT_FALSE(unknownKeyPosted);
    // Letters and digits posted as keys give only a key entry, as their characters would come
    // separately as text. Escape gives both entries, Delete only key 46.
    EXPECT_EQ(log,
              (std::vector<std::string>{"down 0 0,0", "move -5,-3", "up 0 -5,-3", "down 1 49,39",
                                        "up 2 20,12", "char 113", "key 65", "key 55", "key 27",
                                        "char 27", "key 46", "key 112", "key 123"}));
}

TEST_F(ApplicationTest, ExposurePaintsAndCloseEndsTheLoop) {
    form->onIdle = [&](int pass, bool& done) {
        if (pass == 1) {
            // Discards the paints made while the form was shown, so that the count of 1 belongs to
            // the exposure alone.
            form->Probe->paints = 0;
            PushWindowEvent(SDL_WINDOWEVENT_EXPOSED);
            PushWindowEvent(SDL_WINDOWEVENT_CLOSE);
        }
        done = true;  // wait for the next event
    };
    // Nothing in this script calls Terminate, so Run returns only if the close event ends the
    // loop.
    app_->Run();
    EXPECT_EQ(form->Probe->paints, 1);
    EXPECT_TRUE(app_->Terminated());
}

TEST_F(ApplicationTest, CreateFormFailsCleanlyOnABadForm) {
    TForm* bad = nullptr;
    // The width is a string where a number is needed. The caller's pointer must stay null, and the
    // form made in SetUp must remain the main form.
    EXPECT_THROW(app_->CreateForm(bad, "object X: TForm\n  Width = 'wide'\nend\n", "bad.dfm"),
                 EFormError);
    EXPECT_EQ(bad, nullptr);
    EXPECT_EQ(app_->MainForm(), form);
}

TEST_F(ApplicationTest, TheGLDriverStaysLoadedAfterTheLastWindowIsGone) {
    delete app_;
    // Cleared so that TearDown does not delete the application a second time.
    app_ = nullptr;
    // SDL returns null here when no GL library is loaded, so a non-null result shows that
    // destroying the window has not unloaded it.
    EXPECT_NE(SDL_GL_GetProcAddress("glGetString"), nullptr) << SDL_GetError();
}

TEST(Layout, AlignFillsInOrderAndAnchorsKeepEdgeDistances) {
    TForm form(nullptr);
    form.SetBounds(0, 0, 200, 100);
    auto* top = new TGraphicControl(&form);
    top->SetParent(&form);
    top->SetBounds(0, 0, 10, 20);
    // An alTop control keeps its height of 20 and takes the form's full width. The client control
    // gets the rest: 100 - 20 = 80 high, later 150 - 20 = 130.
    top->SetAlign(alTop);
    auto* client = new TGraphicControl(&form);
    client->SetParent(&form);
    client->SetAlign(alClient);
    auto* corner = new TGraphicControl(&form);
    corner->SetParent(&form);
    corner->SetBounds(150, 70, 40, 20);
    // Anchors are a bit set indexed by the enumerators. The corner lies 10 from the right edge
    // (200 - 150 - 40) and 10 from the bottom, so at 300x150 it moves to 250,120 with its size
    // unchanged.
    corner->SetAnchors(1 << akRight | 1 << akBottom);
    auto* stretch = new TGraphicControl(&form);
    stretch->SetParent(&form);
    stretch->SetBounds(10, 30, 100, 10);
    // Held on both sides, at 10 from the left and 90 from the right, the control's width has to
    // give: 300 - 10 - 90 = 200. The top anchor alone keeps it at 30.
    stretch->SetAnchors(1 << akLeft | 1 << akRight | 1 << akTop);
    auto* floating = new TGraphicControl(&form);
    floating->SetParent(&form);
    floating->SetBounds(90, 40, 20, 20);
    // Without anchors a control moves by half of the form's growth: 90 + 100/2 = 140 and 40 + 50/2
    // = 65.
    floating->SetAnchors(0);

    EXPECT_EQ(top->Width(), 200);
    EXPECT_EQ(client->Top(), 20);
    EXPECT_EQ(client->Height(), 80);

    form.SetBounds(0, 0, 300, 150);
    EXPECT_EQ(top->Width(), 300);
    EXPECT_EQ(client->Height(), 130);
    EXPECT_EQ(corner->Left(), 250);
    EXPECT_EQ(corner->Top(), 120);
    EXPECT_EQ(corner->Width(), 40);
    EXPECT_EQ(stretch->Width(), 200);
    EXPECT_EQ(stretch->Top(), 30);
    EXPECT_EQ(floating->Left(), 140);
    EXPECT_EQ(floating->Top(), 65);

    form.SetBounds(0, 0, 200, 100);
    EXPECT_EQ(corner->Left(), 150) << "anchor rules stay those of the last placement";
}

}  // namespace
