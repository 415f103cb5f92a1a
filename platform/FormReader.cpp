// SPDX-License-Identifier: MIT
// The reader of form text.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "FormStreaming.h"

namespace {
// Parses form text in one forward pass with a single token of lookahead and fills a root component
// that the caller supplies. Next cuts the text into token_; Read, ReadObject, ReadProperty and
// SetValue decide by that current token and leave it on the first one they did not use. Plain
// values are set as they are met, while references and events are queued and settled by
// ResolveFixups, because a name may belong to an object further down. Loaded runs only after that.
// Text errors leave through Fail; Read catches whatever is thrown, destroys the components made so
// far and passes the exception on.
enum class TTokenKind { End, Identifier, Integer, Float, String, Symbol, Binary };

// A fresh token is of kind End with empty text, which is what Next leaves behind once the text is
// used up, so reading past the end keeps giving End.
struct TToken {
    TTokenKind kind = TTokenKind::End;
    std::string text;  // identifier, symbol, string value, number text, binary bytes
    int line = 1;
};

// Good for one Read: the position, the queues and created_ are not reset after a successful run.
// On success the components stay with root_, and created_ is merely a list of them.
class TFormReader {
  public:
    TFormReader(std::string_view text, const std::string& sourceName, TComponent& root)
        : text_(text), source_(sourceName), root_(root) {}

    void Read();

  private:
    // How deep objects may nest; deeper text is refused rather than recursed.
    static constexpr int kMaxDepth = 64;

    // A reference waiting for its target. instance may be a nested object rather than the
    // component itself. The pointers are borrowed, so the objects and the registry's property
    // entries must stay in place until ResolveFixups has run.
    struct TReferenceFixup {
        TPersistent* instance;
        const TPropInfo* property;
        std::string name;
        int line;
    };
    // component and instance differ when the event sits in a nested object: the handler is set on
    // instance, but its name is recorded on component under the full dotted path.
    struct TEventFixup {
        TComponent* component;
        TPersistent* instance;
        const TPropInfo* property;
        std::string propertyPath;
        std::string handler;
        int line;
    };

    // Never returns, so the code after a failed check can rely on the checked condition without an
    // else.
    [[noreturn]] void Fail(int line, const std::string& text) const {
        throw EFormError(source_, line, text);
    }

    // Tokenizer.
    void Next();
    void SkipSpace();
    void ReadStringToken();
    void ReadBinaryToken();
    bool IsSymbol(const char* s) const {
        return token_.kind == TTokenKind::Symbol && token_.text == s;
    }
    bool IsKeyword(const char* s) const {
        return token_.kind == TTokenKind::Identifier && SameText(token_.text, s);
    }
    std::string ExpectIdentifier(const char* what);
    void ExpectSymbol(const char* s);

    void ReadObject(TComponent& component, const TClassInfo& info, int depth);
    void ReadProperty(TComponent& component, const TClassInfo& info);
    void SetValue(TComponent& component, TPersistent& instance, const TPropInfo& p,
                  const std::string& path, int line);
    int64_t ReadOrdinalValue(const TPropInfo& p, int line);
    void ResolveFixups();

    // A view, not a copy: the caller's text must outlive the reader.
    std::string_view text_;
    size_t pos_ = 0;
    int line_ = 1;
    TToken token_;
    std::string source_;
    TComponent& root_;
    // Kept in reading order, so a component comes before those nested in it. Loaded follows this
    // order and the cleanup in Read goes against it.
    std::vector<TComponent*> created_;
    std::vector<TReferenceFixup> references_;
    std::vector<TEventFixup> events_;
};

// Together with ReadBinaryToken this is where line_ advances; a newline passed anywhere else would
// put later error messages on the wrong line.
void TFormReader::SkipSpace() {
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c == '\n') {
            ++line_;
            ++pos_;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++pos_;
        } else {
            break;
        }
    }
}

