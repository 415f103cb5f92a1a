// SPDX-License-Identifier: MIT
// The class and published-property registries: what the form reader and
// writer know of a class.
//
// A component class registers itself once, before a form using it is read:
//
//     RegisterClass<TZIPTexture, TGraphicControl>("TZIPTexture");
//
// The class inherits the published properties of its base (which must be
// registered first) and adds its own when it declares
//
//     static void Publish(TPublisher<TZIPTexture>& p) {
//         p.Reference("ZIPFile", &TZIPTexture::ZIPFile, &TZIPTexture::SetZIPFile);
//         p.Property("ZIPName", &TZIPTexture::ZIPName, &TZIPTexture::SetZIPName);
//         p.Field("AutoSize", &TZIPTexture::AutoSize);
//         p.Field("OnPaint", &TZIPTexture::OnPaint);
//         p.Set("Anchors", &TControl::Anchors, &TControl::SetAnchors,
//               {"akLeft", "akTop", "akRight", "akBottom"}).Default(3);
//     }
//
// (members of a base class may be published too; Enum takes member names
// by ordinal the way Set takes them by bit).
//
// A property of the same name as an inherited one replaces it. Property
// types: bool, integers, float, double, std::string, enumerations (Enum),
// sets as bit masks (Set), named integers (Idents), pointers to components
// (Reference), nested persistent objects (Object, whose class is registered
// with RegisterClass<TGLColor, TPersistent>), and std::function events.
// Default(value) gives the stream default: the writer leaves the property out
// when it holds that value. Properties without a default are always written
// (strings: when not empty; references and events: when set).
// The platform's own classes (TComponent, TControl, TWinControl,
// TCustomControl, TGraphicControl, TForm, TApplicationEvents, TFont) are
// registered already; every control publishes Left, Top, Width, Height,
// Align, Anchors, Caption, Color, Cursor, Font, TabOrder, TabStop, Visible
// and the mouse, key and resize events.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "Classes.h"

enum class TPropKind { Integer, Boolean, Float, String, Enum, Set, Object, Reference, Event };

// One published property. The accessors take the object as a TPersistent of
// the registering class (or a descendant).
struct TPropInfo {
    std::string name;
    TPropKind kind = TPropKind::Integer;
    std::optional<int64_t> ordinalDefault;
    // Enum: member names by ordinal. Set: member names by bit. Integer: named
    // values accepted and written in place of numbers.
    std::vector<std::string> names;
    std::vector<std::pair<std::string, int64_t>> idents;
    int64_t minValue = INT64_MIN, maxValue = INT64_MAX;  // Integer, Enum, Set range
    bool single = false;                                 // Float held in single precision

    std::function<int64_t(TPersistent&)> getOrdinal;  // Integer, Boolean, Enum, Set
    std::function<void(TPersistent&, int64_t)> setOrdinal;
    std::function<double(TPersistent&)> getFloat;
    std::function<void(TPersistent&, double)> setFloat;
    std::function<std::string(TPersistent&)> getString;
    std::function<void(TPersistent&, const std::string&)> setString;
    std::function<TPersistent*(TPersistent&)> getObject;  // Object
    std::string objectClass;  // Object: registered class of the nested object
    std::function<TComponent*(TPersistent&)> getReference;
    // Returns false when the component has the wrong class.
    std::function<bool(TPersistent&, TComponent*)> setReference;
    // Event: sets from a bound handler (false: signature differs); tells
    // whether one is assigned; clears it.
    std::function<bool(TPersistent&, const std::any&)> setEvent;
    std::function<bool(TPersistent&)> hasEvent;
};

struct TClassInfo {
    std::string name;
    const TClassInfo* parent = nullptr;
    std::type_index type = typeid(void);
    // Components only: makes an instance with the owner.
    std::function<TComponent*(TComponent*)> create;
    std::vector<TPropInfo> properties;
    const TPropInfo* FindProperty(std::string_view name) const;  // case-insensitive
};

template <class T>
class TPublisher;

namespace classregistry_detail {
void Add(std::unique_ptr<TClassInfo> info);
const TClassInfo* FindByType(std::type_index type);
// Registers the platform's own classes; the registry calls it once, before
// its first use (defined with the platform's classes, PlatformClasses.cpp).
void AddPlatformClasses();
template <class T>
concept HasOwnPublish = requires(TPublisher<T>& p) {
    T::Publish(p);
}
&&std::is_same_v<decltype(&T::Publish), void (*)(TPublisher<T>&)>;
}  // namespace classregistry_detail

// Whether two names are the same but for case (classes, properties and
// components are named so).
bool SameText(std::string_view a, std::string_view b);

// The class registered under a name (case-insensitive), or nullptr.
const TClassInfo* FindClass(std::string_view name);
// The registered class of an object's dynamic type, or nullptr.
const TClassInfo* FindClassOf(const TPersistent& object);

