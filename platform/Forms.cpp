/*
 * Runs forms on SDL. TApplication takes events off SDL's queue, finds the form whose window id an
 * event carries and hands it over; the form then picks one of its controls and turns the event
 * into a mouse, key or character call in control coordinates. Between events the loop brings the
 * forms' handles up to date and calls the idle handlers. Video start-up, the GL attributes and the
 * cursor cache are process-wide, and a native window starts video itself before it is made. Posted
 * input goes through the same queue and the same path as real input.
 */
#include "Forms.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>

#include "FormStreaming.h"
#include "SystemAllocations.h"

namespace {
// SDL keeps only the text of its last error, so this must be called straight after the failing
// call, before another SDL call can replace it.
[[noreturn]] void RaiseSDLError() {
    throw EOSError(0, SDL_GetError());
}

// Starts SDL's video and loads the GL driver, both once for the rest of the
// process. Neither is ever let go. SDL counts references to the GL library,
// one per GL window, and unloads the driver when the last of those windows
// is destroyed; the reference taken here keeps it loaded. The driver holds
// some of its allocations for the life of the process, and once it were
// unmapped the leak checker could no longer tell them for the driver's (their
// stacks would point into no library) and would report them as ours. Loading
// the driver once also spares a reload for every new window.
void StartVideo() {
    static bool started = false;
    if (started) return;
    TSystemAllocations scope;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) RaiseSDLError();
    if (SDL_GL_LoadLibrary(nullptr) != 0) {
        // Video is left as it was found, so that a later call can try again.
        const std::string why = SDL_GetError();
        // The message was copied first because shutting video down may itself change SDL's error
        // text.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        throw EOSError(0, why);
    }
    // Set only once both steps have succeeded; a throw above leaves it false and the next call
    // starts over.
    started = true;
}

// Whether control is part of root's tree of controls.
bool Contains(const TWinControl& root, const TControl* control) {
    // Climbs from the control through its parents. The root counts as part of its own tree, and a
    // null control gives false.
    for (const TControl* c = control; c != nullptr; c = c->Parent())
        if (c == &root) return true;
    return false;
}

// Each KMOD mask covers the left and the right key, so either one sets the flag.
TShiftState ShiftFromModifiers(uint16_t mod) {
    TShiftState shift = 0;
    if ((mod & KMOD_SHIFT) != 0) shift |= ssShift;
    if ((mod & KMOD_ALT) != 0) shift |= ssAlt;
    if ((mod & KMOD_CTRL) != 0) shift |= ssCtrl;
    return shift;
}

// Takes a mask of held buttons, not a button number: left and right held together give ssLeft |
// ssRight.
TShiftState ShiftFromButtons(uint32_t buttons) {
    TShiftState shift = 0;
    if ((buttons & SDL_BUTTON_LMASK) != 0) shift |= ssLeft;
    if ((buttons & SDL_BUTTON_RMASK) != 0) shift |= ssRight;
    if ((buttons & SDL_BUTTON_MMASK) != 0) shift |= ssMiddle;
    return shift;
}

// Returns false for further buttons, such as the side buttons of a mouse, and then leaves button
// unset, so the caller must test the result first.
bool MouseButtonOf(uint8_t sdlButton, TMouseButton& button) {
    switch (sdlButton) {
        case SDL_BUTTON_LEFT:
            button = mbLeft;
            return true;
        case SDL_BUTTON_RIGHT:
            button = mbRight;
            return true;
        case SDL_BUTTON_MIDDLE:
            button = mbMiddle;
            return true;
        default:
            return false;
    }
}

TShiftState ButtonShift(TMouseButton button) {
    return button == mbLeft ? ssLeft : button == mbRight ? ssRight : ssMiddle;
}

