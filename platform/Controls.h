// SPDX-License-Identifier: MIT
// Controls: the visual components of a form.
//
// TControl         position, size, parent, alignment, anchors, own visibility,
//                  colour, font, cursor, mouse and key events, message dispatch
// TWinControl      a control with a window: children in order, window
//                  creation hooks, re-creation, painting, layout of children
// TCustomControl   a windowed control that paints itself on a canvas
// TGraphicControl  a windowless control drawn by its parent
//
// Windows. A form (Forms.h) is a top-level window of the window system. A
// windowed child control has no native window of its own: its "window" is
// its rectangle in the form's window, and its device context (GLBinding.h)
// is that window's drawing surface. A child's window can exist only while
// its parent's exists.
//
// Messages. Perform sends one message synchronously to one control: it goes
// through WndProc to Dispatch, where a class handles the numbers it knows
// (switch on Msg) and passes every other one to its base's Dispatch; the base
// of all ends in DefaultHandler, the platform's own handling.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Classes.h"
#include "Graphics.h"
#include "Messages.h"

class TWinControl;
class TNativeWindow;
class TForm;

enum TAlign : uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };

enum TAnchorKind : uint8_t { akLeft, akTop, akRight, akBottom };
using TAnchors = uint8_t;  // bit n = TAnchorKind n
inline constexpr TAnchors kDefaultAnchors = (1 << akLeft) | (1 << akTop);

enum TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };

// Keyboard modifiers and held mouse buttons of an input event.
using TShiftState = uint8_t;
enum : TShiftState {
    ssShift = 0x01,
    ssAlt = 0x02,
    ssCtrl = 0x04,
    ssLeft = 0x08,
    ssRight = 0x10,
    ssMiddle = 0x20,
    ssDouble = 0x40
};

// Virtual key codes of OnKeyDown/OnKeyUp. Letters and digits are their upper
// case ASCII codes.
enum : uint16_t {
    VK_BACK = 0x08,
    VK_TAB = 0x09,
    VK_RETURN = 0x0D,
    VK_SHIFT = 0x10,
    VK_CONTROL = 0x11,
    VK_MENU = 0x12,
    VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20,
    VK_PRIOR = 0x21,
    VK_NEXT = 0x22,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
    VK_INSERT = 0x2D,
    VK_DELETE = 0x2E,
    VK_F1 = 0x70
};

// Mouse cursor shapes (TControl::Cursor).
using TCursor = int16_t;
enum : TCursor {
    crDefault = 0,
    crArrow = -2,
    crCross = -3,
    crIBeam = -4,
    crSizeAll = -22,
    crHandPoint = -21,
    crHourGlass = -11
};
const std::vector<std::pair<std::string, int64_t>>& CursorIdents();