// Builds the property list of T (see the file comment). Members may be
// those of T or of a base of T.
template <class T>
class TPublisher {
  public:
    explicit TPublisher(TClassInfo& info) : info_(info) {}

    // Sets the stream default of the property added last.
    TPublisher& Default(int64_t value) {
        info_.properties.back().ordinalDefault = value;
        return *this;
    }

    // A public data member.
    template <class V, class B>
    TPublisher& Field(const std::string& name, V B::*member) {
        return Add(
            name, [member](TPersistent& o) { return Self(o).*member; },
            [member](TPersistent& o, const V& v) { Self(o).*member = v; },
            static_cast<V*>(nullptr));
    }
    // A getter and a setter (setter taking V or const V&).
    template <class V, class S, class B>
    TPublisher& Property(const std::string& name, V (B::*getter)() const, void (B::*setter)(S)) {
        using Plain = std::remove_cvref_t<V>;
        return Add(
            name, [getter](TPersistent& o) { return Plain((Self(o).*getter)()); },
            [setter](TPersistent& o, const Plain& v) { (Self(o).*setter)(v); },
            static_cast<Plain*>(nullptr));
    }
    // An enumeration (or any integer) shown by member names, by ordinal.
    template <class V, class B>
    TPublisher& Enum(const std::string& name, V B::*member, std::vector<std::string> names) {
        return AddOrdinal(
            TPropKind::Enum, name, [member](TPersistent& o) { return int64_t(Self(o).*member); },
            [member](TPersistent& o, int64_t v) { Self(o).*member = static_cast<V>(v); },
            std::move(names));
    }
    template <class V, class S, class B>
    TPublisher& Enum(const std::string& name, V (B::*getter)() const, void (B::*setter)(S),
                     std::vector<std::string> names) {
        using Plain = std::remove_cvref_t<S>;
        return AddOrdinal(
            TPropKind::Enum, name,
            [getter](TPersistent& o) { return int64_t((Self(o).*getter)()); },
            [setter](TPersistent& o, int64_t v) { (Self(o).*setter)(static_cast<Plain>(v)); },
            std::move(names));
    }
    // A set held as a bit mask: bit n is member n.
    template <class V, class B>
    TPublisher& Set(const std::string& name, V B::*member, std::vector<std::string> names) {
        return AddOrdinal(
            TPropKind::Set, name, [member](TPersistent& o) { return int64_t(Self(o).*member); },
            [member](TPersistent& o, int64_t v) { Self(o).*member = static_cast<V>(v); },
            std::move(names));
    }
    template <class V, class S, class B>
    TPublisher& Set(const std::string& name, V (B::*getter)() const, void (B::*setter)(S),
                    std::vector<std::string> names) {
        using Plain = std::remove_cvref_t<S>;
        return AddOrdinal(
            TPropKind::Set, name, [getter](TPersistent& o) { return int64_t((Self(o).*getter)()); },
            [setter](TPersistent& o, int64_t v) { (Self(o).*setter)(static_cast<Plain>(v)); },
            std::move(names));
    }
    // Named values for the integer property added last (e.g. ColorIdents()).
    TPublisher& Idents(const std::vector<std::pair<std::string, int64_t>>& idents) {
        info_.properties.back().idents = idents;
        return *this;
    }
    // A reference to another component of the form.
    template <class C, class B>
    TPublisher& Reference(const std::string& name, C* B::*member) {
        return AddReference<C>(
            name, [member](TPersistent& o) { return Self(o).*member; },
            [member](TPersistent& o, C* c) { Self(o).*member = c; });
    }
    template <class C, class B>
    TPublisher& Reference(const std::string& name, C* (B::*getter)() const, void (B::*setter)(C*)) {
        return AddReference<C>(
            name, [getter](TPersistent& o) { return (Self(o).*getter)(); },
            [setter](TPersistent& o, C* c) { (Self(o).*setter)(c); });
    }
    // A nested object owned by T, read and written property by property
    // ("ClearColor.Blue = 0.2"). objectClass is its registered class name.
    template <class O, class B>
    TPublisher& Object(const std::string& name, O& (B::*getter)(), const std::string& objectClass) {
        TPropInfo p;
        p.name = name;
        p.kind = TPropKind::Object;
        p.objectClass = objectClass;
        p.getObject = [getter](TPersistent& o) -> TPersistent* { return &(Self(o).*getter)(); };
        return Push(std::move(p));
    }

  private:
    static T& Self(TPersistent& o) { return static_cast<T&>(o); }

    // A property of an inherited name replaces it; either way the new one is
    // last, where Default and Idents find it.
    TPublisher& Push(TPropInfo p) {
        std::erase_if(info_.properties,
                      [&p](const TPropInfo& existing) { return existing.name == p.name; });
        info_.properties.push_back(std::move(p));
        return *this;
    }

