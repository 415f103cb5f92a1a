/*
 * Builds JSON by appending to one string, with needComma telling whether the next item must be
 * preceded by a comma. Values and opening brackets go through Separate, which writes the comma if
 * due and sets the flag; opening brackets and keys then clear it. BeginArray, Int(1), Int(2),
 * EndArray thus gives [1,2]. Nesting is not checked, so callers must pair Begin with End and
 * follow each Key with one value.
 */
#include "json.h"

#include <charconv>
#include <cmath>

namespace kyntool {

std::string FormatFloat(float value) {
    if (!std::isfinite(value)) return "null";
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating zero, so the length comes from result.ptr.
    return std::string(buffer, result.ptr);
}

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

JsonWriter& JsonWriter::EndObject() {
    text += '}';
    // The closed container is itself an item of the one around it, so a following item needs a
    // comma.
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
        // Where char is signed, bytes from 0x80 up would be negative and give wrong indexes into
        // hex.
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