void TFormReader::Next() {
    SkipSpace();
    token_ = TToken();
    // Taken after SkipSpace, so it is the line the token starts on. A binary block may end many
    // lines further down.
    token_.line = line_;
    if (pos_ >= text_.size()) return;
    char c = text_[pos_];
    auto isIdent = [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_';
    };
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        size_t start = pos_;
        while (pos_ < text_.size() && isIdent(text_[pos_])) ++pos_;
        token_.kind = TTokenKind::Identifier;
        token_.text = std::string(text_.substr(start, pos_ - start));
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '$') {
        size_t start = pos_;
        token_.kind = TTokenKind::Integer;
        if (c == '$') {
            ++pos_;
            while (pos_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[pos_])))
                ++pos_;
        } else {
            while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])))
                ++pos_;
            // The dot belongs to the number only when a digit follows: 0.25 is one Float, while
            // "1." gives the Integer 1 and then the symbol ".".
            if (pos_ + 1 < text_.size() && text_[pos_] == '.' &&
                std::isdigit(static_cast<unsigned char>(text_[pos_ + 1]))) {
                token_.kind = TTokenKind::Float;
                ++pos_;
                while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])))
                    ++pos_;
            }
            if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
                // The exponent is tried and taken back if no digit follows. "1E-3" becomes a
                // Float; for "1E" the position returns to the E, which the check below then
                // refuses as a bad number.
                size_t save = pos_++;
                if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
                if (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
                    token_.kind = TTokenKind::Float;
                    while (pos_ < text_.size() &&
                           std::isdigit(static_cast<unsigned char>(text_[pos_])))
                        ++pos_;
                } else {
                    pos_ = save;
                }
            }
        }
        // The text keeps its "$", which is how the value readers tell hex from decimal. The sign
        // is not part of it: "-" comes as a symbol of its own.
        token_.text = std::string(text_.substr(start, pos_ - start));
        // Stops input such as 12ab from being split into the number 12 and a name ab.
        if (pos_ < text_.size() && isIdent(text_[pos_]))
            Fail(line_, "bad number '" + token_.text + text_[pos_] + "'");
    } else if (c == '\'' || c == '#') {
        ReadStringToken();
    } else if (c == '{') {
        ReadBinaryToken();
    } else {
        token_.kind = TTokenKind::Symbol;
        token_.text = std::string(1, c);
        ++pos_;
    }
}

// 'quoted' pieces ('' for a quote) and #code characters, directly joined.
void TFormReader::ReadStringToken() {
    token_.kind = TTokenKind::String;
    // Pieces that touch form one token: 'a'#13'b' gives three characters. A space ends the token,
    // and then SetValue needs a "+" to go on.
    while (pos_ < text_.size() && (text_[pos_] == '\'' || text_[pos_] == '#')) {
        if (text_[pos_] == '\'') {
            ++pos_;
            for (;;) {
                if (pos_ >= text_.size() || text_[pos_] == '\n')
                    Fail(token_.line, "unterminated string");
                char ch = text_[pos_++];
                if (ch == '\'') {
                    // Two quotes in a row stand for one quote and the string goes on; a single one
                    // closes the piece. So 'it''s' yields it's.
                    if (pos_ < text_.size() && text_[pos_] == '\'') {
                        token_.text += '\'';
                        ++pos_;
                        continue;
                    }
                    break;
                }
                token_.text += ch;
            }
        } else {
            ++pos_;
            size_t start = pos_;
            // At most four digits are taken, which keeps the code well within an int; #256 and
            // #2560 are both read whole and then refused for being above 255.
            while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])) &&
                   pos_ - start < 4)
                ++pos_;
            int code = 0;
            auto digits = text_.substr(start, pos_ - start);
            if (digits.empty() ||
                std::from_chars(digits.data(), digits.data() + digits.size(), code).ec !=
                    std::errc() ||
                code > 255)
                Fail(line_, "bad character code in a string");
            token_.text += static_cast<char>(code);
        }
    }
}

