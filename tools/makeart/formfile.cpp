#include "formfile.h"

#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace {

constexpr std::string_view kObjectLine = "object ZIPFile1: TZIPFile";
constexpr std::string_view kProperty = "Entries";
constexpr std::size_t kDigitsPerLine = 64;

struct Line {
    std::size_t begin, end, next;  // text [begin, end); the line ending runs to next
};

std::vector<Line> SplitLines(const std::string& text) {
    std::vector<Line> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos) end = text.size();
        if (end > begin && text[end - 1] == '\r') --end;
        lines.push_back({begin, end, next});
        begin = next;
    }
    return lines;
}

std::string_view Trimmed(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool StartsObject(std::string_view t) {
    return t.starts_with("object ") || t.starts_with("inherited ") || t.starts_with("inline ");
}

// `Entries = ...` or `Entries=...` at the start of a trimmed line.
bool IsEntriesLine(std::string_view t) {
    if (!t.starts_with(kProperty)) return false;
    return Trimmed(t.substr(kProperty.size())).starts_with('=');
}

// The value of such a line must open a binary value: `{`.
bool OpensBinary(std::string_view t) {
    const std::string_view value = Trimmed(Trimmed(t.substr(kProperty.size())).substr(1));
    return value.starts_with('{');
}

// Where the archive object's pieces lie in the form, as line indices.
struct Block {
    std::size_t object;           // the object line
    std::size_t insertAt;         // where a new property goes: before nested objects or `end`
    std::size_t entries = 0;      // first line of the Entries property, when found
    std::size_t entriesLast = 0;  // line holding its closing brace
    bool hasEntries = false;
    std::string indent;  // indentation of the object's properties
};

Block FindBlock(const std::string& form, const std::vector<Line>& lines) {
    auto text = [&](std::size_t i) {
        return std::string_view(form).substr(lines[i].begin, lines[i].end - lines[i].begin);
    };
    std::size_t i = 0;
    while (i < lines.size() && Trimmed(text(i)) != kObjectLine) ++i;
    if (i == lines.size())
        throw std::runtime_error("the form has no `" + std::string(kObjectLine) + "`");
    Block block{i, 0, 0, 0, false, {}};
    const std::string_view objectLine = text(i);
    const std::size_t objectIndent = objectLine.find_first_not_of(" \t");
    block.indent = std::string(objectLine.substr(0, objectIndent)) + "  ";

    bool insertFound = false, indentFound = false;
    int depth = 1;
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
        const std::string_view t = Trimmed(text(j));
        if (depth == 1 && !indentFound && !t.empty() && !StartsObject(t) && t != "end") {
            block.indent = std::string(text(j).substr(0, text(j).find_first_not_of(" \t")));
            indentFound = true;
        }
        if (depth == 1 && !block.hasEntries && IsEntriesLine(t)) {
            if (!OpensBinary(t))
                throw std::runtime_error("the Entries property of ZIPFile1 is not a binary value");
            block.hasEntries = true;
            block.entries = j;
            std::size_t k = j;
            while (k < lines.size() && text(k).find('}') == std::string_view::npos) ++k;
            if (k == lines.size())
                throw std::runtime_error("the Entries property of ZIPFile1 has no closing brace");
            block.entriesLast = j = k;
            continue;
        }
        if (StartsObject(t)) {
            if (depth == 1 && !insertFound) {
                block.insertAt = j;
                insertFound = true;
            }
            ++depth;
        } else if (t == "end") {
            if (--depth == 0) {
                if (!insertFound) block.insertAt = j;
                return block;
            }
        }
    }
    throw std::runtime_error("the ZIPFile1 object of the form has no `end`");
}

}  // namespace

std::string SetFormEntries(const std::string& form, const std::vector<std::uint8_t>& payload) {
    const std::vector<Line> lines = SplitLines(form);
    const Block block = FindBlock(form, lines);
    const Line& objectLine = lines[block.object];
    const std::string eol = form.substr(objectLine.end, objectLine.next - objectLine.end);
    const std::string lineEnd = eol.empty() ? "\n" : eol;

    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (std::uint8_t byte : payload) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    std::string property = block.indent + std::string(kProperty) + " = {";
    for (std::size_t at = 0; at < hex.size(); at += kDigitsPerLine)
        property += lineEnd + block.indent + "  " + hex.substr(at, kDigitsPerLine);
    property += "}";

    // An old property is replaced up to its closing brace, keeping what follows it on
    // that line; a new one goes in as lines of its own.
    if (block.hasEntries) {
        const std::size_t from = lines[block.entries].begin;
        const std::size_t to = form.find('}', lines[block.entriesLast].begin) + 1;
        return form.substr(0, from) + property + form.substr(to);
    }
    const std::size_t at = lines[block.insertAt].begin;
    return form.substr(0, at) + property + lineEnd + form.substr(at);
}