// SDL keys with a virtual key code other than their own character.
struct TNamedKey {
    SDL_Keycode key;
    uint16_t virtualKey;
};
// The order of rows matters to KeyOf, which takes the first match: VK_RETURN goes back to the main
// Return key rather than the keypad's, and VK_SHIFT to the left Shift key.
constexpr TNamedKey kNamedKeys[] = {
    {SDLK_BACKSPACE, VK_BACK},  {SDLK_TAB, VK_TAB},       {SDLK_RETURN, VK_RETURN},
    {SDLK_KP_ENTER, VK_RETURN}, {SDLK_ESCAPE, VK_ESCAPE}, {SDLK_LSHIFT, VK_SHIFT},
    {SDLK_RSHIFT, VK_SHIFT},    {SDLK_LCTRL, VK_CONTROL}, {SDLK_RCTRL, VK_CONTROL},
    {SDLK_LALT, VK_MENU},       {SDLK_RALT, VK_MENU},     {SDLK_PAGEUP, VK_PRIOR},
    {SDLK_PAGEDOWN, VK_NEXT},   {SDLK_END, VK_END},       {SDLK_HOME, VK_HOME},
    {SDLK_LEFT, VK_LEFT},       {SDLK_UP, VK_UP},         {SDLK_RIGHT, VK_RIGHT},
    {SDLK_DOWN, VK_DOWN},       {SDLK_INSERT, VK_INSERT}, {SDLK_DELETE, VK_DELETE},
};

// The virtual key code of an SDL key, 0 for keys without one.
uint16_t VirtualKeyOf(SDL_Keycode key) {
    // SDL names letter keys by their lower-case character, virtual key codes by the upper-case
    // one: 'a' (97) becomes 'A' (65).
    if (key >= 'a' && key <= 'z') return static_cast<uint16_t>(key - 'a' + 'A');
    if ((key >= '0' && key <= '9') || key == ' ') return static_cast<uint16_t>(key);
    // Both sets number F1 to F12 without gaps, so the distance from F1 carries over: F3 is VK_F1 +
    // 2.
    if (key >= SDLK_F1 && key <= SDLK_F12) return static_cast<uint16_t>(VK_F1 + (key - SDLK_F1));
    for (const TNamedKey& named : kNamedKeys)
        if (named.key == key) return named.virtualKey;
    return 0;
}

// The SDL key of a virtual key code (the first where several have it), SDLK_UNKNOWN
// for codes without one.
SDL_Keycode KeyOf(uint16_t virtualKey) {
    // The reverse of VirtualKeyOf, with the same ranges in the same order; a code that came from
    // there returns to a key that yields the same code again.
    if (virtualKey >= 'A' && virtualKey <= 'Z') return virtualKey - 'A' + 'a';
    if ((virtualKey >= '0' && virtualKey <= '9') || virtualKey == ' ') return virtualKey;
    if (virtualKey >= VK_F1 && virtualKey < VK_F1 + 12) return SDLK_F1 + (virtualKey - VK_F1);
    for (const TNamedKey& named : kNamedKeys)
        if (named.virtualKey == virtualKey) return named.key;
    return SDLK_UNKNOWN;
}

uint8_t SDLButtonOf(TMouseButton button) {
    return button == mbLeft    ? SDL_BUTTON_LEFT
           : button == mbRight ? SDL_BUTTON_RIGHT
                               : SDL_BUTTON_MIDDLE;
}

// Keys that type a control character but send no text input.
char ControlCharOf(SDL_Keycode key) {
    switch (key) {
        case SDLK_ESCAPE:
            return 27;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return 13;
        case SDLK_BACKSPACE:
            return 8;
        case SDLK_TAB:
            return 9;
        default:
            return 0;
    }
}

// Cursors not listed here, crDefault among them, show the arrow.
SDL_SystemCursor SystemCursorOf(TCursor cursor) {
    switch (cursor) {
        case crCross:
            return SDL_SYSTEM_CURSOR_CROSSHAIR;
        case crIBeam:
            return SDL_SYSTEM_CURSOR_IBEAM;
        case crSizeAll:
            return SDL_SYSTEM_CURSOR_SIZEALL;
        case crHandPoint:
            return SDL_SYSTEM_CURSOR_HAND;
        case crHourGlass:
            return SDL_SYSTEM_CURSOR_WAIT;
        default:
            return SDL_SYSTEM_CURSOR_ARROW;
    }
}

