/*
 * Keeps registered classes in two maps: byName owns each TClassInfo under its lower-cased name,
 * and byType points into the same objects. Add fills both, and since nothing here removes an
 * entry, the pointers that lookups return stay good until the static registry is destroyed at
 * exit.
 */
#include "ClassRegistry.h"

#include <cctype>
#include <map>

namespace {
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct TRegistry {
    std::map<std::string, std::unique_ptr<TClassInfo>> byName;
    std::map<std::type_index, const TClassInfo*> byType;
};

TRegistry& Registry() {
    static TRegistry registry;
    return registry;
}

// The platform's own classes are there before anything else is looked up or
// registered.
void EnsurePlatformClasses() {
    static bool done = false;
    if (done) return;
    // Set before the call: AddPlatformClasses registers through Add, which comes back here and
    // would otherwise recurse without end.
    done = true;
    classregistry_detail::AddPlatformClasses();
}
}  // namespace

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && Lower(a) == Lower(b);
}

namespace classregistry_detail {
void Add(std::unique_ptr<TClassInfo> info) {
    EnsurePlatformClasses();
    TRegistry& r = Registry();
    std::string key = Lower(info->name);
    if (r.byName.count(key) != 0)
        throw EPlatformError("A class named " + info->name + " is registered already");
    // The pointer is taken before the move below empties info. A duplicate name has thrown by now,
    // with neither map changed.
    r.byType[info->type] = info.get();
    r.byName[key] = std::move(info);
}

const TClassInfo* FindByType(std::type_index type) {
    EnsurePlatformClasses();
    auto it = Registry().byType.find(type);
    return it == Registry().byType.end() ? nullptr : it->second;
}
}  // namespace classregistry_detail

const TPropInfo* TClassInfo::FindProperty(std::string_view name) const {
    for (const TPropInfo& p : properties)
        if (SameText(p.name, name)) return &p;
    return nullptr;
}

const TClassInfo* FindClass(std::string_view name) {
    EnsurePlatformClasses();
    auto it = Registry().byName.find(Lower(name));
    return it == Registry().byName.end() ? nullptr : it->second.get();
}

const TClassInfo* FindClassOf(const TPersistent& object) {
    // Matches the exact dynamic type: an object of an unregistered descendant gives nullptr, not
    // its base's entry.
    return classregistry_detail::FindByType(typeid(object));
}
