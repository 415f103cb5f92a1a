// SPDX-License-Identifier: MIT
// A small JSON text builder for the tool's machine-readable output.
//
// Floats are written as the shortest text that reads back as the same float32
// (std::to_chars on float); NaN and infinities have no JSON form and are
// written as null. Strings are byte strings of 8-bit characters: bytes below
// 0x20 and above 0x7e are escaped as \u00XX, so every byte survives as the
// Latin-1 code point of the same value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kynema/corematerial.h"
#include "kynema/math.h"

namespace kyntool {

class JsonWriter {
  public:
    // Containers. Commas between items are inserted by the writer.
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    // The key of the next value inside an object.
    JsonWriter& Key(std::string_view key);

    JsonWriter& Float(float value);
    JsonWriter& Int(int64_t value);
    JsonWriter& String(std::string_view value);
    // An array of `count` floats.
    JsonWriter& Floats(const float* values, int count);

    const std::string& Text() const { return text; }

  private:
    void Separate();

    std::string text;
    bool needComma = false;
};

// The float as the shortest text that reads back as the same float32, or
// "null" when it is not finite.
std::string FormatFloat(float value);

// The library's values as JSON arrays: [x,y,z], [x,y,z,w], [r,g,b,a].
void WriteVector(JsonWriter& json, const KynVector& v);
void WriteQuaternion(JsonWriter& json, const KynQuaternion& q);
void WriteColor(JsonWriter& json, const KynColor& color);

}  // namespace kyntool