// Decodes while scanning, so token_.text holds raw bytes, zero bytes included, and its size is the
// byte count.
void TFormReader::ReadBinaryToken() {
    token_.kind = TTokenKind::Binary;
    int startLine = line_;
    ++pos_;
    // The first digit of a pair waits here; -1 means none is waiting. Since blanks and newlines
    // leave it alone, a pair may be split across lines. For "61", 6 waits, then 6 << 4 | 1 gives
    // 0x61.
    int high = -1;
    for (;;) {
        if (pos_ >= text_.size()) Fail(startLine, "unterminated binary property (missing '}')");
        char c = text_[pos_++];
        if (c == '}') break;
        if (c == '\n') {
            ++line_;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') continue;
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                            : -1;
        if (v < 0) Fail(line_, std::string("bad character '") + c + "' in binary data");
        if (high < 0) {
            high = v;
        } else {
            token_.text += static_cast<char>(high << 4 | v);
            high = -1;
        }
    }
    if (high >= 0) Fail(startLine, "binary data with an odd number of hex digits");
}

// Copies the text before Next overwrites token_, and moves on. Callers that need the line for a
// later message must save token_.line before the call.
std::string TFormReader::ExpectIdentifier(const char* what) {
    if (token_.kind != TTokenKind::Identifier) Fail(token_.line, std::string("expected ") + what);
    std::string name = token_.text;
    Next();
    return name;
}

void TFormReader::ExpectSymbol(const char* s) {
    if (!IsSymbol(s)) Fail(token_.line, std::string("expected '") + s + "'");
    Next();
}

void TFormReader::Read() {
    const TClassInfo* rootInfo = FindClassOf(root_);
    if (rootInfo == nullptr) Fail(1, "the class " + ClassNameOf(root_) + " is not registered");
    // Set before the first property is read, so the root's setters already see the loading state.
    // The handler below turns it off again on failure.
    root_.SetLoading(true);
    try {
        Next();
        if (!IsKeyword("object")) Fail(token_.line, "expected 'object'");
        Next();
        std::string name = ExpectIdentifier("a component name");
        ExpectSymbol(":");
        int classLine = token_.line;
        std::string className = ExpectIdentifier("a class name");
        bool matches = false;
        // Climbs from the root's registered class through its parents, so the text may name that
        // class or one of its ancestors. If B has the parent A, a root of class B accepts both "B"
        // and "A".
        for (const TClassInfo* c = rootInfo; c != nullptr && !matches; c = c->parent)
            matches = SameText(c->name, className);
        if (!matches)
            Fail(classLine, "the form holds a " + className + ", not a " + rootInfo->name);
        // Named before the nested objects are read, because ReadObject compares their names with
        // the root's to find duplicates.
        root_.SetName(name);
        ReadObject(root_, *rootInfo, 0);
        if (token_.kind != TTokenKind::End) Fail(token_.line, "text after the last 'end'");
        // Must come after the whole text, when all names exist, and before Loaded, so that Loaded
        // finds references and events in place.
        ResolveFixups();
        root_.Loaded();
        for (TComponent* c : std::vector<TComponent*>(created_)) c->Loaded();
    } catch (...) {
        // The root outlives the failure, so its queued references are set to null before the
        // components they may point to are deleted.
        for (const TReferenceFixup& f : references_)
            if (f.instance == &root_) f.property->setReference(root_, nullptr);
        // Backwards, so nested components go before the ones that contain them.
        for (auto it = created_.rbegin(); it != created_.rend(); ++it) delete *it;
        created_.clear();
        root_.SetLoading(false);
        throw;
    }
}

// Starts on the token after the class name and returns past the matching "end". "end" and "object"
// are tested before properties, so neither can start a property line.
void TFormReader::ReadObject(TComponent& component, const TClassInfo& info, int depth) {
    for (;;) {
        if (token_.kind == TTokenKind::End)
            Fail(token_.line, "unterminated object " + component.Name() + " (missing 'end')");
        if (IsKeyword("end")) {
            Next();
            return;
        }
        if (IsKeyword("object")) {
            // The root is read at depth 0. An object at depth 63 is still accepted and one inside
            // it is refused, which bounds the recursion to 64 levels, the root included.
            if (depth + 1 >= kMaxDepth) Fail(token_.line, "objects nested too deeply");
            Next();
            std::string name = ExpectIdentifier("a component name");
            ExpectSymbol(":");
            int classLine = token_.line;
            std::string className = ExpectIdentifier("a class name");
            const TClassInfo* childInfo = FindClass(className);
            if (childInfo == nullptr) Fail(classLine, "unknown class " + className);
            if (!childInfo->create)
                Fail(classLine, "the class " + className + " is not a component class");
            // Names must be unique across the whole form, not just within one parent, since
            // references are looked up from the root. Checking before creation leaves nothing to
            // undo.
            if (root_.FindComponent(name) != nullptr || SameText(name, root_.Name()))
                Fail(classLine, "a component named " + name + " already exists");
            TComponent* child = childInfo->create(&root_);
            // Listed at once, before its name, parent or properties are set, so that an error in
            // any of these steps still gets it destroyed.
            created_.push_back(child);
            child->SetLoading(true);
            child->SetName(name);
            // Ownership went to the root at creation, however deep the object is; this call passes
            // on the nesting. It precedes the properties, so their setters run with the parent
            // already given.
            child->SetParentComponent(&component);
            ReadObject(*child, *childInfo, depth + 1);
            continue;
        }
        ReadProperty(component, info);
    }
}

// Looks for a registered property first and for a binary one from DefineProperties second. For
// ClearColor.Blue the loop steps into ClearColor and the last part, Blue, is then looked up in
// that object's class.
void TFormReader::ReadProperty(TComponent& component, const TClassInfo& info) {
    int line = token_.line;
    std::string path = ExpectIdentifier("a property name or 'end'");
    std::vector<std::string> parts{path};
    while (IsSymbol(".")) {
        Next();
        parts.push_back(ExpectIdentifier("a property name after '.'"));
        path += "." + parts.back();
    }
    ExpectSymbol("=");

    TPersistent* instance = &component;
    const TClassInfo* current = &info;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const TPropInfo* p = current->FindProperty(parts[i]);
        if (p == nullptr || p->kind != TPropKind::Object)
            Fail(line, "unknown property " + path + " of " + info.name);
        instance = p->getObject(*instance);
        // The next part is looked up in the class the property declares, not in the actual class
        // of the object it returned.
        current = FindClass(p->objectClass);
        if (current == nullptr || instance == nullptr)
            Fail(line, "unknown property " + path + " of " + info.name);
    }
    const TPropInfo* p = current->FindProperty(parts.back());
    if (p != nullptr) {
        SetValue(component, *instance, *p, path, line);
        return;
    }
    // Binary properties belong to the component itself, so a dotted path cannot name one.
    if (parts.size() == 1) {
        TDefinitionList defs;
        component.DefineProperties(defs);
        for (auto& d : defs.definitions) {
            if (!SameText(d.name, path)) continue;
            if (token_.kind != TTokenKind::Binary)
                Fail(line, "the property " + path + " needs binary data {...}");
            TMemoryStream data;
            data.WriteBuffer(token_.text.data(), static_cast<int64_t>(token_.text.size()));
            // Writing left the position at the end of the data; the read callback has to start
            // from the first byte.
            data.SetPosition(0);
            Next();
            // The block has been consumed by now, so a definition without a read callback skips
            // its data and parsing goes on.
            if (!d.read) return;
            try {
                d.read(data);
            } catch (const EFormError&) {
                throw;
            } catch (const EReadError& e) {
                Fail(line, "property " + path + ": " + e.what());
            }
            return;
        }
    }
    Fail(line, "unknown property " + path + " of " + info.name);
}

