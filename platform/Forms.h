// SPDX-License-Identifier: MIT
// Forms, the application object and its message loop.
//
// A form class declares its components as pointer fields and its event
// handlers as member functions, and binds both by name in its constructor:
//
//     class TForm1 : public TForm {
//     public:
//         explicit TForm1(TComponent* owner) : TForm(owner) {
//             BindComponent("WinGL1", WinGL1);
//             BindMethod("FormCreate", this, &TForm1::FormCreate);
//             BindMethod("WinGL1Keypress", this, &TForm1::WinGL1Keypress);
//         }
//         TWinGL* WinGL1 = nullptr;
//         void FormCreate(TObject* Sender);
//         void WinGL1Keypress(TObject* Sender, char& Key);
//     };
//
// and is registered for form streaming like any component
// (RegisterClass<TForm1, TForm>("TForm1"), FormStreaming.h).
// Application->CreateForm(Form1, text, "name.dfm") constructs the form, reads
// its form text into it (creating the components, setting the fields, binding
// "OnX = HandlerName" to the method bound under that name, with the same
// signature as the event), runs Loaded on every component, lays the form out
// and fires OnCreate.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "Controls.h"

struct SDL_Window;
union SDL_Event;

// The pixel format a native window's GL surface was made with.
struct TSurfaceFormat {
    int red = 8, green = 8, blue = 8, alpha = 0, depth = 24, stencil = 0;
    bool doubleBuffer = true;
    bool operator==(const TSurfaceFormat&) const = default;
};

// A top-level window of the window system with a GL-capable surface. Its
// surface format is fixed when the window is made; SetSurfaceFormat makes the
// window anew when the format changes (same place, size and title).
class TNativeWindow {
  public:
    TNativeWindow(const std::string& title, int width, int height);
    ~TNativeWindow();
    TNativeWindow(const TNativeWindow&) = delete;
    TNativeWindow& operator=(const TNativeWindow&) = delete;

    SDL_Window* Window() const { return window_; }
    uint32_t WindowId() const;
    const TSurfaceFormat& SurfaceFormat() const { return format_; }
    // Raises EOSError when the window system cannot make such a window.
    void SetSurfaceFormat(const TSurfaceFormat& format);
    // Hands the surface format to the window system for the next window or
    // GL context it makes (its GL attributes are process-wide).
    void SelectSurfaceFormat() const;
    void SetSize(int width, int height);
    void Show();
    void SetCursor(TCursor cursor);

    // Synthetic input, queued for this window as if the window system had sent it: the
    // application's loop handles it among the events it reads. x and y are window pixels
    // from the top-left corner.
    void PostMouseButton(TMouseButton button, bool down, int x, int y) const;
    void PostMouseMove(int x, int y) const;
    // A typed character, as the window system's text input.
    void PostCharacter(char c) const;
    // A key pressed, by virtual key code ('A', VK_ESCAPE, ...); false, and nothing
    // queued, for a code no key of the window system has.
    bool PostKeyDown(uint16_t virtualKey) const;

  private:
    void Make();
    std::string title_;
    int width_, height_;
    TSurfaceFormat format_;
    SDL_Window* window_ = nullptr;
    bool shown_ = false;
};

class TForm : public TWinControl {
  public:
    explicit TForm(TComponent* owner);
    // A form class whose handlers run while its window goes (OnDestroyGL,
    // WM_GLDESTROY...) calls DestroyHandle in its own destructor; the
    // application does so for the forms it owns before destroying them.
    ~TForm() override;

    // The client size equals the control's size (Width, Height); the window
    // system adds its own frame around it.
    TControl* ActiveControl = nullptr;
    bool OldCreateOrder = false;
    int32_t PixelsPerInch = 96;
    int32_t TextHeight = 13;
    TNotifyEvent OnCreate;

    // Also sizes the window.
    void SetBounds(int left, int top, int width, int height) override;
    // Creates the window and shows it.
    void Show();
    // Closes the form; closing the application's main form terminates it.
    void Close();
    TNativeWindow* Window() const { return window_.get(); }

