/*
 * Keeps a tree of controls placed, windowed and painted. A size change makes a windowed control
 * lay out its children, and each child whose size changes does the same in turn, so layout runs
 * down the tree. A child's window is only a flag, handleAllocated_, which creation and destruction
 * hooks set and clear; parents gain it before their children and lose it after them. Messages
 * enter through Perform and pass WndProc and Dispatch to DefaultHandler, where painting and
 * erasing happen. Layout is held back while a control is loading, and Loaded catches up on it.
 */
#include "Controls.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>

#include "Forms.h"

// The table is built on the first call and shared afterwards, so the returned reference stays
// valid between calls.
const std::vector<std::pair<std::string, int64_t>>& CursorIdents() {
    static const std::vector<std::pair<std::string, int64_t>> idents = {
        {"crDefault", crDefault},    {"crArrow", crArrow},     {"crCross", crCross},
        {"crIBeam", crIBeam},        {"crSizeAll", crSizeAll}, {"crHandPoint", crHandPoint},
        {"crHourGlass", crHourGlass}};
    return idents;
}

// ---------------------------------------------------------------------------
// TControl

TControl::TControl(TComponent* owner) : TComponent(owner), font_(std::make_unique<TFont>()) {
    // Perform goes through the virtual WndProc, so derived classes see font changes as a message
    // in their own Dispatch.
    font_->OnChange = [this] { Perform(CM_FONTCHANGED, 0, 0); };
}

TControl::~TControl() {
    // Detached first, so that no font change can send a message to a control that is already
    // partly destroyed.
    font_->OnChange = nullptr;
    if (parent_ != nullptr) parent_->RemoveControl(this);
}

void TControl::SetParent(TWinControl* parent) {
    if (parent == parent_) return;
    if (parent == this) throw EPlatformError("A control cannot be its own parent");
    // Walks up from the new parent; meeting this control there would close a loop, and walks to
    // the top such as ParentForm would never end. The checks come before the old parent is left,
    // so a refused parent leaves the parent link as it was.
    for (TWinControl* p = parent; p != nullptr; p = p->Parent())
        if (p == this) throw EPlatformError("A control cannot be a parent of its own parent");
    if (parent_ != nullptr) parent_->RemoveControl(this);
    if (parent != nullptr) parent->InsertControl(this);
}

void TControl::SetBounds(int left, int top, int width, int height) {
    ApplyBounds(left, top, width, height);
    UpdateAnchorRules();
}

// Leaves the anchor rules alone, so Realign keeps computing from the same recorded placement.
// Recording here would add up rounding: a parent growing one pixel at a time gives dw / 2 = 0 at
// each step, and a centred control would never move.
void TControl::PlaceByLayout(int left, int top, int width, int height) {
    ApplyBounds(left, top, width, height);
}

// Positions and sizes stay within this range, so that layout arithmetic on
// them cannot overflow.
constexpr int kMaxCoordinate = 1 << 24;

void TControl::ApplyBounds(int left, int top, int width, int height) {
    left = std::clamp(left, -kMaxCoordinate, kMaxCoordinate);
    top = std::clamp(top, -kMaxCoordinate, kMaxCoordinate);
    width = std::clamp(width, 0, kMaxCoordinate);
    height = std::clamp(height, 0, kMaxCoordinate);
    // Compared after clamping and before the fields change. A mere move stops below, because
    // children are placed relative to this control.
    bool sized = width != width_ || height != height_;
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    if (!sized) return;
    if (auto* windowed = dynamic_cast<TWinControl*>(this)) {
        // Children are laid out before Resize, so an OnResize handler sees their new places.
        // Without a window Resize is held back; CreateWindowHandle calls it later.
        windowed->Realign();
        if (windowed->HandleAllocated()) Resize();
    } else {
        Resize();
    }
}