// Sends to the control itself first, then down through its windowed children, hidden ones
// included. Children that are not TWinControls are passed over.
void Broadcast(TWinControl& control, uint32_t msg) {
    control.Perform(msg, 0, 0);
    for (int i = 0; i < control.ControlCount(); ++i)
        if (auto* child = dynamic_cast<TWinControl*>(control.Controls(i))) Broadcast(*child, msg);
}
}  // namespace

// ---------------------------------------------------------------------------
// TNativeWindow

TNativeWindow::TNativeWindow(const std::string& title, int width, int height)
    : title_(title), width_(std::max(1, width)), height_(std::max(1, height)) {
    // SDL can create no window before its video is up, so this comes first; a window therefore
    // also works when Initialize was never called.
    StartVideo();
    Make();
}

TNativeWindow::~TNativeWindow() {
    if (window_ != nullptr) SDL_DestroyWindow(window_);
}

void TNativeWindow::SelectSurfaceFormat() const {
    // The attributes are shared by the whole process, so values left by another window are cleared
    // before this format is set.
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, format_.red);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, format_.green);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, format_.blue);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, format_.alpha);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, format_.depth);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, format_.stencil);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, format_.doubleBuffer ? 1 : 0);
    // The compatibility profile keeps the old fixed-function GL calls available beside the newer
    // ones.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
}

void TNativeWindow::Make() {
    // SDL reads the GL attributes while it creates the window, so they have to be in place
    // beforehand.
    SelectSurfaceFormat();
    // A window made anew for another format comes up visible if the old one had been shown.
    uint32_t flags =
        SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | (shown_ ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN);
    TSystemAllocations scope;
    window_ = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               width_, height_, flags);
    // By now window_ has lost its former value; SetSurfaceFormat keeps a copy to put back when
    // this throws.
    if (window_ == nullptr) RaiseSDLError();
}

// Asked of SDL each time, since a change of surface format brings a new window with a new id.
// Events still queued under the old id then match no form.
uint32_t TNativeWindow::WindowId() const {
    return SDL_GetWindowID(window_);
}

void TNativeWindow::SetSurfaceFormat(const TSurfaceFormat& format) {
    // An equal format keeps the present window, and with it the handles and ids others have
    // obtained.
    if (format == format_) return;
    TSurfaceFormat old = format_;
    // The old window stays alive until the new one exists, so a failure can fall back on it.
    SDL_Window* previous = window_;
    format_ = format;
    try {
        Make();
    } catch (...) {
        // Format and window go back together, leaving the object as it was before the call.
        format_ = old;
        window_ = previous;
        throw;
    }
    // From here on, SDL_Window pointers taken from Window() before the call are dead and must be
    // fetched again.
    SDL_DestroyWindow(previous);
}

void TNativeWindow::SetSize(int width, int height) {
    // A width or height of 0 or less becomes 1, as in the constructor.
    width_ = std::max(1, width);
    height_ = std::max(1, height);
    int w = 0, h = 0;
    // Resizes only on a real difference. When the user drags the frame, the size event leads back
    // here through TForm::SetBounds, finds the sizes equal and ends there.
    SDL_GetWindowSize(window_, &w, &h);
    if (w != width_ || h != height_) SDL_SetWindowSize(window_, width_, height_);
}

void TNativeWindow::Show() {
    // Remembered for Make, which reads it when the window has to be made again.
    shown_ = true;
    SDL_ShowWindow(window_);
}

// SDL_PushEvent copies the event but does not change SDL's own record of held buttons.
// TForm::HandleEvent therefore adds or removes the button itself instead of relying on
// SDL_GetMouseState.
void TNativeWindow::PostMouseButton(TMouseButton button, bool down, int x, int y) const {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.windowID = WindowId();
    event.button.button = SDLButtonOf(button);
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    event.button.x = x;
    event.button.y = y;
    SDL_PushEvent(&event);
}

void TNativeWindow::PostMouseMove(int x, int y) const {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = WindowId();
    event.motion.x = x;
    event.motion.y = y;
    SDL_PushEvent(&event);
}