    // Binds a component field: after the form text is read, field points to
    // the component of that name (EFormError if missing or of another class).
    template <class C>
    void BindComponent(const std::string& name, C*& field) {
        fields_.push_back({name, [&field](TComponent* c) {
                               field = dynamic_cast<C*>(c);
                               return field != nullptr || c == nullptr;
                           }});
    }
    // Binds a handler name to a member function of the form.
    template <class F, class R, class... A>
    void BindMethod(const std::string& name, F* form, R (F::*method)(A...)) {
        methods_[name] =
            std::function<R(A...)>([form, method](A... args) { return (form->*method)(args...); });
    }
    // The handler bound under the name (a std::function of its signature
    // inside), or nullptr.
    const std::any* FindMethod(const std::string& name) const override;
    // Sets every bound field from the components of the form; returns the
    // name of a field whose component is missing or has the wrong class, or "".
    std::string ResolveFields();

    // Reads the form text into this form (FormStreaming.h), then lays it out.
    // Raises EFormError; on failure the components the text made are gone.
    void ReadForm(std::string_view text, const std::string& sourceName);
    // Fires OnCreate.
    void DoCreate();

    // Routes one window-system event of this form's window.
    void HandleEvent(const SDL_Event& event);

  protected:
    void CreateParams(TCreateParams& params) override;
    void CreateWindowHandle(const TCreateParams& params) override;
    void DestroyWindowHandle() override;

  private:
    TControl* InputTarget(int x, int y);
    TControl* FocusTarget();
    void DeliverKey(uint16_t key, TShiftState shift, bool down);
    void DeliverChar(char key);

    std::unique_ptr<TNativeWindow> window_;
    struct TField {
        std::string name;
        std::function<bool(TComponent*)> set;
    };
    std::vector<TField> fields_;
    std::map<std::string, std::any> methods_;
    TControl* captured_ = nullptr;
    TCursor shownCursor_ = crDefault;
};

using TIdleEvent = std::function<void(TObject* Sender, bool& Done)>;

class TApplicationEvents;

// The application: its forms and the message loop.
//
// Run's loop, until Terminate or the main form closes: handle every pending
// window-system event; then call the idle handlers (every TApplicationEvents,
// then OnIdle) with Done true; while a handler leaves Done false the loop
// polls again and idles again at once, otherwise it waits for the next event.
class TApplication : public TComponent {
  public:
    explicit TApplication(TComponent* owner);
    ~TApplication() override;

    // Starts the window system (SDL video; SDL_VIDEODRIVER=offscreen runs
    // without a display) and loads the system's GL driver. Both stay up until
    // the process ends, also after the last window is gone (so that the
    // driver's own allocations stay attributable to it, and no window pays
    // for a reload). Raises EOSError when either cannot start.
    void Initialize();
    // Renders without a display: windows stay hidden and GL draws into offscreen
    // surfaces (the window system's offscreen video driver). Call before Initialize.
    void UseOffscreenRendering();
    // Whether the window system has somewhere to draw without being told: a display is
    // at hand (DISPLAY, WAYLAND_DISPLAY), or the environment chose its video driver
    // itself (SDL_VIDEODRIVER).
    bool VideoDriverChosen() const;
    // Creates a form owned by the application (its constructor takes the
    // application and `arguments`), reads its form text, fires OnCreate; the
    // first form created becomes the main form.
    template <class F, class... Arguments>
    void CreateForm(F*& reference, std::string_view formText, const std::string& sourceName,
                    Arguments&&... arguments) {
        auto form = std::make_unique<F>(this, std::forward<Arguments>(arguments)...);
        reference = form.get();
        try {
            form->ReadForm(formText, sourceName);
        } catch (...) {
            reference = nullptr;
            throw;
        }
        AddForm(form.release());
        reference->DoCreate();
    }
    TForm* MainForm() const { return mainForm_; }
    // Shows the main form and runs the loop.
    void Run();
    // Handles every pending event and returns (no idle call).
    void ProcessMessages();
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }

    TIdleEvent OnIdle;

    void Notification(TComponent* component, TOperation operation) override;

  private:
    friend class TApplicationEvents;
    void AddForm(TForm* form);
    void HandleEvent(const SDL_Event& event);
    bool Idle();
    std::vector<TForm*> forms_;
    std::vector<TApplicationEvents*> events_;
    TForm* mainForm_ = nullptr;
    bool terminated_ = false;
};

// The process's application object (made at start-up, destroyed at exit).
extern TApplication* Application;

// A component that lets a form handle the application's events.
class TApplicationEvents : public TComponent {
  public:
    explicit TApplicationEvents(TComponent* owner);
    ~TApplicationEvents() override;
    TIdleEvent OnIdle;
};