void TControl::UpdateAnchorRules() {
    if (parent_ == nullptr) {
        anchorValid_ = false;
        return;
    }
    anchorRect_ = BoundsRect();
    anchorParentWidth_ = parent_->ClientWidth();
    anchorParentHeight_ = parent_->ClientHeight();
    anchorValid_ = true;
}

void TControl::SetAlign(TAlign value) {
    if (value == align_) return;
    align_ = value;
    // Must precede the parent's Realign: with the current placement recorded, the anchor step
    // finds no difference in parent size and leaves the control where it is instead of returning
    // it to an older placement.
    if (align_ == alNone) UpdateAnchorRules();
    if (parent_ != nullptr) parent_->Realign();
}

void TControl::SetAnchors(TAnchors value) {
    anchors_ = value;
    // The new anchors count from the present placement, so changing them does not move the control
    // by itself.
    UpdateAnchorRules();
}

void TControl::SetVisible(bool value) {
    if (value == visible_) return;
    visible_ = value;
    // Realign passes over invisible aligned controls, so hiding one frees its space for its
    // siblings and showing it takes the space back.
    if (parent_ != nullptr) parent_->Realign();
}

void TControl::SetColor(TColor value) {
    color_ = value;
}

void TControl::SetFont(const TFont& font) {
    // CM_FONTCHANGED is sent by the OnChange callback set in the constructor, not from here.
    font_->Assign(font);
}

intptr_t TControl::Perform(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    TMessage message;
    message.Msg = msg;
    message.WParam = wParam;
    message.LParam = lParam;
    WndProc(message);
    return message.Result;
}

void TControl::WndProc(TMessage& message) {
    Dispatch(message);
}

void TControl::Dispatch(TMessage& message) {
    DefaultHandler(message);
}