void TNativeWindow::PostCharacter(char c) const {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    event.text.windowID = WindowId();
    // The byte travels as UTF-8 text, so an ASCII character such as 'w' reaches KeyPress
    // unchanged.
    event.text.text[0] = c;
    SDL_PushEvent(&event);
}

// Queues the key press alone. VK_RETURN still types character 13, because the receiving side
// derives control characters from the key, but 'A' types nothing; that takes PostCharacter as
// well.
bool TNativeWindow::PostKeyDown(uint16_t virtualKey) const {
    const SDL_Keycode key = KeyOf(virtualKey);
    if (key == SDLK_UNKNOWN) return false;
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.windowID = WindowId();
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = key;
    event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    SDL_PushEvent(&event);
    return true;
}

void TNativeWindow::SetCursor(TCursor cursor) {
    // One cursor per shape, made on first use, shared by all windows and kept for the rest of the
    // process. If SDL cannot make one, the current cursor stays and the next call tries again.
    static SDL_Cursor* cursors[SDL_NUM_SYSTEM_CURSORS] = {};
    SDL_SystemCursor id = SystemCursorOf(cursor);
    if (cursors[id] == nullptr) cursors[id] = SDL_CreateSystemCursor(id);
    if (cursors[id] != nullptr) SDL_SetCursor(cursors[id]);
}

// ---------------------------------------------------------------------------
// TForm

TForm::TForm(TComponent* owner) : TWinControl(owner) {
    ControlStyle |= csAcceptsControls;
    // A form starts hidden until Show. SetBounds finds no window yet and so sets only the
    // control's size.
    SetVisible(false);
    SetBounds(0, 0, 320, 240);
}

TForm::~TForm() {
    // Done here because virtual calls still reach TForm's overrides; once the base destructor runs
    // they no longer would, and window_ would be gone.
    DestroyHandle();
}

void TForm::SetBounds(int left, int top, int width, int height) {
    TWinControl::SetBounds(left, top, width, height);
    // Reads the size back from the control instead of using the arguments, so the window follows
    // whatever the base class settled on.
    if (window_ != nullptr) window_->SetSize(Width(), Height());
}

void TForm::Show() {
    SetVisible(true);
    // The native window is made along with the handle, so this must precede the use of window_
    // below.
    HandleNeeded();
    UpdateHandles();
    if (window_ != nullptr) window_->Show();
}

// For the main form this only sets the flag that ends the loop. Another form loses its window but
// lives on as an object, and Show can give it a new one.
void TForm::Close() {
    if (Application != nullptr && Application->MainForm() == this)
        Application->Terminate();
    else
        DestroyHandle();
}

// The std::any holds a std::function of the handler's exact signature, so a cast to another
// signature fails. The pointer stays valid while the form lives, as map entries do not move.
const std::any* TForm::FindMethod(const std::string& name) const {
    auto it = methods_.find(name);
    return it == methods_.end() ? nullptr : &it->second;
}

std::string TForm::ResolveFields() {
    // The setter answers false for a component of the wrong class but true for a null one, so the
    // second lookup is what catches a missing component.
    for (const TField& field : fields_)
        if (!field.set(FindComponent(field.name)) || FindComponent(field.name) == nullptr)
            return field.name;
    return "";
}

void TForm::ReadForm(std::string_view text, const std::string& sourceName) {
    ReadComponentText(text, sourceName, *this);
    std::string missing = ResolveFields();
    if (!missing.empty()) {
        // ActiveControl may point at one of the components destroyed next.
        ActiveControl = nullptr;
        DestroyComponents();
        ResolveFields();
        throw EFormError(
            sourceName, 1,
            "the form has no component " + missing + " of the class its field expects");
    }
    Realign();
}

// CreateForm calls this last, when the form is registered and the caller's reference is set, so
// the handler can use both.
void TForm::DoCreate() {
    if (OnCreate) OnCreate(this);
}

void TForm::CreateParams(TCreateParams& params) {
    // The base fills in the parameters first; its style and parent are then replaced, which makes
    // every form a top-level window.
    TWinControl::CreateParams(params);
    params.Style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    params.WndParent = nullptr;
}