// Reads a number or one of the property's named values. A minus is accepted before a number only.
// The range of the property is checked by the caller.
int64_t TFormReader::ReadOrdinalValue(const TPropInfo& p, int line) {
    bool negative = false;
    if (IsSymbol("-")) {
        negative = true;
        Next();
    }
    if (token_.kind == TTokenKind::Integer) {
        const std::string& t = token_.text;
        uint64_t magnitude = 0;
        bool hex = t[0] == '$';
        auto r = std::from_chars(t.data() + (hex ? 1 : 0), t.data() + t.size(), magnitude,
                                 hex ? 16 : 10);
        // Requires every digit to be used and caps the magnitude at INT64_MAX, so the negation
        // below cannot overflow. A lone "$" has no digits and fails here too.
        if (r.ec != std::errc() || r.ptr != t.data() + t.size() || magnitude > uint64_t(INT64_MAX))
            Fail(line, "bad integer " + t);
        // t refers to token_.text, which this call replaces, so the magnitude had to be parsed
        // first.
        Next();
        int64_t v = negative ? -int64_t(magnitude) : int64_t(magnitude);
        // A hexadecimal literal gives the bits of a 32-bit value (colours).
        if (hex && !negative && v > INT32_MAX && v <= int64_t(UINT32_MAX) &&
            p.minValue <= INT32_MIN)
            v = int64_t(int32_t(uint32_t(v)));
        // For a property whose minimum reaches INT32_MIN, $80000005 (2147483653) has become
        // -2147483643 here; written in decimal, the same number stays as it is and is left to the
        // range check.
        return v;
    }
    if (!negative && token_.kind == TTokenKind::Identifier) {
        for (const auto& [name, value] : p.idents) {
            if (SameText(name, token_.text)) {
                Next();
                return value;
            }
        }
    }
    Fail(line, "bad value for " + p.name + ": expected an integer");
}