void TControl::DefaultHandler(TMessage&) {}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TControl::MouseMove(TShiftState shift, int x, int y) {
    if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

// The key is passed by reference, so a handler can replace it and the caller sees the new value.
void TControl::KeyDown(uint16_t& key, TShiftState shift) {
    if (OnKeyDown) OnKeyDown(this, key, shift);
}

void TControl::KeyUp(uint16_t& key, TShiftState shift) {
    if (OnKeyUp) OnKeyUp(this, key, shift);
}

void TControl::KeyPress(char& key) {
    if (OnKeypress) OnKeypress(this, key);
}

void TControl::Resize() {
    if (OnResize) OnResize(this);
}

void TControl::Paint() {}

TCanvas& TControl::Canvas() {
    if (canvas_ == nullptr) canvas_ = std::make_unique<TCanvas>();
    if (canvas_->Bitmap().Width() != width_ || canvas_->Bitmap().Height() != height_)
        canvas_->SetSize(width_, height_);
    // Copied on each call, so a font set directly on the canvas lasts only until the next call of
    // Canvas.
    canvas_->Font.Assign(*font_);
    return *canvas_;
}

TComponent* TControl::GetParentComponent() const {
    return Parent();
}

void TControl::SetParentComponent(TComponent* parent) {
    // A parent that is null or not a windowed control is ignored, so this cannot be used to clear
    // the parent.
    if (auto* container = dynamic_cast<TWinControl*>(parent)) SetParent(container);
}

// A form without a parent is its own top and returns itself.
TForm* TControl::ParentForm() const {
    const TControl* top = this;
    while (top->parent_ != nullptr) top = top->parent_;
    return dynamic_cast<TForm*>(const_cast<TControl*>(top));
}

TControl* TControl::ControlAtPos(int, int) {
    return nullptr;
}

void TControl::Loaded() {
    // The base call clears the loading state and has to come first, since Realign returns at once
    // while it is set.
    TComponent::Loaded();
    if (auto* windowed = dynamic_cast<TWinControl*>(this)) windowed->Realign();
}

// ---------------------------------------------------------------------------
// TWinControl

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {}

TWinControl::~TWinControl() {
    // Set before the children go, so that the Realign in each RemoveControl below does nothing.
    Destroying();
    // Virtual calls from this destructor no longer reach derived overrides of DestroyWindowHandle;
    // a class whose override must run calls DestroyHandle in its own destructor.
    DestroyHandle();
    while (!controls_.empty()) delete controls_.back();
}

// Expects a control that has no other parent; SetParent takes it out of the old one first. The
// parent link is set before UpdateAnchorRules, which reads it.
void TWinControl::InsertControl(TControl* control) {
    if (control->parent_ == this) return;
    controls_.push_back(control);
    control->parent_ = this;
    control->UpdateAnchorRules();
    Realign();
}

void TWinControl::RemoveControl(TControl* control) {
    auto it = std::find(controls_.begin(), controls_.end(), control);
    if (it == controls_.end()) return;
    // The window goes while the parent link still stands, so the hooks can still find the form.
    // When called from ~TControl the cast gives null, and ~TWinControl has already destroyed the
    // window.
    if (auto* windowed = dynamic_cast<TWinControl*>(control)) windowed->DestroyHandle();
    // Looked up again because the destruction hooks may have changed the list and invalidated the
    // iterator.
    it = std::find(controls_.begin(), controls_.end(), control);
    if (it != controls_.end()) controls_.erase(it);
    control->parent_ = nullptr;
    Realign();
}

void TWinControl::SetParent(TWinControl* parent) {
    // The window belongs to the old parent's form, so it cannot move along. It is not made again
    // here, but by a later HandleNeeded or UpdateHandles.
    if (parent != Parent()) DestroyHandle();
    TControl::SetParent(parent);
}

void TWinControl::HandleNeeded() {
    if (handleAllocated_) return;
    if (Parent() != nullptr) {
        Parent()->HandleNeeded();
        if (!Parent()->HandleAllocated()) return;
    } else if (dynamic_cast<TForm*>(this) == nullptr) {
        // A parentless control that is not a form has no window to lie in, so it and everything
        // below it stay without one.
        return;
    }
    CreateHandle();
}

void TWinControl::CreateHandle() {
    TCreateParams params;
    CreateParams(params);
    try {
        CreateWindowHandle(params);
    } catch (...) {
        // A derived hook can fail after the base has marked the window as existing; it is then
        // taken down again before the exception goes on.
        if (handleAllocated_) DestroyWindowHandle();
        handleAllocated_ = false;
        throw;
    }
    UpdateHandles();
}

void TWinControl::DestroyHandle() {
    // Guards against a hook that calls DestroyHandle again while it is running.
    if (destroyingHandle_) return;
    destroyingHandle_ = true;
    // Iterates over a copy, since hooks may add or remove children. Children without a window are
    // visited too.
    for (TControl* c : std::vector<TControl*>(controls_))
        if (auto* windowed = dynamic_cast<TWinControl*>(c)) windowed->DestroyHandle();
    if (handleAllocated_) DestroyWindowHandle();
    handleAllocated_ = false;
    destroyingHandle_ = false;
}

void TWinControl::RecreateWnd() {
    if (!handleAllocated_) return;
    DestroyHandle();
    // Visible windowed children come back with this window through UpdateHandles; invisible ones
    // stay without until they are shown or asked for it.
    HandleNeeded();
}

void TWinControl::UpdateHandles() {
    if (!handleAllocated_) return;
    for (TControl* c : std::vector<TControl*>(controls_)) {
        auto* windowed = dynamic_cast<TWinControl*>(c);
        if (windowed == nullptr || !windowed->Visible()) continue;
        if (!windowed->HandleAllocated()) windowed->CreateHandle();
        windowed->UpdateHandles();
    }
}

void TWinControl::GetChildren(const std::function<void(TComponent&)>& proc, TComponent& root) {
    // Controls nested here but owned by something other than root are left out. The base call adds
    // only components without a parent component, so no control is reported twice.
    for (int i = 0; i < ControlCount(); ++i)
        if (Controls(i)->Owner() == &root) proc(*Controls(i));
    TComponent::GetChildren(proc, root);
}

TNativeWindow* TWinControl::NativeWindow() const {
    if (!handleAllocated_) return nullptr;
    TForm* form = ParentForm();
    return form != nullptr ? form->Window() : nullptr;
}

TPoint TWinControl::WindowOrigin() const {
    TPoint origin;
    // Stops before the top-most control, whose own position is not an offset inside its window. A
    // button at (10, 5) in a panel at (20, 30) on a form gives (30, 35).
    for (const TControl* c = this; c->Parent() != nullptr; c = c->Parent()) {
        origin.X += c->Left();
        origin.Y += c->Top();
    }
    return origin;
}

void TWinControl::Realign() {
    if (IsLoading() || IsDestroying()) return;
    TRect free = ClientRect();
    auto place = [](TControl* c, int l, int t, int w, int h) { c->PlaceByLayout(l, t, w, h); };
    // Each pass takes its strips from what earlier ones left, in list order. In a 200x100 area an
    // alTop child of height 20 gets the full width, an alLeft child of width 50 then gets (0, 20)
    // at 50x80, and an alClient child gets (50, 20) at 150x80. Several alClient children share the
    // same rectangle, as that pass takes nothing away.
    for (TAlign pass : {alTop, alBottom, alLeft, alRight, alClient}) {
        for (TControl* c : controls_) {
            if (c->Align() != pass || !c->Visible()) continue;
            switch (pass) {
                case alTop:
                    place(c, free.Left, free.Top, free.Width(), c->Height());
                    free.Top += c->Height();
                    break;
                case alBottom:
                    place(c, free.Left, free.Bottom - c->Height(), free.Width(), c->Height());
                    free.Bottom -= c->Height();
                    break;
                case alLeft:
                    place(c, free.Left, free.Top, c->Width(), free.Height());
                    free.Left += c->Width();
                    break;
                case alRight:
                    place(c, free.Right - c->Width(), free.Top, c->Width(), free.Height());
                    free.Right -= c->Width();
                    break;
                default:
                    place(c, free.Left, free.Top, free.Width(), free.Height());
                    break;
            }
        }
    }
    // Anchors keep each edge's distance to the same parent edge; an axis
    // anchored on neither side keeps the control's centre in proportion.
    for (TControl* c : controls_) {
        if (c->Align() != alNone || !c->anchorValid_) continue;
        const TRect& r = c->anchorRect_;
        // Differences are from the recorded parent size, not the last layout. For Left 10 and
        // Width 80 recorded in a parent 100 wide that is now 150, dw is 50: both sides anchored
        // give width 130, right only gives x 60, neither gives x 35, and left only changes
        // nothing.
        int dw = ClientWidth() - c->anchorParentWidth_;
        int dh = ClientHeight() - c->anchorParentHeight_;
        bool left = (c->Anchors() & (1 << akLeft)) != 0,
             right = (c->Anchors() & (1 << akRight)) != 0;
        bool top = (c->Anchors() & (1 << akTop)) != 0,
             bottom = (c->Anchors() & (1 << akBottom)) != 0;
        int x = r.Left, w = r.Width(), y = r.Top, h = r.Height();
        if (left && right)
            w += dw;
        else if (right)
            x += dw;
        else if (!left)
            x += dw / 2;
        if (top && bottom)
            h += dh;
        else if (bottom)
            y += dh;
        else if (!top)
            y += dh / 2;
        // A size that turns negative is clamped to 0 in ApplyBounds, but the recorded rectangle is
        // kept, so the control regains its size when the parent grows again.
        place(c, x, y, w, h);
    }
}

void TWinControl::CreateParams(TCreateParams& params) {
    params.Caption = Caption;
    params.Style = WS_CHILD | WS_CLIPSIBLINGS;
    if ((ControlStyle & csAcceptsControls) != 0) params.Style |= WS_CLIPCHILDREN;
    if (Visible()) params.Style |= WS_VISIBLE;
    params.X = Left();
    params.Y = Top();
    params.Width = Width();
    params.Height = Height();
    params.WndParent = Parent();
    params.WindowClassStyle = CS_HREDRAW | CS_VREDRAW;
}

// handleAllocated_ is private, so an override must call this base version; otherwise the window
// counts as missing and no child windows are created.
void TWinControl::CreateWindowHandle(const TCreateParams&) {
    handleAllocated_ = true;
    Resize();
}

void TWinControl::DestroyWindowHandle() {
    handleAllocated_ = false;
}

void TWinControl::DefaultHandler(TMessage& message) {
    switch (message.Msg) {
        case WM_PAINT:
            Paint();
            break;
        case WM_ERASEBKGND: {
            // The background is filled on the window's GL surface when a context
            // is current on it; the frame is shown at once.
            TNativeWindow* native = NativeWindow();
            // Without a current context on this very window nothing is drawn, yet the message
            // still reports 1.
            if (native != nullptr && SDL_GL_GetCurrentContext() != nullptr &&
                SDL_GL_GetCurrentWindow() == native->Window()) {
                // The clear colour and scissor state belong to whoever draws with this context, so
                // they are saved here and put back after the clear.
                GLfloat saved[4];
                glGetFloatv(GL_COLOR_CLEAR_VALUE, saved);
                GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
                GLint box[4];
                glGetIntegerv(GL_SCISSOR_BOX, box);
                int windowHeight = 0;
                SDL_GL_GetDrawableSize(native->Window(), nullptr, &windowHeight);
                TPoint origin = WindowOrigin();
                uint32_t rgb = ColorToRGB(Color());
                glEnable(GL_SCISSOR_TEST);
                // OpenGL counts y from the bottom edge. In a window 600 high, a control at y 40
                // with height 100 starts at 600 - 40 - 100 = 460.
                glScissor(origin.X, windowHeight - origin.Y - Height(), Width(), Height());
                // Red sits in the lowest byte: 0xFF8000 gives red 0, green 128/255 and blue 1.
                glClearColor(float(rgb & 0xFF) / 255.0f, float((rgb >> 8) & 0xFF) / 255.0f,
                             float((rgb >> 16) & 0xFF) / 255.0f, 1.0f);
                glClear(GL_COLOR_BUFFER_BIT);
                glClearColor(saved[0], saved[1], saved[2], saved[3]);
                glScissor(box[0], box[1], box[2], box[3]);
                if (!scissor) glDisable(GL_SCISSOR_TEST);
                SDL_GL_SwapWindow(native->Window());
            }
            message.Result = 1;
            break;
        }
        case WM_GETDLGCODE:
            message.Result = 0;
            break;
        default:
            TControl::DefaultHandler(message);
            break;
    }
}

TControl* TWinControl::ControlAtPos(int x, int y) {
    // Searched from the last child back, because later children are painted over earlier ones. A
    // child with csNoStdEvents is skipped with its whole subtree, so the input can reach a sibling
    // beneath it.
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
        TControl* c = *it;
        if (!c->Visible() || (c->ControlStyle & csNoStdEvents) != 0) continue;
        // The right and bottom edges are outside: a child at 10 with width 20 covers x 10 to 29.
        if (x < c->Left() || y < c->Top() || x >= c->Left() + c->Width() ||
            y >= c->Top() + c->Height())
            continue;
        TControl* inner = c->ControlAtPos(x - c->Left(), y - c->Top());
        return inner != nullptr ? inner : c;
    }
    return nullptr;
}

void TWinControl::Repaint() {
    if (!handleAllocated_) return;
    Perform(WM_ERASEBKGND, 0, 0);
    Perform(WM_PAINT, 0, 0);
    // Children follow their parent in list order, so later ones end up on top. Windowless ones are
    // painted by a direct call and receive no WM_PAINT.
    for (TControl* c : std::vector<TControl*>(controls_)) {
        if (!c->Visible()) continue;
        if (auto* windowed = dynamic_cast<TWinControl*>(c))
            windowed->Repaint();
        else
            c->Paint();
    }
}