void TForm::CreateWindowHandle(const TCreateParams& params) {
    // Made before the base class runs, so that code it calls already finds Window() set.
    window_ = std::make_unique<TNativeWindow>(params.Caption, params.Width, params.Height);
    TWinControl::CreateWindowHandle(params);
}

void TForm::DestroyWindowHandle() {
    // The opposite order to creation: handlers that run while the handle goes can still use the
    // native window.
    TWinControl::DestroyWindowHandle();
    window_.reset();
}

TControl* TForm::InputTarget(int x, int y) {
    // A capturing control gets the mouse even when the pointer is outside it, so a drag is not
    // lost at its edge. Capture lapses once the control has left this form's tree. The result is
    // never null, as the form itself is the last resort.
    if (captured_ != nullptr && Contains(*this, captured_)) return captured_;
    captured_ = nullptr;
    TControl* hit = ControlAtPos(x, y);
    return hit != nullptr ? hit : this;
}

TControl* TForm::FocusTarget() {
    if (ActiveControl != nullptr && Contains(*this, ActiveControl) && ActiveControl->Visible())
        return ActiveControl;
    // Otherwise the first windowed control, depth first.
    std::function<TControl*(TWinControl&)> first = [&](TWinControl& parent) -> TControl* {
        for (int i = 0; i < parent.ControlCount(); ++i) {
            auto* windowed = dynamic_cast<TWinControl*>(parent.Controls(i));
            if (windowed != nullptr && windowed->Visible()) return windowed;
        }
        return nullptr;
    };
    TControl* found = first(*this);
    return found != nullptr ? found : this;
}

void TForm::DeliverKey(uint16_t key, TShiftState shift, bool down) {
    TControl* target = FocusTarget();
    if ((target->ControlStyle & csNoStdEvents) != 0) return;
    // The four arrow codes are consecutive: left, up, right, down.
    bool arrow = key >= VK_LEFT && key <= VK_DOWN;
    // Arrow keys, pressed or released, reach only a control that asks for them in its answer to
    // WM_GETDLGCODE.
    if (arrow && (target->Perform(WM_GETDLGCODE, 0, 0) & DLGC_WANTARROWS) == 0) return;
    if (down)
        target->KeyDown(key, shift);
    else
        target->KeyUp(key, shift);
}

void TForm::DeliverChar(char key) {
    TControl* target = FocusTarget();
    if ((target->ControlStyle & csNoStdEvents) == 0) target->KeyPress(key);
}