    template <class C, class G, class S>
    TPublisher& AddReference(const std::string& name, G get, S set) {
        TPropInfo p;
        p.name = name;
        p.kind = TPropKind::Reference;
        p.getReference = [get](TPersistent& o) -> TComponent* { return get(o); };
        p.setReference = [set](TPersistent& o, TComponent* c) {
            C* typed = dynamic_cast<C*>(c);
            if (c != nullptr && typed == nullptr) return false;
            set(o, typed);
            return true;
        };
        return Push(std::move(p));
    }

    template <class G, class S>
    TPublisher& AddOrdinal(TPropKind kind, const std::string& name, G get, S set,
                           std::vector<std::string> names) {
        TPropInfo p;
        p.name = name;
        p.kind = kind;
        p.getOrdinal = get;
        p.setOrdinal = set;
        p.names = std::move(names);
        if (kind == TPropKind::Enum) {
            p.minValue = 0;
            p.maxValue = static_cast<int64_t>(p.names.size()) - 1;
        } else {
            p.minValue = 0;
            p.maxValue = p.names.size() >= 63 ? INT64_MAX : (int64_t{1} << p.names.size()) - 1;
        }
        return Push(std::move(p));
    }

    template <class G, class S, class V>
    TPublisher& Add(const std::string& name, G get, S set, V*) {
        TPropInfo p;
        p.name = name;
        if constexpr (std::is_same_v<V, bool>) {
            p.kind = TPropKind::Boolean;
            p.minValue = 0;
            p.maxValue = 1;
            p.getOrdinal = [get](TPersistent& o) { return int64_t(get(o)); };
            p.setOrdinal = [set](TPersistent& o, int64_t v) { set(o, v != 0); };
        } else if constexpr (std::is_floating_point_v<V>) {
            p.kind = TPropKind::Float;
            p.single = std::is_same_v<V, float>;
            p.getFloat = [get](TPersistent& o) { return double(get(o)); };
            p.setFloat = [set](TPersistent& o, double v) { set(o, static_cast<V>(v)); };
        } else if constexpr (std::is_integral_v<V> || std::is_enum_v<V>) {
            using U = typename std::conditional_t<std::is_enum_v<V>, std::underlying_type<V>,
                                                  std::type_identity<V>>::type;
            p.kind = TPropKind::Integer;
            p.minValue = int64_t(std::numeric_limits<U>::min());
            if constexpr (std::is_unsigned_v<U> && sizeof(U) >= sizeof(int64_t))
                p.maxValue = INT64_MAX;
            else
                p.maxValue = int64_t(std::numeric_limits<U>::max());
            p.getOrdinal = [get](TPersistent& o) { return int64_t(get(o)); };
            p.setOrdinal = [set](TPersistent& o, int64_t v) { set(o, static_cast<V>(v)); };
        } else if constexpr (std::is_same_v<V, std::string>) {
            p.kind = TPropKind::String;
            p.getString = get;
            p.setString = set;
        } else {
            static_assert(IsFunction<V>::value, "unsupported published property type");
            p.kind = TPropKind::Event;
            p.setEvent = [set](TPersistent& o, const std::any& handler) {
                const V* f = std::any_cast<V>(&handler);
                if (f == nullptr) return false;
                set(o, *f);
                return true;
            };
            p.hasEvent = [get](TPersistent& o) { return bool(get(o)); };
        }
        return Push(std::move(p));
    }

    template <class V>
    struct IsFunction : std::false_type {};
    template <class R, class... A>
    struct IsFunction<std::function<R(A...)>> : std::true_type {};

    TClassInfo& info_;
};

// Registers T under name, with the properties of Base (registered already)
// and those of T::Publish. Registering a type again does nothing.
template <class T, class Base>
void RegisterClass(const std::string& name) {
    static_assert(std::is_base_of_v<Base, T>);
    if (classregistry_detail::FindByType(typeid(T)) != nullptr) return;
    const TClassInfo* base = classregistry_detail::FindByType(typeid(Base));
    auto info = std::make_unique<TClassInfo>();
    info->name = name;
    info->parent = base;
    info->type = typeid(T);
    if (base != nullptr) info->properties = base->properties;
    if constexpr (std::is_base_of_v<TComponent, T> && std::is_constructible_v<T, TComponent*> &&
                  !std::is_abstract_v<T>) {
        info->create = [](TComponent* owner) -> TComponent* { return new T(owner); };
    }
    if constexpr (classregistry_detail::HasOwnPublish<T>) {
        TPublisher<T> publisher(*info);
        T::Publish(publisher);
    }
    classregistry_detail::Add(std::move(info));
}