// Converts the current token by the property's kind and calls its setter. The value's tokens are
// checked and consumed before the setter runs, so a malformed value leaves the property as it was.
void TFormReader::SetValue(TComponent& component, TPersistent& instance, const TPropInfo& p,
                           const std::string& path, int line) {
    auto badValue = [&](const std::string& expected) {
        Fail(line, "bad value for " + path + ": expected " + expected);
    };
    switch (p.kind) {
        case TPropKind::Integer: {
            int64_t v = ReadOrdinalValue(p, line);
            if (v < p.minValue || v > p.maxValue) Fail(line, "value out of range for " + path);
            p.setOrdinal(instance, v);
            break;
        }
        case TPropKind::Boolean:
            if (IsKeyword("True"))
                p.setOrdinal(instance, 1);
            else if (IsKeyword("False"))
                p.setOrdinal(instance, 0);
            else
                badValue("True or False");
            Next();
            break;
        case TPropKind::Float: {
            bool negative = false;
            if (IsSymbol("-")) {
                negative = true;
                Next();
            }
            // Whole numbers are accepted as well, so "= 1" works for a float property. Hex also
            // comes as an Integer token and is therefore refused separately below.
            if (token_.kind != TTokenKind::Integer && token_.kind != TTokenKind::Float)
                badValue("a number");
            double v = 0;
            const std::string& t = token_.text;
            if (t[0] == '$') badValue("a decimal number");
            auto r = std::from_chars(t.data(), t.data() + t.size(), v);
            // A number too large for a double, such as 1E999, makes from_chars report an error and
            // is refused instead of becoming infinity.
            if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v))
                badValue("a finite number");
            Next();
            p.setFloat(instance, negative ? -v : v);
            break;
        }
        case TPropKind::String: {
            if (token_.kind != TTokenKind::String) badValue("a string");
            std::string value = token_.text;
            Next();
            while (IsSymbol("+")) {
                Next();
                if (token_.kind != TTokenKind::String) badValue("a string after '+'");
                value += token_.text;
                Next();
            }
            p.setString(instance, value);
            break;
        }
        case TPropKind::Enum: {
            if (token_.kind != TTokenKind::Identifier) badValue("a member name");
            auto it = std::find_if(p.names.begin(), p.names.end(),
                                   [&](const std::string& n) { return SameText(n, token_.text); });
            if (it == p.names.end())
                Fail(line, "bad value for " + path + ": no member " + token_.text);
            Next();
            // An enumeration's ordinal is the member's position in names, so the order of that
            // list must match the values the setter expects.
            p.setOrdinal(instance, it - p.names.begin());
            break;
        }
        case TPropKind::Set: {
            ExpectSymbol("[");
            int64_t bits = 0;
            // "[]" is the empty set, 0. After a comma another member is required, so "[a,]" is
            // refused.
            if (!IsSymbol("]")) {
                for (;;) {
                    if (token_.kind != TTokenKind::Identifier) badValue("a set member");
                    auto it = std::find_if(
                        p.names.begin(), p.names.end(),
                        [&](const std::string& n) { return SameText(n, token_.text); });
                    if (it == p.names.end())
                        Fail(line, "bad value for " + path + ": no member " + token_.text);
                    // Each member sets the bit of its position: those at 0 and 2 give 1 | 4 = 5.
                    // Naming one twice changes nothing. The positions must fit the 64 bits of the
                    // mask.
                    bits |= int64_t{1} << (it - p.names.begin());
                    Next();
                    if (IsSymbol("]")) break;
                    ExpectSymbol(",");
                }
            }
            Next();
            p.setOrdinal(instance, bits);
            break;
        }
        // Reached when the path stops at the object itself, with no property of it named.
        case TPropKind::Object:
            Fail(line, "the property " + path + " holds an object; set its properties (" + path +
                           ".Name = ...)");
        case TPropKind::Reference:
            if (token_.kind != TTokenKind::Identifier) badValue("a component name");
            references_.push_back({&instance, &p, token_.text, line});
            Next();
            break;
        case TPropKind::Event:
            if (token_.kind != TTokenKind::Identifier) badValue("a handler name");
            events_.push_back({&component, &instance, &p, path, token_.text, line});
            Next();
            break;
    }
}