void TForm::HandleEvent(const SDL_Event& event) {
    // Pixel position relative to a control's top-left corner.
    auto local = [this](TControl* c, int x, int y) {
        // Takes off each parent's offset but not the form's own, as events are already relative to
        // its window. For a control at (10, 20) in a panel at (100, 50), the point (130, 90)
        // becomes (20, 20).
        for (; c != nullptr && c != this; c = c->Parent()) {
            x -= c->Left();
            y -= c->Top();
        }
        return TPoint{x, y};
    };
    switch (event.type) {
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                // A resize the program made itself comes back here with sizes that already match
                // and is ignored.
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    if (event.window.data1 != Width() || event.window.data2 != Height())
                        SetBounds(Left(), Top(), event.window.data1, event.window.data2);
                    break;
                case SDL_WINDOWEVENT_EXPOSED:
                    Repaint();
                    break;
                case SDL_WINDOWEVENT_CLOSE:
                    // This may destroy window_, so nothing after it in this branch touches the
                    // window.
                    Close();
                    break;
                default:
                    break;
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            TMouseButton button;
            if (!MouseButtonOf(event.button.button, button)) break;
            TControl* target = InputTarget(event.button.x, event.button.y);
            TPoint p = local(target, event.button.x, event.button.y);
            // Button events carry no modifier state, so it is asked of SDL at the time of
            // handling.
            TShiftState shift = ShiftFromModifiers(static_cast<uint16_t>(SDL_GetModState())) |
                                ShiftFromButtons(SDL_GetMouseState(nullptr, nullptr));
            if (event.type == SDL_MOUSEBUTTONDOWN) {
                // Capture is taken before the handler runs, and the moves and releases that follow
                // go to the same control.
                if ((target->ControlStyle & csCaptureMouse) != 0) captured_ = target;
                target->MouseDown(button, shift | ButtonShift(button), p.X, p.Y);
            } else {
                shift &= static_cast<TShiftState>(~ButtonShift(button));
                // Capture lasts until the last button is up: with left and right held, letting go
                // of right keeps it. The target was chosen beforehand, so the capturing control
                // still receives this release.
                if ((shift & (ssLeft | ssRight | ssMiddle)) == 0) captured_ = nullptr;
                target->MouseUp(button, shift, p.X, p.Y);
            }
            break;
        }
        case SDL_MOUSEMOTION: {
            TControl* target = InputTarget(event.motion.x, event.motion.y);
            // SDL is told only when the cursor changes, not on every move. During a drag the
            // target is the capturing control, so its cursor stays.
            if (window_ != nullptr && target->Cursor() != shownCursor_) {
                shownCursor_ = target->Cursor();
                window_->SetCursor(shownCursor_);
            }
            TPoint p = local(target, event.motion.x, event.motion.y);
            target->MouseMove(ShiftFromModifiers(static_cast<uint16_t>(SDL_GetModState())) |
                                  ShiftFromButtons(event.motion.state),
                              p.X, p.Y);
            break;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            TShiftState shift = ShiftFromModifiers(event.key.keysym.mod);
            uint16_t key = VirtualKeyOf(event.key.keysym.sym);
            // The key goes first, then its character: Return gives KeyDown with VK_RETURN, then
            // KeyPress with 13. The focus is looked up anew for the character, so a KeyDown
            // handler that changes ActiveControl redirects it. Letters get their character from
            // SDL_TEXTINPUT instead.
            if (key != 0) DeliverKey(key, shift, event.type == SDL_KEYDOWN);
            char typed = ControlCharOf(event.key.keysym.sym);
            if (event.type == SDL_KEYDOWN && typed != 0) DeliverChar(typed);
            break;
        }
        case SDL_TEXTINPUT: {
            // UTF-8 to single-byte characters; code points above 255 have none.
            const auto* s = reinterpret_cast<const unsigned char*>(event.text.text);
            for (size_t i = 0; s[i] != 0 && i < sizeof event.text.text;) {
                unsigned c = s[i];
                if (c < 0x80) {
                    DeliverChar(static_cast<char>(c));
                    ++i;
                } else if ((c & 0xE0) == 0xC0 && (s[i + 1] & 0xC0) == 0x80) {
                    // Five bits from the first byte, six from the second: C3 A9 gives 3 << 6 |
                    // 0x29 = 0xE9.
                    unsigned code = (c & 0x1F) << 6 | (s[i + 1] & 0x3F);
                    if (code <= 0xFF) DeliverChar(static_cast<char>(code));
                    // Both bytes are consumed even if the character was dropped; C4 80, for one,
                    // is 0x100 and has no single-byte form.
                    i += 2;
                } else {
                    // Longer sequences are skipped whole, first byte and continuation bytes
                    // together, so E2 82 AC delivers nothing and decoding resumes at the next
                    // character.
                    ++i;
                    while (s[i] != 0 && (s[i] & 0xC0) == 0x80) ++i;
                }
            }
            break;
        }
        default:
            break;
    }
}

// ---------------------------------------------------------------------------
// TApplication

namespace {
TApplication theApplication(nullptr);
}
TApplication* Application = &theApplication;

TApplication::TApplication(TComponent* owner) : TComponent(owner) {}

TApplication::~TApplication() {
    // Windows first, while the forms are whole: destroying a window runs
    // handlers that forms bound to their own methods.
    for (TForm* form : std::vector<TForm*>(forms_)) form->DestroyHandle();
    // Done here, while forms_ and the Notification override still exist; the base destructor would
    // come too late for both.
    DestroyComponents();
    // Cleared only after the components are gone, because TApplicationEvents signs off through
    // this pointer. One that is destroyed later sees null and skips that.
    if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
    StartVideo();
}

void TApplication::UseOffscreenRendering() {
    // The final 1 replaces a value already in the environment. VideoDriverChosen answers true from
    // then on.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
}

