/*
 * Builds JSON by appending to one string, without a tree and without checking that calls nest
 * correctly. Before each value or opening bracket, the writer consults a single flag, shared by
 * all nesting levels, that says whether a comma is due. Callers must therefore pair their begin
 * and end calls and give a key before each value inside an object. Floats pass through a formatter
 * with two builds, one for WebAssembly and one on std::to_chars.
 */
#include "json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#if defined(__EMSCRIPTEN__)
#include <cstdio>
#include <cstdlib>
#endif

namespace kyntool {

#if defined(__EMSCRIPTEN__)
// WebAssembly's C++ library has no floating-point to_chars; this writes what it writes:
// the fewest significant digits that read back as the same float, in fixed or
// exponent form, whichever is shorter (fixed on a tie), a whole number in fixed form
// exactly.
std::string FormatFloat(float value) {
    if (!std::isfinite(value)) return "null";
    char buffer[32];
    // Nine significant digits (precision 8) tell any two floats apart, so the search ends there at
    // the latest; 0.1f already reads back at precision 0, as 1e-01.
    for (int precision = 0;; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*e", precision, static_cast<double>(value));
        if (std::strtof(buffer, nullptr) == value || precision == 8) break;
    }
    // buffer: [-]d[.ddd]e(+|-)XX
    std::string text = buffer;
    const std::string sign = text[0] == '-' ? "-" : "";
    const size_t e = text.find('e');
    std::string digits = text.substr(sign.size(), e - sign.size());
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exponent = std::atoi(text.c_str() + e + 1);
    std::string exponentForm = digits.substr(0, 1);
    if (digits.size() > 1) exponentForm += "." + digits.substr(1);
    char tail[8];
    std::snprintf(tail, sizeof tail, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    exponentForm += tail;
    std::string fixed;
    const int count = static_cast<int>(digits.size());
    if (exponent < 0) {
        // The point is followed by -exponent - 1 zeros: 1e-03 becomes 0.001, which ties at five
        // characters and is kept, while 0.0001 loses to 1e-04.
        fixed = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else if (count <= exponent + 1) {
        // A whole number is written with all its digits, not the shortest ones padded.
        std::snprintf(buffer, sizeof buffer, "%.0f", std::fabs(static_cast<double>(value)));
        // The buffer cuts numbers longer than 31 digits, but the exponent form has at most 14
        // characters, so a cut text is never returned.
        fixed = buffer;
    } else {
        fixed = digits.substr(0, static_cast<size_t>(exponent + 1)) + "." +
                digits.substr(static_cast<size_t>(exponent + 1));
    }
    return sign + (fixed.size() <= exponentForm.size() ? fixed : exponentForm);
}
#else
std::string FormatFloat(float value) {
    if (!std::isfinite(value)) return "null";
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating zero; result.ptr marks the end.
    return std::string(buffer, result.ptr);
}
#endif

void JsonWriter::Separate() {
    if (needComma) text += ',';
    needComma = true;
}

JsonWriter& JsonWriter::BeginObject() {
    Separate();
    text += '{';
    needComma = false;
    return *this;
}

// The closed object is itself an item of its parent, so the next item needs a comma even if the
// object was empty. This is why one flag is enough at any depth.
JsonWriter& JsonWriter::EndObject() {
    text += '}';
    needComma = true;
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    Separate();
    text += '[';
    needComma = false;
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    text += ']';
    needComma = true;
    return *this;
}

// Going through String gives the key its comma and its escaping; clearing the flag afterwards
// keeps a comma from landing between the colon and the value.
JsonWriter& JsonWriter::Key(std::string_view key) {
    String(key);
    text += ':';
    needComma = false;
    return *this;
}

JsonWriter& JsonWriter::Float(float value) {
    Separate();
    text += FormatFloat(value);
    return *this;
}

JsonWriter& JsonWriter::Int(int64_t value) {
    Separate();
    text += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view value) {
    Separate();
    static const char hex[] = "0123456789abcdef";
    text += '"';
    for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            text += '\\';
            text += c;
        } else if (byte < 0x20 || byte > 0x7e) {
            text += "\\u00";
            text += hex[byte >> 4];
            text += hex[byte & 15];
        } else {
            text += c;
        }
    }
    text += '"';
    return *this;
}

JsonWriter& JsonWriter::Floats(const float* values, int count) {
    BeginArray();
    for (int i = 0; i < count; ++i) Float(values[i]);
    return EndArray();
}

void WriteVector(JsonWriter& json, const KynVector& v) {
    const float values[] = {v.x, v.y, v.z};
    json.Floats(values, 3);
}

void WriteQuaternion(JsonWriter& json, const KynQuaternion& q) {
    const float values[] = {q.x, q.y, q.z, q.w};
    json.Floats(values, 4);
}

void WriteColor(JsonWriter& json, const KynColor& color) {
    json.BeginArray().Int(color.red).Int(color.green).Int(color.blue).Int(color.alpha).EndArray();
}

}  // namespace kyntool
