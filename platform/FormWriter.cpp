// SPDX-License-Identifier: MIT
// The writer of form text.
#include <charconv>
#include <sstream>

#include "FormStreaming.h"

namespace {
// Writes a component tree as form text, fetching the values through the getters in the class
// registry. WriteComponent puts out the object line, the properties, the binary data and then the
// children by calling itself, and closes with "end". WriteProperties turns values into text and
// calls itself for nested objects with a longer dotted prefix. The output gathers in one stream,
// so a TFormWriter serves a single Write.
std::string QuoteString(const std::string& s) {
    if (s.empty()) return "''";
    std::string out;
    bool inQuotes = false;
    // Unsigned, so bytes from 128 up are not taken for negative numbers and mistaken for control
    // codes.
    for (unsigned char c : s) {
        // Control characters go outside the quotes as codes, since the reader refuses a newline
        // within quotes. The pieces touch, so they are read as one string: a, newline, b becomes
        // 'a'#10'b'.
        if (c < 32) {
            if (inQuotes) out += '\'';
            inQuotes = false;
            out += '#' + std::to_string(c);
        } else {
            if (!inQuotes) out += '\'';
            inQuotes = true;
            out += static_cast<char>(c);
            if (c == '\'') out += '\'';
        }
    }
    if (inQuotes) out += '\'';
    return out;
}

// Gives the shortest text that reads back to the same value, whatever the locale. A single is
// narrowed first: 0.2 held as a float prints as 0.2, but as a double it would print as
// 0.20000000298023224. Whole numbers gain a fraction, so 552 becomes 552.0.
std::string FormatFloat(double v, bool single) {
    char buffer[64];
    auto r = single ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(v))
                    : std::to_chars(buffer, buffer + sizeof buffer, v);
    std::string s(buffer, r.ptr);
    // Keep a decimal point so the text reads as a float.
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

class TFormWriter {
  public:
    explicit TFormWriter(TComponent& root) : root_(root) {}

    std::string Write() {
        WriteComponent(root_, 0);
        return out_.str();
    }

  private:
    void Indent(int depth) { out_ << std::string(static_cast<size_t>(depth) * 2, ' '); }

    void WriteComponent(TComponent& c, int depth) {
        const TClassInfo* info = FindClassOf(c);
        // An object of an unregistered class is left out together with everything below it; if
        // that is the root, the result is an empty string.
        if (info == nullptr) return;
        Indent(depth);
        out_ << "object " << c.Name() << ": " << info->name << "\n";
        WriteProperties(c, c, *info, "", depth + 1);
        TDefinitionList defs;
        c.DefineProperties(defs);
        for (auto& d : defs.definitions) {
            if (!d.hasData || !d.write) continue;
            TMemoryStream data;
            d.write(data);
            Indent(depth + 1);
            out_ << d.name << " = {";
            static const char hex[] = "0123456789ABCDEF";
            for (int64_t i = 0; i < data.Size(); ++i) {
                // A new line starts before every 32nd byte, the first included, so 33 bytes take
                // two lines and no data gives "{}".
                if (i % 32 == 0) {
                    out_ << "\n";
                    Indent(depth + 2);
                }
                out_ << hex[data.Memory()[i] >> 4] << hex[data.Memory()[i] & 15];
            }
            out_ << "}\n";
        }
        c.GetChildren([&](TComponent& child) { WriteComponent(child, depth + 1); }, root_);
        Indent(depth);
        out_ << "end\n";
    }

    // component stays the same through the recursion while instance and prefix change, because
    // event names are kept on the component under the full path.
    void WriteProperties(TComponent& component, TPersistent& instance, const TClassInfo& info,
                         const std::string& prefix, int depth) {
        for (const TPropInfo& p : info.properties) {
            std::string name = prefix + p.name;
            std::string value;
            switch (p.kind) {
                case TPropKind::Integer: {
                    int64_t v = p.getOrdinal(instance);
                    // Only a property with a declared default can be left out here; without one,
                    // the value is written whatever it is.
                    if (p.ordinalDefault && *p.ordinalDefault == v) continue;
                    value = std::to_string(v);
                    // The first name with this value wins when several share it; without a match
                    // the number stands.
                    for (const auto& [ident, identValue] : p.idents)
                        if (identValue == v) {
                            value = ident;
                            break;
                        }
                    break;
                }
                case TPropKind::Boolean: {
                    int64_t v = p.getOrdinal(instance);
                    if (p.ordinalDefault && *p.ordinalDefault == v) continue;
                    value = v != 0 ? "True" : "False";
                    break;
                }
                case TPropKind::Enum: {
                    int64_t v = p.getOrdinal(instance);
                    if (p.ordinalDefault && *p.ordinalDefault == v) continue;
                    value = v >= 0 && v < int64_t(p.names.size()) ? p.names[size_t(v)]
                                                                  : std::to_string(v);
                    break;
                }
                case TPropKind::Set: {
                    int64_t v = p.getOrdinal(instance);
                    if (p.ordinalDefault && *p.ordinalDefault == v) continue;
                    value = '[';
                    // Walks the bits in the order of names, the same numbering the reader uses: 5
                    // gives the members at positions 0 and 2.
                    for (size_t bit = 0; bit < p.names.size(); ++bit) {
                        if ((v & (int64_t{1} << bit)) == 0) continue;
                        // A size above 1 means a member already follows the opening bracket.
                        if (value.size() > 1) value += ", ";
                        value += p.names[bit];
                    }
                    value += "]";
                    break;
                }
                case TPropKind::Float:
                    value = FormatFloat(p.getFloat(instance), p.single);
                    break;
                case TPropKind::String: {
                    std::string s = p.getString(instance);
                    if (s.empty()) continue;
                    value = QuoteString(s);
                    break;
                }
                case TPropKind::Object: {
                    TPersistent* nested = p.getObject(instance);
                    const TClassInfo* nestedInfo = FindClass(p.objectClass);
                    if (nested != nullptr && nestedInfo != nullptr)
                        WriteProperties(component, *nested, *nestedInfo, name + ".", depth);
                    // The nested properties have written their own lines, at the same indentation,
                    // so the object gets none itself.
                    continue;
                }
                case TPropKind::Reference: {
                    TComponent* target = p.getReference(instance);
                    if (target == nullptr || target->Name().empty()) continue;
                    value = target->Name();
                    break;
                }
                case TPropKind::Event: {
                    auto it = component.EventNames().find(name);
                    // Needs both a handler that is set and a recorded name; a handler assigned in
                    // code without BindEventName is left out.
                    if (!p.hasEvent(instance) || it == component.EventNames().end()) continue;
                    value = it->second;
                    break;
                }
            }
            Indent(depth);
            out_ << name << " = " << value << "\n";
        }
    }

    TComponent& root_;
    std::ostringstream out_;
};
}  // namespace

std::string WriteComponentText(TComponent& root) {
    return TFormWriter(root).Write();
}
