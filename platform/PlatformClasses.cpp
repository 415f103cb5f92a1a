// SPDX-License-Identifier: MIT
// The platform's own classes and their published properties.
#include "ClassRegistry.h"
#include "Controls.h"
#include "Forms.h"

namespace {
// Fills the class registry with the platform's own classes, so that code can look them up and
// create them by name. AddPlatformClasses calls AddPlatformClass for each class, parents first.
// That call builds one TClassInfo, starts it with the parent's properties and lets the class's
// Publish function, if it has one, add its own. A property is therefore published once, on the
// class that introduces it, and descendants receive it by inheritance.
void PublishFont(TPublisher<TFont>& p) {
    p.Property("Charset", &TFont::Charset, &TFont::SetCharset).Idents(CharsetIdents());
    p.Property("Color", &TFont::Color, &TFont::SetColor).Idents(ColorIdents());
    p.Property("Height", &TFont::Height, &TFont::SetHeight);
    p.Property("Name", &TFont::Name, &TFont::SetName);
    p.Set("Style", &TFont::Style, &TFont::SetStyle,
          {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"});
}

void PublishControl(TPublisher<TControl>& p) {
    p.Property("Left", &TControl::Left, &TControl::SetLeft);
    p.Property("Top", &TControl::Top, &TControl::SetTop);
    p.Property("Width", &TControl::Width, &TControl::SetWidth);
    p.Property("Height", &TControl::Height, &TControl::SetHeight);
    p.Enum("Align", &TControl::Align, &TControl::SetAlign,
           {"alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient", "alCustom"})
        .Default(alNone);
    p.Set("Anchors", &TControl::Anchors, &TControl::SetAnchors,
          {"akLeft", "akTop", "akRight", "akBottom"})
        .Default(kDefaultAnchors);
    p.Field("Caption", &TControl::Caption);
    p.Property("Color", &TControl::Color, &TControl::SetColor)
        .Idents(ColorIdents())
        .Default(clBtnFace);
    p.Property("Cursor", &TControl::Cursor, &TControl::SetCursor)
        .Idents(CursorIdents())
        .Default(crDefault);
    p.Object("Font", &TControl::Font, "TFont");
    p.Field("TabOrder", &TControl::TabOrder).Default(-1);
    p.Field("TabStop", &TControl::TabStop).Default(0);
    p.Property("Visible", &TControl::Visible, &TControl::SetVisible).Default(1);
    p.Field("OnKeyDown", &TControl::OnKeyDown);
    p.Field("OnKeypress", &TControl::OnKeypress);
    p.Field("OnKeyUp", &TControl::OnKeyUp);
    p.Field("OnMouseDown", &TControl::OnMouseDown);
    p.Field("OnMouseMove", &TControl::OnMouseMove);
    p.Field("OnMouseUp", &TControl::OnMouseUp);
    p.Field("OnResize", &TControl::OnResize);
}

void PublishForm(TPublisher<TForm>& p) {
    p.Reference("ActiveControl", &TForm::ActiveControl);
    p.Field("OldCreateOrder", &TForm::OldCreateOrder);
    p.Field("PixelsPerInch", &TForm::PixelsPerInch);
    p.Field("TextHeight", &TForm::TextHeight);
    p.Field("OnCreate", &TForm::OnCreate);
}

void PublishApplicationEvents(TPublisher<TApplicationEvents>& p) {
    p.Field("OnIdle", &TApplicationEvents::OnIdle);
}

template <class T>
void AddPlatformClass(const std::string& name, const char* parentName,
                      void (*publish)(TPublisher<T>&)) {
    // The parent is looked up while the child is being added, so it must already be registered.
    // With a null parent the class starts without inherited properties.
    const TClassInfo* parent = parentName != nullptr ? FindClass(parentName) : nullptr;
    auto info = std::make_unique<TClassInfo>();
    info->name = name;
    info->parent = parent;
    info->type = typeid(T);
    // Must come before publish runs, because the assignment replaces whatever info->properties
    // held. TForm gets "Left" this way, from TControl through TWinControl.
    if (parent != nullptr) info->properties = parent->properties;
    // Where the test fails, the branch is discarded at compile time, so T needs no constructor
    // taking an owner, and create keeps its initial value. An abstract T fails it too.
    if constexpr (std::is_base_of_v<TComponent, T> && std::is_constructible_v<T, TComponent*>)
        info->create = [](TComponent* owner) -> TComponent* { return new T(owner); };
    if (publish != nullptr) {
        TPublisher<T> publisher(*info);
        publish(publisher);
    }
    // Last, because the move leaves info null, while the publisher above works on *info.
    classregistry_detail::Add(std::move(info));
}
}  // namespace

// The order matters: each class follows the parent it names. Moving TForm above TWinControl, for
// example, would make its parent lookup run too early.
void classregistry_detail::AddPlatformClasses() {
    AddPlatformClass<TPersistent>("TPersistent", nullptr, nullptr);
    AddPlatformClass<TFont>("TFont", "TPersistent", PublishFont);
    AddPlatformClass<TComponent>("TComponent", "TPersistent", nullptr);
    AddPlatformClass<TControl>("TControl", "TComponent", PublishControl);
    AddPlatformClass<TGraphicControl>("TGraphicControl", "TControl", nullptr);
    AddPlatformClass<TWinControl>("TWinControl", "TControl", nullptr);
    AddPlatformClass<TCustomControl>("TCustomControl", "TWinControl", nullptr);
    AddPlatformClass<TForm>("TForm", "TWinControl", PublishForm);
    AddPlatformClass<TApplicationEvents>("TApplicationEvents", "TComponent",
                                         PublishApplicationEvents);
}