// Runs once, after the whole text. Errors use the line stored with the entry, since token_ now
// stands at the end of the text.
void TFormReader::ResolveFixups() {
    for (const TReferenceFixup& f : references_) {
        // The root is compared by name on its own, so a component may refer to the form as well as
        // to its fellow components.
        TComponent* target = SameText(f.name, root_.Name()) ? &root_ : root_.FindComponent(f.name);
        if (target == nullptr)
            Fail(f.line, "unknown component " + f.name + " for " + f.property->name);
        if (!f.property->setReference(*f.instance, target))
            Fail(f.line,
                 "the component " + f.name + " has the wrong class for " + f.property->name);
    }
    for (const TEventFixup& f : events_) {
        const std::any* handler = root_.FindMethod(f.handler);
        if (handler == nullptr)
            Fail(f.line, "unknown event handler " + f.handler + " for " + f.propertyPath);
        // The setter receives the handler as a std::any and reports by its result whether the type
        // fits; a mismatch is an error, not an ignored event.
        if (!f.property->setEvent(*f.instance, *handler))
            Fail(f.line, "the handler " + f.handler + " does not fit the event " + f.propertyPath);
        // Recorded only once the handler is set. WriteProperties needs this name, because the
        // stored handler itself does not tell what it was called.
        BindEventName(*f.component, f.propertyPath, f.handler);
    }
}

}  // namespace

void ReadComponentText(std::string_view text, const std::string& sourceName, TComponent& root) {
    TFormReader(text, sourceName, root).Read();
}

void BindEventName(TComponent& component, const std::string& property, const std::string& handler) {
    component.EventNames()[property] = handler;
}
