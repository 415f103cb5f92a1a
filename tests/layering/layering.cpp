// SPDX-License-Identifier: MIT
#include "layering.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

namespace fs = std::filesystem;

namespace layering {
namespace {

// Each folder with the folders of ours that its files may include (their
// own among them). The codecs lie beneath everything; the library beneath
// the offline code, the offline code beneath the tools; the platform layer
// beneath the components, both beneath the demo, which also draws with the
// library; the viewer's drawing core draws with the library and the web page
// runs it with play's commands; the viewer's native front end also imports scenes (offline/),
// runs play's commands (tools/kynema-tool) and stands feet on a slope as the
// demo does (demo/Feet.h). The tools read the demo's archives and pictures
// through the components, but nothing else includes the demo. Folders not listed (tests,
// benchmarks, fuzz targets, examples) may include anything.
struct Rule {
    std::string_view folder;
    std::vector<std::string_view> may;
    std::string_view says;
};

const std::vector<Rule>& Rules() {
    static const std::vector<Rule> rules = {
        {"kynema", {"kynema"}, "the library includes only itself and the standard library"},
        {"codecs", {"codecs"}, "codecs/ includes nothing else of ours"},
        {"offline",
         {"offline", "kynema", "codecs"},
         "offline/ includes only itself, the library and the codecs"},
        {"platform", {"platform", "codecs"}, "platform/ includes only itself and the codecs"},
        {"components",
         {"components", "platform", "codecs"},
         "components/ includes only itself, the platform layer and the codecs"},
        {"demo",
         {"demo", "components", "platform", "codecs", "kynema"},
         "demo/ includes only itself and what lies below it (components, platform, codecs, "
         "the library)"},
        {"tools",
         {"tools", "offline", "kynema", "codecs", "components", "platform"},
         "tools/ includes neither the demo nor the viewer"},
        {"viewer/core",
         {"viewer", "kynema", "codecs"},
         "viewer/core/ includes only the viewer, the library and the codecs"},
        {"viewer/native",
         {"viewer", "kynema", "codecs", "offline", "tools", "demo"},
         "viewer/native/ includes only the viewer, the library, the codecs, the importer, "
         "play's commands and the demo's feet"},
        {"web",
         {"web", "viewer", "kynema", "codecs", "tools"},
         "web/ includes only itself, the viewer, the library, the codecs and play's commands"},
    };
    return rules;
}

// The headers the library may take from outside: the C++ standard library's
// and the compiler's own that the lane kernels use.
bool IsStandardHeader(std::string_view name) {
    static constexpr std::string_view kHeaders[] = {
        "algorithm", "any", "array", "atomic", "barrier", "bit", "bitset", "cassert", "cctype",
        "cerrno", "cfenv", "cfloat", "charconv", "chrono", "cinttypes", "climits", "clocale",
        "cmath", "codecvt", "compare", "complex", "concepts", "condition_variable", "coroutine",
        "csetjmp", "csignal", "cstdarg", "cstddef", "cstdint", "cstdio", "cstdlib", "cstring",
        "ctime", "cuchar", "cwchar", "cwctype", "deque", "exception", "execution", "filesystem",
        "format", "forward_list", "fstream", "functional", "future", "initializer_list", "iomanip",
        "ios", "iosfwd", "iostream", "istream", "iterator", "latch", "limits", "list", "locale",
        "map", "memory", "memory_resource", "mutex", "new", "numbers", "numeric", "optional",
        "ostream", "queue", "random", "ranges", "ratio", "regex", "scoped_allocator", "semaphore",
        "set", "shared_mutex", "source_location", "span", "sstream", "stack", "stdexcept",
        "stop_token", "streambuf", "string", "string_view", "syncstream", "system_error", "thread",
        "tuple", "type_traits", "typeindex", "typeinfo", "unordered_map", "unordered_set",
        "utility", "valarray", "variant", "vector", "version",
        // The compiler's: processor intrinsics and the CPU check.
        "immintrin.h", "x86intrin.h", "xmmintrin.h", "emmintrin.h", "pmmintrin.h", "smmintrin.h",
        "nmmintrin.h", "tmmintrin.h", "cpuid.h", "arm_neon.h", "arm_acle.h", "wasm_simd128.h"};
    return std::ranges::find(kHeaders, name) != std::end(kHeaders);
}

const Rule* RuleFor(std::string_view folder) {
    for (const Rule& rule : Rules())
        if (rule.folder == folder) return &rule;
    return nullptr;
}

// An #include line's name and whether it is quoted; nothing for any other
// line (a macro name after #include is not read).
struct Include {
    std::string name;
    bool quoted;
};
std::optional<Include> ParseInclude(std::string_view line) {
    auto skipSpace = [&line] {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
    };
    skipSpace();
    if (line.empty() || line.front() != '#') return std::nullopt;
    line.remove_prefix(1);
    skipSpace();
    if (!line.starts_with("include")) return std::nullopt;
    line.remove_prefix(7);
    skipSpace();
    if (line.empty() || (line.front() != '"' && line.front() != '<')) return std::nullopt;
    const char close = line.front() == '"' ? '"' : '>';
    const size_t end = line.find(close, 1);
    if (end == std::string_view::npos) return std::nullopt;
    return Include{std::string(line.substr(1, end - 1)), close == '"'};
}

// The path of a file of the tree relative to the root, with / between
// folders; nothing for a path outside it.
std::optional<std::string> InTree(const fs::path& root, const fs::path& path) {
    const fs::path relative = path.lexically_normal().lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") return std::nullopt;
    return relative.generic_string();
}

// Where in the tree an include lands, or nothing for a header from outside.
std::optional<std::string> Resolve(const fs::path& root, const fs::path& includer,
                                   const Include& include) {
    if (include.quoted) {
        const fs::path beside = includer.parent_path() / include.name;
        if (fs::is_regular_file(beside)) return InTree(root, beside);
    }
    const fs::path fromRoot = root / include.name;
    if (!fs::is_regular_file(fromRoot)) return std::nullopt;
    std::optional<std::string> inTree = InTree(root, fromRoot);
    // In angle brackets only our folders' names are ours: <GL/gl.h> is the
    // system's even beside a folder of that name.
    if (!include.quoted && inTree && RuleFor(inTree->substr(0, inTree->find('/'))) == nullptr)
        return std::nullopt;
    return inTree;
}

std::string TopFolder(const std::string& path) {
    return path.substr(0, path.find('/'));
}

bool IsSource(const fs::path& path) {
    static constexpr std::string_view kExtensions[] = {".h",  ".hpp", ".hh", ".cpp",
                                                       ".cc", ".c",   ".inl"};
    return std::ranges::find(kExtensions, path.extension().string()) != std::end(kExtensions);
}

void CheckFile(const fs::path& root, const fs::path& file, const Rule& rule,
               std::vector<Violation>& out) {
    const std::string name = *InTree(root, file);
    // The library's public headers lie in kynema/ itself; kynema/internal/
    // is not installed.
    const bool publicHeader = name.starts_with("kynema/") &&
                              name.find('/', 7) == std::string::npos && file.extension() == ".h";
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::optional<Include> include = ParseInclude(line);
        if (!include) continue;
        const std::string shown =
            include->quoted ? '"' + include->name + '"' : '<' + include->name + '>';
        const std::optional<std::string> target = Resolve(root, file, *include);
        auto report = [&](std::string_view why) {
            out.push_back({name, number, "#include " + shown + ": " + std::string(why)});
        };
        if (!target) {
            const bool standard = !include->quoted && IsStandardHeader(include->name);
            if (rule.folder == "kynema" && !standard) report(rule.says);
            continue;
        }
        const std::string folder = TopFolder(*target);
        if (std::find(rule.may.begin(), rule.may.end(), folder) == rule.may.end())
            report(std::string(rule.says) + " (this is " + folder + "/)");
        else if (publicHeader && target->starts_with("kynema/internal/"))
            report("a public header never includes kynema/internal/, which is not installed");
    }
}

}  // namespace

std::string Describe(const Violation& violation) {
    return violation.file + ":" + std::to_string(violation.line) + ": " + violation.reason;
}

std::vector<Violation> CheckTree(const fs::path& root) {
    const fs::path base = fs::absolute(root).lexically_normal();
    std::vector<Violation> out;
    for (const Rule& rule : Rules()) {
        const fs::path folder = base / rule.folder;
        if (!fs::is_directory(folder)) continue;
        std::vector<fs::path> files;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file() && IsSource(entry.path())) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) CheckFile(base, file, rule, out);
    }
    return out;
}

}  // namespace layering