bool TApplication::VideoDriverChosen() const {
    // Only the presence of a variable counts; its value is not examined.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"})
        if (std::getenv(name) != nullptr) return true;
    return false;
}

void TApplication::AddForm(TForm* form) {
    // CreateForm gets here only after the form text was read, so a form that failed to load is
    // never listed.
    forms_.push_back(form);
    if (mainForm_ == nullptr) mainForm_ = form;
}

void TApplication::Notification(TComponent* component, TOperation operation) {
    if (operation == TOperation::opRemove) {
        std::erase(forms_, component);
        // With no main form left, the next form added takes its place.
        if (mainForm_ == component) mainForm_ = nullptr;
    }
    TComponent::Notification(component, operation);
}

void TApplication::HandleEvent(const SDL_Event& event) {
    if (event.type == SDL_QUIT) {
        Terminate();
        return;
    }
    if (event.type == SDL_DISPLAYEVENT) {
        // Display changes concern no single window, so every form that has a handle passes the
        // message down its tree. The list is copied so that a handler creating a form does not
        // upset the loop.
        for (TForm* form : std::vector<TForm*>(forms_))
            if (form->HandleAllocated()) Broadcast(*form, WM_DISPLAYCHANGE);
        return;
    }
    // Each kind of event keeps its window id in a structure of its own; kinds not listed are
    // dropped.
    uint32_t windowId = 0;
    switch (event.type) {
        case SDL_WINDOWEVENT:
            windowId = event.window.windowID;
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            windowId = event.button.windowID;
            break;
        case SDL_MOUSEMOTION:
            windowId = event.motion.windowID;
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            windowId = event.key.windowID;
            break;
        case SDL_TEXTINPUT:
            windowId = event.text.windowID;
            break;
        default:
            return;
    }
    for (TForm* form : std::vector<TForm*>(forms_)) {
        // Forms without a window are skipped. At most one form gets the event, and the loop ends
        // right after it, since the handler may have closed or destroyed forms.
        if (form->Window() != nullptr && form->Window()->WindowId() == windowId) {
            form->UpdateHandles();
            form->HandleEvent(event);
            return;
        }
    }
}

// The flag is tested before each poll, so events behind the one that ended the application stay in
// the queue.
void TApplication::ProcessMessages() {
    SDL_Event event;
    while (!terminated_ && SDL_PollEvent(&event) != 0) HandleEvent(event);
}

bool TApplication::Idle() {
    // One flag is passed by reference to all handlers in turn, so a later one can overrule an
    // earlier one; the application's own OnIdle has the last word.
    bool done = true;
    for (TForm* form : std::vector<TForm*>(forms_)) form->UpdateHandles();
    for (TApplicationEvents* events : std::vector<TApplicationEvents*>(events_))
        if (events->OnIdle) events->OnIdle(events, done);
    if (OnIdle) OnIdle(this, done);
    return done;
}

void TApplication::Run() {
    Initialize();
    if (mainForm_ != nullptr) mainForm_->Show();
    // SDL sends SDL_TEXTINPUT only while text input is on; without this call letters would arrive
    // as keys but never as characters.
    SDL_StartTextInput();
    while (!terminated_) {
        ProcessMessages();
        if (terminated_) break;
        bool done = Idle();
        // Either way control returns to the loop's test, which leaves after Terminate and
        // otherwise polls and idles again without waiting.
        if (terminated_ || !done) continue;
        SDL_Event event;
        // Sleeps until something arrives. The event returned is already off the queue, so it must
        // be handled here; the next round's ProcessMessages takes the rest.
        if (SDL_WaitEvent(&event) != 0) HandleEvent(event);
    }
}

// ---------------------------------------------------------------------------
// TApplicationEvents

TApplicationEvents::TApplicationEvents(TComponent* owner) : TComponent(owner) {
    // Idle handlers are called in the order in which these components were created.
    if (Application != nullptr) Application->events_.push_back(this);
}

TApplicationEvents::~TApplicationEvents() {
    if (Application != nullptr) std::erase(Application->events_, this);
}