// Bits of TControl::ControlStyle.
enum : uint32_t {
    csAcceptsControls = 0x0001,  // may hold child controls
    csCaptureMouse = 0x0002,     // keeps the mouse from button down to button up
    csNoStdEvents = 0x0010,      // the platform passes it no mouse or key input
};

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
using TKeyEvent = std::function<void(TObject* Sender, uint16_t& Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;

class TControl : public TComponent {
  public:
    explicit TControl(TComponent* owner);
    ~TControl() override;

    // The parent holds the control in its list of children (appended last).
    TWinControl* Parent() const { return parent_; }
    virtual void SetParent(TWinControl* parent);

    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetLeft(int value) { SetBounds(value, top_, width_, height_); }
    void SetTop(int value) { SetBounds(left_, value, width_, height_); }
    void SetWidth(int value) { SetBounds(left_, top_, value, height_); }
    void SetHeight(int value) { SetBounds(left_, top_, width_, value); }
    // Moves and sizes the control (relative to its parent's client area). A
    // change of size calls Resize (windowed controls: while their window
    // exists) and lays out the children.
    virtual void SetBounds(int left, int top, int width, int height);
    // The client area is the whole control: (0, 0, Width, Height).
    int ClientWidth() const { return width_; }
    int ClientHeight() const { return height_; }
    TRect ClientRect() const { return {0, 0, width_, height_}; }
    TRect BoundsRect() const { return {left_, top_, left_ + width_, top_ + height_}; }

    TAlign Align() const { return align_; }
    void SetAlign(TAlign value);
    TAnchors Anchors() const { return anchors_; }
    void SetAnchors(TAnchors value);

    // The platform's visibility: invisible controls are not painted and get
    // no input.
    bool Visible() const { return visible_; }
    void SetVisible(bool value);

    TColor Color() const { return color_; }
    void SetColor(TColor value);
    TFont& Font() { return *font_; }
    // Copies the font and sends CM_FONTCHANGED.
    void SetFont(const TFont& font);
    TCursor Cursor() const { return cursor_; }
    void SetCursor(TCursor value) { cursor_ = value; }
    std::string Caption;
    int32_t TabOrder = -1;
    bool TabStop = false;

    uint32_t ControlStyle = csCaptureMouse;

    // Sends a message synchronously to this control and returns its Result.
    intptr_t Perform(uint32_t msg, uintptr_t wParam, intptr_t lParam);
    virtual void WndProc(TMessage& message);
    // See the file comment. The base passes every message to DefaultHandler.
    virtual void Dispatch(TMessage& message);
    // The platform's handling of a message the control did not handle.
    virtual void DefaultHandler(TMessage& message);

    // Hooks of the input the platform delivers; each fires its event.
    // X and Y are pixels from the control's top-left corner.
    virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseMove(TShiftState shift, int x, int y);
    virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
    virtual void KeyDown(uint16_t& key, TShiftState shift);
    virtual void KeyUp(uint16_t& key, TShiftState shift);
    virtual void KeyPress(char& key);
    // After a change of size; fires OnResize.
    virtual void Resize();
    // Draws the control; the base draws nothing.
    virtual void Paint();

    // A canvas the size of the control (made on first use).
    TCanvas& Canvas();

    // The form the control sits on (its top-most parent, when that is a
    // form), or nullptr.
    TForm* ParentForm() const;
    // The deepest visible child at (x, y) of this control's client area that
    // takes input, or nullptr; windowed children are searched too.
    virtual TControl* ControlAtPos(int x, int y);

    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;
    TKeyPressEvent OnKeypress;
    TNotifyEvent OnResize;

    void Loaded() override;
    // The parent control; a control read inside a windowed control's object
    // gets that control as parent.
    TComponent* GetParentComponent() const override;
    void SetParentComponent(TComponent* parent) override;

  protected:
    // Records the current placement as the one the anchors keep relative to
    // the parent's current size.
    void UpdateAnchorRules();

  private:
    friend class TWinControl;
    // Placement by the parent's layout: keeps the anchor rules.
    void PlaceByLayout(int left, int top, int width, int height);
    void ApplyBounds(int left, int top, int width, int height);

    TWinControl* parent_ = nullptr;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    TAlign align_ = alNone;
    TAnchors anchors_ = kDefaultAnchors;
    bool visible_ = true;
    TColor color_ = clBtnFace;
    std::unique_ptr<TFont> font_;
    TCursor cursor_ = crDefault;
    std::unique_ptr<TCanvas> canvas_;
    // Anchor rules: the placement and the parent's client size it was made in.
    TRect anchorRect_;
    int anchorParentWidth_ = 0, anchorParentHeight_ = 0;
    bool anchorValid_ = false;
};

// Window style bits of TCreateParams (their meaning is informative: this
// platform draws every child into its form's window).
enum : uint32_t {
    WS_CHILD = 0x40000000,
    WS_VISIBLE = 0x10000000,
    WS_CLIPSIBLINGS = 0x04000000,
    WS_CLIPCHILDREN = 0x02000000,
    WS_OVERLAPPEDWINDOW = 0x00CF0000
};
enum : uint32_t { CS_VREDRAW = 0x0001, CS_HREDRAW = 0x0002, CS_OWNDC = 0x0020 };

struct TCreateParams {
    std::string Caption;
    uint32_t Style = 0;
    uint32_t ExStyle = 0;
    int X = 0, Y = 0, Width = 0, Height = 0;
    TWinControl* WndParent = nullptr;
    uint32_t WindowClassStyle = 0;
};

class TWinControl : public TControl {
  public:
    explicit TWinControl(TComponent* owner);
    // Destroys the window (DestroyWindowHandle runs) and the child controls.
    ~TWinControl() override;

    int ControlCount() const { return static_cast<int>(controls_.size()); }
    TControl* Controls(int index) const { return controls_.at(static_cast<size_t>(index)); }
    void InsertControl(TControl* control);
    void RemoveControl(TControl* control);

    bool HandleAllocated() const { return handleAllocated_; }
    // Creates the window when it does not exist (the parent's first); raises
    // what window creation raises. Does nothing without a parent, except for
    // forms.
    void HandleNeeded();
    // Destroys the windows of the children and then this one.
    void DestroyHandle();
    // Destroys the window and, when it existed and the parent's window
    // exists, creates it again at once.
    void RecreateWnd();
    // Creates the windows of every visible windowed child that lacks one
    // (recursively); the platform calls it before dispatching input and idle.
    void UpdateHandles();
    // The native window the control's window lies in, or nullptr.
    TNativeWindow* NativeWindow() const;
    // The control's top-left corner in its native window's pixels.
    TPoint WindowOrigin() const;

    // Lays out the children by their Align and Anchors.
    void Realign();

    void SetParent(TWinControl* parent) override;
    // Its controls that root owns, in their order, then what the base gives.
    void GetChildren(const std::function<void(TComponent&)>& proc, TComponent& root) override;
    void DefaultHandler(TMessage& message) override;
    TControl* ControlAtPos(int x, int y) override;
    // Paints this control (erase, then WM_PAINT) and its windowed children,
    // when the window exists.
    void Repaint();

  protected:
    // The window's parameters: a child window clipping its siblings (and,
    // with csAcceptsControls, its children), class style CS_HREDRAW|CS_VREDRAW.
    virtual void CreateParams(TCreateParams& params);
    // Makes the window from the parameters. The base marks the window as
    // existing and calls Resize.
    virtual void CreateWindowHandle(const TCreateParams& params);
    // Destroys the window. The base marks it as gone.
    virtual void DestroyWindowHandle();

  private:
    void CreateHandle();
    std::vector<TControl*> controls_;
    bool handleAllocated_ = false;
    bool destroyingHandle_ = false;
};

// A windowed control that draws itself in Paint.
class TCustomControl : public TWinControl {
  public:
    explicit TCustomControl(TComponent* owner) : TWinControl(owner) {}
};

// A windowless control: it lives in its parent's window and is drawn by it.
class TGraphicControl : public TControl {
  public:
    explicit TGraphicControl(TComponent* owner) : TControl(owner) {}
};
